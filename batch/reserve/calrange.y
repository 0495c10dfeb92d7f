/* Grammar of range lists: [first-last:step,...] [% number]. */
%{
#include <limits.h>
#include <stddef.h>

#include "batch/reserve/calgrammar.h"
#include "batch/reserve/calscan.h"

#define YYMAXDEPTH CAL_PARSER_STACK
#define YYSTACKSIZE CAL_PARSER_STACK

static int calRgYylex(void) { return calScan(); }
static void calRgYyerror(const char *message) { calRangeSyntaxError(message); }

typedef struct calRangeItem {
    int first;
    int last;
    int step;
} calRangeItem;
%}

%union {
    int num;
    calRangeItem item;
    calRangeNode *node;
}

%token T_INT 1
%token T_PCT 37

%type <num> num
%type <item> ritem rng
%type <node> rlist bracket

%%

ranges: bracket { calRangeResult = $1; }
      | bracket T_PCT num {
            calRangeResult = $1;
            calRangeNumber = $3;
        }
      ;
bracket: '[' rlist ']' { $$ = $2; }
       ;
rlist: ritem {
           int failed = 0;
           $$ = calRgNode($1.first, $1.last, $1.step, NULL, &failed);
           if (failed)
               YYABORT;
       }
     | ritem ',' rlist {
           int failed = 0;
           $$ = calRgNode($1.first, $1.last, $1.step, $3, &failed);
           if (failed)
               YYABORT;
       }
     ;
ritem: rng {
           $$ = $1;
           $$.step = 1;
           if ($$.first < 1 || $$.first > $$.last) {
               calRangeErrno = CAL_RANGE_ERR_BOUNDARY;
               calRangeSyntaxError("boundary error");
               YYABORT;
           }
       }
     | rng ':' num {
           $$ = $1;
           $$.step = $3;
           if ($$.first < 1 || $$.first > $$.last || $$.step <= 0) {
               calRangeErrno = CAL_RANGE_ERR_BOUNDARY;
               calRangeSyntaxError("boundary error");
               YYABORT;
           }
       }
     ;
rng: num { $$.first = $1; $$.last = $1; $$.step = 0; }
   | '-' num { $$.first = 1; $$.last = $2; $$.step = 0; }
   | num '-' { $$.first = $1; $$.last = INT_MAX; $$.step = 0; }
   | num '-' num { $$.first = $1; $$.last = $3; $$.step = 0; }
   ;
num: T_INT { $$ = calRgNumber(); }
   ;
%%
