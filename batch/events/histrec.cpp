// Configuration-history lines read into records, with messages that say where a line went
// wrong.
#include "batch/events/histrec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/conf/liveconfmsg.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"

namespace
{

// The read point in a history line; columns count from its start.
class HistCursor
{
  public:
    // Keeps the pointers it is given and copies nothing, so the line, the message buffer and the
    // who text must outlive the cursor.
    HistCursor(const char *line, char *msg, const char *who)
        : base_(line), p_(line), end_(line + strlen(line)), msg_(msg), who_(who)
    {
        // The line end is cut off by moving end_ only; the bytes stay in the buffer, which is why
        // the readers below compare their stop position with end_ and not with the terminating
        // NUL.
        while (end_ > p_ && (end_[-1] == '\r' || end_[-1] == '\n'))
            end_--;
    }
    void setWho(const char *who) { who_ = who; }

    // A quoted text into a heap copy at *out: 0, 46 or 55.
    int text(char **out, const char *name)
    {
        // At the end of the line the reported offset is the line's length, with no 1 added as
        // column() does.
        if (p_ >= end_)
            return fail("Offset[%d:1]: %s", static_cast<int>(p_ - base_), name);
        // One work buffer for the whole line: a field costs its own length, not the line's.
        // Sized from the text the field is copied from, line end included: an unclosed quote
        // reads on through it.
        if (work_.empty())
            work_.resize(strlen(p_) + 1);
        // getQuotedField_ gives the number of characters it consumed, or a negative number. It
        // knows nothing of end_, so a quote that closes only behind the trimmed end is refused
        // here.
        const int idx = getQuotedField_(p_, work_.data());
        if (idx < 0 || p_ + idx > end_)
            return fail("Offset[%d:1]: %s", column(), name);
        // The read point has not moved yet, so after a failed copy the cursor still stands at this
        // field.
        if ((*out = putstr_(work_.c_str())) == nullptr)
            return 55;
        p_ += idx;
        // Skips the one separator behind the field, so that the next read starts on its first
        // character.
        step();
        return 0;
    }

    // count ints read in turn; a failure names item (1 + first) plus those read.
    int ints(std::initializer_list<int *> targets, const char *tail, int first = 0)
    {
        int read = 0;
        for (int *t : targets) {
            if (p_ >= end_)
                return fail("Offset[%d:%d]%s", static_cast<int>(p_ - base_), first + read + 1,
                            tail);
            char *stop = nullptr;
            // An overflowing number needs no errno check: strtoll then returns its largest or
            // smallest value, which the int range test below refuses. With "7 3" the first round
            // stores 7 and stops at the blank, and step() moves on to the 3; "12x" fails because a
            // blank or the line end must follow the digits.
            const long long v = strtoll(p_, &stop, 10);
            if (stop == p_ || stop > end_ || v < INT_MIN || v > INT_MAX ||
                (stop < end_ && *stop != ' '))
                return fail("Offset[%d:%d]%s", column(), first + read + 1, tail);
            *t = static_cast<int>(v);
            p_ = stop;
            step();
            read++;
        }
        return 0;
    }

    // For a value that was read well but is refused afterwards: the cursor has moved past it by
    // then, so the caller passes the column it saved.
    int failItem(int column, int item, const char *tail)
    {
        return fail("Offset[%d:%d]%s", column, item, tail);
    }
    int column() const { return static_cast<int>(p_ - base_) + 1; }

  private:
    void step()
    {
        if (p_ < end_)
            p_++;
    }
    // Both overloads append to the message buffer and return the format error, so a reader can
    // report and leave in one statement.
    int fail(const char *fmt, int a, int b, const char *c)
    {
        LiC_appendErrMsg(LOG_DEBUG, who_, msg_, fmt, a, b, c);
        return QZBE_EVENT_FORMAT;
    }
    int fail(const char *fmt, int a, const char *c)
    {
        LiC_appendErrMsg(LOG_DEBUG, who_, msg_, fmt, a, c);
        return QZBE_EVENT_FORMAT;
    }

