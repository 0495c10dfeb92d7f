/* A select over the library's socket sets that signals can interrupt. The port layer
 * implements it: on Windows signals arrive over a socket pair, on Linux none are handled. */
#ifndef QZ_NET_SELECTSIG_H
#define QZ_NET_SELECTSIG_H

#include "base/net/channel.h"
#include "base/port/api.h"

struct timeval;

/* The errors select with signals writes into qzerrno. */
#define SELECT_SIGNAL_HANDLED 1000
#define SELECT_RECV_FAILED 1001
#define SELECT_SEND_FAILED 1002
#define SELECT_PAIR_FAILED 1003
#define SELECT_TOO_MANY 1004
#define SELECT_FAILED 1005
#define SELECT_NO_SET 1006
#define SELECT_HANDLER_STOP 1007

QZ_BEGIN_DECLS

/* select over the library's socket sets (each a count and up to 2048 members, NULL for none)
 * that registered signal handlers can interrupt: the ready count; -1 with qzerrno from the
 * numbers above; a handled signal gives the count without the signal socket, qzerrno 1000 and
 * errno 10004. */
int selectWithSignals(int count, qzSockSet *readSet, qzSockSet *writeSet, qzSockSet *exceptSet,
                      struct timeval *timeout);

QZ_END_DECLS

#endif
