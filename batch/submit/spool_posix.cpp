// Spool copying on Linux: the path separator, the rule of a shared spool folder, no console to
// hold.
#include "batch/submit/spool.h"

extern "C" {

char spoolPathSep_(void)
{
    return '/';
}

const char *spoolSharedFolderRule_(void)
{
    return "owned by root with mode 01777: have an administrator create it so";
}

int spoolHoldConsoleBreaks_(long *)
{
    return 0;
}
}
