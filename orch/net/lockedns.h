/* The orchestrator client's own host-name cache: forward and reverse tables with positive and
 * negative lifetimes, the configuration directory's hosts file and host-name ranges, DHCP
 * freshness, and a size bound. Every entry point runs under one process-wide lock. */
#ifndef QZ_ORCH_NET_LOCKEDNS_H
#define QZ_ORCH_NET_LOCKEDNS_H

#include "base/port/api.h"

struct addrinfo;
struct servent;
struct sockaddr;

QZ_BEGIN_DECLS

/* Host flags of a name: a flag word, or -1 when there is no answer. */
typedef int (*vemNsHostFlagsFn)(const char *hostName, int ttl);
/* Receives each finished message text. */
typedef void (*vemNsLogFn)(int level, const char *text);

/* Settings of the cache as texts; a NULL text is an unset setting. Named apart from the base
 * library's cache record, which lives in the same library. */
typedef struct vemNsCacheConfig {
    const char *confDir;         /* directory of the hosts file */
    const char *positiveTtl;     /* seconds; unset: 86400 */
    const char *negativeTtl;     /* seconds; unset: 20 */
    const char *cacheDisable;    /* "y...": answers are not kept */
    const char *dhcp;            /* "y...": host flags decide freshness */
    const char *stripDomains;    /* ":"-separated domain suffixes */
    const char *preferIPv6;      /* "y...": IPv6 addresses first */
    const char *preferredIpMask; /* blank-separated address/bits items */
    vemNsLogFn logFn;
    int logMask;            /* 4: tracing, 8: failed look-up details */
    const char *maxRecords; /* records kept per table; unset: VEM_NS_DEFAULT_MAX_RECORDS */
} vemNsCacheConfig;

/* Records each table keeps at most unless configured otherwise (AVU_HOST_CACHE_MAX). */
#define VEM_NS_DEFAULT_MAX_RECORDS 20000

QZ_API int ns_initHostCacheLocked(const vemNsCacheConfig *config);
/* Lists are the caller's: free them with ns_freeAddrinfoLocked. */
QZ_API struct addrinfo *ns_getAddrinfoByNameLocked(const char *host);
QZ_API void ns_freeAddrinfoLocked(struct addrinfo *list);
QZ_API struct addrinfo *ns_refreshEntryByNameLocked(const char *host);
QZ_API struct addrinfo *ns_setHostEntryLocked(struct addrinfo *list);
QZ_API char *ns_getHostNameByNameLocked(const char *host, char *buf, int size);
QZ_API int ns_isKnownHostLocked(const char *host);
QZ_API struct addrinfo *ns_getAddrinfoBySockaddrLocked(const struct sockaddr *addr);
QZ_API struct addrinfo *ns_refreshEntryBySockaddrLocked(const struct sockaddr *addr);
QZ_API char *ns_getHostNameBySockaddrLocked(const struct sockaddr *addr, char *buf, int size);
/* The port record supplies a 16-bit port in its s_port field, in host order. */
QZ_API struct addrinfo *ns_gethostbyportLocked(const struct sockaddr *addr,
                                               const struct servent *portRecord,
                                               unsigned short port);
QZ_API void ns_updateCacheLocked(void);
QZ_API int ns_getLastErrorLocked(void);
/* The packed list (length byte, characters; a zero byte ends it) on the heap, or NULL. */
QZ_API char *ns_getStripDomainsLocked(void);
QZ_API void ns_logIPv6OptionsLocked(void);
QZ_API void ns_setHostFlagsFnLocked(vemNsHostFlagsFn fn);
QZ_API void ns_setLogMaskLocked(int mask);
QZ_API void ns_setLogFnLocked(vemNsLogFn fn);
QZ_API void ns_setMyHostNameLocked(int on, const char *name);

/* 1 when the name is one of the names the range name stands for (vm12x is in vm[10-15]),
 * else 0. */
int isInHostRange_(const char *name, const char *rangeName);

QZ_END_DECLS

#endif
