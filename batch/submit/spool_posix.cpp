// Spool copying on Linux: the path separator, the exclusive create, no console to hold.
#include <fcntl.h>
#include <sys/stat.h>

#include "batch/submit/spool.h"

extern "C" {

char spoolPathSep_(void)
{
    return '/';
}

int spoolCreateExclusive_(const char *path)
{
    return open(path, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0700);
}

int spoolHoldConsoleBreaks_(long *)
{
    return 0;
}
}
