/* The base library's questions to the load information manager (LIM): the cluster's name and
 * master, the cluster configuration and information, hosts, loads and shared resources, and
 * the host-management requests. Each is one LIM transaction; results live in process-wide
 * storage that the next call of the same query replaces, and callers never free them unless
 * said otherwise. */
#ifndef QZ_COMM_LIMQUERY_H
#define QZ_COMM_LIMQUERY_H

#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* LIM operation codes of the queries. */
enum {
    LIM_OP_LOAD_ADJ = 3,
    LIM_OP_HOST_INFO = 6,
    LIM_OP_MODEL_FACTOR = 7,
    LIM_OP_CLUSTER_CONF = 8,
    LIM_OP_CLUSTER_INFO = 9,
    LIM_OP_STRING_REQ = 11,
    LIM_OP_CLUSTER_LIST = 12,
    LIM_OP_SHARED_RES = 14,
    LIM_OP_GET_CONF = 19,
    LIM_OP_MGMT_KEYVALUES = 20,
    LIM_OP_MGMT_STRINGS = 21,
    LIM_OP_MGMT_NAMED = 22,
    LIM_OP_MGMT_TEXT = 23,
    LIM_OP_WIN_HOSTS = 24,
    LIM_OP_MGMT_QUERY = 25,
    LIM_OP_MGMT_MASTER = 26,
    LIM_OP_NAME_QUERY = 37,
    LIM_OP_INT_QUERY = 38
};

/* The host count that asks for every host. */
#define LOAD_ALL_HOSTS 99999

/* ---- Cluster and master ---- */

/* The cluster's name, asked once and kept for the process; NULL with qzerrno. */
QZ_API char *qz_getclustername(void);
/* The master host's name, asked on every call (the buffer is overwritten by the next call);
 * NULL with qzerrno. */
QZ_API char *qz_getmastername(void);
/* Code 4: the cluster name into buffer. Any other code: asks where the master is, re-aims the
 * client's master addresses and copies the master's name into buffer. 0, or -1 with qzerrno. */
int getname_(int opCode, char *buffer, int size);
/* The cluster configuration; NULL with qzerrno. */
QZ_API qzInfo *qz_clusterconf(void);
/* The resources of info (a fresh configuration when NULL) flagged both dynamic and per host,
 * as a null-terminated array; NULL with qzerrno. */
QZ_API resItemInfo **qz_flaggedResources(qzInfo *info);
/* 1 when name is a cluster the LIM knows, 0 when not, -1 when the list cannot be had. */
QZ_API int qz_knowncluster(const char *name);
/* One record per cluster (all clusters when listSize is 0); *numClusters (may be NULL)
 * receives their number. NULL with qzerrno. */
QZ_API qzClusterInfo *qz_clusterinfo(const char *resReq, int *numClusters, char **clusterList,
                                     int listSize, int options);
/* Request 37 over TCP, or over UDP; 0, or -1 with qzerrno. */
QZ_API int qz_limNameQuery(nameList *request, nameQueryReply *reply);
QZ_API int qz_limNameQueryUdp(nameList *request, nameQueryReply *reply);
/* Request 38: a record the caller releases with qz_freeLimIntReply; NULL with qzerrno. */
QZ_API intQueryReply *qz_limIntQuery(int *value);
QZ_API void qz_freeLimIntReply(intQueryReply *reply);
/* Releases every text and the array; the count becomes 0. */
void freeStringList_(stringList *list);
/* Releases every record's texts, the records and the array; the count becomes 0. */
void freeNameQueryReply_(nameQueryReply *reply);

/* Conversion of the cluster-information reply. */
qzClusterInfo *convertClusterInfo_(clusterInfoReply *reply);
/* The names whose bit is set among the first count (at most nNames) names; *out holds exactly
 * the selected pointers (NULL when none). The number selected, or -1 with qzerrno 23. */
int bitsToNames_(char ***out, int count, const int32_t *words, char **names, int nNames);
/* The same over the 32 bits of mask and the first 32 (at most nNames) names. */
int maskToNames_(char ***out, int32_t mask, char **names, int nNames);
/* Copies the managers of rec (names as fresh copies); 0, or -1 with qzerrno 23. */
int copyClusterManagers_(qzClusterInfo *info, const clusterInfoRec *rec);

/* ---- Hosts ---- */

