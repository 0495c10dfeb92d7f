// Helpers of the calendar tests: a fixed time zone, an injected "today", and lists as vectors.
#ifndef QZ_TESTS_BATCH_RESERVE_CALTEST_H
#define QZ_TESTS_BATCH_RESERVE_CALTEST_H

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "batch/reserve/caldate.h"

namespace caltest
{

inline void useUtc()
{
#if defined(_WIN32)
    _putenv("TZ=UTC0");
    _tzset();
#else
    setenv("TZ", "UTC0", 1);
    tzset();
#endif
}

inline int64_t &fixedNow()
{
    static int64_t now = 0;
    return now;
}

// Makes calToday() answer the given UTC day (month counted from 1 here, as people write it).
inline void setToday(int year, int month, int day)
{
    useUtc();
    struct tm tm {
    };
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    fixedNow() = static_cast<int64_t>(mktime(&tm));
    calNowHook = [] { return fixedNow(); };
}

// A packed date from a date as people write it (month from 1).
inline int d(int year, int month, int day)
{
    return calMakeDate(year, month - 1, day);
}

inline std::vector<int> values(const calIntNode *list)
{
    std::vector<int> out;
    for (; list != nullptr; list = list->next)
        out.push_back(list->value);
    return out;
}

inline calIntNode *listOf(const std::vector<int> &v)
{
    calIntNode *head = nullptr;
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        calIntNode *n = calIntNodeNew(*it);
        n->next = head;
        head = n;
    }
    return head;
}

// Takes the values and gives the nodes back to the pool.
inline std::vector<int> take(calIntNode *list)
{
    std::vector<int> out = values(list);
    calIntListRelease(list);
    return out;
}

} // namespace caltest

#endif
