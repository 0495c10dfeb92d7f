/* The JOB_FINISH event record, the line of the accounting log: a job's submission attributes,
 * where and how it ran, how it ended and what it used; and TASK_FINISH, the same for one task
 * of a job. Their field writers, readers and destructors. */
#ifndef QZ_BATCH_EVENTS_JOBFINISH_H
#define QZ_BATCH_EVENTS_JOBFINISH_H

#include <stdint.h>
#include <stdio.h>

#include "base/conf/startup.h"
#include "base/rexec/rusage.h"
#include "base/port/api.h"
#include "batch/api/qzbutil.h"
#include "batch/events/jobnew.h"

QZ_BEGIN_DECLS

/* A reservation id of this length or longer travels in the later field of its own. */
#define JOBFINISH_LONG_RSVID 120

/* The fields of a finished job, shared by JOB_FINISH and TASK_FINISH in this order. Texts are
 * heap texts owned by the record unless they are arrays here; endTime is the record's event
 * time and cpuTime the user and system CPU seconds of the usage record. */
#define JOB_FINISH_LOG_FIELDS                                                                      \
    int jobId;                                                                                     \
    int userId;                                                                                    \
    char userName[JOBNEW_NAME_SIZE];                                                               \
    int options;                                                                                   \
    int numProcessors;                                                                             \
    int jStatus;                                                                                   \
    int64_t submitTime;                                                                            \
    int64_t beginTime;                                                                             \
    int64_t termTime;                                                                              \
    int64_t startTime;                                                                             \
    int64_t endTime;                                                                               \
    char queue[JOBNEW_NAME_SIZE];                                                                  \
    char *resReq;                                                                                  \
    char fromHost[JOBNEW_HOST_SIZE];                                                               \
    char *cwd;                                                                                     \
    char *inFile;                                                                                  \
    char *outFile;                                                                                 \
    char *errFile;                                                                                 \
    char *inFileSpool;                                                                             \
    char *commandSpool;                                                                            \
    char *jobFile;                                                                                 \
    int numAskedHosts;                                                                             \
    char **askedHosts;                                                                             \
    float hostFactor;                                                                              \
    int numExHosts;                                                                                \
    char **execHosts;                                                                              \
    float cpuTime;                                                                                 \
    char *jobName;                                                                                 \
    char *command;                                                                                 \
    qzmRusage qzmRusage;                                                                           \
    char *dependCond;                                                                              \
    char *timeEvent;                                                                               \
    char *preExecCmd;                                                                              \
    char *mailUser;                                                                                \
    char *projectName;                                                                             \
    int exitStatus;                                                                                \
    int maxNumProcessors;                                                                          \
    char *loginShell;                                                                              \
    int idx;                                                                                       \
    int maxRMem;                                                                                   \
    int maxRSwap;                                                                                  \
    char *rsvId;                                                                                   \
    char *sla;                                                                                     \
    int exceptMask;                                                                                \
    char *additionalInfo;                                                                          \
    int exitInfo;                                                                                  \
    int warningTimePeriod;                                                                         \
    char *warningAction;                                                                           \
    char *chargedSAAP;                                                                             \
    char *licenseProject;                                                                          \
    char *app;                                                                                     \
    char *postExecCmd;                                                                             \
    int runtimeEstimation;                                                                         \
    char *jgroup;                                                                                  \
    int options2;                                                                                  \
    char *requeueEValues;                                                                          \
    char *notifyCmd;                                                                               \
    int64_t valueAfterNotifyCmd;                                                                   \
    char *jobDescription;                                                                          \
    valuePairList *submitExt;                                                                      \
    int numhRusage;                                                                                \
    HostRusage *hostRusage;                                                                        \
    int runLimit;                                                                                  \
    int options3;

typedef struct jobFinishLog {
    JOB_FINISH_LOG_FIELDS
} jobFinishLog;

/* A finished task: the job's fields up to app (those after it stay 0 or NULL), then the
 * task's own. */
typedef struct taskFinishLog {
    JOB_FINISH_LOG_FIELDS
    int taskId;
    int taskIdx;
    char *taskName; /* heap */
    int taskOptions;
    int taskExitReason;
} taskFinishLog;

/* As writeJobNew. */
int writeJobFinish(FILE *file, const jobFinishLog *p);
/* As readJobNew; endTime becomes eventTime. */
int readJobFinish(const char *fields, jobFinishLog *p, int64_t eventTime);
/* Every heap member released and cleared; the host counts, runLimit and options3 become 0. */
void freeJobFinishLog(jobFinishLog *p);

/* The TASK_FINISH line: as the job's line up to app, then the task's fields. */
int writeTaskFinish(FILE *file, const taskFinishLog *p);
/* As readJobFinish; lines before 7.0 carry no task fields (taskName stays NULL). */
int readTaskFinish(const char *fields, taskFinishLog *p, int64_t eventTime);
/* As freeJobFinishLog, taskName included. */
void freeTaskFinishLog(taskFinishLog *p);

QZ_END_DECLS

#endif
