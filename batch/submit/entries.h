/* The entries of a single submission and the retry of submissions that failed on a transport
 * error, as QZB_DOZO_ERR_RETRY and QZB_DOZO_XDR_RETRY allow. */
#ifndef QZ_BATCH_SUBMIT_ENTRIES_H
#define QZ_BATCH_SUBMIT_ENTRIES_H

#include "base/port/api.h"
#include "batch/submit/pack.h"
#include "batch/submit/sendreq.h"
#include "batch/submit/subparams.h"

QZ_BEGIN_DECLS

QZ_API jobId64 qzb_submitEntry(submitParams *params, submitReply *reply);
QZ_API jobId64 qzb_submit_withretry(submitParams *params, submitReply *reply);
/* A job pack, with inJobPack set around it: as qzb_submit_pack. */
QZ_API int qzb_submitPackEntry(submitPackReq *pack, submitPackReply *reply, int *nSubmitted,
                               int *nFailed);
/* The configured retry count (0: none) and a heap list of the type names in *types; -1 with
 * qzberrno 55. */
int getRetryTimesAndTypes(char **types);
int isRetryErrorType(const char *types, int err);
const char *retryErrorName_(int err);
int isRetryTypeName_(const char *word);
int cacheMasterNameOn_(void);

/* Tests: the pause between retries (NULL: sleep). */
void subRetrySetSleep_(void (*sleepFn)(int seconds));
/* Tests: the submission the wrapper retries (NULL: qzb_submit). */
void subRetrySetSubmit_(jobId64 (*submitFn)(submitParams *, submitReply *));

QZ_END_DECLS

#endif
