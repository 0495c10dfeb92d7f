/* The platform half of the channel layer: the wait on many sockets, datagram calls, the
 * sending-side shutdown, the send buffer size, the process id and the open-file limit. Socket
 * errors are left in Windows numbering (qzSockError_). */
#ifndef QZ_COMM_CHANPLAT_H
#define QZ_COMM_CHANPLAT_H

#include "base/net/channel.h"
#include "base/port/sockcompat.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* select on the three sets, which keep only their ready members: the ready count, 0 on
 * time-out (NULL waits without limit), -1 on failure. A connect that failed shows in the
 * exception set, not as writable. */
int chanWaitSockets_(sockSetRec *sets, struct timeval *timeout);
/* sendto and recvfrom: bytes, or -1; a datagram larger than the buffer fails with 10040. */
int chanSendTo_(QZ_SOCKET s, const char *buf, int len, const struct sockaddr *to, int toLen);
int chanRecvFrom_(QZ_SOCKET s, char *buf, int len, struct sockaddr *from, int *fromLen);
int chanShutdownSend_(QZ_SOCKET s);
/* Closes a runtime file descriptor; 0 or -1. */
int chanCloseFd_(int fd);
int chanSetSendBuf_(QZ_SOCKET s, int bytes);
/* The longest a blocking send may wait for room, in ms (0: no limit); 0 or -1. */
int chanSetSendTimeout_(QZ_SOCKET s, long ms);
int chanProcessId_(void);
/* The open-descriptor limit by which the table sizes itself; 0 when there is none. */
long chanOpenFileLimit_(void);

QZ_END_DECLS

#endif
