// The orchestrator client's logger: the threshold and class words, name filters, the logger
// object with its list of appenders, and the appender that writes, folds repeated lines,
// rotates its file by size and hands a line no file takes to the system log.
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L // localtime_r on every runtime
#endif
#include "orch/client/vemlogger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/port/port.h"
#include "base/net/sockaddr.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/logrotate.h"
#include "base/runtime/pathjoin.h"
#include "base/runtime/refusal.h"
#include "orch/client/vemclient.h"
#include "orch/foundation/link.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"

unsigned vemLogClass = 0;
int vemTimeLevel = 0;

struct vemLogAppender {
    const char *name = "SYSLOG";
    int (*write)(vemLogAppender *appender, const vemLogEvent *event) = nullptr;
    std::string program;
    std::string logDir; // empty: none
    std::string tmpDir;
    int dirKind = -1;
    FILE *file = nullptr;
    int flags = 0;
    std::mutex lock;
    time_t lastTime = 0;
    std::string lastText;
    int repeats = 0;
    int maxSizeMb = 0;
    int backups = 0;
    time_t lastRotateCheck = 0;
    logRotateWaits_ waits;         // what the rotation was said to wait or stop on
    std::set<std::string> refused; // names whose refusal was said, once each
    std::vector<std::pair<std::string, std::string>> unsaid; // refused names and why, to say
};

namespace
{

constexpr int kLineRoom = 16384;
constexpr int kFoldSeconds = 600;

const char *const kLevelNames[] = {"LOG_EMERG", "LOG_ALERT",   "LOG_CRIT",
                                   "LOG_ERR",   "LOG_WARNING", "LOG_NOTICE",
                                   "LOG_INFO",  "LOG_DEBUG",   "LOG_TRACE"};
const char *const kLevelWords[] = {"EMERG",  "ALERT", "CRIT",  "ERROR", "WARN",
                                   "NOTICE", "INFO",  "DEBUG", "TRACE"};
const char *const kFilterClasses[] = {"alloc", "container", "debug_consumer", "debug_user",
                                      "debug_host"};

struct ClassName {
    const char *name;
    unsigned bit;
};
const ClassName kClasses[] = {{"LC_TRACE", VEM_LC_TRACE},
                              {"LC_COMM", VEM_LC_COMM},
                              {"LC_AUTH", VEM_LC_AUTH},
                              {"LC_MEM", VEM_LC_MEM},
                              {"LC_SYS", VEM_LC_SYS},
                              {"LC_PERF", VEM_LC_PERF},
                              {"LC_RSRC", VEM_LC_RSRC},
                              {"LC_ALLOC", VEM_LC_ALLOC},
                              {"LC_CONTAINER", VEM_LC_CONTAINER},
                              {"LC_ACTIVITY", VEM_LC_ACTIVITY},
                              {"LC_PEM", VEM_LC_PEM},
                              {"LC_CLIENT", VEM_LC_CLIENT},
                              {"LC_EVENT", VEM_LC_EVENT},
                              {"LC_QUERY", VEM_LC_QUERY},
                              {"LC_RECOVER", VEM_LC_RECOVER},
                              {"LC_CONF", VEM_LC_CONF},
                              {"LC_CIPHER", VEM_LC_CIPHER}};

struct FilterEntry {
    bool all = false;
    std::set<std::string> names;
};

} // namespace

struct vemLogger {
    int threshold;
    link_t *appenders;
};

