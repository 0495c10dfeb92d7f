/* The event record logRec, one part per event type, and the header that begins every line:
 * the quoted type name, the quoted format version and the event time. */
#ifndef QZ_BATCH_EVENTS_EVENTREC_H
#define QZ_BATCH_EVENTS_EVENTREC_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/clusterev.h"
#include "batch/events/evframe.h"
#include "batch/events/jobctrl.h"
#include "batch/events/jobext.h"
#include "batch/events/jobfinish.h"
#include "batch/events/jobfwd.h"
#include "batch/events/jobmod.h"
#include "batch/events/jobnew.h"
#include "batch/events/jobresize.h"
#include "batch/events/jobstart.h"
#include "batch/events/rsvfinish.h"

QZ_BEGIN_DECLS

/* The member of eventLog that is valid follows from type. */
typedef union eventLogPart {
    jobNewLog jobNewLog;
    jobModLog jobModLog;
    jobSwitchLog jobSwitchLog;
    jobMoveLog jobMoveLog;
    unfulfillLog unfulfillLog;
    chkpntLog chkpntLog;
    migLog migLog;
    jobSignalLog jobSignalLog;
    jobRequeueLog jobRequeueLog;
    jobSigactLog jobSigactLog;
    jobCleanLog jobCleanLog;
    jobExceptionLog jobExceptionLog;
    jobForceLog jobForceLog;
    queueCtrlLog queueCtrlLog;
    hostCtrlLog hostCtrlLog;
    hgHostCtrlLog hgHostCtrlLog;
    mbdDieLog mbdDieLog;
    mbdStartLog mbdStartLog;
    loadIndexLog loadIndexLog;
    logSwitchLog logSwitchLog;
    dataLoggingLog dataLoggingLog;
    calendarLog calendarLog;
    grpAddLog grpAddLog;
    grpCtrlLog grpCtrlLog;
    grpStatusLog grpStatusLog;
    jobStartLog jobStartLog;
    jobStartAcceptLog jobStartAcceptLog;
    jobExecuteLog jobExecuteLog;
    jobStatusLog jobStatusLog;
    sbdJobStatusLog sbdJobStatusLog;
    sbdUnreportedStatusLog sbdUnreportedStatusLog;
    jobFinishLog jobFinishLog;
    taskFinishLog taskFinishLog;
    jobForwardLog jobForwardLog;
    jobAcceptLog jobAcceptLog;
    jobStatAckLog jobStatAckLog;
    jobMsgLog jobMsgLog;
    jobMsgAckLog jobMsgAckLog;
    jobOccupyReqLog jobOccupyReqLog;
    jobVacatedLog jobVacatedLog;
    jobAttrSetLog jobAttrSetLog;
    jobChunkLog jobChunkLog;
    jobExternalMsgLog jobExternalMsgLog;
    cpuProfileStatusLog cpuProfileStatusLog;
    jobResizeNotifyStartLog jobResizeNotifyStartLog;
    jobResizeNotifyAcceptLog jobResizeNotifyAcceptLog;
    jobResizeNotifyDoneLog jobResizeNotifyDoneLog;
    jobResizeReleaseLog jobResizeReleaseLog;
    jobResizeCancelLog jobResizeCancelLog;
    jobResizeLog jobResizeLog;
    rsvFinishLog rsvFinishLog;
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
/* The same, with *stage telling which part of the header failed (or HEADER_DONE). */
enum {
    HEADER_NAME = 1,
    HEADER_VERSION,
    HEADER_TIME,
    HEADER_VERSION_VALUE,
    HEADER_TYPE,
    HEADER_DONE
};
int readEventHeaderAt_(const char *line, logRec *rec, const char **fields, int *stage);
/* "<type name> <time>" of the last header read as far as its time, also when its version was
 * then refused (empty when it was not read that far); valid until the next header is read. */
const char *eventHeaderText_(void);

/* Writes the record as one line: 0; -1 with qzberrno 45 for a type that has no line, 35 for a
 * field or version that would break the line, 54 when the write fails (nothing is left
 * behind), 55 without memory. The types that are written as nothing give 0. */
QZ_API int qzb_puteventrec(FILE *file, const logRec *rec);
/* Reads the fields of a line into the record's part by its type; qzberrno is the field
 * reader's result. A type without a field reader leaves the part and qzberrno alone. */
void readEventRecord(const char *fields, logRec *rec);
/* Releases the heap members of the record's part and clears them; the record stays. */
QZ_API void freeLogRec(logRec *rec);

QZ_END_DECLS

#endif
