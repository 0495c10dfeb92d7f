/* Requeue exit values: a list of exit values 0 to 255, "~n" exclusions from "all", "all" and
 * EXCLUDE(...) parts, checked and rewritten, and parsed into the entries of a submission. */
#ifndef QZ_BATCH_SUBMIT_REQUEUE_H
#define QZ_BATCH_SUBMIT_REQUEUE_H

#include "base/port/api.h"
#include "batch/api/submitrec.h"

/* Where a list is checked. */
enum {
    REQUEUE_MODE_QUEUE = 0,
    REQUEUE_MODE_APP = 1,
    REQUEUE_MODE_SUBMIT = 2,
    REQUEUE_MODE_PARAMS = 3
};

/* Entry kinds (requeueExitValue.exclude). */
#define REQUEUE_KIND_VALUE 0
#define REQUEUE_KIND_EXCLUDE 1
#define REQUEUE_KIND_END 255

QZ_BEGIN_DECLS

/* The next word of a list with parentheses split off ("EXCLUDE(5" gives "EXCLUDE(", then 5);
 * the base library's word buffer, NULL at the end. */
char *getNextWordParen(char **cursor);
/* Checks a list; 0, or -1 with qzberrno set. *out gets a new rewritten text (free) on 0, and in
 * the modes other than submission also on -1 when something was kept. */
int requeueEValuesCheck(char **out, const char *text, const char *file, const char *name, int line,
                        int mode);
/* The entries of a checked list, ended by an end entry (free): their number with the end
 * entry, or -1 with qzberrno. Outside submission a bad word sets *error and is passed over. */
int parseRequeueEValues(requeueExitValue **entries, const char *text, int *error, int mode);
/* Adds an entry at index count and an end entry behind it: 0, or -1 for a repeated value or
 * when the array cannot grow. */
int addRequeueEValue(requeueExitValue **entries, int count, int value, int kind);

QZ_END_DECLS

#endif
