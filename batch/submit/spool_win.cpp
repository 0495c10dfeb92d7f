// Spool copying on Windows: the path separator and the console handler that keeps Ctrl-C and
// Ctrl-Break from ending a remote copy half way.
#include <windows.h>

#include "batch/submit/spool.h"

namespace
{

BOOL WINAPI swallowBreaks(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

extern "C" {

char spoolPathSep_(void)
{
    return '\\';
}

int spoolHoldConsoleBreaks_(long *code)
{
    if (SetConsoleCtrlHandler(swallowBreaks, TRUE))
        return 0;
    *code = static_cast<long>(GetLastError());
    return -1;
}
}
