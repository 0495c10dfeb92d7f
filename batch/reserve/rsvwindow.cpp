// Reservation time windows: absolute and recurring window texts, the next occurrence of a
// time of week, durations, week keys, per-week windows, instances and their texts, and the
// window checks of the requests.
#define _POSIX_C_SOURCE 200809L // localtime_r on every runtime

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/reserve/caldate.h"
#include "batch/reserve/caltimes.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

// Turns window texts of the form start-end into instants, durations and week keys. A side is
// either a count of seconds or a time of week, and RsvTime_next resolves both: a number comes back
// as it stands, while a time of week is placed on a calendar day and handed to wallClockAt, which
// finds the instant at which the local clock shows it. Instances chain such calls, looking the end
// up from the start, so they follow clock changes. Dates travel as packed integers whose month
// counts from 0. The request checks return 0 or one of the codes below.
constexpr int kBadTime = 36;
constexpr int kBeginPast = 247;
constexpr int kEndPast = 248;
// Returned when one side of a recurring window names a day and the other does not.
constexpr int kDayOnBothSides = 337;
// More than any clock change moves a local time.
constexpr int64_t kBeyondClockChange = 3 * 3600;

// A time of week: hours with fraction and the day (0 when absent); false when it does not
// parse.
bool timeOfWeek(const std::string &side, double *hours, int *day)
{
    // The parser takes a writable buffer, so it works on a copy and the caller's text stays as it
    // was.
    std::string copy = side;
    *hours = 0;
    *day = 0;
    return calTimeOfDayToHoursD(copy.data(), hours, day) == 0;
}

// Seconds since the epoch of a broken-down time read as UTC (month index from 0), on the
// Gregorian calendar the runtime's local times use.
int64_t wallSeconds(int64_t year, int monthIndex, int mday, int hour, int minute, int second)
{
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February belong to the year before. For 1 January 1970, y is 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4 * 146097 + 135080 - 719468 gives day 0.
    const int64_t m = monthIndex + 1;
    const int64_t y = year - (m <= 2);
    // Integer division truncates toward zero, so a negative year is shifted by 399 to round down,
    // which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + mday - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The local clock's offset from UTC at an instant.
bool offsetAt(int64_t when, int64_t *offset)
{
    struct tm tm {
    };
    // The local fields read as if they were UTC, less the instant itself, leave the offset: a
    // clock two hours ahead of UTC gives 7200. Nothing is stored on failure.
    if (!rsvplan::localTime(when, &tm))
        return false;
    *offset =
        wallSeconds(tm.tm_year + 1900LL, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) -
        when;
    return true;
}

int64_t toSeconds(const std::string &s)
{
    return static_cast<int64_t>(strtoll(s.c_str(), nullptr, 10));
}

// The first start after the disabled ranges that hold the start's day.
int64_t skipDisabled(int64_t start, const std::string &startSide, ListHead *disabled)
{
    if (disabled == nullptr)
        return start;
    // The walk ends at null or back at the list head. It relies on ranges in ascending order,
    // because it stops at the first one that begins after the start's day.
    for (ListEntry *p = listGetFrontEntry(disabled); p != nullptr && p != (ListEntry *)disabled;
         p = p->forw) {
        auto *r = reinterpret_cast<RsvDateRange *>(p);
        RsvDate day{};
        // The day is worked out again for each range, since a start moved out of one range may
        // land in the next.
        RsvDate_fromTime(start, &day);
        if (RsvDate_before(&day, &r->start, 0))
            break;
        if (RsvDate_before(&day, &r->end, 1)) {
            // The search resumes at midnight after the range's last day, so that last day counts
            // as disabled in full.
            const int64_t after =
                rsvplan::midnightOf(rsvplan::unpacked(calAddDays(rsvplan::packed(r->end), 1)));
            start = RsvTime_next(startSide.c_str(), after, 1);
        }
    }
    return start;
}

// The common start of both window checks: the trace, a missing window, the two sides.
bool checkEntry(const char *fn, const char *window, std::string &s, std::string &e)
{
    rsvplan::enter(fn);
    // A null window is logged just while tracing is on, but fails either way; s and e are filled
    // only when the window has a dash.
    if (window == nullptr && rsvplan::tracing())
        qz_logMsg(LOG_DEBUG, "%s: function called with NULL input", fn);
    return window != nullptr && rsvplan::splitWindow(window, s, e);
}

} // namespace

