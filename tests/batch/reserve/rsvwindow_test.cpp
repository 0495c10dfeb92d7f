// Time windows: next occurrences by mode, durations, week keys and per-week texts, instances
// with disabled days, display texts and the window checks, on the fake host's fixed clock.
#include <gtest/gtest.h>

#include "batch/api/qzberr.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;

// Checks how window texts become times, weeks, instances and display texts. The fake host's clock
// stands still at a known Wednesday morning, so expected values can be written as offsets from it
// or as calendar dates, and setNow moves it where a test needs another day. Texts come in two
// forms, recurring times of day or week and absolute seconds, and the tests take both through
// parsing, validity checks and splitting by week. Failures show as return codes in some calls and
// through qzberrno in others.
TEST(RsvWindow, NextOccurrenceByMode)
{
    FakeRsvHost host; // Wednesday 2030-01-09 10:00
    const int64_t now = host.nowSeconds();
    const int64_t day = 86400;
    // The modes differ when the time equals now: mode 3 answers now, mode 2 moves on a whole day
    // or week, and mode 1 moves a time of day but keeps a time of week. "3:9:59" is a minute
    // behind now within the week, hence seven days less 60 seconds. "5:8:30" is Friday, two days
    // on but 90 minutes earlier in the day. Plain seconds come back unchanged even when they lie
    // before now.
    struct Case {
        const char *text;
        int mode;
        int64_t want;
    } cases[] = {
        {"10:00", 1, now + day}, // an equal time of day counts as past
        {"3:10:00", 1, now},     // an equal time of week counts as now
        {"3:9:59", 1, now + 7 * day - 60},
        {"10:01", 1, now + 60},
        {"10:00", 3, now},
        {"10:00", 2, now + day},
        {"3:10:00", 2, now + 7 * day},
        {"3:10:00", 3, now},
        {"5:8:30", 1, now + 2 * day - 90 * 60},
        {"1:10:00", 1, now + 5 * day},
        {"7:10:00", 1, now + 4 * day}, // Sunday
        {"0:10:00", 1, now + 4 * day}, // day 0 reads as Sunday
        {"10:00", 0, now + 4 * day},   // mode 0 keeps day 0 (Sunday) as parsed
        {"1893456000", 1, 1893456000}, // seconds pass through
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, RsvTime_next(c.text, now, c.mode)) << c.text << " mode " << c.mode;
    EXPECT_EQ(-1, RsvTime_next(nullptr, now, 1));

    host.setNow(2030, 1, 13, 9, 0); // Sunday
    // The clock has moved, so the expected value reads it again instead of using the constant
    // above. Day 7 is today, and 10:00 is an hour away.
    EXPECT_EQ(host.nowSeconds() + 3600, RsvTime_nextFromNow("7:10:00", 1));
    EXPECT_EQ(7200, RsvTimeWindow_getDuration("7:10:00-7:12:00"));
    // An end earlier than the start runs past midnight: two hours up to it and six after.
    EXPECT_EQ(8 * 3600, RsvTimeWindow_getDuration("22:00-6:00"));
    EXPECT_EQ(3600, RsvTimeWindow_getDuration("1900000000-1900003600"));
    EXPECT_EQ(0, RsvTimeWindow_getDuration("1900000000"));
    // Sides that read as numbers past any time last nothing rather than overflow.
    EXPECT_EQ(0, RsvTimeWindow_getDuration("1900000000--99999999999999999999"));
}

