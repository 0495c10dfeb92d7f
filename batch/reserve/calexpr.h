/* Calendar expressions: the trees a parse builds, the parse driver and its checks, the
 * tracking of a parse's blocks, and the evaluation of trees into date lists. */
#ifndef QZ_BATCH_RESERVE_CALEXPR_H
#define QZ_BATCH_RESERVE_CALEXPR_H

#include <stddef.h>

#include "base/port/api.h"
#include "batch/reserve/caldate.h"

QZ_BEGIN_DECLS

/* Positions count from 1, negative ones from the end; INT_MAX stands for "*". */
typedef struct calSelection {
    int first;
    int last;
    int step;
} calSelection;

enum { CAL_EXPR_TERM, CAL_EXPR_NOT, CAL_EXPR_AND, CAL_EXPR_OR, CAL_EXPR_DIFF, CAL_EXPR_DATES };

/* left is a calTerm (term), an expression (not, and, or, difference) or a calIntNode list (dates).
 */
typedef struct calExprNode {
    int kind;
    void *left;
    void *right;
} calExprNode;

/* Kinds: 1 fiscal years by selection, 2 years by selection, 3 every year, 4 every fiscal
 * year, 5 a date range {first date, last date or INT_MAX, 0}. */
typedef struct calYearNode {
    int kind;
    calSelection *range;
    struct calYearNode *next;
} calYearNode;

/* Kinds: 0-11 a named month, 12 weeks by position, 13 months by position, 14 months by
 * number, 15 every month, 16 quarters by position. */
typedef struct calMonthNode {
    int kind;
    calSelection *selection;
    struct calMonthNode *next;
} calMonthNode;

typedef struct calCalendar calCalendar;

/* Kinds: 0-6 a weekday, 7 days of the month, 8 a weekday range, 9 every day by position,
 * 10 every day, 11 a calendar reference. */
typedef struct calDayNode {
    int kind;
    calCalendar *calendar;
    char *name;
    calSelection *selection;
    struct calDayNode *next;
} calDayNode;

typedef struct calTerm {
    calYearNode *years;
    calMonthNode *months;
    calDayNode *days;
} calTerm;

typedef struct calNumRange {
    int low;
    int high;
    struct calNumRange *next;
} calNumRange;

/* A named calendar, created and owned by the embedding program. */
struct calCalendar {
    char *name;
    char *desc;
    char *calExpr;
    int status; /* -1 unusable, 0 not active today, 1 active today */
    int lastDate;
    int nextDate;
    calExprNode *expression;
    int refCount;
};

typedef struct calPeriod {
    int kind;
    int start;
    int end;
    struct calPeriod *next;
} calPeriod;

enum {
    CAL_ERR_NONE = 0,
    CAL_ERR_YEAR = 1,
    CAL_ERR_MONTH = 2,
    CAL_ERR_DAY = 3,
    CAL_ERR_CALENDAR = 4,
    CAL_ERR_SYNTAX = 5,
    CAL_ERR_NOMEM = 7,
    CAL_ERR_TOO_LARGE = 8 /* one evaluation past its bound of work and memory */
};

/* The dates, periods and calls one evaluation may take. */
#define CAL_EVAL_LIMIT (1 << 20)

#define CAL_ERR_TEXT_SIZE 544
extern int calErrno;
extern char calErrText[CAL_ERR_TEXT_SIZE];
extern calCalendar *(*calLookupHook)(const char *name);
extern void (*calReleaseHook)(calCalendar *calendar);
extern int calFiscalStartMonth;

/* Blocks of one parse, freed together when the parse fails. */
typedef struct calTrackRec calTrackRec;
typedef struct calTrackList {
    calTrackRec *first;
} calTrackList;

void *calTrackedAlloc(calTrackList *list, size_t size);
void calTrackedFree(calTrackList *list, void *block);
void calTrackCommit(calTrackList *list);
void calTrackRollback(calTrackList *list);

#define CAL_PARSE_BUILD 2
calExprNode *calParseCalendar(const char *text, const char *userName);
int calParseExpr(calExprNode **tree, int mode);
void calSyntaxError(const char *message);

calSelection *calNewSelection(int first, int last, int step);
void *calNewNode(int kind, void *left, void *right);
calMonthNode *calNewMonthNode(int kind, calSelection *selection, calMonthNode *next);
calDayNode *calNewDayNode(int kind, calSelection *selection, calDayNode *next);
calDayNode *calDayRanges(calNumRange *ranges);
calMonthNode *calMonthRanges(calNumRange *ranges);
calYearNode *calYearRanges(calNumRange *ranges);

calIntNode *calEvalExpr(int from, int to, const calExprNode *node);
calIntNode *calEvalTerm(int from, int to, const calTerm *term);
calPeriod *calYearPeriods(int from, int to, const calYearNode *chain);
calPeriod *calMonthPeriods(const calPeriod *period, const calMonthNode *chain);
calPeriod *calMonthsOfPeriod(const calPeriod *period, int low, int high);
calPeriod *calNthMonths(const calPeriod *period, int first, int last);
calPeriod *calNthWeeks(const calPeriod *period, int first, int last);
calIntNode *calEvalDays(int from, int to, const calDayNode *node);
calIntNode *calSelectPositions(const calSelection *selection, const calIntNode *list);
void calUpdateStatus(calCalendar *calendar, int date);
int calExprToArray(const calExprNode *expression, int from, int to, int **out);
void calFreeTree(calExprNode *node);
void calFreeTerm(calTerm *term);
void calFreeCalendar(calCalendar *calendar);
calCalendar *calRefHold(calCalendar *calendar);
calPeriod *calNewPeriod(int kind, int start, int end, calPeriod *next);
calPeriod *calAppendList(calPeriod *list, calPeriod *other);
int calNormalizeTriple(const calSelection *selection, int *first, int *last, int *step, int count);

QZ_END_DECLS

#endif
