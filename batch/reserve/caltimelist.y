/* Grammar of time lists: [calendar:]hours:minutes [% duration [h|m]]. */
%{
#include <stddef.h>

#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

#define YYMAXDEPTH CAL_PARSER_STACK
#define YYSTACKSIZE CAL_PARSER_STACK

static int calTlYylex(void) { return calScan(); }
static void calTlYyerror(const char *message) { calTimeListSyntaxError(message); }
%}

%union {
    int num;
    char *text;
    calTimeValues *list;
    calTimeListRec *rec;
}

%token T_INT 1
%token T_H 35 T_M 36 T_PCT 37 T_NAME 38

%type <num> num unit
%type <text> calendar calname
%type <list> list item
%type <rec> spec

%%

timelist: spec { calTimeListResult = $1; }
        | spec T_PCT num unit {
              calTlDuration($1, $3, $4);
              calTimeListResult = $1;
          }
        ;
spec: calendar ':' list ':' list { $$ = calTlSpec($1, $3, $5); }
    | list ':' list { $$ = calTlSpec(NULL, $1, $3); }
    ;
unit: { $$ = T_M; }
    | T_M { $$ = T_M; }
    | T_H { $$ = T_H; }
    ;
calendar: calname { $$ = $1; }
        ;
calname: T_NAME {
             int tooLong = 0;
             $$ = calRuleName(&calTimeListTrack, calValueText, NULL, &tooLong);
         }
       | calname '@' T_NAME {
             int tooLong = 0;
             $$ = calRuleName(&calTimeListTrack, $1, calValueText, &tooLong);
             if (tooLong) {
                 calTimeListSyntaxError("name too long");
                 YYABORT;
             }
         }
       ;
list: item { $$ = $1; }
    | item ',' list { $$ = calTlJoin($1, $3); }
    ;
item: '*' { $$ = calTlStar(); }
    | num { $$ = calTlRange($1, $1); }
    | num '-' num { $$ = calTlRange($1, $3); }
    ;
num: T_INT { $$ = calRuleNumber(); }
   ;
%%
