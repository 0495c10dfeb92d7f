// Begin and termination times and the configuration's dates, read against a clock of the
// test's own in a fixed time zone; and the doubling of requirement operators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/runtime/util.h"
#include "batch/submit/datetime.h"

namespace
{

// The time the parsers take as now; a test sets it before it parses.
int64_t fakeNow = 0;

int64_t fakeClock()
{
    return fakeNow;
}

// Null sets TZ to an empty value rather than removing it. The C library reads TZ again only
// through the tzset call.
void setZone(const char *tz)
{
    if (tz != nullptr)
        setEnvVar_("TZ", tz);
    else
        setEnvVar_("TZ", "");
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
}

class TimeSpec : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Copied into a string, because setZone changes the variable and the pointer from getenv
        // may then no longer hold.
        const char *tz = getenv("TZ");
        savedTz = tz != nullptr ? tz : "";
        hadTz = tz != nullptr;
        setZone("UTC0");
        setTimeSpecClock_(fakeClock);
    }
    void TearDown() override
    {
        // Null takes the test's clock out again, so later tests do not read fakeNow.
        setTimeSpecClock_(nullptr);
        setZone(hadTz ? savedTz.c_str() : nullptr);
    }

    // Seconds since 1970 of a local (here UTC) time.
    static int64_t at(int year, int month, int day, int hour, int minute)
    {
        struct tm tm = {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        // Leaves it to mktime to find out whether summer time applies.
        tm.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&tm));
    }

    std::string savedTz;
    bool hadTz = false;
};

using Parser = int (*)(char *, int64_t *);

// A refused row (-1) expects the current time in expected, because the parsers store it even then;
// -2 still stores the time that was read.
struct Case {
    const char *name;
    Parser parse;
    const char *text;
    int64_t now;
    int result;
    int64_t expected;
};

TEST_F(TimeSpec, FieldsMoveForwardAsFarAsTheFormAllows)
{
    // The 20th at 9:00: 7:30 has passed and 10:05 has not. The 15th has passed too, so 15:7:30
    // means 15 April; 2:29:12:00 falls in 2027, which has no 29 February, and becomes 1 March.
    const int64_t nine = at(2026, 3, 20, 9, 0);
    const Case cases[] = {
        {"hour:minute passed, date form: today", parseDateTime_, "7:30", nine, 0,
         at(2026, 3, 20, 7, 30)},
        {"hour:minute passed, ahead: tomorrow", parseDateTimeAhead_, "7:30", nine, 0,
         at(2026, 3, 21, 7, 30)},
        {"hour:minute passed, time spec: tomorrow", parseTimeSpec_, "7:30", nine, 0,
         at(2026, 3, 21, 7, 30)},
        {"hour:minute to come", parseTimeSpec_, "10:05", nine, 0, at(2026, 3, 20, 10, 5)},
        {"day passed: next month", parseDateTime_, "15:7:30", nine, 0, at(2026, 4, 15, 7, 30)},
        {"same day, a minute later: today", parseTimeSpec_, "15:7:30", at(2026, 3, 15, 7, 29), 0,
         at(2026, 3, 15, 7, 30)},
        {"month passed: next year, 29 February carried into March", parseDateTime_, "2:29:12:00",
         nine, 0, at(2027, 3, 1, 12, 0)},
        {"month to come", parseTimeSpec_, "12:24:18:00", nine, 0, at(2026, 12, 24, 18, 0)},
        {"full date in the past stays", parseTimeSpec_, "2025:1:2:3:4", nine, 0,
         at(2025, 1, 2, 3, 4)},
        {"beyond 2147483646", parseTimeSpec_, "2040:1:1:0:0", nine, -2, at(2040, 1, 1, 0, 0)},
        {"hour 24", parseDateTime_, "24:00", nine, -1, nine},
        {"minute 60", parseTimeSpec_, "12:60", nine, -1, nine},
        {"day 0", parseDateTime_, "0:7:30", nine, -1, nine},
        {"month 13", parseDateTime_, "13:1:0:0", nine, -1, nine},
        {"one field", parseTimeSpec_, "7", nine, -1, nine},
        {"a sign", parseTimeSpec_, "+7:30", nine, -1, nine},
        {"a letter", parseTimeSpec_, "7:3a", nine, -1, nine},
        {"year before 1970", parseTimeSpec_, "1969:12:31:23:59", nine, -1, nine},
        {"a year in the date form", parseDateTime_, "2026:3:20:7:30", nine, -1, nine},
        {"six fields", parseTimeSpec_, "1:2026:3:20:7:30", nine, -1, nine},
    };
    for (const Case &c : cases) {
        fakeNow = c.now;
        // The parsers write into their text, so each row gets its own writable copy.
        std::string text = c.text;
        // No row expects 12345, so a parser that leaves the result unwritten fails.
        int64_t result = 12345;
        EXPECT_EQ(c.parse(text.data(), &result), c.result) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST_F(TimeSpec, TheTextIsCutAtItsColons)
{
    fakeNow = at(2026, 3, 20, 9, 0);
    char text[] = "15:7:30";
    int64_t t = 0;
    ASSERT_EQ(parseDateTime_(text, &t), 0);
    // The first colon has become the end of the string, so a caller who needs the text again must
    // copy it first.
    EXPECT_STREQ(text, "15");
    EXPECT_EQ(parseDateTime_(nullptr, &t), -1);
}

TEST_F(TimeSpec, OperatorsAreDoubled)
{
    // A single operator is doubled and a pair is kept. In a|||b the first two form a pair and the
    // third is doubled, which makes four.
    const std::pair<const char *, const char *> cases[] = {
        {"  a|b&c  ", "a||b&&c"}, {"a||b&&c", "a||b&&c"},
        {"a|||b", "a||||b"},      {"   ", "select[]"},
        {" - ", "type == any"},   {"select[mem>1] rusage[x=1]", "select[mem>1] rusage[x=1]"},
    };
    for (const auto &[in, out] : cases) {
        std::string text = in;
        char *result = replaceMathOPwithLogicOP(text.data());
        ASSERT_NE(result, nullptr) << in;
        EXPECT_STREQ(result, out) << in;
        // The result is a new buffer that the caller frees.
        free(result);
    }
    EXPECT_EQ(replaceMathOPwithLogicOP(nullptr), nullptr);
}

} // namespace
