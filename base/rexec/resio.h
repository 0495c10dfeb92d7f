/* Bounded transfers on the remote execution client's connections: every connect, read and
 * write ends within the configured time-out, whatever the server does. */
#ifndef QZ_REXEC_RESIO_H
#define QZ_REXEC_RESIO_H

#include "base/port/api.h"
#include "base/port/sockcompat.h"

QZ_BEGIN_DECLS

/* QZM_RES_TIMEOUT in seconds; 120 when unset, and for a value that is not a positive number
 * (a wait without limit would hold the caller for ever). */
int resTimeout_(void);
/* The same in milliseconds; it always fits an int. */
int resTimeoutMs_(void);
/* Connects s within the time-out; 0, or -1 with errno the socket error (10060 on time-out). */
int resConnectTimed_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen);
/* Exactly n bytes within the time-out for the whole transfer: n, or -1 with errno 10060 (time
 * out), 10054 (closed) or the socket error. */
int resReadFix_(QZ_SOCKET s, char *buf, int n);
int resWriteFix_(QZ_SOCKET s, const char *buf, int n);

QZ_END_DECLS

#endif
