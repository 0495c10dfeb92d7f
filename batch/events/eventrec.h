/* The event record logRec, one part per event type, and the header that begins every line:
 * the quoted type name, the quoted format version and the event time. */
#ifndef QZ_BATCH_EVENTS_EVENTREC_H
#define QZ_BATCH_EVENTS_EVENTREC_H

#include <stdint.h>
#include <stdio.h>

#include "base/runtime/api.h"
#include "batch/events/evframe.h"
#include "batch/events/jobmod.h"
#include "batch/events/jobnew.h"

QZ_BEGIN_DECLS

/* The member of eventLog that is valid follows from type. */
typedef union eventLogPart {
    jobNewLog jobNewLog;
    jobModLog jobModLog;
} eventLogPart;

/* Always created zero-filled. */
typedef struct logRec {
    char version[EVENT_VERSION_SIZE];
    int type;
    int64_t eventTime;
    eventLogPart eventLog;
} logRec;

/* Reads the header of line into rec (version, type, eventTime) and sets the reading state:
 * eventErrText cleared and then "<type name> <time>", eventVersion, eventCurLine. *fields is
 * where the type's fields begin. 0, 46 for a malformed header (eventErrText then empty) or
 * 45 for an unknown type name. */
int readEventHeader_(const char *line, logRec *rec, const char **fields);

QZ_END_DECLS

#endif
