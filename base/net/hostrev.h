/* Look-ups that start from a socket address, through the host-name cache's reverse table,
 * and the local host's own name. */
#ifndef QZ_COMM_HOSTREV_H
#define QZ_COMM_HOSTREV_H

#include <stddef.h>

#include "base/port/api.h"

struct addrinfo;
struct servent;
struct sockaddr;

QZ_BEGIN_DECLS

char *ns_getHostNameBySockaddrEx_(const struct sockaddr *addr, char *buf, int size, int options);
char *ns_getHostNameBySockaddr_(const struct sockaddr *addr, char *buf, int size);
struct addrinfo *ns_getAddrinfoBySockaddrEx_(const struct sockaddr *addr, int options);
struct addrinfo *ns_getAddrinfoBySockaddr_(const struct sockaddr *addr);
struct addrinfo *ns_refreshEntryBySockaddr_(const struct sockaddr *addr);
/* The address's host list, its canonical name carrying ":port" when the port is not the
 * standard one; serviceRecord, when given, supplies the port (its 16-bit field). */
struct addrinfo *ns_gethostbyport_(const struct sockaddr *addr, const struct servent *serviceRecord,
                                   unsigned short port);
/* 0 or -1: the reverse look-up behind ns_getHostNameBySockaddrEx_. */
int getNi(const struct sockaddr *addr, char *buf, int size, int options);

/* The local host's name: the override, VIRTUAL_HOSTNAME, or the system's name made official;
 * NULL when none can be found. Valid until a call changes it. */
QZ_API char *qz_getmyhostname2(void);
void ns_setMyHostName_(int on, const char *name);

/* getnameinfo with the older IPv4 reverse call as fall-back; the resolver's code. */
int nb_getnameinfo(const struct sockaddr *addr, int addrLen, char *host, size_t hostSize,
                   char *serv, size_t servSize, int flags);

QZ_END_DECLS

#endif
