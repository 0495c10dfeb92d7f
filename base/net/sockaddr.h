/* Socket addresses of either family through one 128-byte area, the IPv4 and IPv6 probes,
 * and the loading of optional plug-in libraries. */
#ifndef QZ_COMM_SOCKADDR_H
#define QZ_COMM_SOCKADDR_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The generic socket-address area: room for any family (128 bytes). */
typedef struct sockaddr_storage qzSockAddr;
#define QZ_SOCKADDR_SIZE 128

/* Address kinds of sockaddr_isKind and sockaddr_setKind. */
enum { SOCKADDR_LOOPBACK = 1, SOCKADDR_ANY = 2 };

/* Lengths and ports; ports are in network order on both sides. */
int sockaddr_len(const struct sockaddr *addr);
unsigned short sockaddr_getPort(const struct sockaddr *addr);
int sockaddr_setPort(struct sockaddr *addr, int port);

/* Loopback and any-address. */
int sockaddr_isKind(const struct sockaddr *addr, int kind);
int sockaddr_setKind(struct sockaddr *addr, int kind);

/* Comparisons: 0 when equal, nonzero when not, -1 when not comparable. */
int sockaddr_cmpAddr(const struct sockaddr *a, const struct sockaddr *b);
int sockaddr_cmpPort(const struct sockaddr *a, const struct sockaddr *b);
int sockaddr_cmpAddrMapped(const struct sockaddr *a, const struct sockaddr *b);

/* IPv4-mapped IPv6 conversions; static storage that the next call overwrites. */
struct sockaddr *sockaddr_unmap4(const struct sockaddr *addr);
struct sockaddr *sockaddr_map6(const struct sockaddr *addr);

/* Numeric text. sockaddr_ntop: the buffer or NULL; sockaddr_pton: 0 or -1. */
char *sockaddr_ntop(const struct sockaddr *addr, char *buf, int size, int withPort);
int sockaddr_pton(struct sockaddr *addr, const char *text);
int sockaddr_isIPv4Text(const char *text);
int sockaddr_isIPv6Text(const char *text);

/* The system resolver with a numeric port (-1: none); the resolver's code. The caller frees
 * the list with freeaddrinfo. */
int getaddrinfoPort_(const char *host, int port, int flags, int family, int sockType,
                     struct addrinfo **result);

/* Classes of a 16-byte IPv6 address: 1 or 0. */
int in6IsLoopback_(const unsigned char *addr);
int in6IsV4Compat_(const unsigned char *addr);
int in6IsGlobal_(const unsigned char *addr);

/* Probes and the IPv6 switch. */
int ipv4Usable_(void);
/* Address family of client sockets: 2, 23, or -1 when neither can be made. */
QZ_API int qz_clientAddrFamily(void);
int ipv6Usable_(void);
void setIPv6Enabled_(int on);

/* Plug-in libraries: libOpen_, libSym_ and libClose_ are part of the port contract
 * (base/winport/port.h). */

QZ_END_DECLS

#endif
