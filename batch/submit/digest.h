/* The integrity digest of a submission: an MD5 digest over the request's texts, the sender's
 * authentication, the submission time and a seed both sides derive from a shared secret,
 * carried in the request's external-scheduler text. */
#ifndef QZ_BATCH_SUBMIT_DIGEST_H
#define QZ_BATCH_SUBMIT_DIGEST_H

#include "base/port/api.h"
#include "base/wire/xdrauth.h"
#include "batch/api/submitrec.h"

/* The setting that holds the shared secret (environment, else qzm.conf). */
#define QZB_INTEGRITY_KEY_NAME "QZB_COMM_INTEGRITY_KEY"

QZ_BEGIN_DECLS

/* Bytes handed between the steps; the step that receives them frees them. */
typedef struct digestBytes {
    int length;
    char *bytes;
} digestBytes;

/* Keeps the request's external-scheduler text in *oldExtsched and puts the text with the
 * digest in its place (heap): 0, or -1 with qzberrno and the field unchanged. */
int addDigestToExtsched(submitReq *req, const authRecord *auth, char **oldExtsched);
int md5StrSubmitReq(const submitReq *req, digestBytes *out);
/* The 32 hexadecimal digits of the digest into hexOut (33 bytes): 0 or -1. */
int genDigest(const digestBytes *requestText, const authRecord *auth, int submitTime, char *hexOut);
int md5sfAuthData(const authRecord *auth, digestBytes *out);
/* "len|old|32|digest|len|time" (heap), or NULL with qzberrno 55. */
char *getNewExtsched(const char *old, const char *digest, int submitTime);
/* The master host's official name (process-wide field), or NULL. */
char *getMasterHostOfficialName(void);

QZ_END_DECLS

#endif
