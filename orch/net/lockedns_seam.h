/* Seams of the orchestrator's host-name cache for its tests: the clock, the system resolvers,
 * and a reset to the state of a fresh process. */
#ifndef QZ_ORCH_NET_LOCKEDNS_SEAM_H
#define QZ_ORCH_NET_LOCKEDNS_SEAM_H

#include <stddef.h>
#include <time.h>

#include "base/port/api.h"

struct addrinfo;
struct sockaddr;

QZ_BEGIN_DECLS

/* The resolver's code, and on success a list that the cache copies and then hands to the
 * paired release function. */
typedef int (*vemNsResolveNameFn)(const char *name, struct addrinfo **list);
typedef void (*vemNsReleaseListFn)(struct addrinfo *list);
typedef int (*vemNsResolveAddrFn)(const struct sockaddr *addr, int addrLen, char *host,
                                  size_t hostSize, char *serv, size_t servSize, int flags);
typedef time_t (*vemNsClockFn)(void);

/* NULL puts the system's own back. */
void vemNsSetClockFn_(vemNsClockFn fn);
void vemNsSetResolverFns_(vemNsResolveNameFn byName, vemNsReleaseListFn release,
                          vemNsResolveAddrFn byAddr);
/* Drops both tables and every setting, the hosts file and the local name. */
void vemNsResetForTests_(void);
/* Records held in the name table and in the address table. */
void vemNsRecordCounts_(int *names, int *addrs);

QZ_END_DECLS

#endif
