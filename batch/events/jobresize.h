/* The job resize event records: a resize notification started, accepted and done, hosts
 * released, a resize cancelled, and the job's hosts after a resize. Each with its field writer,
 * field reader and, where it holds heap data, its destructor. */
#ifndef QZ_BATCH_EVENTS_JOBRESIZE_H
#define QZ_BATCH_EVENTS_JOBRESIZE_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/jobctrl.h"

QZ_BEGIN_DECLS

typedef struct jobResizeNotifyStartLog {
    int jobId;
    int idx;
    int notifyId;
    int numResizeHosts;
    char **resizeHosts; /* heap */
} jobResizeNotifyStartLog;

typedef struct jobResizeNotifyAcceptLog {
    int jobId;
    int idx;
    int notifyId;
    int resizeNotifyCmdPid;
    int resizeNotifyCmdPGid;
    int status;
} jobResizeNotifyAcceptLog;

typedef struct jobResizeNotifyDoneLog {
    int jobId;
    int idx;
    int notifyId;
    int status;
} jobResizeNotifyDoneLog;

typedef struct jobResizeReleaseLog {
    int jobId;
    int idx;
    int reqId;
    int options;
    int userId;
    char *userName;        /* heap */
    char *resizeNotifyCmd; /* heap */
    int numResizeHosts;
    char **resizeHosts; /* heap */
} jobResizeReleaseLog;

typedef struct jobResizeCancelLog {
    int jobId;
    int idx;
    int userId;
    char *userName; /* heap */
} jobResizeCancelLog;

typedef struct jobResizeLog {
    int jobId;
    int idx;
    int64_t startTime;
    int userId;
    char userName[EVENT_USER_NAME_SIZE];
    int resizeType;
    int64_t lastResizeStartTime;
    int64_t lastResizeFinishTime;
    int numExecHosts;
    char **execHosts; /* heap */
    int numResizeHosts;
    char **resizeHosts; /* heap */
} jobResizeLog;

/* Writers and readers as those of the job control records. */
int writeJobResizeNotifyStart(FILE *file, const jobResizeNotifyStartLog *p);
int readJobResizeNotifyStart(const char *fields, jobResizeNotifyStartLog *p);
int writeJobResizeNotifyAccept(FILE *file, const jobResizeNotifyAcceptLog *p);
int readJobResizeNotifyAccept(const char *fields, jobResizeNotifyAcceptLog *p);
int writeJobResizeNotifyDone(FILE *file, const jobResizeNotifyDoneLog *p);
int readJobResizeNotifyDone(const char *fields, jobResizeNotifyDoneLog *p);
int writeJobResizeRelease(FILE *file, const jobResizeReleaseLog *p);
int readJobResizeRelease(const char *fields, jobResizeReleaseLog *p);
int writeJobResizeCancel(FILE *file, const jobResizeCancelLog *p);
int readJobResizeCancel(const char *fields, jobResizeCancelLog *p);
int writeJobResize(FILE *file, const jobResizeLog *p);
int readJobResize(const char *fields, jobResizeLog *p);

/* Every heap member released and cleared; NULL is ignored. */
void freeJobResizeNotifyStartLog(jobResizeNotifyStartLog *p);
void freeJobResizeReleaseLog(jobResizeReleaseLog *p);
void freeJobResizeCancelLog(jobResizeCancelLog *p);
void freeJobResizeLog(jobResizeLog *p);

QZ_END_DECLS

#endif