namespace
{

// Guards logger, its appender and filters: the calls that replace them run on any thread while
// others write. Taken before an appender's own lock; recursive, as a line may be written under
// it.
std::recursive_mutex stateLock;
vemLogger *logger = nullptr;
vemLogAppender *processAppender = nullptr; // the one vem_openlog made

std::map<std::string, FilterEntry> *filters = nullptr;
time_t (*clockFn)(void) = nullptr;

time_t now()
{
    return clockFn != nullptr ? clockFn() : time(nullptr);
}

bool findClass(const char *word, unsigned *bit)
{
    for (const ClassName &c : kClasses)
        if (strcmp(c.name, word) == 0) {
            *bit = c.bit;
            return true;
        }
    return false;
}

// The blank-separated words of a text, one at a time.
template <typename Fn> bool eachWord(const char *text, Fn fn)
{
    std::string s(text);
    size_t i = 0;
    while (true) {
        i = s.find_first_not_of(" \t", i);
        if (i == std::string::npos)
            return true;
        size_t end = s.find_first_of(" \t", i);
        std::string word = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!fn(word.c_str()))
            return false;
        if (end == std::string::npos)
            return true;
        i = end;
    }
}

bool filterPasses(int filterClass, const char *name)
{
    if (filters == nullptr || filterClass < 1 || filterClass > 5 || name == nullptr)
        return false;
    auto it = filters->find(kFilterClasses[filterClass - 1]);
    if (it == filters->end())
        return false;
    const FilterEntry &e = it->second;
    return e.all || strcmp(name, "all") == 0 || e.names.count(name) != 0;
}

// The text that stands for the first of %M, %m, %N, %n in the format, in that order of search.
std::string errorInsert(char conv, int savedErrno, unsigned lastError)
{
    char buf[256];
    switch (conv) {
    case 'M':
        return vem_strerror(vemerrno);
    case 'm':
        if (savedErrno != 0 && strerror(savedErrno) != nullptr)
            return strerror(savedErrno);
        snprintf(buf, sizeof buf, "error %d", savedErrno);
        return buf;
    case 'N': {
        const char *t = lastError != 0 && lastError < 10000
                            ? portSystemMessage_(lastError, buf, sizeof buf)
                            : nullptr;
        if (t != nullptr)
            return t;
        snprintf(buf, sizeof buf, "GetLastError %u", lastError);
        return buf;
    }
    default: {
        const char *t = wsaErrorText(static_cast<int>(lastError));
        if (t != nullptr)
            return t;
        snprintf(buf, sizeof buf, "WSAGetLastError %u", lastError);
        return buf;
    }
    }
}

// Formats the line. The error text goes in after the arguments are formatted, so a '%' in it
// never reads an argument; the format's own marker is kept out of the argument formatting.
std::string formatLine(const char *format, va_list args, int savedErrno, unsigned lastError)
{
    const char *hit = nullptr;
    for (char conv : {'M', 'm', 'N', 'n'}) {
        for (const char *p = format; (p = strchr(p, '%')) != nullptr; p += 2) {
            if (p[1] == '\0')
                break;
            if (p[1] == conv) {
                hit = p;
                break;
            }
        }
        if (hit != nullptr)
            break;
    }
    static const char kMark[] = "\x01vemerr\x01";
    // The conversions left over are written as they stand: "%n" would make the formatter
    // write through an argument, and "%m" is the C library's own on some systems.
    std::string f;
    for (const char *p = format; *p != '\0'; p++) {
        if (p == hit) {
            f += kMark;
            p++;
            continue;
        }
        f += *p;
        if (p[0] == '%' && p[1] == '%') {
            f += *++p;
        } else if (p[0] == '%' && p[1] != '\0' && strchr("MmNn", p[1]) != nullptr) {
            f += '%';
        }
    }
    static thread_local char line[kLineRoom];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(line, sizeof line, f.c_str(), copy);
    va_end(copy);
    if (n < 0)
        return "";
    std::string out(line);
    if (hit != nullptr) {
        size_t at = out.find(kMark);
        if (at != std::string::npos)
            out.replace(at, sizeof kMark - 1, errorInsert(hit[1], savedErrno, lastError));
        if (out.size() >= kLineRoom)
            out.resize(kLineRoom - 1);
    }
    return out;
}

