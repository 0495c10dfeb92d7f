/* The system log's choice of event, apart from the running program, for tests. */
#ifndef QZ_WINPORT_SYSLOG_INTERNAL_H
#define QZ_WINPORT_SYSLOG_INTERNAL_H

#include "base/winport/winport.h"

QZ_BEGIN_DECLS

/* Writes one event as reportEventLog does; 1 when written. */
typedef int (*portEventWriterFn_)(const char *text, DWORD eventId, WORD eventType,
                                  const char *source);

/* What syslog does for a program whose executable's base name is exeName: the writer is
 * called for the daemon row of that program when the level is allowed. 1 when an event was
 * written, else 0. */
int syslogAs_(const char *exeName, int level, const char *text, portEventWriterFn_ writer);

QZ_END_DECLS

#endif
