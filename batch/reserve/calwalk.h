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
// Day 1 is 1 January of year 1.
int64_t dayNumberOf(int date);
// calMonthsOfPeriod and calMonthPeriods, giving only the periods that can touch from..to
// (INT_MIN..INT_MAX: all): a long period costs what the window holds of it.
calPeriod *monthsOfPeriodWithin(const calPeriod *period, int low, int high, int from, int to);
calPeriod *monthPeriodsWithin(const calPeriod *period, const calMonthNode *chain, int from, int to);

// One evaluation (the outermost of nested ones) draws every list node, period and call
// from an allowance; past it allocations fail as if memory ran out, evaluation winds down
// at once, and the outermost evaluation answers nothing with CAL_ERR_TOO_LARGE.
class Evaluation
{
  public:
    Evaluation();
    ~Evaluation();
    Evaluation(const Evaluation &) = delete;
    Evaluation &operator=(const Evaluation &) = delete;
    // The result of the outermost evaluation, or nothing (released) past the allowance.
    calIntNode *finish(calIntNode *result);
    // True while the allowance lasts; each call takes one unit.
    static bool charge();
    static bool exhausted();

  private:
    bool outermost_;
};

} // namespace calwalk

#endif
