// Recurring times across daylight-saving changes in zones whose clocks move by an hour, by half
// an hour and at midnight: next occurrences, the hour the clock skips and the hour it shows
// twice, the instances of windows, and the weeks a window books.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/batch/reserve/rsvtest.h"

// The Windows runtime reads no zone rules from TZ (only a US rule for a few names), so these
// zones are tried where the system's zone files are.
#if !defined(_WIN32)
namespace
{

using qzpeer::FakeRsvHost;

// One zone for a test; the fake host's UTC comes back after it.
struct ZoneForTest {
    explicit ZoneForTest(const char *zone) { use(zone); }
    ~ZoneForTest() { use("UTC0"); }
    static void use(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
};

// Seconds since the epoch of a UTC time (month from 1).
int64_t utcAt(int year, int month, int day, int hour, int minute)
{
    return FakeRsvHost::at(year, month, day, hour, minute);
}

struct ClockCase {
    const char *zone;
    const char *what;
    int64_t reference; // UTC
    const char *text;
    int mode;
    int64_t want; // UTC
};

// 2025's changes: New York 9 March 2:00 -> 3:00 and 2 November 2:00 -> 1:00; London 30 March
// 1:00 -> 2:00 and 26 October 2:00 -> 1:00; Lord Howe 6 April 2:00 -> 1:30 and 5 October 2:00
// -> 2:30; Santiago 5 April 24:00 -> 23:00 and 7 September 0:00 -> 1:00.
const ClockCase kClockCases[] = {
    // From Friday noon two days before each change, Sunday 10:00 (7:10:00) and, from Saturday
    // noon, the daily 10:00: the wall-clock time after the change.
    {"America/New_York", "spring, weekly", utcAt(2025, 3, 7, 17, 0), "7:10:00", 1,
     utcAt(2025, 3, 9, 14, 0)},
    {"America/New_York", "autumn, weekly", utcAt(2025, 10, 31, 16, 0), "7:10:00", 1,
     utcAt(2025, 11, 2, 15, 0)},
    {"America/New_York", "spring, daily", utcAt(2025, 3, 8, 17, 0), "10:00", 1,
     utcAt(2025, 3, 9, 14, 0)},
    {"Europe/London", "spring, weekly", utcAt(2025, 3, 28, 12, 0), "7:10:00", 1,
     utcAt(2025, 3, 30, 9, 0)},
    {"Europe/London", "autumn, weekly", utcAt(2025, 10, 24, 11, 0), "7:10:00", 1,
     utcAt(2025, 10, 26, 10, 0)},
    {"Australia/Lord_Howe", "autumn, weekly", utcAt(2025, 4, 4, 1, 0), "7:10:00", 1,
     utcAt(2025, 4, 5, 23, 30)},
    {"Australia/Lord_Howe", "spring, weekly", utcAt(2025, 10, 3, 1, 30), "7:10:00", 1,
     utcAt(2025, 10, 4, 23, 0)},
    {"Australia/Lord_Howe", "spring, daily", utcAt(2025, 10, 4, 1, 30), "10:00", 1,
     utcAt(2025, 10, 4, 23, 0)},
    {"America/Santiago", "autumn, weekly", utcAt(2025, 4, 4, 15, 0), "7:10:00", 1,
     utcAt(2025, 4, 6, 14, 0)},
    {"America/Santiago", "spring, weekly", utcAt(2025, 9, 5, 16, 0), "7:10:00", 1,
     utcAt(2025, 9, 7, 13, 0)},
    // A time the clock skips gives the instant the clock jumps.
    {"America/New_York", "skipped 2:30", utcAt(2025, 3, 7, 17, 0), "7:2:30", 1,
     utcAt(2025, 3, 9, 7, 0)},
    {"Europe/London", "skipped 1:30", utcAt(2025, 3, 28, 12, 0), "7:1:30", 1,
     utcAt(2025, 3, 30, 1, 0)},
    {"Australia/Lord_Howe", "skipped 2:15", utcAt(2025, 10, 3, 1, 30), "7:2:15", 1,
     utcAt(2025, 10, 4, 15, 30)},
    {"America/Santiago", "skipped midnight", utcAt(2025, 9, 5, 16, 0), "7:0:30", 1,
     utcAt(2025, 9, 7, 4, 0)},
    // A time the clock shows twice gives its first showing ...
    {"America/New_York", "doubled 1:30", utcAt(2025, 10, 31, 16, 0), "7:1:30", 1,
     utcAt(2025, 11, 2, 5, 30)},
    {"Europe/London", "doubled 1:30", utcAt(2025, 10, 24, 11, 0), "7:1:30", 1,
     utcAt(2025, 10, 26, 0, 30)},
    {"Australia/Lord_Howe", "doubled 1:45", utcAt(2025, 4, 4, 1, 0), "7:1:45", 1,
     utcAt(2025, 4, 5, 14, 45)},
    {"America/Santiago", "doubled 23:30", utcAt(2025, 4, 4, 15, 0), "6:23:30", 1,
     utcAt(2025, 4, 6, 2, 30)},
    // ... unless that has passed: from 1:10 after the clock went back, 1:30 comes once more.
    {"America/New_York", "doubled 1:30 from the second 1:10", utcAt(2025, 11, 2, 6, 10), "1:30", 1,
     utcAt(2025, 11, 2, 6, 30)},
    {"America/New_York", "doubled 1:30 today, mode 3", utcAt(2025, 11, 2, 6, 10), "1:30", 3,
     utcAt(2025, 11, 2, 5, 30)},
};

TEST(RsvClockChanges, NextOccurrenceIsTheWallClockTime)
{
    FakeRsvHost host;
    for (const ClockCase &c : kClockCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.what);
        ZoneForTest zone(c.zone);
        EXPECT_EQ(c.want, RsvTime_next(c.text, c.reference, c.mode)) << c.text;
    }
}

struct InstanceCase {
    const char *zone;
    const char *window;
    int64_t when;                     // UTC
    int64_t currentStart, currentEnd; // UTC
};

// Instances current on the change's Sunday morning, of windows that hold the change and of
// windows that follow it.
const InstanceCase kInstanceCases[] = {
    {"America/New_York", "6:22:00-7:10:00", utcAt(2025, 3, 9, 12, 0), utcAt(2025, 3, 9, 3, 0),
     utcAt(2025, 3, 9, 14, 0)},
    {"America/New_York", "6:22:00-7:10:00", utcAt(2025, 11, 2, 12, 0), utcAt(2025, 11, 2, 2, 0),
     utcAt(2025, 11, 2, 15, 0)},
    {"America/New_York", "9:00-11:00", utcAt(2025, 3, 9, 14, 0), utcAt(2025, 3, 9, 13, 0),
     utcAt(2025, 3, 9, 15, 0)},
    {"Europe/London", "22:00-10:00", utcAt(2025, 3, 30, 7, 0), utcAt(2025, 3, 29, 22, 0),
     utcAt(2025, 3, 30, 9, 0)},
    {"Europe/London", "22:00-10:00", utcAt(2025, 10, 26, 7, 0), utcAt(2025, 10, 25, 21, 0),
     utcAt(2025, 10, 26, 10, 0)},
    {"Australia/Lord_Howe", "6:22:00-7:10:00", utcAt(2025, 4, 5, 20, 0), utcAt(2025, 4, 5, 11, 0),
     utcAt(2025, 4, 5, 23, 30)},
    {"Australia/Lord_Howe", "6:22:00-7:10:00", utcAt(2025, 10, 4, 20, 0),
     utcAt(2025, 10, 4, 11, 30), utcAt(2025, 10, 4, 23, 0)},
    {"America/Santiago", "6:22:00-7:10:00", utcAt(2025, 4, 6, 12, 0), utcAt(2025, 4, 6, 1, 0),
     utcAt(2025, 4, 6, 14, 0)},
    {"America/Santiago", "6:22:00-7:10:00", utcAt(2025, 9, 7, 12, 0), utcAt(2025, 9, 7, 2, 0),
     utcAt(2025, 9, 7, 13, 0)},
};

TEST(RsvClockChanges, InstancesStartAndEndOnTheWallClock)
{
    FakeRsvHost host;
    for (const InstanceCase &c : kInstanceCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.window + " at " + std::to_string(c.when));
        ZoneForTest zone(c.zone);
        int64_t start = 0, end = 0;
        RsvTimeWindow_getCurrentInstanceAtTime(c.window, nullptr, c.when, &start, &end);
        EXPECT_EQ(c.currentStart, start);
        EXPECT_EQ(c.currentEnd, end);
        // Asked just before it starts, the same instance is the next one.
        host.setNowSeconds(c.currentStart - 60);
        RsvEnt *e = RsvEnt_new(RSV_OPT_RECURRING, "alice", c.window);
        RsvEnt_getNextInstance(e, 0, &start, &end);
        EXPECT_EQ(c.currentStart, start);
        EXPECT_EQ(c.currentEnd, end);
        RsvEnt_free(e);
    }
}

