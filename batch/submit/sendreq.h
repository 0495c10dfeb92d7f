/* Sending one submission (request 1) to the master batch daemon, the caller's reply record,
 * and the messages printed after a successful submission. */
#ifndef QZ_BATCH_SUBMIT_SENDREQ_H
#define QZ_BATCH_SUBMIT_SENDREQ_H

#include "base/port/api.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"
#include "batch/submit/subparams.h"

QZ_BEGIN_DECLS

/* The caller's reply of one submission. The strings point into the reply decoder's storage
 * and stay valid until the next submission. */
typedef struct submitReply {
    char *queue;
    jobId64 jobId;
    char *jobName;
    int badIndex; /* the refused element; after error 229 the seconds to wait */
} submitReply;

/* Sends the request: the new job's id (0 with qzberrno 60 when the daemon gave none), or -1
 * with qzberrno. The second argument is not used; callers pass 0. */
jobId64 send_batch(submitReq *req, int unused, submitReply *reply, authRecord *auth);

/* A request with its header and authentication record encoded into a new heap buffer of size
 * bytes (free), its length in *length; NULL with qzberrno 55 (logged as fn's) or 61. */
char *subEncodeRequest_(const char *fn, int opCode, void *body, xdrCodec codec, size_t size,
                        authRecord *auth, int *length);

/* "Job <..> is submitted to ..." and what follows it. */
void printSubmitMsg_(const submitParams *params, jobId64 jobId, const submitReply *reply);
/* The "submitted" line alone (to stderr with DOZO_STDERR), then the begin and termination
 * times. */
void printSubmittedLine_(const submitParams *params, jobId64 jobId, const char *queue);
/* The begin and termination times of the record, on the standard error stream. */
void prtBETime_(const submitParams *params);

QZ_END_DECLS

#endif
