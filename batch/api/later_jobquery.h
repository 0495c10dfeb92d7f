/* Stand-in for the host ranges until their module lands: the expansion of a host word into
 * the process-wide name list. The stand-in goes when the real one is merged. */
#ifndef QZ_BATCH_API_LATER_JOBQUERY_H
#define QZ_BATCH_API_LATER_JOBQUERY_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Appends the names a word stands for ("host[1-3,05]x" or a plain name) to the process-wide
 * list and returns it with *count updated (a count of 0 starts a new list; the caller frees
 * the names and the array). NULL with the batch error number in *err: 375 when the total would
 * pass limit (the count then 0), 55 out of memory (the list released, the count 0), 344 for a
 * word that is no range. */
char **expandHostRange(const char *word, int *count, int limit, int *err);

QZ_END_DECLS

#endif
