/* The port contract for children once they run: wait for them with their status and usage,
 * send them signals, read a job's usage, and a select that signals can interrupt. Windows
 * (base/winport) carries signals over pipes and a socket pair; Linux (base/posix) waits only on
 * children the library started and installs no signal handlers. */
#ifndef QZ_WINPORT_PORT_WAIT_H
#define QZ_WINPORT_PORT_WAIT_H

#include <stdint.h>

#include "base/comm/channel.h"
#include "base/comm/xdrusage.h"
#include "base/rexec/rusage.h"
#include "base/runtime/api.h"

struct timeval;

/* Options of the waits, signals and usage calls. */
#define PROC_WAIT_NOHANG 0x1
#define PROC_OPT_JOB 0x10000000

/* Reasons a failed procWaitChld_ leaves in its status slot. */
#define PROC_WAIT_NO_CHILD 1
#define PROC_WAIT_NOT_YET 2
#define PROC_WAIT_SYS_FAIL 86

/* The exit code of processes ended by the port layer's kills; a wait passes it unshifted. */
#define PROC_KILL_EXIT_CODE 0x1000007

/* The port layer's signal numbers (the same on both builds). */
#define PORT_SIGINT 6
#define PORT_SIGKILL 7
#define PORT_SIGTERM 11
#define PORT_SIGCHLD 14
#define PORT_SIGCONT 15
#define PORT_SIGSTOP 16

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

/* A signal handler: called with the signal number. Two values are special. */
typedef void (*procSigHandler)(int sig);
#define PROC_SIG_DFL ((procSigHandler)0)
#define PROC_SIG_IGN ((procSigHandler)(intptr_t)-1)

/* Installs a handler and gives the previous one. Signal 14 (child end): the ignore value
 * releases ended children at once, the default keeps them for procWaitChld_, a function is
 * called each time a child ends. Above 31: 0 and nothing installed. On Windows -1 when the
 * process-control pipe cannot be set up. */
procSigHandler signal_(int sig, procSigHandler handler);

/* Waits for a child the library started: pid 0 for any, else the process id, or with
 * PROC_OPT_JOB a job id. status gets the status word (exit code shifted left 8, the kill code
 * unshifted) or, on failure, a reason above; usage (may be NULL) the child's usage, -1.0 where
 * not known. PROC_WAIT_NOHANG does not wait. The child's process id (0 for a job), or -1. */
int procWaitChld_(int pid, int *status, qzmRusage *usage, int options);

/* Sends a port-layer signal to a job (PROC_OPT_JOB) or process: 0, 3 for a signal of 32 or
 * more, -1 otherwise. The extended form spares one process of a job's kill. */
int procSendSignal_(int id, int sig, int arg, int options);
int procSendSignalExt_(int id, int sparedPid, int sig, int arg, int options);

/* The live usage of a job into usage (arrays allocated for the caller); PROC_OPT_JOB is
 * required. 0 or -1. */
int procGetRusage_(int jobId, jRusage *usage, int options);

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
