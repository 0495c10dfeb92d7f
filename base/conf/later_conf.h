/* Services of later modules that the configuration environment calls: Windows start-up, the
 * master's configuration, the host-name cache's settings, the IPv6 switch, the preferred
 * address filter and the file-owner test. Until those modules land, later_conf.cpp holds
 * stand-ins that answer "not available"; each goes when its real one exists. */
#ifndef QZ_CONF_LATER_CONF_H
#define QZ_CONF_LATER_CONF_H

#include <stddef.h>

#include "base/conf/confenv.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Windows start-up of the library (sockets, channel and process tables); 0 or -1. */
int initWinLib(void);

/* The master's configuration: opening the "lim" log before the fetch, and the fetch, which
 * fills still unset rows; 0 or -1 with qzerrno. */
void openLimConfLog_(void);
int readlimconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);

/* The host-name cache's settings, as texts. */
typedef void (*nsLogFn)(int level, const char *fmt, ...);
typedef struct nsCacheConfig {
    const char *hostsDir;
    const char *hostCachePttl;
    const char *hostCacheNttl;
    const char *hostCacheDisable;
    const char *dhcpEnv;
    const char *stripDomains;
    const char *preferDualStack;
    const char *preferredIpMask;
    nsLogFn logFn;
    int logClassMask;
} nsCacheConfig;
void ns_initConfig_(nsCacheConfig *config);
/* A heap copy of the packed strip-domain list, or NULL. */
char *ns_getStripDomains_(void);

/* The IPv6 switch of the configuration services. */
void setIPv6FromText_(const char *text);
int isIPv6Enabled_(void);

/* The preferred-address filter: 0 and a new list (NULL text: list untouched), or -1. */
struct netFilterList;
int parseNetFilterList_(const char *text, struct netFilterList **list);

/* Owner of a file as an account name ("DOMAIN\name" or "name"); 0, or -1 when its security
 * information cannot be read. */
int confFileOwnerName_(const char *path, char *owner, size_t size);
/* The local name of the built-in administrators group into dest (40 bytes); nonzero when
 * found. */
int getBuiltinAdmGroup(char *dest);

QZ_END_DECLS

#endif
