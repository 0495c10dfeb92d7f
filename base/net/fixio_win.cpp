// Handle I/O and accept on Windows: ReadFile and WriteFile for pipe and file handles, and
// accepted sockets opened synchronous whatever the thread's open type.
#include <windows.h>

#include <cerrno>

#include "base/net/fixio.h"

#ifndef SO_OPENTYPE
#define SO_OPENTYPE 0x7008
#define SO_SYNCHRONOUS_NONALERT 0x20
#endif

namespace
{

HANDLE asHandle(QZ_SOCKET h)
{
    return reinterpret_cast<HANDLE>(h);
}

// A pipe whose other end has gone, whichever way the system words it.
unsigned pipeError(DWORD err)
{
    return err == ERROR_NO_DATA ? QZ_ERROR_BROKEN_PIPE : static_cast<unsigned>(err);
}

} // namespace

extern "C" {

int fixioHandleRead_(QZ_SOCKET h, char *buf, int n, unsigned *sysErr)
{
    DWORD got = 0;
    if (ReadFile(asHandle(h), buf, static_cast<DWORD>(n), &got, nullptr))
        return static_cast<int>(got);
    DWORD err = GetLastError();
    if (got > 0)
        return static_cast<int>(got);
    *sysErr = pipeError(err);
    return -1;
}

int fixioHandleWrite_(QZ_SOCKET h, const char *data, int n, unsigned *sysErr)
{
    DWORD sent = 0;
    if (WriteFile(asHandle(h), data, static_cast<DWORD>(n), &sent, nullptr))
        return static_cast<int>(sent);
    *sysErr = pipeError(GetLastError());
    return -1;
}

QZ_SOCKET acceptSync_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    int oldType = 0;
    int len = sizeof oldType;
    if (getsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE, reinterpret_cast<char *>(&oldType),
                   &len) != 0) {
        errno = WSAGetLastError();
        return INVALID_SOCKET;
    }
    int syncType = SO_SYNCHRONOUS_NONALERT;
    if (setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE,
                   reinterpret_cast<const char *>(&syncType), sizeof syncType) != 0) {
        errno = WSAGetLastError();
        return INVALID_SOCKET;
    }
    SOCKET fd = accept(s, addr, addrLen);
    int acceptErr = WSAGetLastError();
    if (setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE,
                   reinterpret_cast<const char *>(&oldType), sizeof oldType) != 0) {
        int err = WSAGetLastError();
        if (fd != INVALID_SOCKET)
            closesocket(fd);
        errno = err;
        return INVALID_SOCKET;
    }
    if (fd == INVALID_SOCKET)
        errno = acceptErr;
    else
        SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return fd;
}

int blockSignal_(int)
{
    // The port layer's signal mask touches nothing.
    return 0;
}
}
