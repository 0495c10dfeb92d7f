// Drives and the working directory on Windows.
#include <direct.h>
#include <windows.h>

#include "base/port/port.h"

extern "C" {

int portDriveType_(const char *root)
{
    return root != nullptr ? static_cast<int>(GetDriveTypeA(root)) : 0;
}

int portChdir_(const char *path)
{
    return path != nullptr ? _chdir(path) : -1;
}
}
