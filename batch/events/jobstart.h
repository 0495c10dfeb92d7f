/* The job start and status event records: JOB_START (also PRE_EXEC_START and JOB_ROUTE),
 * JOB_START_ACCEPT, JOB_EXECUTE, JOB_STATUS, SBD_JOB_STATUS and SBD_UNREPORTED_STATUS, each
 * with its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_JOBSTART_H
#define QZ_BATCH_EVENTS_JOBSTART_H

#include <stdint.h>
#include <stdio.h>

#include "base/rexec/xdrusage.h"
#include "base/conf/startup.h"
#include "base/rexec/rusage.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Status bits after which a status record carries host usage. */
#define EVENT_JOB_STATUS_DONE_BITS 0x60

typedef struct jobStartLog {
    int jobId;
    int jStatus;
    int jobPid;
    int jobPGid;
    float hostFactor;
    int numExHosts;
    char **execHosts; /* heap */
    char *queuePreCmd;
    char *queuePostCmd;
    int jFlags;
    char *userGroup;
    int idx;
    char *additionalInfo;
    int duration4PreemptBackfill;
    int jFlags2;
} jobStartLog;

typedef struct jobStartAcceptLog {
    int jobId;
    int jobPid;
    int jobPGid;
    int idx;
} jobStartAcceptLog;

typedef struct jobExecuteLog {
    int jobId;
    int execUid;
    char *execHome;
    char *execCwd;
    int jobPGid;
    char *execUsername;
    int jobPid;
    int idx;
    char *additionalInfo;
    int SLAscaledRunLimit;
    int position;
    char *execRusage;
    int duration4PreemptBackfill;
} jobExecuteLog;

typedef struct jobStatusLog {
    int jobId;
    int jStatus;
    int reason;
    int subreasons;
    float cpuTime;
    int64_t endTime;
    int ru;
    qzmRusage qzmRusage;
    int exitStatus;
    int idx;
    int exitInfo;
    int numhRusage;
    HostRusage *hostRusage; /* heap */
} jobStatusLog;

typedef struct sbdJobStatusLog {
    int jobId;
    int jStatus;
    int reasons;
    int subreasons;
    int actPid;
    int actValue;
    int64_t actPeriod;
    int actFlags;
    int actStatus;
    int actReasons;
    int actSubReasons;
    int idx;
    int sigValue;
    int exitInfo;
    int numhRusage;
    HostRusage *hostRusage; /* heap */
} sbdJobStatusLog;

typedef struct sbdUnreportedStatusLog {
    int jobId;
    int actPid;
    int jobPid;
    int jobPGid;
    int newStatus;
    int reason;
    int subreasons;
    qzmRusage qzmRusage;
    int execUid;
    int exitStatus;
    char *execCwd;
    char *execHome;
    char *execUsername;
    int msgId;
    jRusage runRusage; /* pidInfo and pgid heap */
    int sigValue;
    int actStatus;
    int seq;
    int idx;
    int exitInfo;
    int numhRusage;
    HostRusage *hostRusage; /* heap */
} sbdUnreportedStatusLog;

/* Writers and readers as those of the job control records. */
int writeJobStart(FILE *file, const jobStartLog *p);
int readJobStart(const char *fields, jobStartLog *p);
int writeJobStartAccept(FILE *file, const jobStartAcceptLog *p);
int readJobStartAccept(const char *fields, jobStartAcceptLog *p);
int writeJobExecute(FILE *file, const jobExecuteLog *p);
int readJobExecute(const char *fields, jobExecuteLog *p);
int writeJobStatus(FILE *file, const jobStatusLog *p);
int readJobStatus(const char *fields, jobStatusLog *p);
int writeSbdJobStatus(FILE *file, const sbdJobStatusLog *p);
int readSbdJobStatus(const char *fields, sbdJobStatusLog *p);
int writeSbdUnreportedStatus(FILE *file, const sbdUnreportedStatusLog *p);
int readSbdUnreportedStatus(const char *fields, sbdUnreportedStatusLog *p);

/* Every heap member, released and cleared (the status records' host usage included). */
void freeJobStartLog(jobStartLog *p);
void freeJobExecuteLog(jobExecuteLog *p);
void freeJobStatusLog(jobStatusLog *p);
void freeSbdJobStatusLog(sbdJobStatusLog *p);
void freeSbdUnreportedStatusLog(sbdUnreportedStatusLog *p);

QZ_END_DECLS

#endif
