/* Job usage (request 80), job-control request bodies and the encoded sizes of the
 * remote-cluster replies. */
#ifndef QZ_BATCH_API_USAGEREC_H
#define QZ_BATCH_API_USAGEREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/rexec/xdrusage.h"
#include "base/port/api.h"
#include "batch/api/clusterrec.h"
#include "batch/api/qzbutil.h"

QZ_BEGIN_DECLS

/* The names of request 80, each allocated on its own. */
typedef struct jobUsageQuery {
    int count;
    char **names;
} jobUsageQuery;

typedef struct jobUsageEnt {
    jobId64 jobId;
    int usageValue;
    int64_t usageTime;
    jRusage rusage; /* with its thread count */
} jobUsageEnt;

typedef struct jobUsageReply {
    int count;
    jobUsageEnt **entries;
} jobUsageReply;

/* A failed decode leaves the query or reply empty (count 0, no array). */
int xdr_jobUsageQuery(XDR *xdrs, jobUsageQuery *query, QZMHeader *hdr);
int xdrsize_jobUsageQuery(const jobUsageQuery *query);
void freeJobUsageQuery(jobUsageQuery *query);
int xdr_jobUsageReply(XDR *xdrs, jobUsageReply *reply, QZMHeader *hdr);
int xdr_jobUsageEnt(XDR *xdrs, jobUsageEnt *ent, QZMHeader *hdr);
int xdrsize_jobUsageReply(const jobUsageReply *reply);
void freeJobUsageReply(jobUsageReply *reply);

/* Special signal values that carry a time and flags. */
#define SIG_CHKPNT (-1)
#define SIG_DELETE_JOB (-3)
#define SIG_SPECIAL_27 (-27)

typedef struct jobSignalReq {
    int sigValue;
    jobId64 jobId;
    int64_t sigTime;
    int sigFlags;
    int sigOption;
} jobSignalReq;
int xdr_jobSignalReq(XDR *xdrs, jobSignalReq *req, QZMHeader *hdr);

#define JOBTEXT_MAX 128
typedef struct jobTextHead {
    int valueA;
    jobId64 jobId;
    int valueB;
    int valueC;
    char *text1; /* at most JOBTEXT_MAX characters */
    char *text2;
} jobTextHead;

/* head is the caller's, for a decode too; decoding allocates its two texts and text. */
typedef struct jobTextReq {
    jobTextHead *head;
    char *text;
} jobTextReq;
int xdr_jobTextReq(XDR *xdrs, jobTextReq *req, QZMHeader *hdr);

/* Buffer sizes for encoders of the remote-cluster replies; 0 for a null record. */
int xdrsize_rmbCluInfoReply(const rmbCluInfoReply *reply);
int xdrsize_rmbCluExtra(const rmbCluExtra *extra);
int xdrsize_rmbCluInfoReplyEx(const rmbCluInfoReplyEx *reply);

QZ_END_DECLS

#endif
