// The file-system shims' platform part on Windows: the null device is "NUL" and files open in
// binary mode, inherited by no child.
#include <direct.h>
#include <fcntl.h>

#include "base/net/fsshim_plat.h"

const char *fsshim::nullDevice()
{
    return "NUL";
}

int fsshim::openFlags()
{
    return _O_BINARY | _O_NOINHERIT;
}

int fsshim::makeDir(const char *path)
{
    return _mkdir(path);
}
