// How a Windows process ended: its status word and what it used. Below both the wait and the
// job-control thread, which call it.
#include "base/winport/procexit.h"

#include <psapi.h>

#include <cstring>

#include "base/port/port_wait.h"
#include "base/rexec/rusage.h"
#include "base/runtime/log.h"
#include "base/winport/waitcommon.h"
#include "base/winport/winport.h"

namespace
{
using winport::tracing;
} // namespace

extern "C" {

int procStatusWord_(DWORD exitCode)
{
    if (exitCode == PORT_KILL_CODE)
        return PORT_KILL_CODE;
    // An exception code (a crash) reads as a death by signal, any other code as an exit.
    return exceptionToWaitStatus(exitCode);
}

int getExitProcInfo(HANDLE process, int *status, qzmRusage *usage)
{
    static const char fn[] = "getExitProcInfo";
    if (usage != nullptr) {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
            return -1;
        auto seconds = [](const FILETIME &t) {
            ULARGE_INTEGER v;
            v.LowPart = t.dwLowDateTime;
            v.HighPart = t.dwHighDateTime;
            return static_cast<double>(v.QuadPart) / 10000000.0;
        };
        usage->utime = seconds(user);
        usage->stime = seconds(kernel);
        if (tracing())
            qz_logMsg(LOG_DEBUG,
                      "getExitProcInfo: kernel.hi=%d kernel.lo=%d user.hi=%d user.lo=%d "
                      "ru_stime=%f ru_utime=%f ",
                      static_cast<int>(kernel.dwHighDateTime),
                      static_cast<int>(kernel.dwLowDateTime), static_cast<int>(user.dwHighDateTime),
                      static_cast<int>(user.dwLowDateTime), usage->stime, usage->utime);
        PROCESS_MEMORY_COUNTERS counters;
        memset(&counters, 0, sizeof counters);
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
            // An ended process has no working set left: its peaks are what it used.
            DWORD code = 0;
            const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
            const SIZE_T workingSet = ended ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
            const SIZE_T pageFile = ended ? counters.PeakPagefileUsage : counters.PagefileUsage;
            usage->maxrss = static_cast<double>(portMemoryUnits_(workingSet));
            usage->nswap = static_cast<double>(portMemoryUnits_(pageFile + workingSet));
            if (tracing())
                qz_logMsg(LOG_DEBUG, "%s: GetProcessMemoryInfo: workingSet=%d, pageFile=%d", fn,
                          static_cast<int>(workingSet), static_cast<int>(pageFile));
        }
    }
    if (status != nullptr) {
        DWORD code;
        if (!GetExitCodeProcess(process, &code)) {
            *status = PROC_WAIT_SYS_FAIL;
            return -1;
        }
        *status = procStatusWord_(code);
    }
    return 0;
}

} // extern "C"
