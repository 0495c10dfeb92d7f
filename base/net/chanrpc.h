/* Channels put to use: client sockets with reserved ports, connect with a time-out, the
 * request/reply exchange, datagrams, buffered connections, accepting and server sockets. */
#ifndef QZ_COMM_CHANRPC_H
#define QZ_COMM_CHANRPC_H

#include <stdint.h>

#include "base/net/channel.h"
#include "base/wire/header.h"
#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Options of the opening operations. */
enum {
    CHAN_OP_PPORT = 0x1,     /* bind a reserved port; chanOpen: socket mode 3 */
    CHAN_OP_RAW = 0x4,       /* accepted socket: no queues */
    CHAN_OP_NONBLOCK = 0x10, /* accepted socket: non-blocking */
    CHAN_OP_EXCLUSIVE = 0x40 /* server socket: exclusive (or shared, IPv4) address use */
};

/* New channel with a new socket bound to any port or, with CHAN_OP_PPORT, a reserved port
 * (512 to 1023, counted down). The index, or -1 with qzerrno 83, 81 or 7. */
int chanClientSocketExt_(int family, int type, int protocol, int options);
/* The same for AF_INET only, with its own reserved-port sequence. */
int chanClientSocket_(int family, int type, int options);

/* Connects an idle channel; timeout in ms, 0 for a plain blocking connect. 0, or -1 with
 * qzerrno 83, 70 (errno the socket error; 10048 reported as 10061), 12 or 71. The socket is
 * blocking afterwards. */
int chanConnectExt_(int chfd, const struct sockaddr *peer, int timeout, int unused);
int chanConnect_(int chfd, const struct sockaddr_in *peer, int timeout);

/* One exchange on a connected stream channel: sends in (and the extra block chained at
 * in->forw, behind its length word) unless null; with out, waits for the reply at most timeout
 * ms (0 or less: no limit), decodes the header into hdr and reads the body into out->data
 * (malloc'd, the caller frees; null for an empty body) and out->len. 0, or -1 with qzerrno 2,
 * 12, 71, 84, 23 or the header reader's.
 * Bounds, with T the time-out (chandeadline.h): the request leaves within T (the I/O time-out
 * when T is 0 or less) plus one second per CHAN_FLOOR_RATE bytes; the reply's first byte
 * comes within T, its whole header within T more, its body within T plus one second per
 * CHAN_FLOOR_RATE bytes that have arrived (never per byte announced). With T > 0 a reply that
 * brings n bytes thus ends at most 3T + n / CHAN_FLOOR_RATE s after the request left; past a
 * bound the call fails with qzerrno 12. */
int chanRpc_(int chfd, chanBuf *in, chanBuf *out, QZMHeader *hdr, int timeout);

/* Exactly len bytes on a stream channel; len, or -1. The read, in at most 3000 partial calls,
 * sets qzerrno 83 (not a stream channel) or 7 (errno the socket error). The write waits at
 * most the I/O time-out (QZM_IO_TIMEOUT) without progress and no longer than that plus one
 * second per CHAN_FLOOR_RATE bytes in all; on failure errno is the socket error plus 100000
 * (110060 past a bound, with qzerrno 12). */
int chanRead_(int chfd, char *buf, int len);
int chanWrite_(int chfd, const char *buf, int len);

/* Datagrams. A send goes to peer unless the channel is connected; 0, or -1 with qzerrno 83
 * or 2. A receive waits at most timeout ms (0: no limit; negative: receives at once) and
 * returns the datagram's length, or -1 with qzerrno 83, 71, 12, 5 or 2; a datagram larger
 * than the buffer fails (2). peer, when given, receives the sender (128-byte area for the
 * Ext form). */
int chanSendDgramExt_(int chfd, const char *buf, int len, const struct sockaddr *peer);
int chanRcvDgramExt_(int chfd, char *buf, int len, struct sockaddr *peer, int timeout);
int chanSendDgram_(int chfd, const char *buf, int len, const struct sockaddr_in *peer);
int chanRcvDgram_(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);

/* Buffered non-blocking connections: address and port in network order. The index,
 * connected (CH_CONN) or connecting (CH_WAIT), or -1 with chanerr 4, 5 or 3, or qzerrno 23. */
int chanOpen(uint32_t addr, unsigned short port, int options);
int chanOpenExt_(const struct sockaddr *addr, unsigned short port, int options);
/* A connected stream channel of an accepted socket; -1 with qzerrno 81, 7 or 23. */
int chanOpenSock_(QZ_SOCKET s, int options);
/* Accepts on a CHAN_LISTEN channel into a buffered non-blocking channel. */
int chanAccept_(int chfd, struct sockaddr_in *from);
int chanAcceptExt_(int chfd, struct sockaddr *from);

/* Server sockets; port in host order. The index, or -1 with qzerrno 81 or 7; -3 when listen
 * failed; chanServSocket_ -2 when bind failed. */
int chanServSocket_(int type, unsigned short port, int backlog, int options);
int chanServSocketExt_(int type, unsigned short port, int backlog, int options);

QZ_END_DECLS

#endif
