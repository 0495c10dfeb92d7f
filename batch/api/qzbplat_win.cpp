// The platform facts of the batch library's start-up on Windows: the loader wants
// backslashes, and takes a drive path or a UNC path without searching.
#include "batch/api/qzbplat.h"

#include <cctype>

const char *const masterNamePluginFile_ = "libqzbmname.dll";
const char masterNamePluginSep_ = '\\';

int isAbsolutePath_(const char *dir)
{
    if (dir == nullptr)
        return 0;
    const bool sep0 = dir[0] == '\\' || dir[0] == '/';
    const bool sep1 = dir[0] != '\0' && (dir[1] == '\\' || dir[1] == '/');
    if (sep0 && sep1)
        return 1;
    return isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                   (dir[2] == '\\' || dir[2] == '/')
               ? 1
               : 0;
}
