// Drives and the working directory on Linux: no drive letters, chdir as it is.
#include <unistd.h>

#include "base/port/port.h"

namespace
{
constexpr int kFixedDrive = 3;
}

extern "C" {

int portDriveType_(const char *)
{
    return kFixedDrive;
}

int portChdir_(const char *path)
{
    return path != nullptr ? chdir(path) : -1;
}
}
