// Stand-ins for the process table, control pipes and process services that the wait and job
// units call, until those units land; each answers "not available" and this file goes then.
#include <cstdio>
#include <cstdlib>

#include "base/winport/ctrlpipe.h"
#include "base/winport/proctable.h"
#include "base/winport/winproc.h"

procTable procTable_;
jobCntlState jobState_;

extern "C" {

void procRowRelease_(procInfo *row)
{
    row->flags = PROC_FREE;
    procTable_.numProc--;
}

int cntlPipeName_(char *buf, size_t size, const char *host, const char *kind, int id)
{
    int n = host == nullptr ? snprintf(buf, size, "\\\\.\\pipe\\%s.%d", kind, id)
                            : snprintf(buf, size, "\\\\%s\\pipe\\%s.%d", host, kind, id);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

HANDLE createCntlPipe_(const char *, const char *, const char *)
{
    return nullptr;
}

BOOL jobStartCreate_(jobStartRec *, DWORD, PROCESS_INFORMATION *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

void jobStartRelease_(jobStartRec *) {}

int sigCntlPipeChk(HANDLE, int)
{
    return 0;
}

int sigCntlRequest_(const char *, int, int, int, struct jRusage *, int, int)
{
    return -1;
}

void getProcCmdText_(int, char *) {}

} // extern "C"

extern "C" int thrdStart_(thrdFunc_t func, void *arg, const thrdAttr *, procHandle_t *out)
{
    HANDLE h =
        CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(func), arg, 0, nullptr);
    if (h == nullptr)
        return -1;
    *out = h;
    return 0;
}
