// Tests of calendar evaluation: the dates of expressions within windows, fiscal years,
// quarters and weeks, calendar status against an injected today, arrays and bounded walks.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/reserve/calexpr.h"
#include "caltest.h"

using caltest::d;

namespace
{

// The dates an expression selects within from..to (dates as people write them).
std::vector<int> eval(const char *text, int from, int to)
{
    calExprNode *tree = calParseCalendar(text, "joe");
    EXPECT_NE(tree, nullptr) << text << ": " << calErrText;
    std::vector<int> out = caltest::take(calEvalExpr(from, to, tree));
    calFreeTree(tree);
    return out;
}

int weekday(int date)
{
    return calDayOfWeek(date % 100, date / 100 % 100, date / 10000);
}
int monthLength(int date)
{
    return calMonthDays[calIsLeapYear(date / 10000)][date / 100 % 100];
}

const int kFrom2024 = 20240001, kTo2024 = 20241131;

} // namespace

TEST(CalEval, FirstAndLastMondaysOfEachMonth)
{
    std::vector<int> first = eval("2024:*:mon(1)", kFrom2024, kTo2024);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first.front(), d(2024, 1, 1));
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(weekday(first[i]), 1);
        EXPECT_EQ(first[i] / 100 % 100, static_cast<int>(i));
        EXPECT_LE(first[i] % 100, 7);
    }
    std::vector<int> last = eval("2024:*:mon(-1)", kFrom2024, kTo2024);
    ASSERT_EQ(last.size(), 12u);
    EXPECT_EQ(last.front(), d(2024, 1, 29));
    EXPECT_EQ(last.back(), d(2024, 12, 30));
    for (int date : last) {
        EXPECT_EQ(weekday(date), 1);
        EXPECT_GT(date % 100 + 7, monthLength(date));
    }
}

TEST(CalEval, DaysMonthsAndYears)
{
    EXPECT_EQ(eval("2024:*:1-5", kFrom2024, kTo2024).size(), 60u);
    EXPECT_EQ(eval("*:3,5:1", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 3, 1), d(2024, 5, 1)}));
    EXPECT_EQ(eval("*:mar-may:*", kFrom2024, kTo2024).size(), 92u);
    EXPECT_EQ(eval("*:nov-:*", kFrom2024, kTo2024).size(), 61u);
    EXPECT_EQ(eval("*:month(-1):day(-1)", kFrom2024, kTo2024), (std::vector<int>{d(2024, 12, 31)}));
    EXPECT_EQ(eval("*:*:day(1,*,10)", kFrom2024, d(2024, 1, 31)),
              (std::vector<int>{d(2024, 1, 1), d(2024, 1, 11), d(2024, 1, 21), d(2024, 1, 31)}));
    EXPECT_EQ(eval("yy(2024,2026,2):jan:1", kFrom2024, d(2026, 12, 31)),
              (std::vector<int>{d(2024, 1, 1), d(2026, 1, 1)}));
    EXPECT_EQ(eval("2025-:jan:1", kFrom2024, d(2026, 12, 31)),
              (std::vector<int>{d(2025, 1, 1), d(2026, 1, 1)}));
    EXPECT_EQ(eval("range(2024/3/1,2024/3/10):*", kFrom2024, kTo2024).size(), 10u);
    EXPECT_EQ(eval("range(2024/12/30):*", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 12, 30), d(2024, 12, 31)}));
    EXPECT_EQ(eval("(2024/1/15, 2024/1/1, 2023/5/5)", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 1, 1), d(2024, 1, 15)}));
}

