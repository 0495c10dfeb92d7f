/* Fixed-length and timed I/O on sockets and on pipe or file handles: every operation moves
 * the whole count or fails, with errno 10054 for a lost connection and 10060 for a time-out. */
#ifndef QZ_COMM_FIXIO_H
#define QZ_COMM_FIXIO_H

#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Blocking transfers with a bounded number of partial calls. */
int b_read_fix(QZ_SOCKET s, char *buf, int n);
int b_send_fix(QZ_SOCKET s, const char *data, int n);
/* One send (socket) or write (handle) of n bytes. */
int b_write_fix(QZ_SOCKET h, const char *data, int n);
/* One read of a handle: the bytes read, or -1 with errno 10054. */
int readHandle_(QZ_SOCKET h, char *buf, int n);

/* Non-blocking transfers within the I/O time-out (QZM_IO_TIMEOUT) or the caller's, in ms. */
int nb_read_fix(QZ_SOCKET h, char *buf, int n);
int nb_write_fix(QZ_SOCKET h, const char *data, int n);
int nb_read_fix_timeout_(QZ_SOCKET h, char *buf, int n, int timeoutMs);
int nb_write_fix_timeout_(QZ_SOCKET h, const char *data, int n, int timeoutMs);
int nb_recv_fix_(QZ_SOCKET s, char *buf, int n);
int nb_send_fix_(QZ_SOCKET s, const char *data, int n);

/* Reads exactly n bytes, waiting at most seconds for each receive (qzerrno 12 on time-out). */
int readFixTimeout_(QZ_SOCKET s, char *buf, int n, int seconds);
/* select-style wait for readability: 0 on time-out, 1 when readable, -1 on failure; a NULL
 * time-out waits without limit. */
int waitReadable_(QZ_SOCKET s, struct timeval *timeout);
/* 0 when readable; -1 with qzerrno 12 on time-out or 71 on failure; 0 seconds: no limit. */
int waitReadableSecs_(QZ_SOCKET s, int seconds);

int connectSock_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen);
/* Accepts a connection as a synchronous (non-overlapped) socket. */
QZ_SOCKET acceptSync_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen);

/* The I/O time-out in milliseconds, decided on first use and then kept. */
int getIoTimeout_(void);
/* The time-out a QZM_IO_TIMEOUT text gives: seconds x 1000 when positive, else 20000. */
int ioTimeoutFromText_(const char *text);

/* Blocks one signal in the calling thread; the signal-mask operation's result. */
int blockSignal_(int sig);

/* Platform half of the handle operations (fixio_posix.cpp, fixio_win.cpp): bytes moved, or
 * -1 with *sysErr the system error (109 when the pipe broke). A read that would block or
 * was interrupted gives 0. */
int fixioHandleRead_(QZ_SOCKET h, char *buf, int n, unsigned *sysErr);
int fixioHandleWrite_(QZ_SOCKET h, const char *data, int n, unsigned *sysErr);

QZ_END_DECLS

#endif
