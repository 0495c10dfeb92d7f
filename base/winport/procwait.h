/* Process wait, signals and usage of the Windows port layer: what the process table's
 * neighbours call beyond the contract (port_wait.h). */
#ifndef QZ_WINPORT_PROCWAIT_H
#define QZ_WINPORT_PROCWAIT_H

#if !defined(_WIN32)
#error "base/winport/procwait.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/rexec/xdrusage.h"
#include "base/port/port_wait.h"
#include "base/winport/procexit.h"

QZ_BEGIN_DECLS

/* Terminates the process with exit code 1: 0 or -1. */
int killSimpleProcess_(int pid);

/* The usage buffer of a control pipe, 32-bit values in host order: mem, swap, utime, stime,
 * npids, npids pairs {pid, pgid}, npgids, the group ids, nthreads. */
int jRusageBufSize_(const jRusage *usage);
/* Encodes into buf, which holds jRusageBufSize_ bytes; 0. */
int setJRusageToBuf(const jRusage *usage, char *buf);
/* Decodes len bytes, allocating the arrays; 0, or -1 (nothing allocated) when the counts do
 * not fit the bytes that arrived or memory runs out. */
int setBufToJRusage(const char *buf, int len, jRusage *usage);

QZ_END_DECLS

#endif