// Selections walk downwards with a negative step: {3,1,-1} visits 3, 2 and 1.
TEST(CalEval, DescendingSelections)
{
    const struct {
        const char *text;
        int from, to;
        std::vector<int> dates;
    } cases[] = {
        {"*:month(3,1,-1):1", kFrom2024, kTo2024, {d(2024, 1, 1), d(2024, 2, 1), d(2024, 3, 1)}},
        {"yy(2026,2024,-2):jan:1", kFrom2024, d(2026, 12, 31), {d(2024, 1, 1), d(2026, 1, 1)}},
        {"*:jan:day(3,1,-1)", kFrom2024, kTo2024, {d(2024, 1, 1), d(2024, 1, 2), d(2024, 1, 3)}},
        {"*:jan:mon(-1,-2,-1)", kFrom2024, kTo2024, {d(2024, 1, 22), d(2024, 1, 29)}},
        {"*:jan:day(*,29,-1)",
         kFrom2024,
         kTo2024,
         {d(2024, 1, 29), d(2024, 1, 30), d(2024, 1, 31)}},
        {"*:feb:day(40,28,-1)", kFrom2024, kTo2024, {d(2024, 2, 28), d(2024, 2, 29)}},
        {"*:jan:day(-1,3,1)", kFrom2024, kTo2024, {}}, // known only once counted: runs against
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval(c.text, c.from, c.to), c.dates) << c.text;

    calIntNode *list = caltest::listOf({10, 20, 30, 40, 50});
    const struct {
        calSelection s;
        std::vector<int> picked;
    } selections[] = {
        {{3, 1, -1}, {10, 20, 30}}, {{-1, -3, -1}, {30, 40, 50}}, {{INT_MAX, 1, -2}, {10, 30, 50}},
        {{9, 4, -1}, {40, 50}},     {{2, 2, -5}, {20}},           {{1, 3, 0}, {}},
    };
    for (const auto &c : selections)
        EXPECT_EQ(caltest::take(calSelectPositions(&c.s, list)), c.picked)
            << c.s.first << "," << c.s.last << "," << c.s.step;
    calIntListRelease(list);
}

TEST(CalEval, FiscalYearsAndQuarters)
{
    ASSERT_EQ(calFiscalStartMonth, 7);
    std::vector<int> fy = eval("fy(2024):*", d(2023, 1, 1), kTo2024);
    ASSERT_EQ(fy.size(), 366u);
    EXPECT_EQ(fy.front(), d(2023, 8, 1));
    EXPECT_EQ(fy.back(), d(2024, 7, 31));
    std::vector<int> fyq = eval("fy(2024):quarter(1):1", d(2023, 1, 1), kTo2024);
    EXPECT_EQ(fyq, (std::vector<int>{d(2023, 8, 1), d(2023, 9, 1), d(2023, 10, 1)}));

    std::vector<int> q2 = eval("*:quarter(2):*", kFrom2024, kTo2024);
    ASSERT_EQ(q2.size(), 91u);
    EXPECT_EQ(q2.front(), d(2024, 4, 1));
    EXPECT_EQ(q2.back(), d(2024, 6, 30));
    EXPECT_EQ(eval("*:quarter:1", kFrom2024, kTo2024).size(), 12u);
    // Negative quarter positions count back from the number of months, not of quarters.
    EXPECT_EQ(eval("*:quarter(-10):1", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 7, 1), d(2024, 8, 1), d(2024, 9, 1)}));
    EXPECT_EQ(eval("*:quarter(1,2,1):1", kFrom2024, kTo2024).size(), 6u);
    // With a step each visit runs on to the months before the next visit.
    EXPECT_EQ(eval("*:quarter(1,1,2):1", kFrom2024, kTo2024).size(), 6u);
}

