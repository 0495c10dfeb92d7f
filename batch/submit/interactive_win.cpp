// Interactive submitters on Windows: Ctrl-C and Ctrl-Break are the job's, not the submitter's;
// the terminal test, the console raru talks through and the job-id handle.
#include <io.h>
#include <stdint.h>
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

// A process that has a console already keeps it: the failure then says nothing new.
void subAllocConsole_(void)
{
    AllocConsole();
}

void subCloseJobIdFd_(long long fd)
{
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)));
}
}
