// Socket creation and address text on Windows: Windows sockets 2 and their open type.
#include "base/net/sockplat.h"

#include <windows.h>

namespace
{

// The socket option that holds the calling thread's open type, and its synchronous value.
constexpr int SO_OPENTYPE_ = 0x7008;
constexpr int SYNCHRONOUS_OPEN_TYPE = 0x10;
// Not in every SDK's headers.
constexpr int SO_REUSE_UNICASTPORT_ = 0x3007;

// Sets an on/off option at socket level. On failure the error stays where Windows sockets put it,
// already in the numbering callers expect, so nothing is mapped.
int setFlag(QZ_SOCKET s, int option)
{
    BOOL on = TRUE;
    int rc = setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char *>(&on), sizeof on);
    return rc == 0 ? 0 : -1;
}

} // namespace

extern "C" {

QZ_SOCKET sockRawOpen_(int family, int type, int protocol)
{
    // The thread's open type applies at this moment, so sockOpenTypeSync_ has to run before this
    // call to have an effect.
    SOCKET s = socket(family, type, protocol);
    // Not inheritable: no child program gets a socket of the library.
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

int sockRawBind_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    return bind(s, addr, addrLen) == 0 ? 0 : -1;
}

int sockRawListen_(QZ_SOCKET s, int backlog)
{
    return listen(s, backlog) == 0 ? 0 : -1;
}

int sockRawLocalAddr_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    return getsockname(s, addr, addrLen) == 0 ? 0 : -1;
}

int sockRawReuseAddr_(QZ_SOCKET s)
{
    // On Windows this lets a socket bind a port that another socket is using, which the same
    // option does not allow for listeners on Linux.
    return setFlag(s, SO_REUSEADDR);
}

int sockRawExclusiveAddr_(QZ_SOCKET s)
{
    // Keeps others from sharing the port through SO_REUSEADDR; it must be set before bind.
    return setFlag(s, SO_EXCLUSIVEADDRUSE);
}

// SO_REUSE_UNICASTPORT (Windows 10 and later; older systems refuse it and bind as before).
int sockRawPortAtConnect_(QZ_SOCKET s)
{
    return setFlag(s, SO_REUSE_UNICASTPORT_);
}

int sockRawNoInherit_(QZ_SOCKET s)
{
    // SetHandleInformation returns nonzero for success, the reverse of the socket calls. The mask
    // limits the change to the inherit flag.
    return SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) ? 0 : -1;
}

int sockOpenTypeSync_(void)
{
    int saved = 0;
    int len = sizeof saved;
    // The option belongs to the thread, not to a socket, hence INVALID_SOCKET. The old value is
    // read first, so a failed read changes nothing.
    if (getsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE_, reinterpret_cast<char *>(&saved),
                   &len) != 0)
        return -1;
    int sync = SYNCHRONOUS_OPEN_TYPE;
    if (setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE_, reinterpret_cast<const char *>(&sync),
                   sizeof sync) != 0)
        return -1;
    return saved;
}

int sockOpenTypeRestore_(int saved)
{
    // Takes the value sockOpenTypeSync_ returned, on the same thread; its -1 means failure and is
    // no open type to restore.
    return setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_OPENTYPE_,
                      reinterpret_cast<const char *>(&saved), sizeof saved) == 0
               ? 0
               : -1;
}

int sockRawWaitWritable_(QZ_SOCKET s, long timeoutMs)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A negative
    // time-out passes no timeval at all, so select waits without limit.
    struct timeval tv = {static_cast<long>(timeoutMs / 1000),
                         static_cast<long>(timeoutMs % 1000) * 1000};
    // A failed connect shows in the exception set; its error is read afterwards.
    int rc = select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &tv);
    if (rc == SOCKET_ERROR)
        return -1;
    // A refused connect also gives 1, through the exception set, so the caller must still ask
    // sockRawConnectError_.
    return rc > 0 ? 1 : 0;
}

int sockRawConnectError_(QZ_SOCKET s)
{
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

int sockResolverError_(void)
{
    // gethostbyname leaves its code in the thread's last socket error, so this has to be asked
    // before another socket call replaces it.
    return WSAGetLastError();
}

int sockAddrToString_(const struct sockaddr *addr, int addrLen, char *buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0) {
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    // The system writes the text's length back into this copy; the caller's size is not updated.
    DWORD len = static_cast<DWORD>(size);
    return WSAAddressToStringA(const_cast<struct sockaddr *>(addr), static_cast<DWORD>(addrLen),
                               nullptr, buf, &len) == 0
               ? 0
               : -1;
}

int sockStringToAddr_(int family, const char *text, struct sockaddr *addr, int *addrLen)
{
    if (text == nullptr || addr == nullptr || addrLen == nullptr) {
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    // *addrLen gives the room at addr on entry and receives the size used. The call takes a
    // non-const text, hence the cast.
    return WSAStringToAddressA(const_cast<char *>(text), family, nullptr, addr, addrLen) == 0 ? 0
                                                                                              : -1;
}
}
