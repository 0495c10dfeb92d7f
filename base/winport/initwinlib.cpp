// The one-time Windows start-up of the base library: timing ticks, Windows sockets, the
// channel table, the process table with its manager, the component object library and the
// Windows version. A failed run leaves it undone, so that a later call tries again.
#include "base/winport/winproc.h"

#include <objbase.h>

#include <cstdio>

#include "base/net/channel.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/port/port.h"
#include "base/winport/proctable.h"

namespace
{

bool started = false;
int vistaWorkstation = 0;

bool readVersion(OSVERSIONINFOEXA *info)
{
    *info = OSVERSIONINFOEXA{};
    info->dwOSVersionInfoSize = sizeof *info;
    return GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(info)) != 0;
}

} // namespace

extern "C" {

int getVerInfo(int *major, int *minor)
{
    OSVERSIONINFOEXA info;
    if (!readVersion(&info)) {
        const DWORD err = GetLastError();
        qz_logMsg(LOG_ERR, "%s: System call fail.", "getVerInfo");
        return static_cast<int>(err);
    }
    if (major != nullptr)
        *major = static_cast<int>(info.dwMajorVersion);
    if (minor != nullptr)
        *minor = static_cast<int>(info.dwMinorVersion);
    return 0;
}

int isWinVista_(void)
{
    return vistaWorkstation;
}

int initWinLib(void)
{
    if (started)
        return 0;
    getClockTicks_();
    if (portSocketStartup_() != 0) {
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    if (chanTableInit_() != 0) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    const int rc = procTableInit_();
    if (rc != 0) {
        qzerrno = rc;
        return -1;
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com != S_OK && com != S_FALSE && com != RPC_E_CHANGED_MODE) {
        fputs("A system call failed\n", stderr);
        return -1;
    }
    OSVERSIONINFOEXA info;
    if (!readVersion(&info)) {
        fputs("A system call failed\n", stderr);
        return -1;
    }
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        fputs("This program is not designed for your Operating System\n", stderr);
        return -1;
    }
    if (info.dwMajorVersion < 5) {
        fputs("This program is not designed for your version of Windows\n", stderr);
        return -1;
    }
    if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0)
        vistaWorkstation = info.wProductType == VER_NT_WORKSTATION ? 1 : 0;
    started = true;
    return 0;
}

} // extern "C"
