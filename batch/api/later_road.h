/* A service of the base library that the request road calls but that is not built yet: the
 * named user's external authentication. The stand-in goes when the real one lands. */
#ifndef QZ_BATCH_API_LATER_ROAD_H
#define QZ_BATCH_API_LATER_ROAD_H

#include "base/comm/xdrauth.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* External authentication for the user already named in auth: 0, or -1 with qzerrno. */
int getAuthUser_(authRecord *auth, const char *host);

QZ_END_DECLS

#endif
