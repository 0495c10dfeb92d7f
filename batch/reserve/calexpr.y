/* Grammar of calendar expressions: terms of years, months and days combined with &&, || and !. */
%{
#include <limits.h>
#include <stddef.h>

#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

#define YYMAXDEPTH CAL_PARSER_STACK
#define YYSTACKSIZE CAL_PARSER_STACK
#define B calExprBuild

static int calExprYylex(void) { return calScan(); }
static void calExprYyerror(const char *message) { calSyntaxError(message); }
%}

%union {
    int num;
    char *text;
    calSelection *sel;
    calExprNode *expr;
    calTerm *term;
    calYearNode *year;
    calMonthNode *month;
    calDayNode *day;
    calNumRange *nrange;
    calIntNode *dates;
}

%expect 6
%token T_INT 1
%token T_MON 4 T_TUE 5 T_WED 6 T_THU 7 T_FRI 8 T_SAT 9 T_SUN 10
%token T_JAN 11 T_FEB 12 T_MAR 13 T_APR 14 T_MAY 15 T_JUN 16
%token T_JUL 17 T_AUG 18 T_SEP 19 T_OCT 20 T_NOV 21 T_DEC 22
%token T_YY 23 T_FY 24 T_WEEK 25 T_MONTH 26 T_QUARTER 27 T_DAY 28 T_OR 29 T_AND 30 T_NOT 33 T_NAME 38 T_RANGE 39

%type <expr> expr
%type <num> op x date mname n wd
%type <sel> opt yrange
%type <term> term
%type <year> years yitem yopt
%type <dates> datelist
%type <month> months mspec mlist mrange weeks monthsp quarters pspec
%type <day> days dspec dlist ditem dhead wdlist wditem
%type <nrange> numlist nrange
%type <text> calref calname

%%

calendar: expr { calExprResult = $1; }
        ;
expr: term { $$ = B ? calNewNode(CAL_EXPR_TERM, $1, NULL) : NULL; }
    | '(' datelist ')' { $$ = calRuleDateSet($2); }
    | '(' expr ')' { $$ = $2; }
    | T_NOT expr { $$ = B ? calNewNode(CAL_EXPR_NOT, $2, NULL) : NULL; }
    | expr op expr { $$ = B ? calNewNode($2, $1, $3) : NULL; }
    ;
op: T_AND { $$ = CAL_EXPR_AND; }
  | T_OR { $$ = CAL_EXPR_OR; }
  ;
opt: { $$ = NULL; }
   | '(' x ')' { $$ = calRuleSelection($2, $2, 1); }
   | '(' x ',' x ',' x ')' {
         if (!calSelectionWalks($2, $4, $6)) {
             calSyntaxError("syntax error");
             YYABORT;
         }
         $$ = calRuleSelection($2, $4, $6);
     }
   ;
x: '*' { $$ = INT_MAX; }
 | n { $$ = $1; }
 | '-' n { $$ = -$2; }
 ;
term: days { $$ = calRuleTerm(NULL, NULL, $1); }
    | years ':' days { $$ = calRuleTerm($1, NULL, $3); }
    | years ':' months ':' days { $$ = calRuleTerm($1, $3, $5); }
    ;
years: yitem { $$ = $1; }
     | yitem ',' years { $$ = calRuleYearChain($1, $3); }
     | T_RANGE yrange { $$ = B ? calNewNode(5, $2, NULL) : NULL; }
     ;
yitem: '*' { $$ = B ? calNewNode(3, NULL, NULL) : NULL; }
     | numlist { $$ = B ? calYearRanges($1) : NULL; }
     | T_YY yopt { $$ = $2; }
     | T_FY yopt { $$ = calRuleFiscal($2); }
     ;
yrange: '(' date ')' { $$ = B ? calNewSelection($2, INT_MAX, 0) : NULL; }
      | '(' date ',' date ')' { $$ = B ? calNewSelection($2, $4, 0) : NULL; }
      ;
datelist: date { $$ = calRuleDateList(NULL, $1); }
        | datelist ',' date { $$ = calRuleDateList($1, $3); }
        ;
date: x '/' x '/' x { $$ = calRuleDate($1, $3, $5); }
    ;
yopt: '(' '*' ')' { $$ = B ? calNewNode(3, NULL, NULL) : NULL; }
    | opt { $$ = calRuleYearOpt($1); }
    ;
months: mspec { $$ = $1; }
      | pspec { $$ = $1; }
      ;