// Dates reach back to year 100 (and years 1 to 99 through negative years), under the leap
// rule of their time; fiscal years run up to the one that begins in the last year.
TEST(CalEval, TheCalendarsWholeRangeOfYears)
{
    const struct {
        const char *text;
        int from, to;
        size_t count;
        int first, last;
    } cases[] = {
        {"(1700/2/29)", d(1700, 1, 1), d(1700, 12, 31), 1, d(1700, 2, 29), d(1700, 2, 29)},
        {"range(1700/2/28,1700/3/1):*", d(1700, 1, 1), d(1700, 12, 31), 3, d(1700, 2, 28),
         d(1700, 3, 1)},
        {"*:feb:*", d(1700, 1, 1), d(1700, 12, 31), 29, d(1700, 2, 1), d(1700, 2, 29)},
        {"*:feb:*", d(1800, 1, 1), d(1800, 12, 31), 28, d(1800, 2, 1), d(1800, 2, 28)},
        // No days are dropped in 1752.
        {"range(1752/9/1,1752/9/30):*", d(1752, 1, 1), d(1752, 12, 31), 30, d(1752, 9, 1),
         d(1752, 9, 30)},
        {"(100/1/1)", d(100, 1, 1), d(100, 12, 31), 1, d(100, 1, 1), d(100, 1, 1)},
        {"range(100/2/28,100/3/1):*", d(100, 1, 1), d(100, 12, 31), 3, d(100, 2, 28), d(100, 3, 1)},
        {"(-1850/6/1)", d(1, 1, 1), d(100, 12, 31), 1, d(50, 6, 1), d(50, 6, 1)},
        {"(99/12/31)", d(1999, 1, 1), d(1999, 12, 31), 1, d(1999, 12, 31), d(1999, 12, 31)},
        {"range(1899/12/31):*", d(1899, 12, 30), d(1900, 1, 2), 3, d(1899, 12, 31), d(1900, 1, 2)},
        // The fiscal year that begins in August of the last year gives August to December.
        {"fy(*):*:1", d(2024, 1, 1), d(2024, 12, 31), 12, d(2024, 1, 1), d(2024, 12, 1)},
        {"fy(*):*:1", d(9999, 1, 1), d(9999, 12, 31), 12, d(9999, 1, 1), d(9999, 12, 1)},
        {"fy(*):*:*", d(9999, 7, 30), d(9999, 12, 31), 155, d(9999, 7, 30), d(9999, 12, 31)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        calErrno = 0;
        const std::vector<int> dates = eval(c.text, c.from, c.to);
        EXPECT_EQ(0, calErrno) << calErrText;
        EXPECT_EQ(c.count, dates.size());
        if (!dates.empty()) {
            EXPECT_EQ(c.first, dates.front());
            EXPECT_EQ(c.last, dates.back());
        }
    }
    // Year 0 is no date, and year specs keep their own first year.
    for (const auto &[text, message] : {std::pair{"(-1900/1/1)", "Invalid Year spec 0 "},
                                        std::pair{"yy(1899):*", "Invalid Year spec 1899 "}}) {
        EXPECT_EQ(nullptr, calParseCalendar(text, "joe")) << text;
        EXPECT_EQ(CAL_ERR_YEAR, calErrno) << text;
        EXPECT_STREQ(message, calErrText) << text;
    }
    // Every day since year 100 is more than one evaluation may walk.
    calExprNode *tree = calParseCalendar("range(100/1/1):*", "joe");
    ASSERT_NE(nullptr, tree) << calErrText;
    calErrno = 0;
    EXPECT_EQ(nullptr, calEvalExpr(d(100, 1, 1), d(9999, 12, 31), tree));
    EXPECT_EQ(CAL_ERR_TOO_LARGE, calErrno);
    calFreeTree(tree);
}

TEST(CalEval, WeeksByPosition)
{
    // 2024 starts on a Monday: week 1 runs from Sunday 31 December 2023.
    EXPECT_EQ(eval("*:week(2):mon", kFrom2024, kTo2024), (std::vector<int>{d(2024, 1, 8)}));
    EXPECT_EQ(eval("*:week(1):sun", kFrom2024, kTo2024), (std::vector<int>{}));
    EXPECT_EQ(eval("*:week(53):*", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 12, 29), d(2024, 12, 30), d(2024, 12, 31)}));
    EXPECT_EQ(eval("range(2024/1/3,2024/1/20):week(-1):*", kFrom2024, kTo2024),
              (std::vector<int>{d(2024, 1, 14), d(2024, 1, 15), d(2024, 1, 16), d(2024, 1, 17),
                                d(2024, 1, 18), d(2024, 1, 19), d(2024, 1, 20)}));
}

