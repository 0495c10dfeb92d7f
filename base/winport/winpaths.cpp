// Windows paths: forward slashes turned into backslashes, and the user's home as HOMEDRIVE
// followed by HOMEPATH.
#include "base/winport/winproc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Converts separators in place, in the caller's string or in a static copy of it, and joins two
// environment variables into a second static buffer. A returned pointer into either buffer shows
// new text after the next successful call of the same function, from whichever thread.
constexpr size_t kStaticPath = 1024;
constexpr int kInPlaceMax = 4096;

char pathBuf[kStaticPath];
char homeBuf[kStaticPath];

} // namespace

extern "C" {

const char *toWinPath_(const char *path)
{
    // The terminator needs a byte, so 1023 characters is the longest path accepted.
    if (path == nullptr || strlen(path) >= sizeof pathBuf)
        return nullptr;
    strcpy(pathBuf, path);
    toWinPathInPlace_(pathBuf);
    return pathBuf;
}

int toWinPathInPlace_(char *path)
{
    int i = 0;
    if (path == nullptr)
        return 0;
    for (; i < kInPlaceMax && path[i] != '\0'; ++i)
        if (path[i] == '/')
            path[i] = '\\';
    return i;
}

const char *getHomeDrivePath(void)
{
    const char *drive = getenv("HOMEDRIVE");
    const char *path = getenv("HOMEPATH");
    if (drive == nullptr || path == nullptr)
        return nullptr;
    const int n = snprintf(homeBuf, sizeof homeBuf, "%s%s", drive, path);
    // snprintf returns the length it needed, so 1024 or more means the text was cut.
    return n < 0 || static_cast<size_t>(n) >= sizeof homeBuf ? nullptr : homeBuf;
}

} // extern "C"
