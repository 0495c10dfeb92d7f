// Calendar day arithmetic: packed dates, the leap rule, weekdays, stepping by days, week and
// month counts, date texts and the local date of a clock time.
#define _POSIX_C_SOURCE 200809L // localtime_r on every runtime

#include "batch/reserve/caldate.h"
#include "batch/reserve/calwalk.h"

#include <algorithm>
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

int64_t leapYearsThrough(int64_t year)
{
    if (year <= 1752)
        return year / 4;
    auto gregorian = [](int64_t y) { return y / 4 - y / 100 + y / 400; };
    return 1752 / 4 + gregorian(year) - gregorian(1752);
}

// Day 1 is 1 January of year 1, under the leap rule of calIsLeapYear.
int64_t dayNumber(int date)
{
    const int64_t y = yearOf(date);
    return 365 * (y - 1) + leapYearsThrough(y - 1) +
           calDayOfYear(dayOf(date), monthOf(date), yearOf(date));
}

int dateOfDayNumber(int64_t day)
{
    int64_t y = (day - 1) / 366 + 1; // never past the year of day
    while (365 * y + leapYearsThrough(y) < day)
        ++y;
    int64_t rest = day - (365 * (y - 1) + leapYearsThrough(y - 1));
    int m = 0;
    while (rest > monthLength(static_cast<int>(y), m))
        rest -= monthLength(static_cast<int>(y), m++);
    return calMakeDate(static_cast<int>(y), m, static_cast<int>(rest));
}

bool localBreakdown(int64_t seconds, struct tm *out)
{
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

} // namespace

namespace calwalk
{
int64_t dayNumberOf(int date)
{
    return dayNumber(date);
}
} // namespace calwalk

extern "C" {

// Julian rule up to 1752, Gregorian after; no days are dropped in 1752.
int calIsLeapYear(int year)
{
    if (year <= 1752)
        return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Years the int cannot pack saturate rather than wrap.
int calMakeDate(int year, int monthIndex, int day)
{
    const int64_t v =
        static_cast<int64_t>(year) * 10000 + static_cast<int64_t>(monthIndex) * 100 + day;
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

int calPairToInt(int a, int b)
{
    const int64_t v = static_cast<int64_t>(a) * 100 + b;
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

int calIsDate(int date)
{
    const int y = yearOf(date), m = monthOf(date), d = dayOf(date);
    return y >= 1 && y <= CAL_MAX_YEAR && m >= 0 && m <= 11 && d >= 1 && d <= monthLength(y, m);
}

// Dates step through day numbers, so a long step costs no more than a short one; a step
// beyond the dates gives 0 (before year 1) or INT_MAX (after the last year), which are no
// dates. Texts that are no dates step day by day as before.
int calAddDays(int date, int n)
{
    if (calIsDate(date)) {
        const int64_t day = dayNumber(date) + n;
        if (day < 1)
            return 0;
        if (day > dayNumber(calMakeDate(CAL_MAX_YEAR, 11, 31)))
            return INT_MAX;
        return dateOfDayNumber(day);
    }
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
    const int64_t doy = calDayOfYear(day, monthIndex, year);
    const int64_t y = year, e = y - 1;
    // Leap days before the year counted down to year 0 too (the plain quotient stops at 0),
    // and the remainder taken as 0 to 6: the first years' sums are negative.
    const int64_t julianLeaps = e >= 0 ? e / 4 : (e - 3) / 4;
    const int64_t v = doy + (e > 1600 ? (y - 1601) / 400 : 0) + 365 * y + julianLeaps -
                      (e > 1700 ? e / 100 - 17 : 0) - 371;
    return static_cast<int>((v % 7 + 7) % 7);
}

int calWeeksBetween(int from, int to)
{
    if (to < from)
        return 0;
    if (!calIsDate(from) || !calIsDate(to))
        return 0;
    int weeks = static_cast<int>((dayNumber(to) - dayNumber(from)) / 7 + 1);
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
    // Instants outside the years of dates have no date.
    if (!localBreakdown(seconds, &tm) || tm.tm_year < 1 - 1900 || tm.tm_year > CAL_MAX_YEAR - 1900)
        return 0;
    return calMakeDate(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday);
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
