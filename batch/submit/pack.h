/* Job packs: many jobs in one request to the master batch daemon, one submission record per
 * line of a pack file, each line's outcome reported into a reply record or as messages. */
#ifndef QZ_BATCH_SUBMIT_PACK_H
#define QZ_BATCH_SUBMIT_PACK_H

#include "base/port/api.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"
#include "batch/submit/sendreq.h"
#include "batch/submit/subparams.h"

QZ_BEGIN_DECLS

/* The caller's pack: count records; a NULL entry ends the pack early. */
typedef struct submitPackReq {
    int count;
    submitParams **lines;
} submitPackReq;

/* The caller's report of a pack: per line a batch error number (0 accepted) and a heap reply
 * (or NULL) whose queue and jobName are heap copies. The caller frees it all
 * (freeSubmitPackReply_). */
typedef struct submitPackReply {
    int count;
    int *errors;
    submitReply **replies;
} submitPackReply;

/* What one pack keeps while it is prepared and sent: a line's error before sending and its bad
 * host index, and whether lines after a failed one go on. */
typedef struct packState {
    int *lineErrors;
    int *badIndex;
    int skipError;
} packState;

/* 1 every line submitted; -1 a line failed or the pack was not sent; 0 out of memory before
 * sending (qzberrno 55). The counters (either may be NULL) start at -1. */
QZ_API int qzb_submit_pack(submitPackReq *pack, submitPackReply *reply, int *nSubmitted,
                           int *nFailed);
/* Sends the prepared lines (those with a request and no line error) as one request and reports
 * every line: 1 or -1. */
int send_pack_batch(submitParams **lines, submitReq **reqs, int count, submitPackReply *reply,
                    authRecord *auth, int *submitted, int *nSubmitted, int *nFailed,
                    packState *state);
/* The error prefix of a failed line and the batch error text, on stderr (no line end). */
void printPackLineError_(const submitParams *line, const submitMbdReply *answer);
/* The "submitted" line of an accepted line. */
void printPackSubmitMsg_(const submitParams *line, jobId64 jobId, const submitMbdReply *answer);
/* Frees what qzb_submit_pack put into a reply. */
void freeSubmitPackReply_(submitPackReply *reply);

QZ_END_DECLS

#endif
