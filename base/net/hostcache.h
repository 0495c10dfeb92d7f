/* The host-name cache: the library's resolver. Forward and reverse tables with positive and
 * negative lifetimes, the hosts file before the system resolver, one normal form for names. */
#ifndef QZ_COMM_HOSTCACHE_H
#define QZ_COMM_HOSTCACHE_H

#include <stddef.h>

#include "base/env/confnet.h"
#include "base/port/api.h"

struct addrinfo;
struct sockaddr;

/* Longest host name the cache keeps or hands out; longer names are refused. */
#define NS_MAXHOSTNAMELEN 1024

/* Options of the look-ups: ignore fresh records and resolve again. */
#define NS_OPT_REFRESH 1

QZ_BEGIN_DECLS

/* Host flags of a name for a lifetime: a flag word, or -1 when it has none. */
typedef int (*nsHostFlagsFn)(const char *name, int lifetime, int arg3, int arg4);

/* Look-ups by name. Lists are the caller's: free them with freeAddrList. */
struct addrinfo *ns_getAddrinfoByNameEx_(const char *host, int options);
struct addrinfo *ns_getAddrinfoByName_(const char *host);
struct addrinfo *ns_refreshEntryByName_(const char *host);
char *ns_getHostNameByName_(const char *host, char *buf, int size);
char *ns_getHostNameByNameNoCache_(const char *host, char *buf, int size);
int ns_isSameHost_(const char *a, const char *b);
int ns_isValidHost_(const char *host);

/* Settings and maintenance. */
void ns_initConfig_(const nsCacheConfig *config);
int initializeHostCache(void);
struct addrinfo *ns_setHostEntry_(struct addrinfo *list);
void ns_deleteEntryByName_(const char *key);
void ns_updateCache(void);
int ns_getDhcpEnv_(void);
int ns_getLastError_(void);
const char *ns_getConfigError_(void);
char *ns_getStripDomains_(void);
void ns_setLogMask_(int mask);
void ns_setLogFn_(nsLogFn fn);
void ns_setHostFlagsFn_(nsHostFlagsFn fn);
int ns_callHostFlagsFn_(const char *name, int lifetime, int arg3, int arg4);
void ns_logIPv6Options(void);
int ns_getaddrinfo_(const char *host, int port, int flags, int family, int socktype,
                    struct addrinfo **result);

/* Name normal form: configured domain suffixes removed, lower case; a heap copy or NULL. */
char *unifyOfficialName(const char *name);
/* 1 when the names are equal ignoring case over the shorter one and each ends there or
 * goes on with "."; else 0. */
int hostNameEqNoDomain_(const char *a, const char *b);

/* Address-info lists: deep copies whose nodes, names and addresses are separate heap blocks. */
struct addrinfo *dupAddrinfo(const struct addrinfo *list, int *failed);
void freeAddrList(struct addrinfo *list);
struct addrinfo *makeAiStructWithoutAddr(const char *name);
void dumpAddrinfo(const struct addrinfo *list, const char *caller, int level, const char *title);

QZ_END_DECLS

#endif
