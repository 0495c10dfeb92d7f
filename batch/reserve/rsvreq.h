/* The client side of advance reservations: adding (45), removing (46), listing (47) and
 * modifying (125) reservations and listing reservation policies (48) at the master batch
 * daemon, with the argument checks that run before a request is sent. */
#ifndef QZ_BATCH_RESERVE_RSVREQ_H
#define QZ_BATCH_RESERVE_RSVREQ_H

#include <stddef.h>

#include "base/port/api.h"
#include "batch/api/rsvrec.h"

QZ_BEGIN_DECLS

#define QZBR_RSV_ADD 45
#define QZBR_RSV_REMOVE 46
#define QZBR_RSV_INFO 47
#define QZBR_RSV_POLICIES 48
#define QZBR_RSV_MODIFY 125

/* Option bits of requests and reservations beyond those of the batch records: owner kinds,
 * the -exec option, the modification kinds and what a modification changed. */
#define RSV_OPT_USER 0x1
#define RSV_OPT_GROUP 0x2
#define RSV_OPT_PAIR_A 0x40
#define RSV_OPT_PAIR_B 0x100
#define RSV_OPT_EXEC 0x200
#define RSV_OPT_DISABLE_NOTEXT 0x800
#define RSV_OPT_DISABLE 0x1000
#define RSV_OPT_ADDHOST 0x2000
#define RSV_OPT_RMHOST 0x4000
#define RSV_OPT_DESC 0x8000
#define RSV_OPT_MOD_WINDOW 0x10000
#define RSV_OPT_MOD_PAIR 0x20000
#define RSV_OPT_MOD_OWNER 0x40000

/* Option bit of the policy request: every policy, no names. */
#define RSV_POLICY_ALL 0x1

/* The new id is copied into idBuf of idSize bytes (an id that does not fit is refused with
 * 35). 0, or -1 with qzberrno. */
QZ_API int rsvRequestAdd(rsvAddReq *req, char *idBuf, size_t idSize);
QZ_API int rsvRequestRemove(const char *rsvId);
/* Every reservation, or the one of rsvId: an array of *count entries the caller releases
 * with freeRsvInfoResult, or NULL (qzberrno 191 when rsvId is not among them). */
QZ_API RsvInfoEnt *rsvRequestInfo(const char *rsvId, int *count, int unused);
QZ_API void freeRsvInfoResult(RsvInfoEnt *ents, int count);
/* modArg carries the -td disable text. */
QZ_API int rsvRequestModify(rsvModReq *req);
/* The policies named (or all with RSV_POLICY_ALL): the library's array of *numEntries,
 * replaced by the next call; NULL with qzberrno (208: *count is the index of the policy
 * name that is too long, missing or unknown). */
QZ_API rsvPolicyEnt *rsvRequestPolicies(int *count, char **names, int *numEntries, int options);
/* 0 for 1 to 40 characters, a letter first, then letters, digits, '_' or '-'; else -1. */
QZ_API int isValidRsvName(const char *name);
/* A NULL field becomes a heap "": 0, or -1 with qzberrno 55. */
int defaultEmptyText(char **field);

/* A policy description: its name, four counted arrays of named items and a list of texts. */
typedef struct rsvPolicyItem {
    char *name;
    int value;
} rsvPolicyItem;

typedef struct rsvPolicyInfo {
    char *name;
    int numItems[4];
    rsvPolicyItem *items[4];
    int numTexts;
    char **texts;
} rsvPolicyInfo;

/* Frees the texts and arrays; the record stays. */
void freeRsvPolicyInfo(rsvPolicyInfo *info);

QZ_END_DECLS

#endif
