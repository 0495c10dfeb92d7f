// Spool copying on Linux: the path separator, no console to hold.
#include "batch/submit/spool.h"

extern "C" {

char spoolPathSep_(void)
{
    return '/';
}

int spoolHoldConsoleBreaks_(long *)
{
    return 0;
}
}
