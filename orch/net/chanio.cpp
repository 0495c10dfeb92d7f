// Whole-message reads and writes over a plain or TLS stream, each bounded in all.
#include "orch/net/chanio.h"

#include <chrono>

#include "orch/net/clientchan.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int stopCheckMs = 250;
// One receive at most: larger ones may fail with no buffer space on Windows.
constexpr int recvPiece = 65536;

// Up to n bytes within timeoutMs: the number read, or -1 when the connection failed or closed.
int readSome(vemStream st, char *buf, int n, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslReadWithin(st.ssl, buf, n, timeoutMs);
    if (sockWaitRead(st.sock, timeoutMs) <= 0)
        return 0;
    int rc = qzSockRecv_(st.sock, buf, n < recvPiece ? n : recvPiece);
    return rc > 0 ? rc : -1;
}

} // namespace

int streamWaitData(vemStream st, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslWaitData(st.ssl, timeoutMs);
    return sockWaitRead(st.sock, timeoutMs) > 0 ? 1 : 0;
}

int streamReadFix(vemStream st, char *buf, int n, int timeoutMs, const std::atomic<unsigned> *stop)
{
    if (buf == nullptr || n < 0)
        return -1;
    if (st.ssl == nullptr)
        sockSetBlocking(st.sock);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int got = 0;
    while (got < n) {
        if (stop != nullptr && stop->load() != 0)
            return -1;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        int slice = static_cast<int>(left);
        if (stop != nullptr && slice > stopCheckMs)
            slice = stopCheckMs;
        int rc = readSome(st, buf + got, n - got, slice);
        if (rc < 0)
            return -1;
        got += rc;
    }
    return n;
}

int streamWriteFix(vemStream st, const char *data, int n, int timeoutMs)
{
    if (st.ssl != nullptr)
        return sslWriteFixWithin(st.ssl, data, n, timeoutMs);
    return sockWriteFix(st.sock, data, n);
}
