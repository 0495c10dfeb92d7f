// The periods a calendar term covers: years (calendar or fiscal) and, within them, months,
// weeks and quarters picked by name, number or position.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "batch/reserve/calwalk.h"

extern "C" {
// Counted from 0, so 7 makes the fiscal year 2024 run from 1 August 2023 to 31 July 2024. Values
// outside 1 to 11 make fiscal years equal calendar years.
int calFiscalStartMonth = 7;
}

namespace
{

// Week positions this far before a period's first week select only days long before it.
constexpr int64_t kLowestWeek = -1000;

int yearOf(int date)
{
    return date / 10000;
}
// Months inside a date count from 0, as calMakeDate takes them: 20240215 is 15 March 2024.
int monthOf(int date)
{
    return date / 100 % 100;
}
int lastDay(int year, int monthIndex)
{
    return calMonthDays[calIsLeapYear(year)][monthIndex];
}
// Numbers months without a break across year ends, so positions can be added and compared
// directly: December 2023 is 24287 and January 2024 is 24288. firstOfMonth and lastOfMonth turn
// such a number back into dates.
int64_t monthNumber(int date)
{
    return static_cast<int64_t>(yearOf(date)) * 12 + monthOf(date);
}
int firstOfMonth(int64_t number)
{
    return calMakeDate(static_cast<int>(number / 12), static_cast<int>(number % 12), 1);
}
int lastOfMonth(int64_t number)
{
    int y = static_cast<int>(number / 12), m = static_cast<int>(number % 12);
    return calMakeDate(y, m, lastDay(y, m));
}

bool fiscalYearsMove()
{
    return calFiscalStartMonth > 0 && calFiscalStartMonth < 12;
}

// A whole year, or the fiscal year that ends in it; the one that begins in the last year of
// dates holds the dates it has there.
calPeriod *yearPeriod(int kind, int year, bool fiscal, calPeriod *next)
{
    int fs = calFiscalStartMonth;
    // A year past CAL_MAX_YEAR comes from calYearPeriods only for fiscal years that begin in the
    // last year; the end is then cut to its last day.
    if (fiscal && fiscalYearsMove()) {
        const int end = year > CAL_MAX_YEAR ? calMakeDate(CAL_MAX_YEAR, 11, 31)
                                            : calMakeDate(year, fs - 1, lastDay(year, fs - 1));
        return calNewPeriod(kind, calMakeDate(year - 1, fs, 1), end, next);
    }
    return calNewPeriod(kind, calMakeDate(year, 0, 1), calMakeDate(year, 11, 31), next);
}

// Puts the periods of add in front of out.
calPeriod *prepend(calPeriod *out, calPeriod *add)
{
    // A null add, which an empty pick or a used-up allowance gives, leaves out as it was.
    return calAppendList(out, add);
}

} // namespace

