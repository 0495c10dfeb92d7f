// Sockets on Windows: Windows sockets 2, whose error numbers the library keeps everywhere.
#include "base/port/sockcompat.h"

#include <chrono>

extern "C" {

// Wraps Winsock calls so that the int results signal failure as -1, while qzSockAccept_ hands back
// INVALID_SOCKET. The reason stays in the calling thread's last Winsock error, so qzSockError_ has
// to be read before another socket call replaces it. Winsock must already be started by
// WSAStartup.
int qzSockClose_(QZ_SOCKET s)
{
    return closesocket(s) == 0 ? 0 : -1;
}

int qzSockError_(void)
{
    return WSAGetLastError();
}

int qzSockSetNonBlocking_(QZ_SOCKET s, int on)
{
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0 ? 0 : -1;
}

int qzSockIsSocket_(QZ_SOCKET h)
{
    int type = 0;
    int len = sizeof type;
    if (getsockopt(h, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &len) == 0)
        return 1;
    // Only WSAENOTSOCK proves that the handle is no socket; after any other error it still counts
    // as one.
    return WSAGetLastError() == WSAENOTSOCK ? 0 : 1;
}

int qzSockSend_(QZ_SOCKET s, const char *data, int n)
{
    int sent = send(s, data, n, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int qzSockRecv_(QZ_SOCKET s, char *buf, int n)
{
    // A result of 0 on a stream socket means the peer closed its side, not an error.
    int got = recv(s, buf, n, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int qzSockConnect_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    return connect(s, addr, addrLen) == 0 ? 0 : -1;
}

QZ_SOCKET qzSockAccept_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    SOCKET fd = accept(s, addr, addrLen);
    if (fd != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return fd;
}

int qzSockWaitReadable_(QZ_SOCKET s, long timeoutMs)
{
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so interrupted waits do not extend the total time; a negative
    // timeout waits without limit and 0 only polls.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        fd_set readable;
        // select overwrites the set, so it is rebuilt on each pass.
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        struct timeval tv = {0, 0};
        struct timeval *limit = nullptr;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
            long long us = left.count() > 0 ? left.count() : 0;
            // With 2500 ms left this gives 2 seconds and 500000 microseconds.
            tv.tv_sec = static_cast<long>(us / 1000000);
            tv.tv_usec = static_cast<long>(us % 1000000);
            limit = &tv;
        }
        int rc = select(0, &readable, nullptr, nullptr, limit);
        if (rc != SOCKET_ERROR)
            return rc;
        if (WSAGetLastError() != WSAEINTR)
            return -1;
    }
}
}
