// The client socket layer's Windows pieces: Winsock start-up and the receive time-out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "orch/net/clientchan_plat.h"

// Wraps the Winsock calls that the client layer needs and turns their results into 0, 1 or -1.
// Start-up has to succeed before any other call here can work on a socket. The signal pair is a
// stub that only keeps shared callers building.
int chanPlatStartup_(void)
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

int chanPlatRecvTimeout_(QZ_SOCKET s, int ms)
{
    DWORD value = static_cast<DWORD>(ms);
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&value),
                      sizeof value) == 0
               ? 0
               : -1;
}

int chanPlatWait_(QZ_SOCKET s, int want, int timeoutMs, int *failed)
{
    // Winsock's fd_set is an array of handles, not a bit map, so a large socket value is fine and
    // select ignores its first argument. The error set matters because a failed non-blocking
    // connect shows up there.
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (want & 1)
        FD_SET(s, &readSet);
    if (want & 2)
        FD_SET(s, &writeSet);
    FD_SET(s, &errorSet);
    struct timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    *failed = 0;
    int rc = select(0, &readSet, &writeSet, &errorSet, &tv);
    if (rc <= 0)
        return rc < 0 && WSAGetLastError() != WSAEINTR ? -1 : 0;
    *failed = FD_ISSET(s, &errorSet) ? 1 : 0;
    return 1;
}

int chanPlatNoDelay_(QZ_SOCKET s)
{
    BOOL on = TRUE;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                      sizeof on) == 0
               ? 0
               : -1;
}

void chanPlatSigpipeHold_(chanSigpipeState *st)
{
    st->active = 0; // no such signal here
}

void chanPlatSigpipeRelease_(chanSigpipeState *) {}
