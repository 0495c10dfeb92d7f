// Time-stamp texts of the logs and reports, and the formatting into a static buffer.
#include "base/runtime/strtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

const char *timeFormats[7];

// Longer than any ctime text (26 bytes; 27 for years above 9999).
char timeText[64];
char formatted[1024];

} // namespace

extern "C" {

void initTimeFormats_(void)
{
    static const char *const texts[7] = {"%Ec\n",       "%a %b %d %T %Y", "%b %d %T %Y",
                                         "%a %b %d %T", "%b %d %H:%M",    "%m/%d/%Y",
                                         "%H:%M:%S"};
    for (int i = 0; i < 7; i++)
        timeFormats[i] = texts[i];
}

char *formatTime_(int, int kind, const time_t *when)
{
    timeText[0] = '\0';
    if (when == nullptr)
        return timeText;
    if (kind == 5 || kind == 6) {
        const struct tm *tm = localtime(when);
        if (tm == nullptr)
            return timeText;
        if (kind == 5)
            snprintf(timeText, sizeof timeText, "%.2d/%.2d/%.4d", tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_year + 1900);
        else
            snprintf(timeText, sizeof timeText, "%.2d:%.2d:%.2d", tm->tm_hour, tm->tm_min,
                     tm->tm_sec);
        return timeText;
    }
    // "Www Mmm dd hh:mm:ss yyyy\n": the weekday is 4 bytes, the minutes end at 16, the seconds
    // at 19, the year at the newline.
    const char *text = ctime(when);
    if (text == nullptr)
        return timeText;
    snprintf(timeText, sizeof timeText, "%s", text);
    char *newline = strchr(timeText, '\n');
    if (newline == nullptr || newline - timeText < 19)
        return timeText;
    switch (kind) {
    case 1:
        *newline = '\0';
        return timeText;
    case 2:
        *newline = '\0';
        return timeText + 4;
    case 3:
        timeText[19] = '\0';
        return timeText;
    case 4:
        timeText[16] = '\0';
        return timeText + 4;
    default:
        return timeText;
    }
}

char *sprintfStatic_(const char *fmt, ...)
{
    formatted[0] = '\0';
    if (fmt == nullptr)
        return formatted;
    va_list args;
    va_start(args, fmt);
    vsnprintf(formatted, sizeof formatted, fmt, args);
    va_end(args);
    return formatted;
}
}
