/* Live reconfiguration records: the request that asks the master batch daemon to change one
 * object of the batch configuration (request 136) and its reply text. */
#ifndef QZ_BATCH_API_LIVECONFREC_H
#define QZ_BATCH_API_LIVECONFREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* action and objectType carry the live-reconfiguration engine's values unchanged. */
typedef struct liveConfReq {
    int32_t action;
    int32_t objectType;
    char *identity;       /* the object's name */
    char *keyValueString; /* key=value items joined by ';' */
    char *comments;
    int32_t seq;
} liveConfReq;

/* Null texts are sent empty; decoding allocates them, the free direction releases them. */
int xdr_liveConfReq(XDR *xdrs, liveConfReq *req, QZMHeader *hdr);
int xdrsize_liveConfReq(const liveConfReq *req);

/* The reply: one text of messages joined by ';'. A decode stores a new text through text (the
 * caller releases any earlier one first); the free direction leaves the caller's text alone. */
int xdr_liveConfReply(XDR *xdrs, char **text, QZMHeader *hdr);

QZ_END_DECLS

#endif
