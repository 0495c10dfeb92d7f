/* Stand-in until the start-up services land: one host's usage as job records carry it. The
 * layout is the one the base library defines for it. */
#ifndef QZ_BATCH_API_LATER_HOSTRUSAGE_H
#define QZ_BATCH_API_LATER_HOSTRUSAGE_H

#include "base/comm/xdrtext.h"

typedef struct HostRusage {
    char *host;
    int mem;
    int swap;
    int utime;
    int stime;
    PKVPList ext;
} HostRusage;

#endif