TEST(RsvWindow, WeeksOfAnAbsoluteWindow)
{
    FakeRsvHost host;
    // Two hours from Saturday 23:00 cross into Sunday, where a new week begins, so the window must
    // fall into two weeks.
    const int64_t sat = FakeRsvHost::at(2030, 1, 12, 23, 0);
    const std::string w = rsvtest::window(sat, sat + 2 * 3600);
    int n = 0;
    ResWeek *weeks = RsvTimeWindow_getWeeks(w.c_str(), &n);
    ASSERT_EQ(2, n);
    EXPECT_EQ((RsvDate{6, 0, 0, 2030}.mday), weeks[0].start.mday); // Sunday the 6th
    EXPECT_EQ(0, weeks[0].start.wday);
    EXPECT_EQ(12, weeks[0].end.mday);
    EXPECT_EQ(13, weeks[1].start.mday);
    char *first = RsvTimeWindow_inWeek(&weeks[0], w.c_str());
    char *second = RsvTimeWindow_inWeek(&weeks[1], w.c_str());
    // Each week gets only its own share of the window. The first part stops at the week's end,
    // written 0:0:0, and the second runs from there to 1:00 on Sunday, whose day is written as 7
    // at the end of a window.
    EXPECT_STREQ("6:23:0-0:0:0", first);
    EXPECT_STREQ("0:0:0-7:1:0", second);
    free(first);
    free(second);
    free(weeks);

    // A week key across a year end keeps both of its days right.
    ResWeek key{};
    ResWeek_ofTime(FakeRsvHost::at(2030, 1, 1, 12, 0), &key);
    // The first of January 2030 is a Tuesday, so its week runs from Sunday 30 December 2029 to
    // Saturday 5 January. Months count from 0, which makes December 11. The outer parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<int>{30, 11, 2029}),
              (std::vector<int>{key.start.mday, key.start.mon, key.start.year}));
    EXPECT_EQ((std::vector<int>{5, 0, 2030}),
              (std::vector<int>{key.end.mday, key.end.mon, key.end.year}));
    const ResWeek *cur = ResWeek_current();
    EXPECT_EQ(6, cur->start.mday);
    EXPECT_STREQ("3:10:0", RsvTime_weekText(host.nowSeconds()));
}

TEST(RsvWindow, RecurringAndAbsoluteChecks)
{
    FakeRsvHost host;
    const int64_t now = host.nowSeconds();
    // The code 337 means that only one side names a day, 248 that the end does not come after the
    // start, and 36 that the text is no window. An earlier end is still accepted where it can
    // wrap: overnight without days, or over the weekend from day 5 to day 1. On one and the same
    // day it is refused.
    const std::pair<const char *, int> recurring[] = {
        {"8:00-1:9:00", 337},    {"2:10:00-2:09:00", 248}, {"10:00-10:00", 248}, {"22:00-6:00", 0},
        {"1:8:00-5:17:00", 0},   {"5:18:00-1:08:00", 0},   {"25:00-6:00", 36},   {"10:00", 36},
        {"1:10:61-2:10:00", 36}, {"2:10:00-2:10:00", 248}};
    for (const auto &[w, rc] : recurring) {
        EXPECT_EQ(rc, isRecValidTimeWindow(w)) << w;
        EXPECT_EQ(rc, isValidTimeWindow(w, 1)) << w;
    }
    EXPECT_EQ(36, isRecValidTimeWindow(nullptr));
    // Set after the recurring checks, so the comparison at the end speaks only for the calls
    // below.
    qzberrno = 5;
    // A start equal to now is already too late and gives 247. The value 253402300800 is the first
    // second of the year 10000 in UTC.
    const std::pair<std::string, int> absolute[] = {
        {"12a-5", 36},
        {rsvtest::window(now, now + 100), 247},
        {rsvtest::window(now + 100, now), 248},
        {rsvtest::window(now + 100, now + 200), 0},
        {"-" + std::to_string(now + 10), 36},
        {std::to_string(now + 10), 36},
        // ends no date can hold
        {rsvtest::window(now + 100, 6776776000000), 36},
        {rsvtest::window(now + 100, 253402300800), 36},
        {std::to_string(now + 100) + "-99999999999999999999", 36}};
    for (const auto &[w, rc] : absolute)
        EXPECT_EQ(rc, isValidTimeWindow(w.c_str(), 0)) << w;
    EXPECT_EQ(36, isNonRecValidTimeWindow(nullptr));
    EXPECT_EQ(5, qzberrno); // the checks leave the error number alone
}

