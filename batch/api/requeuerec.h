/* Records that travel with or around job submissions: requeue exit values, the submission's
 * fixed-part size, bulk submissions and their replies, the submission encoder's peer hint. */
#ifndef QZ_BATCH_API_REQUEUEREC_H
#define QZ_BATCH_API_REQUEUEREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrauth.h"
#include "base/port/api.h"
#include "batch/api/submitrec.h"

QZ_BEGIN_DECLS

int xdr_requeueExitValue(XDR *xdrs, requeueExitValue *value, QZMHeader *hdr);
/* The count, then each value as one element; a failed decode leaves the list empty. */
int xdr_requeue(XDR *xdrs, requeueValueList *list, QZMHeader *hdr);

/* Bit of options3 that marks a submission of a bulk request. */
#define SUB3_BULK_SUBMIT 0x100000

typedef struct bulkSubReqEnt {
    authRecord auth;
    submitReq submitReq;
} bulkSubReqEnt;

typedef struct bulkSubReq {
    int numReqs;
    bulkSubReqEnt *reqs; /* the sender's */
} bulkSubReq;

typedef struct bulkSubJobReply {
    char *str1;
    jobId64 jobId;
    char *str2;
    int num;
} bulkSubJobReply;

typedef struct bulkSubReplyEnt {
    QZMHeader hdr;
    bulkSubJobReply reply;
} bulkSubReplyEnt;

typedef struct bulkSubReply {
    int numReplies;
    bulkSubReplyEnt *replies; /* allocated by the decoder */
} bulkSubReply;

/* Encoding sets SUB3_BULK_SUBMIT in the submission; the free pass releases only the
 * authentication record (the submission is its holder's). */
int xdr_bulkSubReqEnt(XDR *xdrs, bulkSubReqEnt *ent, QZMHeader *hdr);
/* Only ever written here: decode and free handle the count alone. */
int xdr_bulkSubReq(XDR *xdrs, bulkSubReq *req, QZMHeader *hdr);
int xdr_bulkSubJobReply(XDR *xdrs, bulkSubJobReply *reply, QZMHeader *hdr);
int xdr_bulkSubReplyEnt(XDR *xdrs, bulkSubReplyEnt *ent, QZMHeader *hdr);
/* A failed decode leaves what it read for the free pass. */
int xdr_bulkSubReply(XDR *xdrs, bulkSubReply *reply, QZMHeader *hdr);

/* Size estimates for the request buffer. */
int xdrsize_submitReqFixed(const submitReq *req);
int xdrsize_bulkSubReqEnt(const bulkSubReqEnt *ent);
int xdrsize_bulkSubReq(const bulkSubReq *req);
int xdrsize_bulkSubJobReply(const bulkSubJobReply *reply);
int xdrsize_bulkSubReplyEnt(const bulkSubReplyEnt *ent);
int xdrsize_bulkSubReply(const bulkSubReply *reply);

/* The peer version the submission encoder orders the checkpoint directory for (initially -1:
 * the current order). Returns v. */
int setSubmitPeerVersion(int v);
/* The stored hint. */
int submitPeerVersion_(void);

QZ_END_DECLS

#endif
