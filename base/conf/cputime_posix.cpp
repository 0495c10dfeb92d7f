// The process's CPU time on Linux: getrusage.
#include "base/conf/cputime.h"

#include <sys/resource.h>

// Converts the seconds and microseconds of getrusage to milliseconds, so 2 s plus 500000 us gives
// 2500.0; a null output pointer is skipped, and a failed call stores 0.0.
extern "C" void processCpuMs_(double *userMs, double *sysMs)
{
    struct rusage usage {
    };
    const bool ok = getrusage(RUSAGE_SELF, &usage) == 0;
    if (userMs != nullptr)
        *userMs = ok ? usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 : 0.0;
    if (sysMs != nullptr)
        *sysMs = ok ? usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0 : 0.0;
}