    const char *base_;
    const char *p_;
    const char *end_;
    char *msg_;
    const char *who_;
    std::string work_;
};

// The request is hung into the record before any field is read. After a failure it stays there,
// partly filled and otherwise zero from calloc, and freeVeravHistRec releases it with the record.
int readRequest(HistCursor &c, liveConfReq **req)
{
    c.setWho("readLiveConfReq");
    *req = static_cast<liveConfReq *>(calloc(1, sizeof(liveConfReq)));
    if (*req == nullptr)
        return 55;
    liveConfReq &q = **req;
    // Each read starts where the one before it stopped, so after the first failure the rest are
    // skipped and its code is kept.
    int rc = c.ints({&q.action, &q.objectType}, ": actions object_type");
    if (rc == 0)
        rc = c.text(&q.identity, "identity");
    if (rc == 0)
        rc = c.text(&q.keyValueString, "key_value");
    if (rc == 0)
        rc = c.text(&q.comments, "comments");
    return rc;
}

// Expects count to be positive and already stored as the record's numResult, since
// freeVeravHistRec uses that number to release what a failed read leaves behind.
int readResults(HistCursor &c, liveConfResult **results, int count)
{
    c.setWho("readLiveConfResult");
    *results =
        static_cast<liveConfResult *>(calloc(static_cast<size_t>(count), sizeof(liveConfResult)));
    if (*results == nullptr)
        return 55;
    for (int i = 0; i < count; i++) {
        liveConfResult &r = (*results)[i];
        int rc = c.ints({&r.object}, " : object");
        if (rc == 0)
            rc = c.text(&r.identity, "identity");
        // The 1 shifts the item number in the message: a bad action is reported as item 2 of the
        // entry, a bad object as item 1.
        if (rc == 0)
            rc = c.ints({&r.action}, " : object", 1);
        if (rc == 0)
            rc = c.text(&r.keyValues, "keyValues");
        if (rc == 0)
            rc = c.text(&r.impactedFile, "impactedFile");
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Frees the request struct too, unlike freeVeravHistRec, which leaves its record to the owner.
void freeRequest(liveConfReq *q)
{
    if (q == nullptr)
        return;
    free(q->identity);
    free(q->keyValueString);
    free(q->comments);
    free(q);
}

} // namespace

extern "C" {

// Reads in the order of the line: version, time, user, request, done, result count, results,
// reserved. The record reaches *out only when all of them were read.
int readVeravHistRecord(const char *line, veravHistRec **out, char *msg)
{
    if (line == nullptr || out == nullptr || *out != nullptr || msg == nullptr)
        return 35;
    // A global that borrows the line without copying it, so the caller has to clear it before the
    // line's storage goes away.
    eventCurLine = line;
    auto *rec = static_cast<veravHistRec *>(calloc(1, sizeof(veravHistRec)));
    if (rec == nullptr)
        return 55;
    HistCursor c(line, msg, "readVeravHistRecord");
    // The cursor stores ints while the record's time is 64 bits wide, so the value goes through a
    // local and must fit an int.
    int time = 0;
    int rc = c.text(&rec->version, "version");
    if (rc == 0 && (rc = c.ints({&time}, ": time")) == 0)
        rec->time = time;
    if (rc == 0)
        rc = c.text(&rec->user, "user");
    if (rc == 0)
        rc = readRequest(c, &rec->request);
    // readRequest left its own name in the cursor; later messages have to carry this function's
    // name again.
    c.setWho("readVeravHistRecord");
    if (rc == 0)
        rc = c.ints({&rec->done}, ": done");
    int count = 0;
    // Taken before the count is read, because the two checks below report a count that the cursor
    // has already passed.
    const int countColumn = c.column();
    if (rc == 0)
        rc = c.ints({&count}, ": numResult");
    // A record without results is a format error, so readResults never gets a zero or negative
    // count to allocate.
    if (rc == 0 && count <= 0)
        rc = c.failItem(countColumn, 2, ": numResult");
    // A count the rest of the line cannot hold is refused before allocating.
    if (rc == 0 && static_cast<size_t>(count) > strlen(line) / 10 + 1)
        rc = c.failItem(countColumn, 1, ": numResult");
    if (rc == 0) {
        // Set before the results are read, so that a failure in the middle still frees the texts
        // of the entries already filled.
        rec->numResult = count;
        rc = readResults(c, &rec->results, count);
        c.setWho("readVeravHistRecord");
    }
    if (rc == 0)
        rc = c.text(&rec->reserved, "reserved");
    if (rc != 0) {
        // This releases what the record holds but not the record, hence the free that follows.
        freeVeravHistRec(rec);
        free(rec);
        return rc;
    }
    *out = rec;
    return 0;
}

veravHistRec *qzb_getVeravHistRec(FILE *fp, int *lineNum, char **msgBuf)
{
    qzberrno = 0;
    char *msg = static_cast<char *>(calloc(LIC_ERRBUF_SIZE, 1));
    // The caller gets the buffer whatever the outcome, and NULL when it could not be allocated.
    // Without msgBuf the buffer stays local, and each later exit frees it.
    if (msgBuf != nullptr)
        *msgBuf = msg;
    if (msg == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    if (lineNum != nullptr)
        ++*lineNum;
    std::string line;
    int got;
    // A NULL file counts as the end of the file. Lines starting with '#' are passed over within
    // the same call.
    while ((got = fp != nullptr ? evline::readEventLine(fp, line) : evline::LINE_END) ==
               evline::LINE_READ &&
           line[0] == '#')
        ;
    if (got == evline::LINE_BAD) {
        // A NUL in the line: one bad line; the next call reads the one after it.
        LiC_appendErrMsg(LOG_DEBUG, "readVeravHistRecord", msg, "Offset[%d:1]: %s",
                         static_cast<int>(strlen(line.c_str())) + 1, "NUL");
        qzberrno = QZBE_EVENT_FORMAT;
        if (msgBuf == nullptr)
            free(msg);
        return nullptr;
    }
    if (got != evline::LINE_READ) {
        qzberrno = got == evline::LINE_NO_MEMORY ? QZBE_NO_MEM : QZBE_EOF;
        if (got == evline::LINE_NO_MEMORY)
            LiC_appendErrMsg(LOG_DEBUG, "qzb_getVeravHistRec", msg, "Memory allocation failed");
        if (msgBuf == nullptr)
            free(msg);
        return nullptr;
    }
    veravHistRec *rec = nullptr;
    const int rc = readVeravHistRecord(line.c_str(), &rec, msg);
    eventCurLine = nullptr; // the line goes out of scope here
    if (rc == QZBE_NO_MEM)
        LiC_appendErrMsg(LOG_DEBUG, "qzb_getVeravHistRec", msg, "Memory allocation failed");
    // Also sets 0 on success; on failure rec is still NULL, so the result and qzberrno agree.
    qzberrno = rc;
    if (msgBuf == nullptr)
        free(msg);
    return rec;
}

void freeVeravHistRec(veravHistRec *rec)
{
    if (rec == nullptr)
        return;
    free(rec->version);
    free(rec->user);
    freeRequest(rec->request);
    // The NULL test matters when the results array could not be allocated: numResult is already
    // set then, but there are no entries to walk.
    for (int i = 0; rec->results != nullptr && i < rec->numResult; i++) {
        free(rec->results[i].identity);
        free(rec->results[i].keyValues);
        free(rec->results[i].impactedFile);
    }
    free(rec->results);
    free(rec->reserved);
    // Cleared so that a second call on the same record finds nothing left to free.
    rec->version = rec->user = rec->reserved = nullptr;
    rec->request = nullptr;
    rec->results = nullptr;
    rec->numResult = 0;
}

} // extern "C"
