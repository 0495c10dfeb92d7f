/* The JOB_NEW and JOB_MODIFY event record: a submitted job with all its submission
 * parameters, its field writer and its field reader. */
#ifndef QZ_BATCH_EVENTS_JOBNEW_H
#define QZ_BATCH_EVENTS_JOBNEW_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"
#include "batch/events/jobopts.h"

QZ_BEGIN_DECLS

#define JOBNEW_NAME_SIZE 60 /* userName and queue: 1 to 59 characters */
#define JOBNEW_HOST_SIZE 64 /* hostSpec (0 to 63) and fromHost (1 to 63) */

/* Texts are heap texts owned by the record unless they are arrays here. */
typedef struct jobNewLog {
    int jobId;
    int userId;
    char userName[JOBNEW_NAME_SIZE];
    int options;
    int options2;
    int numProcessors;
    int64_t submitTime;
    int64_t beginTime;
    int64_t termTime;
    int sigValue;
    int chkpntPeriod;
    int restartPid;
    int rLimits[QZB_SUB_RLIMIT_COUNT];
    char hostSpec[JOBNEW_HOST_SIZE];
    float hostFactor;
    int umask;
    char queue[JOBNEW_NAME_SIZE];
    char *resReq;
    char fromHost[JOBNEW_HOST_SIZE];
    char *cwd;
    char *chkpntDir;
    char *inFile;
    char *outFile;
    char *errFile;
    char *inFileSpool;
    char *commandSpool;
    char *jobSpoolDir;
    char *subHomeDir;
    char *jobFile;
    int numAskedHosts;
    char **askedHosts;
    char *dependCond;
    char *timeEvent;
    char *jobName;
    char *command;
    int nxf;
    xFile *xf;
    char *preExecCmd;
    char *mailUser;
    char *projectName;
    int raruPort;
    int maxNumProcessors;
    char *schedHostType;
    char *loginShell;
    char *userGroup;
    char *exceptList;
    int idx;
    int userPriority;
    char *rsvId;
    char *jobGroup;
    char *extsched;
    int warningTimePeriod;
    char *warningAction;
    char *sla;
    int SLArunLimit;
    char *licenseProject;
    int options3;
    char *app;
    char *postExecCmd;
    int runtimeEstimation;
    char *requeueEValues;
    int initChkpntPeriod;
    int migThreshold;
    char *notifyCmd;
    char *jobDescription;
    valuePairList *submitExt;
} jobNewLog;

/* Writes the fields after the header and the newline as one write, in the newest layout,
 * from a converted copy: the part is left as it is. 0; 35 when a text would break the line
 * (nothing written); 54 when the write fails (nothing left behind); 55 without memory. */
int writeJobNew(FILE *file, const jobNewLog *part);
/* Reads the fields after the header into a zero-filled part, by eventVersion: 0, 46 with
 * eventErrText extended, or 55. */
int readJobNew(const char *fields, jobNewLog *part);
/* Releases the heap members and clears them; the part's memory stays with the caller. */
void freeJobNewLog(jobNewLog *part);

QZ_END_DECLS

#endif
