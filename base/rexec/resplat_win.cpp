// The remote execution client's platform needs on Windows.
#include "base/rexec/resplat.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/port/port_posix.h"
#include "base/runtime/pathjoin.h"

extern "C" {

// Answers the client's platform questions through the Windows C runtime and Win32; the functions
// keep no state between calls.
int resStdTermFd_(void)
{
    return _isatty(0) ? 0 : _isatty(1) ? 1 : -1;
}

char **resEnviron_(void)
{
    return _environ;
}

// The existence test needs the file's full name, so only the tested name carries the extension.
void resRaruPaths_(const char *serverDir, char *tested, char *started, size_t size)
{
    // A folder that is no text names no raru: both stay empty.
    if (qzJoinPath_(tested, size, serverDir != nullptr ? serverDir : "", "raru.exe") != 0 ||
        qzJoinPath_(started, size, serverDir != nullptr ? serverDir : "", "raru") != 0)
        tested[0] = started[0] = '\0';
}

int resFileExists_(const char *path)
{
    return _access(path, 0) == 0;
}

int resSocketPair_(QZ_SOCKET out[2])
{
    uintptr_t s[2];
    if (socketpair(AF_INET, SOCK_STREAM, 0, s) != 0)
        return -1;
    out[0] = static_cast<QZ_SOCKET>(s[0]);
    out[1] = static_cast<QZ_SOCKET>(s[1]);
    return 0;
}
// Without MOVEFILE_REPLACE_EXISTING the move fails when the destination exists. MoveFileExA
// reports success as nonzero, hence the turn to 0 or -1.
int resRenameOver_(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
}
