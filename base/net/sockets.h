/* Socket creation in one place (open mode, reserved ports, no inheritance), server sockets,
 * the port-range listener, connect with a time-out, the one-message reader, the pool of
 * reserved-port sockets, host-list splitting and the identity and exec shims. */
#ifndef QZ_COMM_SOCKETS_H
#define QZ_COMM_SOCKETS_H

#include <stdint.h>

#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Bits of the socket mode word. */
enum {
    SOCK_MODE_NO_SYNC = 1,       /* leave the thread's socket open type alone */
    SOCK_MODE_RESV_WITH_AUTH = 2 /* bind reserved ports even with QZM_AUTH set */
};

/* Privileged-port mode: set by the command start-up for the base library's commands. */
extern int privilegedCmdFlag;

/* Blocking mode; the socket call's result (0 or -1). */
int io_nonblock_(int s);
int io_block_(int s);

/* Stores a new socket mode word and returns the previous one. */
int setSockMode_(int mode);

/* A new socket (synchronous open type unless the mode word says otherwise); -1 with errno the
 * socket error. */
int Socket_(int family, int type, int protocol);
/* The socket layer's bind, as it is: 0, or -1 with the socket error. */
int bindSocket_(int s, const struct sockaddr *addr, int addrLen);
/* A non-inheritable socket bound to a reserved port (or any port when reserved ports are
 * off); -1 with qzerrno 3 or 7. */
int CreateSock_(int family, int type);
int CreateSockZadaz_(int family, int type);
/* A listening stream socket on the first free port from first to last (any port for 0 and 0
 * or last < first); -1, or -3 when listening failed. */
int createSock2PortRange(int family, int first, int last);
/* A stream socket; with bindFlag bound to the passive address of port (host order) and
 * listening; -1 with qzerrno, or -3 when listening failed. */
int TcpCreate_(int family, int bindFlag, int port);

/* A listening server socket. */
typedef struct svrsock {
    int sock;
    unsigned short port;   /* host order */
    struct sockaddr *addr; /* 128-byte area */
    int backlog;
    int userData;
} svrsock;

svrsock *svrsockCreate_(unsigned short port, int backlog, const struct sockaddr *addr,
                        int userData);
/* The accepted socket, or -1 with qzerrno 8 (accept failed) or 3 (no record). */
int svrsockAccept_(svrsock *server);
/* "host:port" on the heap; NULL with qzerrno 3 or 23, or when the local name is unknown. */
char *svrsockAddrText_(const svrsock *server);
void svrsockClose_(svrsock *server);

/* Connects to host:port (host order) within the time-out (NULL: no limit); the socket, still
 * non-blocking, or -1 with qzerrno 46, 7, 86, 12, 71 or 70. */
int connectWithTimeout_(const char *host, unsigned short port, struct timeval *timeout);

/* One header and its body from a socket: the body on the heap (the caller frees it) with its
 * size; NULL with qzerrno 2 (read failed or, past the I/O time-out without progress or that
 * time-out plus the floor rate's time for the header or for the body's bytes that arrived
 * (chandeadline.h), timed out), 23, 84 (a body above 512 MiB), or 0 for an empty body. */
char *readOneMessage_(int s, int *size);

/* The pool of reserved-port sockets: opensocks_ fills it (the count made, or -1); a consumer
 * takes the next socket (-1 with qzerrno 40 when the pool is spent). */
int opensocks_(int count);
int takePoolSock_(void);
/* 1 when the socket is one of the library's own: the pool's, the connection table's, or one
 * that a lent owner test claims. */
int isLibSocket_(int s);
/* The layers above lend their owner tests when they load: 0, or -1 when the table is full. */
typedef int (*sockOwnerTest)(QZ_SOCKET s);
int sockLendOwnerTest_(sockOwnerTest test);

/* Splits a blank-separated host list (brackets keep host ranges whole) into a process-wide
 * array that the next call replaces; 0, or -1 with qzerrno 46 (unknown host) or 23. */
/* The LIM client lends its test of a known cluster name (1 when known) when it loads. */
void sockLendClusterNameTest_(int (*test)(const char *name));
int splitHostList_(const char *text, char ***hosts, int *count, int *firstUnknown, int resolve);

/* Identity operations; on this library they do nothing. */
enum { QZ_SETUID_OP = 1, QZ_SETEUID_OP = 2, QZ_SETREUID_OP = 3 };
int qzmSetXUid(int uid, int euid, int op, int unused1, int unused2);
/* Writes the command to the system log when QZM_MLS_LOG says so. */
void qzmExecLog(const char *command);
typedef intptr_t (*qzExecFn)(const char *path, const char *const *argv);
intptr_t qzmExecWith(const char *path, const char *const *argv, qzExecFn exec);

/* Forgets the reserved-port sequences and the pool (tests). */
void socketsReset_(void);

QZ_END_DECLS

#endif
