/* The calendar scanner shared by the calendar grammars and the calendar-name check. */
#ifndef QZ_BATCH_RESERVE_CALSCAN_H
#define QZ_BATCH_RESERVE_CALSCAN_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Token codes; single characters not listed scan as their own code. */
enum {
    CAL_TOK_END = 0,
    CAL_TOK_INT = 1,
    CAL_TOK_DECIMAL = 2,
    CAL_TOK_MON = 4,
    CAL_TOK_SUN = 10,
    CAL_TOK_JAN = 11,
    CAL_TOK_DEC = 22,
    CAL_TOK_YY = 23,
    CAL_TOK_FY = 24,
    CAL_TOK_WEEK = 25,
    CAL_TOK_MONTH = 26,
    CAL_TOK_QUARTER = 27,
    CAL_TOK_DAY = 28,
    CAL_TOK_OR = 29,
    CAL_TOK_AND = 30,
    CAL_TOK_LE = 31,
    CAL_TOK_GE = 32,
    CAL_TOK_NOT = 33,
    CAL_TOK_DOTDOT = 34,
    CAL_TOK_H = 35,
    CAL_TOK_M = 36,
    CAL_TOK_STRING = 37,
    CAL_TOK_NAME = 38,
    CAL_TOK_RANGE = 39,
    CAL_TOK_LPAREN = 40,
    CAL_TOK_RPAREN = 41
};

#define CAL_TOKEN_TEXT_SIZE 200
#define CAL_VALUE_TEXT_SIZE 1024
#define CAL_KEYWORD_COUNT 48

typedef struct calKeyword {
    char name[32];
    int unused1;
    int unused2;
    int token;
} calKeyword;

extern const calKeyword calKeywordTable[CAL_KEYWORD_COUNT];
extern char calTokenText[CAL_TOKEN_TEXT_SIZE];
extern char calValueText[CAL_VALUE_TEXT_SIZE];
extern int calLineNo;

/* Makes text (NUL-terminated, kept by the caller) the scanner's input. */
void calScanSetInput(const char *text);
/* Forgets pushed-back characters and sets the line number to 1. */
void calScanReset(void);
int calScan(void);
int calLexWrap(void);
/* Writes the location of the current token into buffer (CAL_LOCATION_SIZE bytes). */
#define CAL_LOCATION_SIZE 208
int calErrorLocation(char *buffer);
int calCheckName(const char *name, const char **message);

QZ_END_DECLS

#endif
