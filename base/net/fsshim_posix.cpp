// The file-system shims' platform part on Linux: POSIX paths are the system's own.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/net/fsshim_plat.h"

const char *fsshim::nullDevice()
{
    return "/dev/null";
}

int fsshim::openFlags()
{
    return O_CLOEXEC;
}

int fsshim::makeDir(const char *path)
{
    return mkdir(path, 0777);
}
