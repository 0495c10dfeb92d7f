/* Line classification and the value tokenizer: logical lines told apart (comment, empty,
 * Begin, title, item, End), and rows, key lines and request values split into typed tokens. */
#ifndef QZ_BATCH_LIVECONF_LICTOKEN_H
#define QZ_BATCH_LIVECONF_LICTOKEN_H

#include "base/port/api.h"
#include "batch/liveconf/licmodel.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

int LiC_classifyLine(char *text);
/* Forgets a Begin line seen last (the classifier links the lines of one file). */
void LiC_resetClassifier(void);
char *LiC_isContinuedLine(const char *line);
/* 0, 1 for a format error, -1 for a failure. On a result other than 0 the entries it put on
 * target are taken off again. nameBuf (LIC_NAME_SIZE bytes, zero-filled) may be NULL. */
int LiC_fillListWithOneItem(char *text, ListHead *target, LiCSection *section, int nested,
                            char *nameBuf);
const char *LiC_trimValue(const char *text, int *len);
int LiC_createSectionTitleList(char *text, LiCSection *section);
int LiC_countTitles(LiCSection *section);
const char *LiC_getTitleByIndex(ListHead *list, int index);
ListHead *LiC_createBracketValue(LiCSection *section, char *text);
ListHead *LiC_createItemInfoFromKeyList(const LiCKeyRow *rows, LiCSection *section,
                                        char **titleOut);

QZ_END_DECLS

#endif
