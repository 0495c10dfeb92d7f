// Colon-separated points in time, most significant field first, moved forward past "now" as
// far as their fields allow; and the doubling of the operators of a resource requirement.
#include "batch/submit/datetime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "batch/submit/darimod.h"

namespace
{

// Null selects the system time; setTimeSpecClock_ replaces the source for all three parsers.
timeSpecClock clockFn = nullptr;

int64_t now()
{
    return clockFn != nullptr ? clockFn() : static_cast<int64_t>(time(nullptr));
}

// The values index the array that splitFields fills from the right, so a field is present exactly
// when the field count n is greater than its index: n > DAY means that a day was given.
enum Field { MINUTE = 0, HOUR, DAY, MONTH, YEAR };
enum class Form { DateTime, TimeSpec };

// A field is one or more decimal digits; more than nine cannot be in any range.
bool fieldValue(const char *text, int *value)
{
    const size_t n = strlen(text);
    // The limit of nine digits also keeps atoi within an int, as 999999999 is below 2147483647.
    if (n == 0 || n > 9 || strspn(text, "0123456789") != n)
        return false;
    *value = atoi(text);
    return true;
}

// Splits from the right: values[0] the minute, values[1] the hour and so on.
int splitFields(char *text, int maxFields, int *values)
{
    // Each round reads the field after the last colon and then cuts the text there, so the
    // caller's buffer is modified even on failure. "12:08:30" yields values {30, 8, 12} and
    // returns 3. The test against maxFields comes before the write and so protects the array; a
    // lone field is refused.
    int n = 0;
    for (;;) {
        char *colon = strrchr(text, ':');
        const char *field = colon != nullptr ? colon + 1 : text;
        if (n == maxFields || !fieldValue(field, &values[n]))
            return -1;
        ++n;
        if (colon == nullptr)
            break;
        *colon = '\0';
    }
    return n >= 2 ? n : -1;
}

bool inRange(const int *v, int n)
{
    return v[MINUTE] <= 59 && v[HOUR] <= 23 && (n <= DAY || (v[DAY] >= 1 && v[DAY] <= 31)) &&
           (n <= MONTH || v[MONTH] <= 12) && (n <= YEAR || v[YEAR] >= 1970);
}

// Whether hour:minute comes before the current hour and minute.
bool earlierTime(const int *v, const struct tm &cur)
{
    return v[HOUR] < cur.tm_hour || (v[HOUR] == cur.tm_hour && v[MINUTE] < cur.tm_min);
}

bool earlierDay(const int *v, const struct tm &cur)
{
    return v[DAY] < cur.tm_mday || (v[DAY] == cur.tm_mday && earlierTime(v, cur));
}

int parse(char *text, int64_t *out, Form form)
{
    const int64_t start = now();
    // The current time is stored before anything can fail, so a caller that gets -1 still finds a
    // usable value in *out.
    if (out != nullptr)
        *out = start;
    if (text == nullptr || out == nullptr)
        return -1;
    int v[5] = {0, 0, 0, 0, 0};
    const int n = splitFields(text, form == Form::TimeSpec ? 5 : 4, v);
    if (n < 0 || !inRange(v, n))
        return -1;
    const time_t t0 = static_cast<time_t>(start);
    struct tm cur;
    struct tm *local = localtime(&t0);
    if (local == nullptr)
        return -1;
    // localtime returns shared static storage that later time calls may overwrite, hence the copy.
    cur = *local;
    struct tm tm = cur;
    tm.tm_sec = 0;
    tm.tm_min = v[MINUTE];
    tm.tm_hour = v[HOUR];
    if (n > DAY)
        tm.tm_mday = v[DAY];
    if (n > MONTH)
        tm.tm_mon = v[MONTH] - 1;
    if (n > YEAR)
        tm.tm_year = v[YEAR] - 1900;
    // The unit just above the highest given field moves forward by one when the point has already
    // passed. At 14:00 on 10 May, "5:9:30" becomes 5 June 09:30, and the time spec "9:30" becomes
    // 11 May 09:30, while the DateTime form leaves "9:30" on 10 May. With a year given nothing
    // moves. mktime carries any overflow, such as month 12 into January of the next year.
    switch (n) {
    case 2:
        if (form == Form::TimeSpec && earlierTime(v, cur))
            ++tm.tm_mday;
        break;
    case 3:
        if (earlierDay(v, cur))
            ++tm.tm_mon;
        break;
    case 4:
        if (v[MONTH] - 1 < cur.tm_mon || (v[MONTH] - 1 == cur.tm_mon && earlierDay(v, cur)))
            ++tm.tm_year;
        break;
    default:
        break;
    }
    // The copied flag describes the current moment; -1 makes mktime work out daylight saving for
    // the target date.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return -1;
    *out = static_cast<int64_t>(t);
    // On -2 the out-of-range result stays in *out, unlike the -1 cases, which leave the current
    // time there.
    if (form == Form::TimeSpec && (*out < 0 || *out > 2147483646))
        return -2;
    return 0;
}

} // namespace

extern "C" {

void setTimeSpecClock_(timeSpecClock clock)
{
    clockFn = clock;
}

int parseDateTime_(char *text, int64_t *out)
{
    return parse(text, out, Form::DateTime);
}

int parseDateTimeAhead_(char *text, int64_t *out)
{
    const int rc = parse(text, out, Form::DateTime);
    // The DateTime form keeps a bare hour and minute on the current day, so a time already past is
    // moved one day on here: at 14:00, "9:30" ends up as tomorrow 09:30.
    if (rc == 0 && *out < now())
        *out += 86400;
    return rc;
}

int parseTimeSpec_(char *text, int64_t *out)
{
    return parse(text, out, Form::TimeSpec);
}

// Strips the caller's text in place and returns a new calloc buffer that the caller must free;
// NULL means null input or a failed allocation.
char *replaceMathOPwithLogicOP(char *text)
{
    static const char fn[] = "replaceMathOPwithLogicOP";
    if (text == nullptr)
        return nullptr;
    stripBlanks(text);
    const char *fixed = *text == '\0'            ? "select[]"
                        : strcmp(text, "-") == 0 ? "type == any"
                                                 : nullptr;
    // If every character is a lone operator the output is 2 * n characters plus the terminator,
    // which 2 * n + 2 covers. The loop writes no terminator itself and relies on the zeroed
    // buffer.
    const size_t n = strlen(text);
    const size_t size = fixed != nullptr ? (*text == '\0' ? sizeof "select[]" : 16) : 2 * n + 2;
    char *result = static_cast<char *>(calloc(size, 1));
    if (result == nullptr) {
        fprintf(stderr, "%s: %s() failed, %s.", fn, "calloc", strerror(errno));
        return nullptr;
    }
    if (fixed != nullptr) {
        strcpy(result, fixed);
        return result;
    }
    char *o = result;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c != '|' && *c != '&') {
            *o++ = *c;
            continue;
        }
        // A single operator is doubled; a pair stays a pair.
        *o++ = *c;
        *o++ = *c;
        // Skips the second half of a pair that was just written, so "a&b||c" becomes "a&&b||c".
        // Only equal neighbours form a pair: "|&" becomes "||&&".
        if (c[1] == *c)
            ++c;
    }
    return result;
}

} // extern "C"
