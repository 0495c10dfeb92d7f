/* The reader tables of the batch configuration readers: user groups, host groups and compute
 * units, users, user maps, batch hosts, host partitions and queues as read so far, with their
 * look-ups, entries, membership tests and group expansion. Process-wide; one reader at a time. */
#ifndef QZ_BATCH_CONF_READERTABLES_H
#define QZ_BATCH_CONF_READERTABLES_H

#include <stdint.h>

#include "base/conf/clusterfile.h"
#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Reader options word. */
#define READOPT_VALIDATE 0x1
#define READOPT_EXPAND 0x2
#define READOPT_AS_WRITTEN 0x8
#define READOPT_COMPUTE_UNIT 0x10
#define READOPT_NO_HOST_CHECK 0x2000

/* Slots of each group table; host groups and partitions together are limited to it too. */
#define MAX_GROUPS 4096
#define MAX_USER_MAPS 128

/* groupKind */
#define GRP_KIND_USER 1
#define GRP_KIND_HOST 2

/* groupFlags bits */
#define GRP_CONDENSE_NO 0x1
#define GRP_CONDENSE 0x2
#define GRP_HAS_PATTERN 0x4
#define GRP_COMPUTE_UNIT 0x10
#define GRP_EGROUP 0x20
#define GRP_INDEXED_AUX 0x100
#define GRP_INDEXED 0x400
#define GRP_REMOVED 0x1000

/* A user group, host group or compute unit as the readers build it. Owns every text, the share
 * holders' names and the compiled patterns. */
typedef struct groupConfEnt {
    char *groupName;
    char *memberList; /* member words used for membership; NULL until the first member */
    char *adminList;  /* GROUP_ADMIN words, each optionally followed by "[rights]" */
    int32_t numShares;
    userShareEnt *shares;
    char *memberText; /* the member words as configured */
    uint32_t groupFlags;
    char *memberPattern;  /* compiled included patterns, or NULL */
    char *excludePattern; /* compiled "~" patterns, or NULL */
    int32_t cuTypeIndex;
} groupConfEnt;

typedef struct userMapEntry {
    char *localUsers;
    char *remoteUsers;
    char *direction; /* "export" or "import" */
} userMapEntry;

/* A batch server host as the host file describes it. INT_MAX and 2^31 mean no limit. */
typedef struct hostConfEnt {
    char *hostName;
    int32_t hostStatus;
    int32_t *busySched;
    int32_t *busyStop;
    float cpuFactor;
    int32_t numLoadIndices;
    float *load;
    float *loadSched;
    float *loadStop;
    char *windows;
    int32_t jlPerUser;
    int32_t mxj;
    int32_t numJobs;
    int32_t numRun;
    int32_t numSsusp;
    int32_t numUsusp;
    int32_t migThreshold;
    int32_t attrWord;
    int32_t chkpnt;
    float exitRate;
    float extraFloat;
} hostConfEnt;

typedef struct hostPartShare {
    char *shareHolder;
    int32_t share;
    char reserved[28];
} hostPartShare;

typedef struct hostPartEntry {
    char hostPartName[64];
    char *hostList;
    int32_t numUserShares;
    hostPartShare *userShares;
    char *hostsWritten;
} hostPartEntry;

/* The result of a qzb.users read. */
typedef struct userConf {
    int numGroups;
    groupConfEnt *groups;
    int numUsers;
    userInfoEnt *users;
    int numExtra;
    char **extra;
    int numUserMaps;
    userMapEntry *userMaps;
} userConf;

typedef struct readerClusterList {
    int numClusters;
    char **clusterNames;
} readerClusterList;

/* The reader tables. */
extern groupConfEnt *userGroupTable[MAX_GROUPS];
extern int numUserGroups;
extern HashTable *userGroupIndex; /* only while a qzb.users read runs, else NULL */
extern groupConfEnt *hostGroupTable[MAX_GROUPS];
extern int numHostGroups;
extern hostConfEnt **hostTable;
extern int numHosts;
extern int hostCapacity;
extern hostPartEntry **hostPartTable;
extern int numHostParts;
extern int hostPartCapacity;
extern queueInfoEnt **queueTable;
extern int numQueues;
extern int queueCapacity;
extern userInfoEnt **userTable;
extern int numUsers;
extern int userCapacity;
extern userMapEntry *userMapTable[MAX_USER_MAPS];
extern int numUserMaps;
extern ClusterConf clusterConfCopy;
extern readerClusterList clusterList;
extern int skipUserDupCheck;
extern int condenseSeen;
/* The user configuration read last; groups made later (from operating-system groups) are
 * added to it with texts of their own. */
