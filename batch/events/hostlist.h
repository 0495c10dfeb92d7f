/* Host lists of event lines: a count and that many quoted names, which a writer may group into
 * "N*name" entries and a reader of a later version expands again. */
#ifndef QZ_BATCH_EVENTS_HOSTLIST_H
#define QZ_BATCH_EVENTS_HOSTLIST_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Most entries one host list may expand to; a line asking for more is refused (35). */
#define HOSTLIST_EXPAND_MAX 1000000
/* Most bytes the expanded names of one list may take (texts and their pointers); past it the
 * line is a bad one (46, with the reason appended to eventErrText). */
#define HOSTLIST_EXPAND_BYTES_MAX (32 * 1024 * 1024)

/* With eventOptions value 2 set and a name occurring more than once: 0 with new heap entries
 * ("N*name" for N >= 2, else the name) in the order of first occurrence. Otherwise 0 with no
 * list (*outCount 0, *outNames NULL). -1 for bad arguments or no memory. */
int compressHostList(int count, char **names, int *outCount, char ***outNames);
/* compressHostList under the name the job finish and forwarding writers know it by. */
int condenseHostList(int count, char **names, int *outCount, char ***outNames);
/* " %d" and each name quoted, grouped when compressHostList groups them, in one write:
 * 0 or -1. */
int writeHostList(FILE *file, int count, char **names);
/* For a record version above 5.1, replaces each "N*name" entry (N > 0) by N copies of name;
 * other versions are left alone. 0, 35 for a bad list (negative count, names missing, more
 * than HOSTLIST_EXPAND_MAX entries), 46 past HOSTLIST_EXPAND_BYTES_MAX or 55; on failure the
 * old list is untouched. */
int expandHostList(int *count, char ***names);
/* Frees each text and the array. */
void freeStrArray(int count, char **array);

QZ_END_DECLS

#endif
