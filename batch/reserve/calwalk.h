// Helpers shared by the calendar evaluation sources: position walks and period lists.
#ifndef QZ_BATCH_RESERVE_CALWALK_H
#define QZ_BATCH_RESERVE_CALWALK_H

#include <cstdint>
#include <functional>

#include "batch/reserve/calexpr.h"

namespace calwalk
{

// Calls visit for first, first + step, ... while last is not passed (steps may be negative:
// positions then descend), skipping positions outside lowest..highest, which select nothing.
// A step of 0 visits nothing.
void forEachPosition(int64_t first, int64_t last, int64_t step, int64_t lowest, int64_t highest,
                     const std::function<void(int64_t)> &visit);
void freePeriods(calPeriod *list);

} // namespace calwalk

#endif