namespace calwalk
{

void forEachPosition(int64_t first, int64_t last, int64_t step, int64_t lowest, int64_t highest,
                     const std::function<void(int64_t)> &visit)
{
    // A step of 0 would never move on and would divide by zero below.
    if (step == 0 || lowest > highest)
        return;
    // Straight to the first position inside lowest..highest, then on while inside it and
    // while the evaluation's allowance lasts.
    if (step > 0) {
        last = std::min(last, highest);
        // Rounds the number of steps up, so the walk stays on its own positions: from 1 by 5 with
        // lowest 12, three steps lead to 16, not to 12.
        if (first < lowest)
            first += (lowest - first + step - 1) / step * step;
        for (int64_t p = first; p <= last && !Evaluation::exhausted(); p += step)
            visit(p);
    } else {
        last = std::max(last, lowest);
        // The same going down: from 20 by -3 with highest 10, four steps lead to 8.
        if (first > highest)
            first -= (first - highest - step - 1) / -step * -step;
        for (int64_t p = first; p >= last && !Evaluation::exhausted(); p += step)
            visit(p);
    }
}

namespace
{
// Counts nested evaluations, which share the allowance of the outermost one.
int depth = 0;
int64_t left = -1; // units left to the running evaluation; -1 outside one
} // namespace

Evaluation::Evaluation() : outermost_(depth++ == 0)
{
    // A nested evaluation must not refill the allowance, or nesting would get round the limit.
    if (outermost_)
        left = CAL_EVAL_LIMIT;
}

Evaluation::~Evaluation()
{
    // Back to -1, so that nodes and periods made outside an evaluation are not limited.
    if (--depth == 0)
        left = -1;
}

// Only the outermost evaluation judges the result. Using exactly the last unit already counts as
// too large, because at 0 it cannot be told whether a further unit was refused.
calIntNode *Evaluation::finish(calIntNode *result)
{
    if (!outermost_ || left > 0)
        return result;
    calIntListRelease(result);
    calErrno = CAL_ERR_TOO_LARGE;
    snprintf(calErrText, sizeof calErrText,
             "Calendar evaluation too large: more than %d dates, periods and steps",
             CAL_EVAL_LIMIT);
    return nullptr;
}

// Takes one unit for a node or a period. Once it has returned false it keeps doing so until the
// outermost evaluation ends.
bool Evaluation::charge()
{
    if (left < 0)
        return true;
    if (left == 0)
        return false;
    --left;
    return true;
}

bool Evaluation::exhausted()
{
    return left == 0;
}

// low and high are months counted from 0. Whole months come back even if the period begins or ends
// inside one, and the latest comes first because each is put in front.
calPeriod *monthsOfPeriodWithin(const calPeriod *period, int low, int high, int from, int to)
{
    calPeriod *out = nullptr;
    // Months that end before the window or begin after it are not walked.
    const int64_t first =
        std::max(monthNumber(period->start), from == INT_MIN ? INT64_MIN : monthNumber(from));
    const int end = std::min(period->end, to);
    // Compares dates rather than month numbers, so a month counts as soon as its first day is not
    // past the end.
    for (int64_t m = first; firstOfMonth(m) <= end; ++m) {
        int index = static_cast<int>(m % 12);
        if (index >= low && index <= high)
            out =
                prepend(out, calNewPeriod(period->kind, firstOfMonth(m), lastOfMonth(m), nullptr));
    }
    return out;
}

// Turns each link of the chain into periods inside period, passing over positions that cannot
// touch from..to. What is found later goes in front, so the result is not in date order and
// callers must not count on one.
calPeriod *monthPeriodsWithin(const calPeriod *period, const calMonthNode *chain, int from, int to)
{
    // Period kind 5 is a free date range, so its months are counted; the other kinds are taken as
    // 12 months.
    int n = period->kind == 5 ? calMonthsBetween(period->start, period->end) : 12;
    // The month positions (from the period's first month) and week positions (from its first
    // week) whose periods can touch from..to; the others give nothing the window keeps.
    const bool whole = from == INT_MIN && to == INT_MAX;
    const int64_t month0 = monthNumber(period->start);
    // With a period from August 2023 and a window from October 2023 this is 3, the third month of
    // the period.
    const int64_t lowMonth = whole ? 1 : monthNumber(from) - month0 + 1;
    const int64_t highMonth = whole ? INT_MAX : monthNumber(to) - month0 + 1;
    // Week 1 is the week that holds the period's first day, so it may begin before the period.
    const int sunday =
        calAddDays(period->start, -calDayOfWeek(period->start % 100, monthOf(period->start),
                                                yearOf(period->start)));
    // Without the + 1 of highWeek this can be a week too low, which merely lets in a week outside
    // the window. It is not too high before the first week either: day -10 gives -1, the week that
    // holds it.
    const int64_t lowWeek = whole ? kLowestWeek : (dayNumberOf(from) - dayNumberOf(sunday)) / 7;
    const int64_t highWeek = whole ? INT_MAX : (dayNumberOf(to) - dayNumberOf(sunday)) / 7 + 1;
    calPeriod *out = nullptr;
    for (const calMonthNode *m = chain; m != nullptr; m = m->next) {
        int first, last, step;
        if (m->kind >= 0 && m->kind <= 11) {
            out = prepend(out, monthsOfPeriodWithin(period, m->kind, m->kind, from, to));
        } else if (m->kind == 14) {
            // Kind 14 counts from January and kind 13 from the period's first month: in a fiscal
            // year that begins in August, 1 means January here and August there. -1 is December.
            calNormalizeTriple(m->selection, &first, &last, &step, 12);
            forEachPosition(first, last, step, 1, 12, [&](int64_t p) {
                out = prepend(out, monthsOfPeriodWithin(period, static_cast<int>(p - 1),
                                                        static_cast<int>(p - 1), from, to));
            });
        } else if (m->kind == 15) {
            out = prepend(out, monthsOfPeriodWithin(period, 0, 11, from, to));
        } else if (m->kind == 13) {
            calNormalizeTriple(m->selection, &first, &last, &step, n);
            forEachPosition(first, last, step, std::max<int64_t>(1, lowMonth),
                            std::min<int64_t>(n, highMonth), [&](int64_t p) {
                                out = prepend(out, calNthMonths(period, static_cast<int>(p),
                                                                static_cast<int>(p)));
                            });
        } else if (m->kind == 12) {
            // Outside free ranges negative week positions count back from 53, so -1 is week 53.
            // Positions below 1 are allowed and lie before the first week.
            int w = period->kind == 5 ? calWeeksBetween(period->start, period->end) : 53;
            calNormalizeTriple(m->selection, &first, &last, &step, w);
            forEachPosition(first, last, step, std::max<int64_t>(kLowestWeek, lowWeek),
                            std::min<int64_t>(w, highWeek), [&](int64_t p) {
                                out = prepend(out, calNthWeeks(period, static_cast<int>(p),
                                                               static_cast<int>(p)));
                            });
        } else if (m->kind == 16 && m->selection == nullptr) {
            // Quarters at months 1, 4, 7, ...: from the last one that begins before the window.
            const int64_t start = std::max<int64_t>(1, lowMonth - 2);
            // Rounds start up to the next of 1, 4, 7 and so on: a window from month 5 gives start
            // 3 and so the quarter at 4, which still covers month 5.
            for (int64_t p = start + (3 - (start - 1) % 3) % 3; p <= n && p <= highMonth; p += 3)
                out =
                    prepend(out, calNthMonths(period, static_cast<int>(p),
                                              static_cast<int>(std::min<int64_t>(p + 2, INT_MAX))));
        } else if (m->kind == 16) {
            calNormalizeTriple(m->selection, &first, &last, &step, n);
            // Each visit covers the quarter at p and the months up to the next visit: those
            // that begin after the window, or end before it, are passed over.
            const int64_t lowest =
                step > 0 ? std::max<int64_t>(1, (lowMonth + 5) / 3 - step) : int64_t{1};
            // (highMonth + 2) / 3 is the quarter of highMonth: month 5 gives 2. The one added only
            // makes the bound looser.
            const int64_t highest = std::min<int64_t>(n, (highMonth + 2) / 3 + 1);
            forEachPosition(first, last, step, lowest, highest, [&](int64_t p) {
                // Position 2 covers months 4 to 6 with step 1 and months 4 to 9 with step 2. The
                // cap at INT_MAX keeps large steps within the int parameters of calNthMonths.
                int64_t low = std::min<int64_t>(3 * p - 2, INT_MAX);
                int64_t high = std::min<int64_t>(3 * (p + step) - 3, INT_MAX);
                out = prepend(out,
                              calNthMonths(period, static_cast<int>(low), static_cast<int>(high)));
            });
        }
    }
    return out;
}

// Periods come from malloc and not from the node pool, so they are freed one by one.
void freePeriods(calPeriod *list)
{
    while (list != nullptr) {
        calPeriod *next = list->next;
        free(list);
        list = next;
    }
}

} // namespace calwalk

