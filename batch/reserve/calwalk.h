// Helpers shared by the calendar evaluation sources: position walks and period lists.
#ifndef QZ_BATCH_RESERVE_CALWALK_H
#define QZ_BATCH_RESERVE_CALWALK_H

#include <cstdint>
#include <functional>

#include "batch/reserve/calexpr.h"

namespace calwalk
{

// Calls visit for first, first + step, ... up to last, skipping positions below lowest (which
// select nothing); a step below 1 visits nothing.
void forEachPosition(int64_t first, int64_t last, int64_t step, int64_t lowest,
                     const std::function<void(int64_t)> &visit);
void freePeriods(calPeriod *list);

} // namespace calwalk

#endif
