// Sockets on Linux: descriptors, with errno mapped onto the Windows socket numbers.
#include "base/port/sockcompat.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/port/port.h"

// Gives socket calls on Linux descriptors the error behaviour of Windows sockets. A wrapper whose
// system call fails passes errno through the mapping, stores the result as the port layer's last
// error and returns -1 or the invalid socket; qzSockError_ then reads that stored number. Success
// leaves the stored number alone, so it has meaning only straight after a failure. An errno
// without a counterpart is passed on unchanged.
extern "C" int qzSockMapErrno_(int err)
{
    switch (err) {
    case EINTR:
        return QZ_WSAEINTR;
    case EBADF:
        return QZ_WSAEBADF;
    case EACCES:
    case EPERM:
        return QZ_WSAEACCES;
    case EFAULT:
        return QZ_WSAEFAULT;
    case EINVAL:
        return QZ_WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return QZ_WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names share one value, a second case label for it would not compile.
    case EWOULDBLOCK:
#endif
        return QZ_WSAEWOULDBLOCK;
    case EINPROGRESS:
        return QZ_WSAEINPROGRESS;
    case EALREADY:
        return QZ_WSAEALREADY;
    case ENOTSOCK:
        return QZ_WSAENOTSOCK;
    case EMSGSIZE:
        return QZ_WSAEMSGSIZE;
    case EAFNOSUPPORT:
        return QZ_WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return QZ_WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return QZ_WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return QZ_WSAENETDOWN;
    case ENETUNREACH:
        return QZ_WSAENETUNREACH;
    case ECONNABORTED:
        return QZ_WSAECONNABORTED;
    // A send to a peer that has gone is a reset connection on Windows.
    case ECONNRESET:
    case EPIPE:
        return QZ_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return QZ_WSAENOBUFS;
    case EISCONN:
        return QZ_WSAEISCONN;
    case ENOTCONN:
        return QZ_WSAENOTCONN;
    case ESHUTDOWN:
        return QZ_WSAESHUTDOWN;
    case ETIMEDOUT:
        return QZ_WSAETIMEDOUT;
    case ECONNREFUSED:
        return QZ_WSAECONNREFUSED;
    case EHOSTDOWN:
        return QZ_WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return QZ_WSAEHOSTUNREACH;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    default:
        return err;
    }
}

namespace
{

// Keeps the mapped number where the logger and the callers look for the last error.
int noteError(int err)
{
    int code = qzSockMapErrno_(err);
    portSetLastError_(static_cast<unsigned>(code));
    return code;
}

} // namespace

extern "C" {

int qzSockClose_(QZ_SOCKET s)
{
    // The comma expression records the error first and then yields -1.
    return close(s) == 0 ? 0 : (noteError(errno), -1);
}

int qzSockError_(void)
{
    return static_cast<int>(portGetLastError_());
}

int qzSockSetNonBlocking_(QZ_SOCKET s, int on)
{
    // The current flags are read first so that only O_NONBLOCK changes and the others survive
    // F_SETFL.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        noteError(errno);
        return -1;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(s, F_SETFL, flags) < 0) {
        noteError(errno);
        return -1;
    }
    return 0;
}

int qzSockIsSocket_(QZ_SOCKET h)
{
    // A descriptor that cannot be examined counts as no socket, and no error is recorded for it.
    struct stat st;
    return fstat(h, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 0;
}

int qzSockSend_(QZ_SOCKET s, const char *data, int n)
{
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends the
    // process by default; this way it arrives as EPIPE and is recorded as a reset connection. The
    // count returned can be less than n, and the rest is left to the caller.
    ssize_t sent = send(s, data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent < 0) {
        noteError(errno);
        return -1;
    }
    return static_cast<int>(sent);
}

int qzSockRecv_(QZ_SOCKET s, char *buf, int n)
{
    // On a stream socket, 0 for a nonzero n means the peer has closed its side; it is not an
    // error.
    ssize_t got = recv(s, buf, static_cast<size_t>(n), 0);
    if (got < 0) {
        noteError(errno);
        return -1;
    }
    return static_cast<int>(got);
}

int qzSockConnect_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    if (addr == nullptr || addrLen < 0) {
        noteError(EFAULT);
        return -1;
    }
    // On a non-blocking socket a connection still being set up also returns -1, with
    // QZ_WSAEINPROGRESS recorded.
    if (connect(s, addr, static_cast<socklen_t>(addrLen)) != 0) {
        noteError(errno);
        return -1;
    }
    return 0;
}

QZ_SOCKET qzSockAccept_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    socklen_t len = 0;
    if (addrLen != nullptr)
        len = *addrLen > 0 ? static_cast<socklen_t>(*addrLen) : 0;
    // Close-on-exec is set in the same step as the accept, so a process started by another thread
    // at that moment cannot inherit the connection.
    int fd = accept4(s, addr, addr != nullptr ? &len : nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        noteError(errno);
        return QZ_INVALID_SOCKET;
    }
    if (addrLen != nullptr && addr != nullptr)
        *addrLen = static_cast<int>(len);
    return fd;
}

int qzSockWaitReadable_(QZ_SOCKET s, long timeoutMs)
{
    // poll, not select: a descriptor above FD_SETSIZE must not overrun an fd_set.
    using clock = std::chrono::steady_clock;
    // The end time is fixed once, so interruptions do not lengthen the wait: with 500 ms and a
    // signal after 200, the next poll gets about 300. A negative timeout waits without limit.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            // Held at 0 because poll takes a negative value as an endless wait.
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        struct pollfd pfd = {s, POLLIN, 0};
        int rc = poll(&pfd, 1, wait);
        if (rc >= 0) {
            // poll reports a descriptor that is not open as an event, which would otherwise pass
            // for readable.
            if (rc > 0 && (pfd.revents & POLLNVAL) != 0) {
                noteError(EBADF);
                return -1;
            }
            // 0 means the time ran out, 1 that a read will not block; a hang-up or socket error
            // also counts as 1, and the following receive shows it.
            return rc;
        }
        if (errno != EINTR) {
            noteError(errno);
            return -1;
        }
    }
}
}
