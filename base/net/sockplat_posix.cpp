// Socket creation and address text on Linux: descriptors, with the socket errors kept in
// Windows numbering and the address texts in the form Windows sockets write them.
#include "base/net/sockplat.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/port/port.h"

namespace
{

// Maps an errno value to its Windows socket number, keeps it in this thread's last-error slot and
// gives -1, so an error path can end in "return fail(errno)". No other call may come between the
// failed one and this, or errno could change.
int fail(int err)
{
    portSetLastError_(static_cast<unsigned>(qzSockMapErrno_(err)));
    return -1;
}

// Copies a bounded text; false when it does not fit.
bool copyBounded(char *dst, size_t size, const char *src, size_t len)
{
    // The terminator needs a byte too, so a 16-byte buffer takes at most 15 characters. A refused
    // text leaves dst untouched.
    if (len >= size)
        return false;
    memcpy(dst, src, len);
    dst[len] = '\0';
    return true;
}

// A decimal port of 1 to 5 digits, at most 65535.
bool parsePort(const char *text, unsigned short *port)
{
    size_t n = strlen(text);
    if (n == 0 || n > 5 || strspn(text, "0123456789") != n)
        return false;
    long v = strtol(text, nullptr, 10);
    // Five digits can still reach 99999: 65535 passes, 65536 does not. The port is handed back in
    // network order.
    if (v > 65535)
        return false;
    *port = htons(static_cast<unsigned short>(v));
    return true;
}

} // namespace

extern "C" {

QZ_SOCKET sockRawOpen_(int family, int type, int protocol)
{
    // Close-on-exec: no child program inherits a socket of the library.
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail(errno);
        return QZ_INVALID_SOCKET;
    }
    return fd;
}

int sockRawBind_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    // A negative length must stop here, since the cast to the unsigned socklen_t would make it a
    // huge one.
    if (addr == nullptr || addrLen < 0)
        return fail(EFAULT);
    return bind(s, addr, static_cast<socklen_t>(addrLen)) == 0 ? 0 : fail(errno);
}

int sockRawListen_(QZ_SOCKET s, int backlog)
{
    return listen(s, backlog) == 0 ? 0 : fail(errno);
}

int sockRawLocalAddr_(QZ_SOCKET s, struct sockaddr *addr, int *addrLen)
{
    if (addr == nullptr || addrLen == nullptr || *addrLen < 0)
        return fail(EFAULT);
    // The length goes through a local copy of the system's type, so *addrLen changes only on
    // success.
    socklen_t len = static_cast<socklen_t>(*addrLen);
    if (getsockname(s, addr, &len) != 0)
        return fail(errno);
    *addrLen = static_cast<int>(len);
    return 0;
}

int sockRawReuseAddr_(QZ_SOCKET s)
{
    int on = 1;
    // Has to be set before bind to count; a restarted listener can then bind while old connections
    // on its port are still in TIME_WAIT.
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : fail(errno);
}

// Without SO_REUSEADDR a port in use is already refused to a second socket.
int sockRawExclusiveAddr_(QZ_SOCKET)
{
    return 0;
}

int sockRawPortAtConnect_(QZ_SOCKET s)
{
    int on = 1;
    return setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) == 0 ? 0
                                                                                   : fail(errno);
}

int sockRawNoInherit_(QZ_SOCKET s)
{
    // The present flags are read first so that setting close-on-exec keeps the others.
    int flags = fcntl(s, F_GETFD, 0);
    if (flags < 0 || fcntl(s, F_SETFD, flags | FD_CLOEXEC) < 0)
        return fail(errno);
    return 0;
}

// Descriptors have no open type: every socket is synchronous.
int sockOpenTypeSync_(void)
{
    return 0;
}

int sockOpenTypeRestore_(int)
{
    return 0;
}

int sockRawWaitWritable_(QZ_SOCKET s, long timeoutMs)
{
    struct pollfd pfd = {s, POLLOUT, 0};
    // poll takes an int, so a longer wait is clamped instead of wrapping to a negative one:
    // 3000000000 ms becomes 2147483647, about 24 days.
    int wait = timeoutMs < 0             ? -1
               : timeoutMs > 0x7fffffffL ? 0x7fffffff
                                         : static_cast<int>(timeoutMs);
    int rc = poll(&pfd, 1, wait);
    if (rc < 0)
        return fail(errno);
    // poll also reports errors and hang-ups here, so 1 means the connect has finished, not that it
    // succeeded; sockRawConnectError_ tells which.
    return rc > 0 ? 1 : 0;
}

int sockRawConnectError_(QZ_SOCKET s)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call would report 0. The error is the return
    // value and is not put in the last-error slot.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    return err == 0 ? 0 : qzSockMapErrno_(err);
}

// The resolver's codes follow the Windows ones: 11001 host not found and so on.
int sockResolverError_(void)
{
    // HOST_NOT_FOUND is 1 and gives 11001; zero or a negative h_errno has no Windows counterpart
    // and counts as 11003, no recovery.
    return h_errno > 0 ? 11000 + h_errno : 11003;
}

