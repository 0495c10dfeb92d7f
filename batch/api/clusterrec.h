/* Remote-cluster records of the batch protocol: the cluster-name request, the remote-cluster
 * reply and its extended form. */
#ifndef QZ_BATCH_API_CLUSTERREC_H
#define QZ_BATCH_API_CLUSTERREC_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/lim/limrec.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/qzbcodec_small.h"

QZ_BEGIN_DECLS

/* The request body is the clusterNameList of the load manager's protocol: a count and the
 * names. */

typedef struct rmbCluItem {
    char *name1;
    char *name2;
    int32_t value1;
    int32_t value2;
} rmbCluItem;

typedef struct rmbCluInfoEnt {
    char *clusterName;
    int32_t numItems;
    rmbCluItem *items;
    int32_t numPairs; /* version 17 */
    stringPair *pairs;
} rmbCluInfoEnt;

typedef struct rmbCluInfoReply {
    int32_t numClusters;
    rmbCluInfoEnt *clusters;
} rmbCluInfoReply;

typedef struct namedCount {
    char *name;
    int32_t count;
} namedCount;

/* The extended part of version 11. */
typedef struct rmbCluExtra {
    int32_t extraValue;
    int32_t numNamedA;
    namedCount *namedA;
    int32_t numNamedB;
    namedCount *namedB;
} rmbCluExtra;

typedef struct rmbCluInfoReplyEx {
    rmbCluInfoReply reply;
    rmbCluExtra extra;
} rmbCluInfoReplyEx;

/* The cluster names of request 24. Decoding keeps the names in process-wide storage that the
 * next decode replaces and the free direction releases. */
int xdr_rmbCluNameList(XDR *xdrs, clusterNameList *list, QZMHeader *hdr);
int xdr_rmbCluItem(XDR *xdrs, rmbCluItem *item, QZMHeader *hdr);
int xdr_rmbCluInfoEnt(XDR *xdrs, rmbCluInfoEnt *ent, QZMHeader *hdr);
/* The reply. Decoding first releases the previous decode's clusters and keeps the new ones in
 * process-wide storage; the free direction releases them. */
int xdr_rmbCluInfoReply(XDR *xdrs, rmbCluInfoReply *reply, QZMHeader *hdr);
int xdr_namedCount(XDR *xdrs, namedCount *entry, QZMHeader *hdr);
/* The extended part alone; its arrays belong to the record (free releases them). */
int xdr_rmbCluExtra(XDR *xdrs, rmbCluExtra *extra, QZMHeader *hdr);
int xdr_rmbCluInfoReplyEx(XDR *xdrs, rmbCluInfoReplyEx *reply, QZMHeader *hdr);

QZ_END_DECLS

#endif
