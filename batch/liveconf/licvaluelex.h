/* The value scanner: one keyword value of a live-reconfiguration request split into the tokens
 * of the value language. */
#ifndef QZ_BATCH_LIVECONF_LICVALUELEX_H
#define QZ_BATCH_LIVECONF_LICVALUELEX_H

#include "base/port/api.h"
#include "base/runtime/list.h"

QZ_BEGIN_DECLS

enum {
    LIC_TK_OTHERS = 257,
    LIC_TK_ALL = 258,
    LIC_TK_ALLREMOTE = 259,
    LIC_TK_INTVAL = 260,
    LIC_TK_FLOATVAL = 261,
    LIC_TK_USER_SHARES = 262,
    LIC_TK_EXCLWORD = 263,
    LIC_TK_RANGE = 264,
    LIC_TK_HOSTRESVAL = 265,
    LIC_TK_NORMALWORD = 266,
    LIC_TK_GRPADMRS = 267,
    LIC_TK_PERCENTAGE = 268,
    LIC_TK_STAR = 269,
};

/* Set by a character that belongs to no token (and by the grammar and the check): the value
 * is not acceptable. */
extern int LiC_valueErrFlag;
/* The text of the last token that carries one: a copy that lives until the copies are freed. */
extern char *LiC_valueLval;

/* Makes a copy of value the scanner's input. */
void LiC_valueScanBegin(const char *value);
/* Drops the input. */
void LiC_valueScanEnd(void);
/* The next token: its code, 0 at the end of the value or at a rejected character. */
int LiC_valueLex(void);
/* Frees every token text handed out and the list "memory collect of yyval.string". */
void LiC_valueFreeTokenTexts(void);

QZ_END_DECLS

#endif
