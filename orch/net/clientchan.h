/* The orchestrator client's blocking socket layer: client sockets (bound into the configured
 * port range when there is one), connect with a time-out, and reads and writes of exactly n
 * bytes. Socket errors use the Windows numbering on both builds. */
#ifndef QZ_ORCH_NET_CLIENTCHAN_H
#define QZ_ORCH_NET_CLIENTCHAN_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Starts the socket library once; 0 or -1 (a later call tries again). */
int sockStartup(void);
/* A blocking TCP socket of family AF_INET or AF_INET6, or QZ_INVALID_SOCKET. */
QZ_SOCKET _chanClientSocket_(int family, int noBind);
int sockNoDelay(QZ_SOCKET s);
/* Named apart from the base library's channel connect, which lives in the same library.
 * Time-out 0: a plain blocking connect. The socket is blocking afterwards. 0 or -1. */
int vemChanConnect_(QZ_SOCKET s, const struct sockaddr *peer, int timeoutMs);
/* Non-blocking connect that may still be in progress; 0 or -1. */
int chanConnectAsync_(QZ_SOCKET s, const struct sockaddr *peer);
/* Bytes read (n, or less when the rounds ran out), or -1. */
int sockReadFix(QZ_SOCKET s, char *buf, int n);
/* The same, but a peer that stops sending fails the read (-1) after timeoutMs without data
 * (0 or less: 60 s): a reply cut off part-way never holds the caller for ever. */
int sockReadFixWithin(QZ_SOCKET s, char *buf, int n, int timeoutMs);
int sockWriteFix(QZ_SOCKET s, const char *data, int n);
/* The same without switching the socket to blocking first. */
int sockWriteFixNoBlock(QZ_SOCKET s, const char *data, int n);
/* 1 when readable (or in error) within the time, -1 on time-out or failure. */
int sockWaitRead(QZ_SOCKET s, int timeoutMs);
int sockSetNonBlocking(QZ_SOCKET s);
int sockSetBlocking(QZ_SOCKET s);
/* Host order, or -1. */
int sockLocalPort(QZ_SOCKET s);
/* "port@address", or "<unknown>"; at most size - 1 characters. */
char *sockPeerText(const struct sockaddr *addr, char *buf, int size);

/* The client port range (0, 0: none) that client sockets bind into. 0 or -1. */
int chanSetPortRange_(int low, int high);
/* Binds s into the port range when one is set: 1 bound to a port of the range, 2 every port
 * taken so bound to any port, 0 no range, -1 no bind possible. */
int chanBindPortRange_(QZ_SOCKET s, int family);
/* Closes a client socket and gives its port in the range back. */
int chanCloseSocket_(QZ_SOCKET s);
/* Tests: forget the receive-time-out decision so the next socket makes it again. */
void chanResetRecvTimeoutDecision_(void);

QZ_END_DECLS

#endif
