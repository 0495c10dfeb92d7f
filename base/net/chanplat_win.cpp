// The channel layer's platform half on Windows: select over our 2048-member sets (laid out as
// the system's socket set), datagrams, and the open-descriptor limit of the POSIX layer.
#include "base/net/chanplat.h"

#include <io.h>
#include <windows.h>

#include <chrono>
#include <thread>

namespace
{

fd_set *asFdSet(qzSockSet *set)
{
    // Same layout as fd_set with FD_SETSIZE 2048: select reads count members.
    static_assert(sizeof(SOCKET) == sizeof(uint64_t));
    return set->count > 0 ? reinterpret_cast<fd_set *>(set) : nullptr;
}

} // namespace

extern "C" {

int chanWaitSockets_(sockSetRec *sets, struct timeval *timeout)
{
    if (sets->rset.count == 0 && sets->wset.count == 0 && sets->eset.count == 0) {
        // select refuses empty sets; wait as select does elsewhere.
        if (timeout == nullptr) {
            WSASetLastError(WSAEINVAL);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(timeout->tv_sec) +
                                    std::chrono::microseconds(timeout->tv_usec));
        return 0;
    }
    int rc = select(CHAN_SETSIZE, asFdSet(&sets->rset), asFdSet(&sets->wset), asFdSet(&sets->eset),
                    timeout);
    return rc == SOCKET_ERROR ? -1 : rc;
}

int chanSendTo_(QZ_SOCKET s, const char *buf, int len, const struct sockaddr *to, int toLen)
{
    int sent = sendto(s, buf, len, 0, to, toLen);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int chanRecvFrom_(QZ_SOCKET s, char *buf, int len, struct sockaddr *from, int *fromLen)
{
    int alen = fromLen != nullptr && *fromLen > 0 ? *fromLen : 0;
    int got = recvfrom(s, buf, len, 0, alen > 0 ? from : nullptr, alen > 0 ? &alen : nullptr);
    if (got == SOCKET_ERROR)
        return -1;
    if (fromLen != nullptr)
        *fromLen = alen;
    return got;
}

int chanShutdownSend_(QZ_SOCKET s)
{
    return shutdown(s, SD_SEND) == 0 ? 0 : -1;
}

int chanCloseFd_(int fd)
{
    return _close(fd) == 0 ? 0 : -1;
}

int chanSetSendBuf_(QZ_SOCKET s, int bytes)
{
    return setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes),
                      sizeof bytes) == 0
               ? 0
               : -1;
}

int chanSetSendTimeout_(QZ_SOCKET s, long ms)
{
    DWORD value = ms > 0 ? static_cast<DWORD>(ms) : 0;
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&value),
                      sizeof value) == 0
               ? 0
               : -1;
}

int chanProcessId_(void)
{
    return static_cast<int>(GetCurrentProcessId());
}

// The POSIX layer's sysconf answers 2048 open descriptors.
long chanOpenFileLimit_(void)
{
    return 2048;
}
}
