/* Services that socket creation calls but that belong to modules elsewhere or not built yet
 * (LIM client, remote execution client). Until those land the stand-ins in later_sock.cpp
 * answer "not available"; each goes when its module arrives. */
#ifndef QZ_COMM_LATER_SOCK_H
#define QZ_COMM_LATER_SOCK_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* LIM client: the family of client sockets (2 or 23), -1 when none can be made. */
int qz_clientAddrFamily(void);
/* 1 when the socket belongs to the LIM client's channels, or to the remote execution client's
 * control connection. */
int limOwnsSocket_(QZ_SOCKET s);
int resOwnsSocket_(QZ_SOCKET s);

QZ_END_DECLS

#endif
