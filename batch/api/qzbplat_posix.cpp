// The platform facts of the batch library's start-up on Linux.
#include "batch/api/qzbplat.h"

const char *const masterNamePluginFile_ = "libqzbmname.so";
const char masterNamePluginSep_ = '/';

int isAbsolutePath_(const char *dir)
{
    return dir != nullptr && dir[0] == '/' ? 1 : 0;
}
