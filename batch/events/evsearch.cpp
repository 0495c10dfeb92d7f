// The job event search: job-event lines of the wanted jobs are read, every other line is
// passed over before its fields are parsed.
#include "batch/events/evsearch.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evplat.h"
#include "batch/events/evscramble.h"

namespace
{

enum JobIdForm { NONE, FIRST, SECOND, QUOTED };

JobIdForm jobIdForm(int type)
{
    switch (type) {
    case EVENT_JOB_SWITCH:
    case EVENT_JOB_MOVE:
    case EVENT_JOB_MSG:
    case EVENT_JOB_MSG_ACK:
        return SECOND;
    case EVENT_JOB_MODIFY2:
        return QUOTED;
    case EVENT_SBD_UNREPORTED_STATUS:
        return FIRST;
    case EVENT_JOB_CHUNK:
    case EVENT_TASK_FINISH:
    case EVENT_JOB_STATUS2:
    case EVENT_JOB_PENDING_REASONS:
        return NONE;
    default:
        return isJobEventType(type) ? FIRST : NONE;
    }
}

// A decimal int at p after blanks; false when there is none.
bool leadingNumber(const char *&p, long long &value)
{
    char *end = nullptr;
    value = strtoll(p, &end, 10);
    if (end == p)
        return false;
    p = end;
    return true;
}

struct SearchSlot {
    logRec *rec = nullptr;
    std::string line;
    evline::TextArena texts; // the record's texts
} gSearch;

bool renew()
{
    if (gSearch.rec != nullptr) {
        freeLogRec(gSearch.rec);
        gSearch.texts.reset();
        memset(gSearch.rec, 0, sizeof(logRec));
        return true;
    }
    gSearch.rec = static_cast<logRec *>(calloc(1, sizeof(logRec)));
    if (gSearch.rec == nullptr)
        qzberrno = QZBE_NO_MEM;
    return gSearch.rec != nullptr;
}

// The next file to read after copy cur as the index sees it: a copy number, 0 for qzb.events,
// or -1 when no file left in the handle's window holds the jobs. An index that fails or no
// longer matches the copies (a switch since it was opened) is closed, and the copies are read
// in turn from there on: no record is passed over for want of a row.
int nextIndexedFile(eventLogHandle *handle, jobIdIndexCursor *index, int numIds, const int64_t *ids)
{
    static const char fn[] = "qzbGetNextJobEvent";
    for (;;) {
        if (index->file == nullptr)
            return handle->curOpenFile - 1;
        const int rows = index->rowTotal;
        const int n = findNextIndexedEventFile(index, numIds, ids);
        const int cur = handle->curOpenFile;
        const int last = handle->lastOpenFile;
        if (n < 0) {
            closeJobIdIndexCursor(index);
            return cur - 1;
        }
        if (n >= cur)
            continue; // already read, or older than the window
        if (last > 0 && n < last)
            return -1;
        int64_t when = 0;
        const bool moved =
            n == 0 ? eventCopyCount_(handle) != rows
                   : eventCopyTime_(handle, n, &when) != 0 ||
                         (index->fileTime != 0 &&
                          static_cast<uint32_t>(when) != static_cast<uint32_t>(index->fileTime));
        if (moved) {
            qz_logMsg(LOG_WARNING,
                      "%s: the job-id index does not match the copies; reading every copy", fn);
            closeJobIdIndexCursor(index);
            followEventFileSwitch_(handle);
            return handle->curOpenFile - 1;
        }
        return n;
    }
}

} // namespace

