// Transfers bounded twice: by the time-out without progress and by an absolute deadline, so a
// trickling or stalled peer ends the call in a time the caller can work out.
#include "base/net/chandeadline.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "base/env/confenv.h"
#include "base/net/chanplat.h"
#include "base/net/fixio.h"
#include "base/net/sockplat.h"
#include "base/runtime/errors.h"

namespace
{

bool wouldBlock(int err)
{
    return err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINTR;
}

// The first piece of a body's buffer; it doubles as bytes fill it.
constexpr size_t kBodyChunk = 1048576;

int timedOut()
{
    return qzFailSys_(QZE_TIME_OUT, QZ_WSAETIMEDOUT);
}

long long floorMs(long long bytes)
{
    if (bytes <= 0)
        return 0;
    // Rounded up; no byte count a message can carry overflows this.
    return (bytes * 1000 + CHAN_FLOOR_RATE - 1) / CHAN_FLOOR_RATE;
}

// What the next wait may last: -1 for no limit, 0 when a bound has passed, else the ms left
// before the nearer of (last progress + timeout) and the deadline.
long waitLeft(long long sinceMs, int timeoutMs, long long deadlineMs)
{
    long long until = timeoutMs > 0 ? sinceMs + timeoutMs : 0;
    if (deadlineMs > 0 && (until == 0 || deadlineMs < until))
        until = deadlineMs;
    if (until == 0)
        return -1;
    long long left = until - chanNowMs_();
    if (left <= 0)
        return 0;
    return left > LONG_MAX ? LONG_MAX : static_cast<long>(left);
}

} // namespace

