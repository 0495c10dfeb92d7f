/* Submission records: a job submission as it travels to the master batch daemon. */
#ifndef QZ_BATCH_API_SUBMITREC_H
#define QZ_BATCH_API_SUBMITREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/lim/limrec.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/port/api.h"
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

/* The fixed fields: the longest text each carries in its own place on the wire, and the room
 * its buffer needs (the text and its terminator). The checkpoint directory also takes long
 * directories from the overflow table and needs QZB_CHKPNTDIR_SIZE bytes. */
#define QZB_HOSTSPEC_MAX 64
#define QZB_FIXED_PATH_MAX 256
#define QZB_HOSTSPEC_SIZE (QZB_HOSTSPEC_MAX + 1)
#define QZB_FIXED_PATH_SIZE (QZB_FIXED_PATH_MAX + 1)
#define QZB_CHKPNTDIR_SIZE 4096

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
 * the record owns: QZB_HOSTSPEC_SIZE bytes for hostSpec and fromHost, QZB_CHKPNTDIR_SIZE for
 * chkpntDir, QZB_FIXED_PATH_SIZE for the others (submitReqAllocFixed_ gives all eleven). A
 * decode writes into them, except that a long inFile, outFile, errFile, cwd, inFileSpool or
 * commandSpool from the overflow table replaces the buffer by a heap text, which the holder
 * then frees in its place. xf and afsTokens belong to the holder as well
 * (submitReqFreeHeld_). */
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

/* Overflow-table ids of the submission records; other ids are submitExt pairs. */
enum {
    SUBREQ_ID_INFILE = 1,
    SUBREQ_ID_OUTFILE = 2,
    SUBREQ_ID_ERRFILE = 3,
    SUBREQ_ID_CWD = 4,
    SUBREQ_ID_SUBFN = 8,
    SUBREQ_ID_EXECFN = 9,
    SUBREQ_ID_COMMAND = 10,
    SUBREQ_ID_JOBNAME = 11,
    SUBREQ_ID_INFILE_SPOOL = 12,
    SUBREQ_ID_COMMAND_SPOOL = 13,
    SUBREQ_ID_CHKPNTDIR = 22,
    SUBREQ_ID_USERGROUP = 23,
    SUBREQ_ID_JOBDESCRIPTION = 24
};

/* options3 bits that say a text carries a value. */
#define SUB3_NOTIFY_CMD 0x80000
#define SUB3_JOB_DESCRIPTION 0x2000000

/* A text sent as the empty string when missing; decoding allocates it. */
int xdr_VAR_stringA(XDR *xdrs, char **sp);
/* A field of at most 256 (or maximum) characters; a longer text is sent empty and travels in
 * tab under id. Decoding writes into the buffer *sp names (maximum + 1 bytes). */
int xdr_overflowString(XDR *xdrs, char **sp, idValueTab *tab, int id);
int xdr_overflowStringN(XDR *xdrs, char **sp, idValueTab *tab, int id, int maximum);

/* Where a file transfer sends its long names: its index and the request's overflow table. */
typedef struct xFileCtx {
    int index;
    idValueTab *tab;
} xFileCtx;
int xdr_xFile(XDR *xdrs, xFile *xf, QZMHeader *hdr, xFileCtx *ctx);

int xdr_submitReq(XDR *xdrs, submitReq *req, QZMHeader *hdr);
/* jobName, queue, fromHost and submitTime only. */
int xdr_submitReqBrief(XDR *xdrs, submitReq *req, QZMHeader *hdr);

/* The eleven fixed buffers of a record that a decode writes into, emptied: 0, or -1 when out
 * of memory (then none is kept). submitReqFreeFixed_ releases them and clears the pointers. */
int submitReqAllocFixed_(submitReq *req);
void submitReqFreeFixed_(submitReq *req);
/* Releases what the holder owns after a decode: the file transfers with their names and the
 * AFS tokens. */
void submitReqFreeHeld_(submitReq *req);

/* A job pack (request 134). A decoded pack owns its requests whole: their fixed buffers and
 * asked hosts too; the free pass releases everything. */
typedef struct packSubmitReq {
    int numReqs;
    submitReq **reqs;
} packSubmitReq;
int xdr_packSubmitReq(XDR *xdrs, packSubmitReq *pack, QZMHeader *hdr);

/* A change of a submitted job: the settings named in the delOptions words are removed. */
typedef struct modifyReq {
    jobId64 jobId;
    char *jobIdStr;
    int delOptions;
    int delOptions2;
    int delOptions3;
    submitReq submitReq;
} modifyReq;
int xdr_modifyReq(XDR *xdrs, modifyReq *req, QZMHeader *hdr);

/* The answer to request 1. A decode points queue and badJobName at static buffers that the
 * next decode overwrites. */
#define SUBREPLY_QUEUE_SIZE 64
#define SUBREPLY_BADNAME_SIZE 4096
typedef struct submitMbdReply {
    jobId64 jobId;
    char *queue;
    int badReqIndx;
    char *badJobName;
} submitMbdReply;
int xdr_submitMbdReply(XDR *xdrs, submitMbdReply *reply, QZMHeader *hdr);
int xdrsize_submitMbdReply(const submitMbdReply *reply);

/* The answer to request 134: one reply and one batch error number (0 accepted) per job. */
typedef struct packSubmitMbdReply {
    int numReplies;
    submitMbdReply *replies;
    int *errors;
} packSubmitMbdReply;
int xdr_packSubmitMbdReply(XDR *xdrs, packSubmitMbdReply *reply, QZMHeader *hdr);
int xdrsize_packSubmitMbdReply(const packSubmitMbdReply *reply);

QZ_END_DECLS

#endif
