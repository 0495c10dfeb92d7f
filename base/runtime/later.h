/* Services that the runtime calls but that belong to modules built on top of it
 * (configuration environment, LIM client). Until those modules exist these
 * stand-ins answer "not available"; each moves to its own module when that module lands. */
#ifndef QZ_RUNTIME_LATER_H
#define QZ_RUNTIME_LATER_H

#include "base/port/api.h"
#include "base/runtime/avuswitch.h"

QZ_BEGIN_DECLS

/* Configuration services (base/conf/confsvc.h): the temporary directory, never NULL. */
const char *getTempDir_(void);

/* LIM client: set when a refused connection showed the master to be down. */
extern int limMasterDown_;

QZ_END_DECLS

#endif