TEST(CalEval, Operators)
{
    // The week from Sunday 7 to Saturday 13 January 2024.
    int sun = d(2024, 1, 7), sat = d(2024, 1, 13);
    EXPECT_EQ(eval("! sat,sun", sun, sat),
              (std::vector<int>{d(2024, 1, 8), d(2024, 1, 9), d(2024, 1, 10), d(2024, 1, 11),
                                d(2024, 1, 12)}));
    EXPECT_EQ(eval("mon || mon", sun, sat), (std::vector<int>{d(2024, 1, 8), d(2024, 1, 8)}));
    EXPECT_EQ(eval("mon-wed && tue-fri", sun, sat),
              (std::vector<int>{d(2024, 1, 9), d(2024, 1, 10)}));
    EXPECT_EQ(eval("thu-", sun, sat), (std::vector<int>{d(2024, 1, 11), d(2024, 1, 12), sat}));
    EXPECT_EQ(eval("day(-1)", sun, sat), (std::vector<int>{sat}));
    EXPECT_EQ(eval("! *", sun, sat), (std::vector<int>{}));
}

TEST(CalEval, StatusAgainstToday)
{
    caltest::setToday(2024, 3, 11); // a Monday
    calCalendar *cal = static_cast<calCalendar *>(calloc(1, sizeof(calCalendar)));
    cal->expression = calParseCalendar("mon", nullptr);
    calUpdateStatus(cal, d(2024, 3, 11));
    EXPECT_EQ(cal->status, 1);
    EXPECT_EQ(cal->lastDate, d(2024, 3, 4));
    EXPECT_EQ(cal->nextDate, d(2024, 3, 18));

    calFreeTree(cal->expression);
    cal->expression = calParseCalendar("(2024/1/1)", nullptr);
    calUpdateStatus(cal, d(2024, 3, 11));
    EXPECT_EQ(cal->status, 0);
    EXPECT_EQ(cal->lastDate, d(2024, 1, 1));
    EXPECT_EQ(cal->nextDate, 0);

    cal->status = -1;
    cal->lastDate = 5;
    calUpdateStatus(cal, d(2024, 3, 11));
    EXPECT_EQ(cal->status, -1);
    EXPECT_EQ(cal->lastDate, 5);
    cal->name = strdup("c");
    calFreeCalendar(cal);
    calNowHook = nullptr;
}

TEST(CalEval, DatesAsArray)
{
    calExprNode *tree = calParseCalendar("*:feb:-1", nullptr);
    ASSERT_EQ(tree, nullptr); // a negative day is no number range
    tree = calParseCalendar("*:feb:day(-1)", nullptr);
    ASSERT_NE(tree, nullptr);
    int *dates = nullptr;
    EXPECT_EQ(calExprToArray(tree, kFrom2024, d(2025, 12, 31), &dates), 2);
    ASSERT_NE(dates, nullptr);
    EXPECT_EQ(dates[0], d(2024, 2, 29));
    EXPECT_EQ(dates[1], d(2025, 2, 28));
    free(dates);
    EXPECT_EQ(calExprToArray(tree, d(2024, 3, 1), d(2024, 3, 31), &dates), 0);
    EXPECT_EQ(dates, nullptr);
    calFreeTree(tree);
}