extern "C" {

int chanSendTimeoutDefault_(void)
{
    // Read each time, not through getIoTimeout_, which keeps the first value it sees.
    return ioTimeoutFromText_(baseConfParams[QZM_IO_TIMEOUT].value);
}

int chanSecondsToMs_(int seconds)
{
    if (seconds <= 0)
        return seconds < 0 ? -1 : 0;
    return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

long long chanNowMs_(void)
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // Deadlines of 0 or less mean none: keep every real time above that.
    return ms > 0 ? ms + 1 : 1;
}

long long chanDeadline_(int timeoutMs, long long bytes)
{
    if (timeoutMs <= 0)
        return 0;
    return chanNowMs_() + timeoutMs + floorMs(bytes);
}

long long chanDeadlineExtend_(long long deadlineMs, long long bytes)
{
    return deadlineMs > 0 ? deadlineMs + floorMs(bytes) : deadlineMs;
}

int chanRecvPieceBy_(QZ_SOCKET s, char *buf, int len, int timeoutMs, long long deadlineMs)
{
    const long long since = chanNowMs_();
    for (;;) {
        // A bound that has passed still looks once: bytes already waiting are taken, only a
        // wait for more is refused.
        long wait = waitLeft(since, timeoutMs, deadlineMs);
        int rc = qzSockWaitReadable_(s, wait);
        if (rc == 0)
            return timedOut();
        if (rc < 0)
            return qzFailSys_(QZE_SELECT_SYS, qzSockError_());
        int n = qzSockRecv_(s, buf, len);
        if (n > 0)
            return n;
        int err = n == 0 ? QZ_WSAECONNRESET : qzSockError_();
        if (n < 0 && wouldBlock(err))
            continue;
        return qzFailSys_(QZE_MSG_SYS, err);
    }
}

int sockReadBy_(QZ_SOCKET s, char *buf, int len, int timeoutMs, long long deadlineMs)
{
    int done = 0;
    while (done < len) {
        int n = chanRecvPieceBy_(s, buf + done, len - done, timeoutMs, deadlineMs);
        if (n < 0)
            return -1;
        done += n;
    }
    return len;
}

void chanPaceStart_(chanPace *p, int timeoutMs, long long capMs)
{
    p->startMs = chanNowMs_();
    p->timeoutMs = timeoutMs;
    p->received = 0;
    p->capMs = capMs;
}

long long chanPaceDeadline_(const chanPace *p)
{
    // From the total, not summed per piece: rounding each piece up would let a trickle of
    // single bytes earn a millisecond each.
    long long d = p->timeoutMs > 0 ? p->startMs + p->timeoutMs + floorMs(p->received) : 0;
    if (p->capMs > 0 && (d == 0 || p->capMs < d))
        d = p->capMs;
    return d;
}

int sockReadPaced_(QZ_SOCKET s, char *buf, int len, chanPace *p)
{
    int done = 0;
    while (done < len) {
        int n = chanRecvPieceBy_(s, buf + done, len - done, p->timeoutMs, chanPaceDeadline_(p));
        if (n < 0)
            return -1;
        done += n;
        p->received += n;
    }
    return len;
}

char *sockReadBodyPaced_(QZ_SOCKET s, int len, int timeoutMs, int *got)
{
    if (got != nullptr)
        *got = 0;
    const size_t want = len > 0 ? static_cast<size_t>(len) : 0;
    size_t cap = want < kBodyChunk ? want : kBodyChunk;
    auto *data = static_cast<char *>(malloc(cap > 0 ? cap : 1));
    if (data == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    chanPace pace;
    chanPaceStart_(&pace, timeoutMs, 0);
    size_t have = 0;
    while (have < want) {
        if (have == cap) {
            cap = cap * 2 < want ? cap * 2 : want;
            auto *grown = static_cast<char *>(realloc(data, cap));
            if (grown == nullptr) {
                free(data);
                qzerrno = QZE_NO_MEM;
                return nullptr;
            }
            data = grown;
        }
        const int n = static_cast<int>(cap - have);
        const int rc = sockReadPaced_(s, data + have, n, &pace);
        if (got != nullptr)
            *got = static_cast<int>(pace.received);
        if (rc != n) {
            free(data);
            return nullptr;
        }
        have += static_cast<size_t>(n);
    }
    return data;
}

int sockConnectBy_(QZ_SOCKET s, const struct sockaddr *peer, int len, int timeoutMs)
{
    if (timeoutMs <= 0)
        timeoutMs = chanSendTimeoutDefault_();
    int err = 0;
    int rc = -1;
    if (qzSockSetNonBlocking_(s, 1) < 0) {
        err = qzSockError_();
        qzerrno = QZE_SOCK_SYS;
    } else if (qzSockConnect_(s, peer, len) == 0) {
        rc = 0;
    } else if (err = qzSockError_(); err != QZ_WSAEWOULDBLOCK && err != QZ_WSAEINPROGRESS) {
        qzerrno = QZE_CONN_SYS;
    } else {
        // An interrupted wait goes on for the time that remains.
        const long long deadline = chanNowMs_() + timeoutMs;
        int ready;
        for (;;) {
            long long left = deadline - chanNowMs_();
            ready = left > 0 ? sockRawWaitWritable_(s, static_cast<long>(left)) : 0;
            if (ready >= 0 || qzSockError_() != QZ_WSAEINTR)
                break;
        }
        if (ready == 0) {
            err = QZ_WSAETIMEDOUT;
            qzerrno = QZE_TIME_OUT;
        } else if (ready < 0) {
            err = qzSockError_();
            qzerrno = QZE_SELECT_SYS;
        } else if ((err = sockRawConnectError_(s)) != 0) {
            qzerrno = QZE_CONN_SYS;
        } else {
            rc = 0;
        }
    }
    qzSockSetNonBlocking_(s, 0);
    return rc < 0 ? qzFailSys_(qzerrno, err) : 0;
}

int sockWriteBy_(QZ_SOCKET s, const char *buf, int len, int timeoutMs, long long deadlineMs)
{
    if (timeoutMs <= 0)
        timeoutMs = chanSendTimeoutDefault_();
    long long since = chanNowMs_();
    int done = 0;
    int failure = 0; // qzerrno of the failure, kept until the send time-out is cleared
    int err = 0;
    while (done < len) {
        long wait = waitLeft(since, timeoutMs, deadlineMs);
        if (wait == 0) {
            failure = QZE_TIME_OUT;
            break;
        }
        int ready = sockRawWaitWritable_(s, wait);
        if (ready < 0 && qzSockError_() == QZ_WSAEINTR)
            continue;
        if (ready <= 0) {
            failure = ready == 0 ? QZE_TIME_OUT : QZE_SELECT_SYS;
            err = ready == 0 ? 0 : qzSockError_();
            break;
        }
        // Writable is room for some bytes, not for all: a blocking send of more waits inside
        // the system, so that wait gets the same bound.
        chanSetSendTimeout_(s, wait);
        int n = qzSockSend_(s, buf + done, len - done);
        if (n > 0) {
            done += n;
            since = chanNowMs_();
            continue;
        }
        err = n == 0 ? 0 : qzSockError_();
        if (n < 0 && wouldBlock(err))
            continue;
        failure = err == QZ_WSAETIMEDOUT ? QZE_TIME_OUT : QZE_MSG_SYS;
        break;
    }
    // Cleared before the failure is set: a call that succeeds may clear the last error.
    chanSetSendTimeout_(s, 0);
    if (failure == QZE_TIME_OUT)
        return timedOut();
    return failure != 0 ? qzFailSys_(failure, err) : len;
}
}
