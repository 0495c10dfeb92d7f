/* What the generated calendar parsers call: their tracking lists, their scanners and the
 * actions of their rules. Not for use outside the calendar code. */
#ifndef QZ_BATCH_RESERVE_CALGRAMMAR_H
#define QZ_BATCH_RESERVE_CALGRAMMAR_H

#include "batch/reserve/calexpr.h"
#include "batch/reserve/caltimes.h"

QZ_BEGIN_DECLS

/* Names (calendar and user parts joined by '@') never grow past this many characters. */
#define CAL_NAME_MAX 1023
/* The parsers' stack depth. */
#define CAL_PARSER_STACK 300

/* Calendar expressions. The start rules only record their result: the drivers keep a parse's
 * blocks once the parser has accepted the whole text (the end of the text included). */
extern calTrackList calExprTrack;
extern int calExprBuild;
extern calExprNode *calExprResult;
extern int calExprYynerrs;
int calExprYyparse(void);
int calRuleNumber(void);
int calRuleDate(int year, int month, int day);
calIntNode *calRuleDateList(calIntNode *list, int date);
calExprNode *calRuleDateSet(calIntNode *list);
calSelection *calRuleSelection(int first, int last, int step);
/* 0 for a selection whose walk never ends or runs against its step. */
int calSelectionWalks(int first, int last, int step);
calNumRange *calRuleNumRange(int low, int high, int checked);
calTerm *calRuleTerm(calYearNode *years, calMonthNode *months, calDayNode *days);
calYearNode *calRuleYearOpt(calSelection *selection);
calYearNode *calRuleFiscal(calYearNode *node);
calMonthNode *calRuleMonthRange(int first, int second, int checked);
calDayNode *calRuleWeekdayRange(int first, int second, int checked);
calDayNode *calRuleCalRef(char *name);
calYearNode *calRuleYearChain(calYearNode *left, calYearNode *right);
calMonthNode *calRuleMonthChain(calMonthNode *left, calMonthNode *right);
calDayNode *calRuleDayChain(calDayNode *left, calDayNode *right);
calNumRange *calRuleNumChain(calNumRange *left, calNumRange *right);
calDayNode *calRuleDaySelect(calDayNode *node, calSelection *selection);
/* A tracked copy of left, or "left@right"; NULL with *tooLong set when it would not fit. */
char *calRuleName(calTrackList *list, const char *left, const char *right, int *tooLong);

/* Time lists: one list of hours or minutes, "*" as a count of INT_MAX. */
typedef struct calTimeValues {
    int count;
    int values[CAL_TIME_LIST_MAX];
} calTimeValues;

typedef struct calTimeListRec {
    char *calName;
    calTimeValues hours;
    calTimeValues minutes;
    int duration;
} calTimeListRec;

extern calTrackList calTimeListTrack;
extern calTimeListRec *calTimeListResult;
extern int calTlYynerrs;
int calTlYyparse(void);
calTimeValues *calTlStar(void);
calTimeValues *calTlRange(int first, int last);
calTimeValues *calTlJoin(calTimeValues *item, calTimeValues *rest);
calTimeListRec *calTlSpec(char *name, calTimeValues *hours, calTimeValues *minutes);
void calTlDuration(calTimeListRec *rec, int minutes, int unit);

/* Range lists. */
extern calTrackList calRangeTrack;
extern calRangeNode *calRangeResult;
extern int calRangeNumber;
extern int calRgYynerrs;
int calRgYyparse(void);
int calRgNumber(void);
calRangeNode *calRgNode(int first, int last, int step, calRangeNode *rest, int *failed);

QZ_END_DECLS

#endif
