/* The platform half of socket creation and address text: raw calls that leave the socket
 * error in Windows numbering (qzSockError_), built from sockplat_posix.cpp or sockplat_win.cpp. */
#ifndef QZ_COMM_SOCKPLAT_H
#define QZ_COMM_SOCKPLAT_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* socket, bind, listen, getsockname: the socket (or 0), else QZ_INVALID_SOCKET (or -1). */
QZ_SOCKET sockRawOpen_(int family, int type, int protocol);
int sockRawBind_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen);
int sockRawListen_(QZ_SOCKET s, int backlog);
int sockRawLocalAddr_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen);
/* Address reuse for listeners: shared (SO_REUSEADDR) or exclusive; 0 or -1. */
int sockRawReuseAddr_(QZ_SOCKET s);
int sockRawExclusiveAddr_(QZ_SOCKET s);
/* A socket about to be bound to any port takes its port when it connects instead: bind() then
 * searches no ports, and connect() may share a port with connections to other peers. 0, or -1
 * where the system has no such option (the bind then picks the port as before). */
int sockRawPortAtConnect_(QZ_SOCKET s);
/* Keeps the socket out of child processes; 0 or -1. */
int sockRawNoInherit_(QZ_SOCKET s);
/* The calling thread's socket open type: switched to synchronous around a creation. The
 * previous value, or -1 when it cannot be read; restoring gives 0 or -1. */
int sockOpenTypeSync_(void);
int sockOpenTypeRestore_(int saved);
/* Waits until a connecting socket is writable: 1, 0 on time-out (ms; negative: no limit), -1
 * on failure (interrupted: QZ_WSAEINTR). */
int sockRawWaitWritable_(QZ_SOCKET s, long timeoutMs);
/* The pending error of a connect that has finished: 0 or the socket error. */
int sockRawConnectError_(QZ_SOCKET s);

/* The resolver error of the last failed gethostbyname (WSAHOST_NOT_FOUND 11001 and kin). */
int sockResolverError_(void);

/* The system's text of a socket address: a nonzero port follows as ":port", IPv6 then in
 * brackets; 0, or -1 with the socket error set. */
int sockAddrToString_(const struct sockaddr *addr, int addrLen, char *buf, int size);
/* Numeric text (also with a port in that form) into a socket address of the family; 0, or -1
 * with the socket error set. */
int sockStringToAddr_(int family, const char *text, struct sockaddr *addr, int *addrLen);

QZ_END_DECLS

#endif
