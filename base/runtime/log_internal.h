/* Logger internals shared by its units, and the seams through which tests stand in for the
 * clock and the system log. */
#ifndef QZ_RUNTIME_LOG_INTERNAL_H
#define QZ_RUNTIME_LOG_INTERNAL_H

#include <stddef.h>
#include <time.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Clock of the logger (repeat folding, rotation checks); NULL restores time(). */
typedef time_t (*logClockFn_)(void);
void logSetClock_(logClockFn_ clock);

/* Receiver of the messages offered to the system log; NULL restores syslog(). */
typedef void (*logSyslogSinkFn_)(int level, const char *text);
void logSetSyslogSink_(logSyslogSinkFn_ sink);

/* Back to the state of a process that has not opened the logger. */
void logResetState_(void);

QZ_END_DECLS

#endif
