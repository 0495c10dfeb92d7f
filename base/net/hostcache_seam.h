/* Seams of the host-name cache for its tests: the clock, the system resolvers, and a reset to
 * the state of a fresh process. */
#ifndef QZ_COMM_HOSTCACHE_SEAM_H
#define QZ_COMM_HOSTCACHE_SEAM_H

#include <stddef.h>
#include <time.h>

#include "base/port/api.h"

struct addrinfo;
struct sockaddr;

QZ_BEGIN_DECLS

/* Resolves a name for the cache: the resolver's code, and on success a list that the cache
 * copies and then hands to the paired release function. */
typedef int (*nsResolveNameFn)(const char *name, struct addrinfo **list);
typedef void (*nsReleaseListFn)(struct addrinfo *list);
/* The reverse resolver, in nb_getnameinfo's shape. */
typedef int (*nsResolveAddrFn)(const struct sockaddr *addr, int addrLen, char *host,
                               size_t hostSize, char *serv, size_t servSize, int flags);
typedef time_t (*nsClockFn)(void);

/* NULL puts the system's own back. */
void ns_setClockFn_(nsClockFn fn);
void ns_setResolverFns_(nsResolveNameFn byName, nsReleaseListFn release, nsResolveAddrFn byAddr);
/* Empties and drops both tables, forgets the hosts file, the local name and the override, and
 * puts every setting back to its default. */
void ns_resetForTests_(void);

QZ_END_DECLS

#endif
