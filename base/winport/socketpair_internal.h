/* A seam of the socket pair for tests: called with the listener's address before the partner
 * connects, so a test can play a stranger who reaches the port first. */
#ifndef QZ_WINPORT_SOCKETPAIR_INTERNAL_H
#define QZ_WINPORT_SOCKETPAIR_INTERNAL_H

#include "base/port/api.h"

struct sockaddr;

QZ_BEGIN_DECLS

typedef void (*portPairListenHook_)(const struct sockaddr *listenAddr, int addrLen);
/* NULL removes the hook. */
void socketpairSetListenHook_(portPairListenHook_ hook);

QZ_END_DECLS

#endif
