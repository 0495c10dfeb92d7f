// Where the response-time agent lives on Windows: the system directory as the system names
// it, not as an environment variable claims.
#include <windows.h>

#include <cstdio>

#include "batch/submit/arm4.h"

extern "C" int armSystemLibPath_(char *path, int size)
{
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return -1;
    int w = snprintf(path, static_cast<size_t>(size), "%s\\%s", dir, "libarm4.dll");
    return w > 0 && w < size ? 0 : -1;
}
