// The process's CPU time on Windows: GetProcessTimes, in 100-nanosecond units.
#include "base/conf/cputime.h"

#include <windows.h>

namespace
{
// Joins the two 32-bit halves of a FILETIME into one 64-bit count and divides it by 10000 units
// per millisecond, so 25000000 gives 2500.0; processCpuMs_ stores user and kernel time this way,
// or 0.0 on failure.
double toMs(const FILETIME &t)
{
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 10000.0;
}
} // namespace

extern "C" void processCpuMs_(double *userMs, double *sysMs)
{
    FILETIME created, exited, kernel, user;
    const bool ok = GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) != 0;
    if (userMs != nullptr)
        *userMs = ok ? toMs(user) : 0.0;
    if (sysMs != nullptr)
        *sysMs = ok ? toMs(kernel) : 0.0;
}
