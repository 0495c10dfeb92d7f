// UNC paths on Linux: a path is already in its network form.
#include "base/port/port_netdrive.h"

extern "C" {

char *getUNCPath(char *path)
{
    return path;
}
}
