// Bounded transfers on remote execution connections: one deadline per connect, read or write,
// so a server that falls silent, or trickles a byte at a time, ends the call in time.
#include "base/rexec/resio.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/env/confenv.h"
#include "base/net/sockplat.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 120;

Clock::time_point deadline()
{
    return Clock::now() + std::chrono::seconds(resTimeout_());
}

long msLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

bool retryable(int err)
{
    return err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINTR || err == QZ_WSAEINPROGRESS;
}

// Waits for a writable socket until end: 1, 0 (time-out) or -1; interrupted waits go on.
int waitWritable(QZ_SOCKET s, Clock::time_point end)
{
    for (;;) {
        int rc = sockRawWaitWritable_(s, msLeft(end));
        if (rc >= 0 || qzSockError_() != QZ_WSAEINTR)
            return rc;
    }
}

int failWith(int err)
{
    errno = err;
    return -1;
}

} // namespace

extern "C" {

int resTimeout_(void)
{
    const char *v = baseConfParams[QZM_RES_TIMEOUT].value;
    int seconds = v != nullptr ? atoi(v) : 0;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

int resConnectTimed_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    const auto end = deadline();
    if (qzSockSetNonBlocking_(s, 1) < 0)
        return failWith(qzSockError_());
    int err = 0;
    if (qzSockConnect_(s, addr, addrLen) != 0) {
        err = qzSockError_();
        if (retryable(err)) {
            int rc = waitWritable(s, end);
            err = rc > 0 ? sockRawConnectError_(s) : rc == 0 ? QZ_WSAETIMEDOUT : qzSockError_();
        }
    }
    qzSockSetNonBlocking_(s, 0);
    return err == 0 ? 0 : failWith(err);
}

int resReadFix_(QZ_SOCKET s, char *buf, int n)
{
    if (n <= 0)
        return n == 0 ? 0 : failWith(QZ_WSAEINVAL);
    const auto end = deadline();
    int got = 0;
    while (got < n) {
        int ready = qzSockWaitReadable_(s, msLeft(end));
        if (ready == 0)
            return failWith(QZ_WSAETIMEDOUT);
        if (ready < 0)
            return failWith(qzSockError_());
        int step = qzSockRecv_(s, buf + got, n - got);
        if (step == 0)
            return failWith(QZ_WSAECONNRESET);
        if (step < 0) {
            int err = qzSockError_();
            if (!retryable(err))
                return failWith(err);
            continue;
        }
        got += step;
    }
    return n;
}

int resWriteFix_(QZ_SOCKET s, const char *buf, int n)
{
    if (n <= 0)
        return n == 0 ? 0 : failWith(QZ_WSAEINVAL);
    const auto end = deadline();
    // Non-blocking for the transfer: a blocking send would wait for a reader that never comes.
    if (qzSockSetNonBlocking_(s, 1) < 0)
        return failWith(qzSockError_());
    int sent = 0;
    int err = 0;
    while (sent < n) {
        int step = qzSockSend_(s, buf + sent, n - sent);
        if (step > 0) {
            sent += step;
            continue;
        }
        err = step < 0 ? qzSockError_() : QZ_WSAECONNRESET;
        if (!retryable(err))
            break;
        int rc = waitWritable(s, end);
        if (rc <= 0) {
            err = rc == 0 ? QZ_WSAETIMEDOUT : qzSockError_();
            break;
        }
        err = 0;
    }
    qzSockSetNonBlocking_(s, 0);
    return sent == n ? n : failWith(err);
}
}
