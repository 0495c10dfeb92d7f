/* The port contract for children once they run: wait for them with their status and usage,
 * send them signals, read a job's usage. Windows
 * (base/winport) carries signals over pipes and a socket pair; Linux (base/posix) waits only on
 * children the library started and installs no signal handlers. The select that signals can
 * interrupt works on the library's socket sets: base/net/selectsig.h. */
#ifndef QZ_WINPORT_PORT_WAIT_H
#define QZ_WINPORT_PORT_WAIT_H

#include "base/port/api.h"
#include "base/port/port_process.h"

/* Reasons a failed procWaitChld_ leaves in its status slot. */
#define PROC_WAIT_NO_CHILD 1
#define PROC_WAIT_NOT_YET 2
#define PROC_WAIT_SYS_FAIL 86

QZ_BEGIN_DECLS

/* signal_, procWaitChld_, procSendSignal_, procSendSignalExt_ and procGetRusage_ are declared
 * with the rest of the process contract (port_process.h). */

/* 0 while the process runs, -1 when it ended or cannot be asked. */
int procIsAlive_(int pid);

QZ_END_DECLS

#endif
