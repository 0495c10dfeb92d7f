/* Submission records: a job submission as it travels to the master batch daemon. */
#ifndef QZ_BATCH_API_SUBMITREC_H
#define QZ_BATCH_API_SUBMITREC_H

#include <stdint.h>

#include "base/comm/limrec.h"
#include "base/comm/xdrmisc.h"
#include "base/runtime/api.h"
#include "batch/api/qzbutil.h"

QZ_BEGIN_DECLS

/* Resource limits of a submission, by index; -1 is not set. */
#define QZB_RLIM_COUNT 12
enum {
    QZB_RLIM_CPU = 0,
    QZB_RLIM_FSIZE = 1,
    QZB_RLIM_DATA = 2,
    QZB_RLIM_STACK = 3,
    QZB_RLIM_CORE = 4,
    QZB_RLIM_RSS = 5,
    QZB_RLIM_SWAP = 8,
    QZB_RLIM_RUN = 9,
    QZB_RLIM_PROCESS = 10,
    QZB_RLIM_THREAD = 11
};

/* Room of the fixed fields that a decoder writes into. */
#define QZB_HOSTSPEC_SIZE 64
#define QZB_FIXED_PATH_SIZE 256

/* One file transfer of a submission. */
typedef struct xFile {
    char *subFn;  /* name on the submission host */
    char *execFn; /* name on the execution host */
    int options;  /* transfer option bits */
} xFile;

/* One requeue exit value: exclude is one byte followed by three bytes of padding. */
typedef struct requeueExitValue {
    unsigned char exclude;
    int exitValue;
    int mark;
} requeueExitValue;

typedef struct requeueValueList {
    int numValues;
    requeueExitValue *valueList;
} requeueValueList;

/* A job submission (request 1). The fields marked fixed point to buffers that the holder of
 * the record owns (QZB_HOSTSPEC_SIZE or QZB_FIXED_PATH_SIZE bytes). */
typedef struct submitReq {
    unsigned int options;
    int options2;
    int options3;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[QZB_RLIM_COUNT];
    char *hostSpec; /* fixed */
    int numProcessors;
    char *dependCond;
    char *timeEvent;
    int64_t beginTime;
    int64_t termTime;
    int sigValue;
    char *subHomeDir; /* fixed */
    char *inFile;     /* fixed */
    char *outFile;    /* fixed */
    char *errFile;    /* fixed */
    char *command;
    char *inFileSpool;  /* fixed */
    char *commandSpool; /* fixed */
    int64_t chkpntPeriod;
    char *chkpntDir; /* fixed */
    int restartPid;
    int nxf;
    xFile *xf;
    char *jobFile;  /* fixed */
    char *fromHost; /* fixed */
    int64_t submitTime;
    int umask;
    char *cwd; /* fixed */
    afsTokenList afsTokens;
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
    char *warningAction;
    int warningTimePeriod;
    char *jobGroup;
    char *sla;
    char *licenseProject;
    char *app;
    char *apsString;
    countedBytes edata;
    char *postExecCmd;
    int runtimeEstimation;
    char *requeueEValues;
    requeueValueList requeue;
    int initChkpntPeriod;
    int migThreshold;
    char *notifyCmd;
    char *jobDescription;
    valuePairList *submitExt; /* the submitter's; never rebuilt by a decoder */
} submitReq;

QZ_END_DECLS

#endif
