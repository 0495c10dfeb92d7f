/* The port contract for children once they run: wait for them with their status and usage,
 * send them signals, read a job's usage, and a select that signals can interrupt. Windows
 * (base/winport) carries signals over pipes and a socket pair; Linux (base/posix) waits only on
 * children the library started and installs no signal handlers. */
#ifndef QZ_WINPORT_PORT_WAIT_H
#define QZ_WINPORT_PORT_WAIT_H

#include "base/net/channel.h"
#include "base/rexec/xdrusage.h"
#include "base/rexec/rusage.h"
#include "base/port/api.h"
#include "base/port/port_process.h"

struct timeval;

/* Reasons a failed procWaitChld_ leaves in its status slot. */
#define PROC_WAIT_NO_CHILD 1
#define PROC_WAIT_NOT_YET 2
#define PROC_WAIT_SYS_FAIL 86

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

/* signal_, procWaitChld_, procSendSignal_, procSendSignalExt_ and procGetRusage_ are declared
 * with the rest of the process contract (port_process.h). */

/* 0 while the process runs, -1 when it ended or cannot be asked. */
int procIsAlive_(int pid);

/* select over the library's socket sets (each a count and up to 2048 members, NULL for none)
 * that registered signal handlers can interrupt: the ready count; -1 with qzerrno from the
 * numbers above; a handled signal gives the count without the signal socket, qzerrno 1000 and
 * errno 10004. */
int selectWithSignals(int count, qzSockSet *readSet, qzSockSet *writeSet, qzSockSet *exceptSet,
                      struct timeval *timeout);

QZ_END_DECLS

#endif
