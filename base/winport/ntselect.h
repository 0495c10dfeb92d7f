/* Signals that interrupt the library's selects (a private socket pair carries them) and
 * NTSelect, a select that also waits on the console or other handles (Windows only). */
#ifndef QZ_WINPORT_NTSELECT_H
#define QZ_WINPORT_NTSELECT_H

#if !defined(_WIN32)
#error "base/winport/ntselect.h is Windows only"
#endif

#include <winsock2.h>
#include <windows.h>

#include "base/net/selectsig.h"
#include "base/port/port_wait.h"

QZ_BEGIN_DECLS

/* A handler of a signal message: nonzero asks the select to stop (qzerrno 1007). */
typedef int (*sigMsgHandler)(int sig);

/* At most 10 handlers, run in the order registered: 1, or 0 with qzerrno 1004 (full) or 1003
 * (the signal pair could not be made). */
int registerSignalHandler(int sig, sigMsgHandler handler);
/* Sends the 6-byte message of sig (0 only wakes a select): 1, or 0 with qzerrno 1002. */
int sendSignalMsg(int sig);
/* Dispatches every pending message: 1 with *status the error that ended the drain (the
 * would-block error, or -1 with qzerrno 1001), or 0 with *status -1 and qzerrno 1007. */
int dispatchSignals(int *status);
void closeSignalSockets(void);
/* Bytes of signal messages that arrived and wait to be dispatched (0 without the pair). */
int signalBytesPending_(void);

/* select that also waits on handles (a count and the handles, in the shape of a socket set):
 * the ready sockets plus 1 when the first handle had real input (it then stays in the set), or
 * -1. The two caller values are kept and not otherwise used. One thread at a time. */
int NTSelect(int count, qzSockSet *handles, void *value1, void *value2, qzSockSet *readSet,
             qzSockSet *writeSet, qzSockSet *exceptSet, struct timeval *timeout);
/* 1 when the console's input queue holds a key-down event with a character; the records ahead
 * of it are read away. */
int isRealKeyEvent(HANDLE console);
/* Closes the signal pair, ends the console-wait thread (asked, not killed) and closes its
 * events; closeSelectEvents only the events. */
void cleanupNTSelect(void);
void closeSelectEvents(void);

QZ_END_DECLS

#endif