TEST(CalEval, PeriodsAndPositions)
{
    calPeriod year = {3, d(2024, 1, 1), d(2024, 12, 31), nullptr};
    calPeriod *p = calNthMonths(&year, 2, 14);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start, d(2024, 2, 1));
    EXPECT_EQ(p->end, d(2024, 12, 31)); // cut to the period's last month
    free(p);
    EXPECT_EQ(calNthMonths(&year, 13, 13), nullptr);
    EXPECT_EQ(calNthMonths(&year, 1, 0), nullptr);
    p = calNthWeeks(&year, 0, 0); // week 0 lies before the period and is not cut
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start, d(2023, 12, 24));
    EXPECT_EQ(p->end, d(2023, 12, 30));
    free(p);

    int first, last, step;
    calSelection s = {-2, INT_MAX, 3};
    EXPECT_EQ(calNormalizeTriple(&s, &first, &last, &step, 10), 10);
    EXPECT_EQ(first, 9);
    EXPECT_EQ(step, 3);
    EXPECT_EQ(calNormalizeTriple(nullptr, &first, &last, &step, 7), 7);
    EXPECT_EQ(first, 1);

    calIntNode *list = caltest::listOf({10, 20, 30, 40, 50});
    calSelection every2 = {1, -1, 2}, star = {INT_MAX, INT_MAX, 1}, backwards = {4, 2, 1};
    EXPECT_EQ(caltest::take(calSelectPositions(&every2, list)), (std::vector<int>{10, 30, 50}));
    EXPECT_EQ(caltest::take(calSelectPositions(&star, list)), (std::vector<int>{}));
    EXPECT_EQ(caltest::take(calSelectPositions(&backwards, list)), (std::vector<int>{}));
    calIntListRelease(list);
}

TEST(CalEval, WalksAreBounded)
{
    // Selections that a hand-built tree may carry: a step of 0 or below, huge positions.
    calPeriod year = {3, d(2024, 1, 1), d(2024, 12, 31), nullptr};
    calSelection zero = {1, 12, 0}, negative = {12, 1, -1}, far = {-2000000000, 2, 1};
    for (calSelection *s : {&zero, &negative, &far}) {
        for (int kind : {12, 13, 14, 16}) {
            calMonthNode m = {kind, s, nullptr};
            calPeriod *out = calMonthPeriods(&year, &m);
            int n = 0;
            for (calPeriod *q = out; q != nullptr; q = q->next)
                ++n;
            EXPECT_LE(n, 1100) << kind;
            while (out != nullptr) {
                calPeriod *next = out->next;
                free(out);
                out = next;
            }
        }
        calYearNode y = {2, s, nullptr};
        calPeriod *periods = calYearPeriods(d(2024, 1, 1), d(2024, 12, 31), &y);
        while (periods != nullptr) {
            calPeriod *next = periods->next;
            free(periods);
            periods = next;
        }
    }

    // A calendar that refers to itself is followed only so deep.
    static calCalendar self{};
    self.status = 0;
    calLookupHook = [](const char *) { return &self; };
    self.expression = calParseCalendar("self(1) || mon", nullptr);
    ASSERT_NE(self.expression, nullptr) << calErrText;
    std::vector<int> dates =
        caltest::take(calEvalExpr(d(2024, 1, 7), d(2024, 1, 13), self.expression));
    EXPECT_FALSE(dates.empty());
    for (int date : dates)
        EXPECT_EQ(date, d(2024, 1, 8));
    calLookupHook = nullptr;
    calFreeTree(self.expression);
    self.expression = nullptr;
}

namespace
{

std::string repeated(const std::string &item, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i > 0 ? "," : "") + item;
    return out;
}

// Calendars c0 .. cN where c0 is given and each later one is the previous one twice.
struct Doubling {
    std::vector<calCalendar *> cals;
    static Doubling *current;
    Doubling(const char *base, int depth)
    {
        current = this;
        calLookupHook = [](const char *name) -> calCalendar * {
            for (calCalendar *c : current->cals)
                if (strcmp(c->name, name) == 0)
                    return c;
            return nullptr;
        };
        for (int i = 0; i <= depth; ++i) {
            auto *c = static_cast<calCalendar *>(calloc(1, sizeof(calCalendar)));
            c->name = strdup(("c" + std::to_string(i)).c_str());
            const std::string prev = "c" + std::to_string(i - 1);
            c->expression = calParseCalendar(i == 0 ? base : (prev + " || " + prev).c_str(), "joe");
            EXPECT_NE(nullptr, c->expression) << calErrText;
            cals.push_back(c);
        }
    }
    ~Doubling()
    {
        for (auto it = cals.rbegin(); it != cals.rend(); ++it)
            calFreeCalendar(*it);
        calLookupHook = nullptr;
    }
};
Doubling *Doubling::current = nullptr;

} // namespace

