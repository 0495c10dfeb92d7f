/* The information queries to the master batch daemon: which queues, hosts, host groups, user
 * groups, compute units, users and remote clusters the cluster has; and the generic
 * information request most of them send. */
#ifndef QZ_BATCH_API_INFOQUERY_H
#define QZ_BATCH_API_INFOQUERY_H

#include <stdint.h>

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"
#include "batch/api/clusterrec.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Request codes of the queries. */
enum {
    QZBR_HOST_INFO = 5,
    QZBR_QUEUE_INFO = 6,
    QZBR_GROUP_INFO = 7,
    QZBR_USER_INFO = 17,
    QZBR_RMBCLU_INFO = 24
};

/* Option bits of the queries (other bits pass through from the caller). */
#define INFO_ALL_QUEUES 0x1       /* queues: all */
#define INFO_DEFAULT_QUEUE 0x2    /* queues: the default queue */
#define INFO_USER_GROUPS 0x1      /* groups: user groups */
#define INFO_HOST_GROUPS 0x2      /* groups: host groups */
#define INFO_GROUP_SUMMARY 0x8    /* hosts: the reply carries the groups; a summary is built */
#define INFO_ALL_GROUPS 0x10      /* groups: all, or those of a cluster */
#define INFO_EXTRA_HOST 0x80      /* a host name follows the listed names */
#define INFO_EXTRA_USER 0x100     /* a user name follows the listed names */
#define INFO_RES_REQ 0x200        /* hosts: a resource requirement is given */
#define INFO_COMPUTE_UNITS 0x1000 /* groups: compute units */

/* The generic information request: names[numNames] and names[numNames + 1] hold the extra
 * names that the options announce. */
typedef struct infoReq {
    int32_t options;
    int32_t numNames;
    char **names;
    char *resReq; /* never NULL when sent: "" for none */
} infoReq;

/* Decoding keeps the names in process-wide storage that the next decode replaces and the free
 * direction releases; resReq comes from peers of version 4 and later ("" otherwise). */
int xdr_infoReq(XDR *xdrs, infoReq *req, QZMHeader *hdr);

/* Queues: names (or NULL), in/out count, a host or cluster name, a user name, options. The
 * records stay the library's until the next call; NULL with qzberrno (18: *numQueues is the
 * index of the unknown queue). */
QZ_API queueInfoEnt *qzb_queueinfo(char **queues, int *numQueues, const char *hosts,
                                   const char *user, int options);

/* Hosts: names (or NULL), in/out count, a resource requirement (or NULL), options (0x8 is
 * cleared); NULL with qzberrno (23 or 251: *numHosts is the index of the bad name). */
QZ_API hostInfoEnt *qzb_hostinfo(char **hosts, int *numHosts, const char *resReq, int options);
QZ_API hostInfoEnt *qzb_hostinfoPlain(char **hosts, int *numHosts);

/* One element of the host-group summary: counters by host state and a host record owned by
 * the element that adds up the members' slots and jobs. */
typedef struct hostGroupSummary {
    char *groupName; /* NULL for a host in no host group */
    int32_t numOk;
    int32_t numBusy;
    int32_t numClosed;
    int32_t numFull;
    int32_t numUnreach;
    int32_t numUnavail;
    hostInfoEnt *host;
} hostGroupSummary;

/* What hostInfoQuery_ hands back: the reply's hosts, or the summary. */
typedef struct hostInfoQueryResult {
    int32_t count;
    hostInfoEnt *hosts;          /* the library's records (plain query) */
    hostGroupSummary *summaries; /* owned by the result (option 0x8) */
} hostInfoQueryResult;

/* The host query; the result is the caller's to release with freeHostInfoQueryResult_. */
hostInfoQueryResult *hostInfoQuery_(char **hosts, int *numHosts, const char *resReq, int options);
void freeHostInfoQueryResult_(hostInfoQueryResult *result);
/* dst becomes src under name (src's name when NULL) with its own name, thresholds and dispatch
 * windows (the last two when src has load indices); the other arrays stay src's. 0, or -1 with
 * qzberrno 55. */
int copyHostInfo(hostInfoEnt *dst, const hostInfoEnt *src, const char *name);

/* Groups: names (or NULL), in/out count (at most 4096), options. */
QZ_API groupInfoEnt *qzb_usergrpinfo(char **groups, int *numGroups, int options);
QZ_API groupInfoEnt *qzb_hostgrpinfo(char **groups, int *numGroups, int options);
/* With option 0x1000 the compute units, and the daemon's text in *text (the caller's). */
QZ_API groupInfoEnt *qzb_hostgrpinfo2(char **groups, int *numGroups, int options, char **text);
groupInfoEnt *groupInfoQuery_(char **groups, int *numGroups, int options, char **text);
/* One request 7 each into list or reply (whose group list is the caller's): 0 or -1. */
int groupInfoCall_(const char *cluster, int options, infoReq *request, groupInfoReply *list);
int computeUnitInfoCall_(const char *cluster, int options, infoReq *request,
                         computeUnitReply *reply);
void freeGroupList_(groupInfoReply *list);
void freeComputeUnitReply_(computeUnitReply *reply);

/* Users: names (or NULL), in/out count; NULL with qzberrno (16: *numUsers is the index of the
 * unknown user). */
QZ_API userInfoEnt *qzb_userinfo(char **users, int *numUsers);

/* Remote clusters: out count, names, name count. The records stay the library's until the next
 * remote-cluster reply; NULL with qzberrno, or qzerrno 3 for a missing argument. */
QZ_API rmbCluInfoEnt *qzb_rmbcluinfo(int *numClusters, char **clusters, int count);
/* The same with the extended part: the record and the extended part's arrays are the caller's
 * (xdr_rmbCluExtra in free direction releases the arrays). */
QZ_API rmbCluInfoReplyEx *qzb_rmbcluinfoEx(int *numClusters, char **clusters, int count);

/* The LIM questions the queries ask. Tests aim them elsewhere; NULL restores the base
 * library's. */
typedef struct infoLimFns {
    int (*knowncluster)(const char *name);
    char *(*getmyhostname)(void);
} infoLimFns;
void setInfoLimFns_(const infoLimFns *fns);

QZ_END_DECLS

#endif
