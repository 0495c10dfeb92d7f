/* The job control event records: a job switched, moved, checkpointed, migrated, signalled,
 * requeued, cleaned, forced to run, an exception raised, or actions left unfulfilled. Each
 * with its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_JOBCTRL_H
#define QZ_BATCH_EVENTS_JOBCTRL_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

#define EVENT_USER_NAME_SIZE 60
#define JOBFORCE_TEXT_MAX 512

typedef struct jobSwitchLog {
    int userId;
    int jobId;
    char queue[EVENT_USER_NAME_SIZE];
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} jobSwitchLog;

typedef struct jobMoveLog {
    int userId;
    int jobId;
    int position;
    int base;
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} jobMoveLog;

typedef struct unfulfillLog {
    int jobId;
    int notSwitched;
    int sig;
    int sig1;
    int sig1Flags;
    int64_t chkPeriod;
    int notModified;
    int idx;
} unfulfillLog;

typedef struct chkpntLog {
    int jobId;
    int64_t period;
    int pid;
    int ok;
    int flags;
    int idx;
} chkpntLog;

typedef struct migLog {
    int jobId;
    int numAskedHosts;
    char **askedHosts; /* heap */
    int userId;
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} migLog;

typedef struct jobSignalLog {
    int userId;
    int jobId;
    char *signalSymbol; /* heap */
    int runCount;
    int idx;
    char userName[EVENT_USER_NAME_SIZE];
} jobSignalLog;

typedef struct jobRequeueLog {
    int jobId;
    int idx;
} jobRequeueLog;

typedef struct jobSigactLog {
    int jobId;
    int64_t period;
    int pid;
    int jStatus;
    int reasons;
    int flags;
    char *signalSymbol; /* heap */
    int actStatus;
    int idx;
} jobSigactLog;

typedef struct jobCleanLog {
    int jobId;
    int idx;
} jobCleanLog;

typedef struct jobExceptionLog {
    int jobId;
    int exceptMask;
    int actMask;
    int64_t timeEvent;
    int exceptInfo;
    int idx;
} jobExceptionLog;

typedef struct jobForceLog {
    int userId;
    int numExecHosts;
    char **execHosts; /* heap */
    int jobId;
    int idx;
    int options;
    char userName[EVENT_USER_NAME_SIZE];
    char *forceText; /* heap, at most JOBFORCE_TEXT_MAX characters; NULL when empty */
} jobForceLog;

/* Writers: the fields after the header and the newline in one write; 0, 35, 54 or 55 as
 * writeJobNew. Readers: 0, 46 (eventErrText extended), 53 (an old line's user id without a
 * name), 35 (a bad host list) or 55. */
int writeJobSwitch(FILE *file, const jobSwitchLog *p);
int readJobSwitch(const char *fields, jobSwitchLog *p);
int writeJobMove(FILE *file, const jobMoveLog *p);
int readJobMove(const char *fields, jobMoveLog *p);
int writeUnfulfill(FILE *file, const unfulfillLog *p);
int readUnfulfill(const char *fields, unfulfillLog *p);
int writeChkpnt(FILE *file, const chkpntLog *p);
int readChkpnt(const char *fields, chkpntLog *p);
int writeMig(FILE *file, const migLog *p);
int readmig(const char *fields, migLog *p);
int writeJobSignal(FILE *file, const jobSignalLog *p);
int readJobSignal(const char *fields, jobSignalLog *p);
int writeJobRequeue(FILE *file, const jobRequeueLog *p);
int readJobRequeue(const char *fields, jobRequeueLog *p);
int writeJobSigact(FILE *file, const jobSigactLog *p);
int readJobSigact(const char *fields, jobSigactLog *p);
int writeJobClean(FILE *file, const jobCleanLog *p);
int readJobClean(const char *fields, jobCleanLog *p);
int writeJobException(FILE *file, const jobExceptionLog *p);
int readJobException(const char *fields, jobExceptionLog *p);
int writeJobForce(FILE *file, const jobForceLog *p);
int readJobForce(const char *fields, jobForceLog *p);

/* Release the heap members and clear them. */
void freeMigLog(migLog *p);
void freeJobSignalLog(jobSignalLog *p);
void freeJobSigactLog(jobSigactLog *p);
void freeJobForceLog(jobForceLog *p);

QZ_END_DECLS

#endif
