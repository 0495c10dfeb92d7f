/* Seams of the host-entry cache for its tests: the system resolver, the clock, the flags
 * function, the QZM_HOST_NET_FILTER list and a reset to the state of a fresh process. */
#ifndef QZ_COMM_HOSTENT_SEAM_H
#define QZ_COMM_HOSTENT_SEAM_H

#include <time.h>

#include "base/net/hostcache.h"
#include "base/port/api.h"

struct hostent;

QZ_BEGIN_DECLS

typedef struct hostent *(*hostNSByNameFn)(const char *name);
typedef struct hostent *(*hostNSByAddrFn)(const char *addr);
typedef time_t (*hostNSClockFn)(void);

/* NULL puts the system's own back. */
void hostNSSetResolverFns_(hostNSByNameFn byName, hostNSByAddrFn byAddr);
void hostNSSetClockFn_(hostNSClockFn fn);
void hostNSSetFlagsFn_(nsHostFlagsFn fn);
/* The filter texts, copied; count 0 empties the list. */
void hostNSSetNetFilter_(int count, const char *const *texts);
/* Slots inspected by name look-ups so far. */
long hostNSGetProbes_(void);
/* Frees the table and the hash cache and forgets both; the seams stay as set. */
void hostNSResetForTests_(void);

QZ_END_DECLS

#endif
