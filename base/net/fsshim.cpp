// File-system shims for code written for POSIX paths: "/dev/null" names the null device,
// files open in binary mode, and over-long paths are refused before the system sees them.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/net/conntable.h"
#include "base/net/fsshim_plat.h"
#include "base/port/port.h"

namespace
{

// The path itself; NULL (errno set) for a missing or over-long path.
const char *checkedPath(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (strnlen(path, FS_SHIM_PATH_SIZE) >= FS_SHIM_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return path;
}

// The path the system is given to open: the null device for "/dev/null".
const char *openPath(const char *path)
{
    const char *p = checkedPath(path);
    return p != nullptr && strcmp(p, "/dev/null") == 0 ? fsshim::nullDevice() : p;
}

} // namespace

extern "C" {

FILE *fopenNullMapped_(const char *path, const char *mode)
{
    const char *p = openPath(path);
    return p != nullptr && mode != nullptr ? portFopen_(p, mode) : nullptr;
}

int myopen_(const char *path, int flags, int mode)
{
    const char *p = openPath(path);
    return p != nullptr ? open(p, flags | fsshim::openFlags(), mode) : -1;
}

int mymkdir_(const char *path)
{
    const char *p = checkedPath(path);
    return p != nullptr ? fsshim::makeDir(p) : -1;
}

int mystat_(const char *path, struct stat *st)
{
    const char *p = checkedPath(path);
    if (p == nullptr || st == nullptr) {
        errno = p == nullptr ? errno : EINVAL;
        return -1;
    }
    return stat(p, st);
}

int myunlink_(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return unlink(path);
}
}
