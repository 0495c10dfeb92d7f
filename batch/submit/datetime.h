/* Points in time written as colon-separated fields (year, month, day, hour, minute; the
 * leading ones optional) for begin and termination times and the configuration readers, and
 * the operator spelling of resource requirements. */
#ifndef QZ_BATCH_SUBMIT_DATETIME_H
#define QZ_BATCH_SUBMIT_DATETIME_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* [month:][day:]hour:minute in local time, stored through out (the current time on failure).
 * The text is cut at its colons. 0, or -1 for bad syntax or range. */
int parseDateTime_(char *text, int64_t *out);
/* As parseDateTime_; a time already past moves one day ahead. */
int parseDateTimeAhead_(char *text, int64_t *out);
/* [[[year:]month:]day:]hour:minute: 0, -1 for bad syntax or range, -2 (time stored) when the
 * time is negative or beyond 2147483646. */
int parseTimeSpec_(char *text, int64_t *out);

/* The clock the three read "now" from: NULL puts the system clock back. */
typedef int64_t (*timeSpecClock)(void);
void setTimeSpecClock_(timeSpecClock clock);

/* A new heap text (free) with every single '|' and '&' doubled; "" gives "select[]" and "-"
 * gives "type == any". The input is trimmed in place. NULL for NULL or out of memory. */
char *replaceMathOPwithLogicOP(char *text);

QZ_END_DECLS

#endif
