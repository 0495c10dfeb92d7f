// Spool copying on Windows: the path separator, the exclusive create, and the console handler
// that keeps Ctrl-C and Ctrl-Break from ending a remote copy half way.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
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

int spoolCreateExclusive_(const char *path)
{
    return _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

int spoolHoldConsoleBreaks_(long *code)
{
    if (SetConsoleCtrlHandler(swallowBreaks, TRUE))
        return 0;
    *code = static_cast<long>(GetLastError());
    return -1;
}
}
