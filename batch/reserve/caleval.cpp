// Calendar evaluation: the dates an expression tree selects within a window, a calendar's
// status for today, the dates as an array, and the release of trees and calendars.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "batch/reserve/calwalk.h"

namespace
{

// Calendars referring to one another in a circle must not recurse for ever: a calendar met
// again inside its own evaluation adds no dates, and chains of references end at this depth.
constexpr size_t kMaxReferenceDepth = 32;
std::vector<const calCalendar *> evaluating;

int dayOf(int date)
{
    return date % 100;
}
int weekdayOf(int date)
{
    return calDayOfWeek(date % 100, date / 100 % 100, date / 10000);
}

bool canEvaluate(const calDayNode *d)
{
    switch (d->kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
        return true;
    case 7:
    case 8:
        return d->selection != nullptr;
    case 11:
        return d->calendar != nullptr;
    default:
        return false;
    }
}

// The dates of from..to for which keep (date, weekday) holds.
template <typename Keep> calIntNode *datesWhere(int from, int to, Keep keep)
{
    calIntNode *all = calDaysInRange(from, to);
    calIntNode *out = nullptr, **tail = &out;
    int weekday = weekdayOf(from);
    while (all != nullptr) {
        calIntNode *node = all;
        all = all->next;
        node->next = nullptr;
        if (keep(node->value, weekday)) {
            *tail = node;
            tail = &node->next;
        } else {
            calIntListRelease(node);
        }
        weekday = (weekday + 1) % 7;
    }
    return out;
}

calIntNode *selectIf(const calSelection *selection, calIntNode *list)
{
    if (selection == nullptr)
        return list;
    calIntNode *picked = calSelectPositions(selection, list);
    calIntListRelease(list);
    return picked;
}

// The window an evaluation may cover: the dates there are.
void clampWindow(int &from, int &to)
{
    from = std::max(from, calMakeDate(1, 0, 1));
    to = std::min(to, calMakeDate(CAL_MAX_YEAR, 11, 31));
}

// A day node whose dates do not depend on where its period starts and ends picks each date
// on its own: evaluated only over the part of the period inside the window. Positions and
// calendar references count from the period's ends, so they need the whole period.
bool keepsToItsDates(const calDayNode *d)
{
    while (d != nullptr && !canEvaluate(d))
        d = d->next;
    if (d == nullptr)
        return true;
    if (d->kind == 7 || d->kind == 8 || d->kind == 10)
        return true;
    return d->kind != 11 && d->selection == nullptr;
}

// The dates of the day nodes over the periods, as far as they can fall within from..to:
// a period outside the window gives nothing that the window keeps.
calIntNode *evalDaysOver(const calPeriod *periods, const calDayNode *days, int from, int to)
{
    calIntNode *out = nullptr;
    for (const calPeriod *p = periods; p != nullptr && !calwalk::Evaluation::exhausted();
         p = p->next) {
        if (p->end < from || p->start > to)
            continue;
        for (const calDayNode *d = days; d != nullptr; d = d->next) {
            const bool clip = keepsToItsDates(d);
            out = calIntListMerge(out, calEvalDays(clip ? std::max(p->start, from) : p->start,
                                                   clip ? std::min(p->end, to) : p->end, d));
        }
    }
    return out;
}

void freeYears(calYearNode *y)
{
    while (y != nullptr) {
        calYearNode *next = y->next;
        free(y->range);
        free(y);
        y = next;
    }
}

calIntNode *evalExpr(int from, int to, const calExprNode *node)
{
    switch (node->kind) {
    case CAL_EXPR_TERM:
        return calIntListClip(from, to,
                              calEvalTerm(from, to, static_cast<const calTerm *>(node->left)));
    case CAL_EXPR_NOT:
        return calIntListSubtract(
            calDaysInRange(from, to),
            calEvalExpr(from, to, static_cast<const calExprNode *>(node->left)));
    case CAL_EXPR_AND: {
        calIntNode *left = calEvalExpr(from, to, static_cast<const calExprNode *>(node->left));
        return calIntListIntersect(
            left, calEvalExpr(from, to, static_cast<const calExprNode *>(node->right)));
    }
    case CAL_EXPR_OR: {
        calIntNode *left = calEvalExpr(from, to, static_cast<const calExprNode *>(node->left));
        return calIntListMerge(
            left, calEvalExpr(from, to, static_cast<const calExprNode *>(node->right)));
    }
    case CAL_EXPR_DIFF: {
        calIntNode *left = calEvalExpr(from, to, static_cast<const calExprNode *>(node->left));
        return calIntListSubtract(
            left, calEvalExpr(from, to, static_cast<const calExprNode *>(node->right)));
    }
    case CAL_EXPR_DATES:
        return calIntListClip(from, to,
                              calIntListCopy(static_cast<const calIntNode *>(node->left)));
    default:
        return nullptr;
    }
}

calIntNode *evalTerm(int from, int to, const calTerm *term)
{
    calPeriod *periods = term->years != nullptr ? calYearPeriods(from, to, term->years)
                                                : calNewPeriod(3, from, to, nullptr);
    if (periods == nullptr)
        return nullptr;
    calIntNode *out = nullptr;
    if (term->months == nullptr) {
        out = evalDaysOver(periods, term->days, from, to);
    } else {
        for (const calPeriod *p = periods; p != nullptr && !calwalk::Evaluation::exhausted();
             p = p->next) {
            // The dates are cut to the period and then to the window: only the part of the
            // period inside the window can give any.
            const int low = std::max(p->start, from), high = std::min(p->end, to);
            if (low > high)
                continue;
            calPeriod *months = calwalk::monthPeriodsWithin(p, term->months, low, high);
            out = calIntListMerge(
                out, calIntListClip(p->start, p->end, evalDaysOver(months, term->days, low, high)));
            calwalk::freePeriods(months);
        }
    }
    calwalk::freePeriods(periods);
    return out;
}

calIntNode *evalDays(int from, int to, const calDayNode *node)
{
    while (node != nullptr && !canEvaluate(node))
        node = node->next;
    if (node == nullptr)
        return nullptr;
    const calSelection *sel = node->selection;
    switch (node->kind) {
    case 7:
        return datesWhere(from, to, [sel](int date, int) {
            return dayOf(date) >= sel->first && dayOf(date) <= sel->last;
        });
    case 8:
        return datesWhere(
            from, to, [sel](int, int wd) { return wd >= sel->first - 1 && wd <= sel->last - 1; });
    case 9:
        return selectIf(sel, calDaysInRange(from, to));
    case 10:
        return calDaysInRange(from, to);
    case 11: {
        const calCalendar *cal = node->calendar;
        if (evaluating.size() >= kMaxReferenceDepth ||
            std::find(evaluating.begin(), evaluating.end(), cal) != evaluating.end())
            return nullptr;
        evaluating.push_back(cal);
        calIntNode *dates = calEvalExpr(from, to, cal->expression);
        evaluating.pop_back();
        return selectIf(sel, dates);
    }
    default: {
        int kind = node->kind;
        return selectIf(sel, datesWhere(from, to, [kind](int, int wd) { return wd == kind; }));
    }
    }
}

// One step of an evaluation within the years a calendar names; the outermost one answers
// nothing past its allowance.
template <typename T>
calIntNode *bounded(int from, int to, const T *what, calIntNode *(*eval)(int, int, const T *))
{
    calwalk::Evaluation evaluation;
    clampWindow(from, to);
    if (what == nullptr || to < from || !calwalk::Evaluation::charge())
        return nullptr;
    return evaluation.finish(eval(from, to, what));
}

} // namespace

