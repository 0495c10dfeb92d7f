// Run and dispatch windows: checking a list of "start-end" windows and reading one window end
// into an hour of the day and a day of the week.
#include "base/conf/timewindow.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/conf/clusterfile_internal.h"
#include "base/env/confwords.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

namespace cw = confwords;
using clusterfile::confFault;
using clusterfile::lineOf;
using clusterfile::orEmpty;

// Checks run and dispatch windows by splitting each at its first dash and reading both ends as an
// hour and an optional day. The list entry point keeps the good windows and logs and drops the
// rest, while the single-window entry point only gives a verdict. Both go through the same
// classification, which needs the two ends to agree on whether they name a day.
enum class Window { Good, Bad, Ambiguous };

// An integer text from low to high into *value.
bool intInRange(const char *text, int low, int high, int *value)
{
    if (!isIntString_(text))
        return false;
    const long v = strtol(text, nullptr, 10);
    // Tested while still a long: strtol clamps an overflowing number to the limits of long, so it
    // fails here instead of being narrowed into range.
    if (v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

Window classify(const std::string &word)
{
    const size_t dash = word.find('-');
    if (dash == std::string::npos)
        return Window::Bad;
    // Separate copies, because parseTimeOfWeek_ writes terminators into the text it reads and word
    // must stay whole for the caller's message and result.
    std::string start = word.substr(0, dash);
    std::string end = word.substr(dash + 1);
    float hour;
    int startDay;
    int endDay;
    if (parseTimeOfWeek_(end.data(), &hour, &endDay) != 0 ||
        parseTimeOfWeek_(start.data(), &hour, &startDay) != 0)
        return Window::Bad;
    // Day 0 means none was given: "5:18:00-8:00" yields days 5 and 0 and is ambiguous, while
    // "18:00-8:00" yields 0 and 0 and is good.
    if ((startDay == 0) != (endDay == 0))
        return Window::Ambiguous;
    return Window::Good;
}

void reportWindow(Window kind, const char *section)
{
    if (kind == Window::Bad)
        confFault(LOG_ERR, "Bad time expression in %s", orEmpty(section));
    else
        confFault(LOG_ERR, "Ambiguous time in %s", orEmpty(section));
}

char *validWindows(const char *text, const char *fileName, const int *lineNo, const char *section)
{
    std::string result;
    cw::Word w;
    for (const char *cursor = text; cw::next(&cursor, &w);) {
        const std::string word(w.p, w.n);
        const Window kind = classify(word);
        if (kind != Window::Good) {
            reportWindow(kind, section);
            confFault(LOG_ERR, "File %s section %s at line %d: Bad time expression <%s>; ignored.",
                      orEmpty(fileName), orEmpty(section), lineOf(lineNo), word.c_str());
            // Nothing here clears this again, so a list with some good windows returns text with
            // qzerrno set.
            qzerrno = QZE_CONF_SYNTAX;
            continue;
        }
        // Joins kept words only: "9-17 x 20-22" becomes "9-17 20-22".
        if (!result.empty())
            result += ' ';
        result += word;
    }
    if (result.empty())
        return nullptr;
    char *copy = putstr_(result.c_str());
    if (copy == nullptr)
        qzerrno = QZE_NO_MEM;
    return copy;
}

} // namespace

extern "C" {

char *validWindow(const char *text, const char *fileName, int *lineNo, const char *section)
{
    if (text == nullptr)
        return nullptr;
    // An exception must not leave a function with C linkage, so exhausted memory becomes NULL with
    // qzerrno.
    try {
        return validWindows(text, fileName, lineNo, section);
    } catch (const std::bad_alloc &) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
}

int parseTimeOfWeek_(char *text, float *hour, int *day)
{
    if (text == nullptr || hour == nullptr || day == nullptr)
        return -1;
    *hour = 0.0f;
    *day = 0;
    int minutes = 0;
    int h = 0;
    int d = 0;
    // Fields are peeled off from the right: "5:18:30" gives minutes 30, hour 18, then day 5, so
    // *hour is 18.5.
    if (char *colon = strrchr(text, ':')) {
        if (!intInRange(colon + 1, 0, 59, &minutes))
            return -1;
        *colon = '\0';
        if (char *second = strrchr(text, ':')) {
            *second = '\0';
            if (!intInRange(second + 1, 0, 23, &h) || !intInRange(text, 0, 7, &d))
                return -1;
            // Sunday written as 0 becomes 7, which keeps 0 free to mean no day.
            if (d == 0)
                d = 7;
        } else if (!intInRange(text, 0, 23, &h)) {
            return -1;
        }
    } else if (!intInRange(text, 0, 23, &h)) {
        return -1;
    }
    *hour = static_cast<float>(h) + static_cast<float>(minutes) / 60.0f;
    *day = d;
    return 0;
}

int checkTimeWindow_(const char *window, const char *label)
{
    if (window == nullptr)
        return -1;
    try {
        // The conversion to std::string can throw too, hence its place inside the try.
        const Window kind = classify(window);
        if (kind == Window::Good)
            return 0;
        reportWindow(kind, label);
    } catch (const std::bad_alloc &) {
        qzerrno = QZE_NO_MEM;
    }
    return -1;
}

} // extern "C"
