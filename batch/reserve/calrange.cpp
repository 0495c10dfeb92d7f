// Range lists: the actions of their grammar and its error routine.
#include <climits>
#include <cstdio>

#include "base/runtime/util.h"
#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

extern "C" {

int calRangeErrno = 0;
calTrackList calRangeTrack = {nullptr};
calRangeNode *calRangeResult = nullptr;
// INT_MIN until a "% number" part was read.
int calRangeNumber = INT_MIN;

int calRgNumber(void)
{
    return parseIntBounded_(calValueText, INT_MAX, -1);
}

calRangeNode *calRgNode(int first, int last, int step, calRangeNode *rest, int *failed)
{
    auto *node = static_cast<calRangeNode *>(calTrackedAlloc(&calRangeTrack, sizeof(calRangeNode)));
    if (node == nullptr) {
        calRangeErrno = CAL_RANGE_ERR_NOMEM;
        calRangeSyntaxError("No Memory");
        *failed = 1;
        return nullptr;
    }
    node->first = first;
    node->last = last;
    node->step = step;
    node->next = rest;
    return node;
}

void calRangeSyntaxError(const char *message)
{
    char location[CAL_LOCATION_SIZE];
    calErrorLocation(location);
    snprintf(calErrText, sizeof calErrText, "[error %d] %s %s", calRgYynerrs + 1, location,
             message);
    calScanReset();
    calTrackRollback(&calRangeTrack);
}

// The caller sets the scanner's input; number is left alone when the text has no "% number".
int calParseRangeList(calRangeNode **list, int *number)
{
    calRangeResult = nullptr;
    calRangeNumber = INT_MIN;
    if (calRgYyparse() != 0) {
        calTrackRollback(&calRangeTrack);
        return 1;
    }
    calTrackCommit(&calRangeTrack);
    *list = calRangeResult;
    if (calRangeNumber != INT_MIN && number != nullptr)
        *number = calRangeNumber;
    return 0;
}

} // extern "C"
