/* Services of later modules that the configuration environment calls: Windows start-up, the
 * master's configuration, the IPv6 switch and the file-owner test. Until those modules land,
 * later_conf.cpp holds stand-ins that answer "not available"; each goes when its real one exists. */
#ifndef QZ_CONF_LATER_CONF_H
#define QZ_CONF_LATER_CONF_H

#include <stddef.h>

#include "base/comm/addrpref.h"
#include "base/comm/hostcache.h"
#include "base/conf/confenv.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* Windows start-up of the library (sockets, channel and process tables); 0 or -1. */
int initWinLib(void);

/* The master's configuration: opening the "lim" log before the fetch, and the fetch, which
 * fills still unset rows; 0 or -1 with qzerrno. */
void openLimConfLog_(void);
int readlimconfenv(ConfParamRow *tableA, ConfParamRow *tableB, const char *path);

/* The IPv6 switch of the configuration services. */
void setIPv6FromText_(const char *text);
int isIPv6Enabled_(void);

/* Owner of a file as an account name ("DOMAIN\name" or "name"); 0, or -1 when its security
 * information cannot be read. */
int confFileOwnerName_(const char *path, char *owner, size_t size);
/* The local name of the built-in administrators group into dest (40 bytes); nonzero when
 * found. */
int getBuiltinAdmGroup(char *dest);

QZ_END_DECLS

#endif
