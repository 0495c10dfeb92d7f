/* Bounded copying and formatting into fixed buffers, and the small texts built with them:
 * string-list membership, upper-cased domains of user names, 64-bit digit texts and the text
 * of a process wait status. */
#ifndef QZ_RUNTIME_BOUNDSTR_H
#define QZ_RUNTIME_BOUNDSTR_H

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 0 when src fits dst with its terminator; otherwise dst is emptied and -1 returned. */
int strncpyChecked_(char *dst, const char *src, size_t size);
int snprintfChecked_(char *buf, int size, const char *fmt, ...) QZ_PRINTF(3, 4);
int strlenBounded_(const char *text, int bound);
/* Appends to buf's text; on -1 the buffer keeps its old text. */
int strcatPrintf_(char *buf, int size, const char *fmt, ...) QZ_PRINTF(3, 4);
/* Copies src upper-cased into dst, cut to dstSize - 1 characters. */
void strToUpperCopy_(const char *src, char *dst, size_t dstSize);
int isInStringList_(const char *text, const char *const *list, int count);
int upperCaseDomainPart_(char *userName);
int isInt64String_(const char *text);

/* Text of a wait status in a static 128-byte buffer. */
char *waitStatusText_(int status);

QZ_END_DECLS

#endif
