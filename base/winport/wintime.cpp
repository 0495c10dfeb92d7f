// Time of day and Windows time values (100-nanosecond counts since 1601) as POSIX times.
#include "base/winport/winport.h"

#include <sys/time.h>

namespace
{

// Converts 100-nanosecond counts to seconds and microseconds or to a double. Clock times go
// through timevalFromSystemTime_, which moves the origin from 1601 to 1970; the other two
// conversions treat the count as a plain length of time and shift nothing.
constexpr long long kUnitsPerSecond = 10000000;
constexpr long long kUsPerSecond = 1000000;

} // namespace

extern "C" {

void timevalFromSystemTime_(long long fileTime, struct timeval *tv)
{
    // Ten units make a microsecond: 116444736015000000 becomes 11644473601500000, less the offset
    // 1500000, stored as 1 second and 500000 microseconds.
    const long long us = fileTime / 10 - PORT_EPOCH_DIFF_US;
    tv->tv_sec = static_cast<long>(us / kUsPerSecond);
    tv->tv_usec = static_cast<long>(us % kUsPerSecond);
}

int port_gettimeofday(struct timeval *tv, struct timezone *tz)
{
    if (tv != nullptr) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER units;
        units.LowPart = now.dwLowDateTime;
        units.HighPart = now.dwHighDateTime;
        timevalFromSystemTime_(static_cast<long long>(units.QuadPart), tv);
    }
    if (tz != nullptr) {
        TIME_ZONE_INFORMATION info = {};
        const DWORD state = GetTimeZoneInformation(&info);
        // Both sides count minutes to add to local time to reach UTC, so the sign carries over.
        tz->tz_minuteswest = static_cast<int>(info.Bias);
        tz->tz_dsttime = state == TIME_ZONE_ID_INVALID ? 0 : static_cast<int>(state);
    }
    return 0;
}

int fileTimeToTimeval(struct timeval *result, const LARGE_INTEGER *src)
{
    if (result == nullptr || src == nullptr)
        return -1;
    const long long count = src->QuadPart;
    const long long sec = count / kUnitsPerSecond;
    result->tv_sec = static_cast<long>(sec);
    // The whole seconds are taken off in microseconds, and both parts keep the sign: -15000000
    // gives -1 second and -1500000 + 1000000 = -500000 microseconds.
    result->tv_usec = static_cast<long>(count / 10 - sec * kUsPerSecond);
    return count < 0 ? 1 : 0;
}

void fileTimeToSeconds(double *out, FILETIME count)
{
    if (out == nullptr)
        return;
    ULARGE_INTEGER units;
    units.LowPart = count.dwLowDateTime;
    units.HighPart = count.dwHighDateTime;
    *out = static_cast<double>(units.QuadPart) / static_cast<double>(kUnitsPerSecond);
}

} // extern "C"
