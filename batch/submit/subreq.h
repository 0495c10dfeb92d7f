/* Request building: a submission record checked field by field and turned into the request
 * the master batch daemon receives, with the user-side facts (user, home and submission
 * directories, local host, umask, time), the dari run, the account map and spooling. */
#ifndef QZ_BATCH_SUBMIT_SUBREQ_H
#define QZ_BATCH_SUBMIT_SUBREQ_H

#include "base/ext/extprog.h"
#include "base/port/api.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"
#include "batch/submit/sendreq.h"
#include "batch/submit/spool.h"
#include "batch/submit/subparams.h"

#define SUBREQ_RESREQ_SIZE 512
#define SUBREQ_HOMEDIR_SIZE 256
#define SUBREQ_COMMAND_SIZE 4096
#define SUBREQ_CWD_SIZE 4096

/* options: limits sent as given, not in kilobytes. */
#define QZB_SUB_LIMITS_UNSCALED 0x80000000u

QZ_BEGIN_DECLS

/* The buffers a request borrows for one attempt; the request's fields point at them until a
 * step points a field elsewhere. */
typedef struct subReqBuffers {
    char resReq[SUBREQ_RESREQ_SIZE];
    char homeDir[SUBREQ_HOMEDIR_SIZE];
    char command[SUBREQ_COMMAND_SIZE];
    char cwd[SUBREQ_CWD_SIZE];
} subReqBuffers;
/* Points the request's borrowed fields at the buffers, emptied. */
void subReqLendBuffers_(submitReq *req, subReqBuffers *buffers);

/* The spooled input and command file names of one attempt. */
typedef struct spoolNames {
    char inFile[SPOOL_FIELD_SIZE];
    char command[SPOOL_FIELD_SIZE];
} spoolNames;

/* The last submission directory (read again by later lines of a job pack), the account-map
 * text of the last getUserInfo (heap; the job file consumes it), dari's output of the last
 * run (heap; the job file carries it). */
extern char submitCwdCache[SPOOL_FIELD_SIZE];
extern char *acctMapText;
extern dariOutput dariEdata;

int getCommonParams(submitParams *params, submitReq *req, submitReply *reply);
int getUserInfo(submitReq *req, submitParams *params);
int getOtherParams(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth,
                   spoolNames *spooled);

int checkDependCond_(const char *text);
int getUserShellLimits_(int *limits);
/* The checked exit-value text and its parsed entries into the request (heap): 0 or -1. */
int setRequeueExitValues_(submitReq *req, const char *text);
/* The empty text the request's unset fields point at (never freed). */
char *subEmptyText_(void);
/* Releases what setRequeueExitValues_ put into the request. */
void freeRequeueExitValues_(submitReq *req);
char *readAccountMap_(const char *user);
/* The account map of the file at path, checked to belong to user alone. */
char *readAccountMapFile_(const char *path, const char *user);
spoolResult *spoolFile_(const char *path, int kind);
int defaultSpoolDisabled_(void);
int isAbsolutePath_(const char *path);

/* The request's command text of a job command (at most SUBREQ_COMMAND_SIZE - 1 characters,
 * lines joined) into out; the offset of the script after a "SCRIPT_" marker in *scriptOffset;
 * 0, or -1 with qzberrno 40 for an empty first word. */
int subCommandText_(const char *command, char *out, int *scriptOffset);

/* Forgets the directory cache, the account map and dari's output (tests). */
void subReqReset_(void);

QZ_END_DECLS

#endif