int sockAddrToString_(const struct sockaddr *addr, int addrLen, char *buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0)
        return fail(EFAULT);
    char host[INET6_ADDRSTRLEN + 16];
    char text[sizeof host + 16];
    unsigned port = 0;
    // The length is checked along with the family, so the cast below never reads past a short
    // address.
    if (addr->sa_family == AF_INET && addrLen >= static_cast<int>(sizeof(struct sockaddr_in))) {
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host) == nullptr)
            return fail(EINVAL);
        port = ntohs(sin->sin_port);
        if (port != 0)
            snprintf(text, sizeof text, "%s:%u", host, port);
        else
            snprintf(text, sizeof text, "%s", host);
    } else if (addr->sa_family == AF_INET6 &&
               addrLen >= static_cast<int>(sizeof(struct sockaddr_in6))) {
        const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
        // The limit is INET6_ADDRSTRLEN, not the whole buffer: the 16 bytes left over hold "%" and
        // a scope of up to ten digits.
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, host, INET6_ADDRSTRLEN) == nullptr)
            return fail(EINVAL);
        if (sin6->sin6_scope_id != 0) {
            size_t used = strlen(host);
            snprintf(host + used, sizeof host - used, "%%%u",
                     static_cast<unsigned>(sin6->sin6_scope_id));
        }
        port = ntohs(sin6->sin6_port);
        // Brackets keep the port apart from the address's own colons: fe80::1 with scope 2 and
        // port 80 becomes "[fe80::1%2]:80".
        if (port != 0)
            snprintf(text, sizeof text, "[%s]:%u", host, port);
        else
            snprintf(text, sizeof text, "%s", host);
    } else {
        return fail(EINVAL);
    }
    // The text is built whole before it is copied, so a buffer that is too small gets nothing, not
    // a cut address.
    return copyBounded(buf, static_cast<size_t>(size), text, strlen(text)) ? 0 : fail(EFAULT);
}

int sockStringToAddr_(int family, const char *text, struct sockaddr *addr, int *addrLen)
{
    if (text == nullptr || addr == nullptr || addrLen == nullptr)
        return fail(EFAULT);
    char host[INET6_ADDRSTRLEN + 16];
    unsigned short port = 0;
    if (family == AF_INET) {
        if (*addrLen < static_cast<int>(sizeof(struct sockaddr_in)))
            return fail(EFAULT);
        const char *colon = strchr(text, ':');
        size_t len = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        if (!copyBounded(host, sizeof host, text, len) ||
            inet_pton(AF_INET, host, &sin.sin_addr) != 1 ||
            (colon != nullptr && !parsePort(colon + 1, &port)))
            return fail(EINVAL);
        sin.sin_family = AF_INET;
        // parsePort has already put the port in network order; another htons would swap it back.
        sin.sin_port = port;
        memcpy(addr, &sin, sizeof sin);
        *addrLen = static_cast<int>(sizeof sin);
        return 0;
    }
    if (family == AF_INET6) {
        if (*addrLen < static_cast<int>(sizeof(struct sockaddr_in6)))
            return fail(EFAULT);
        const char *start = text;
        size_t len = strlen(text);
        if (*text == '[') {
            const char *close = strchr(text, ']');
            // Only the end of the text or a colon and a valid port may follow the bracket:
            // "[::1]:80" gives host "::1" and port 80, "[::1]x" fails. Without brackets every
            // colon belongs to the address and the port stays 0.
            if (close == nullptr || (close[1] != '\0' && close[1] != ':') ||
                (close[1] == ':' && !parsePort(close + 2, &port)))
                return fail(EINVAL);
            start = text + 1;
            len = static_cast<size_t>(close - start);
        }
        if (!copyBounded(host, sizeof host, start, len))
            return fail(EINVAL);
        struct sockaddr_in6 sin6;
        memset(&sin6, 0, sizeof sin6);
        char *percent = strchr(host, '%');
        if (percent != nullptr) {
            *percent = '\0';
            size_t n = strlen(percent + 1);
            // The scope is cut off because inet_pton takes none. It must be a number: "fe80::1%2"
            // passes, "fe80::1%eth0" does not.
            if (n == 0 || n > 10 || strspn(percent + 1, "0123456789") != n)
                return fail(EINVAL);
            unsigned long scope = strtoul(percent + 1, nullptr, 10);
            // Ten digits can exceed 32 bits, so the range is tested before the value is narrowed.
            if (scope > 0xffffffffUL)
                return fail(EINVAL);
            sin6.sin6_scope_id = static_cast<uint32_t>(scope);
        }
        if (inet_pton(AF_INET6, host, &sin6.sin6_addr) != 1)
            return fail(EINVAL);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = port;
        // Only a fully parsed address reaches the caller's area; each failure above leaves it and
        // *addrLen as they were.
        memcpy(addr, &sin6, sizeof sin6);
        *addrLen = static_cast<int>(sizeof sin6);
        return 0;
    }
    return fail(EAFNOSUPPORT);
}
}
