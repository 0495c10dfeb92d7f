/* The caller's record of one submission, modification or restart: its fields, the three
 * option words with their reset words, and the dari key table that names every attribute. */
#ifndef QZ_BATCH_SUBMIT_SUBPARAMS_H
#define QZ_BATCH_SUBMIT_SUBPARAMS_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/api/qzbutil.h"
#include "batch/api/submitrec.h"

/* Option word options. */
#define QZB_SUB_JOB_NAME 0x1
#define QZB_SUB_QUEUE 0x2
#define QZB_SUB_HOSTS 0x4
#define QZB_SUB_IN_FILE 0x8
#define QZB_SUB_OUT_FILE 0x10
#define QZB_SUB_ERR_FILE 0x20
#define QZB_SUB_EXCLUSIVE 0x40
#define QZB_SUB_NOTIFY_END 0x80
#define QZB_SUB_NOTIFY_BEGIN 0x100
#define QZB_SUB_USER_GROUP 0x200
#define QZB_SUB_CHKPNT_PERIOD 0x400
#define QZB_SUB_CHKPNT_DIR 0x800
#define QZB_SUB_RESTART_FORCE 0x1000
#define QZB_SUB_RESTART 0x2000
#define QZB_SUB_RERUNNABLE 0x4000
#define QZB_SUB_WINDOW_SIG 0x8000
#define QZB_SUB_HOST_SPEC 0x10000
#define QZB_SUB_DEPEND_COND 0x20000
#define QZB_SUB_RES_REQ 0x40000
#define QZB_SUB_OTHER_FILES 0x80000
#define QZB_SUB_PRE_EXEC 0x100000
#define QZB_SUB_LOGIN_SHELL 0x200000
#define QZB_SUB_MAIL_USER 0x400000
#define QZB_SUB_MODIFY 0x800000
#define QZB_SUB_MODIFY_ONCE 0x1000000
#define QZB_SUB_PROJECT_NAME 0x2000000
#define QZB_SUB_INTERACTIVE 0x4000000
#define QZB_SUB_PTY 0x8000000
#define QZB_SUB_PTY_SHELL 0x10000000
#define QZB_SUB_EXCEPTION 0x20000000
#define QZB_SUB_TIME_EVENT 0x40000000

/* Option word options2. */
#define QZB_SUB_HOLD 0x1
#define QZB_SUB2_NEW_COMMAND 0x2
#define QZB_SUB2_WAIT_JOB 0x4
#define QZB_SUB2_SPOOL_IN_FILE 0x80
#define QZB_SUB2_SPOOL_COMMAND 0x100
#define QZB_SUB2_JOB_PRIORITY 0x200
#define QZB_SUB2_DEFAULT_PROCS 0x400
#define QZB_SUB2_MOD_RUNNING 0x800
#define QZB_SUB2_MOD_PENDING 0x1000
#define QZB_SUB_JOB_ACTION_WARNING_TIME 0x2000
#define QZB_SUB_JOB_WARNING_ACTION 0x4000
#define QZB_SUB2_USE_RSV 0x8000
#define QZB_SUB2_START_CMD 0x10000
#define QZB_SUB2_JOB_GROUP 0x40000
#define QZB_SUB2_SLA 0x80000
#define QZB_SUB_EXTSCHED_PARAM 0x100000
#define QZB_SUB2_LICENSE_PROJECT 0x200000
#define QZB_SUB2_OUT_FILE_REPLACE 0x400000
#define QZB_SUB2_ERR_FILE_REPLACE 0x800000
#define QZB_SUB2_NO_JOB_FILE_A 0x2000000
#define QZB_SUB2_NO_JOB_FILE_B 0x4000000
#define QZB_SUB2_NO_JOB_FILE_C 0x8000000

/* Option word options3. */
#define QZB_SUB3_APP 0x1
#define QZB_SUB3_ABSOLUTE_PRIORITY 0x4
#define QZB_SUB3_JOB_GROUP_DEFAULT 0x8
#define QZB_SUB3_POST_EXEC 0x10
#define QZB_SUB3_USER_SHELL_LIMITS 0x20
#define QZB_SUB3_CWD 0x40
#define QZB_SUB3_RUNTIME_ESTIMATION 0x80
#define QZB_SUB3_NO_RERUN 0x100
#define QZB_SUB3_JOB_REQUEUE 0x200
#define QZB_SUB3_INIT_CHKPNT_PERIOD 0x400
#define QZB_SUB3_MIG 0x800
#define QZB_SUB3_CHECK_RESREQ 0x2000
#define QZB_SUB3_RUNTIME_ESTIMATION_ACC 0x4000
#define QZB_SUB3_RUNTIME_ESTIMATION_PERC 0x8000
#define QZB_SUB3_INTERACTIVE_SSH 0x10000
#define QZB_SUB3_XJOB_SSH 0x20000
#define QZB_SUB3_AUTO_RESIZABLE 0x40000
#define QZB_SUB3_RESIZE_NOTIFY_CMD 0x80000
#define QZB_SUB3_INTERACTIVE_TTY 0x200000
#define QZB_SUB3_XFJOB 0x800000
#define QZB_SUB3_XFJOB_EXCLUSIVE 0x1000000
#define QZB_SUB_JOB_DESCRIPTION 0x2000000

