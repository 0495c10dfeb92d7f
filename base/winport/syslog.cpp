// The system log on Windows: the cluster's daemons copy their important log lines into the
// application event log, under one event source per daemon (and cluster).
#include "base/winport/syslog_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/log.h"
#include "base/winport/secdesc.h"

namespace
{

// Turns log lines into Windows events and keeps the registry keys that describe their sources.
// syslog filters by level, finds the running program's name, formats the text and passes it to
// syslogAs_, which looks the name up in the daemon table and calls a writer, normally
// reportEventLog. setupEventSource walks the same table to create or delete one key per daemon. A
// per-thread flag, set while the writer runs, stops a line logged during the write from starting
// another event.
struct Daemon {
    const char *program;
    const char *display;
};

// The program name is compared exactly, letter case included, and a program without a row writes
// no events. Adding a row also adds a registry key to setupEventSource.
const Daemon daemons[] = {
    {"lim.exe", "Kelvatro LIM"},
    {"res.exe", "Kelvatro RES"},
    {"sbatchd.exe", "Kelvatro SBD"},
    {"mbatchd.exe", "Kelvatro MBD"},
    {"TSJobHelper.exe", "Kelvatro Terminal Services Jobs Helper"},
};

const char kAppLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr DWORD kAllEventTypes = 7; // error, warning, information
// The longest insertion string the event log takes.
constexpr size_t kEventTextMax = 31839;

// The level a logger line becomes in the event log: its type and id, false when none.
bool eventKind(int level, WORD *type, DWORD *id)
{
    // The configured name sets the least severe level let through: severity falls as the number
    // rises, so a larger number than the configured one is refused.
    const char *allowed = baseConfParams[QZM_LOG_MASK_WIN].value;
    if (level > logLevelFromName(allowed))
        return false;
    switch (level) {
    case LOG_ERR:
        *type = EVENTLOG_ERROR_TYPE;
        *id = 0xC0000003;
        return true;
    case LOG_WARNING:
        *type = EVENTLOG_WARNING_TYPE;
        *id = 0x80000004;
        return true;
    case LOG_INFO:
        *type = EVENTLOG_INFORMATION_TYPE;
        *id = 0x40000005;
        return true;
    // A level without a case of its own gives no event even when the configured mask lets it
    // through, and type and id stay untouched.
    default:
        return false;
    }
}

bool sysTracing()
{
    return (LogClassBits[0] & LC_SYS) != 0;
}

// The calling process's token, or the thread's when the process's is refused.
HANDLE getMyToken()
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token))
        return token;
    const DWORD err = GetLastError();
    if (sysTracing())
        qz_logMsg(LOG_ERR, "%s: OpenProcessToken err %ld", "getMyToken", static_cast<long>(err));
    // Only a refusal leads on to the thread's token; after another error the caller gets null.
    if (err != ERROR_ACCESS_DENIED)
        return nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token))
        return token;
    if (sysTracing())
        qz_logMsg(LOG_ERR, "%s: OpenThreadToken err %ld", "getMyToken",
                  static_cast<long>(GetLastError()));
    return nullptr;
}

// The caller's user as a heap TOKEN_USER, NULL when it cannot be had.
TOKEN_USER *myUser()
{
    HANDLE token = getMyToken();
    if (token == nullptr)
        return nullptr;
    TOKEN_USER *user = tokenUser_(token);
    // The token can be closed at once because the user record is a separate heap block, which the
    // caller frees.
    CloseHandle(token);
    return user;
}

// Either variable marks the process as part of a job; its mere presence counts, whatever its
// value.
bool inJob()
{
    return getenv("QZ_JOBPID") != nullptr || getenv("QZB_JOBID") != nullptr;
}

bool setSourceValues(HKEY key, const char *messageFile)
{
    static const char fn[] = "setupEventSource";
    // Stands as the result when no message file is given, so a null messageFile takes the same
    // failure path as a refused registry write.
    LONG rc = ERROR_INVALID_PARAMETER;
    if (messageFile != nullptr)
        rc = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE *>(messageFile),
                            static_cast<DWORD>(strlen(messageFile) + 1));
    if (rc != ERROR_SUCCESS) {
        // The registry calls return their error instead of setting the last error, so it is stored
        // for the log message to report.
        SetLastError(static_cast<DWORD>(rc));
        qz_logMsg(LOG_ERR, ":%s: Could not set the event message file: %N", fn);
        return false;
    }
    const DWORD types = kAllEventTypes;
    rc = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types),
                        sizeof types);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        qz_logMsg(LOG_ERR, "%s: Could not set the supported types: %N", fn);
        return false;
    }
    return true;
}

// A line the event log writes may itself be logged; a nested call on the same thread stops.
thread_local bool writingEvent = false;

} // namespace

