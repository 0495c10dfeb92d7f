/* Services of later modules that the cluster file readers call. Until those modules land,
 * later_cluster.cpp holds stand-ins; each goes when its real one exists. */
#ifndef QZ_CONF_LATER_CLUSTER_H
#define QZ_CONF_LATER_CLUSTER_H

#include "base/comm/limrec.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* The system's root directory, the last place configuration is looked for. */
const char *getSysRootDir(void);

/* The built-in resource table copied to the front of every new resource table, and its row
 * count. */
const resItemInfo *builtInResTable_(int *count);

QZ_END_DECLS

#endif
