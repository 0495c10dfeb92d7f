// The utilities' system calls on Windows.
#include <windows.h>

#include <cstdlib>

#include "orch/foundation/vemmisc_plat.h"

// Moves files, sets variables through the runtime and reads the process environment block into a
// heap buffer that grows to fit.
int vemMoveFile_(const char *oldPath, const char *newPath)
{
    if (MoveFileExA(oldPath, newPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    int err = static_cast<int>(GetLastError());
    return err != 0 ? err : -1;
}

int vemPutenv_(char *assignment)
{
    return _putenv(assignment);
}

char *vemEnvBlockCopy_(const char *name)
{
    DWORD size = 512;
    char *value = static_cast<char *>(malloc(size));
    while (value != nullptr) {
        // An empty variable also gives length 0, so the last error is cleared to tell it from an
        // unset one.
        SetLastError(0);
        DWORD got = GetEnvironmentVariableA(name, value, size);
        if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            break;
        // Success gives the length without the terminator. A 600-character value first answers
        // 601, and the next pass fits.
        if (got < size)
            return value;
        // Too small: the answer is the size needed, terminator included.
        size = got;
        char *bigger = static_cast<char *>(realloc(value, size));
        // A failed realloc leaves the old block allocated, so it is freed below.
        if (bigger == nullptr)
            break;
        value = bigger;
    }
    free(value);
    return nullptr;
}