// The file's path in dir; "" when it cannot be named, so that nothing is opened, removed or
// renamed under another name. With err given, a folder that is no valid text (*err EILSEQ)
// gives the path as it reads, for the line that refuses it.
std::string filePath(const std::string &dir, const vemLogAppender &a, int backup,
                     int *err = nullptr)
{
    char host[1025];
    if (logHostName(host, sizeof host) != 0)
        host[0] = '\0';
    for (char *p = host; *p != '\0'; p++)
        if (*p == ':') {
            *p = '.';
            break;
        }
    std::string name = a.program + ".log." + host;
    if (backup > 0)
        name += "." + std::to_string(backup);
    std::string s;
    const bool named = qzJoinPath_(dir.c_str(), (name + ".txt").c_str(), &s);
    if (err != nullptr)
        *err = named ? 0 : errno;
    return named || err != nullptr ? s : std::string();
}

// Creates (mode 0644) or opens for appending a plain, singly linked file; a link under the name
// is refused, never followed. A new file goes to avu.conf's owner, except in a shared folder,
// where another user's file is refused. A refusal waits to be said once where the lines go.
// err: the path could not be named (filePath's err, its reason noted); it is not opened.
FILE *openLogFile(vemLogAppender &a, const std::string &path, int err = 0)
{
    FILE *f = nullptr;
    int rc = -1;
    errno = err;
    if (err == 0) {
        qzClearRefusal_(); // what is said is this open's reason, whatever a port's judge clears
        rc = logOpenAppend_(path.c_str(), 0, -1, &f, nullptr, confFileOwner);
        if (rc < 0 && errno == ENOENT)
            rc = logOpenAppend_(path.c_str(), 1, 0644, &f, nullptr, confFileOwner);
    }
    if (rc == 0) {
        a.refused.erase(path); // usable again: a later refusal is news
        return f;
    }
    if (logOpenRefused_(rc) && a.refused.insert(path).second) {
        const char *why = qzLastRefusal_();
        a.unsaid.emplace_back(path, *why != '\0' ? why : strerror(errno));
    }
    return nullptr;
}

void openAppenderFile(vemLogAppender &a)
{
    if (!(a.flags & VEM_LOGF_FILE) || (a.flags & VEM_LOGF_STDERR))
        return;
    char host[1025];
    if (logHostName(host, sizeof host) != 0 || host[0] == '\0')
        a.flags |= VEM_LOGF_DISABLED;
    if (a.flags & VEM_LOGF_DISABLED)
        return;
    int err = 0;
    if (!a.logDir.empty()) {
        const std::string path = filePath(a.logDir, a, 0, &err);
        if ((a.file = openLogFile(a, path, err)) != nullptr) {
            a.dirKind = 0;
            return;
        }
    }
    if ((a.file = openLogFile(a, filePath(a.tmpDir, a, 0))) != nullptr) {
        a.dirKind = 1;
        return;
    }
    // No file for this line: the system log takes it, and the next line tries again.
    a.dirKind = -1;
}

void emit(vemLogAppender &a, FILE *out, time_t when, int level, const std::string &text);