// An absolute window around each change books the weeks of the calendar in every zone.
TEST(RsvClockChanges, WeeksOfAWindowAcrossTheChange)
{
    FakeRsvHost host;
    host.addHost("hosta", 8);
    const struct {
        const char *zone;
        int sunday; // the Sunday of the change's week (month index from 0)
        int64_t start, end;
    } cases[] = {
        {"America/New_York", calMakeDate(2025, 2, 9), utcAt(2025, 3, 9, 4, 30),
         utcAt(2025, 3, 16, 4, 30)},
        {"Europe/London", calMakeDate(2025, 9, 26), utcAt(2025, 10, 25, 22, 30),
         utcAt(2025, 11, 2, 0, 30)},
        {"Australia/Lord_Howe", calMakeDate(2025, 3, 6), utcAt(2025, 4, 5, 12, 0),
         utcAt(2025, 4, 12, 14, 0)},
        {"America/Santiago", calMakeDate(2025, 8, 7), utcAt(2025, 9, 7, 3, 30),
         utcAt(2025, 9, 14, 3, 30)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneForTest zone(c.zone);
        const std::string w = rsvtest::window(c.start, c.end);
        int n = 0;
        ResWeek *weeks = RsvTimeWindow_getWeeks(w.c_str(), &n);
        ASSERT_EQ(3, n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(calAddDays(c.sunday, 7 * (i - 1)),
                      calMakeDate(weeks[i].start.year, weeks[i].start.mon, weeks[i].start.mday))
                << i;
        free(weeks);
        RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
        ListHead *list = RsvTimeTbl_getPlannerList(t, "hosta");
        EXPECT_EQ(3, ResPlannerList_walk(list, t, "hosta", w.c_str(), 0, ResSlot_add, intToPtr(1),
                                         1, nullptr));
        // The change's own week is booked whole: the window runs from the Saturday before it
        // to past the next Saturday.
        ResPlanner *during = rsvtest::plannerAt(t, "hosta", c.start + 2 * 86400);
        ASSERT_NE(nullptr, during);
        for (int d = 0; d < 7; ++d)
            EXPECT_EQ((std::vector<std::pair<int, int>>{{0, RSV_DAY_SLOTS}}),
                      rsvtest::runs(*during, d))
                << d;
        RsvTimeTbl_destroy(t);
    }
}

} // namespace
#endif
