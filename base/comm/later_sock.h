/* Services that socket creation and the configuration services call but that belong to
 * modules not built yet (LIM client, connection table, remote execution
 * client, user mapping). Until those land these stand-ins answer "not
 * available"; each goes when its module arrives. */
#ifndef QZ_COMM_LATER_SOCK_H
#define QZ_COMM_LATER_SOCK_H

#include "base/comm/sockcompat.h"
#include "base/runtime/api.h"

QZ_BEGIN_DECLS

/* LIM client: the family of client sockets (2 or 23), -1 when none can be made. */
int qz_clientAddrFamily(void);
/* 1 when the socket belongs to the LIM client's channels, to the remote execution client's
 * control connection, or to the connection table. */
int limOwnsSocket_(QZ_SOCKET s);
int resOwnsSocket_(QZ_SOCKET s);
int connTableOwnsSocket_(QZ_SOCKET s);

QZ_END_DECLS

#endif
