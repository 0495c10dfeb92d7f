// The utilities' system calls on Windows.
#include <windows.h>

#include <cstdlib>

#include "orch/foundation/vemmisc_plat.h"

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
