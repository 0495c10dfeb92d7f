/* Run and dispatch windows of the configuration files: "start-end", each end hour, hour:minute
 * or day:hour:minute (days 1 to 7, 0 read as 7). */
#ifndef QZ_CONF_TIMEWINDOW_H
#define QZ_CONF_TIMEWINDOW_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A new text of the valid windows of a blank-separated list joined by single blanks; each bad
 * one is logged and sets qzerrno 68. NULL when none is valid, or with qzerrno 23 when memory
 * runs out. */
char *validWindow(const char *text, const char *fileName, int *lineNo, const char *section);
/* One window end, cut in place: the hour with minutes as sixtieths and the day (0: none);
 * 0, or -1 when it is not well formed. */
int parseTimeOfWeek_(char *text, float *hour, int *day);
/* 0 for one well-formed window, else -1 after the message validWindow gives. */
int checkTimeWindow_(const char *window, const char *label);

QZ_END_DECLS

#endif
