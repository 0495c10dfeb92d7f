// The start-up services' system differences on Windows: ";" separates plug-in paths (":"
// follows a drive letter), the service's window station and desktop get an explicit access
// list, and the handles of a started instance are closed.
#include "base/conf/startup.h"
#include "base/conf/startup_plat.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/winport/winproc.h"

#include <aclapi.h>

namespace
{

constexpr const char *kDeskFn = "setWinStatDesktopAccess";

// The window station and desktop opened here, and the process's own station while another
// one stands in for it; all given back on the way out.
struct StationGuard {
    HWINSTA station = nullptr;
    HWINSTA saved = nullptr;
    HDESK desktop = nullptr;
    ~StationGuard()
    {
        if (desktop != nullptr)
            CloseDesktop(desktop);
        if (saved != nullptr)
            SetProcessWindowStation(saved);
        if (station != nullptr)
            CloseWindowStation(station);
    }
};

void openStationAndDesktop(StationGuard &g, const char *deskName)
{
    g.station = OpenWindowStationA("WinSta0", FALSE, MAXIMUM_ALLOWED);
    if (g.station == nullptr) {
        qz_logMsg(LOG_ERR, "%s: OpenWindowStation failed: %N", kDeskFn);
        return;
    }
    if (!setUserObjectAllAccess(g.station)) {
        qz_logMsg(LOG_ERR, "%s: setUserObjectAllAccess failed for win sta", kDeskFn);
        return;
    }
    HWINSTA current = GetProcessWindowStation();
    if (!SetProcessWindowStation(g.station)) {
        qz_logMsg(LOG_ERR, "%s: SetProcessWindowStation failed: %N", kDeskFn);
        return;
    }
    g.saved = current;
    g.desktop = OpenDesktopA(deskName, 0, FALSE, MAXIMUM_ALLOWED);
    if (g.desktop == nullptr) {
        qz_logMsg(LOG_ERR, "%s: OpenDesktop failed: %N", kDeskFn);
        return;
    }
    if (!setUserObjectAllAccess(g.desktop))
        qz_logMsg(LOG_ERR, "%s: setUserObjectAllAccess for desktop failed", kDeskFn);
}

} // namespace

extern "C" {

char pluginPathSeparator_(void)
{
    return ';';
}

void releaseStartedChild_(procInfo *info)
{
    if (info->hThread != nullptr)
        CloseHandle(info->hThread);
    if (info->hProcess != nullptr)
        CloseHandle(info->hProcess);
    info->hThread = info->hProcess = nullptr;
}

void setWinStatDesktopAccess(void)
{
    const char *logon = getenv("QZM_LOGON_DESKTOP");
    if (logon == nullptr)
        return;
    const char *deskName = strcmp(logon, "__qzm__") == 0 ? "__qzm__" : "Default";
    StationGuard guard;
    openStationAndDesktop(guard, deskName);
}

int setUserObjectAllAccess(void *object)
{
    const char *fn = "setUserObjectAllAccess";
    // An explicit list, never a null one: a null list would let any process on the machine
    // take over the service's window station or desktop.
    PSECURITY_DESCRIPTOR sd = makeOwnerSD_(nullptr, nullptr, GENERIC_ALL);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (sd == nullptr || !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) ||
        acl == nullptr) {
        qz_logMsg(LOG_ERR, "%s: SetSecurityDescriptorDacl failed: %N", fn);
        free(sd);
        return 0;
    }
    // Through the object's security information, which every system carries out, rather than
    // the window manager's own call, which some leave undone while reporting success.
    const DWORD rc = SetSecurityInfo(static_cast<HANDLE>(object), SE_WINDOW_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    free(sd);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        qz_logMsg(LOG_ERR, "%s: SetUserObjectSecurity failed: %N", fn);
        return 0;
    }
    return 1;
}

} // extern "C"
