// Tests of packed dates, the leap rule, weekdays, stepping, date texts and the pooled lists.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "batch/reserve/caldate.h"
#include "caltest.h"

using caltest::d;
using caltest::listOf;
using caltest::take;

// 1700 is a leap year because up to 1752 divisibility by 4 is enough. Later centuries must also
// divide by 400, so 1800, 1900 and 2100 are not leap years but 2000 is.
TEST(CalDate, LeapRuleSwitchesAfter1752)
{
    struct {
        int year;
        int leap;
    } cases[] = {{1700, 1}, {1752, 1}, {1751, 0}, {1800, 0}, {1900, 0},
                 {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(calIsLeapYear(c.year), c.leap) << c.year;
}

// Steps go both ways and may be zero. 366 days from 1 January 2024 land on 1 January 2025 because
// 2024 has a leap day, and -366 leads back.
TEST(CalDate, AddDaysCrossesMonthsYearsAndLeapDays)
{
    struct {
        int from, n, to;
    } cases[] = {
        {d(2024, 2, 28), 1, d(2024, 2, 29)},  {d(2024, 2, 29), 1, d(2024, 3, 1)},
        {d(1900, 2, 28), 1, d(1900, 3, 1)},   {d(1700, 2, 28), 1, d(1700, 2, 29)},
        {d(2024, 1, 1), -1, d(2023, 12, 31)}, {d(2024, 3, 1), -1, d(2024, 2, 29)},
        {d(2023, 12, 31), 1, d(2024, 1, 1)},  {d(2024, 1, 15), 0, d(2024, 1, 15)},
        {d(2024, 1, 1), 366, d(2025, 1, 1)},  {d(2025, 1, 1), -366, d(2024, 1, 1)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calAddDays(c.from, c.n), c.to) << c.from << " + " << c.n;
    // Months in a packed date count from 0, so 20240129 is 29 February 2024, not a day in January.
    EXPECT_EQ(calMakeDate(2024, 1, 29), 20240129);
    // The pair is packed as 9 * 100 + 30.
    EXPECT_EQ(calPairToInt(9, 30), 930);
}

// Arguments are day, month from 0 and year; weekdays run from 0 for Sunday to 6 for Saturday.
TEST(CalDate, WeekdaysAndDayOfYear)
{
    EXPECT_EQ(calDayOfWeek(1, 0, 2024), 1);   // Monday
    EXPECT_EQ(calDayOfWeek(14, 8, 1752), 4);  // Thursday
    EXPECT_EQ(calDayOfWeek(29, 1, 2024), 4);  // Thursday
    EXPECT_EQ(calDayOfWeek(31, 11, 1999), 5); // Friday
    EXPECT_EQ(calDayOfWeek(4, 6, 1776), 4);   // Thursday
    // 1 March 2024: 31 days of January, 29 of February and 1 make 61.
    EXPECT_EQ(calDayOfYear(1, 2, 2024), 61);
    EXPECT_EQ(calDayOfYear(31, 11, 2023), 365);
    // Consecutive days give consecutive weekdays across a century.
    int date = d(1900, 1, 1), wd = calDayOfWeek(1, 0, 1900);
    for (int i = 0; i < 40000; ++i) {
        date = calAddDays(date, 1);
        wd = (wd + 1) % 7;
        // The expected weekday is stepped on its own, apart from the date. ASSERT stops at the
        // first mismatch, which would otherwise be followed by thousands more.
        ASSERT_EQ(calDayOfWeek(date % 100, date / 100 % 100, date / 10000), wd) << date;
    }
}

// Counts the calendar weeks or months a span touches, not full ones. Wednesday 3 to Monday 8
// January is only five days but touches two weeks, as weeks start on Sunday; 5 November to 1
// February touches four months. An end before the start gives 0.
TEST(CalDate, WeeksAndMonthsBetween)
{
    EXPECT_EQ(calWeeksBetween(d(2024, 1, 3), d(2024, 1, 8)), 2); // Wednesday to the next Monday
    EXPECT_EQ(calWeeksBetween(d(2024, 1, 3), d(2024, 1, 3)), 1);
    EXPECT_EQ(calWeeksBetween(d(2024, 1, 7), d(2024, 1, 13)), 1); // Sunday to Saturday
    EXPECT_EQ(calWeeksBetween(d(2024, 1, 8), d(2024, 1, 3)), 0);
    EXPECT_EQ(calMonthsBetween(d(2023, 11, 5), d(2024, 2, 1)), 4);
    EXPECT_EQ(calMonthsBetween(d(2024, 2, 1), d(2024, 2, 29)), 1);
    EXPECT_EQ(calMonthsBetween(d(2024, 2, 1), d(2024, 1, 31)), 0);
}

// Dates stop at the years they can hold: nothing overflows, steps past either end give the
// texts of no date, long steps and counts cost no more than short ones, and weekdays of the
// first years stay within 0..6.
TEST(CalDate, BoundsOfDates)
{
    // 214749 * 10000 is 2147490000, above the int maximum of 2147483647, so the result stays at
    // the limit instead of wrapping.
    EXPECT_EQ(INT_MAX, calMakeDate(214749, 0, 1));
    EXPECT_EQ(INT_MIN, calMakeDate(-214749, 0, 1));
    EXPECT_EQ(INT_MAX, calPairToInt(INT_MAX, 1));
    // A step past the last date gives INT_MAX and one before the first gives 0, so both still sort
    // on the correct side of all real dates.
    EXPECT_EQ(INT_MAX, calAddDays(d(9999, 12, 31), 1));
    EXPECT_EQ(0, calAddDays(d(1, 1, 1), -1));
    // 9999 * 365 days plus 2437 leap days make 3652072, so the last day is 3652071 steps from the
    // first. The leap days include 13 century years before 1752 that the later rule would leave
    // out.
    EXPECT_EQ(d(9999, 12, 31), calAddDays(d(1, 1, 1), 3652071)); // every day of the years
    EXPECT_EQ(1, calIsDate(d(2024, 2, 29)));
    // Covers both out-of-range results, a leap day in a common year, a year over 9999, a month
    // field of 13 and a negative number.
    for (int bad : {0, INT_MAX, d(2023, 2, 29), d(10000, 1, 1), 20241301, -20240101})
        EXPECT_EQ(0, calIsDate(bad)) << bad;
    // One long step is the same as many short ones.
    int stepped = d(1900, 3, 1);
    for (int i = 0; i < 50000; ++i)
        stepped = calAddDays(stepped, 1);
    EXPECT_EQ(stepped, calAddDays(d(1900, 3, 1), 50000));
    EXPECT_EQ(d(1900, 3, 1), calAddDays(stepped, -50000));
    EXPECT_EQ(521725, calWeeksBetween(d(1, 1, 1), d(9999, 12, 31)));
    EXPECT_EQ(0, calWeeksBetween(d(2024, 1, 1), INT_MAX)); // INT_MAX is no date
    // Year 0 and the start of year 1 have weekdays like any other day.
    int wd = calDayOfWeek(1, 0, 0);
    // Steps the date by hand because calAddDays does not go below year 1, and this walk starts in
    // year 0.
    for (int date = d(0, 1, 1); date < d(3, 1, 1);) {
        const int w = calDayOfWeek(date % 100, date / 100 % 100, date / 10000);
        ASSERT_GE(w, 0) << date;
        ASSERT_EQ(wd, w) << date;
        wd = (wd + 1) % 7;
        int next = date % 100 + 1, month = date / 100 % 100, year = date / 10000;
        // The day table is indexed by the leap flag and then by the month from 0.
        if (next > calMonthDays[calIsLeapYear(year)][month]) {
            next = 1;
            // Past December, month 11, the month returns to 0 and the year goes up.
            if (++month > 11) {
                month = 0;
                ++year;
            }
        }
        date = calMakeDate(year, month, next);
    }
    // Instants in years no date can hold have no date.
    caltest::useUtc();
    EXPECT_EQ(0, calDateOfTime(INT64_C(6776776000000))); // year 214748
    EXPECT_EQ(0, calDateOfTime(INT64_C(253402300800)));  // 1 January 10000
    // This instant does not fit in 32 signed bits, so it also checks that the time is handled as
    // 64 bits.
    EXPECT_EQ(d(2100, 1, 1), calDateOfTime(INT64_C(4102444800)));
    EXPECT_STREQ("    -          ", calDateText(INT_MAX));
}

TEST(CalDate, DateTextAndClockTimes)
{
    caltest::useUtc();
    EXPECT_STREQ(calDateText(d(2024, 1, 1)), "Mon Jan  1 2024");
    EXPECT_STREQ(calDateText(d(2024, 12, 25)), "Wed Dec 25 2024");
    // The text for no date has the same 15 characters as a real one, where the day is padded to
    // two places.
    EXPECT_STREQ(calDateText(0), "    -          ");
    EXPECT_STREQ(calDateText(INT_MAX), "    -          ");
    int64_t t = 1709210700; // 2024-02-29 12:45:00 UTC
    EXPECT_EQ(calDateOfTime(t), d(2024, 2, 29));
    // Hours and minutes share one number: 12 * 100 + 45.
    EXPECT_EQ(calHhmmOfTime(t), 1245);
    caltest::setToday(2024, 7, 4);
    EXPECT_EQ(calToday(), d(2024, 7, 4));
    // The hook is global; cleared here so that the fixed day does not reach later tests.
    calNowHook = nullptr;
}

// Of the dates on each side of today the closest one counts: 9 March rather than 1 March before
// it, and 12 March rather than 20 March after it.
TEST(CalDate, NearestDatesAroundToday)
{
    caltest::setToday(2024, 3, 10);
    int last, today, next;
    calIntNode *list =
        listOf({d(2024, 3, 1), d(2024, 3, 9), d(2024, 3, 10), d(2024, 3, 12), d(2024, 3, 20)});
    calNearestDates(list, &last, &today, &next);
    EXPECT_EQ(last, d(2024, 3, 9));
    EXPECT_EQ(today, d(2024, 3, 10));
    EXPECT_EQ(next, d(2024, 3, 12));
    calIntListRelease(list);
    calNearestDates(nullptr, &last, &today, &next);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(today, 0);
    // A missing next date is INT_MAX rather than 0, so it compares as later than any date.
    EXPECT_EQ(next, INT_MAX);
    calNowHook = nullptr;
}

// Element 0 holds the count and the items follow. Sorting leaves the count of 5 in place and keeps
// both threes.
TEST(CalDate, CountedArrays)
{
    int a[] = {5, 9, 3, 7, 3, 1};
    calSortCountedArray(a);
    EXPECT_EQ(std::vector<int>(a, a + 6), (std::vector<int>{5, 1, 3, 3, 7, 9}));
    int src[] = {INT_MAX}, dst[5];
    // INT_MAX in place of a count means all: with 4 it becomes the count 4 and the items 0 to 3,
    // so the target needs five ints.
    calExpandCountedArray(dst, src, 4);
    EXPECT_EQ(std::vector<int>(dst, dst + 5), (std::vector<int>{4, 0, 1, 2, 3}));
    int src2[] = {2, 8, 9};
    // An ordinary array is copied as it is; 8 and 9 stay although they lie outside 0 to 3.
    calExpandCountedArray(dst, src2, 4);
    EXPECT_EQ(std::vector<int>(dst, dst + 3), (std::vector<int>{2, 8, 9}));
}

// The lists are sorted and may hold duplicates, which are matched one for one: {1, 1, 2} less {1}
// leaves {1, 2}, and a merge keeps both threes. A null pointer is the empty list. Clipping
// includes both bounds, and bounds in reverse order give an empty list.
TEST(CalIntList, SetOperations)
{
    EXPECT_EQ(take(calIntListMerge(listOf({1, 3}), listOf({3, 4}))),
              (std::vector<int>{1, 3, 3, 4}));
    EXPECT_EQ(take(calIntListMerge(nullptr, listOf({2}))), (std::vector<int>{2}));
    EXPECT_EQ(take(calIntListSubtract(listOf({1, 1, 2}), listOf({1}))), (std::vector<int>{1, 2}));
    EXPECT_EQ(take(calIntListSubtract(listOf({1, 2, 5, 7}), listOf({0, 2, 6, 7, 9}))),
              (std::vector<int>{1, 5}));
    EXPECT_EQ(take(calIntListIntersect(listOf({1, 1, 2}), listOf({1, 2}))),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(take(calIntListIntersect(listOf({1, 4, 6, 8}), listOf({2, 4, 8}))),
              (std::vector<int>{4, 8}));
    EXPECT_EQ(take(calIntListIntersect(listOf({1, 4}), nullptr)), (std::vector<int>{}));
    EXPECT_EQ(take(calIntListClip(2, 8, listOf({1, 5, 9}))), (std::vector<int>{5}));
    EXPECT_EQ(take(calIntListClip(10, 20, listOf({1, 5, 9}))), (std::vector<int>{}));
    EXPECT_EQ(take(calIntListClip(8, 2, listOf({1, 5, 9}))), (std::vector<int>{}));
    EXPECT_EQ(take(calIntListClip(1, 9, listOf({1, 5, 9}))), (std::vector<int>{1, 5, 9}));
}

TEST(CalIntList, InsertRemoveAndQueries)
{
    calIntNode *l = nullptr;
    for (int v : {5, 1, 9, 5, 3})
        l = calIntListInsert(v, l);
    EXPECT_EQ(caltest::values(l), (std::vector<int>{1, 3, 5, 9}));
    l = calIntListRemove(1, l);
    // Removing a value that is not in the list leaves it unchanged.
    l = calIntListRemove(42, l);
    EXPECT_EQ(caltest::values(l), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(calIntListCount(l), 3);
    // Positions count from 1; position 0 and positions past the end give 0.
    EXPECT_EQ(calIntListNth(0, l), 0);
    EXPECT_EQ(calIntListNth(2, l), 5);
    EXPECT_EQ(calIntListNth(4, l), 0);
    EXPECT_TRUE(calIntListContains(9, l));
    EXPECT_FALSE(calIntListContains(4, l));
    calIntNode *copy = calIntListCopy(l);
    EXPECT_TRUE(calIntListEqual(l, copy));
    // Changing the copy makes the two differ, so it has nodes of its own and both lists are
    // released below.
    copy = calIntListRemove(9, copy);
    EXPECT_FALSE(calIntListEqual(l, copy));
    EXPECT_TRUE(calIntListEqual(nullptr, nullptr));
    calIntListRelease(l);
    calIntListRelease(copy);
    // Both ends are included; a range that runs backwards gives null.
    EXPECT_EQ(take(calDaysInRange(d(2024, 2, 27), d(2024, 3, 1))),
              (std::vector<int>{d(2024, 2, 27), d(2024, 2, 28), d(2024, 2, 29), d(2024, 3, 1)}));
    EXPECT_EQ(calDaysInRange(d(2024, 3, 1), d(2024, 2, 1)), nullptr);
}

TEST(CalIntList, PoolRecyclesReleasedNodes)
{
    // Empties the pool first, so the node released below is the one the next request gets back.
    calIntPoolFree();
    calIntNode *a = calIntNodeNew(1);
    calIntListRelease(a);
    calIntNode *b = calIntNodeNew(2);
    EXPECT_EQ(a, b); // the released node came back
    EXPECT_EQ(b->value, 2);
    // A recycled node must not keep an old link, or it would drag other nodes into a new list.
    EXPECT_EQ(b->next, nullptr);
    calIntListRelease(b);
    calIntPoolFree();
}

TEST(CalIntList, Cells)
{
    calIntCell *cell = calCellNew();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(calCellPop(cell), nullptr);
    EXPECT_EQ(calCellPopOrNull(cell), nullptr);
    calCellSet(cell, listOf({4, 6}));
    calIntNode *n = calCellPop(cell);
    EXPECT_EQ(n->value, 4);
    // Popping cuts the head off the list, so the release below returns only the 4 and leaves the 6
    // in the cell.
    EXPECT_EQ(n->next, nullptr);
    calIntListRelease(n);
    EXPECT_EQ(calCellIsFull(cell), 0);
    calCellFree(cell);
}
