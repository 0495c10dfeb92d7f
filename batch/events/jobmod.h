/* The JOB_MODIFY2 event record: the fields that a modification of a job sets, with the option
 * bits it removes; its field writer and field reader. */
#ifndef QZ_BATCH_EVENTS_JOBMOD_H
#define QZ_BATCH_EVENTS_JOBMOD_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"
#include "batch/events/jobopts.h"

QZ_BEGIN_DECLS

/* Every text is a heap text owned by the record; a text the line does not carry stays NULL. */
typedef struct jobModLog {
    char *jobIdStr; /* the job id as text; its leading digits are the job number */
    int options;
    int options2;
    int delOptions;
    int delOptions2;
    int userId;
    char *userName;
    int64_t submitTime;
    int umask;
    int numProcessors;
    int64_t beginTime;
    int64_t termTime;
    int sigValue;
    int restartPid;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[QZB_SUB_RLIMIT_COUNT];
    char *hostSpec;
    char *dependCond;
    char *timeEvent;
    char *subHomeDir;
    char *inFile;
    char *outFile;
    char *errFile;
    char *command;
    char *inFileSpool;
    char *commandSpool;
    int chkpntPeriod;
    char *chkpntDir;
    int nxf;
    xFile *xf;
    char *jobFile;
    char *fromHost;
    char *cwd;
    char *preExecCmd;
    char *mailUser;
    char *projectName;
    int raruPort;
    int maxNumProcessors;
    char *loginShell;
    char *schedHostType;
    char *userGroup;
    char *exceptList;
    int userPriority;
    char *rsvId;
    char *extsched;
    int warningTimePeriod;
    char *warningAction;
    char *jobGroup;
    char *sla;
    char *licenseProject;
    int options3;
    int delOptions3;
    char *app;
    char *spsString;
    char *postExecCmd;
    int runtimeEstimation;
    char *requeueEValues;
    int initChkpntPeriod;
    int migThreshold;
    char *notifyCmd;
    char *jobDescription;
    valuePairList *submitExt;
} jobModLog;

/* Writes the fields after the header and the newline as one write, in the newest layout; the
 * part is left as it is and its limits are written as they stand. Results as writeJobNew. */
int writeJobModify2(FILE *file, const jobModLog *part);
/* Reads the fields after the header into a zero-filled part, by the option bits of the line
 * and eventVersion: 0, 46 with eventErrText extended, or 55. */
int readJobModify2(const char *fields, jobModLog *part);
/* Releases the heap members and clears them; the part's memory stays with the caller. */
void freeJobModLog(jobModLog *part);

QZ_END_DECLS

#endif