// One evaluation does a bounded amount of work: periods are cut to the window, years no
// date can hold are refused when parsed, and an evaluation past its bound (reference
// fan-out included) answers nothing with its own error.
TEST(CalEval, EvaluationIsBounded)
{
    const int weekFrom = d(2024, 3, 3), weekTo = d(2024, 3, 9);
    // Refused when parsed: years no date can hold, and year specs past the last.
    for (const char *text : {"range(-1900/1/1):1-31,1-31", "(10000/1/1)", "yy(1900,10000,1):*"}) {
        EXPECT_EQ(nullptr, calParseCalendar(text, "joe")) << text;
        EXPECT_EQ(CAL_ERR_YEAR, calErrno) << text;
    }
    // Answered, each day node over the week alone, not over the century before it.
    calErrno = 0;
    EXPECT_EQ(50u * 7,
              eval(("range(1900/1/1):" + repeated("1-31", 50)).c_str(), weekFrom, weekTo).size());
    EXPECT_EQ(
        120u * 7,
        eval(("range(1900/1/1):*:" + repeated("1-31", 120)).c_str(), weekFrom, weekTo).size());
    EXPECT_EQ(366u, eval("range(1912/1/1,2210/2/1):week:*", kFrom2024, kTo2024).size());
    EXPECT_EQ(0u, eval("range(1012/1/1,1310/2/1):week:*", kFrom2024, kTo2024).size());
    EXPECT_EQ(7u, eval("range(1899/12/31):*", weekFrom, weekTo).size());
    EXPECT_EQ(7u, eval("*:week:*", weekFrom, weekTo).size());
    EXPECT_EQ(0, calErrno);

    // Positions count from the period's start, so that walk stays long and meets the bound.
    calExprNode *tree =
        calParseCalendar(("range(1900/1/1):" + repeated("day(1,*,1)", 40)).c_str(), "joe");
    ASSERT_NE(nullptr, tree);
    int *dates = nullptr;
    EXPECT_EQ(0, calExprToArray(tree, weekFrom, weekTo, &dates));
    EXPECT_EQ(nullptr, dates);
    EXPECT_EQ(CAL_ERR_TOO_LARGE, calErrno);
    EXPECT_NE(nullptr, strstr(calErrText, "too large")) << calErrText;
    // The status of a calendar whose evaluation is refused stays as it was.
    caltest::setToday(2024, 3, 11);
    calCalendar cal{};
    cal.status = 1;
    cal.lastDate = d(2024, 3, 4);
    cal.expression = tree;
    calUpdateStatus(&cal, d(2024, 3, 11));
    EXPECT_EQ(CAL_ERR_TOO_LARGE, calErrno);
    EXPECT_EQ(1, cal.status);
    EXPECT_EQ(d(2024, 3, 4), cal.lastDate);
    calNowHook = nullptr;
    calFreeTree(tree);

    // A window open to the end: only dates come back, or the error.
    tree = calParseCalendar("(2024/1/1, 2030/5/5) || range(2024/1/1,2024/1/3):*", "joe");
    calErrno = 0;
    EXPECT_EQ(caltest::take(calEvalExpr(d(2024, 1, 1), INT_MAX, tree)),
              (std::vector<int>{d(2024, 1, 1), d(2024, 1, 1), d(2024, 1, 2), d(2024, 1, 3),
                                d(2030, 5, 5)}));
    calFreeTree(tree);
    tree = calParseCalendar("mon", "joe");
    EXPECT_EQ(nullptr, calEvalExpr(0, INT_MAX, tree));
    EXPECT_EQ(CAL_ERR_TOO_LARGE, calErrno);
    calFreeTree(tree);

    // References that fan out: ten doublings are answered, twenty-four meet the bound.
    {
        Doubling ten("mon", 10);
        calErrno = 0;
        EXPECT_EQ(
            53u << 10,
            caltest::take(calEvalExpr(kFrom2024, kTo2024, ten.cals.back()->expression)).size());
        EXPECT_EQ(0, calErrno);
    }
    {
        Doubling many("mon", 24);
        EXPECT_EQ(nullptr, calEvalExpr(kFrom2024, kTo2024, many.cals.back()->expression));
        EXPECT_EQ(CAL_ERR_TOO_LARGE, calErrno);
        // The next evaluation has its whole allowance again.
        calErrno = 0;
        EXPECT_EQ(53u,
                  caltest::take(calEvalExpr(kFrom2024, kTo2024, many.cals[0]->expression)).size());
        EXPECT_EQ(0, calErrno);
    }
}