// 0, or -1 when the file cannot be examined or no file takes the lines after it moved. A
// failure that passes (a held file) leaves the live file in place to take the lines, and is
// said there once per held file; a name that can never move is said when met and again when the
// generation holding that line goes (a live file that cannot move keeps its lines, and its stop
// is said in the system log too).
int rotateIfDue(vemLogAppender &a, time_t when)
{
    if (a.maxSizeMb <= 0 || a.backups <= 0 || when == a.lastRotateCheck)
        return 0;
    a.lastRotateCheck = when;
    if (a.dirKind != 0 && a.dirKind != 1)
        return -1;
    const std::string &dir = a.dirKind == 0 ? a.logDir : a.tmpDir;
    std::string current = filePath(dir, a, 0);
    // The port's calls take the names as the opens do: a "\\?\" folder past 260 characters too.
    portFileInfo info;
    if (portFileInfo_(current.c_str(), &info) != 0) {
        if (!portNotThere_(errno, nullptr, 0))
            return -1;
        // Another process's rotation moved it since it was opened: the name is opened afresh,
        // so that the line goes where the other writer's go.
        if (a.file != nullptr)
            fclose(a.file);
        a.file = openLogFile(a, current);
        return a.file != nullptr ? 0 : -1;
    }
    if (info.size <= logRotateLimit_(a.maxSizeMb))
        return 0;
    std::vector<std::string> names{current};
    for (int i = 1; i <= a.backups; i++)
        names.push_back(filePath(dir, a, i));
    if (a.file != nullptr)
        fclose(a.file);
    logRotateOutcome_ out;
    const int turned = logRotateChain_(names, &out);
    a.file = openLogFile(a, current);
    if (a.file == nullptr)
        return -1;
    const bool toSystemLog = logRotateLiveStays_(out, turned);
    const int repeats = a.repeats; // the count belongs before the lines it folds
    a.repeats = 0;
    for (const std::string &line : a.waits.news(out, turned, a.program.c_str(), current)) {
        emit(a, a.file, when, LOG_ERR, line);
        if (toSystemLog)
            logToSystem_(LOG_ERR, line.c_str());
    }
    a.repeats = repeats;
    return 0;
}

// Each line is made whole and goes to the file in one write of the system's append, so that
// another process writing the same file never lands inside it.
void emit(vemLogAppender &a, FILE *out, time_t when, int level, const std::string &text)
{
    char stamp[64];
    char head[160];
    char note[512] = "";
    int pid = static_cast<int>(getpid());
    int tid = portThreadId_();
    if (a.repeats > 0) {
        const int n = snprintf(head, sizeof head, "%s [%d:%d] Last message repeated %d time(s).\n",
                               logTimeText(a.lastTime, stamp) ? stamp : "", pid, tid, a.repeats);
        if (n > 0)
            portAppendWhole_(out, head, std::min(static_cast<size_t>(n), sizeof head - 1), note,
                             sizeof note);
    }
    const int n = snprintf(head, sizeof head, "%s %s [%d:%d] ",
                           logTimeText(when, stamp) ? stamp : "", logLevelWord(level), pid, tid);
    std::string line(head, n > 0 ? std::min(static_cast<size_t>(n), sizeof head - 1) : 0);
    line += text;
    line += '\n';
    char lineNote[sizeof note];
    portAppendWhole_(out, line.data(), line.size(), lineNote, sizeof lineNote);
    if (*note == '\0')
        memcpy(note, lineNote, sizeof note);
    if (*note != '\0') { // in this log, whose turn it was
        a.repeats = 0;   // said above
        emit(a, out, when, LOG_ERR, a.program + ": " + note);
    }
}

// A line no file took goes to the system log, after the count of lines folded before it.
void emitToSystemLog(const vemLogAppender &a, int level, const std::string &text)
{
    if (a.repeats > 0) {
        char notice[64];
        snprintf(notice, sizeof notice, "Last message repeated %d time(s).", a.repeats);
        logToSystem_(level, notice);
    }
    logToSystem_(level, text.c_str());
}

// Says each refusal not said yet, in one line: into out, the file that takes the lines now, or
// (NULL) to the system log.
void sayRefusals(vemLogAppender &a, FILE *out, time_t when)
{
    const std::string where = out == nullptr   ? std::string("the system log")
                              : a.dirKind == 1 ? filePath(a.tmpDir, a, 0)
                                               : filePath(a.logDir, a, 0);
    for (const auto &r : a.unsaid) {
        char line[4096];
        logRefusalText_(line, sizeof line, a.program.c_str(), r.first.c_str(), r.second.c_str(),
                        where.c_str());
        if (out == nullptr) {
            logToSystem_(LOG_ERR, line);
            continue;
        }
        const int repeats = a.repeats; // the count belongs before the line it folds
        a.repeats = 0;
        emit(a, out, when, LOG_ERR, line);
        a.repeats = repeats;
    }
    a.unsaid.clear();
}

