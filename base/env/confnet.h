/* The parts of a configuration load that belong to the layers above: the name service lends
 * its host-name cache set-up and address-filter parser, the LIM client its reader of the
 * master's configuration. Until a layer lends them, a load skips those steps. */
#ifndef QZ_ENV_CONFNET_H
#define QZ_ENV_CONFNET_H

#include "base/env/confenv.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Receives every message of the host-name cache; the cache passes its text as the argument of
 * "%s". */
typedef void (*nsLogFn)(int level, const char *fmt, ...);

/* The cache's settings as texts, built by the configuration environment; NULL texts are unset. */
typedef struct nsCacheConfig {
    const char *hostsDir;         /* directory of the hosts file */
    const char *hostCachePttl;    /* AVU_HOST_CACHE_PTTL */
    const char *hostCacheNttl;    /* AVU_HOST_CACHE_NTTL */
    const char *hostCacheDisable; /* AVU_HOST_CACHE_DISABLE */
    const char *dhcpEnv;          /* AVU_DHCP_ENV */
    const char *stripDomains;     /* AVU_STRIP_DOMAIN, ":"-separated */
    const char *preferDualStack;  /* AVU_DUALSTACK_PREFER_IPV6, only while IPv6 is on */
    const char *preferredIpMask;  /* AVU_PREFERRED_IP_MASK */
    nsLogFn logFn;
    int logClassMask; /* word 0 of LogClassBits */
} nsCacheConfig;

struct netFilterList;

typedef struct confNetHooks {
    int (*parseNetFilter)(const char *text, struct netFilterList **list);
    void (*initHostCache)(const nsCacheConfig *config);
    char *(*stripDomains)(void); /* the cache's list, on the heap */
    int (*freeNetFilter)(struct netFilterList *list);
} confNetHooks;

typedef struct confMasterHooks {
    void (*openLog)(void);
    int (*read)(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);
} confMasterHooks;

void confLendNetHooks_(const confNetHooks *hooks);
void confLendMasterHooks_(const confMasterHooks *hooks);

QZ_END_DECLS

#endif
