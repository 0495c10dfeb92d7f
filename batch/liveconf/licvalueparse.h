/* The value grammar: the tokens of one keyword value parsed, with the items, form bits and list
 * mode that the value check judges. */
#ifndef QZ_BATCH_LIVECONF_LICVALUEPARSE_H
#define QZ_BATCH_LIVECONF_LICVALUEPARSE_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct valueItem {
    char *text;
    int count;
    int reserved; /* always -1 */
} valueItem;

/* The value-check state. */
extern int LiC_valueKindBits;
extern int LiC_valueFormBits;
extern int LiC_valueListMode; /* 1 plain list, 2 share list */
extern valueItem *LiC_valueItems;
extern int LiC_valueItemCount;
extern int LiC_valueSyntaxDebug;

/* Sets the error flag; the message is not kept. */
void LiC_valueError(const char *message);
void LiC_addValueItem(const char *text);
/* Frees the items. */
void LiC_clearValueItems(void);
/* Parses the scanner's input: 0 accepted, 1 a syntax error or a stack overflow, -1 a share of
 * 0 where the keyword forbids it. */
int LiC_valueParse(void);

QZ_END_DECLS

#endif
