// The logger: opening the log, writing lines with repeat folding, the system-log fallback and
// rotation of the log file by size.
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L // localtime_r on every runtime
#endif
#include "base/runtime/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/lent.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/logrotate.h"
#include "base/runtime/pathjoin.h"
#include "base/runtime/refusal.h"
#include "base/port/port.h"

namespace
{

constexpr int kModeSyslog = 0;
constexpr int kModeFile = 1;
constexpr int kModeStderr = 2;

constexpr size_t kPathSize = 1024; // paths of up to 1023 characters
constexpr size_t kDirMax = 1024;
constexpr time_t kFoldSeconds = 600;
constexpr int kSyslogRepeatLimit = 10;
constexpr const char *kDefaultVersion = "1.2.6";

std::atomic<int> logMode{kModeSyslog};
std::atomic<int> logMask{0};
std::atomic<const char *> versionText{kDefaultVersion};

// Everything below is used under logLock.
std::recursive_mutex logLock;
char logPath[kPathSize];
char perfPath[kPathSize];
char logDir[kDirMax + 1];
char programName[kPathSize];
char programName9[10]; // rotated names and the writer's system-log identity
// Files whose refusal was said: the main log, the performance log and their temporary-folder
// names, so that alternating messages never say one twice.
constexpr int kSaidRefusals = 4;
char saidRefusals[kSaidRefusals][kPathSize];
int nextSaid = 0;
// Files refused and not said yet (the log and the temporary folder's file that stood in for it),
// with why, as the judge or the system said it.
struct Pending {
    char path[kPathSize];
    char why[1024];
};
Pending pending[2];
int nPending = 0;
int rotateSizeMB = 0;
int rotateCount = 0;
time_t lastRotationCheck = 0;
logRotateWaits_ rotationWaits;
std::vector<std::string> rotationNews; // what the rotation met, to say once
// The news says that the live file cannot move (its chain stops before .1): the system log hears
// it too, as the file grows past its size.
bool newsToSystemLog = false;

// Repeat folding, one for the process.
char fmtBuf[4096];
char msgBuf[16384];
char prevMessage[sizeof msgBuf];
bool havePrevMessage = false;
int foldedRepeats = 0;
time_t lastWritten = 0;
time_t lastRepeat = 0;

// What was offered to the system log.
char syslogFmtBuf[4096];
char syslogBuf[32768];
char syslogPrev[sizeof syslogBuf];
bool haveSyslogPrev = false;
int syslogRepeats = 0;

logClockFn_ clockHook = nullptr;
logSyslogSinkFn_ syslogSink = nullptr;

time_t now()
{
    return clockHook != nullptr ? clockHook() : time(nullptr);
}

// The caller's errno, last system error, qzerrno and refusal note, put back before formatting
// (so %m, %N and %M see them) and on the way out: the logger's own opens are judged too.
struct CallerErrors {
    int err = errno;
    unsigned last = portGetLastError_();
    int qz = qzerrno;
    char refusal[1024]; // a copy, as the logger allocates nothing per message