int appenderWrite(vemLogAppender &a, time_t when, int level, const std::string &text)
{
    std::lock_guard<std::mutex> guard(a.lock);
    bool fold = (a.flags & VEM_LOGF_FOLD) != 0;
    if (fold && text == a.lastText && when - a.lastTime < kFoldSeconds) {
        a.repeats++;
        a.lastTime = when;
        return 0;
    }
    int rc = 0;
    if (a.flags & VEM_LOGF_STDERR) {
        emit(a, stderr, when, level, text);
    } else {
        if (a.file == nullptr)
            openAppenderFile(a);
        // A logger opened to write nothing stays silent.
        if ((a.flags & VEM_LOGF_DISABLED) || !(a.flags & VEM_LOGF_FILE))
            return -1;
        if (a.file == nullptr || rotateIfDue(a, when) != 0) {
            sayRefusals(a, nullptr, when);
            emitToSystemLog(a, level, text);
            rc = -1;
        } else {
            sayRefusals(a, a.file, when);
            emit(a, a.file, when, level, text);
        }
        if (!(a.flags & VEM_LOGF_KEEP_OPEN) && a.file != nullptr) {
            fclose(a.file);
            a.file = nullptr;
        }
    }
    if (fold) {
        a.lastText = text;
        a.repeats = 0;
        a.lastTime = when;
    }
    return rc;
}

void writeLine(int level, int filterClass, const char *name, const char *format, va_list args)
{
    int savedErrno = errno;
    unsigned lastError = portGetLastError_();
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    if (logger == nullptr || level > logger->threshold || format == nullptr)
        return;
    if (filterClass != 0 && !filterPasses(filterClass, name))
        return;
    // The appender's opens are judged too: the caller's own refusal note stays.
    const std::string note = qzLastRefusal_();
    std::string text = formatLine(format, args, savedErrno, lastError);
    loggerLog(logger, level, text.c_str());
    qzNoteRefusal_("%s", note.c_str());
    errno = savedErrno;
    portSetLastError_(lastError);
}

int fileAppenderWrite(vemLogAppender *a, const vemLogEvent *event)
{
    return appenderWrite(*a, event->time, event->level, event->text);
}

void releaseProcessAppender()
{
    if (processAppender == nullptr)
        return;
    loggerRemoveAppender(logger, processAppender);
    if (processAppender->file != nullptr)
        fclose(processAppender->file);
    delete processAppender;
    processAppender = nullptr;
}

void installedWriter(int level, const char *format, va_list args)
{
    writeLine(level, 0, nullptr, format, args);
}

} // namespace

