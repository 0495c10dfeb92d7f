// The channel layer's platform half on Linux: poll behind the select-style wait, datagrams with
// truncation detected, and the errors of these calls in Windows socket numbering.
#include "base/net/chanplat.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/port/port.h"

namespace
{

// Stores the error in Windows numbering, where qzSockError_ users such as wouldBlock expect it,
// and returns -1 so that callers can return its result directly.
int fail(int err)
{
    portSetLastError_(static_cast<unsigned>(qzSockMapErrno_(err)));
    return -1;
}

int pollTimeout(const struct timeval *tv)
{
    if (tv == nullptr)
        return -1;
    if (tv->tv_sec < 0 || (tv->tv_sec == 0 && tv->tv_usec <= 0))
        return 0;
    // Rounds up to whole milliseconds: 1 s and 500 microseconds give 1001. Rounding down would
    // turn a wait of under 1 ms into 0, and a caller's loop into a busy one.
    long long ms = static_cast<long long>(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The set's members that pass the test on their poll results, in their order.
template <typename Ready>
int keepReady(qzSockSet *set, const std::vector<struct pollfd> &fds, Ready ready)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < set->count; i++)
        for (const struct pollfd &p : fds)
            if (static_cast<uint64_t>(p.fd) == set->members[i] && ready(p.revents)) {
                // Compacts in place: kept never passes i, so no member is overwritten before it
                // has been looked at.
                set->members[kept++] = set->members[i];
                break;
            }
    set->count = kept;
    return static_cast<int>(kept);
}

} // namespace

extern "C" {

int chanWaitSockets_(sockSetRec *sets, struct timeval *timeout)
{
    // poll, not select: sockets above FD_SETSIZE are members like any other.
    std::vector<struct pollfd> fds;
    auto add = [&fds](const qzSockSet &set, short events) {
        for (uint32_t i = 0; i < set.count && i < CHAN_SETSIZE; i++) {
            int fd = static_cast<int>(set.members[i]);
            struct pollfd *found = nullptr;
            for (struct pollfd &p : fds)
                if (p.fd == fd)
                    found = &p;
            // A socket in several sets gets one poll entry with the events joined, so each set is
            // later tested against the same result.
            if (found != nullptr)
                found->events = static_cast<short>(found->events | events);
            else
                fds.push_back({fd, events, 0});
        }
    };
    add(sets->rset, POLLIN);
    add(sets->wset, POLLOUT);
    add(sets->eset, POLLPRI);
    // With no sockets at all this simply sleeps for the time-out.
    int rc = poll(fds.data(), static_cast<nfds_t>(fds.size()), pollTimeout(timeout));
    if (rc < 0)
        return fail(errno);
    // One descriptor that is not open fails the whole wait, before any set has been changed.
    for (const struct pollfd &p : fds)
        if ((p.revents & POLLNVAL) != 0)
            return fail(ENOTSOCK);
    // As Windows sockets report them: readable also at end or error, so that the receive
    // tells; a failed connect is an exception, not writable.
    int n = keepReady(&sets->rset, fds,
                      [](short r) { return (r & (POLLIN | POLLHUP | POLLERR)) != 0; });
    n += keepReady(&sets->wset, fds,
                   [](short r) { return (r & POLLOUT) != 0 && (r & POLLERR) == 0; });
    n += keepReady(&sets->eset, fds, [](short r) { return (r & (POLLPRI | POLLERR)) != 0; });
    // A socket ready in two sets counts twice, as with select.
    return n;
}

int chanSendTo_(QZ_SOCKET s, const char *buf, int len, const struct sockaddr *to, int toLen)
{
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that could
    // end the process.
    ssize_t sent =
        sendto(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL, to, static_cast<socklen_t>(toLen));
    return sent < 0 ? fail(errno) : static_cast<int>(sent);
}

int chanRecvFrom_(QZ_SOCKET s, char *buf, int len, struct sockaddr *from, int *fromLen)
{
    socklen_t alen = fromLen != nullptr && *fromLen > 0 ? static_cast<socklen_t>(*fromLen) : 0;
    // MSG_TRUNC makes the call return the datagram's real size: 1500 bytes arriving for a 512-byte
    // buffer give 1500, which the check below turns into an error. The datagram is used up all the
    // same.
    ssize_t got = recvfrom(s, buf, static_cast<size_t>(len), MSG_TRUNC, alen > 0 ? from : nullptr,
                           alen > 0 ? &alen : nullptr);
    if (got < 0)
        return fail(errno);
    if (got > len)
        return fail(EMSGSIZE);
    if (fromLen != nullptr)
        *fromLen = static_cast<int>(alen);
    return static_cast<int>(got);
}

int chanShutdownSend_(QZ_SOCKET s)
{
    return shutdown(s, SHUT_WR) == 0 ? 0 : fail(errno);
}

int chanCloseFd_(int fd)
{
    // Unlike the socket calls, a failure here leaves only errno set.
    return close(fd) == 0 ? 0 : -1;
}

int chanSetSendBuf_(QZ_SOCKET s, int bytes)
{
    return setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : fail(errno);
}

int chanSetSendTimeout_(QZ_SOCKET s, long ms)
{
    // 1500 ms become 1 s and 500000 microseconds.
    struct timeval tv = {static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000 * 1000)};
    return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : fail(errno);
}

int chanProcessId_(void)
{
    return static_cast<int>(getpid());
}

long chanOpenFileLimit_(void)
{
    long n = sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 when there is no fixed limit; the 0 returned then makes the table use its
    // default capacity.
    return n > 0 ? n : 0;
}
}