/* Static information on the listed hosts (all when listSize is 0); *numHosts (may be NULL)
 * receives the number of records. NULL with qzerrno. */
QZ_API qzHostInfo *qz_gethostinfo(const char *resReq, int *numHosts, char **hostList, int listSize,
                                  int options);
/* Conversion of the host-information reply; the previous results stay on failure. */
qzHostInfo *convertHostInfo_(hostInfoReply *reply);
/* The host type, model and CPU factor of a host (NULL: the local host); NULL with qzerrno. */
QZ_API char *qz_gethosttype(const char *host);
QZ_API char *qz_gethostmodel(const char *host);
QZ_API float *qz_hostcpufactor(const char *host);
/* The CPU factor of a model by name (NULL: the local host's); NULL with qzerrno. */
QZ_API float *qz_modelcpufactor(const char *model);

/* ---- Loads ---- */

/* The load of hosts. *numHosts (NULL: 1) is the number wanted (0: all) and receives the
 * number of records; *indexNames on entry lists the wanted index names (NULL: all) and on
 * return points at the reply's index names. NULL with qzerrno. */
QZ_API hostLoad *qz_loadinfo(const char *resReq, int *numHosts, int options, const char *fromHost,
                             char **hostList, int listSize, char ***indexNames);
QZ_API hostLoad *qz_loadinfoSimple(const char *resReq, int *numHosts, int options,
                                   const char *fromHost);
QZ_API hostLoad *qz_loadinfoHosts(const char *resReq, int *numHosts, int options,
                                  const char *fromHost, char **hostList, int listSize);
/* Sends a built load request; slot 0 of its host names receives the requesting host, and the
 * request's names are released. NULL with qzerrno. */
hostLoad *loadinfo_(const char *resReq, loadReq *request, const char *fromHost, int *numHosts,
                    char ***indexNames);
/* The filter text "a:b:c:" of a null-terminated name list, held until the next call; NULL
 * with qzerrno. */
char *indexFilterText_(char **names);
/* Request 3: entries' names become official names in place; 0, or -1 with qzerrno. */
QZ_API int qz_loadadjust(const char *resReq, hostCountEntry *entries, int count);
/* Request 11 with one text; 0, or -1 with qzerrno. */
int limStringRequest_(const char *text);

/* ---- Shared resources ---- */

/* The shared resources named (all when *numResources is 0 and names is NULL) with their
 * instances, seen from hostName (may be NULL). *numResources receives the number of records.
 * NULL with qzerrno. */
QZ_API sharedResInfo *qz_sharedresourceinfo(char **resourceNames, int *numResources,
                                            const char *hostName);

/* ---- Paths ---- */

/* Copies path into the process-wide path buffer and returns it; NULL with qzerrno 3 when it
 * does not fit. */
char *pathCopyStatic_(const char *path);
/* Changes directory; a path with a drive letter must name a usable drive. The result of the
 * change, or -1. */
int chdirChecked_(const char *path);

/* ---- Host management through a named host's LIM ---- */

/* Requests 20 to 23 to the master that host names: 0 when the master answered success, the
 * master's reply code (a signed 16-bit value) when it refused, -1 when no exchange took place
 * or a precondition failed. */
int limHostMgmtKeyValues_(const char *host, const char *port, int count, char **keys,
                          char **values);
int limHostMgmtStrings_(const char *host, const char *port, int count, char **texts);
int limHostMgmtNamedKeyValues_(const char *host, const char *port, const char *name, int count,
                               char **keys, char **values);
int limHostMgmtText_(const char *host, const char *port, const char *text);
/* Request 25 to host itself: its text into buffer (at most length - 1 characters); 0 or -1. */
int limHostMgmtQuery_(const char *host, const char *port, char *buffer, int length);
/* The Windows hosts of the cluster as "h1 h2 ..." in buffer; 0, or -1 (also when they do not
 * fit, with the names that did in buffer). */
int limWindowsHostList_(const char *host, const char *port, char *buffer, int length);

/* Forgets every cached answer and stored result, as in a new process (tests). */
void limQueryReset_(void);

/* Cluster facts: the master's operating-system family, the names of the cluster's managers. */
int isMasterCrossSystem(void);
void loadClusterHostNames_(void);
int isClusterHostName_(const char *name);

QZ_END_DECLS

#endif
