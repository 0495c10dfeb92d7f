/* Start-up state that the host-entry cache reads but that belongs to a module not built yet:
 * the address of this daemon instance in virtual-cluster mode. The stand-in goes when that
 * module lands. */
#ifndef QZ_COMM_LATER_HOSTENT_H
#define QZ_COMM_LATER_HOSTENT_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* "host:port" of this instance while virtualClusterMode is on; NULL until then. */
extern char *virtualHostName;

QZ_END_DECLS

#endif