// A range over centuries costs what the evaluation window holds of it: the weeks, months and
// quarters a term picks by position are made only where the window can use them. The same
// window's dates come out as when the term is evaluated from the range's start and cut.
TEST(CalEval, LongRangesCostWhatTheWindowHolds)
{
    static calCalendar self{};
    self.status = 0;
    calLookupHook = [](const char *) { return &self; };
    for (const char *text :
         {"range(12/12/1):week:r", "range(1/1/1):week(3,*,2):r", "range(1/1/1):month(1,*,1):r",
          "range(1/1/1):quarter:r", "range(1/1/1):quarter(1,*,2):r", "range(1/1/1):jan,jul:r",
          "range(1/1/1):*:r"}) {
        SCOPED_TRACE(text);
        self.expression = calParseCalendar(text, "joe");
        ASSERT_NE(self.expression, nullptr) << calErrText;
        calErrno = 0;
        calIntListRelease(calEvalExpr(d(9999, 1, 1), INT_MAX, self.expression));
        EXPECT_EQ(calErrno, 0) << calErrText;
        caltest::setToday(2024, 5, 15);
        self.status = 0;
        calUpdateStatus(&self, d(2024, 5, 15));
        calNowHook = nullptr;
        EXPECT_EQ(calErrno, 0) << calErrText;
        calFreeTree(self.expression);
        self.expression = nullptr;
    }
    calLookupHook = nullptr;

    const int to = d(2030, 5, 5);
    for (const char *text :
         {"range(1990/3/15,2030/5/5):week(2,-2,3):mon", "range(1990/3/15):week:sat",
          "range(1990/3/15,2030/5/5):week(-3):*", "range(1990/3/15,2030/5/5):month(5,-3,7):day(2)",
          "range(1990/3/15,2030/5/5):month(-2):day(1)", "range(1990/3/15,2030/5/5):quarter:day(-1)",
          "range(1990/3/15,2030/5/5):quarter(2,-1,2):day(1)", "range(1990/3/15):jan,jul:mon(1)",
          "range(1990/3/15,2030/5/5):3-5,11:1", "range(1990/3/15):*:fri(-1)"}) {
        SCOPED_TRACE(text);
        calExprNode *tree = calParseCalendar(text, "joe");
        ASSERT_NE(tree, nullptr) << calErrText;
        for (int from : {d(2024, 1, 1), d(2027, 2, 14), d(2030, 4, 30)}) {
            std::vector<int> whole = caltest::take(calEvalExpr(d(1990, 1, 1), to, tree));
            std::vector<int> cut;
            for (int date : whole)
                if (date >= from)
                    cut.push_back(date);
            EXPECT_FALSE(whole.empty());
            EXPECT_EQ(caltest::take(calEvalExpr(from, to, tree)), cut) << from;
        }
        calFreeTree(tree);
    }
}
