/* Services that socket creation and the configuration services call but that belong to
 * modules not built yet (host-name cache, LIM client, cluster queries, connection table,
 * remote execution client, user mapping). Until those land these stand-ins answer "not
 * available"; each goes when its module arrives. */
#ifndef QZ_COMM_LATER_SOCK_H
#define QZ_COMM_LATER_SOCK_H

#include "base/comm/sockcompat.h"
#include "base/runtime/api.h"

struct addrinfo;

QZ_BEGIN_DECLS

/* Host-name cache: a deep copy of the host's addresses (first node with the canonical name),
 * freed with freeAddrList; NULL when unknown. */
struct addrinfo *ns_getAddrinfoByName_(const char *name);
void freeAddrList(struct addrinfo *list);
/* Host-name cache: the canonical name into buf, or NULL when unknown. */
char *ns_getHostNameByName_(const char *name, char *buf, int size);
/* Host-name cache: 1 when the names are equal ignoring case and domain. */
int hostNameEqNoDomain_(const char *a, const char *b);

/* Cluster queries: 1 for a known cluster name, 0 when not, -1 when unknown. */
int qz_knowncluster(const char *name);
/* LIM client: the family of client sockets (2 or 23), -1 when none can be made. */
int qz_clientAddrFamily(void);
/* 1 when the socket belongs to the LIM client's channels, to the remote execution client's
 * control connection, or to the connection table. */
int limOwnsSocket_(QZ_SOCKET s);
int resOwnsSocket_(QZ_SOCKET s);
int connTableOwnsSocket_(QZ_SOCKET s);
/* User mapping: the calling user's cluster user name into buf; 0, or -1. */
int getQZMUser_(char *buf, int size);

QZ_END_DECLS

#endif
