// Disabled durations: day texts and ranges, their descriptions, the merging list, the
// re-planning of slots, the next instance's days and the clean-up of past ranges.
#include <gtest/gtest.h>

#include "batch/api/qzberr.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;

// Follows disabled days from their text to their effect: texts are parsed into ranges, ranges are
// merged into an entry's list, and the list takes days out of the planned slots and the next
// instance. The fake host starts on Wednesday 9 January 2030; that day completes short texts such
// as "5" and decides what is past, so the place where a test moves the clock matters. Since
// RsvDate counts months from 0, dayOf() and rangesOf() add 1 to compare dates as people write
// them. Failed calls return null or -1, mostly with the reason in qzberrno.
std::vector<int> dayOf(const RsvDate &d)
{
    return {d.year, d.mon + 1, d.mday};
}

// The ranges of an entry as "m/d-m/d" texts.
std::vector<std::string> rangesOf(const RsvEnt *e)
{
    std::vector<std::string> out;
    if (e->disabledDurations == nullptr)
        return out;
    // The list is circular and its head is no range, so the walk ends on coming back to the head.
    // The casts rely on the links standing at the start of each range.
    for (ListEntry *p = e->disabledDurations->forw;
         p != reinterpret_cast<ListEntry *>(e->disabledDurations); p = p->forw) {
        auto *r = reinterpret_cast<RsvDateRange *>(p);
        out.push_back(std::to_string(r->start.mon + 1) + "/" + std::to_string(r->start.mday) + "-" +
                      std::to_string(r->end.mon + 1) + "/" + std::to_string(r->end.mday));
    }
    return out;
}

