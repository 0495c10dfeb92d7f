/* The client's live-reconfiguration request: local checks, request 136 to the master batch
 * daemon, the settled result and the condensed messages. */
#ifndef QZ_BATCH_LIVECONF_LICSEND_H
#define QZ_BATCH_LIVECONF_LICSEND_H

#include "base/port/api.h"
#include "batch/liveconf/licreq.h"

QZ_BEGIN_DECLS

/* -1 on failure (qzberrno says why), 0 on success, N > 0 messages when rejected or partly
 * applied. *msgText (NULL on entry) receives a heap text the caller frees. */
QZ_API int qzb_sendLiveConfReq(liveConfReq *req, char **msgText);
int LiC_checkIdentity(const liveConfReq *req, char *errBuf);
void LiC_settleResultCode(LiCKeyRow *keys, const char *msgText);
void LiC_condenseReplyMsg(char *msgText);
int LiC_reqResultKind(const char *msgText);
int LiC_setResultMode(int mode);
int LiC_getResultMode(void);
int LiC_isUserGroupDelete(const liveConfReq *req);
int LiC_isHostDelete(const liveConfReq *req);
int LiC_isGroupOrHostDelete(const liveConfReq *req);

QZ_END_DECLS

#endif
