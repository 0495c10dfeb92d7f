// Waiting on the command shell's pipe: an anonymous pipe cannot be waited on, so it is peeked.
#include "bridge/hacommand.h"

#include <windows.h>

int haPipeWait_(procHandle_t h, int ms)
{
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms > 0 ? ms : 0);
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(static_cast<HANDLE>(h), nullptr, 0, nullptr, &avail, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
        if (avail > 0)
            return 1;
        if (GetTickCount64() >= end)
            return 0;
        Sleep(10);
    }
}

const char *haShellName_(void)
{
    return "avush.exe";
}
