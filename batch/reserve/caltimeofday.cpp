// Times of day in a week, written day:hour:minute with the day and the minute optional.
#include <cstdlib>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "batch/reserve/caltimes.h"

namespace
{

bool isNonNegativeInt(const char *text)
{
    return isIntString_(text) && atoi(text) >= 0;
}

} // namespace

extern "C" {

// Each part is stored as soon as it is read, before its range test: callers rely on that.
int calParseTimeOfDay(char *text, float *minutes, float *hours, int *weekday)
{
    *minutes = 0;
    *hours = 0;
    *weekday = 0;
    if (text == nullptr)
        return -1;
    char *hourText = text;
    char *dayText = nullptr;
    char *colon = mbStrrchr_(text, ':');
    if (colon != nullptr) {
        *colon = '\0';
        char *minuteText = colon + 1;
        if (!isNonNegativeInt(minuteText))
            return -1;
        *minutes = static_cast<float>(atoi(minuteText));
        if (*minutes > 59)
            return -1;
        char *dayColon = mbStrrchr_(text, ':');
        if (dayColon != nullptr) {
            *dayColon = '\0';
            dayText = text;
            hourText = dayColon + 1;
        }
    }
    if (!isNonNegativeInt(hourText))
        return -1;
    *hours = static_cast<float>(atof(hourText));
    if (*hours > 23)
        return -1;
    if (dayText != nullptr) {
        if (!isNonNegativeInt(dayText))
            return -1;
        *weekday = atoi(dayText);
        if (*weekday > 7)
            return -1;
        if (*weekday == 0)
            *weekday = 7;
    }
    return 0;
}

int calTimeOfDayToHours(char *text, float *hours, int *weekday)
{
    double h = 0;
    int rc = calTimeOfDayToHoursD(text, &h, weekday);
    *hours = static_cast<float>(h);
    return rc;
}

int calTimeOfDayToHoursD(char *text, double *hours, int *weekday)
{
    float minutes = 0, wholeHours = 0;
    int rc = calParseTimeOfDay(text, &minutes, &wholeHours, weekday);
    *hours = static_cast<double>(wholeHours) + static_cast<double>(minutes) / 60;
    return rc;
}

} // extern "C"
