/* The queue record's defaults, the queue table, the release of the reader tables and of the
 * user, host and queue configuration records, and the default user and hosts used when no
 * user or host file has been read. */
#ifndef QZ_BATCH_CONF_READERWORK_H
#define QZ_BATCH_CONF_READERWORK_H

#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* The result of a qzb.hosts read. */
typedef struct hostConf {
    int numHosts;
    hostConfEnt *hosts;
    int numHostParts;
    hostPartEntry *hostParts;
    int numHostGroups;
    groupConfEnt *hostGroups;
} hostConf;

/* The result of a qzb.queues read. */
typedef struct queueConf {
    int numQueues;
    queueInfoEnt *queues;
} queueConf;

/* The process-wide result records; NULL until made by the first read (or default). */
extern userConf *userConfRecord;
extern hostConf *hostConfRecord;
extern queueConf *queueConfRecord;

void initQueueRecord(queueInfoEnt *queue);
/* Frees every owned member (not the record); NULL gives NULL. */
queueInfoEnt *releaseQueueRecord(queueInfoEnt *queue);
/* Appends a copy that takes over the record's members; 1, or 0 with qzberrno 55 and the
 * record released. */
int addQueue(queueInfoEnt *queue, const char *fileName, int lineNo);

/* Empty the reader tables, freeing the entries' members when freeMembers is 1. */
int releaseUserWork(int freeMembers);
int releaseHostWork(int freeMembers);
void releaseQueueWork(int freeMembers);

userConf *releaseUserConf(userConf *conf, int freeMembers);
hostConf *releaseHostConf(hostConf *conf, int freeMembers);
void releaseQueueConf(queueConf *conf, int freeMembers);
void clearSlot(char **slot);
void releaseUserMapTexts(userMapEntry *entry);
userConf *clearUserConf(userConf *conf);
hostConf *clearHostConf(hostConf *conf);

/* Prepare the user or host result record and empty the tables; 0, or -1 with qzberrno 97. */
int handleUserMem(void);
int handleHostMem(void);
/* The user configuration with the single user "default"; 0, or -1. */
int setDefaultUser(void);
/* The host configuration with every host of the readers' cluster configuration; 0, or -1. */
int setDefaultHost(const qzInfo *sharedInfo);

QZ_END_DECLS

#endif
