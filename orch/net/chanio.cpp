// Whole-message reads and writes over a plain or TLS stream, each bounded in all.
#include "orch/net/chanio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "orch/foundation/vemalloc_internal.h"
#include "orch/net/clientchan.h"
#include "orch/net/clientchan_plat.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int stopCheckMs = 250;
// One receive or send at most: larger ones may fail with no buffer space on Windows.
constexpr int ioPiece = 65536;
// The first piece of a body's buffer; it doubles as bytes fill it.
constexpr int bodyChunk = 65536;

std::atomic<unsigned> bodyReads{0};

// Counts a body read from its first wait for bytes, its buffer made, to its end.
class BodyRead
{
  public:
    BodyRead() = default;
    ~BodyRead()
    {
        if (waiting_)
            bodyReads--;
    }
    BodyRead(const BodyRead &) = delete;
    BodyRead &operator=(const BodyRead &) = delete;
    void waits()
    {
        if (!waiting_)
            bodyReads++;
        waiting_ = true;
    }

  private:
    bool waiting_ = false;
};

// Up to n bytes within timeoutMs: the number read, or -1 when the connection failed or closed.
int readSome(vemStream st, char *buf, int n, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslReadWithin(st.ssl, buf, n, timeoutMs);
    if (sockWaitRead(st.sock, timeoutMs) <= 0)
        return 0;
    int rc = qzSockRecv_(st.sock, buf, n < ioPiece ? n : ioPiece);
    return rc > 0 ? rc : -1;
}

// Non-blocking sends, waiting for room only until the deadline: a peer that stops reading
// cannot hold the caller once the socket's buffers are full.
int sockWriteWithin(QZ_SOCKET s, const char *data, int n, int timeoutMs)
{
    if (data == nullptr || n < 0)
        return -1;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockSetNonBlocking(s);
    int sent = 0;
    while (sent < n) {
        int rc = qzSockSend_(s, data + sent, n - sent < ioPiece ? n - sent : ioPiece);
        if (rc > 0) {
            sent += rc;
            continue;
        }
        int left = msLeftUntil(deadline);
        if (rc == 0 || qzSockError_() != QZ_WSAEWOULDBLOCK || left == 0)
            break;
        int failed = 0;
        if (chanPlatWait_(s, 2, left, &failed) < 0 || failed)
            break;
    }
    sockSetBlocking(s);
    return sent == n ? n : -1;
}

} // namespace

int msLeftUntil(Clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

int streamWaitData(vemStream st, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslWaitData(st.ssl, timeoutMs);
    return sockWaitRead(st.sock, timeoutMs) > 0 ? 1 : 0;
}

int streamReadFix(vemStream st, char *buf, int n, int timeoutMs, const std::atomic<unsigned> *stop)
{
    // In all: a pace whose deadline is the time-out from now, whatever arrives.
    chanPace pace;
    chanPaceStart_(&pace, timeoutMs, chanNowMs_() + (timeoutMs > 0 ? timeoutMs : 0));
    return streamReadPaced(st, buf, n, &pace, stop);
}

int streamReadPaced(vemStream st, char *buf, int n, chanPace *pace,
                    const std::atomic<unsigned> *stop)
{
    if (buf == nullptr || n < 0 || pace == nullptr)
        return -1;
    if (st.ssl == nullptr)
        sockSetBlocking(st.sock);
    long long since = chanNowMs_();
    int got = 0;
    while (got < n) {
        if (stop != nullptr && stop->load() != 0)
            return -1;
        long long until = chanPaceDeadline_(pace);
        if (pace->timeoutMs > 0 && (until == 0 || since + pace->timeoutMs < until))
            until = since + pace->timeoutMs;
        // A pace without any bound waits for nothing: only a bound read may wait.
        long long left = until > 0 ? until - chanNowMs_() : 0;
        if (left <= 0)
            return -1;
        int slice = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        if (stop != nullptr && slice > stopCheckMs)
            slice = stopCheckMs;
        int rc = readSome(st, buf + got, n - got, slice);
        if (rc < 0)
            return -1;
        if (rc > 0) {
            got += rc;
            pace->received += rc;
            since = chanNowMs_();
        }
    }
    return n;
}

int streamReadBody(vemStream st, int n, int timeoutMs, char **body,
                   const std::atomic<unsigned> *stop)
{
    *body = nullptr;
    if (n <= 0)
        return -1;
    BodyRead counted;
    chanPace pace;
    chanPaceStart_(&pace, timeoutMs, 0);
    char *data = nullptr;
    int size = 0;
    int have = 0;
    while (have < n) {
        if (have == size) {
            // Double, never past n.
            size = static_cast<int>(std::min<long long>(n, size == 0 ? bodyChunk : 2LL * size));
            auto *grown = static_cast<char *>(vemRealloc_(data, static_cast<size_t>(size)));
            if (grown == nullptr) {
                free(data);
                return -2;
            }
            data = grown;
        }
        counted.waits();
        if (streamReadPaced(st, data + have, size - have, &pace, stop) != size - have) {
            free(data);
            return -1;
        }
        have = size;
    }
    *body = data;
    return n;
}

unsigned streamBodyReadsForTests_()
{
    return bodyReads.load();
}

int streamWriteFix(vemStream st, const char *data, int n, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslWriteFixWithin(st.ssl, data, n, timeoutMs);
    return sockWriteWithin(st.sock, data, n, timeoutMs);
}