namespace rsvplan
{

bool localTime(int64_t when, struct tm *out)
{
    // localtime_r fills the caller's struct, so results held by nested calls do not overwrite each
    // other as they would in localtime's static buffer.
    time_t t = static_cast<time_t>(when);
    return localtime_r(&t, out) != nullptr;
}

int64_t makeTime(struct tm *tm)
{
    // mktime also normalises the caller's fields in place, and its failure value -1 is at the same
    // time a valid instant, one second before the epoch.
    return static_cast<int64_t>(mktime(tm));
}

std::string ctimeText(int64_t when)
{
    struct tm tm {
    };
    // The line break is kept even on failure, so callers can strip the last character without
    // testing for an empty text.
    if (!localTime(when, &tm))
        return "\n";
    char buf[64];
    // The layout is that of ctime, with the day padded: the epoch in UTC reads "Thu Jan  1
    // 00:00:00 1970". The remainders keep the table indexes in range.
    snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", calWeekdayNames[tm.tm_wday % 7],
             calMonthNames[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             tm.tm_year + 1900);
    return buf;
}

int64_t wallClockAt(int date, int hour, int minute, int64_t notBefore)
{
    // The packed date holds the year, the month from 0 and the day as decimal digits: 10 March
    // 2024 is 20240210.
    const int64_t wall = wallSeconds(date / 10000, date / 100 % 100, date % 100, hour, minute, 0);
    // Every offset the day can have is in force within two days of it, on one side or the
    // other; an instant shows the time when its own offset maps it there.
    int64_t before = 0, after = 0;
    if (!offsetAt(wall - 2 * 86400, &before) || !offsetAt(wall + 2 * 86400, &after))
        return -1;
    int64_t showings[2];
    int n = 0;
    // An offset's candidate counts only if that offset is in force at the candidate itself. When
    // the clock goes back from 03:00 to 02:00, offsets 7200 and 3600 put 02:30 at 00:30 and 01:30
    // UTC, and both pass. When the two offsets agree, the same instant is stored once.
    for (int64_t offset : {before, after}) {
        int64_t actual = 0;
        const int64_t t = wall - offset;
        if (offsetAt(t, &actual) && actual == offset && (n == 0 || showings[0] != t))
            showings[n++] = t;
    }
    if (n == 2 && showings[1] < showings[0])
        std::swap(showings[0], showings[1]);
    // Of two showings the earlier wins unless it lies before notBefore. A single showing is
    // returned even if it is earlier than notBefore.
    if (n > 0)
        return n == 2 && showings[0] < notBefore ? showings[1] : showings[0];
    // Skipped: the clock jumps from before the time to past it, between these two instants.
    int64_t lo = wall - std::max(before, after), hi = wall - std::min(before, after);
    // Bisects for the jump, keeping lo on the smaller offset, the one in force before it. If the
    // clock goes from 02:00 to 03:00 at 01:00 UTC, 02:30 searches between 00:30 and 01:30 UTC and
    // ends with hi at 01:00 UTC, which the clock shows as 03:00.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t offset = 0;
        if (offsetAt(mid, &offset) && offset == std::min(before, after))
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

int64_t midnightOf(const RsvDate &day)
{
    // Where a clock change skips midnight, this is the first instant after the jump, so the day
    // still has a beginning.
    return wallClockAt(packed(day), 0, 0);
}

int packed(const RsvDate &day)
{
    return calMakeDate(day.year, day.mon, day.mday);
}

RsvDate unpacked(int date)
{
    // The month stays an index from 0, as in struct tm: 20240210 becomes year 2024, mon 2, mday
    // 10.
    RsvDate d{};
    d.year = date / 10000;
    d.mon = date / 100 % 100;
    d.mday = date % 100;
    d.wday = calDayOfWeek(d.mday, d.mon, d.year);
    return d;
}

bool splitWindow(const char *window, std::string &start, std::string &end)
{
    if (window == nullptr)
        return false;
    // The first dash divides the text and later ones stay in the end side. Without a dash, start
    // and end are left untouched.
    const char *dash = strchr(window, '-');
    if (dash == nullptr)
        return false;
    start.assign(window, dash);
    end.assign(dash + 1);
    return true;
}

bool fitsField(const char *text, size_t max)
{
    if (text == nullptr || *text == '\0')
        return false;
    // Looking one character past max is enough to recognise a text that is too long. White space
    // makes strcspn stop short of n, so it fails anywhere in the text.
    const size_t n = strnlen(text, max + 1);
    return n <= max && strcspn(text, " \t\r\n\v\f") == n;
}

int windowFormError(const char *window, int recurring)
{
    std::string s, e;
    if (!fitsField(window, kStateWindowMax) || !splitWindow(window, s, e))
        return kBadTime;
    // A side of at most 18 digits fits int64_t, so toSeconds cannot saturate on one that passes.
    if (recurring == 0) {
        // Each side is an instant of a year the dates can hold.
        for (const std::string *side : {&s, &e})
            if (!digitsOnly(*side) || side->size() > 18 || calDateOfTime(toSeconds(*side)) == 0)
                return kBadTime;
        return 0;
    }
    double h1 = 0, h2 = 0;
    int d1 = 0, d2 = 0;
    if (!timeOfWeek(s, &h1, &d1) || !timeOfWeek(e, &h2, &d2))
        return kBadTime;
    if ((d1 == 0) != (d2 == 0))
        return kDayOnBothSides;
    // Hours are compared only within one named day. Without days, 22:00 to 6:00 is accepted as
    // running past midnight, and differing days may wrap round the end of the week.
    if (d1 == d2 && d1 != 0 && h1 > h2)
        return kEndPast;
    // Equal sides would make a window of no length, with or without a day.
    if (d1 == d2 && h1 == h2)
        return kEndPast;
    return 0;
}

} // namespace rsvplan

extern "C" {

int64_t Rsv_now(void)
{
    // A hook, when set, replaces the system clock for everything here that asks for the present
    // time.
    return calNowHook != nullptr ? calNowHook() : static_cast<int64_t>(time(nullptr));
}

int64_t RsvTime_next(const char *text, int64_t reference, int mode)
{
    if (text == nullptr)
        return -1;
    double hours = 0;
    int day = 0;
    // A side that is no time of week is read as seconds since the epoch, so absolute windows pass
    // through the same calls and ignore both reference and mode.
    if (!timeOfWeek(text, &hours, &day))
        return static_cast<int64_t>(strtoll(text, nullptr, 10));
    const int hour = static_cast<int>(hours);
    // Adding a half rounds the fraction back to a whole minute; 8:20 may arrive as 8.33333 and
    // would otherwise be cut to 19 minutes.
    const int minute = static_cast<int>((hours - hour) * 60 + 0.5);
    struct tm ref {
    };
    if (!rsvplan::localTime(reference, &ref))
        return -1;
    const int wday = ref.tm_wday;
    // Times are compared to the minute. In mode 1 a time without a day must be later than the
    // reference minute to fall today, while a named day also accepts the same minute. Mode 3 takes
    // the reference's own day, and mode 2 the next day or the same day a week later.
    const int hm = hour * 60 + minute, refHm = ref.tm_hour * 60 + ref.tm_min;
    int ahead;
    if (mode != 0 && day == 0) {
        ahead = mode == 3 ? 0 : mode == 2 ? 1 : hm > refHm ? 0 : 1;
    } else if (mode != 0 && day % 7 == wday) {
        ahead = mode == 3 ? 0 : mode == 2 ? 7 : hm >= refHm ? 0 : 7;
    } else {
        // Days to the named weekday, wrapping at the week's end: from Wednesday (3) to Friday (5)
        // is 2, from Friday to Monday (1) is 1 - 5 + 7 = 3. Sunday may be given as 7.
        ahead = day >= wday ? day - wday : day - wday + 7;
    }
    const int date = calAddDays(calDateOfTime(reference), ahead);
    // The time as the clock shows it that day, whichever offset is in force then; after the
    // reference when it must come after it.
    return rsvplan::wallClockAt(date, hour, minute, mode == 1 ? reference : INT64_MIN);
}

int64_t RsvTime_nextFromNow(const char *text, int mode)
{
    return RsvTime_next(text, Rsv_now(), mode);
}

int64_t RsvTimeWindow_getDuration(const char *window)
{
    std::string s, e;
    if (!rsvplan::splitWindow(window, s, e))
        return 0;
    // The end is sought from the start, not from now, so that a window running past midnight comes
    // out positive: 22:00 to 6:00 lasts 28800 seconds unless a clock change falls inside it.
    const int64_t start = RsvTime_nextFromNow(s.c_str(), 1);
    int64_t duration = 0;
    // Sides that are no times may read as any number: such a window lasts nothing.
    if (__builtin_sub_overflow(RsvTime_next(e.c_str(), start, 1), start, &duration))
        return 0;
    return duration;
}

int64_t RsvEnt_getDuration(const RsvEnt *entry)
{
    return entry != nullptr ? entry->duration : 0;
}

int64_t RsvEnt_secondsToEnd(const RsvEnt *entry)
{
    std::string s, e;
    if (entry == nullptr || !rsvplan::splitWindow(entry->timeWindow, s, e))
        return 0;
    // For an absolute window the end is fixed, so the result turns negative once it has passed.
    return RsvTime_nextFromNow(e.c_str(), 1) - Rsv_now();
}

void ResWeek_ofTime(int64_t when, ResWeek *key)
{
    if (key == nullptr)
        return;
    struct tm tm {
    };
    rsvplan::localTime(when, &tm);
    const int date = calMakeDate(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday);
    // Weeks run from Sunday to Saturday. A Wednesday has tm_wday 3, so the key reaches three days
    // back and three days ahead, counted in calendar days.
    key->start = rsvplan::unpacked(calAddDays(date, -tm.tm_wday));
    key->start.wday = 0;
    key->end = rsvplan::unpacked(calAddDays(date, 6 - tm.tm_wday));
    key->end.wday = 6;
}

const ResWeek *ResWeek_current(void)
{
    // The result lives in one static key that the next call overwrites; callers do not free it and
    // must copy what they want to keep.
    static ResWeek current;
    ResWeek_ofTime(Rsv_now(), &current);
    return &current;
}

int ResWeek_equal(const ResWeek *a, const ResWeek *b)
{
    // The start alone identifies a week, so the end is not compared. Neither pointer may be null.
    return a->start.mday == b->start.mday && a->start.wday == b->start.wday &&
           a->start.mon == b->start.mon && a->start.year == b->start.year;
}

ResWeek *RsvTimeWindow_getWeeks(const char *window, int *count)
{
    if (count != nullptr)
        *count = 0;
    std::string s, e;
    if (count == nullptr || !rsvplan::splitWindow(window, s, e))
        return nullptr;
    // Both sides are read as plain seconds, so the window has to be an absolute one. The array
    // returned belongs to the caller, and count stays 0 whenever null is returned.
    const int64_t start = toSeconds(s), end = toSeconds(e);
    const int n = calWeeksBetween(calDateOfTime(start), calDateOfTime(end));
    if (n <= 0)
        return nullptr;
    auto *keys = static_cast<ResWeek *>(
        rsvplan::alloc(static_cast<size_t>(n), sizeof(ResWeek), "RsvTimeWindow_getWeeks"));
    if (keys == nullptr)
        return nullptr;
    // Weeks step by calendar days: a fixed 604800 seconds moves an hour at a daylight-saving
    // change and lands in the wrong week from a Saturday or Sunday near midnight.
    ResWeek_ofTime(start, &keys[0]);
    const int sunday = rsvplan::packed(keys[0].start);
    for (int i = 1; i < n; ++i) {
        keys[i].start = rsvplan::unpacked(calAddDays(sunday, 7 * i));
        keys[i].end = rsvplan::unpacked(calAddDays(sunday, 7 * i + 6));
    }
    *count = n;
    return keys;
}

char *RsvTimeWindow_inWeek(const ResWeek *key, const char *window)
{
    std::string s, e;
    if (key == nullptr || !rsvplan::splitWindow(window, s, e))
        return nullptr;
    // A side outside the key's week becomes "0:0:0". A window from Friday 22:00 to the following
    // Monday 6:00 gives "5:22:0-0:0:0" for the first week and "0:0:0-1:6:0" for the second.
    auto sideText = [&](const std::string &side) {
        const int64_t t = toSeconds(side);
        ResWeek of{};
        ResWeek_ofTime(t, &of);
        return ResWeek_equal(&of, key) ? std::string(RsvTime_weekText(t)) : std::string("0:0:0");
    };
    const std::string text = sideText(s) + "-" + sideText(e);
    return rsvplan::dup(text.c_str());
}

const char *RsvTime_weekText(int64_t when)
{
    static char text[48];
    struct tm tm {
    };
    rsvplan::localTime(when, &tm);
    // Sunday is written as 7 because day 0 means that no day was given. Numbers are not padded, so
    // Friday 08:05 is "5:8:5". The static buffer is overwritten by the next call.
    snprintf(text, sizeof text, "%d:%d:%d", tm.tm_wday == 0 ? 7 : tm.tm_wday, tm.tm_hour,
             tm.tm_min);
    return text;
}

void RsvTimeWindow_getCurrentInstanceAtTime(const char *window, ListHead *disabled, int64_t when,
                                            int64_t *start, int64_t *end)
{
    static const char fn[] = "RsvTimeWindow_getCurrentInstanceAtTime";
    if (window == nullptr) {
        qz_logMsg(LOG_ERR, "%s: function called with timeWindow == NULL", fn);
        qzberrno = QZBE_QZBLIB;
        return;
    }
    std::string s, e;
    if (!rsvplan::splitWindow(window, s, e)) {
        qz_logMsg(LOG_ERR, "%s: error in timeWindow format", fn);
        qzberrno = QZBE_QZBLIB;
        return;
    }
    // The start of the instance that ends next is the start side's time before that end: the
    // nominal duration shifted by more than any clock change leads to it.
    const int64_t duration = RsvTimeWindow_getDuration(window);
    // Working back from the end finds an instance already open. For 8:00 to 17:00 at noon, the end
    // is 17:00, the search begins at 17 - 9 - 3 = 5:00 and finds 8:00 today. At 18:00 the same
    // steps give tomorrow's instance.
    const int64_t last = RsvTime_next(e.c_str(), when, 1);
    int64_t first = RsvTime_next(s.c_str(), last - duration - kBeyondClockChange, 1);
    if (disabled != nullptr && disabled->numEnts > 0)
        first = skipDisabled(first, s, disabled);
    if (start != nullptr)
        *start = first;
    // The end is looked up again from first, since skipping disabled ranges may have moved the
    // start past last.
    if (end != nullptr)
        *end = RsvTime_next(e.c_str(), first, 1);
}

void RsvEnt_getCurrentInstance(const RsvEnt *entry, int useDisabled, int64_t when, int64_t *start,
                               int64_t *end)
{
    if (entry == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return;
    }
    // Disabled ranges apply to recurring entries alone; a one-time window keeps its own start.
    ListHead *disabled = useDisabled && (entry->options & RSV_OPT_RECURRING) != 0
                             ? entry->disabledDurations
                             : nullptr;
    RsvTimeWindow_getCurrentInstanceAtTime(entry->timeWindow, disabled, when, start, end);
}

void RsvEnt_getCurrentInstanceNow(const RsvEnt *entry, int useDisabled, int64_t *start,
                                  int64_t *end)
{
    RsvEnt_getCurrentInstance(entry, useDisabled, Rsv_now(), start, end);
}

void RsvEnt_getNextInstance(const RsvEnt *entry, int useDisabled, int64_t *start, int64_t *end)
{
    std::string s, e;
    if (entry == nullptr || !rsvplan::splitWindow(entry->timeWindow, s, e)) {
        qzberrno = QZBE_QZBLIB;
        return;
    }
    // Searching from now passes over a recurring instance that has already begun and gives the one
    // after it.
    int64_t first = RsvTime_next(s.c_str(), Rsv_now(), 1);
    if (useDisabled && entry->disabledDurations != nullptr && entry->disabledDurations->numEnts > 0)
        first = skipDisabled(first, s, entry->disabledDurations);
    if (start != nullptr)
        *start = first;
    // The end side's time after that start: an instance across a clock change is an hour
    // longer or shorter than the entry's duration.
    if (end != nullptr)
        *end = RsvTime_next(e.c_str(), first, 1);
}

int RsvDate_fromTime(int64_t when, RsvDate *day)
{
    if (day == nullptr) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    struct tm tm {
    };
    rsvplan::localTime(when, &tm);
    day->mday = tm.tm_mday;
    day->wday = tm.tm_wday;
    day->mon = tm.tm_mon;
    day->year = tm.tm_year + 1900;
    return 0;
}

void setCalendarTimeDuration(int64_t t1, int64_t t2, char **text)
{
    if (text == nullptr)
        return;
    // The old text is released first, so *text must be null or an allocated text on entry. If the
    // allocation fails, it ends up null.
    rsvplan::release(*text);
    std::string a = rsvplan::ctimeText(t1), b = rsvplan::ctimeText(t2);
    a.pop_back();
    b.pop_back();
    const std::string joined = a + " - " + b;
    auto *out =
        static_cast<char *>(rsvplan::alloc(joined.size() + 1, 1, "setCalendarTimeDuration"));
    if (out != nullptr)
        memcpy(out, joined.c_str(), joined.size() + 1);
    *text = out;
}

void RsvDateRange_toText(const RsvDate *a, const RsvDate *b, char **text)
{
    if (text == nullptr || a == nullptr || b == nullptr)
        return;
    rsvplan::release(*text);
    *text = nullptr;
    // Takes the weekday, month, day and year out of the ctime layout and drops the time of day.
    auto dayText = [](const RsvDate &d) {
        const std::string c = rsvplan::ctimeText(rsvplan::midnightOf(d));
        char wd[8] = "", mon[8] = "", year[16] = "";
        int mday = 0;
        sscanf(c.c_str(), "%7s %7s %d %*s %15s", wd, mon, &mday, year);
        return std::string(wd) + " " + mon + " " + std::to_string(mday) + " " + year;
    };
    const std::string first = dayText(*a), second = dayText(*b);
    // A range of one day is written once, a longer one as "Mon Mar 4 2024 - Fri Mar 8 2024".
    const std::string joined = first == second ? first : first + " - " + second;
    auto *out = static_cast<char *>(rsvplan::alloc(joined.size() + 1, 1, "RsvDateRange_toText"));
    if (out == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return;
    }
    memcpy(out, joined.c_str(), joined.size() + 1);
    *text = out;
}

void RsvEnt_setNextInstance(RsvEnt *entry, int64_t start, int64_t end)
{
    // Entries that do not recur keep whatever nextInstance they have.
    if (entry == nullptr || (entry->options & RSV_OPT_RECURRING) == 0)
        return;
    setCalendarTimeDuration(start, end, &entry->nextInstance);
    if (rsvplan::advrsv())
        qz_logMsg(LOG_DEBUG, "%s: Reservation %s set its time duration: %s",
                  "RsvEnt_setNextInstance()", entry->rsvId != nullptr ? entry->rsvId : "",
                  entry->nextInstance != nullptr ? entry->nextInstance : "");
}

int isValidTimeWindow(const char *window, int recurring)
{
    return recurring != 0 ? isRecValidTimeWindow(window) : isNonRecValidTimeWindow(window);
}

int isNonRecValidTimeWindow(const char *window)
{
    std::string s, e;
    if (!checkEntry("isNonRecValidTimeWindow", window, s, e) ||
        rsvplan::windowFormError(window, 0) != 0)
        return kBadTime;
    const int64_t now = Rsv_now();
    // A start equal to the present already counts as past.
    if (now >= toSeconds(s))
        return kBeginPast;
    // Reached only with a start still ahead, so it catches an end placed before it: at 1000, the
    // window 2000-500 fails here.
    if (now >= toSeconds(e))
        return kEndPast;
    return 0;
}

int isRecValidTimeWindow(const char *window)
{
    std::string s, e;
    if (!checkEntry("isRecValidTimeWindow", window, s, e))
        return kBadTime;
    // A recurring window is checked for form alone, as its times come round again and cannot be
    // past.
    return rsvplan::windowFormError(window, 1);
}

} // extern "C"
