// Time of day and 100-nanosecond counts as POSIX times.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>

#include "base/winport/winport.h"

namespace
{

// 1970-01-01 00:00:00 UTC in 100-nanosecond units since 1601.
constexpr long long kEpochUnits = 116444736000000000LL;

TEST(WinTime, SystemTimeAtTheEpochAndJustAfter)
{
    struct Case {
        long long units;
        long sec;
        long usec;
    };
    // Ten units make one microsecond, and the 1601 offset comes off first: kEpochUnits + 15000000
    // leaves 1.5 seconds, so 1 and 500000.
    const Case cases[] = {
        {kEpochUnits, 0, 0},
        {kEpochUnits + 5, 0, 0}, // half a microsecond is cut
        {kEpochUnits + 10, 0, 1},
        {kEpochUnits + 15000000, 1, 500000},
        {kEpochUnits + 17000000000000000LL, 1700000000, 0},
    };
    for (const Case &c : cases) {
        // No row expects -1, so a field the call left unwritten would show.
        struct timeval tv = {-1, -1};
        timevalFromSystemTime_(c.units, &tv);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.units;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.units;
    }
}

TEST(WinTime, TimeOfDayFollowsTheSystemClockAndZone)
{
    struct timeval tv = {0, 0};
    struct timezone tz = {12345, 12345};
    // The clock can tick over during the call, so the result is held between two readings, both
    // ends included.
    const time_t before = time(nullptr);
    ASSERT_EQ(port_gettimeofday(&tv, &tz), 0);
    const time_t after = time(nullptr);
    EXPECT_GE(tv.tv_sec, before);
    EXPECT_LE(tv.tv_sec, after);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);

    TIME_ZONE_INFORMATION info;
    const DWORD state = GetTimeZoneInformation(&info);
    // Bias is the minutes to add to local time to reach UTC, so it is positive west of Greenwich
    // like tz_minuteswest. tz_dsttime carries the return code of GetTimeZoneInformation, not a
    // daylight flag.
    EXPECT_EQ(tz.tz_minuteswest, info.Bias);
    EXPECT_EQ(tz.tz_dsttime, static_cast<int>(state));
    EXPECT_EQ(port_gettimeofday(nullptr, nullptr), 0);
}

TEST(WinTime, CountsTruncateTowardZeroAndNegativeOnesAreFlagged)
{
    struct Case {
        long long count;
        long sec;
        long usec;
        int result;
    };
    // These counts are durations, with no epoch taken off. -15000000 gives -1 and -500000, both
    // parts negative; -9 cuts to 0 and 0, so only the result 1 still tells that the count was
    // below zero.
    const Case cases[] = {
        {0, 0, 0, 0},
        {9, 0, 0, 0},
        {10, 0, 1, 0},
        {15000000, 1, 500000, 0},
        {-15000000, -1, -500000, 1},
        {-9, 0, 0, 1},
        {36000000000LL, 3600, 0, 0},
    };
    for (const Case &c : cases) {
        LARGE_INTEGER src;
        src.QuadPart = c.count;
        struct timeval tv = {-7, -7};
        EXPECT_EQ(fileTimeToTimeval(&tv, &src), c.result) << c.count;
        EXPECT_EQ(tv.tv_sec, c.sec) << c.count;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.count;
    }
}

TEST(WinTime, MissingPointersAreRefusedNotFollowed)
{
    LARGE_INTEGER src;
    src.QuadPart = 10;
    struct timeval tv;
    EXPECT_EQ(fileTimeToTimeval(nullptr, &src), -1);
    EXPECT_EQ(fileTimeToTimeval(&tv, nullptr), -1);
    // Nothing to compare here: the test passes if the call returns at all.
    fileTimeToSeconds(nullptr, FILETIME{});
}

TEST(WinTime, CountInSecondsFromBothHalves)
{
    double seconds = -1;
    // The low half comes first in FILETIME: 25000000 units of 100 ns are 2.5 seconds.
    fileTimeToSeconds(&seconds, FILETIME{25000000, 0});
    EXPECT_DOUBLE_EQ(seconds, 2.5);
    // 2^32 units: the high half counts.
    fileTimeToSeconds(&seconds, FILETIME{0, 1});
    // 4294967296 / 10000000 = 429.4967296; without the high half the result would be 0.
    EXPECT_DOUBLE_EQ(seconds, 429.4967296);
}

} // namespace
