// Time lists: the actions of their grammar, its error routine and the reader that hands the
// hours and minutes out as sorted counted arrays.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

extern "C" {
calTrackList calTimeListTrack = {nullptr};
calTimeListRec *calTimeListResult = nullptr;
}

namespace
{

// Token code of "h" in the grammar's unit.
constexpr int kUnitHours = 35;

calTimeValues *newValues()
{
    auto *v =
        static_cast<calTimeValues *>(calTrackedAlloc(&calTimeListTrack, sizeof(calTimeValues)));
    if (v == nullptr)
        calErrno = CAL_ERR_NOMEM;
    return v;
}

// "*" becomes every value from 0 to count - 1.
void expandInto(calTimeValues *dst, const calTimeValues *src, int count)
{
    // A count of INT_MAX marks "*" and is not a length, so it must be replaced before countedArray
    // sizes an array by it.
    if (src->count == INT_MAX) {
        dst->count = count;
        for (int i = 0; i < count; ++i)
            dst->values[i] = i;
    } else {
        *dst = *src;
    }
}

// Puts the count in front: 8 and 12 become {2, 8, 12}. A value out of range raises the flag, which
// is not lowered here, so one flag can serve hours and minutes.
int *countedArray(const calTimeValues *v, int low, int high, bool *outOfRange)
{
    auto *array = static_cast<int *>(malloc((static_cast<size_t>(v->count) + 1) * sizeof(int)));
    if (array == nullptr)
        return nullptr;
    array[0] = v->count;
    for (int i = 0; i < v->count; ++i) {
        if (v->values[i] < low || v->values[i] > high)
            *outOfRange = true;
        array[i + 1] = v->values[i];
    }
    return array;
}

} // namespace

extern "C" {

calTimeValues *calTlStar(void)
{
    calTimeValues *v = newValues();
    if (v != nullptr)
        v->count = INT_MAX;
    return v;
}

calTimeValues *calTlRange(int first, int last)
{
    calTimeValues *v = newValues();
    if (v == nullptr)
        return nullptr;
    // The 64-bit counter can step past a last of INT_MAX without overflow. A first above last
    // gives an empty list.
    for (int64_t x = first; x <= last && v->count < CAL_TIME_LIST_MAX; ++x)
        v->values[v->count++] = static_cast<int>(x);
    return v;
}

// Takes over both lists: rest is freed, and item comes back with the values of rest appended, not
// sorted. A null list means a failed allocation and is passed up as null.
calTimeValues *calTlJoin(calTimeValues *item, calTimeValues *rest)
{
    if (item == nullptr || rest == nullptr) {
        calTrackedFree(&calTimeListTrack, item);
        calTrackedFree(&calTimeListTrack, rest);
        return nullptr;
    }
    // "*" on either side absorbs the other list. Its count must not reach the copy loop, which
    // uses counts as lengths.
    if (item->count == INT_MAX || rest->count == INT_MAX) {
        item->count = INT_MAX;
    } else {
        for (int i = 0; i < rest->count && item->count < CAL_TIME_LIST_MAX; ++i)
            item->values[item->count++] = rest->values[i];
    }
    calTrackedFree(&calTimeListTrack, rest);
    return item;
}

// Frees both value lists whether or not a record is made; the record holds copies. The duration is
// 1 until calTlDuration sets another.
calTimeListRec *calTlSpec(char *name, calTimeValues *hours, calTimeValues *minutes)
{
    calTimeListRec *rec = nullptr;
    if (hours != nullptr && minutes != nullptr) {
        rec = static_cast<calTimeListRec *>(
            calTrackedAlloc(&calTimeListTrack, sizeof(calTimeListRec)));
        if (rec != nullptr) {
            rec->calName = name;
            expandInto(&rec->hours, hours, 24);
            expandInto(&rec->minutes, minutes, 60);
            rec->duration = 1;
        } else {
            calErrno = CAL_ERR_NOMEM;
        }
    }
    calTrackedFree(&calTimeListTrack, hours);
    calTrackedFree(&calTimeListTrack, minutes);
    return rec;
}

void calTlDuration(calTimeListRec *rec, int minutes, int unit)
{
    if (rec == nullptr)
        return;
    // 2 hours give 120; 40,000,000 hours would be 2,400,000,000 minutes, more than an int holds,
    // and become INT_MAX.
    int64_t d = unit == kUnitHours ? static_cast<int64_t>(minutes) * 60 : minutes;
    rec->duration = d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

void calTimeListSyntaxError(const char *message)
{
    char location[CAL_LOCATION_SIZE];
    // The location comes first, because calScanReset clears the line number and pushed-back
    // characters it is built from.
    calErrorLocation(location);
    snprintf(calErrText, sizeof calErrText, "[error %d] %s %s", calTlYynerrs + 1, location,
             message);
    calErrno = CAL_ERR_SYNTAX;
    calScanReset();
    calTrackRollback(&calTimeListTrack);
}

int calParseTimeList(calTimeListRec **out)
{
    calTimeListResult = nullptr;
    if (calTlYyparse() != 0) {
        calTrackRollback(&calTimeListTrack);
        return 1;
    }
    // The grammar can accept the text although an action ran out of memory and passed null up.
    if (calTimeListResult == nullptr) {
        calErrno = CAL_ERR_NOMEM;
        calTrackRollback(&calTimeListTrack);
        return 1;
    }
    // From here the record is the caller's; if it stayed listed, a later rollback would free it.
    calTrackCommit(&calTimeListTrack);
    *out = calTimeListResult;
    return 0;
}

int calReadTimeList(const char *text, char **name, int **hours, int **minutes, int *duration)
{
    calScanReset();
    calScanSetInput(text);
    calErrno = 0;
    calTimeListRec *rec = nullptr;
    if (calParseTimeList(&rec) != 0)
        return -1;
    // Unless all three pointers are given, the text is checked for syntax but not for ranges.
    if (hours == nullptr || minutes == nullptr || duration == nullptr) {
        free(rec->calName);
        free(rec);
        return 0;
    }
    *name = rec->calName;
    bool outOfRange = false;
    // A written 24 or 60 passes, although "*" stops at 23 and 59.
    int *h = countedArray(&rec->hours, 0, 24, &outOfRange);
    int *m = countedArray(&rec->minutes, 0, 60, &outOfRange);
    int rc = 0;
    if (h == nullptr || m == nullptr) {
        calErrno = CAL_ERR_NOMEM;
        rc = -1;
    } else if (outOfRange) {
        rc = -1;
    }
    if (rc != 0) {
        free(h);
        free(m);
    } else {
        *duration = rec->duration;
        calSortCountedArray(h);
        calSortCountedArray(m);
        *hours = h;
        *minutes = m;
    }
    // The arrays are copies and the name was handed out above, so just the record goes.
    free(rec);
    return rc;
}

} // extern "C"
