// The remote execution client's platform needs on Linux.
#include "base/rexec/resplat.h"
#include "base/runtime/pathjoin.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

extern char **environ;

extern "C" {

int resStdTermFd_(void)
{
    return isatty(0) ? 0 : isatty(1) ? 1 : -1;
}

char **resEnviron_(void)
{
    return environ;
}

void resRaruPaths_(const char *serverDir, char *tested, char *started, size_t size)
{
    // A folder that is no text names no raru: both stay empty.
    if (qzJoinPath_(tested, size, serverDir != nullptr ? serverDir : "", "raru") != 0 ||
        qzJoinPath_(started, size, serverDir != nullptr ? serverDir : "", "raru") != 0)
        tested[0] = started[0] = '\0';
}

int resFileExists_(const char *path)
{
    return access(path, F_OK) == 0;
}

int resSocketPair_(QZ_SOCKET out[2])
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    out[0] = fds[0];
    out[1] = fds[1];
    return 0;
}
int resRenameOver_(const char *from, const char *to)
{
    return rename(from, to);
}
}
