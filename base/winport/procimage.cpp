// Process images and descriptor handles: the executable behind a process, the Windows handle
// behind a runtime descriptor.
#include "base/winport/winport.h"

#include <io.h>
#include <psapi.h>

#include <cstring>

#include "base/runtime/log.h"
#include "base/winport/winproc.h"

namespace
{

// The process's first module is its executable.
bool firstModule(HANDLE process, HMODULE *module)
{
    DWORD needed = 0;
    // There is room for one handle only; the call still succeeds when the process has more
    // modules, and the size it reports in needed is ignored.
    return EnumProcessModules(process, module, sizeof *module, &needed) != 0;
}

// dest must have room for MAX_PATH characters, as that size is passed on unchecked.
bool baseName(HANDLE process, char *dest)
{
    HMODULE module = nullptr;
    if (!firstModule(process, &module))
        return false;
    return GetModuleBaseNameA(process, module, dest, MAX_PATH) != 0;
}

HANDLE openProcess(int pid)
{
    // Null on failure with the system's error left for the caller to log; otherwise the caller
    // closes the handle.
    return OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid));
}

} // namespace

extern "C" {

HANDLE dupFdHandle(int fd, int inheritable)
{
    if (fd < 0)
        return nullptr;
    const intptr_t os = _get_osfhandle(fd);
    // -1 is a bad descriptor, -2 one with no stream behind it, such as stdout in a program without
    // a console.
    if (os == -1 || os == -2)
        return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(os);
    if (!inheritable)
        return dupHandleNoInherit(&h) == 0 ? h : nullptr;
    HANDLE self = GetCurrentProcess();
    HANDLE dup = nullptr;
    // The access argument 0 is ignored because of DUPLICATE_SAME_ACCESS; TRUE lets children
    // inherit the copy.
    if (!DuplicateHandle(self, h, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return dup;
}

// Gives 1 with the path in dest, which must hold PORT_BINARY_PATH_MAX characters, or 0; the
// caller's handle stays open.
int getBinaryPathByProcHandle(HANDLE process, char *dest)
{
    if (dest == nullptr)
        return 0;
    HMODULE module = nullptr;
    if (!firstModule(process, &module)) {
        qz_logMsg(LOG_ERR, "%s: EnumProcessModules failed: %N", "getBinaryPathByProcHandle");
        return 0;
    }
    if (GetModuleFileNameExA(process, module, dest, PORT_BINARY_PATH_MAX) == 0) {
        qz_logMsg(LOG_ERR, "%s: GetModuleFileNameEx failed: %N", "getBinaryPathByProcHandle");
        return 0;
    }
    return 1;
}

int getBinaryPathByPid(int pid, char *dest)
{
    if (dest == nullptr)
        return 0;
    HANDLE process = openProcess(pid);
    if (process == nullptr) {
        qz_logMsg(LOG_ERR, "%s: OpenProcess failed: %N", "getBinaryPathByPid");
        return 0;
    }
    const int ok = getBinaryPathByProcHandle(process, dest);
    // The inner call has already logged the system's error, so this line only adds which entry
    // point was used.
    if (!ok)
        qz_logMsg(LOG_ERR, "%s: getBinaryPathByProcHandle failed", "getBinaryPathByPid");
    CloseHandle(process);
    return ok;
}

int getBinaryNameByProcHandle(HANDLE process, char *dest)
{
    return dest != nullptr && baseName(process, dest) ? 1 : 0;
}

// Fails without a log line, unlike getBinaryPathByPid.
int getBinaryNameByPid(int pid, char *dest)
{
    if (dest == nullptr)
        return 0;
    HANDLE process = openProcess(pid);
    if (process == nullptr)
        return 0;
    const int ok = baseName(process, dest) ? 1 : 0;
    CloseHandle(process);
    return ok;
}

} // extern "C"
