/* Host-name ranges: a word such as "host[01-10,15]x" stands for several host names with
 * zero-padded numbers; the syntax check, the count and the expansion into a list of names. */
#ifndef QZ_BATCH_API_HOSTRANGE_H
#define QZ_BATCH_API_HOSTRANGE_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The number of names the word stands for (1 without brackets), or -1 with the batch error
 * number in *err (341 to 349; 35 for a null word). A total beyond 2147483647 counts as that. */
int countHostRange_(const char *word, int *err);

/* Appends the word's names to the process-wide list and returns it with *count updated, or
 * NULL with *err: 375 (limit below the names the list would hold; *count set to 0), 55 (no
 * memory: the whole list released, *count 0) or the count's error. A *count of 0 starts a new
 * list; the caller frees the strings and the array before it does. */
char **expandHostRange(const char *word, int *count, int limit, int *err);
/* The same into a list the caller owns (*list with *count names): 0 or -1. */
int expandHostRangeInto_(const char *word, int *count, int limit, int *err, char ***list);

QZ_END_DECLS

#endif
