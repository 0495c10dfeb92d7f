/* A queue's RESRSV_LIMIT: per consumable resource an optional minimum and a maximum that a job
 * may reserve, checked against the cluster's resources and rewritten. */
#ifndef QZ_BATCH_CONF_RESRSVLIMIT_H
#define QZ_BATCH_CONF_RESRSVLIMIT_H

#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The number of resources accepted (*out then a new rewritten text), 0 when none (no text),
 * -1 when memory ran out. */
int parseResRsvLimit(const char *value, const char *fileName, const int *lineNo,
                     const qzInfo *sharedInfo, char **out);

QZ_END_DECLS

#endif