extern userConf userConfResult;

/* Look-ups; NULL for a NULL name. */
groupConfEnt *findUserGroup(const char *name);
groupConfEnt *findHostGroup(const char *name);
groupConfEnt *findGroupInTable(groupConfEnt **table, const char *name, int count);
hostPartEntry *findHostPartition(const char *name);
hostConfEnt *findHostEntry(const char *name);
/* Forgets the host-table index; for code that empties hostTable itself. */
void resetHostIndex(void);
/* Room in the host-table index for `more` hosts beyond those in the table (a hint). */
void reserveHostIndex(int more);
/* The host table was reallocated from one place to another: its entries stay indexed. */
void hostTableMoved(hostConfEnt **from, hostConfEnt **to);
queueInfoEnt *findQueueEntry(const char *name);
/* Forgets the queue-table index; for code that releases or empties queueTable. */
void resetQueueIndex(void);
userInfoEnt *findUser(const char *name);
int isHostName(const char *name);
int listHasAll(const char *list);
char *findCluster(const char *clusterName);
int isRemoteHostWord(const char *word);
int isRemoteHostName(const char *word);
int hasRemoteHostWord(const char *list);
int isUserGroupOrOsGroup(const char *name);

/* Entries. */
void initGroupEntry(groupConfEnt *entry);
void freeGroupEntry(groupConfEnt *entry);
void initUserEntry(userInfoEnt *entry);
void freeUserEntry(userInfoEnt *entry);
void initUserMapEntry(userMapEntry *entry);
void clearEntryPointer(char **slot);
/* A new empty group named name in slot *count (or, with insertBeforeLast, before the group in
 * the last slot); NULL with qzberrno 55 when memory runs out, 98 when the table is full. */
groupConfEnt *addGroup(groupConfEnt **table, const char *name, int *count, int insertBeforeLast);
void unindexGroup(groupConfEnt *entry);
/* While a section of host groups is read: host groups are found by name through an index that
 * addGroup and unindexGroup keep, until dropHostGroupIndex. Nothing else may change the table
 * meanwhile. 0, or -1 when memory runs out (look-ups then scan the table). */
int indexHostGroups(void);
void dropHostGroupIndex(void);
/* Adds or (replace) redefines a user; 0 for a repeated user without replace (reported as
 * "multiply defined" with a file name, qzberrno 98) or no memory (qzberrno 55). */
int addUser(const char *name, int maxJobs, float procJobLimit, int maxPendJobs,
            const char *fileName, int replace);
/* The host-group entry of the same name takes over entry's contents, which is left empty; a
 * group the table does not hold changes nothing. 0. */
int replaceHostGroup(groupConfEnt *entry);

/* Membership: groupKind 1 compares names exactly, others as host names without domains. */
int isDirectMember(const char *name, const groupConfEnt *group, int groupKind, int allMatches);
int isGroupMember(const char *name, const groupConfEnt *group, int groupKind, int allMatches);
int adminListHasName(const char *name, const groupConfEnt *group);
int memberListHasWord(const char *name, const groupConfEnt *group);
int adminListHasWord(const char *name, const groupConfEnt *group);
int memberInAnyGroup(const char *name, groupConfEnt **table, int count);
int adminInAnyGroup(const char *name, groupConfEnt **table, int count);
int isHostInGroup(const char *host, const char *groupName);
int isHostNegated(const char *list, const char *host);
/* 1 when the list reaches "all" (implies all hosts) through subgroups, 255 for a cycle. */
int membersReachAll(const char *memberList, int groupKind);
int membersImplyAll(const char *memberText, int groupKind);
int onlyExclusions(const char *text);

/* The member names of a group (its subgroups and partitions expanded), heap copies in a heap
 * array with their number in *count; the name alone when it is no group; "all" alone when a
 * member is "all". NULL with *count 0 for an empty group, or with qzberrno 55. */
char **expandGrp(const char *name, int *count, int groupKind);

int setSkipUserDupCheck(int value);
int getSkipUserDupCheck(void);
/* text with more appended (text itself when more is NULL or memory runs out). */
char *appendAllocString(char *text, const char *more);

/* The operating-system group of a share holder; NULL for a user, "default" or "others". A
 * trailing "/" forces a group look-up of the name without it. */
struct group *getShareUnixGrp(const char *name);

QZ_END_DECLS

#endif
