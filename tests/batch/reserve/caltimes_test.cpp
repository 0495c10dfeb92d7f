// Tests of time lists, range lists and times of day.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/reserve/calexpr.h"
#include "batch/reserve/calscan.h"
#include "batch/reserve/caltimes.h"

namespace
{

// Gives texts to the parsers of time lists, range lists and times of day and compares the results
// as plain values. readTimeList() and readRanges() copy what the C interface hands out and free
// the originals, so most tests own no memory. A time list is read straight from its text, whereas
// a range list is read from the scanner, which must first be reset and given the text. Failures
// show in the return code and in the globals calErrno, calRangeErrno and calErrText, which have to
// be looked at before another call can change them.
struct TimeList {
    int rc = 0;
    std::string name;
    bool hasName = false;
    std::vector<int> hours, minutes;
    int duration = -1;
};

std::vector<int> counted(const int *a)
{
    // Element 0 holds the count and the values follow it: {2, 0, 30} gives {0, 30}. A null array
    // also reads as empty, so the two cases look alike to a test.
    return a == nullptr ? std::vector<int>{} : std::vector<int>(a + 1, a + 1 + a[0]);
}

TimeList readTimeList(const char *text)
{
    TimeList t;
    char *name = nullptr;
    int *hours = nullptr, *minutes = nullptr;
    t.rc = calReadTimeList(text, &name, &hours, &minutes, &t.duration);
    // The name is optional; hasName keeps a missing name apart from an empty one.
    if (name != nullptr) {
        t.hasName = true;
        t.name = name;
    }
    t.hours = counted(hours);
    t.minutes = counted(minutes);
    // The caller owns all three blocks. They start as null, so these calls do nothing for results
    // that were never handed out.
    free(name);
    free(hours);
    free(minutes);
    return t;
}

std::vector<int> range(int a, int b)
{
    std::vector<int> v;
    for (int i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

struct Ranges {
    int rc;
    std::vector<std::vector<int>> items;
    // Stays -1 when the text has no "%n" part.
    int number = -1;
};

Ranges readRanges(const char *text)
{
    calScanReset();
    calScanSetInput(text);
    Ranges r;
    calRangeNode *list = nullptr;
    r.rc = calParseRangeList(&list, &r.number);
    while (list != nullptr) {
        r.items.push_back({list->first, list->last, list->step});
        // The link must be read before its node is freed.
        calRangeNode *next = list->next;
        free(list);
        list = next;
    }
    return r;
}

} // namespace

TEST(CalTimeList, Lists)
{
    TimeList t = readTimeList("8-17:0,30");
    EXPECT_EQ(t.rc, 0);
    EXPECT_FALSE(t.hasName);
    EXPECT_EQ(t.hours, range(8, 17));
    EXPECT_EQ(t.minutes, (std::vector<int>{0, 30}));
    // Without a '%' part the duration is 1.
    EXPECT_EQ(t.duration, 1);

    t = readTimeList("office:*:0 % 90");
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.name, "office");
    EXPECT_EQ(t.hours, range(0, 23));
    EXPECT_EQ(t.minutes, (std::vector<int>{0}));
    EXPECT_EQ(t.duration, 90);

    // The unit h multiplies by 60; m, like no unit at all, leaves the number as it is.
    EXPECT_EQ(readTimeList("office:*:0 % 2 h").duration, 120);
    EXPECT_EQ(readTimeList("office:*:0 % 2 m").duration, 2);
    // A quoted text is token 37, which is also the code of '%', and '$' has code 36, the token of
    // m. The parser therefore sees the same tokens as for "% 2 m".
    EXPECT_EQ(readTimeList("office:*:0 'x' 2 $").duration, 2); // a quoted text stands for '%'
    EXPECT_EQ(readTimeList("a@b:9:0").name, "a@b");
    EXPECT_EQ(readTimeList("a@b@c:9:0").name, "a@b@c");

    t = readTimeList("12-10:0");
    EXPECT_EQ(t.rc, 0);
    // A reversed range is no error here; it adds no hours.
    EXPECT_EQ(t.hours, (std::vector<int>{}));

    t = readTimeList("17,3,9,3:*,5");
    // Values are sorted but duplicates stay, so 3 appears twice. A '*' in the minutes takes in the
    // 5 beside it.
    EXPECT_EQ(t.hours, (std::vector<int>{3, 3, 9, 17}));
    EXPECT_EQ(t.minutes, range(0, 59));

    // Both upper limits are inclusive: 24 and 60 pass, while 25 and 61 fail in the next test.
    EXPECT_EQ(readTimeList("24:60").rc, 0);
    t = readTimeList("0-1000:0"); // at most 200 values are kept, so the hour 200 fails the range
    EXPECT_EQ(t.rc, -1);
}

TEST(CalTimeList, Failures)
{
    calErrno = 0;
    TimeList t = readTimeList("25:0");
    EXPECT_EQ(t.rc, -1);
    // A value out of range returns -1 without touching calErrno; a syntax error sets it to 5.
    EXPECT_EQ(calErrno, 0);
    EXPECT_TRUE(t.hours.empty());
    EXPECT_EQ(readTimeList("8:61").rc, -1);

    t = readTimeList("8-17");
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(calErrno, 5);
    EXPECT_STREQ(calErrText, "[error 1]  line 0:  syntax error");
    EXPECT_EQ(readTimeList("8:0 %").rc, -1);
    EXPECT_EQ(readTimeList("cal:8:0:1").rc, -1);
    EXPECT_EQ(readTimeList("").rc, -1);
    EXPECT_EQ(readTimeList("cal@x:8-9:0,30 % 2 h x").rc, -1); // a whole list followed by more text

    std::string deep;
    // 401 separate items exhaust the parser's stack, which must end in an error return. The
    // "0-1000" above is a single item and does not get this far.
    for (int i = 0; i < 400; ++i)
        deep += "1,";
    deep += "1:0";
    EXPECT_EQ(readTimeList(deep.c_str()).rc, -1);
    EXPECT_NE(strstr(calErrText, "yacc stack overflow"), nullptr) << calErrText;

    std::string longName = "a";
    // Ends at 1 + 8 * 151 = 1209 characters. Each part is short enough for one token, so it is the
    // joined name that is too long.
    while (longName.size() < 1100)
        longName += "@" + std::string(150, 'n');
    longName += ":1:0";
    EXPECT_EQ(readTimeList(longName.c_str()).rc, -1);
    EXPECT_NE(strstr(calErrText, "name too long"), nullptr) << calErrText;

    // Without the arrays to fill nothing is handed out.
    char *name = nullptr;
    int duration = 0;
    EXPECT_EQ(calReadTimeList("office:1:0", &name, nullptr, nullptr, &duration), 0);
    EXPECT_EQ(name, nullptr);
}

TEST(CalRangeList, Ranges)
{
    Ranges r = readRanges("[1-5:2,8]%3");
    EXPECT_EQ(r.rc, 0);
    // A part is first, last and step; a lone 8 becomes 8 to 8 with step 1.
    EXPECT_EQ(r.items, (std::vector<std::vector<int>>{{1, 5, 2}, {8, 8, 1}}));
    EXPECT_EQ(r.number, 3);

    r = readRanges("[4-]");
    EXPECT_EQ(r.rc, 0);
    // An open end reads as INT_MAX and an open start, as in "[-3" below, as 1.
    EXPECT_EQ(r.items, (std::vector<std::vector<int>>{{4, INT_MAX, 1}}));
    EXPECT_EQ(r.number, -1);

    r = readRanges("[-3, 7-9:4]");
    EXPECT_EQ(r.items, (std::vector<std::vector<int>>{{1, 3, 1}, {7, 9, 4}}));

    r = readRanges("[99999999999]"); // beyond the int range reads as open
    EXPECT_EQ(r.items, (std::vector<std::vector<int>>{{INT_MAX, INT_MAX, 1}}));
}

TEST(CalRangeList, Failures)
{
    // Bounds start at 1 and a step must be positive. Only these boundary errors set calRangeErrno;
    // a syntax error leaves it at 0. Both return 1, not the -1 of time lists.
    struct {
        const char *text;
        int rangeErrno;
        const char *message;
    } cases[] = {
        {"[0-3]", 1, "boundary error"},   {"[5-2]", 1, "boundary error"},
        {"[1-5:0]", 1, "boundary error"}, {"[1,2", 0, "syntax error"},
        {"1-5", 0, "syntax error"},
    };
    for (const auto &c : cases) {
        calRangeErrno = 0;
        // A marker value that would show a write to calErrno.
        calErrno = 42;
        Ranges r = readRanges(c.text);
        EXPECT_EQ(r.rc, 1) << c.text;
        EXPECT_TRUE(r.items.empty()) << c.text;
        EXPECT_EQ(calRangeErrno, c.rangeErrno) << c.text;
        EXPECT_EQ(calErrno, 42) << c.text; // left alone
        std::string text = calErrText;
        // The location in the middle varies, so only the start and the end of the message are
        // compared.
        EXPECT_EQ(text.rfind("[error 1]", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - strlen(c.message)), c.message) << text;
    }
    // An error after several items, or after a whole list, frees the items already made.
    EXPECT_EQ(readRanges("[1,2,3,9-4]").rc, 1);
    EXPECT_EQ(readRanges("[1,2,3]%3 x").rc, 1);
    EXPECT_EQ(readRanges("[1,2,3] ]").rc, 1);
}

TEST(CalTimeOfDay, Parse)
{
    // Two parts are hour and minute, three put a weekday in front. A weekday of 0 is returned as
    // 7, while 0 in the result means that none was given. The hours of failing rows are not
    // compared.
    struct {
        const char *text;
        int rc;
        double hours;
        int weekday;
    } cases[] = {
        {"7", 0, 7.0, 0},
        {"7:30", 0, 7.5, 0},
        {"3:7:30", 0, 7.5, 3},
        {"0:1:00", 0, 1.0, 7},
        {"7:23:59", 0, 23.0 + 59.0 / 60, 7},
        {"24:00", -1, 24.0, 0},
        {"8:60", -1, 8.0 + 1.0, 0},
        {"8:-1", -1, 0, 0},
        {"8:x", -1, 0, 0},
        {"9:1:00", -1, 1.0, 9},
        {"", -1, 0, 0},
        {"1:2:3:4", -1, 0, 0},
    };
    for (const auto &c : cases) {
        // The parser takes a writable text, so each literal is copied together with its
        // terminating null.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        double hours = -1;
        int weekday = -1;
        EXPECT_EQ(calTimeOfDayToHoursD(text.data(), &hours, &weekday), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_NEAR(hours, c.hours, 1e-9) << c.text;
            EXPECT_EQ(weekday, c.weekday) << c.text;
        }
    }
    // Parts are stored as they are read, before their range test.
    char text[] = "9:5:30";
    float minutes = 0, hours = 0;
    int weekday = 0;
    // Weekday 9 fails the call, yet all three outputs are filled, so a caller cannot count on them
    // being unchanged after -1.
    EXPECT_EQ(calParseTimeOfDay(text, &minutes, &hours, &weekday), -1);
    EXPECT_EQ(minutes, 30.0f);
    EXPECT_EQ(hours, 5.0f);
    EXPECT_EQ(weekday, 9);
    char text2[] = "2:13:45";
    float h = 0;
    EXPECT_EQ(calTimeOfDayToHours(text2, &h, &weekday), 0);
    // 13 + 45 / 60 = 13.75.
    EXPECT_FLOAT_EQ(h, 13.75f);
    EXPECT_EQ(weekday, 2);
}
