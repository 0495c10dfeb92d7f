/* The qzb.queues reader: one queue record per horizontal Queue section. */
#ifndef QZ_BATCH_CONF_QUEUEFILE_H
#define QZ_BATCH_CONF_QUEUEFILE_H

#include "base/conf/clusterfile.h"
#include "base/conf/condconf.h"
#include "base/lim/limrec.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"

QZ_BEGIN_DECLS

/* The queue configuration, or NULL with qzberrno set (97 when the read failed as a whole).
 * sharedConf and clusterConf may be NULL when options is 0. Valid until the next call. */
queueConf *qzb_readqueue(ConfHandle *conf, const qzInfo *qzinfo, int options,
                         const readerClusterList *sharedConf, const ClusterConf *clusterConf);
/* One Queue section from its Begin line to its End line; 1 when it gave a queue. */
int do_Queues(ConfHandle *conf, const char *fileName, int *lineNo, const qzInfo *qzinfo,
              int options);
/* Default and maximum of a two-number limit ("[default] maximum"); 0. */
int parseLimitPair(const ConfKeyRow *row, int32_t *defaultLimit, int32_t *maxLimit,
                   const char *fileName, const int *lineNo, const char *caller);

QZ_END_DECLS

#endif