/* Limit indexes 6 and 7 (the others are in submitrec.h). */
#define QZB_RLIM_NOFILE 6
#define QZB_RLIM_OPEN_MAX 7

/* Processor counts: the parser's reset form, and what a dari reset stores. */
#define QZB_PROCS_RESET 2147483647
#define QZB_PROCS_DARI_RESET 2147483646

/* Extension id under which a pack line carries its dari additional text. */
#define QZB_EXT_SUB_ADDITIONAL 1004

QZ_BEGIN_DECLS

/* One file transfer: local name, execution-host name, operation (1 to the execution host, 2
 * back, 3 both ways, 10 back appending; 0 dropped). */
typedef xFile xFileEnt;

/* What dari modifications allocated for a record (opaque). */
typedef struct subParamsHeap subParamsHeap;

/* One submission. The strings belong to the caller, except what a dari modification put in:
 * that belongs to the record and is released with releaseSubmitParams_. */
typedef struct submitParams {
    unsigned int options;
    unsigned int options2;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[QZB_RLIM_COUNT]; /* -1 not set, -2 reset */
    char *hostSpec;
    int numProcessors;
    char *dependCond;
    char *timeEvent;
    int64_t beginTime; /* 0 not given, -2 reset */
    int64_t termTime;
    int windowSignal;
    char *inFile;
    char *outFile;
    char *errFile;
    char *command;
    char *newCommand;
    int64_t chkpntPeriod;
    char *chkpntDir;
    int numFileTransfers;
    xFileEnt *fileTransfers;
    char *preExecCmd;
    char *mailUser;
    unsigned int resetOptions;
    unsigned int resetOptions2;
    char *projectName;
    int maxNumProcessors;
    char *loginShell;
    char *userGroup;
    char *exceptionList;
    int jobPriority;
    char *reservationId;
    char *jobGroup;
    char *sla;
    char *extschedParam;
    int warningTime;
    char *warningAction;
    char *licenseProject;
    unsigned int options3;
    unsigned int resetOptions3;
    char *app;
    int jsdlMode;
    char *jsdlFile;
    char *armCorrelator; /* 512 bytes, or NULL */
    char *absolutePriority;
    char *postExecCmd;
    char *cwd;
    int runtimeEstimation; /* seconds, or the percentage form: integer << 24 | fraction */
    char *requeueExitValues;
    int initChkpntPeriod;
    int migThreshold;
    char *resizeNotifyCmd;
    char *jobDescription;
    valuePairList *extensionList;
    subParamsHeap *heap; /* NULL in a cleared record */
} submitParams;

/* How a key's value is held. */
enum dariKind {
    DARI_KIND_INT_OPT = 1,   /* integer guarded by an options bit */
    DARI_KIND_STR_OPT = 2,   /* string guarded by an options bit (0: none) */
    DARI_KIND_INT_RESET = 3, /* 32-bit integer, no bit; a reset stores the row's value */
    DARI_KIND_FLAG_OPT = 4,
    DARI_KIND_INT_OPT2 = 5,
    DARI_KIND_STR_OPT2 = 6,
    DARI_KIND_FLAG_OPT2 = 7,
    DARI_KIND_LIMIT = 8, /* field is the limit index; a reset stores -2 */
    DARI_KIND_HOSTS = 9,
    DARI_KIND_STR_OPT3 = 10,
    DARI_KIND_RERUN = 11,
    DARI_KIND_INT_OPT3 = 12,
    DARI_KIND_FLAG_OPT3 = 13,
    DARI_KIND_TIME = 14 /* 64-bit time, no bit; a reset stores the row's value */
};

/* One attribute: its name, kind, field (offset in submitParams, the limit index, or -1) and
 * bit (or the value a reset stores). */
typedef struct dariKeyRow {
    const char *key;
    int32_t kind;
    int32_t field;
    int64_t bit;
} dariKeyRow;

/* The 74 rows and an end row whose key is NULL. */
extern const dariKeyRow dariKeyTab[];

/* The row whose key is exactly key, or NULL. */
const dariKeyRow *dariKeyFind_(const char *key);

/* The -a text of a single submission (heap), and whether a job pack is being submitted. */
extern char *subAdditionalText;
extern int inJobPack;

/* Keeps a heap copy of text as subAdditionalText. */
void setSubAdditional_(const char *text);
/* Puts text under the additional-text id of the record's extension list. */
void addSubAdditional_(submitParams *params, const char *text);

/* Heap copies kept by the record: a copy of text (NULL with qzberrno 55), or the block itself
 * taken into the record's keeping (NULL, and the block freed, when that fails). */
char *subParamsStrdup_(submitParams *params, const char *text);
void *subParamsKeep_(submitParams *params, void *block);
/* A kept block grown (or shrunk) to size bytes; a block the record does not keep (oldSize
 * bytes) is copied into a new kept one. NULL when out of memory: the old block stays. */
void *subParamsResize_(submitParams *params, void *block, size_t oldSize, size_t size);
/* 1 when the record keeps the block. */
int subParamsOwns_(const submitParams *params, const void *block);
/* Frees all that the record keeps and clears every field that pointed into it. */
void releaseSubmitParams_(submitParams *params);

QZ_END_DECLS

#endif