extern "C" {

// Returns null without touching calErrno when the allowance is used up, since Evaluation::finish
// reports that; a failed malloc sets CAL_ERR_NOMEM. On null, next stays with the caller.
calPeriod *calNewPeriod(int kind, int start, int end, calPeriod *next)
{
    if (!calwalk::Evaluation::charge())
        return nullptr;
    auto *p = static_cast<calPeriod *>(malloc(sizeof(calPeriod)));
    if (p == nullptr) {
        calErrno = CAL_ERR_NOMEM;
        return nullptr;
    }
    p->kind = kind;
    p->start = start;
    p->end = end;
    p->next = next;
    return p;
}

// other ends up in front of list. Only other is walked to its end, so adding a short piece to a
// long result stays cheap.
calPeriod *calAppendList(calPeriod *list, calPeriod *other)
{
    if (other == nullptr)
        return list;
    calPeriod *last = other;
    while (last->next != nullptr)
        last = last->next;
    last->next = list;
    return other;
}

// Negative positions count back from count: with 12, -1 becomes 12 and -3 becomes 10. last is cut
// to count, which also settles an open end of INT_MAX, but values below 1 can remain and are left
// to forEachPosition.
int calNormalizeTriple(const calSelection *selection, int *first, int *last, int *step, int count)
{
    if (selection == nullptr) {
        *first = 1;
        *last = count;
        *step = 1;
        return *last;
    }
    int64_t f = selection->first, l = selection->last;
    if (f < 0)
        f = count + f + 1;
    if (l < 0)
        l = count + l + 1;
    *first = static_cast<int>(std::max<int64_t>(f, INT_MIN));
    *last = static_cast<int>(std::min<int64_t>(std::max<int64_t>(l, INT_MIN), count));
    *step = selection->step;
    return *last;
}

calPeriod *calYearPeriods(int from, int to, const calYearNode *chain)
{
    calPeriod *out = nullptr;
    // The year after the window's, but never past the years a date can hold; a fiscal year may
    // end after them when it begins in the last.
    const int lastYear = std::min(yearOf(to) + 1, CAL_MAX_YEAR);
    // The fiscal year after the window's last year may already have begun inside the window, hence
    // the year added.
    const int lastFiscal = std::min(yearOf(to) + 1, CAL_MAX_YEAR + (fiscalYearsMove() ? 1 : 0));
    for (const calYearNode *y = chain; y != nullptr; y = y->next) {
        const bool fiscal = y->kind == 1 || y->kind == 4;
        const int upTo = fiscal ? lastFiscal : lastYear;
        if (y->kind == 5) {
            if (y->range == nullptr)
                continue;
            // The range is cut at the window's end and dropped if it begins after it. A range that
            // ends before from is kept.
            int end = std::min(y->range->last, to);
            if (y->range->first <= end)
                out = prepend(out, calNewPeriod(5, y->range->first, end, nullptr));
        } else if (y->kind == 3 || y->kind == 4) {
            for (int year = std::max(yearOf(from), 1); year <= upTo; ++year)
                out = prepend(out, yearPeriod(y->kind, year, y->kind == 4, nullptr));
        } else if ((y->kind == 1 || y->kind == 2) && y->range != nullptr) {
            int first, last, step;
            // Negative and open ends refer to the year after the window's last: with a window
            // ending in 2024, -1 is 2025.
            calNormalizeTriple(y->range, &first, &last, &step, yearOf(to) + 1);
            calwalk::forEachPosition(first, last, step, CAL_MIN_YEAR, upTo, [&](int64_t year) {
                out = prepend(out,
                              yearPeriod(y->kind, static_cast<int>(year), y->kind == 1, nullptr));
            });
        }
    }
    return out;
}

calPeriod *calMonthsOfPeriod(const calPeriod *period, int low, int high)
{
    return calwalk::monthsOfPeriodWithin(period, low, high, INT_MIN, INT_MAX);
}

// Positions count from the period's first month, and the end is cut to the period: in August 2023
// to July 2024, 4 to 6 gives November to January and 10 to 15 gives May to July. A start past the
// end gives null.
calPeriod *calNthMonths(const calPeriod *period, int first, int last)
{
    if (last <= 0 || first < 1)
        return nullptr;
    int64_t startMonth = monthNumber(period->start) + first - 1;
    int64_t periodEnd = monthNumber(period->end);
    if (startMonth > periodEnd)
        return nullptr;
    int64_t endMonth = std::min<int64_t>(monthNumber(period->start) + last - 1, periodEnd);
    return calNewPeriod(period->kind, firstOfMonth(startMonth), lastOfMonth(endMonth), nullptr);
}

// Gives whole weeks that are not cut to the period. Week 2 covers days 7 to 13 after the first day
// of week 1, and positions below 1 reach back before it.
calPeriod *calNthWeeks(const calPeriod *period, int first, int last)
{
    if (last < first)
        return nullptr;
    int start = period->start;
    int sunday = calAddDays(start, -calDayOfWeek(start % 100, monthOf(start), yearOf(start)));
    return calNewPeriod(period->kind, calAddDays(sunday, 7 * (first - 1)),
                        calAddDays(sunday, 7 * (last - 1) + 6), nullptr);
}

calPeriod *calMonthPeriods(const calPeriod *period, const calMonthNode *chain)
{
    return calwalk::monthPeriodsWithin(period, chain, INT_MIN, INT_MAX);
}

} // extern "C"