extern "C" {

calIntNode *calEvalExpr(int from, int to, const calExprNode *node)
{
    return bounded(from, to, node, evalExpr);
}

calIntNode *calEvalTerm(int from, int to, const calTerm *term)
{
    return bounded(from, to, term, evalTerm);
}

calIntNode *calEvalDays(int from, int to, const calDayNode *node)
{
    return bounded(from, to, node, evalDays);
}

calIntNode *calSelectPositions(const calSelection *selection, const calIntNode *list)
{
    std::vector<int> values;
    for (; list != nullptr; list = list->next)
        values.push_back(list->value);
    int first, last, step;
    const int n = static_cast<int>(values.size());
    calNormalizeTriple(selection, &first, &last, &step, n);
    // Marked first and linked in order after: the list ascends whichever way the walk went.
    std::vector<bool> picked(values.size());
    calwalk::forEachPosition(first, last, step, 1, n,
                             [&](int64_t p) { picked[static_cast<size_t>(p - 1)] = true; });
    calIntNode *out = nullptr, *back = nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!picked[i])
            continue;
        if (back != nullptr && values[i] <= back->value) {
            out = calIntListInsert(values[i], out); // not ascending: placed by value
            continue;
        }
        calIntNode *node = calIntNodeNew(values[i]);
        if (node == nullptr) {
            calErrno = CAL_ERR_NOMEM;
            break;
        }
        (back != nullptr ? back->next : out) = node;
        back = node;
    }
    return out;
}

