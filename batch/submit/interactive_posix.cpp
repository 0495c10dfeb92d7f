// Interactive submitters on Linux: no console to hold or allocate; the terminal test and the
// job-id descriptor.
#include <unistd.h>

#include "batch/submit/interactive.h"

extern "C" {

int subHoldConsoleBreaks_(void)
{
    return 0;
}

int subHasTerminal_(void)
{
    return isatty(0) || isatty(1) ? 1 : 0;
}

void subAllocConsole_(void) {}

void subCloseJobIdFd_(long long fd)
{
    close(static_cast<int>(fd));
}
}