TEST(RsvWindow, InstancesSkipDisabledDays)
{
    FakeRsvHost host; // Wednesday 2030-01-09 10:00
    RsvEnt *e = RsvEnt_new(RSV_OPT_RECURRING, "alice", "9:00-11:00");
    int64_t start = 0, end = 0;
    RsvEnt_getCurrentInstanceNow(e, 1, &start, &end);
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 9, 9, 0), start); // already begun
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 9, 11, 0), end);
    RsvEnt_getNextInstance(e, 1, &start, &end);
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 10, 9, 0), start);
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 10, 11, 0), end);

    e->disabledDurations = listCreate("disabled durations");
    // The range is linked in through its own links member, so the list holds the allocated range
    // itself and the test must not free it. Both end days are disabled, which moves the instance
    // from the 9th to the 11th.
    listInsertEntryAtBack(e->disabledDurations, &rsvtest::range(2030, 1, 9, 2030, 1, 10)->links);
    listInsertEntryAtBack(e->disabledDurations, &rsvtest::range(2030, 1, 12, 2030, 1, 12)->links);
    RsvEnt_getCurrentInstanceNow(e, 1, &start, &end);
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 11, 9, 0), start);
    RsvEnt_getCurrentInstanceNow(e, 0, &start, nullptr); // without the flag
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 9, 9, 0), start);
    host.setNow(2030, 1, 11, 12, 0);
    // At noon on the 11th that day's window is over. A range whose start and end are the same date
    // still disables that one day.
    RsvEnt_getNextInstance(e, 1, &start, &end);
    EXPECT_EQ(FakeRsvHost::at(2030, 1, 13, 9, 0), start); // the 12th is disabled
    RsvEnt_free(e);

    qzberrno = 0;
    // A text without a dash has no end. These calls report failure only through qzberrno, which is
    // cleared before each one so that the second check cannot pass on the first one's error.
    RsvTimeWindow_getCurrentInstanceAtTime("900", nullptr, 0, &start, &end);
    EXPECT_EQ(QZBE_QZBLIB, qzberrno);
    qzberrno = 0;
    RsvEnt_getCurrentInstance(nullptr, 1, 0, &start, &end);
    EXPECT_EQ(QZBE_QZBLIB, qzberrno);
}

TEST(RsvWindow, Texts)
{
    FakeRsvHost host;
    char *text = nullptr;
    setCalendarTimeDuration(FakeRsvHost::at(2030, 1, 9, 9, 5), FakeRsvHost::at(2030, 1, 10, 11, 0),
                            &text);
    EXPECT_STREQ("Wed Jan  9 09:05:00 2030 - Thu Jan 10 11:00:00 2030", text);
    const RsvDate a{5, 1, 0, 2009}, b{9, 5, 0, 2009};
    RsvDateRange_toText(&a, &b, &text);
    // Date ranges print the day without padding, unlike the time texts above, where a single digit
    // takes two columns. Equal dates shrink to one.
    EXPECT_STREQ("Mon Jan 5 2009 - Fri Jan 9 2009", text);
    RsvDateRange_toText(&a, &a, &text);
    EXPECT_STREQ("Mon Jan 5 2009", text);
    free(text);

    RsvEnt *e = RsvEnt_new(0, "alice", "1900000000-1900003600");
    RsvEnt_setNextInstance(e, 0, 3600); // not recurring: unchanged
    EXPECT_STREQ("", e->nextInstance);
    e->options |= RSV_OPT_RECURRING;
    RsvEnt_setNextInstance(e, FakeRsvHost::at(2030, 1, 9, 9, 5),
                           FakeRsvHost::at(2030, 1, 9, 10, 0));
    EXPECT_STREQ("Wed Jan  9 09:05:00 2030 - Wed Jan  9 10:00:00 2030", e->nextInstance);
    RsvEnt_free(e);
    RsvDate day{};
    EXPECT_EQ(0, RsvDate_fromTime(host.nowSeconds(), &day));
    EXPECT_EQ((std::vector<int>{9, 3, 0, 2030}),
              (std::vector<int>{day.mday, day.wday, day.mon, day.year}));
    EXPECT_EQ(-1, RsvDate_fromTime(0, nullptr));
}

} // namespace
