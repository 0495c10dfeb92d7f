// The user's home on Linux: HOME (Windows builds it from HOMEDRIVE and HOMEPATH).
#include <cstdlib>

#include "base/port/port.h"

extern "C" {

const char *getHomeDrivePath(void)
{
    const char *home = getenv("HOME");
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}
}