mspec: '*' { $$ = B ? calNewMonthNode(15, NULL, NULL) : NULL; }
     | numlist { $$ = B ? calMonthRanges($1) : NULL; }
     | mlist { $$ = $1; }
     ;
mlist: mrange { $$ = $1; }
     | mrange ',' mlist { $$ = calRuleMonthChain($1, $3); }
     ;
mrange: mname { $$ = B ? calNewMonthNode($1, calNewSelection($1 + 1, $1 + 1, 1), NULL) : NULL; }
      | mname '-' { $$ = calRuleMonthRange($1, 11, 0); }
      | mname '-' mname { $$ = calRuleMonthRange($1, $3, 1); }
      ;
mname: T_JAN { $$ = 0; }
     | T_FEB { $$ = 1; }
     | T_MAR { $$ = 2; }
     | T_APR { $$ = 3; }
     | T_MAY { $$ = 4; }
     | T_JUN { $$ = 5; }
     | T_JUL { $$ = 6; }
     | T_AUG { $$ = 7; }
     | T_SEP { $$ = 8; }
     | T_OCT { $$ = 9; }
     | T_NOV { $$ = 10; }
     | T_DEC { $$ = 11; }
     ;
weeks: T_WEEK opt { $$ = B ? calNewMonthNode(12, $2, NULL) : NULL; }
     | T_WEEK opt ',' weeks { $$ = B ? calNewMonthNode(12, $2, $4) : NULL; }
     ;
monthsp: T_MONTH opt { $$ = B ? calNewMonthNode(13, $2, NULL) : NULL; }
       | T_MONTH opt ',' monthsp { $$ = B ? calNewMonthNode(13, $2, $4) : NULL; }
       ;
quarters: T_QUARTER opt { $$ = B ? calNewMonthNode(16, $2, NULL) : NULL; }
        | T_QUARTER opt ',' quarters { $$ = B ? calNewMonthNode(16, $2, $4) : NULL; }
        ;
pspec: weeks { $$ = $1; }
     | monthsp { $$ = $1; }
     | quarters { $$ = $1; }
     ;
days: dspec { $$ = $1; }
    | dlist { $$ = $1; }
    ;
dspec: '*' { $$ = B ? calNewDayNode(10, NULL, NULL) : NULL; }
     | numlist { $$ = B ? calDayRanges($1) : NULL; }
     | wdlist { $$ = $1; }
     ;
dlist: ditem { $$ = $1; }
     | ditem ',' dlist { $$ = calRuleDayChain($1, $3); }
     ;
ditem: dhead opt { $$ = calRuleDaySelect($1, $2); }
     ;
dhead: T_DAY { $$ = B ? calNewDayNode(9, NULL, NULL) : NULL; }
     | calref { $$ = calRuleCalRef($1); }
     ;
numlist: nrange { $$ = $1; }
       | nrange ',' numlist { $$ = calRuleNumChain($1, $3); }
       ;
nrange: n { $$ = calRuleNumRange($1, $1, 0); }
      | n '-' { $$ = calRuleNumRange($1, INT_MAX, 0); }
      | n '-' n { $$ = calRuleNumRange($1, $3, 1); }
      ;
n: T_INT { $$ = calRuleNumber(); }
 ;
wdlist: wditem { $$ = $1; }
      | wditem ',' wdlist { $$ = calRuleDayChain($1, $3); }
      ;
wditem: wd opt { $$ = B ? calNewDayNode($1, $2, NULL) : NULL; }
      | wd '-' { $$ = calRuleWeekdayRange($1, 6, 0); }
      | wd '-' wd { $$ = calRuleWeekdayRange($1, $3, 1); }
      ;
wd: T_SUN { $$ = 0; }
  | T_MON { $$ = 1; }
  | T_TUE { $$ = 2; }
  | T_WED { $$ = 3; }
  | T_THU { $$ = 4; }
  | T_FRI { $$ = 5; }
  | T_SAT { $$ = 6; }
  ;
calref: calname { $$ = $1; }
      ;
calname: T_NAME {
             int tooLong = 0;
             $$ = calRuleName(&calExprTrack, calValueText, NULL, &tooLong);
         }
       | calname '@' T_NAME {
             int tooLong = 0;
             $$ = calRuleName(&calExprTrack, $1, calValueText, &tooLong);
             if (tooLong) {
                 calSyntaxError("name too long");
                 YYABORT;
             }
         }
       ;
%%
