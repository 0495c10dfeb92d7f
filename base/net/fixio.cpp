// Fixed-length and timed transfers: exact counts over sockets and pipe or file handles, with
// the lost-connection (10054) and time-out (10060) conventions the callers rely on.
#include "base/net/fixio.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"

namespace
{

constexpr int kLostConnection = QZ_WSAECONNRESET;
constexpr int kTimedOut = QZ_WSAETIMEDOUT;
constexpr int kBrokenPipeErrno = 32;
constexpr int kQzLostConnection = 42; // "Connection is lost"
// Used when the configured time-out is missing, not an integer or not positive. With the untimed
// non-blocking calls, which pause a twentieth of the time-out, it gives 1000 ms between attempts.
constexpr int kDefaultIoTimeoutMs = 20000;
// Bounds the number of socket calls in the blocking loops, not the time they take.
constexpr int kMaxTries = 3000;
constexpr int kMaxTriesLarge = 300000;
constexpr int kLargeBody = 3072001;

using Clock = std::chrono::steady_clock;

// The steady clock keeps a change of the system time from stretching or cutting short a time-out.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void sleepMs(int ms)
{
    // Halving a 1 ms time-out gives a pause of 0, which retries at once.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool wouldBlock(int err)
{
    return err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINTR;
}

// Nothing to move (0), or a request no transfer can honour (-1, qzerrno 3).
bool badRequest(const void *buf, int n, int *result)
{
    if (n > 0 && buf != nullptr)
        return false;
    // A zero count succeeds even with a null buffer; a negative count, or a null buffer with bytes
    // to move, fails. Past this check the transfer loops can rely on n > 0.
    if (n < 0 || buf == nullptr) {
        *result = n == 0 ? 0 : -1;
        if (*result < 0)
            qzerrno = QZE_BAD_ARGS;
    } else {
        *result = 0;
    }
    return true;
}

// One step of a non-blocking read: bytes (>0), 0 for no progress, -1 when the read ended;
// peerClosed tells a closed peer from other failures.
int readStep(QZ_SOCKET h, bool isSocket, char *buf, int n, bool *peerClosed, int *err)
{
    *peerClosed = false;
    *err = 0;
    if (!isSocket) {
        unsigned sysErr = 0;
        int got = fixioHandleRead_(h, buf, n, &sysErr);
        *err = static_cast<int>(sysErr);
        return got;
    }
    int got = qzSockRecv_(h, buf, n);
    if (got > 0)
        return got;
    // The callers ask for at least one byte, so a count of 0 can only mean that the peer closed
    // the stream, not that an empty read succeeded.
    if (got == 0) {
        *peerClosed = true;
        return -1;
    }
    *err = qzSockError_();
    return wouldBlock(*err) ? 0 : -1;
}

// The non-blocking reads: exact count within timeoutMs, sleeping pauseMs between attempts.
// With socketErrors the socket's own error is kept (10054 only for a closed peer).
int nbReadLoop(QZ_SOCKET h, char *buf, int n, int timeoutMs, int pauseMs, bool socketsOnly,
               bool socketErrors)
{
    int result = 0;
    if (badRequest(buf, n, &result))
        return result;
    const auto start = Clock::now();
    const bool isSocket = socketsOnly || qzSockIsSocket_(h) != 0;
    int got = 0;
    for (;;) {
        bool peerClosed = false;
        int err = 0;
        int step = readStep(h, isSocket, buf + got, n - got, &peerClosed, &err);
        if (step < 0) {
            // Handle reads, and the socket reads of callers that pass socketErrors as false,
            // report every failure as 10054, so such callers cannot tell a close from another
            // error. Bytes already received stay in buf, but their count is not returned.
            errno = (socketErrors && !peerClosed) ? err : kLostConnection;
            return -1;
        }
        got += step;
        if (got >= n)
            return n;
        // Checked after the read, so even a time-out of 0 gets one attempt, and data completed
        // late still succeeds. The pause follows the check, so the call can overrun its time-out
        // by about one pause.
        if (msSince(start) > timeoutMs) {
            errno = kTimedOut;
            return -1;
        }
        sleepMs(pauseMs);
    }
}

// A write that ends: a broken pipe (or, for sends, a reset connection) is a lost
// connection; anything else leaves the system error in errno.
int writeFailed(int err, bool resetIsLost)
{
    // A reset during nb_write_fix leaves 10054 in errno and qzerrno untouched; during nb_send_fix_
    // it gives errno 32 and qzerrno 42. A broken pipe gives the latter pair in both.
    if (err == QZ_ERROR_BROKEN_PIPE || (resetIsLost && err == kLostConnection)) {
        errno = kBrokenPipeErrno;
        qzerrno = kQzLostConnection;
    } else {
        errno = err;
    }
    return -1;
}

// The non-blocking writes. A send that would block or was interrupted is no progress, as
// for the reads; nb_send_fix_ also counts a reset connection as lost.
int nbWriteLoop(QZ_SOCKET h, const char *data, int n, int timeoutMs, int pauseMs, bool socketsOnly)
{
    int result = 0;
    if (badRequest(data, n, &result))
        return result;
    const auto start = Clock::now();
    const bool isSocket = socketsOnly || qzSockIsSocket_(h) != 0;
    int sent = 0;
    for (;;) {
        int step = 0;
        if (isSocket) {
            step = qzSockSend_(h, data + sent, n - sent);
            if (step <= 0) {
                int err = step < 0 ? qzSockError_() : 0;
                if (step < 0 && !wouldBlock(err))
                    return writeFailed(err, socketsOnly);
                // A send that takes nothing ends the general writes at once, while nb_send_fix_
                // tries again until its time-out.
                if (step == 0 && !socketsOnly)
                    return writeFailed(err, false);
                // A send that would block left -1 in step; adding that to sent would move the
                // position back and repeat a byte.
                step = 0;
            }
        } else {
            unsigned sysErr = 0;
            step = fixioHandleWrite_(h, data + sent, n - sent, &sysErr);
            if (step < 0)
                return writeFailed(static_cast<int>(sysErr), false);
        }
        sent += step;
        if (sent >= n)
            return n;
        if (msSince(start) > timeoutMs) {
            errno = kTimedOut;
            return -1;
        }
        sleepMs(pauseMs);
    }
}

void traceReadEntry()
{
    if ((LogClassBits[0] & LC_TRACE) != 0)
        qz_logMsg(LOG_DEBUG, "nb_read_fix: Entering this routine...");
}

int cachedIoTimeout = 0;

} // namespace

extern "C" {

// "30" gives 30000. The largest value converted exactly is 2147483 seconds; 2147484 would overflow
// an int once multiplied and gives INT_MAX instead. The comparison is made on the long long,
// before the multiplication.
int ioTimeoutFromText_(const char *text)
{
    if (text == nullptr || !isIntString_(text))
        return kDefaultIoTimeoutMs;
    long long seconds = strtoll(text, nullptr, 10);
    if (seconds <= 0)
        return kDefaultIoTimeoutMs;
    // A value too large for milliseconds in an int waits as long as an int allows.
    return seconds > INT_MAX / 1000 ? INT_MAX : static_cast<int>(seconds * 1000);
}

int getIoTimeout_(void)
{
    // Deciding twice gives the same value, so no lock is needed.
    if (cachedIoTimeout == 0)
        cachedIoTimeout = ioTimeoutFromText_(baseConfParams[QZM_IO_TIMEOUT].value);
    return cachedIoTimeout;
}

int b_read_fix(QZ_SOCKET s, char *buf, int n)
{
    int result = 0;
    if (badRequest(buf, n, &result))
        return result;
    // 3072000 bytes get 3000 tries, so receives must average 1024 bytes to finish; one byte more
    // raises the limit to 300000.
    const int maxTries = n >= kLargeBody ? kMaxTriesLarge : kMaxTries;
    int got = 0;
    for (int tries = 0; got < n; tries++) {
        if (tries >= maxTries)
            return -1;
        int step = qzSockRecv_(s, buf + got, n - got);
        // Only a close or a reset ends the read here. Any other error uses up a try and the
        // receive is repeated without a pause.
        if (step == 0 || (step < 0 && qzSockError_() == kLostConnection)) {
            errno = kLostConnection;
            return -1;
        }
        if (step > 0)
            got += step;
    }
    return n;
}

int b_send_fix(QZ_SOCKET s, const char *data, int n)
{
    int result = 0;
    if (badRequest(data, n, &result))
        return result;
    int sent = 0;
    for (int tries = 0; sent < n; tries++) {
        if (tries >= kMaxTries)
            return -1;
        int step = qzSockSend_(s, data + sent, n - sent);
        // Unlike b_read_fix, any send error ends the transfer, including one that would block.
        if (step < 0) {
            errno = qzSockError_();
            return -1;
        }
        sent += step;
    }
    return n;
}

int b_write_fix(QZ_SOCKET h, const char *data, int n)
{
    int result = 0;
    if (badRequest(data, n, &result))
        return result;
    int sent = 0;
    int err = 0;
    if (qzSockIsSocket_(h)) {
        // One attempt only: if 60 of 100 bytes go out, the call fails although those 60 have left,
        // so repeating the whole block would send them twice.
        sent = qzSockSend_(h, data, n);
        err = qzSockError_();
    } else {
        unsigned sysErr = 0;
        sent = fixioHandleWrite_(h, data, n, &sysErr);
        err = static_cast<int>(sysErr);
    }
    if (sent == n)
        return n;
    if ((LogClassBits[0] & LC_COMM) != 0)
        qz_logMsg(LOG_DEBUG2, "b_write_fix(): sent %d bytes out of %d bytes, errno = %d", sent, n,
                  err);
    // Set after the log call, which could otherwise change errno before the caller reads it.
    errno = err;
    return -1;
}

// A single read that may return fewer than n bytes; the caller has to loop for an exact count. The
// system's own error is replaced by 10054.
int readHandle_(QZ_SOCKET h, char *buf, int n)
{
    int result = 0;
    if (badRequest(buf, n, &result))
        return result;
    unsigned sysErr = 0;
    int got = fixioHandleRead_(h, buf, n, &sysErr);
    if (got < 0) {
        errno = kLostConnection;
        return -1;
    }
    return got;
}

int nb_read_fix(QZ_SOCKET h, char *buf, int n)
{
    traceReadEntry();
    int timeout = getIoTimeout_();
    return nbReadLoop(h, buf, n, timeout, timeout / 20, false, false);
}

int nb_read_fix_timeout_(QZ_SOCKET h, char *buf, int n, int timeoutMs)
{
    traceReadEntry();
    // Half the time-out between attempts means few of them: with 5000 ms, reads come at about 0,
    // 2500 and 5000 ms.
    return nbReadLoop(h, buf, n, timeoutMs, timeoutMs / 2, false, false);
}

int nb_recv_fix_(QZ_SOCKET s, char *buf, int n)
{
    int timeout = getIoTimeout_();
    // Skips the handle test, so s must be a socket, and keeps the socket's own error unless the
    // peer closed.
    return nbReadLoop(s, buf, n, timeout, timeout / 20, true, true);
}

int nb_write_fix(QZ_SOCKET h, const char *data, int n)
{
    int timeout = getIoTimeout_();
    return nbWriteLoop(h, data, n, timeout, timeout / 20, false);
}

int nb_write_fix_timeout_(QZ_SOCKET h, const char *data, int n, int timeoutMs)
{
    return nbWriteLoop(h, data, n, timeoutMs, timeoutMs / 2, false);
}

int nb_send_fix_(QZ_SOCKET s, const char *data, int n)
{
    int timeout = getIoTimeout_();
    return nbWriteLoop(s, data, n, timeout, timeout / 20, true);
}

int readFixTimeout_(QZ_SOCKET s, char *buf, int n, int seconds)
{
    int result = 0;
    if (badRequest(buf, n, &result))
        return result;
    const long limitMs = seconds > 0 ? static_cast<long>(seconds) * 1000 : 0;
    int got = 0;
    while (got < n) {
        // The limit applies to each wait, not to the whole transfer: with 5 seconds, a peer that
        // sends one byte every 4 seconds never causes a time-out.
        int ready = qzSockWaitReadable_(s, limitMs);
        if (ready == 0) {
            qzerrno = QZE_TIME_OUT;
            return -1;
        }
        if (ready < 0) {
            qzerrno = QZE_SELECT_SYS;
            return -1;
        }
        int step = qzSockRecv_(s, buf + got, n - got);
        if (step == 0) {
            errno = kLostConnection;
            return -1;
        }
        if (step < 0) {
            int err = qzSockError_();
            // Readiness does not guarantee data, so a receive that would block goes back to
            // waiting, with the full limit again.
            if (wouldBlock(err))
                continue;
            errno = err;
            return -1;
        }
        got += step;
    }
    return n;
}

int waitReadable_(QZ_SOCKET s, struct timeval *timeout)
{
    long ms = -1;
    if (timeout != nullptr) {
        long long total = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
        // Clamped because long may have 32 bits. Microseconds are cut to whole milliseconds, so
        // 1500 become 1 and 500 become 0.
        ms = total < 0 ? 0 : (total > LONG_MAX ? LONG_MAX : static_cast<long>(total));
    }
    return qzSockWaitReadable_(s, ms);
}

int waitReadableSecs_(QZ_SOCKET s, int seconds)
{
    struct timeval tv = {seconds, 0};
    // Zero or negative seconds take the null path, which passes -1 ms on, not an immediate check
    // with 0 ms. The result is also turned round: waitReadable_ reports readiness as a positive
    // value, this function as 0.
    int ready = waitReadable_(s, seconds > 0 ? &tv : nullptr);
    if (ready > 0)
        return 0;
    qzerrno = ready == 0 ? QZE_TIME_OUT : QZE_SELECT_SYS;
    return -1;
}

int connectSock_(QZ_SOCKET s, const struct sockaddr *addr, int addrLen)
{
    if (qzSockConnect_(s, addr, addrLen) == 0)
        return 0;
    // Copies the socket layer's error to errno, where callers of this file look for it; qzerrno is
    // not set here.
    errno = qzSockError_();
    return -1;
}
}