extern "C" {

// The event source is opened afresh for each event, so there is nothing to open or close here.
void openlog(const char *, int, int) {}

void closelog(void) {}

// Takes no mask: the level filter comes from QZM_LOG_MASK_WIN in the configuration, read again for
// each line.
int setlogmask(int)
{
    return 0;
}

// Returns 1 when the table has been worked through and 0 at the first failure while creating. Keys
// finished for earlier daemons stay in place after such a failure. When create is zero,
// messageFile is not used.
int setupEventSource(HKEY root, const char *suffix, int create, const char *messageFile)
{
    static const char fn[] = "setupEventSource";
    for (const Daemon &daemon : daemons) {
        char path[512];
        const bool named = suffix != nullptr && *suffix != '\0';
        const int n =
            named ? snprintf(path, sizeof path, "%s\\QZM %s %s", kAppLogKey, suffix, daemon.display)
                  : snprintf(path, sizeof path, "%s\\QZM %s", kAppLogKey, daemon.display);
        // A cut path would name a different key, so one that does not fit in 511 characters ends
        // the call before the registry is touched for this daemon.
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            qz_logMsg(LOG_ERR, "%s: Could not create the registry key(%s): %N", fn,
                      named ? suffix : daemon.display);
            return 0;
        }
        if (!create) {
            const LONG rc = RegDeleteKeyA(root, path);
            SetLastError(static_cast<DWORD>(rc));
            if (rc != ERROR_SUCCESS)
                qz_logMsg(LOG_ERR, "%s: Could not delete the registry key(%s): %N", fn, path);
            else if ((LogClassBits[0] & LC_TRACE) != 0)
                qz_logMsg(LOG_DEBUG, "%s: the registry key(%s) deleted: %N", fn, path);
            // A key that cannot be deleted, for instance because it does not exist, is logged and
            // the rest are still tried; deletion therefore ends with 1 even then.
            continue;
        }
        HKEY key = nullptr;
        DWORD disposition = 0;
        char noClass[] = "";
        const LONG rc = RegCreateKeyExA(root, path, 0, noClass, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &key, &disposition);
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            qz_logMsg(LOG_ERR, "%s: Could not create the registry key(%s): %N", fn, path);
            return 0;
        }
        const bool ok = setSourceValues(key, messageFile);
        RegCloseKey(key);
        // A key without its values is of no use as an event source, so it is removed again; it was
        // closed first.
        if (!ok) {
            RegDeleteKeyA(root, path);
            return 0;
        }
    }
    return 1;
}

int reportEventLog(const char *text, DWORD eventId, WORD eventType, const char *source)
{
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (log == nullptr)
        return 0;
    // The user only adds to the event: when it cannot be found, the event is written without a
    // security identifier.
    TOKEN_USER *user = myUser();
    const char *strings[] = {text != nullptr ? text : ""};
    const BOOL ok =
        ReportEventA(log, eventType, 0, eventId, user != nullptr ? user->User.Sid : nullptr, 1, 0,
                     strings, nullptr);
    DeregisterEventSource(log);
    // Freed only after ReportEventA, since the identifier passed to it lies inside this block.
    free(user);
    return ok ? 1 : 0;
}

int syslogAs_(const char *exeName, int level, const char *text, portEventWriterFn_ writer)
{
    WORD type = 0;
    DWORD id = 0;
    // The nested-call test comes before the level test, so a line logged by the writer on this
    // thread ends here.
    if (exeName == nullptr || writer == nullptr || writingEvent || !eventKind(level, &type, &id))
        return 0;
    const char *cluster = portClusterId_();
    for (const Daemon &daemon : daemons) {
        if (strcmp(daemon.program, exeName) != 0)
            continue;
        // Checked only once the program is known to be a daemon; other programs get 0 either way.
        if (inJob())
            return 0; // a process of a job writes no events
        char source[256];
        snprintf(source, sizeof source, "%s %s", daemon.display, cluster != nullptr ? cluster : "");
        // The flag covers just the writer's call and is per thread, so other threads can go on
        // writing events meanwhile.
        writingEvent = true;
        const int written = writer(text, id, type, source);
        writingEvent = false;
        return written;
    }
    return 0;
}

void syslog(int priority, const char *fmt, ...)
{
    WORD type = 0;
    DWORD id = 0;
    // The same tests as in syslogAs_, made early so that a line that will not be written costs no
    // name look-up or formatting.
    if (fmt == nullptr || writingEvent || !eventKind(priority, &type, &id))
        return;
    char exeName[MAX_PATH];
    if (!getBinaryNameByPid(static_cast<int>(GetCurrentProcessId()), exeName))
        return;
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
    // reused after the first walk.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A formatting error leaves room for the terminator alone. A text of 40000 characters gets
    // 31840 bytes, and the second pass cuts it to 31839 characters and the terminator.
    size_t size = n < 0 ? 1 : static_cast<size_t>(n) + 1;
    if (size > kEventTextMax + 1)
        size = kEventTextMax + 1;
    char *text = static_cast<char *>(malloc(size));
    if (text != nullptr)
        vsnprintf(text, size, fmt, args);
    va_end(args);
    if (text == nullptr)
        return;
    syslogAs_(exeName, priority, text, reportEventLog);
    free(text);
}

} // extern "C"
