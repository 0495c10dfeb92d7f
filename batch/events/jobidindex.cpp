// The job-id index file: collecting the job numbers of each numbered copy, writing the index
// beside the old one and renaming it over, and reading rows for the job search.
#include "batch/events/jobidindex.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/log.h"
#include "base/runtime/words.h"
#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"
#include "batch/events/evplat.h"

namespace
{

int gLockWaitMs = 60 * 1000;

// A signed decimal at p (blanks first); false when there is none or it leaves 64 bits.
bool number(const char *&p, long long &value)
{
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    value = v;
    p = end;
    return true;
}

bool onlyBlanksLeft(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == '\0';
}

// The header of an index: false when the line is not one.
struct IndexHeader {
    std::string version;
    int rows = 0;
};

bool parseHeader(const std::string &line, IndexHeader &h)
{
    const size_t magicLen = strlen(JOBID_INDEX_MAGIC);
    if (line.compare(0, magicLen, JOBID_INDEX_MAGIC) != 0 || line.size() <= magicLen ||
        line[magicLen] != ' ')
        return false;
    const char *p = line.c_str() + magicLen;
    while (*p == ' ')
        p++;
    const char *v = p;
    while (*p != '\0' && *p != ' ')
        p++;
    const size_t vlen = static_cast<size_t>(p - v);
    long long rows = 0;
    long long when = 0;
    if (vlen == 0 || vlen >= JOBID_INDEX_VERSION_SIZE || !number(p, rows) || !number(p, when) ||
        rows < 0 || rows > INT_MAX)
        return false;
    h.version.assign(v, vlen);
    h.rows = static_cast<int>(rows);
    return true;
}

// Reads the first line of fp as an index header: false when it is none.
bool readHeader(FILE *fp, IndexHeader &h)
{
    std::string line;
    int c;
    while ((c = fgetc(fp)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return parseHeader(line, h);
}

// Holds the update lock for its lifetime.
class IndexLock
{
  public:
    explicit IndexLock(const std::string &path)
        : lock_(evline::fileLockTake((path + ".lock").c_str(), gLockWaitMs))
    {
    }
    ~IndexLock() { evline::fileLockGive(lock_); }
    IndexLock(const IndexLock &) = delete;
    IndexLock &operator=(const IndexLock &) = delete;
    bool held() const { return lock_ != -1; }

  private:
    intptr_t lock_;
};

// What the existing index offers: nothing, its rows to keep, or a file that is no index.
enum class Existing { None, Usable, Foreign, Unreadable };

Existing readExisting(const std::string &path, IndexHeader &h, std::string &rows)
{
    FILE *fp = portFopen_(path.c_str(), "rb");
    if (fp == nullptr)
        return errno == ENOENT ? Existing::None : Existing::Unreadable;
    Existing what = Existing::Foreign;
    if (readHeader(fp, h)) {
        what = Existing::Usable;
        char block[65536];
        for (size_t got; (got = fread(block, 1, sizeof block, fp)) > 0;)
            rows.append(block, got);
        if (ferror(fp))
            what = Existing::Unreadable;
    }
    fclose(fp);
    return what;
}

// Collects and writes the rows of copies from down to 1: false when one fails (qzberrno set).
bool writeRows(FILE *out, const std::string &prefix, int from, int &rows)
{
    for (int b = from; b >= 1; b--) {
        intList *list = intList_new(0);
        if (list == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return false;
        }
        int64_t when = 0;
        const std::string name = prefix + "." + std::to_string(b);
        const bool ok = getJobIdIndexFromEventFile(name.c_str(), list, &when) == 0 &&
                        writeJobIdIndexRow(out, list, static_cast<uint64_t>(when)) == 0;
        intList_free(list);
        if (!ok)
            return false;
        rows++;
    }
    return true;
}

// The header text over the start of the blank first line.
bool writeHeader(FILE *out, const std::string &version, int rows)
{
    const int now = static_cast<int>(static_cast<int64_t>(time(nullptr)));
    // A seek, not rewind: rewind would clear the error of a write that failed.
    if (ferror(out) || evline::streamSeek(out, 0) != 0)
        return false;
    return fprintf(out, "%s %s %d %d", JOBID_INDEX_MAGIC, version.c_str(), rows, now) > 0 &&
           !ferror(out);
}

// Reads the next row into the cursor: 0, or -1 with qzberrno 54 (malformed) or 55.
int readRow(jobIdIndexCursor *cursor)
{
    free(cursor->ids);
    cursor->ids = nullptr;
    cursor->count = 0;
    std::string line;
    const char *p = nullptr;
    long long when = 0;
    long long count = 0;
    long long smallest = 0;
    long long largest = 0;
    const int got = evline::readEventLine(cursor->file, line);
    if (got == evline::LINE_NO_MEMORY) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    if (got != evline::LINE_READ || line[0] != '#' || !number(p = line.c_str() + 1, when) ||
        !number(p, count) || !number(p, smallest) || !number(p, largest) || !onlyBlanksLeft(p) ||
        count < 0 || count > INT_MAX) {
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    // The ids are taken as they are read, never sized by the count alone.
    std::vector<int> row;
    while (row.size() < static_cast<size_t>(count)) {
        const int more = evline::readEventLine(cursor->file, line);
        if (more != evline::LINE_READ || line[0] == '#') {
            qzberrno = more == evline::LINE_NO_MEMORY ? QZBE_NO_MEM : QZBE_SYS_CALL;
            return -1;
        }
        p = line.c_str();
        for (long long v = 0; number(p, v);) {
            if (v < INT_MIN || v > INT_MAX || row.size() == static_cast<size_t>(count)) {
                qzberrno = QZBE_SYS_CALL;
                return -1;
            }
            row.push_back(static_cast<int>(v));
        }
        if (!onlyBlanksLeft(p)) {
            qzberrno = QZBE_SYS_CALL;
            return -1;
        }
    }
    cursor->fileTime = when;
    cursor->minJobId = smallest;
    cursor->maxJobId = largest;
    if (count == 0)
        return 0;
    cursor->ids = static_cast<int *>(malloc(row.size() * sizeof(int)));
    if (cursor->ids == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    memcpy(cursor->ids, row.data(), row.size() * sizeof(int));
    cursor->count = static_cast<int>(row.size());
    return 0;
}

} // namespace

extern "C" {

void setJobIdIndexLockWait_(int ms)
{
    gLockWaitMs = ms < 0 ? 0 : ms;
}

int getJobIdFromEventLine(const char *body, int type)
{
    if (body == nullptr)
        return 0;
    const char *p = body;
    long long first = 0;
    long long second = 0;
    switch (type) {
    case EVENT_JOB_NEW:
    case EVENT_JOB_START:
    case EVENT_JOB_STATUS:
    case EVENT_JOB_FINISH:
    case EVENT_CHKPNT:
    case EVENT_MIG:
    case EVENT_PRE_EXEC_START:
    case EVENT_JOB_ROUTE:
    case EVENT_JOB_MODIFY:
    case EVENT_JOB_SIGNAL:
    case EVENT_JOB_FORWARD:
    case EVENT_JOB_ACCEPT:
    case EVENT_JOB_STAT_ACK:
    case EVENT_JOB_EXECUTE:
    case EVENT_JOB_REQUEUE:
    case EVENT_JOB_OCCUPY_REQ:
    case EVENT_JOB_VACATED:
    case EVENT_JOB_SIGACT:
    case EVENT_SBD_JOB_STATUS:
    case EVENT_JOB_START_ACCEPT:
    case EVENT_JOB_CLEAN:
    case EVENT_JOB_EXCEPTION:
    case EVENT_JOB_FORCE:
    case EVENT_JOB_ATTR_SET:
    case EVENT_JOB_EXT_MSG:
    case EVENT_JOB_ATTA_DATA:
    case EVENT_SBD_UNREPORTED_STATUS:
        return number(p, first) ? static_cast<int>(first) : 0;
    // A message line starts with the user id, as a switch or a move line does.
    case EVENT_JOB_MSG:
    case EVENT_JOB_MSG_ACK:
    case EVENT_JOB_SWITCH:
    case EVENT_JOB_MOVE:
        return number(p, first) && number(p, second) ? static_cast<int>(second) : 0;
    case EVENT_JOB_MODIFY2: {
        while (*p == ' ')
            p++;
        if (*p++ != '"')
            return 0;
        if (*p < '0' || *p > '9') // "%d[" after the quote, without blanks or a sign
            return 0;
        if (!number(p, first))
            return 0;
        return static_cast<int>(first);
    }
    default:
        return 0;
    }
}

int getJobIdIndexFromEventFile(const char *path, intList *list, int64_t *fileTime)
{
    static const char fn[] = "getJobIdIndexFromEventFile";
    if (fileTime != nullptr)
        *fileTime = 0;
    FILE *fp = path != nullptr ? portFopen_(path, "rb") : nullptr;
    if (fp == nullptr || list == nullptr) {
        if (fp != nullptr)
            fclose(fp);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    std::string line;
    std::string field;
    int rc = evline::readEventLine(fp, line);
    // "#<time>" first; an older copy starts with its records.
    if (rc == evline::LINE_READ || rc == evline::LINE_BAD) {
        const char *p = line.c_str() + 1;
        long long when = 0;
        if (rc == evline::LINE_READ && line[0] == '#' && number(p, when)) {
            if (fileTime != nullptr)
                *fileTime = when;
        } else {
            qz_logMsg(LOG_INFO, "%s: fscanf(%s) failed: old event file format", fn, path);
        }
    }
    qzberrno = 0;
    for (; rc == evline::LINE_READ || rc == evline::LINE_BAD;
         rc = evline::readEventLine(fp, line)) {
        if (rc == evline::LINE_BAD || line[0] == '#')
            continue;
        try {
            field.resize(line.size() + 1);
        } catch (const std::bad_alloc &) {
            rc = -1;
            break;
        }
        const char *p = line.c_str();
        int at = getQuotedField_(p, field.data());
        if (at < 0 || strlen(field.c_str()) > EVENT_TYPE_NAME_MAX)
            continue;
        int isJob = 0;
        const int type = getEventTypeByName(field.c_str(), &isJob);
        if (type < 0 || !isJob)
            continue;
        p += at;
        if ((at = getQuotedField_(p, field.data())) < 0 ||
            strlen(field.c_str()) >= EVENT_VERSION_SIZE)
            continue;
        p += at;
        long long when = 0;
        if (!number(p, when) || when < INT_MIN || when > INT_MAX)
            continue;
        if (*p != '\0')
            p++;
        const int job = getJobIdFromEventLine(p, type);
        if (job != 0 && intList_insert(list, job) != 0) {
            rc = -1;
            break;
        }
    }
    fclose(fp);
    qzberrno = rc == evline::LINE_NO_MEMORY ? QZBE_NO_MEM : QZBE_EOF;
    return qzberrno == QZBE_EOF ? 0 : -1;
}

int writeJobIdIndexRow(FILE *fp, intList *list, uint64_t fileTime)
{
    int smallest = 0;
    int largest = 0;
    const int count = list != nullptr ? intList_count(list) : 0;
    if (count > 0) {
        intList_min(list, &smallest);
        intList_max(list, &largest);
    }
    bool ok =
        fp != nullptr && fprintf(fp, "#%d %d %" PRId64 " %" PRId64 "\n",
                                 static_cast<int>(static_cast<uint32_t>(fileTime)), count,
                                 static_cast<int64_t>(smallest), static_cast<int64_t>(largest)) > 0;
    int onLine = 0;
    int value = 0;
    for (intList *node = list; ok && count > 0 && (node = intList_next(list, node, &value));) {
        ok = fprintf(fp, onLine == 0 ? "%d" : " %d", value) > 0;
        if (ok && ++onLine == 10) {
            ok = fputc('\n', fp) != EOF;
            onLine = 0;
        }
    }
    if (ok && onLine != 0)
        ok = fputc('\n', fp) != EOF;
    if (!ok) {
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    return 0;
}

int updateJobIdIndexFile(const char *path, const char *prefix, int numArchives)
{
    static const char fn[] = "updateJobIdIndexFile";
    qzberrno = 0;
    if (path == nullptr || prefix == nullptr || numArchives < 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    const std::string index = path;
    IndexLock lock(index);
    if (!lock.held()) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "lock", (index + ".lock").c_str());
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    IndexHeader old;
    std::string oldRows;
    switch (readExisting(index, old, oldRows)) {
    case Existing::Foreign: {
        // Someone else's file: kept under another name for its owner.
        qz_logMsg(LOG_ERR, "%s: %s is not an jobid index file", fn, path);
        const std::string aside = index + ".bad";
        if (evline::fileRenameOver(path, aside.c_str()) != 0)
            qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "rename", path);
        qzberrno = QZBE_BAD_IDX_FILE;
        return -1;
    }
    case Existing::Unreadable:
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "fopen", path);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    case Existing::None:
    case Existing::Usable:
        break;
    }
    // One switch since the last update: the old rows stay and copy 1 follows them.
    const bool append = !old.version.empty() && numArchives == old.rows + 1;
    const std::string version = append ? old.version : JOBID_INDEX_VERSION;
    int rows = append ? old.rows : 0;

    // The new index is written beside the old one, which it replaces only when whole: a write
    // that fails (a full disk, a size limit) leaves the old index as it was.
    portReplaceFile rf{};
    if (portReplaceBegin_(path, nullptr, 0644, &rf) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "portReplaceBegin_", path);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    FILE *out = rf.fp;
    bool ok = fprintf(out, "%80s", "\n") == 80;
    if (ok && append)
        ok = fwrite(oldRows.data(), 1, oldRows.size(), out) == oldRows.size();
    // A copy that cannot be read ends the rows: those written are kept and the next update
    // rebuilds. A row that cannot be written ends the update.
    const bool rowsOk = ok && writeRows(out, prefix, append ? 1 : numArchives, rows);
    const int rowsError = qzberrno;
    ok = ok && !ferror(out) && fflush(out) == 0 && writeHeader(out, version, rows);
    if (!ok) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "write", rf.tmpPath);
        portReplaceAbort_(&rf);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    if (portReplaceCommit_(&rf) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "rename", path);
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    qzberrno = rowsOk ? 0 : rowsError;
    return qzberrno != 0 && qzberrno != QZBE_EOF ? -1 : 0;
}

int openJobIdIndexCursor(const char *path, const eventLogHandle *handle, jobIdIndexCursor *cursor)
{
    static const char fn[] = "openJobIdIndexCursor";
    if (cursor == nullptr || path == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    memset(cursor, 0, sizeof *cursor);
    FILE *fp = portFopen_(path, "rb");
    if (fp == nullptr) {
        qzberrno = QZBE_SYS_CALL;
        return -1;
    }
    IndexHeader h;
    if (!readHeader(fp, h)) {
        qz_logMsg(LOG_ERR, "%s: %s is not an jobid index file", fn, path);
        fclose(fp);
        qzberrno = QZBE_BAD_IDX_FILE;
        return -1;
    }
    // Rows stand for copies by their order: after a switch the index has to catch up first.
    const int copies = handle != nullptr ? eventCopyCount_(handle) : h.rows;
    if (copies != h.rows) {
        qz_logMsg(LOG_WARNING, "%s: %s describes %d copies of the event log, which has %d", fn,
                  path, h.rows, copies);
        fclose(fp);
        qzberrno = QZBE_BAD_IDX_FILE;
        return -1;
    }
    cursor->file = fp;
    cursor->rowTotal = h.rows;
    // The rows of the copies already read are passed over.
    const int firstRead = handle != nullptr ? handle->curOpenFile : 0;
    const int skip = firstRead > 0 && firstRead <= h.rows ? h.rows - firstRead + 1 : 0;
    while (cursor->rowsCounted < skip) {
        cursor->rowsCounted++;
        if (readRow(cursor) != 0) {
            closeJobIdIndexCursor(cursor);
            return -1;
        }
    }
    return 0;
}

void closeJobIdIndexCursor(jobIdIndexCursor *cursor)
{
    if (cursor == nullptr)
        return;
    if (cursor->file != nullptr)
        fclose(cursor->file);
    free(cursor->ids);
    memset(cursor, 0, sizeof *cursor);
}

int findNextIndexedEventFile(jobIdIndexCursor *cursor, int numIds, const int64_t *ids)
{
    if (cursor == nullptr || cursor->file == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    for (;;) {
        // Every row is read, the last (copy 1) included.
        if (++cursor->rowsCounted > cursor->rowTotal) {
            closeJobIdIndexCursor(cursor);
            return 0;
        }
        if (readRow(cursor) != 0)
            return -1;
        for (int i = 0; ids != nullptr && i < numIds; i++) {
            const int64_t want =
                ids[i] == -1 ? -1 : static_cast<int64_t>(static_cast<int32_t>(ids[i] & 0xffffffff));
            if (want < cursor->minJobId || want > cursor->maxJobId)
                continue;
            for (int k = 0; k < cursor->count && cursor->ids[k] >= want; k++)
                if (cursor->ids[k] == want)
                    return cursor->rowTotal - cursor->rowsCounted + 1;
        }
    }
}

} // extern "C"
