// Parameter keys of the job spool and attachment directories, the accounting archive and the
// event stream with the pending-reason settings that need it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/conf/cputime.h"
#include "base/port/port_posix.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "batch/conf/envlists.h"
#include "batch/conf/paramfile.h"
#include "batch/conf/paramkeys.h"
#include "batch/submit/datetime.h"

namespace bparam
{
namespace
{

using P = parameterInfo;
// archiveTime puts this in qzberrno both when it refuses a value and when it only drops a third
// field, so the number alone does not tell whether the section was stopped; ctx.stop does.
constexpr int kBadTime = 36;

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined gives false, the same answer as a plain file.
bool isDirectory(const char *path)
{
    struct stat st {
    };
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// access judges by the real user id, the same id that streamFile compares through getuid. A
// missing path also gives false.
bool writable(const char *path)
{
    return access(path, W_OK) == 0;
}

// A refused directory also erases one stored earlier, so the field never keeps a path that the
// last line did not confirm. The pointer is nulled after free because storeText and later readers
// still use the field. The error is left in qzberrno and the section goes on.
void spoolDir(Ctx &ctx, const char *, char *value)
{
    if (checkSpoolDir(value) == 0) {
        ctx.storeText(&ctx.p->JOB_SPOOL_DIR, value);
        return;
    }
    free(ctx.p->JOB_SPOOL_DIR);
    ctx.p->JOB_SPOOL_DIR = nullptr;
    qz_logMsg(LOG_ERR, "%s: Invalid JOB_SPOOL_DIR!", kRoutine);
    qzberrno = kConfError;
}

// Works like spoolDir, but the test has the opposite sense: here a nonzero result means the
// directory is good, while checkSpoolDir reports success with 0.
void attachmentDir(Ctx &ctx, const char *, char *value)
{
    if (checkDirExists(value)) {
        ctx.storeText(&ctx.p->JOB_ATTA_DIR, value);
        return;
    }
    free(ctx.p->JOB_ATTA_DIR);
    ctx.p->JOB_ATTA_DIR = nullptr;
    qz_logMsg(LOG_ERR, "%s: Invalid JOB_ATTA_DIR!.", kRoutine);
    qzberrno = kConfError;
}

void archiveCount(Ctx &ctx, const char *key, char *value)
{
    // ACCT_ARCHIVE_AGE is the fall-through, so another key routed here needs its own arm or it
    // would overwrite that field.
    int32_t P::*field = strcmp(key, "MAX_ACCT_ARCHIVE_FILE") == 0 ? &P::MAX_ACCT_ARCHIVE_FILE
                        : strcmp(key, "ACCT_ARCHIVE_SIZE") == 0   ? &P::ACCT_ARCHIVE_SIZE
                                                                  : &P::ACCT_ARCHIVE_AGE;
    int v = 0;
    if (intIn(value, 1, kLargest, &v)) {
        ctx.p->*field = v;
        return;
    }
    positiveIntMessage(ctx, key, value);
    // A bad value writes -1 over whatever was there, so an earlier good line does not survive it.
    ctx.p->*field = -1;
}

// The hour and minute of the time of day, "hh:mm"; an illegal value stops the section.
void archiveTime(Ctx &ctx, const char *key, char *value)
{
    // Returns nothing, so the checks below can write "return illegal()" to report, set the error
    // and stop the section in one step. The field keeps its former text.
    auto illegal = [&] {
        ctx.warn("Value <%s> of %s is illegal and ignored. %s should be changed to hh:mm <hh is "
                 "between 0 and 23 ; mm is between 0 and 59> format.",
                 value, key, key);
        qzberrno = kBadTime;
        ctx.stop = true;
    };
    // The tokenizer takes a writable cursor and moves it, so it works on a copy and value stays
    // whole for the messages.
    std::string copy = value;
    char *p = copy.data();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    // A value such as ":30" has no hour and is refused before the tokenizer sees it.
    if (*p == ':')
        return illegal();
    const char *hour = nextTokenDelim_(&p, ":");
    if (hour == nullptr || hour[0] == '\0')
        return illegal();
    // The time is put together again from at most two fields: "7" becomes "7:00", and "7:45:10"
    // becomes "7:45" with "10" left over as the third field.
    std::string hhmm = hour;
    const char *minute = nextTokenDelim_(&p, ":");
    hhmm += ":";
    hhmm += minute != nullptr ? minute : "00";
    // A third field is reported and sets qzberrno, but ctx.stop stays as it was and the hour and
    // minute are still used.
    if (const char *third = minute != nullptr ? nextTokenDelim_(&p, ":") : nullptr) {
        ctx.warn("Value <%s> of %s is illegal. %s should be changed to hh:mm <hh is between 0 "
                 "and 23 ; mm is between 0 and 59> format. %s in %s is ignored.",
                 value, key, key, third, key);
        qzberrno = kBadTime;
    }
    int64_t when = 0;
    // The parser is what checks that the hour and minute make sense; a nonzero result means it
    // refused them.
    if (parseDateTime_(hhmm.data(), &when) != 0)
        return illegal();
    // The clock and CPU readings are taken before localtime so that the log entry below can give
    // the cost of that call alone.
    const auto start = std::chrono::steady_clock::now();
    double u0 = 0, s0 = 0;
    processCpuMs_(&u0, &s0);
    const time_t t = static_cast<time_t>(when);
    struct tm parts {
    };
    const struct tm *lt = localtime(&t);
    // localtime returns a pointer to shared storage, so the result is copied at once. If it
    // returns null, the zeroed parts give "00:00".
    if (lt != nullptr)
        parts = *lt;
    if (LogClassBits[1] > 1) {
        double u1 = 0, s1 = 0;
        processCpuMs_(&u1, &s1);
        qz_logMsg(
            LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 1, "localtime",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count(),
            u1 - u0, s1 - s0);
    }
    char text[16];
    // Only the hour and minute of the parsed moment are kept, its date is dropped. Two-digit
    // padding gives one form for all spellings, so 7 o'clock is stored as "07:00".
    snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    ctx.storeText(&ctx.p->ACCT_ARCHIVE_TIME, text);
}

// streamOn reads this field at the moment a dependent key is handled, so what happens to those
// keys depends on this one having been handled first. An unrecognized word switches the stream
// off.
void enableStream(Ctx &ctx, const char *, char *value)
{
    const int v = yesNo(value);
    if (v < 0) {
        ctx.warn("ENABLE_EVENT_STREAM value <%s> unrecognizable; ignored", value);
        ctx.p->ENABLE_EVENT_STREAM = 0;
        return;
    }
    ctx.p->ENABLE_EVENT_STREAM = v;
}

// The stream file must lie in a writable directory and not be a directory itself. Only the
// first cluster administrator writes the stream, so only that reader can judge the path.
void streamFile(Ctx &ctx, const char *, char *value)
{
    // The path is stored before it is checked, and every reader but the first administrator
    // returns below with it in place. The checks after that can only take it away again.
    if (!ctx.storeText(&ctx.p->EVENT_STREAM_FILE, value))
        return;
    if (clusterAdmIds == nullptr || static_cast<int>(getuid()) != clusterAdmIds[0])
        return;
    std::string dir = value;
    // The last backslash wins, and a slash is looked for only when there is no backslash. The
    // separator is kept: "/var/log/stream.1" has it at index 8 and is cut to 9 characters,
    // "/var/log/", and "/stream.1" gives "/" instead of nothing.
    size_t sep = dir.rfind('\\');
    if (sep == std::string::npos)
        sep = dir.rfind('/');
    if (sep != std::string::npos)
        dir.resize(sep + 1);
    // Leaves the field null, which stands for the default location named in both warnings.
    auto drop = [&] {
        free(ctx.p->EVENT_STREAM_FILE);
        ctx.p->EVENT_STREAM_FILE = nullptr;
    };
    // The directory part is tested first. A value like "/var/log/" passes that test when the
    // directory is writable and is then caught by the second one, as it names no file.
    if (!writable(dir.c_str())) {
        ctx.warn("the path <%s> to EVENT_STREAM_FILE does not exist or has no write "
                 "permission;ignored. Default stream file location used",
                 dir.c_str());
        drop();
    } else if (isDirectory(value)) {
        ctx.warn("EVENT_STREAM_FILE <%s> is a directory; ignored. Default stream file location "
                 "used",
                 value);
        drop();
    }
}

void streamSize(Ctx &ctx, const char *, char *value)
{
    int v = 0;
    if (intIn(value, 1, 2047, &v)) {
        // Megabytes become bytes in an int, which is why the limit is 2047: 2047 * 1048576 is
        // 2146435072 and still fits, while 2048 would give 2147483648, one more than INT_MAX.
        ctx.p->MAX_EVENT_STREAM_SIZE = v * 1048576;
        return;
    }
    ctx.warn("MAX_EVENT_STREAM_SIZE value must be an integer greater than 0 and less than 2048. "
             "Ignored. Using 2047 MB for MAX_EVENT_STREAM_SIZE.");
    ctx.p->MAX_EVENT_STREAM_SIZE = INT_MAX;
}

// A bad value sets the default of 10 here, where archiveCount would set -1.
void streamFiles(Ctx &ctx, const char *key, char *value)
{
    int v = 0;
    if (intIn(value, 1, kLargest, &v)) {
        ctx.p->MAX_EVENT_STREAM_FILE_NUMBER = v;
        return;
    }
    ctx.warn("Value <%s> of %s is not a positive integer between %d and %d; use the default "
             "value %d.",
             value, key, 1, kLargest, 10);
    ctx.p->MAX_EVENT_STREAM_FILE_NUMBER = 10;
}

// The keys below take effect only with the event stream on.
bool streamOn(const Ctx &ctx, const char *key)
{
    // Callers ask this before they look at the value, so with the stream off their fields stay
    // untouched, even by a value they would have refused.
    if (ctx.p->ENABLE_EVENT_STREAM != 0)
        return true;
    ctx.warn("Value of %s will not take effect until ENABLE_EVENT_STREAM is enabled. Ignoring "
             "line.",
             key);
    return false;
}

// 1023 characters pass and 1024 do not, so an accepted value fits in 1024 bytes with its
// terminator.
bool shortEnough(const Ctx &ctx, const char *key, const char *value)
{
    if (strlen(value) < 1024)
        return true;
    ctx.warn("Value <%s> of <%s> length greater than 1023 characters. Ignored.", value, key);
    return false;
}

void eventTypes(Ctx &ctx, const char *key, char *value)
{
    if (!streamOn(ctx, key))
        return;
    // A null result means that every name was recognized. One unknown event refuses the whole
    // list, and the list stored earlier stays.
    if (const char *unknown = checkEventTypes(value, ctx.file, ctx.line)) {
        ctx.warn("Value <%s> of <%s> contains unrecognized event <%s>. Ignored.", value, key,
                 unknown);
        return;
    }
    if (shortEnough(ctx, key, value))
        ctx.storeText(&ctx.p->ALLOW_EVENT_TYPE, value);
}

void pendingText(Ctx &ctx, const char *key, char *value)
{
    if (!streamOn(ctx, key) || !shortEnough(ctx, key, value))
        return;
    // PENDING_TIME_RANKING is the fall-through, so a further key sent to this handler needs an arm
    // of its own.
    char *P::*field = strcmp(key, "GROUP_PEND_JOBS_BY") == 0        ? &P::GROUP_PEND_JOBS_BY
                      : strcmp(key, "PENDING_REASONS_EXCLUDE") == 0 ? &P::PENDING_REASONS_EXCLUDE
                                                                    : &P::PENDING_TIME_RANKING;
    ctx.storeText(&(ctx.p->*field), value);
}

void runtimeLog(Ctx &ctx, const char *key, char *value)
{
    if (!streamOn(ctx, key))
        return;
    int v = 0;
    // The wide test only selects the messages: "abc" draws both warnings, while "90" is a whole
    // number and draws just the 5 to 60 one. Either way the field ends at -1.
    const bool whole = intIn(value, 1, kLargest, &v);
    if (whole && v >= 5 && v <= 60) {
        ctx.p->RUNTIME_LOG_INTERVAL = v;
        return;
    }
    if (!whole)
        ctx.warn("Value <%s> of %s isn't a positive integer between 1 and %d; ignored", value, key,
                 kLargest);
    ctx.warn("Value <%s> of %s isn't a positive integer between 5 and 60; ignored", value, key);
    ctx.p->RUNTIME_LOG_INTERVAL = -1;
}

// An unrecognized word turns the details on, the opposite of the fallback in enableStream.
void detailReasons(Ctx &ctx, const char *key, char *value)
{
    if (!streamOn(ctx, key))
        return;
    const int v = yesNo(value);
    if (v < 0) {
        ctx.warn("INCLUDE_DETAIL_REASONS value <%s> unrecognizable; ignored", value);
        ctx.p->INCLUDE_DETAIL_REASONS = 1;
        return;
    }
    ctx.p->INCLUDE_DETAIL_REASONS = v;
}

// The messages name %TEMP% literally: escaped, so the logger does not read it as a conversion.
void pendingTmpDir(Ctx &ctx, const char *key, char *value)
{
    if (!streamOn(ctx, key))
        return;
    // Both checks come before anything is stored, so a refused line leaves an earlier directory in
    // place. Testing for a directory first gives a missing path the "not a directory" message
    // rather than the access one.
    if (!isDirectory(value)) {
        ctx.warn("Value <%s> of %s is not a directory; ignoring line. Default location (%%TEMP%%) "
                 "is used",
                 value, key);
        return;
    }
    if (!writable(value)) {
        ctx.warn("PENDING_REASONS_TMP_DIR <%s> is not accessible; ignoring line. Default location "
                 "(%%TEMP%%) is used",
                 value);
        return;
    }
    ctx.storeText(&ctx.p->PENDING_REASONS_TMP_DIR, value);
}

} // namespace

// Each key is paired with its handler. Handlers that serve several keys tell them apart by the key
// text, so the spelling here must match their strcmp calls. The row with a null key ends the
// table.
const KeyRule directoryRules[] = {
    {"JOB_SPOOL_DIR", spoolDir, nullptr, false},
    {"JOB_ATTA_DIR", attachmentDir, nullptr, false},
    {"MAX_ACCT_ARCHIVE_FILE", archiveCount, nullptr, false},
    {"ACCT_ARCHIVE_SIZE", archiveCount, nullptr, false},
    {"ACCT_ARCHIVE_AGE", archiveCount, nullptr, false},
    {"ACCT_ARCHIVE_TIME", archiveTime, nullptr, false},
    {"ENABLE_EVENT_STREAM", enableStream, nullptr, false},
    {"EVENT_STREAM_FILE", streamFile, nullptr, false},
    {"MAX_EVENT_STREAM_SIZE", streamSize, nullptr, false},
    {"MAX_EVENT_STREAM_FILE_NUMBER", streamFiles, nullptr, false},
    {"ALLOW_EVENT_TYPE", eventTypes, nullptr, false},
    {"GROUP_PEND_JOBS_BY", pendingText, nullptr, false},
    {"PENDING_REASONS_EXCLUDE", pendingText, nullptr, false},
    {"PENDING_TIME_RANKING", pendingText, nullptr, false},
    {"RUNTIME_LOG_INTERVAL", runtimeLog, nullptr, false},
    {"INCLUDE_DETAIL_REASONS", detailReasons, nullptr, false},
    {"PENDING_REASONS_TMP_DIR", pendingTmpDir, nullptr, false},
    {nullptr, nullptr, nullptr, false},
};

} // namespace bparam
