/* Calendar day arithmetic on packed dates and the pooled sorted integer lists that hold date sets.
 */
#ifndef QZ_BATCH_RESERVE_CALDATE_H
#define QZ_BATCH_RESERVE_CALDATE_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A date is year * 10000 + monthIndex * 100 + day, monthIndex 0 for January. Years 1 to
 * CAL_MAX_YEAR are dates; the year specs of calendar expressions take years from CAL_MIN_YEAR
 * on. */
#define CAL_MIN_YEAR 1900
#define CAL_MAX_YEAR 9999
extern const int calMonthDays[2][13];
extern const char *const calMonthNames[12];
extern const char *const calWeekdayNames[7];

int calIsLeapYear(int year);
int calMakeDate(int year, int monthIndex, int day);
int calPairToInt(int a, int b);
int calAddDays(int date, int n);
int calDayOfYear(int day, int monthIndex, int year);
int calDayOfWeek(int day, int monthIndex, int year);
int calWeeksBetween(int from, int to);
int calMonthsBetween(int from, int to);
int calDateOfTime(int64_t seconds);
int calToday(void);
int calHhmmOfTime(int64_t seconds);
/* 1 when date names a day of years 1 to CAL_MAX_YEAR. */
int calIsDate(int date);
/* Static text, replaced by the next call. */
const char *calDateText(int date);
void calSortCountedArray(int *array);

/* Where "now" comes from; unset means the system clock. */
extern int64_t (*calNowHook)(void);

/* Ascending integer lists; nodes come from and go back to one process-wide pool. */
typedef struct calIntNode {
    int value;
    struct calIntNode *next;
} calIntNode;

calIntNode *calIntNodeNew(int value);
void calIntListRelease(calIntNode *list);
void calIntPoolFree(void);
int calIntListCount(const calIntNode *list);
int calIntListNth(int n, const calIntNode *list);
int calIntListContains(int value, const calIntNode *list);
int calIntListEqual(const calIntNode *a, const calIntNode *b);
calIntNode *calIntListInsert(int value, calIntNode *list);
calIntNode *calIntListRemove(int value, calIntNode *list);
calIntNode *calIntListCopy(const calIntNode *list);
calIntNode *calIntListMerge(calIntNode *a, calIntNode *b);
calIntNode *calIntListIntersect(calIntNode *a, calIntNode *b);
calIntNode *calIntListSubtract(calIntNode *a, calIntNode *b);
calIntNode *calIntListClip(int from, int to, calIntNode *list);
calIntNode *calDaysInRange(int from, int to);
void calNearestDates(const calIntNode *list, int *last, int *today, int *next);
void calExpandCountedArray(int *dst, const int *src, int n);

/* A heap cell holding one list head. */
typedef struct calIntCell {
    calIntNode *head;
} calIntCell;

calIntCell *calCellNew(void);
void calCellSet(calIntCell *cell, calIntNode *head);
calIntNode *calCellPop(calIntCell *cell);
calIntNode *calCellPopOrNull(calIntCell *cell);
void calCellClear(calIntCell *cell);
void calCellFree(calIntCell *cell);
int calCellIsFull(const calIntCell *cell);

QZ_END_DECLS

#endif