void calUpdateStatus(calCalendar *calendar, int date)
{
    if (calendar == nullptr || calendar->status == -1)
        return;
    int year = date / 10000;
    const int earlier = calErrno;
    calErrno = 0;
    calIntNode *dates = calEvalExpr(calMakeDate(year - 1, 0, 1), calMakeDate(year + 2, 11, 31),
                                    calendar->expression);
    // An evaluation past its bound knows nothing of today: the calendar keeps what it had.
    if (calErrno == CAL_ERR_TOO_LARGE)
        return;
    if (calErrno == 0)
        calErrno = earlier;
    int today = calToday();
    bool found = false;
    calendar->lastDate = 0;
    calendar->nextDate = 0;
    for (const calIntNode *d = dates; d != nullptr; d = d->next) {
        if (d->value == today) {
            found = true;
        } else if (d->value < today) {
            if (d->value > calendar->lastDate)
                calendar->lastDate = d->value;
        } else {
            calendar->nextDate = d->value;
            break;
        }
    }
    calendar->status = found ? 1 : 0;
    calIntListRelease(dates);
}

int calExprToArray(const calExprNode *expression, int from, int to, int **out)
{
    *out = nullptr;
    calIntNode *dates = calEvalExpr(from, to, expression);
    int n = calIntListCount(dates);
    if (n == 0)
        return 0;
    int *array = static_cast<int *>(malloc(static_cast<size_t>(n) * sizeof(int)));
    if (array == nullptr) {
        calIntListRelease(dates);
        calErrno = CAL_ERR_NOMEM;
        return 0;
    }
    int i = 0;
    for (const calIntNode *d = dates; d != nullptr; d = d->next)
        array[i++] = d->value;
    calIntListRelease(dates);
    *out = array;
    return n;
}

void calFreeTree(calExprNode *node)
{
    if (node == nullptr)
        return;
    switch (node->kind) {
    case CAL_EXPR_DATES:
        calIntListRelease(static_cast<calIntNode *>(node->left));
        break;
    case CAL_EXPR_NOT:
    case CAL_EXPR_AND:
    case CAL_EXPR_OR:
    case CAL_EXPR_DIFF:
        calFreeTree(static_cast<calExprNode *>(node->left));
        calFreeTree(static_cast<calExprNode *>(node->right));
        break;
    case CAL_EXPR_TERM:
        calFreeTerm(static_cast<calTerm *>(node->left));
        break;
    default:
        break;
    }
    free(node);
}

void calFreeTerm(calTerm *term)
{
    if (term == nullptr)
        return;
    for (calDayNode *d = term->days; d != nullptr; d = d->next) {
        if (d->kind != 11)
            continue;
        if (calReleaseHook != nullptr && d->calendar != nullptr)
            calReleaseHook(d->calendar);
        d->calendar = nullptr;
        free(d->name);
        d->name = nullptr;
    }
    freeYears(term->years);
    for (calMonthNode *m = term->months; m != nullptr;) {
        calMonthNode *next = m->next;
        free(m->selection);
        free(m);
        m = next;
    }
    for (calDayNode *d = term->days; d != nullptr;) {
        calDayNode *next = d->next;
        free(d->selection);
        free(d->name);
        free(d);
        d = next;
    }
    free(term);
}

void calFreeCalendar(calCalendar *calendar)
{
    if (calendar == nullptr)
        return;
    free(calendar->name);
    free(calendar->desc);
    free(calendar->calExpr);
    calFreeTree(calendar->expression);
    free(calendar);
}

calCalendar *calRefHold(calCalendar *calendar)
{
    if (calendar == nullptr || calendar->status == -1)
        return nullptr;
    calendar->refCount++;
    return calendar;
}

} // extern "C"
