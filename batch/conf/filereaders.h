/* The readers of the batch user file (qzb.users) and host file (qzb.hosts), with the user
 * and usermap sections of the user file. */
#ifndef QZ_BATCH_CONF_FILEREADERS_H
#define QZ_BATCH_CONF_FILEREADERS_H

#include "base/conf/clusterfile.h"
#include "base/conf/condconf.h"
#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"

QZ_BEGIN_DECLS

/* The user configuration, or NULL with qzberrno set (97 for a failed read). The result stays
 * valid until the next read of the file. */
userConf *qzb_readuser(ConfHandle *conf, int options, const ClusterConf *clusterConf);
userConf *qzb_readuser_ex(ConfHandle *conf, int options, const ClusterConf *clusterConf,
                          const readerClusterList *clusters);
int do_Users(ConfHandle *conf, const char *fileName, int *lineNo, int options);
int do_UserMapping(ConfHandle *conf, const char *fileName, int *lineNo, int options);
userMapEntry *addUserMapping(const char *localUsers, const char *remoteUsers,
                             const char *direction);
/* Rewrites *list keeping only its valid words; 0, or -1 when memory runs out. */
int checkUMapUserEntry(char **list, const char *fileName, const int *lineNo, int checkLocalNames,
                       int allowAll, int needCluster);

/* The host configuration, or NULL with qzberrno set. clusterConf is required when options is
 * not zero. */
hostConf *qzb_readhost(ConfHandle *conf, const qzInfo *sharedInfo, int options,
                       const ClusterConf *clusterConf);

QZ_END_DECLS

#endif
