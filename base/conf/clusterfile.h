/* The reader of a cluster file ("qzm.cluster." or "avu.cluster." and the cluster name): its
 * administrators, hosts and resource map, and the search for the local host's cluster.
 *
 * The result is process-wide storage that the next qz_readcluster rebuilds; callers copy what
 * they keep and free none of it. A malformed line or section is logged at LOG_ERR with the
 * file name and line number, passed over, and sets QZM_CONF_WARNING to "y". */
#ifndef QZ_CONF_CLUSTERFILE_H
#define QZ_CONF_CLUSTERFILE_H

#include <stdio.h>

#include "base/lim/limrec.h"
#include "base/conf/sections.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Sizes of the fixed text fields. */
#define QZ_CLUSTER_NAME_SIZE 40
#define QZ_CLUSTER_HOST_SIZE 64

/* The cluster-wide record. This reader clears it and fills only the administrator list. */
typedef struct ClusterInfo {
    char clusterName[QZ_CLUSTER_NAME_SIZE];
    int status;
    char masterName[QZ_CLUSTER_HOST_SIZE];
    char managerName[QZ_CLUSTER_NAME_SIZE];
    int managerId;
    int numServers;
    int numClients;
    int resCount;
    char **resources;
    int typeCount;
    char **hostTypes;
    int modelCount;
    char **hostModels;
    int adminCount;
    int *adminIds;
    char **adminNames;
} ClusterInfo;

/* One host of the Host section. */
typedef struct HostConf {
    char hostName[QZ_CLUSTER_HOST_SIZE]; /* official name, or as written for a vnode host */
    char *hostModel;
    char *hostType;
    int nDisks; /* 2147483647 when the column is absent */
    int nRes;
    char **resources; /* Boolean resource names as written, a leading '!' kept */
    char *windows;    /* the valid run windows joined by single blanks, or NULL */
    int thresholdCount;
    float *thresholds; /* one per load index */
    char isServer;
    int rexPriority;
} HostConf;

/* One location instance of a resource: a value (empty for a dynamic resource) and the hosts
 * or host keywords ("all", "default", "!") that share it. */
typedef struct ResInstance {
    char *value;
    int hostCount;
    char **hostNames;
} ResInstance;

/* One resource-map entry. One resource may have several entries. */
typedef struct ShareRes {
    char *resName;
    int instanceCount;
    ResInstance *instances;
} ShareRes;

typedef struct ClusterConf {
    ClusterInfo *info;
    int hostCount;
    HostConf *hosts;
    int shareResCount;
    ShareRes *shareRes;
} ClusterConf;

/* Reads the cluster file at path with the load indices and resources of info (copied, never
 * changed). With expandGroups, an administrator name that is a group and not a user stands for
 * the group's members. The static result, or NULL with qzerrno 80 (no path or info, or the
 * file cannot be opened), 23 (memory), or after a failed section of a file that has hosts. */
QZ_API ClusterConf *qz_readcluster(const char *path, const qzInfo *info);
QZ_API ClusterConf *qz_readcluster_ex(const char *path, const qzInfo *info, int expandGroups);

/* The element of clusterNames whose cluster file lists the local host, or NULL. */
char *getmyclustername(char **clusterNames, int clusterCount, const qzInfo *info);

/* Administrator sections ("clustermanager" or "clusteradmins", as the dispatcher names them):
 * 1 when the section set the administrators, else 0. */
int do_Manager(FILE *fp, const char *fileName, int *lineNo, const char *sectionName,
               int expandGroups);
/* The users of text merged into the administrator list; 0, or -1. */
int getClusAdmUsers_(const char *text, const char *fileName, int *lineNo, const char *sectionName,
                     int expandGroups);
/* The static list of the blank-separated users of text (groups expanded on request); valid
 * until the next call. */
UserList *getAdmUsers_(const char *text, int expandGroups);
/* Merges list into the administrators: 1 current first then new names, 2 list first then the
 * current names not in it, 3 the list only. 0, or -1 when memory runs out. */
int setAdmUsers_(const UserList *list, int mode);
/* The Parameters section, "KEY = VALUE" lines only: 1 when read, else 0. */
int do_Clparams(FILE *fp, const char *fileName, int *lineNo);

void initClusterInfo_(ClusterInfo *info);
void freeClusterInfo_(ClusterInfo *info);

/* The record being read, with hosts and resource-map entries stored so far; NULL before the
 * first read. */
ClusterConf *clusterConf_(void);

/* Tests: forgets the administrator section applied last, as in a new process. */
void clusterFileResetForTests_(void);

QZ_END_DECLS

#endif
