/* The submission road: one job carried from the caller's record to the master batch daemon,
 * with defaults, dari, the job file, retries while the master's pending-job threshold is
 * reached, the hand-over to raru and the clean-up of spooled files. */
#ifndef QZ_BATCH_SUBMIT_ROAD_H
#define QZ_BATCH_SUBMIT_ROAD_H

#include "base/port/api.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"
#include "batch/submit/sendreq.h"
#include "batch/submit/subparams.h"

/* Tries of a submission while the master answers 229, when QZB_NTRIES does not say. */
#define SUB_PEND_TRIES_DEFAULT 10
/* The longest wait after a 229 answer, in seconds. */
#define SUB_PEND_WAIT_MAX 300

QZ_BEGIN_DECLS

/* Submits, modifies or restarts: the new job's id, 0 (qzberrno 60) or -1 with qzberrno. */
QZ_API jobId64 qzb_submit(submitParams *params, submitReply *reply);
/* One attempt. */
jobId64 subJob(submitParams *params, submitReq *req, submitReply *reply, authRecord *auth);
int checkSuccessExitValues_(const char *text);
/* QZB_SUCCESS_EXIT_VALUES of the environment, when set, checked: 0 or -1. */
int checkEnvSuccessExitValues_(void);
int removeSpooledFile_(const char *host, const char *path);

/* Line feeds out of the record's texts (the command and a few others keep theirs); without
 * withDescription the job description keeps them too. */
void subStripNewlines_(submitParams *params, int withDescription);
/* The environment's default user group, requirement and queue (the queue not for a restart
 * unless queueForRestart) and the requirement check: the default queue taken, or NULL. */
char *subEnvDefaults_(submitParams *params, int queueForRestart);
/* Releases the heap data of an authentication record. */
void subFreeAuth_(authRecord *auth);

/* Tests: the pause between attempts (NULL: sleep). */
void subRoadSetSleep_(void (*sleepFn)(int seconds));
void subRoadSleep_(int seconds);

QZ_END_DECLS

#endif
