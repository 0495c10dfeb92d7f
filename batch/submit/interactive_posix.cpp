// Interactive submitters on Linux: no console to hold; the terminal test.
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
}
