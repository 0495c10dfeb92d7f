// The system's temporary directory on Windows.
#include <windows.h>

#include "base/port/port.h"

extern "C" {

size_t portTempPath_(char *buf, size_t size)
{
    return GetTempPathA(static_cast<DWORD>(size), buf);
}
}
