// Spool copying on Windows: the path separator, the rule of a shared spool folder and the
// console handler that keeps Ctrl-C and Ctrl-Break from ending a remote copy half way.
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

const char *spoolSharedFolderRule_(void)
{
    return "owned by the Administrators or SYSTEM, other users allowed to add entries but not to "
           "delete them or change its security: have an administrator create it so";
}

int spoolHoldConsoleBreaks_(long *code)
{
    if (SetConsoleCtrlHandler(swallowBreaks, TRUE))
        return 0;
    *code = static_cast<long>(GetLastError());
    return -1;
}
}
