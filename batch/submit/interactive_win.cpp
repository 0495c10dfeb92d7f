// Interactive submitters on Windows: Ctrl-C and Ctrl-Break are the job's, not the submitter's;
// the terminal test.
#include <io.h>
#include <windows.h>

#include "batch/submit/interactive.h"

namespace
{

BOOL WINAPI subConsoleHandler_(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

extern "C" {

int subHoldConsoleBreaks_(void)
{
    return SetConsoleCtrlHandler(subConsoleHandler_, TRUE) ? 0 : -1;
}

int subHasTerminal_(void)
{
    return _isatty(0) || _isatty(1) ? 1 : 0;
}
}
