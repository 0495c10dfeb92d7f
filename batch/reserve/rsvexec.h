/* The -exec option of an advance reservation: its text parsed into the record, and the copy. */
#ifndef QZ_BATCH_RESERVE_RSVEXEC_H
#define QZ_BATCH_RESERVE_RSVEXEC_H

#include "base/port/api.h"
#include "batch/api/rsvrec.h"

QZ_BEGIN_DECLS

/* "pre[shift=n], post = command": 0 with *out set, or a batch error number (53 for a missing
 * out or one that already holds a record, 306 for bad syntax, 55 without memory). A NULL text
 * gives 0 and no record. */
int parseRsvExecCmd(const char *text, rsvExecCmd **out);
/* "[shift = n]" at *cursor for an event of kind: 0 with *hasShift 1, *shift a new int and the
 * cursor past the ']'; 52 for missing arguments, a text not at '[' or a bad kind; 306 for bad
 * syntax; 55 without memory. */
int parseRsvExecShift(const char **cursor, int kind, int32_t *hasShift, int32_t **shift);
/* A deep copy, or NULL with qzberrno 55 (memory) or 307 (an event with a shift of an unknown
 * kind). */
rsvExecCmd *copyRsvExecCmd(const rsvExecCmd *cmd);

QZ_END_DECLS

#endif
