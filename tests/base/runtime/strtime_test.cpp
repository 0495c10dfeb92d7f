// Time-stamp texts, checked against the local time fields so that any time zone will do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/runtime/strtime.h"

namespace
{

// The ctime layout written out from the local time: "Www Mmm dd hh:mm:ss yyyy\n". The C
// library pads the day with a blank, the Windows runtime with a zero.
std::string ctimeLayout(time_t when, bool zeroPad)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const struct tm tm = *localtime(&when);
    char buf[64];
    snprintf(buf, sizeof buf,
             zeroPad ? "%s %s %.2d %.2d:%.2d:%.2d %d\n" : "%s %s %2d %.2d:%.2d:%.2d %d\n",
             days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             tm.tm_year + 1900);
    return buf;
}

TEST(FormatTime, EveryKindAgainstTheLocalTime)
{
    initTimeFormats_();
    std::vector<std::string> results[2]; // mismatches per padding
    // A single-digit day, a two-digit day, and a time near the 32-bit end.
    for (const time_t when :
         {time_t{1700000000}, time_t{946684800 + 3 * 86400 + 45296}, time_t{2147483647}}) {
        for (const bool zeroPad : {false, true}) {
            const std::string full = ctimeLayout(when, zeroPad);
            struct Case {
                int kind;
                std::string text;
            } cases[] = {
                {0, full},
                {1, full.substr(0, 24)},
                {2, full.substr(4, 20)},
                {3, full.substr(0, 19)},
                {4, full.substr(4, 12)},
                {42, full},
            };
            for (const Case &c : cases) {
                const std::string got = formatTime_(0, c.kind, &when);
                if (got != c.text)
                    results[zeroPad].push_back("kind " + std::to_string(c.kind) + ": " + got);
            }
        }
        const struct tm tm = *localtime(&when);
        char date[48], clock[48];
        snprintf(date, sizeof date, "%.2d/%.2d/%.4d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        snprintf(clock, sizeof clock, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        EXPECT_STREQ(formatTime_(0, 5, &when), date);
        EXPECT_STREQ(formatTime_(0, 6, &when), clock);
    }
    // Every kind matches one of the two paddings, the same one throughout.
    EXPECT_TRUE(results[0].empty() || results[1].empty())
        << testing::PrintToString(results[0]) << testing::PrintToString(results[1]);
}

TEST(FormatTime, NullTimeGivesEmptyText)
{
    EXPECT_STREQ(formatTime_(0, 1, nullptr), "");
}

TEST(SprintfStatic, FormatsAndCutsAt1023)
{
    EXPECT_STREQ(sprintfStatic_("%s-%d", "a", 7), "a-7");
    const std::string big(2000, 'x');
    EXPECT_EQ(strlen(sprintfStatic_("%s", big.c_str())), 1023u);
}

} // namespace
