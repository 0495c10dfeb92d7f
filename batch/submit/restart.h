/* Job restart: a checkpointed job submitted again from its checkpoint log ("chklog"), whose
 * submission and start records the event-log readers supply through a reader they lend at
 * load (the event logs stand above submission). */
#ifndef QZ_BATCH_SUBMIT_RESTART_H
#define QZ_BATCH_SUBMIT_RESTART_H

#include <stdint.h>
#include <stdio.h>

#include "base/port/api.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"
#include "batch/submit/sendreq.h"
#include "batch/submit/subparams.h"

#define CHKLOG_JOB_NEW 1
#define CHKLOG_JOB_START 2
/* "Checkpoint log is not found or is corrupted". */
#define QZBE_BAD_CHKLOG 32

QZ_BEGIN_DECLS

/* What a restart reads of a submission record. The texts point into the reader's record,
 * valid until the next read. */
typedef struct chkJobNew {
    int options, options2, options3;
    int numProcessors, maxNumProcessors;
    int sigValue;
    int64_t chkpntPeriod;
    int umask;
    const char *queue, *resReq, *schedHostType, *cwd, *chkpntDir;
    const char *inFile, *outFile, *errFile, *inFileSpool, *commandSpool;
    const char *subHomeDir, *jobFile, *jobName, *command;
    int nxf;
    const xFile *xf;
    const char *mailUser, *projectName, *loginShell;
    int userPriority;
    const char *jobGroup, *licenseProject, *app, *postExecCmd;
    int runtimeEstimation;
    const char *requeueEValues;
    int initChkpntPeriod, migThreshold;
    const char *notifyCmd, *jobDescription;
    const valuePairList *submitExt;
} chkJobNew;

/* What a restart reads of a start record. */
typedef struct chkJobStart {
    int jobPGid;
    int numExHosts;
    char *const *execHosts;
} chkJobStart;

typedef struct chkLogRecord {
    int type; /* CHKLOG_JOB_NEW, CHKLOG_JOB_START or another event type */
    chkJobNew jobNew;
    chkJobStart jobStart;
} chkLogRecord;

/* Reads the next record of a checkpoint log: 0, or -1 with qzberrno (47 at the end). */
typedef int (*chkLogReaderFn)(FILE *fp, int *lineNum, chkLogRecord *out);
/* The event-log readers lend theirs at load; until then a restart finds no log (32). */
void submitLendChkLogReader_(chkLogReaderFn fn);
/* The reader lent, or NULL. */
chkLogReaderFn submitChkLogReader_(void);

/* Restarts the job whose checkpoint directory the record's command names: as subJob. */
jobId64 surOdadova(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth);
/* The job's checkpoint directory (4096 bytes): 0 or -1. Among several job directories the
 * highest job number is taken. An empty or unset folder fails as a missing one does. */
int findChkpntJobDir_(const char *path, char *result);

QZ_END_DECLS

#endif