extern "C" {

int eventMatchesJobIds(const char *fields, int type, int numIds, const int64_t *ids)
{
    if (type < 1 || type > 69 || fields == nullptr)
        return 0;
    const JobIdForm form = jobIdForm(type);
    if (form == NONE)
        return 0;
    const char *p = fields;
    long long job = 0;
    bool read = false;
    if (form == FIRST) {
        read = leadingNumber(p, job);
    } else if (form == SECOND) {
        long long user = 0;
        read = leadingNumber(p, user) && leadingNumber(p, job);
    } else {
        while (*p == ' ')
            p++;
        read = *p == '"' && leadingNumber(++p, job);
    }
    if (!read || numIds == 0 || type == EVENT_JOB_NEW)
        return 1;
    for (int i = 0; ids != nullptr && i < numIds; i++) {
        const int64_t want = ids[i] == -1 ? -1 : static_cast<int32_t>(ids[i] & 0xffffffff);
        if (want == job)
            return 1;
    }
    return 0;
}

logRec *qzbGetNextJobRecFromFile(FILE *fp, int *lineNum, int numIds, const int64_t *ids)
{
    static const char fn[] = "qzbGetNextJobRecFromFile";
    if (!renew())
        return nullptr;
    if (fp == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    std::string &line = gSearch.line;
    std::string name;
    for (;;) {
        if (lineNum != nullptr)
            ++*lineNum;
        const int got = evline::readEventLine(fp, line);
        if (got != evline::LINE_READ) {
            qzberrno = evline::lineError(got);
            return nullptr;
        }
        if (line[0] == '#')
            continue;
        const char *fields = nullptr;
        if (line[0] == '_') {
            // Its type is known only once unscrambled; the job-id test below judges it.
            char *at = line.data();
            if (decryptLine(&at, gSearch.rec) < 0) {
                if (qzberrno != QZBE_UNKNOWN_EVENT)
                    return nullptr;
                memset(gSearch.rec, 0, sizeof *gSearch.rec);
                continue;
            }
            fields = at;
        } else {
            if ((LogClassBits[0] & LC_TRACE) != 0)
                qz_logMsg(LOG_DEBUG2, "%s: line=%s", fn, line.c_str());
            // The type decides before anything else is parsed.
            name.resize(line.size() + 1);
            const int end = getQuotedField_(line.c_str(), name.data());
            if (end < 0 || strlen(name.c_str()) > EVENT_TYPE_NAME_MAX) {
                memset(eventErrText, 0, sizeof eventErrText);
                qzberrno = QZBE_EVENT_FORMAT;
                return nullptr;
            }
            int isJob = 0;
            const int saved = qzberrno;
            if (getEventTypeByName(name.c_str(), &isJob) < 0 || !isJob) {
                qzberrno = saved;
                continue;
            }
            const int rc = readEventHeader_(line.c_str(), gSearch.rec, &fields);
            if (rc != 0) {
                qzberrno = rc;
                return nullptr;
            }
        }
        if (!eventMatchesJobIds(fields, gSearch.rec->type, numIds, ids)) {
            memset(gSearch.rec, 0, sizeof *gSearch.rec);
            continue;
        }
        if ((LogClassBits[0] & LC_TRACE) != 0)
            qz_logMsg(LOG_DEBUG2, "%s: log.type=%x", fn, gSearch.rec->type);
        qzberrno = 0;
        evline::ArenaScope scope(gSearch.texts);
        readEventRecord(fields, gSearch.rec);
        return qzberrno == 0 ? gSearch.rec : nullptr;
    }
}

logRec *qzbGetNextJobEvent(eventLogHandle *handle, int *lineNum, int numIds, const int64_t *ids,
                           jobIdIndexCursor *index)
{
    static const char fn[] = "qzbGetNextJobEvent";
    if (handle == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    for (;;) {
        logRec *rec = nullptr;
        if (handle->fp != nullptr)
            rec = qzbGetNextJobRecFromFile(handle->fp, lineNum, numIds, ids);
        else
            qzberrno = QZBE_EOF;
        // A switch renumbers the copies: the index's numbers are then out of date.
        if (rec == nullptr && qzberrno == QZBE_EOF && followEventFileSwitch_(handle) != 0) {
            if (index != nullptr && index->file != nullptr) {
                qz_logMsg(LOG_INFO, "%s: the event log switched; reading every copy", fn);
                closeJobIdIndexCursor(index);
            }
            // What was written to the file before it was switched away is read first.
            if (handle->fp != nullptr)
                rec = qzbGetNextJobRecFromFile(handle->fp, lineNum, numIds, ids);
        }
        if (rec != nullptr || handle->curOpenFile <= 0 || qzberrno != QZBE_EOF ||
            handle->lastOpenFile >= handle->curOpenFile)
            return rec;
        const int next = index != nullptr && handle->curOpenFile > 1
                             ? nextIndexedFile(handle, index, numIds, ids)
                             : handle->curOpenFile - 1;
        if (next < 0) {
            qzberrno = QZBE_EOF; // no file left in the window holds the jobs
            return nullptr;
        }
        if (lineNum != nullptr)
            *lineNum = 0;
        if (openEventFileNumber_(handle, next, lineNum, fn, LOG_INFO,
                                 "%s: fscanf(%s) warning: old event file format") != 0)
            return nullptr;
    }
}

} // extern "C"
