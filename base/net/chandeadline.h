/* Transfers that end by a deadline. A peer that sends one byte just inside each time-out, or
 * stops reading what we send, must still not hold a call longer than the caller can work out
 * from its settings: every bounded transfer waits at most its time-out without progress and
 * never past an absolute deadline on the monotonic clock (chanNowMs_). A transfer of n bytes
 * we send is granted its time-out plus one second per CHAN_FLOOR_RATE bytes (chanDeadline_); a
 * message whose length the peer announced is paced by what arrives instead (chanPace): its
 * time-out plus one second per CHAN_FLOOR_RATE bytes received so far, never by the length the
 * peer chose. */
#ifndef QZ_COMM_CHANDEADLINE_H
#define QZ_COMM_CHANDEADLINE_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The slowest a peer may move a message, in bytes per second, before the message fails as a
 * time-out: 64 KiB/s, far below any working link, far above a trickle. */
#define CHAN_FLOOR_RATE 65536

/* Seconds of a time-out setting as milliseconds: too many for an int wait as long as an int
 * allows (INT_MAX) instead of overflowing; 0 stays 0, a negative value is -1. */
int chanSecondsToMs_(int seconds);

/* Milliseconds on the monotonic clock; never 0 or less. */
long long chanNowMs_(void);
/* The deadline of a transfer of bytes that starts now: now + timeoutMs + bytes * 1000 /
 * CHAN_FLOOR_RATE (rounded up). 0 (no deadline) when timeoutMs is 0 or less. */
long long chanDeadline_(int timeoutMs, long long bytes);
/* The later of two deadlines pushed by bytes more at the floor rate: deadlineMs +
 * bytes * 1000 / CHAN_FLOOR_RATE; 0 stays 0. For a stream that learns its size as it goes. */
long long chanDeadlineExtend_(long long deadlineMs, long long bytes);

/* A read paced by what arrives: it may last timeoutMs plus the floor rate's time for the bytes
 * received since startMs, and never past capMs. A peer that announces a large message and
 * trickles it gets no more than its time-out and the little its trickle has earned. */
typedef struct chanPace {
    long long startMs;  /* when the wait for the message's bytes began */
    int timeoutMs;      /* 0 or less: no bound from the pace */
    long long received; /* bytes received since startMs */
    long long capMs;    /* a deadline never passed (0 or less: none) */
} chanPace;

/* Starts a pace now. */
void chanPaceStart_(chanPace *p, int timeoutMs, long long capMs);
/* The pace's deadline as it stands: startMs + timeoutMs + received bytes at the floor rate,
 * or capMs when that is nearer; 0 when there is neither. */
long long chanPaceDeadline_(const chanPace *p);
/* Exactly len bytes, each wait at most timeoutMs without a byte and none past the pace's
 * deadline, which grows with every byte that arrives. len, or -1 as chanRecvPieceBy_ fails. */
int sockReadPaced_(QZ_SOCKET s, char *buf, int len, chanPace *p);
/* A message body of len bytes (> 0) read with sockReadPaced_ into a heap buffer (the caller
 * frees) that grows as the bytes arrive, so that an announced length alone never makes a large
 * allocation. NULL with qzerrno 23 (no memory) or as the read failed; *got (when given) holds
 * the bytes that came. */
char *sockReadBodyPaced_(QZ_SOCKET s, int len, int timeoutMs, int *got);

/* The wait of a send given no time-out: the I/O time-out (QZM_IO_TIMEOUT, 20 s by default) as
 * the configuration says it now, in ms. */
int chanSendTimeoutDefault_(void);

/* One receive of at most len bytes: waits for the socket at most timeoutMs (0 or less: no
 * limit) and never past deadlineMs (0 or less: none); bytes already waiting are taken even
 * when the deadline has passed. The count (> 0), or -1 with qzerrno 12
 * (errno 10060) when a bound passed, 71 (the wait failed) or 2 (closed or failed; errno says
 * which, a closed connection as 10054). */
int chanRecvPieceBy_(QZ_SOCKET s, char *buf, int len, int timeoutMs, long long deadlineMs);

/* Exactly len bytes from a socket: at most timeoutMs without a byte arriving, and nothing
 * after deadlineMs. len, or -1 as chanRecvPieceBy_ fails. */
int sockReadBy_(QZ_SOCKET s, char *buf, int len, int timeoutMs, long long deadlineMs);

/* Exactly len bytes to a socket, blocking or not (its mode is kept): at most timeoutMs
 * without a byte leaving, and nothing after deadlineMs. A timeoutMs of 0 or less waits the
 * I/O time-out (QZM_IO_TIMEOUT) instead: a send always has a bound. len, or -1 with qzerrno 12
 * (errno 10060) when a bound passed, 71 (the wait failed) or 2 (errno the socket error). */
int sockWriteBy_(QZ_SOCKET s, const char *buf, int len, int timeoutMs, long long deadlineMs);

/* Connects a socket within timeoutMs (0 or less: the I/O time-out) without a second thread; the
 * socket is blocking afterwards, whatever the outcome. 0, or -1 with errno the socket error and
 * qzerrno 12 (errno 10060), 71 (the wait failed), 70 (the connect failed) or 7 (the socket's
 * mode could not be set). A socket of sockRawOpen_ is close-on-exec already. */
int sockConnectBy_(QZ_SOCKET s, const struct sockaddr *peer, int len, int timeoutMs);

QZ_END_DECLS

#endif