TEST(RsvDisable, DayTextsAndRanges)
{
    FakeRsvHost host; // Wednesday 2030-01-09
    // A lone day takes its month and year from today. The 5th is already past, which the second
    // argument 0 allows and 1 refuses.
    RsvDateRange *r = RsvDateRange_parse("5", 0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ((std::vector<int>{2030, 1, 5}), dayOf(r->start));
    EXPECT_EQ((std::vector<int>{2030, 1, 5}), dayOf(r->end));
    // The weekday is worked out by the parser: 5 January 2030 is a Saturday.
    EXPECT_EQ(6, r->start.wday);
    free(r);
    r = RsvDateRange_parse("2:27-3:2", 1);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ((std::vector<int>{2030, 3, 2}), dayOf(r->end));
    free(r);
    // 320 stands for a text that is malformed or names no valid range, 334 for a valid day before
    // today. "2009:1:5-1:9" gives 320 because only one end has a year; that it is also past does
    // not count.
    const std::pair<const char *, int> bad[] = {{"2:30", 320},     {"2009:1:5-1:9", 320},
                                                {"2:9-2:5", 320},  {"13:1", 320},
                                                {"1899:1:1", 320}, {"0", 320},
                                                {"1:0", 320},      {"x", 320},
                                                {"2030:1:8", 334}, {"8", 334},
                                                {"-5", 320},       {"1:2:3:4", 320}};
    for (const auto &[text, err] : bad) {
        // Cleared so that an error left by the previous row cannot satisfy the check.
        qzberrno = 0;
        EXPECT_EQ(nullptr, RsvDateRange_parse(text, 1)) << text;
        EXPECT_EQ(err, qzberrno) << text;
    }
    r = RsvDateRange_parse("9", 1); // today is not in the past
    EXPECT_NE(nullptr, r);
    free(r);
    EXPECT_EQ(nullptr, RsvDateRange_parse(nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    RsvDate d{};
    // The same "5" that makes a range above is refused here, with 3 as the third argument.
    EXPECT_EQ(-1, RsvDate_parse("5", &d, 3, 0));
    EXPECT_EQ(320, qzberrno);
}

TEST(RsvDisable, Descriptions)
{
    FakeRsvHost host;
    char *a = nullptr, *b = nullptr, *n = nullptr;
    // Returns 2 for a range and 1 for a single day, and hands out three texts that the caller
    // frees: first day, last day and the full range. A single day fills both ends.
    EXPECT_EQ(2, RsvDateRange_describe("2009:1:5-2009:1:9", &a, &b, &n));
    EXPECT_STREQ("Mon Jan 5 2009", a);
    EXPECT_STREQ("Fri Jan 9 2009", b);
    EXPECT_STREQ("2009:1:5-2009:1:9", n);
    for (char *t : {a, b, n})
        free(t);
    EXPECT_EQ(1, RsvDateRange_describe("2009:1:5", &a, &b, &n));
    EXPECT_STREQ("Mon Jan 5 2009", a);
    EXPECT_STREQ("Mon Jan 5 2009", b);
    EXPECT_STREQ("2009:1:5-2009:1:5", n);
    for (char *t : {a, b, n})
        free(t);
    EXPECT_EQ(-1, RsvDateRange_describe("2:30", &a, &b, &n));
    // The variable still held the pointer freed above, so null shows that a failed call clears its
    // outputs.
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(-1, RsvDateRange_describe(nullptr, &a, &b, &n));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(-1, RsvDateRange_describe("5", nullptr, &b, &n));
    // A missing output pointer gives another error than a missing text.
    EXPECT_EQ(QZBE_QZBLIB, qzberrno);
}

TEST(RsvDisable, RangesMergeWhenTheyOverlapOrTouch)
{
    FakeRsvHost host;
    // Days of February 2030. Ranges merge when no free day lies between them: 10-12 joins 13-15,
    // but 5-8 stays apart from 10-12 because the 9th is free. One new range can swallow several
    // old ones, as 5-20 does. A range already covered, such as the 11th in 10-12, is refused and
    // the list stays as it was.
    struct Case {
        std::vector<std::array<int, 2>> have;
        std::array<int, 2> add;
        int rc;
        std::vector<std::string> want;
    } cases[] = {
        {{{13, 15}}, {10, 12}, 0, {"2/10-2/15"}},
        {{{10, 12}}, {11, 11}, -1, {"2/10-2/12"}},
        {{{6, 7}, {15, 16}}, {5, 20}, 0, {"2/5-2/20"}},
        {{{10, 12}}, {1, 2}, 0, {"2/1-2/2", "2/10-2/12"}},
        {{{10, 12}}, {20, 21}, 0, {"2/10-2/12", "2/20-2/21"}},
        {{{1, 2}, {10, 12}}, {5, 8}, 0, {"2/1-2/2", "2/5-2/8", "2/10-2/12"}},
        {{{10, 12}, {20, 21}}, {5, 9}, 0, {"2/5-2/12", "2/20-2/21"}},
        {{{10, 12}, {25, 26}}, {11, 20}, 0, {"2/10-2/20", "2/25-2/26"}},
        {{}, {3, 4}, 0, {"2/3-2/4"}},
    };
    for (const Case &c : cases) {
        RsvEnt *e = RsvEnt_new(RSV_OPT_RECURRING, "alice", "22:00-6:00");
        for (const auto &h : c.have)
            ASSERT_EQ(0,
                      addDurationToDisabledList(e, rsvtest::range(2030, 2, h[0], 2030, 2, h[1])));
        qzberrno = 0;
        // The range is handed over to the call; the test does not free it, even after a refusal.
        EXPECT_EQ(c.rc, addDurationToDisabledList(
                            e, rsvtest::range(2030, 2, c.add[0], 2030, 2, c.add[1])));
        if (c.rc != 0) {
            EXPECT_EQ(325, qzberrno);
        }
        EXPECT_EQ(c.want, rangesOf(e)) << c.add[0] << "-" << c.add[1];
        RsvEnt_free(e);
    }
    // An entry without the recurring flag takes no disabled days.
    RsvEnt *flat = RsvEnt_new(0, "alice", "100-200");
    EXPECT_EQ(-1, addDurationToDisabledList(flat, rsvtest::range(2030, 2, 1, 2030, 2, 1)));
    EXPECT_EQ(QZBE_QZBLIB, qzberrno);
    RsvEnt_free(flat);
    // The fields are day, weekday, month from 0 and year. The weekdays are left at 0, so the
    // answer cannot depend on them, and the later day is the first argument.
    const RsvDate a{1, 0, 2, 2030}, b{28, 0, 1, 2030}, c{27, 0, 1, 2030};
    EXPECT_EQ(1, RsvDate_isDayBefore(&a, &b)); // Feb 28 is the day before Mar 1
    EXPECT_EQ(0, RsvDate_isDayBefore(&a, &c));
}

TEST(RsvDisable, AddingARangeReplansTheSlots)
{
    FakeRsvHost host; // Wednesday 2030-01-09 10:00
    host.addHost("h1", 8);
    RsvTimeTbl *t = RsvTimeTbl_new(nullptr);
    RsvEnt *e = rsvtest::bound(t, "alice#0", "alice", "22:00-6:00", RSV_OPT_RECURRING, {{"h1", 2}});
    // A dated week for the host: next week.
    const std::string next =
        rsvtest::window(FakeRsvHost::at(2030, 1, 14, 12, 0), FakeRsvHost::at(2030, 1, 14, 13, 0));
    ListHead *list = RsvTimeTbl_getPlannerList(t, "h1");
    // Adding 0 slots changes no count; the walk serves to create the planner of that week, into
    // which alice's 2 slots are then replayed.
    ResPlannerList_walk(list, t, "h1", next.c_str(), 0, ResSlot_add, intToPtr(0), 1, nullptr);
    ResPlanner *week = rsvtest::plannerAt(t, "h1", FakeRsvHost::at(2030, 1, 14, 0, 0));
    ASSERT_NE(nullptr, week);
    // The first index is the weekday from Sunday as 0, the second a ten-minute slot: 140 * 10 =
    // 1400 minutes, or 23:20. Slot 10 is 1:40 in the morning.
    EXPECT_EQ(2u, week->slots[2][140]); // Tuesday 23:20, replayed
    // An instance belongs to the day on which it starts, so disabling Tuesday the 15th removes
    // 22:00 on Tuesday to 6:00 on Wednesday.
    ASSERT_EQ(0,
              RsvTimeTbl_addDurationToDisabledList(t, e, rsvtest::range(2030, 1, 15, 2030, 1, 15)));
    EXPECT_EQ(0u, week->slots[2][140]); // Tuesday's instance is off
    EXPECT_EQ(2u, week->slots[2][10]);  // Monday's instance still ends on Tuesday morning
    EXPECT_EQ(0u, week->slots[3][10]);  // Tuesday's instance would have ended here
    EXPECT_EQ(2u, week->slots[3][140]);
    EXPECT_EQ(2u, rsvtest::plannerAt(t, "h1", 0)->slots[2][140]); // the template keeps all
    EXPECT_EQ(-1, RsvTimeTbl_addDurationToDisabledList(t, nullptr,
                                                       rsvtest::range(2030, 1, 15, 2030, 1, 15)));

    // The next instance's days: one day for a daily window, skipping disabled days.
    host.setNow(2030, 1, 14, 23, 0);
    // At 23:00 on Monday the instance that began at 22:00 is already running, so the search starts
    // with Tuesday.
    RsvDateRange *days = RsvEnt_getNextInstanceDates(e);
    ASSERT_NE(nullptr, days);
    EXPECT_EQ((std::vector<int>{2030, 1, 16}), dayOf(days->start)); // the 15th is disabled
    EXPECT_EQ((std::vector<int>{2030, 1, 16}), dayOf(days->end));
    free(days);
    // Friday 18:00 to Monday 8:00 touches four days, and the range covers them from the 18th to
    // the 21st.
    RsvEnt *weekly = RsvEnt_new(RSV_OPT_RECURRING, "bob", "5:18:00-1:08:00");
    days = RsvEnt_getNextInstanceDates(weekly);
    ASSERT_NE(nullptr, days);
    EXPECT_EQ((std::vector<int>{2030, 1, 18}), dayOf(days->start));
    EXPECT_EQ((std::vector<int>{2030, 1, 21}), dayOf(days->end));
    free(days);
    RsvEnt_free(weekly);
    EXPECT_EQ(nullptr, RsvEnt_getNextInstanceDates(nullptr));

    // Clean-up: ranges that end before the previous week's Sunday go.
    addDurationToDisabledList(e, rsvtest::range(2030, 1, 1, 2030, 1, 2));
    addDurationToDisabledList(e, rsvtest::range(2030, 1, 6, 2030, 1, 7));
    host.setNow(2030, 1, 16, 12, 0); // Wednesday: the previous week starts on the 6th
    RsvTimeTbl_cleanDisabledDurations(t);
    // 1/1-1/2 ends before the 6th and goes. 1/6-1/7 ends within the previous week and stays, in
    // date order although it was added last.
    EXPECT_EQ((std::vector<std::string>{"1/6-1/7", "1/15-1/15"}), rangesOf(e));
    host.setNow(2030, 2, 20, 12, 0);
    RsvTimeTbl_cleanDisabledDurations(t);
    // Once the last range is gone the list itself is dropped, which rangesOf() reads as no ranges.
    EXPECT_EQ(nullptr, e->disabledDurations);
    RsvTimeTbl_cleanDisabledDurations(nullptr);
    // The entry e was bound to the table and is not freed on its own, unlike weekly.
    RsvTimeTbl_destroy(t);
}

} // namespace