extern "C" {

vemLogger *loggerCreate(void)
{
    auto *l = static_cast<vemLogger *>(calloc(1, sizeof(vemLogger)));
    if (l == nullptr)
        return nullptr;
    l->threshold = 4;
    l->appenders = linkCreate();
    if (l->appenders == nullptr) {
        free(l);
        return nullptr;
    }
    return l;
}

void loggerFree(vemLogger *l)
{
    if (l == nullptr)
        return;
    linkDestroy(l->appenders);
    free(l);
}

void loggerSetThreshold(vemLogger *l, int threshold)
{
    if (l != nullptr)
        l->threshold = threshold;
}

int loggerAddAppender(vemLogger *l, vemLogAppender *a)
{
    if (l == nullptr || a == nullptr)
        return -1;
    return linkPushFront(l->appenders, a) == 0 ? 0 : -1;
}

void loggerRemoveAppender(vemLogger *l, vemLogAppender *a)
{
    if (l != nullptr && a != nullptr)
        linkRemove(l->appenders, a);
}

void loggerLog(vemLogger *l, int level, const char *text)
{
    if (l == nullptr || text == nullptr || level > l->threshold)
        return;
    const vemLogEvent event = {now(), level, text};
    linkIter it;
    linkIterInit(&it, l->appenders);
    while (auto *a = static_cast<vemLogAppender *>(linkIterNext(&it)))
        if (a->write != nullptr)
            a->write(a, &event);
}

int parseLogMask(const char *text)
{
    if (text == nullptr)
        return 4;
    for (int i = 0; i < 9; i++)
        if (strcmp(text, kLevelNames[i]) == 0)
            return i;
    vem_log(3, "vem_openlog: Incorrect AVU_LOG_MASK=%s defined, use default %s", text,
            "LOG_WARNING");
    return 4;
}

const char *logLevelWord(int level)
{
    return level >= 0 && level <= 8 ? kLevelWords[level] : "UNKNOWN";
}

char *logTimeText(time_t when, char *buf)
{
    struct tm tm;
    if (buf == nullptr || localtime_r(&when, &tm) == nullptr)
        return nullptr;
    if (strftime(buf, 64, "%Y-%m-%d %H:%M:%S.000 %Z", &tm) == 0)
        return nullptr;
    return buf;
}

int logHostName(char *buf, size_t size)
{
    static std::once_flag once;
    static std::string host;
    std::call_once(once, [] {
        char local[1025] = "";
        std::string name = "localhost";
        if (portHostName_(local, sizeof local) == 0) {
            struct addrinfo *ai = gethostaddrinfo(local);
            if (ai != nullptr && ai->ai_canonname != nullptr)
                name = ai->ai_canonname;
            ns_freeAddrinfoLocked(ai);
        }
        // Only letters, digits, '.' and '-' go into a file name.
        for (char c : name.substr(0, 1024))
            if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')
                host += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    });
    if (buf == nullptr || size == 0)
        return -1;
    snprintf(buf, size, "%s", host.c_str());
    return 0;
}

char *logTempDir(const char *path)
{
    struct stat st;
    if (path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return strdup(path);
    char buf[1024];
    size_t n = portTempPath_(buf, sizeof buf);
    if (n > 0 && n < sizeof buf)
        return strdup(buf);
    if (n >= sizeof buf) {
        char *big = static_cast<char *>(malloc(n));
        if (big != nullptr && portTempPath_(big, n) > 0 && portTempPath_(big, n) < n)
            return big;
        free(big);
    }
    return strdup("c:\\");
}

const char *wsaErrorText(int code)
{
    if (code < 10035 || code > 10093 || code == 10047 || (code > 10071 && code < 10091))
        return nullptr;
    return qzSysErrText_(static_cast<unsigned>(code));
}

void vem_openlog(const char *program, const char *logDir, int flags, const char *mask)
{
    sockStartup();
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    if (logger == nullptr)
        logger = loggerCreate();
    if (logger == nullptr)
        return;
    auto *a = new (std::nothrow) vemLogAppender;
    if (a == nullptr)
        return;
    a->write = fileAppenderWrite;
    a->program = program != nullptr ? program : "";
    if (logDir != nullptr && logDir[0] != '0')
        a->logDir = logDir;
    char *tmp = logTempDir(nullptr);
    a->tmpDir = tmp != nullptr ? tmp : "c:\\";
    free(tmp);
    a->flags = flags | VEM_LOGF_FOLD;
    releaseProcessAppender();
    if (loggerAddAppender(logger, a) != 0) {
        delete a;
        return;
    }
    processAppender = a;
    vemLogSetWriter_(installedWriter);
    loggerSetThreshold(logger, parseLogMask(mask));
    delete filters;
    filters = nullptr;
}

void vem_openlog2(const char *program, const char *logDir, int toStderr, const char *mask)
{
    int flags = toStderr ? 4 : (mask != nullptr && strcmp(mask, "LOG_DEBUG") == 0 ? 10 : 2);
    vem_openlog(program, logDir, flags, mask);
}

void vem_openlog3(const char *program, const char *mask)
{
    vem_openlog(program, nullptr, 0x11, mask);
}

void vem_closelog(void)
{
    vemLogSetWriter_(nullptr);
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    delete filters;
    filters = nullptr;
    if (logger == nullptr)
        return;
    releaseProcessAppender();
    loggerFree(logger);
    logger = nullptr;
}

void vem_logc(int level, int filterClass, const char *name, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(level, filterClass, name, format, args);
    va_end(args);
}

void vem_logtrace(int filterClass, const char *name, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(8, filterClass, name, format, args);
    va_end(args);
}

void vem_logerr(int level, int err, const char *format, ...)
{
    int savedErrno = errno;
    {
        std::lock_guard<std::recursive_mutex> hold(stateLock);
        if (logger == nullptr || level > logger->threshold || format == nullptr)
            return;
    }
    va_list args;
    va_start(args, format);
    char text[kLineRoom];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (err == 31) {
        errno = savedErrno;
        vem_log(level, "%s due to system error, %m", text);
    } else {
        vem_log(level, "%s, %s", text, vem_strerror(err));
    }
}

int confFileOwner(int *uid, int *gid)
{
    const char *dir = getenv("AVU_ENVDIR");
    if (dir == nullptr)
        dir = getenv("AVU_CONFDIR");
    if (dir == nullptr)
        dir = getSysRootDir();
    if (dir == nullptr || strlen(dir) > 1024 || uid == nullptr || gid == nullptr)
        return -1;
    portFileInfo info;
    std::string path;
    if (!qzJoinPath_(dir, "avu.conf", &path) || portFileInfo_(path.c_str(), &info) != 0)
        return -1;
    *uid = static_cast<int>(info.uid);
    *gid = static_cast<int>(info.gid);
    return 0;
}

int vem_setlogfilter(int count, const vemLogFilterPair *pairs)
{
    if (count <= 0 || pairs == nullptr)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    if (filters == nullptr &&
        (filters = new (std::nothrow) std::map<std::string, FilterEntry>) == nullptr)
        return -1;
    for (int i = 0; i < count; i++) {
        if (pairs[i].className == nullptr || pairs[i].name == nullptr)
            continue;
        FilterEntry &e = (*filters)[pairs[i].className];
        if (e.all)
            continue;
        if (strcmp(pairs[i].name, "all") == 0)
            e.all = true;
        else
            e.names.insert(pairs[i].name);
    }
    return 0;
}

int vem_logfilterMatch(int filterClass, const char *name)
{
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    return filterClass == 0 || filterPasses(filterClass, name) ? 1 : 0;
}

unsigned vem_setlogclass(const char *text)
{
    unsigned word = 0;
    if (text != nullptr)
        eachWord(text, [&](const char *w) {
            unsigned bit = 0;
            if (findClass(w, &bit))
                word |= bit;
            return true;
        });
    vemLogClass = word;
    return word;
}

int vem_checklogclass(const char *text)
{
    if (text == nullptr)
        return 0;
    return eachWord(text,
                    [](const char *w) {
                        unsigned bit = 0;
                        return findClass(w, &bit);
                    })
               ? 0
               : -1;
}

int vem_settimelevel(int level)
{
    vemTimeLevel = level < 0 ? 0 : level;
    return level;
}

vemLogAppender *vem_setlogrotate(int maxSizeMb, int backups)
{
    std::lock_guard<std::recursive_mutex> hold(stateLock);
    if (logger == nullptr || processAppender == nullptr)
        return nullptr;
    vemLogAppender *a = processAppender;
    if (maxSizeMb > 0 && backups > 0) {
        std::lock_guard<std::mutex> guard(a->lock);
        a->maxSizeMb = maxSizeMb;
        a->backups = backups;
    }
    return a;
}

void vemLogSetClock_(time_t (*fn)(void))
{
    clockFn = fn;
}

vemLogAppender *vemLogAppenderNew_(const char *name,
                                   int (*write)(vemLogAppender *appender, const vemLogEvent *event))
{
    auto *a = new (std::nothrow) vemLogAppender;
    if (a != nullptr) {
        a->name = name;
        a->write = write;
    }
    return a;
}

void vemLogAppenderFree_(vemLogAppender *a)
{
    delete a;
}
}
