/* What differs between the builds' sockets: the socket type, closing, the last socket error
 * (in Windows socket numbering on both builds), non-blocking mode and the raw calls. */
#ifndef QZ_COMM_SOCKCOMPAT_H
#define QZ_COMM_SOCKCOMPAT_H

#include "base/port/api.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET QZ_SOCKET;
#define QZ_INVALID_SOCKET INVALID_SOCKET
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
typedef int QZ_SOCKET;
#define QZ_INVALID_SOCKET (-1)
#endif

/* Windows socket error numbers; the Linux build maps its errno values onto them. */
#define QZ_WSAEINTR 10004
#define QZ_WSAEBADF 10009
#define QZ_WSAEACCES 10013
#define QZ_WSAEFAULT 10014
#define QZ_WSAEINVAL 10022
#define QZ_WSAEMFILE 10024
#define QZ_WSAEWOULDBLOCK 10035
#define QZ_WSAEINPROGRESS 10036
#define QZ_WSAEALREADY 10037
#define QZ_WSAENOTSOCK 10038
#define QZ_WSAEMSGSIZE 10040
#define QZ_WSAEAFNOSUPPORT 10047
#define QZ_WSAEADDRINUSE 10048
#define QZ_WSAEADDRNOTAVAIL 10049
#define QZ_WSAENETDOWN 10050
#define QZ_WSAENETUNREACH 10051
#define QZ_WSAECONNABORTED 10053
#define QZ_WSAECONNRESET 10054
#define QZ_WSAENOBUFS 10055
#define QZ_WSAEISCONN 10056
#define QZ_WSAENOTCONN 10057
#define QZ_WSAESHUTDOWN 10058
#define QZ_WSAETIMEDOUT 10060
#define QZ_WSAECONNREFUSED 10061
#define QZ_WSAEHOSTDOWN 10064
#define QZ_WSAEHOSTUNREACH 10065

/* Windows system error numbers that pipe I/O reports on both builds. */
#define QZ_ERROR_BROKEN_PIPE 109

QZ_BEGIN_DECLS

/* Closes a socket; 0 or -1. */
int qzSockClose_(QZ_SOCKET s);
/* The calling thread's last socket error, Windows numbering. */
int qzSockError_(void);
/* Linux: the Windows socket number for an errno value (others keep their number). */
int qzSockMapErrno_(int err);
/* Switches non-blocking mode on or off; 0 or -1. */
int qzSockSetNonBlocking_(QZ_SOCKET s, int on);
/* 1 when the handle is a socket, 0 when it is a pipe or file handle (descriptor on Linux). */
int qzSockIsSocket_(QZ_SOCKET h);
/* send and recv: bytes transferred, or -1 with qzSockError_ set. A send never raises a
 * signal when the peer has gone. */
int qzSockSend_(QZ_SOCKET s, const char *data, int n);
int qzSockRecv_(QZ_SOCKET s, char *buf, int n);
/* connect and accept: 0 (or the new socket), or -1 (QZ_INVALID_SOCKET) with qzSockError_ set. */
int qzSockConnect_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen);
QZ_SOCKET qzSockAccept_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen);
/* Waits until s is readable: the count (1 readable, 0 time-out) or -1; a negative time-out
 * waits without limit; an interrupted wait goes on for the time that remains. */
int qzSockWaitReadable_(QZ_SOCKET s, long timeoutMs);

QZ_END_DECLS

#endif