    CallerErrors() { snprintf(refusal, sizeof refusal, "%s", qzLastRefusal_()); }
    void restore() const
    {
        qzNoteRefusal_("%s", refusal);
        portSetLastError_(last);
        qzerrno = qz;
        errno = err;
    }
    ~CallerErrors() { restore(); }
};

bool levelOn(int level)
{
    return level >= 0 && level < 31 && ((static_cast<unsigned>(logMask.load()) >> level) & 1u) != 0;
}

// Copies what fits; false where src was cut short.
bool copyBounded(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return false;
    if (src == nullptr)
        src = "";
    const size_t n = strnlen(src, size);
    const size_t kept = n < size ? n : size - 1;
    memcpy(dst, src, kept);
    dst[kept] = '\0';
    return n < size;
}

// Whether the failure (errno err) of the open or examination just made only says that the
// folder is not there: the fall-back exists for it, and it is not said. Else the system's reason,
// where errno does not say it, is noted as the refusal's.
bool notThere(int err)
{
    char why[512];
    if (portNotThere_(err, why, sizeof why) != 0)
        return true;
    if (*why != '\0' && *qzLastRefusal_() == '\0')
        qzNoteRefusal_("%s", why);
    return false;
}

// The log file's path in dir; false when it cannot be named. A folder that is no valid text
// (errno EILSEQ) leaves the path as it reads, for the line that refuses it.
bool formatPath(char *dst, const char *dir, const char *kind, const char *host, const char *suffix)
{
    char name[kPathSize];
    int n = snprintf(name, sizeof name, "%s.%s.%s%s", programName, kind, host, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        dst[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return qzJoinPath_(dst, kPathSize, dir, name) == 0;
}

// The name without directories and without ".exe" in any letter case.
void setProgramName(const char *program)
{
    const char *base = program != nullptr ? program : "";
    for (const char *p = base; *p != '\0'; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    copyBounded(programName, sizeof programName, base);
    size_t len = strlen(programName);
    if (len >= 4) {
        char *ext = programName + len - 4;
        if (ext[0] == '.' && tolower(static_cast<unsigned char>(ext[1])) == 'e' &&
            tolower(static_cast<unsigned char>(ext[2])) == 'x' &&
            tolower(static_cast<unsigned char>(ext[3])) == 'e')
            *ext = '\0';
    }
    copyBounded(programName9, sizeof programName9, programName);
}

// The local host's official name as it appears in file names: its first ':' becomes '.'.
bool hostPart(char *buf, size_t size)
{
    const char *host = qzLocalHostName_();
    if (host == nullptr || *host == '\0')
        return false;
    copyBounded(buf, size, host);
    char *colon = strchr(buf, ':');
    if (colon != nullptr)
        *colon = '.';
    return true;
}

int saidSlot(const char *path)
{
    for (int i = 0; i < kSaidRefusals; i++)
        if (saidRefusals[i][0] != '\0' && strcmp(saidRefusals[i], path) == 0)
            return i;
    return -1;
}

// Why an open failed, where no judge said it: the system's reason, and a fix where the reason
// alone does not show one.
const char *failureText(int err)
{
    switch (err) {
    case EILSEQ:
        return "the path is not valid text in the system's code page (give the folder's name in "
               "that code page)";
    case EBUSY:
        return "another program holds the file and shares it with no one (it must share the file "
               "or let it go)";
    case ENOTDIR:
        return "a name on its way is a file, not a folder";
    default:
        return strerror(err);
    }
}

// A refusal of path to say where the lines then go, unless said already: the judge's line (or
// the system's reason noted as one), else errno's.
void noteRefused(const char *path, int err)
{
    if (saidSlot(path) >= 0)
        return;
    int at = 0;
    while (at < nPending && strcmp(pending[at].path, path) != 0)
        at++;
    if (at == nPending)
        at = nPending < 2 ? nPending++ : 1;
    copyBounded(pending[at].path, sizeof pending[at].path, path);
    const char *why = qzLastRefusal_();
    if (*why == '\0')
        why = failureText(err);
    copyBounded(pending[at].why, sizeof pending[at].why, why);
}

// One line with its level into a file of the logger's, outside its open and write.
void fileLine(FILE *fp, int level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeLogLine_(level, fp, fmt, args);
    va_end(args);
}

// Says the pending refusals once: into fp, the file that now takes the lines, or (NULL) to the
// system log.
void sayRefused(FILE *fp, const char *where)
{
    for (int i = 0; i < nPending; i++) {
        char line[4 * kPathSize + 64]; // program, path, why and where, each bounded, and the words
        logRefusalText_(line, sizeof line, programName, pending[i].path, pending[i].why, where);
        copyBounded(saidRefusals[nextSaid], kPathSize, pending[i].path);
        nextSaid = (nextSaid + 1) % kSaidRefusals;
        if (fp != nullptr)
            fileLine(fp, LOG_ERR, "%s", line);
        else
            logToSystem_(LOG_ERR, line);
    }
    nPending = 0;
}

// Opens the log file for appending, never through a link; a new file gets the configuration's
// owner. 0 with *fp, 1 when the name is refused, -1 when it does not open. A refusal, or a
// failure for any reason but a missing folder, waits to be said where the lines go.
int openPlain(const char *path, bool create, int mode, FILE **fp, bool *existed = nullptr)
{
    int created = 0;
    qzClearRefusal_(); // what is said is this open's reason, whatever a port's judge clears
    int rc = logOpenAppend_(path, create ? 1 : 0, mode, fp, &created, getConfFileOwner_);
    const int err = errno;
    if (rc != 0 && saidSlot(path) < 0 && logOpenRefused_(rc))
        noteRefused(path, err);
    if (rc != 0)
        return rc;
    const int said = saidSlot(path);
    if (said >= 0)
        saidRefusals[said][0] = '\0'; // usable again: a later refusal is news
    if (existed != nullptr)
        *existed = created == 0;
    return 0;
}

// The system log gets the first of a run of equal messages and then every eleventh.
void offerSyslog(int level, const char *fmt, va_list args, const CallerErrors &caller)
{
    caller.restore();
    const char *f = expandErrFmt_(caller.err, static_cast<int>(caller.last), fmt, syslogFmtBuf,
                                  sizeof syslogFmtBuf);
    vsnprintf(syslogBuf, sizeof syslogBuf, f, args);
    if (!haveSyslogPrev || strcmp(syslogBuf, syslogPrev) != 0) {
        logToSystem_(level, syslogBuf);
        memcpy(syslogPrev, syslogBuf, sizeof syslogBuf);
        haveSyslogPrev = true;
        syslogRepeats = 0;
    } else if (++syslogRepeats > kSyslogRepeatLimit) {
        logToSystem_(level, syslogBuf);
        syslogRepeats = 0;
    }
}

void fallBack(char *path, const char *message)
{
    logMode = kModeSyslog;
    path[0] = '\0';
    openlog(programName, LOG_PID, LOG_DAEMON);
    setlogmask(logMask);
    if (levelOn(LOG_ERR))
        sayRefused(nullptr, "the system log");
    if (message != nullptr)
        qz_logMsg(LOG_ERR, "%s", message);
}

const char *kindOf(bool perf)
{
    return perf ? "perflog" : "log";
}

// Names the log file in the temporary directory, which then stands for the log directory.
bool tempDirPath(char *path, bool perf, const char *host, const char *suffix)
{
    const char *tmp = qzTempDir_();
    if (tmp == nullptr || *tmp == '\0' || strlen(tmp) > kDirMax ||
        !formatPath(path, tmp, kindOf(perf), host, suffix))
        return false;
    copyBounded(logDir, sizeof logDir, tmp);
    return true;
}

// Create or open the log file; when that fails, the same name in the temporary directory.
int openLogInTempDir_(char *path, bool perf, const char *host)
{
    FILE *fp = nullptr;
    int rc = openPlain(path, true, 0644, &fp);
    if (rc == 1)
        return -1;
    if (rc != 0) {
        if (!tempDirPath(path, perf, host, ".txt") || openPlain(path, true, 0644, &fp) != 0)
            return -1;
    }
    fclose(fp);
    return 0;
}

// The name could not be opened: a file of the temporary directory takes its place.
bool useTempDirLog(char *path, bool perf, const char *host)
{
    if (!tempDirPath(path, perf, host, ""))
        return false;
    FILE *fp = nullptr;
    bool existed = false;
    if (openPlain(path, true, -1, &fp, &existed) != 0)
        return false;
    fclose(fp);
    if (!existed && openPlain(path, false, 0644, &fp) == 0)
        fclose(fp);
    return true;
}

// err: EILSEQ where the folder ends in the first byte of a character alone, which the
// separator would complete into another name.
bool useLogFile(char *path, bool perf, const char *host, int err)
{
    qzClearRefusal_(); // what is said is this examination's reason
    portFileInfo info;
    errno = 0;
    if (err == 0 && portFileInfo_(path, &info) != 0)
        err = errno;
    if (err != 0 && err != ENOENT) {
        if (!notThere(err))
            noteRefused(path, err);
        return useTempDirLog(path, perf, host);
    }
    return openLogInTempDir_(path, perf, host) == 0;
}

void openLog(const char *program, const char *dir, int toStderr, const char *maskName, bool perf)
{
    CallerErrors caller;
    std::lock_guard<std::recursive_mutex> lock(logLock);
    char *path = perf ? perfPath : logPath;
    setProgramName(program);
    nPending = 0;
    char *message = nullptr;
    // The mask is taken even when the directory is refused, so the system log gets the levels.
    logMask = parseLogMask_(&message, maskName);
    if (dir != nullptr && strlen(dir) > kDirMax) {
        fallBack(path, nullptr);
        return;
    }
    if (toStderr) {
        logMode = kModeStderr;
        return;
    }
    if (dir == nullptr || *dir == '\0')
        dir = qzTempDir_();
    char host[256];
    if (dir == nullptr || *dir == '\0' || strlen(dir) > kDirMax || !hostPart(host, sizeof host)) {
        fallBack(path, message);
        return;
    }
    copyBounded(logDir, sizeof logDir, dir);
    const bool named = formatPath(path, logDir, kindOf(perf), host, ".txt");
    if ((!named && errno != EILSEQ) || !useLogFile(path, perf, host, named ? 0 : EILSEQ)) {
        fallBack(path, message);
        return;
    }
    logMode = kModeFile;
    FILE *fp = nullptr;
    if (nPending > 0 && levelOn(LOG_ERR) && openPlain(path, false, -1, &fp) == 0) {
        sayRefused(fp, path);
        fclose(fp);
    }
    if (message != nullptr)
        qz_logMsg(LOG_ERR, "%s", message);
}

bool rotatedName(char *dst, const char *host, int k)
{
    char name[kPathSize];
    int n = snprintf(name, sizeof name, "%s.log.%s.%d.txt", programName9, host, k);
    return n >= 0 && static_cast<size_t>(n) < sizeof name &&
           qzJoinPath_(dst, kPathSize, logDir, name) == 0;
}

// 0 when the live file is not due or has moved (its name is opened afresh), -1 when it stays:
// it cannot be examined, or the chain met a failure that passes (a held file) or .1 that can
// never move. What the chain met goes into the live file, as its tracker says when.
int rotateLogFiles_()
{
    lastRotationCheck = now();
    if (rotateSizeMB <= 0 || rotateCount <= 0)
        return 0;
    char host[256];
    char older[kPathSize];
    if (!hostPart(host, sizeof host) || !rotatedName(older, host, rotateCount))
        return -1;
    portFileInfo info;
    if (portFileInfo_(logPath, &info) != 0)
        return -1;
    if (info.size <= logRotateLimit_(rotateSizeMB))
        return 0;
    // The port's calls take the names as the opens do: a "\\?\" folder past 260 characters too.
    std::vector<std::string> names{logPath};
    for (int k = 1; k <= rotateCount; k++) {
        if (!rotatedName(older, host, k))
            return -1;
        names.emplace_back(older);
    }
    logRotateOutcome_ out;
    const int turned = logRotateChain_(names, &out);
    newsToSystemLog = logRotateLiveStays_(out, turned);
    for (std::string &line : rotationWaits.news(out, turned, programName, logPath))
        rotationNews.push_back(std::move(line));
    return turned;
}

// Says once, in the log itself, what its rotation waits or stops on.
void sayRotationNews(FILE *fp, const char *path)
{
    if (rotationNews.empty() || !levelOn(LOG_ERR)) {
        rotationNews.clear();
        return;
    }
    FILE *main = nullptr;
    if (path != logPath && openPlain(logPath, false, -1, &main) == 0)
        fp = main;
    for (const std::string &line : rotationNews) {
        fileLine(fp, LOG_ERR, "%s", line.c_str());
        if (newsToSystemLog)
            logToSystem_(LOG_ERR, line.c_str());
    }
    rotationNews.clear();
    if (main != nullptr)
        fclose(main);
}

// The log file opened for this message, or NULL when the system log must take it.
FILE *openForMessage(const char *path)
{
    FILE *fp = nullptr;
    bool existed = false;
    // A clock set back counts as passing the last check, so that the file is still judged.
    if (openPlain(path, true, -1, &fp, &existed) == 0 && existed && now() != lastRotationCheck) {
        if (rotateLogFiles_() == 0) {
            // Rotation may have moved the file away: open the name afresh.
            fclose(fp);
            fp = nullptr;
            openPlain(path, true, -1, &fp);
        }
        if (fp != nullptr)
            sayRotationNews(fp, path);
    }
    if (fp == nullptr && logMode == kModeFile) {
        logMode = kModeSyslog;
        openlog(programName9, LOG_PID, LOG_DAEMON);
        setlogmask(logMask);
    }
    return fp;
}

void writeMessage(bool perf, int level, const char *fmt, va_list args)
{
    if (!levelOn(level))
        return;
    if (fmt == nullptr)
        fmt = "";
    CallerErrors caller;
    std::lock_guard<std::recursive_mutex> lock(logLock);
    if (logMode == kModeStderr) {
        caller.restore();
        writeLogLine_(level, stderr, fmt, args);
        return;
    }
    const char *path = perf ? perfPath : logPath;
    FILE *fp = path[0] != '\0' ? openForMessage(path) : nullptr;
    if (fp == nullptr) {
        sayRefused(nullptr, "the system log");
        offerSyslog(level, fmt, args, caller);
        closelog();
        return;
    }
    if (logMode == kModeSyslog) {
        closelog();
        logMode = kModeFile;
    }
    va_list copy;
    va_copy(copy, args);
    offerSyslog(level, fmt, copy, caller);
    va_end(copy);
    caller.restore();
    writeLogLine_(level, fp, fmt, args);
    fclose(fp);
}

// The ctime text without its weekday and newline.
void timeText(time_t t, char *buf, size_t size)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr)
        memset(&tm, 0, sizeof tm);
    snprintf(buf, size, "%s%3d %02d:%02d:%02d %d", months[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

// A whole line, stamped with t, into lineBuf and then the stream in one write of the system's
// append: another process writing the same file never lands inside it.
char lineBuf[sizeof msgBuf + 256];

void writeStamped(FILE *stream, time_t t, const char *fmt, ...)
{
    char when[64];
    timeText(t, when, sizeof when);
    int n = snprintf(lineBuf, sizeof lineBuf, "%s %d:%d ", when, static_cast<int>(getpid()),
                     portThreadId_());
    if (n < 0)
        return;
    va_list args;
    va_start(args, fmt);
    const int text = vsnprintf(lineBuf + n, sizeof lineBuf - static_cast<size_t>(n), fmt, args);
    va_end(args);
    if (text < 0)
        return;
    n += text;
    if (static_cast<size_t>(n) >= sizeof lineBuf) {
        n = sizeof lineBuf - 1; // cut short, still one line
        lineBuf[n - 1] = '\n';
    }
    char note[512];
    portAppendWhole_(stream, lineBuf, static_cast<size_t>(n), note, sizeof note);
    if (*note != '\0') // in this log, whose turn it was
        writeStamped(stream, t, "%d %s %s: %s\n", LOG_ERR, versionText.load(), programName, note);
}

} // namespace

extern "C" {

void qz_logOpen(const char *program, const char *logDir, int toStderr, const char *maskName)
{
    openLog(program, logDir, toStderr, maskName, false);
}

void qz_logOpenPerf(const char *program, const char *logDir, int toStderr, const char *maskName)
{
    openLog(program, logDir, toStderr, maskName, true);
}

void qz_logMsg(int level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeMessage(false, level, fmt, args);
    va_end(args);
}

void qz_logPerfMsg(int level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeMessage(true, level, fmt, args);
    va_end(args);
}

void qz_logClose(void)
{
    CallerErrors caller;
    if (logMode == kModeSyslog)
        closelog();
}

void qz_logSetMask(int mask)
{
    CallerErrors caller;
    logMask = mask;
    setlogmask(mask);
}

void qz_logSetRotation(int sizeMB, int count)
{
    if (sizeMB <= 0 || count <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(logLock);
    rotateSizeMB = sizeMB;
    rotateCount = count;
}

void setLogVersionText_(const char *text)
{
    versionText = text != nullptr ? text : kDefaultVersion;
}

void writeLogLine_(int level, FILE *stream, const char *fmt, va_list args)
{
    if (stream == nullptr)
        return;
    CallerErrors caller;
    std::lock_guard<std::recursive_mutex> lock(logLock);
    const char *f = expandErrFmt_(caller.err, static_cast<int>(caller.last),
                                  fmt != nullptr ? fmt : "", fmtBuf, sizeof fmtBuf);
    caller.restore();
    vsnprintf(msgBuf, sizeof msgBuf, f, args);
    time_t t = now();
    if (havePrevMessage && strcmp(msgBuf, prevMessage) == 0 && t - lastWritten < kFoldSeconds) {
        foldedRepeats++;
        lastRepeat = t;
        return;
    }
    if (foldedRepeats > 0)
        writeStamped(stream, lastRepeat, "Last message repeated %d time(s).\n", foldedRepeats);
    if (level >= 0)
        writeStamped(stream, t, "%d %s %s\n", level, versionText.load(), msgBuf);
    else
        writeStamped(stream, t, "%s %s\n", versionText.load(), msgBuf);
    memcpy(prevMessage, msgBuf, sizeof msgBuf);
    havePrevMessage = true;
    foldedRepeats = 0;
    lastWritten = t;
}

void qz_logToFile_(FILE *stream, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeLogLine_(-1, stream, fmt, args);
    va_end(args);
}

char *qz_logGetPath_(void)
{
    return logPath;
}

void qz_logSetPath_(const char *path)
{
    std::lock_guard<std::recursive_mutex> lock(logLock);
    copyBounded(logPath, sizeof logPath, path);
}

void qz_logClearPath_(void)
{
    std::lock_guard<std::recursive_mutex> lock(logLock);
    logPath[0] = '\0';
}

int qz_logGetClassWord_(void)
{
    return LogClassBits[0];
}

int qz_logGetMode_(void)
{
    return logMode;
}

void qz_logSetMode_(int mode)
{
    logMode = mode;
}

int qz_logLevelEnabled_(int level)
{
    if (level < -1)
        level = -1;
    if (level > 30)
        return 0;
    return logMask.load() >= (1LL << (level + 1)) - 1 ? 1 : 0;
}

void qz_logDropFile_(int flag)
{
    CallerErrors caller;
    std::lock_guard<std::recursive_mutex> lock(logLock);
    int mask = logMask;
    if (flag != 1 || logPath[0] == '\0' || (mask >= 0xff && mask <= 0x7ff))
        return;
    FILE *fp = nullptr;
    if (openPlain(logPath, false, 0644, &fp) == 0)
        fclose(fp);
    logMode = kModeSyslog;
}

int logOpenAppend_(const char *path, int create, int mode, FILE **fp, int *created,
                   int (*owner)(int *uid, int *gid))
{
    int isNew = 0;
    int rc = portOpenPlainAppend_(path, create, mode, fp, &isNew);
    if (rc != 0)
        return rc;
    // In a shared folder the file stays ours: one given away there would be refused next time.
    int uid = 0;
    int gid = 0;
    if (isNew && owner != nullptr && portInSharedDir_(path) == 0 && owner(&uid, &gid) == 0) {
        int own = portFileGiveOwner_(*fp, static_cast<qz_uid_t>(uid), static_cast<qz_gid_t>(gid));
        (void)own; // a log file that keeps our owner is still a log file
    }
    if (created != nullptr)
        *created = isNew;
    return 0;
}

int logOpenRefused_(int rc)
{
    // A judge that refused notes why, whatever errno its reason maps to (too long, no device).
    return rc == 1 || (rc < 0 && (*qzLastRefusal_() != '\0' || !notThere(errno))) ? 1 : 0;
}

void logRefusalText_(char *buf, size_t size, const char *program, const char *path, const char *why,
                     const char *where)
{
    // A judge's line names the file itself.
    if (strstr(why, path) != nullptr)
        snprintf(buf, size, "%s: log %s; its lines go to %s", program, why, where);
    else
        snprintf(buf, size, "%s: log file %s is not used: %s; its lines go to %s", program, path,
                 why, where);
    for (char *p = buf; *p != '\0'; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

void logToSystem_(int level, const char *text)
{
    // Levels past LOG_DEBUG would read as facility bits.
    if (level < LOG_EMERG)
        level = LOG_EMERG;
    if (level > LOG_DEBUG)
        level = LOG_DEBUG;
    if (syslogSink != nullptr)
        syslogSink(level, text);
    else if (qzSystemLogFn lent = qzSystemLog_())
        lent(level, text);
    else
        syslog(level, "%s", text);
}

int getConfFileOwner_(int *uid, int *gid)
{
    static const char *const confs[][2] = {{"AVU_CONFDIR", "avu.conf"}, {"QZM_ENVDIR", "qzm.conf"}};
    for (int i = avuEnabled ? 0 : 1; i < 2; i++) {
        const char *dir = getenv(confs[i][0]);
        if (dir == nullptr || *dir == '\0')
            dir = portSystemDir_();
        if (dir == nullptr || strlen(dir) > kDirMax)
            return -1;
        char path[kDirMax + 32];
        portFileInfo info;
        if (qzJoinPath_(path, sizeof path, dir, confs[i][1]) != 0 ||
            portFileInfo_(path, &info) != 0)
            continue;
        if (uid != nullptr)
            *uid = static_cast<int>(info.uid);
        if (gid != nullptr)
            *gid = static_cast<int>(info.gid);
        return 0;
    }
    return -1;
}

void logSetClock_(logClockFn_ clock)
{
    clockHook = clock;
}

void logSetSyslogSink_(logSyslogSinkFn_ sink)
{
    syslogSink = sink;
}

void logResetState_(void)
{
    std::lock_guard<std::recursive_mutex> lock(logLock);
    logMode = kModeSyslog;
    logMask = 0;
    versionText = kDefaultVersion;
    logPath[0] = perfPath[0] = logDir[0] = programName[0] = programName9[0] = '\0';
    for (char *said : saidRefusals)
        said[0] = '\0';
    nPending = 0;
    rotateSizeMB = rotateCount = 0;
    lastRotationCheck = 0;
    rotationWaits.reset();
    rotationNews.clear();
    newsToSystemLog = false;
    havePrevMessage = haveSyslogPrev = false;
    foldedRepeats = syslogRepeats = 0;
    lastWritten = lastRepeat = 0;
}
}
