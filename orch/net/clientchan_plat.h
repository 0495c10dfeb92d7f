/* What the client socket layer needs of each system. */
#ifndef QZ_ORCH_NET_CLIENTCHAN_PLAT_H
#define QZ_ORCH_NET_CLIENTCHAN_PLAT_H

#include "base/port/sockcompat.h"

/* Starts the socket library; 0 or -1. */
int chanPlatStartup_(void);
/* SO_RCVTIMEO in milliseconds; 0 or -1. */
int chanPlatRecvTimeout_(QZ_SOCKET s, int ms);
/* Holds back the broken-pipe signal on this thread while a TLS library writes to a socket
 * whose peer may be gone; the library must never end the process that way. */
typedef struct chanSigpipeState {
    int active;
    int wasPending;
    unsigned char saved[128]; /* the thread's previous signal mask */
} chanSigpipeState;
void chanPlatSigpipeHold_(chanSigpipeState *st);
void chanPlatSigpipeRelease_(chanSigpipeState *st);

/* TCP_NODELAY on; 0 or -1. */
int chanPlatNoDelay_(QZ_SOCKET s);
/* Waits until s is readable (want 1), writable (2) or either (3), or shows an error: 1 ready,
 * 0 time-out, -1 failure; *failed is set when the socket is in error. An interrupted wait
 * counts as a time-out of this round. Any socket number works (no select set limit). */
int chanPlatWait_(QZ_SOCKET s, int want, int timeoutMs, int *failed);

#endif
