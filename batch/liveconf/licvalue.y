/* The value language of live-reconfiguration keyword values. Reductions record the value
 * items, the form bits and the list mode that the value check judges. */
%{
#include <stdio.h>
#include <string.h>

#include "batch/liveconf/licvaluelex.h"
#include "batch/liveconf/licvalueparse.h"

/* The parser's stacks: 200 entries at first, doubled when full, never above 10000. */
#define YYINITSTACKSIZE 200
#define YYMAXDEPTH 10000
#define YYSTACKSIZE 10000

#define YYSTYPE char *

static int shareOfZero;

static void trace(const char *text)
{
    if (LiC_valueSyntaxDebug)
        printf("%s\n", text);
}

static int licValYylex(void);
static void licValYyerror(const char *message) { LiC_valueError(message); }
%}

%token OTHERS 257
%token ALL 258
%token ALLREMOTE 259
%token INTVAL 260
%token FLOATVAL 261
%token USER_SHARES 262
%token EXCLWORD 263
%token RANGE 264
%token HOSTRESVAL 265
%token NORMALWORD 266
%token GRPADMRS 267
%token PERCENTAGE 268
%token STAR 269

%expect 1
%start value

%%

value: def_string { trace("value:def_string"); }
     | '(' def_string ')' { trace("value:encap_def_string"); }
     | '(' ')' { trace("value:empty"); }
     ;
def_string: normal_def_string { trace("def_string:normal_def_string"); }
          | encap_def_string { trace("def_string:encap_def_string"); }
          | '-' { trace("def_string:-"); LiC_valueFormBits |= 16; }
          | '!' { trace("def_string:!"); LiC_valueFormBits |= 16; }
          ;
encap_def_string: q_encap_def_string {
                      trace("encap_def_string:q_encap_def_string");
                      LiC_valueFormBits |= 1;
                  }
                | normal_encap_def_string {
                      trace("encap_def_string:normal_encap_def_string");
                      LiC_valueFormBits |= 2;
                  }
                ;
normal_def_string: normal_item {
                       trace("normal_def_string:normal_item");
                       LiC_valueListMode = 1;
                       LiC_addValueItem($1);
                   }
                 | normal_def_string normal_item {
                       trace("normal_def_string:recursion");
                       LiC_valueListMode = 1;
                       LiC_addValueItem($2);
                   }
                 ;
q_encap_def_string: USER_SHARES '[' normal_encap_def_string ']' {
                        trace("q_encap_def_string:unempty");
                    }
                  | USER_SHARES empty_encap_item { trace("q_encap_def_string:empty"); }
                  ;
normal_encap_def_string: empty_encap_item {
                             trace("normal_encap_def_string: empty_encap_item");
                         }
                       | encap_item_list {
                             trace("normal_encap_def_string: encap_item_list");
                         }
                       ;
encap_item_list: encap_item { trace("encap_item_list: encap_item"); }
               | encap_item_list encap_item { trace("encap_item_list: recursion"); }
               ;
encap_item: '[' normal_item ',' INTVAL ']' {
                if ((LiC_valueKindBits & 128) != 0 && $4 != NULL && strcmp($4, "0") == 0) {
                    LiC_valueError("share of 0");
                    shareOfZero = 1;
                    YYABORT;
                }
                trace("encap_item:INT");
                LiC_valueListMode = 2;
                LiC_addValueItem($2);
                LiC_valueFormBits |= 4;
            }
          | '[' normal_item ',' PERCENTAGE ']' {
                trace("encap_item:PERC");
                LiC_valueListMode = 2;
                LiC_addValueItem($2);
                LiC_valueFormBits |= 8;
            }
          ;
empty_encap_item: '[' ']'
                ;
normal_item: str_value { trace("normal_item:str_value"); }
           | num_value { trace("normal_item:num_value"); LiC_valueFormBits |= 16; }
           | rang_value { trace("normal_item:rang_value"); }
           | HOSTRESVAL { trace("normal_item:HOSTRESVAL"); }
           | GRPADMRS { trace("normal_item:GRPADMRS"); }
           | group_admin { trace("normal_item:group_admin"); }
           | PERCENTAGE { trace("normal_item:PERCENTAGE"); LiC_valueFormBits |= 32; }
           ;
str_value: NORMALWORD { trace("str_value:NORMALWORD"); }
         | EXCLWORD { trace("str_value:EXCLWORD"); }
         | ALL { trace("str_value:ALL"); }
         | ALLREMOTE { trace("str_value:ALLREMOTE"); }
         | OTHERS { trace("str_value:OTHERS"); }
         | RANGE { trace("str_value:RANGE"); }
         | STAR { trace("str_value:STAR"); }
         ;
num_value: INTVAL { trace("num_value:INTVAL"); }
         | FLOATVAL { trace("num_value:FLOATVAL"); }
         ;
rang: RANGE { trace("rang: RANGE"); }
    | INTVAL { trace("rang: INTVAL"); }
    | rang ',' rang { trace("rang: recursion"); }
    ;
rang_value: normal_item '[' rang ']' { trace("rang_value"); }
          ;
group_admin: normal_item grp_admin_rights { trace("group_admin"); LiC_valueFormBits |= 64; }
           ;
grp_admin_rights: '[' GRPADMRS ']' { trace("grp_admin_rights:single_right"); }
                | '[' GRPADMRS ',' GRPADMRS ']' { trace("grp_admin_rights:two_rights"); }
                ;

%%

/* Tokens that carry a text hand the scanner's copy over as their value. */
static int licValYylex(void)
{
    const int token = LiC_valueLex();
    licValYylval = token >= 256 && token != USER_SHARES ? LiC_valueLval : NULL;
    return token;
}

int LiC_valueParse(void)
{
    shareOfZero = 0;
    const int result = licValYyparse();
    if (shareOfZero)
        return -1;
    return result == 0 ? 0 : 1;
}
