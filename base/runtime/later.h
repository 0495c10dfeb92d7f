/* Services that the runtime calls but that belong to modules built on top of it
 * (configuration environment, host-name cache, LIM client). Until those modules exist these
 * stand-ins answer "not available"; each moves to its own module when that module lands. */
#ifndef QZ_RUNTIME_LATER_H
#define QZ_RUNTIME_LATER_H

#include "base/runtime/api.h"
#include "base/runtime/avuswitch.h"

QZ_BEGIN_DECLS

/* Configuration services: the temporary directory (confTempDir_ of base/conf/confsvc.h);
 * NULL where the configuration services are not linked. */
const char *getTempDir_(void);

/* Host-name cache: the local host's official name, NULL when it cannot be found. */
QZ_API char *qz_getmyhostname2(void);
/* Host-name cache: debug classes for its trace messages. */
void ns_setLogMask_(int mask);

/* LIM client: set when a refused connection showed the master to be down. */
extern int limMasterDown_;

/* Cluster queries: NULL with qzerrno while no LIM client exists. */
QZ_API char *qz_getmastername(void);
QZ_API char *qz_gethosttype(char *host);

QZ_END_DECLS

#endif
