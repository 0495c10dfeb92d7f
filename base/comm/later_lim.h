/* Services that the LIM client calls but that belong to modules not built yet: virtual-cluster
 * mode.
 * Each stand-in goes when its module lands. */
#ifndef QZ_COMM_LATER_LIM_H
#define QZ_COMM_LATER_LIM_H

#include "base/comm/limrec.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Start-up services: 1 once this process runs as one of several daemons on a host. */
extern int virtualClusterMode;

QZ_END_DECLS

#endif
