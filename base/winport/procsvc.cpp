// Small process services of the Windows port layer: privileges of the process token, handle
// inheritance and the socket test, and the logging of a failed call.
#include "base/winport/winproc.h"

#include "base/port/sockcompat.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// Replaces *handle by a duplicate with the given inheritance and closes the old one.
int dupReplace(HANDLE *handle, BOOL inherit)
{
    HANDLE self = GetCurrentProcess();
    HANDLE dup = nullptr;
    // The null test comes first, so *handle is read only through a real pointer. On failure the
    // old handle stays open and *handle unchanged, so the caller still owns it.
    if (handle == nullptr ||
        !DuplicateHandle(self, *handle, self, &dup, 0, inherit, DUPLICATE_SAME_ACCESS)) {
        qzerrno = QZE_MISC_SYS;
        return -1;
    }
    // Closed only once the duplicate exists. The handle value changes here, so a copy of the old
    // value kept elsewhere is stale afterwards.
    CloseHandle(*handle);
    *handle = dup;
    return 0;
}

// failure is a whole format string: its one %s takes the name of the reporting function.
struct PrivilegeNote {
    const char *name;
    const char *failure;
};

const PrivilegeNote privileges[] = {
    {"SeTcbPrivilege", "%s: Unable to enable \"Act as part of the operating system \" privilege"},
    {"SeIncreaseQuotaPrivilege", "%s: Unable to enable \")Increase quotas\" privilege"},
    {"SeAssignPrimaryTokenPrivilege",
     "%s: Unable to enable \"Replace a process level token\" privilege"},
    {"SeDebugPrivilege", "%s: Unable to enable \"Debug program\" privilege"},
};

} // namespace

extern "C" {

// Returns 1 when the privilege is enabled and 0 otherwise, unlike the 0 or -1 of the handle
// functions below. Each return after the token is opened closes it first.
int EnablePrivilege(const char *privilege)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        qz_logMsg(LOG_ERR, "EnablePrivilege: OpenProcessToken failed: Error %d",
                  static_cast<int>(GetLastError()));
        return 0;
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The LUID of a privilege is local to the running system, so it is looked up by name in each
    // call; the null system name means this machine.
    if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) {
        qz_logMsg(LOG_ERR, "EnablePrivilege: LookupPrivilegeValue failed: Error %d",
                  static_cast<int>(GetLastError()));
        CloseHandle(token);
        return 0;
    }
    // The call succeeds without granting when the token lacks the privilege.
    if (!AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) ||
        GetLastError() != ERROR_SUCCESS) {
        qz_logMsg(LOG_ERR, "EnablePrivilege: AdjustTokenPrivileges failed: Error %d",
                  static_cast<int>(GetLastError()));
        CloseHandle(token);
        return 0;
    }
    CloseHandle(token);
    return 1;
}

// Tries each table entry even when an earlier one failed. Failures are only logged; the result is
// 0 either way.
int procEnablePriv_(void)
{
    if (traceOn()) {
        char user[256] = "";
        DWORD len = sizeof user;
        GetUserNameA(user, &len);
        qz_logMsg(LOG_DEBUG, "Enabling privileges for user %s", user);
    }
    for (const PrivilegeNote &p : privileges)
        if (!EnablePrivilege(p.name))
            qz_logMsg(LOG_ERR, p.failure, "procEnablePriv_");
    return 0;
}

// Clears the flag in place, so the handle keeps its value, whereas dupHandleNoInherit replaces it
// by a new one.
int clearHandleInherit(HANDLE *handle)
{
    if (handle == nullptr || !SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, 0)) {
        qzerrno = QZE_MISC_SYS;
        return -1;
    }
    return 0;
}

int dupHandleInherit(HANDLE *handle)
{
    return dupReplace(handle, TRUE);
}

int dupHandleNoInherit(HANDLE *handle)
{
    return dupReplace(handle, FALSE);
}

int dupSocketInherit(SOCKET *sock)
{
    if (sock == nullptr) {
        qzerrno = QZE_MISC_SYS;
        return -1;
    }
    // dupReplace works on the copy h, so *sock changes only on success.
    HANDLE h = reinterpret_cast<HANDLE>(*sock);
    if (dupReplace(&h, TRUE) != 0)
        return -1;
    *sock = reinterpret_cast<SOCKET>(h);
    return 0;
}

int isSocket(HANDLE handle)
{
    return qzSockIsSocket_(reinterpret_cast<QZ_SOCKET>(handle));
}

void logLastError_(const char *func)
{
    // Read before anything else, because a later system call, such as one made while logging,
    // could overwrite the thread's last error.
    const DWORD err = GetLastError();
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s() failed with error %d: %s", func, static_cast<int>(err),
                  qzSysErrText_(err));
}

// DBG_CONTINUE marks an exception event as handled. Windows accepts the call only from the thread
// that debugs the process.
void continueDebugEvent_(const DEBUG_EVENT *event)
{
    if (event != nullptr)
        ContinueDebugEvent(event->dwProcessId, event->dwThreadId, DBG_CONTINUE);
}

} // extern "C"
