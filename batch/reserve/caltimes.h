/* Time lists (hours and minutes of a day, with a calendar and a duration), range lists of
 * indexes with steps, and times of day in a week. */
#ifndef QZ_BATCH_RESERVE_CALTIMES_H
#define QZ_BATCH_RESERVE_CALTIMES_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

#define CAL_TIME_LIST_MAX 200

typedef struct calTimeListRec calTimeListRec;

/* hours and minutes come back as heap arrays: element 0 the count, then the sorted values. */
int calReadTimeList(const char *text, char **name, int **hours, int **minutes, int *duration);
int calParseTimeList(calTimeListRec **out);
void calTimeListSyntaxError(const char *message);

/* One bracketed range: last is INT_MAX when open. Nodes are heap blocks owned by the caller. */
typedef struct calRangeNode {
    int first;
    int last;
    int step;
    struct calRangeNode *next;
} calRangeNode;

enum { CAL_RANGE_ERR_BOUNDARY = 1, CAL_RANGE_ERR_NOMEM = 2 };
extern int calRangeErrno;
int calParseRangeList(calRangeNode **list, int *number);
void calRangeSyntaxError(const char *message);

int calParseTimeOfDay(char *text, float *minutes, float *hours, int *weekday);
int calTimeOfDayToHours(char *text, float *hours, int *weekday);
int calTimeOfDayToHoursD(char *text, double *hours, int *weekday);

QZ_END_DECLS

#endif
