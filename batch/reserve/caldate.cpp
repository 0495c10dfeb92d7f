// Calendar day arithmetic: packed dates, the leap rule, weekdays, stepping by days, week and
// month counts, date texts and the local date of a clock time.
#define _POSIX_C_SOURCE 200809L // localtime_r on every runtime

#include "batch/reserve/caldate.h"

#include <climits>
#include <cstdio>
#include <ctime>

extern "C" {

const int calMonthDays[2][13] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0}};
const char *const calMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const calWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int64_t (*calNowHook)(void) = nullptr;

} // extern "C"

namespace
{

int yearOf(int date)
{
    return date / 10000;
}
int monthOf(int date)
{
    return date / 100 % 100;
}
int dayOf(int date)
{
    return date % 100;
}

// Month lengths outside 0..11 read as 0 rather than past the table.
int monthLength(int year, int monthIndex)
{
    if (monthIndex < 0 || monthIndex > 11)
        return 0;
    return calMonthDays[calIsLeapYear(year)][monthIndex];
}

bool localBreakdown(int64_t seconds, struct tm *out)
{
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

} // namespace

extern "C" {

// Julian rule up to 1752, Gregorian after; no days are dropped in 1752.
int calIsLeapYear(int year)
{
    if (year <= 1752)
        return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int calMakeDate(int year, int monthIndex, int day)
{
    return year * 10000 + monthIndex * 100 + day;
}

int calPairToInt(int a, int b)
{
    return a * 100 + b;
}

int calAddDays(int date, int n)
{
    int y = yearOf(date), m = monthOf(date), d = dayOf(date);
    for (; n > 0; --n) {
        if (++d > monthLength(y, m)) {
            d = 1;
            if (++m > 11) {
                m = 0;
                ++y;
            }
        }
    }
    for (; n < 0; ++n) {
        if (d >= 2) {
            --d;
            continue;
        }
        if (--m < 0) {
            m = 11;
            --y;
        }
        d = monthLength(y, m);
    }
    return calMakeDate(y, m, d);
}

int calDayOfYear(int day, int monthIndex, int year)
{
    for (int m = 0; m < monthIndex && m < 12; ++m)
        day += monthLength(year, m);
    return day;
}

int calDayOfWeek(int day, int monthIndex, int year)
{
    int doy = calDayOfYear(day, monthIndex, year);
    int e = year - 1;
    int v = doy + (e > 1600 ? (year - 1601) / 400 : 0) + 365 * year + e / 4 -
            (e > 1700 ? e / 100 - 17 : 0) - 371;
    return v % 7;
}

int calWeeksBetween(int from, int to)
{
    if (to < from)
        return 0;
    int weeks = 0;
    for (int d = from; d <= to; d = calAddDays(d, 7))
        ++weeks;
    if (calDayOfWeek(dayOf(to), monthOf(to), yearOf(to)) <
        calDayOfWeek(dayOf(from), monthOf(from), yearOf(from)))
        ++weeks;
    return weeks;
}

int calMonthsBetween(int from, int to)
{
    long months = (static_cast<long>(yearOf(to)) * 12 + monthOf(to)) -
                  (static_cast<long>(yearOf(from)) * 12 + monthOf(from)) + 1;
    return months < 1 ? 0 : static_cast<int>(months);
}

int calDateOfTime(int64_t seconds)
{
    struct tm tm {
    };
    if (!localBreakdown(seconds, &tm))
        return 0;
    return (tm.tm_year + 1900) * 10000 + tm.tm_mon * 100 + tm.tm_mday;
}

int calToday(void)
{
    int64_t now = calNowHook != nullptr ? calNowHook() : static_cast<int64_t>(time(nullptr));
    return calDateOfTime(now);
}

int calHhmmOfTime(int64_t seconds)
{
    struct tm tm {
    };
    if (!localBreakdown(seconds, &tm))
        return 0;
    return tm.tm_hour * 100 + tm.tm_min;
}

const char *calDateText(int date)
{
    static char text[64];
    if (date == 0 || date == INT_MAX) {
        snprintf(text, sizeof text, "    -          ");
        return text;
    }
    int m = monthOf(date);
    int w = calDayOfWeek(dayOf(date), m, yearOf(date));
    snprintf(text, sizeof text, "%s %s %2d %d", w >= 0 && w < 7 ? calWeekdayNames[w] : "???",
             m >= 0 && m < 12 ? calMonthNames[m] : "???", dayOf(date), yearOf(date));
    return text;
}

void calSortCountedArray(int *array)
{
    int n = array[0];
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 1; i < n; ++i) {
            if (array[i] > array[i + 1]) {
                int t = array[i];
                array[i] = array[i + 1];
                array[i + 1] = t;
                swapped = true;
            }
        }
    }
}

} // extern "C"
