// The orchestrator client's blocking socket layer: client sockets in a port range, connect with
// a time-out, whole-block reads and writes.
#include "orch/net/clientchan.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/net/sockaddr.h"
#include "orch/foundation/bitset.h"
#include "orch/foundation/vemlog.h"
#include "orch/net/clientchan_plat.h"

namespace
{

// Opens and connects stream sockets and moves whole blocks over them. A client socket is created,
// bound to a free port of the configured range if one is set, and given a receive time-out when
// the environment asks for it. The taken ports are shared between threads behind rangeLock, and
// chanCloseSocket_ gives a port back. A connect with a time-out makes the socket non-blocking for
// its duration; the fixed-length reads and writes loop until the block is whole, an error comes or
// their rounds run out.
constexpr int fixRounds = 3000;
constexpr int bigFixRounds = 300000;
// Reads of at least this many bytes get bigFixRounds receives instead of fixRounds.
constexpr int bigFixSize = 3072001;
constexpr int noBufsPiece = 65536;
// How long a reply may pause between pieces when the caller has no read time-out.
constexpr int kReplyPieceWaitMs = 60000;
constexpr int recvTimeoutMs = 60000;

std::atomic<bool> started{false};
std::mutex startLock;

// 0 undecided, 1 on, 2 off.
std::atomic<int> recvTimeoutDecision{0};

// The port range and its taken ports; guarded, since several clients may open sockets at once.
std::mutex rangeLock;
int rangeLow = 0;
int rangeHigh = 0;
// Member i stands for port rangeLow + i. It is non-null only while a valid range is set.
bitSet *rangeTaken = nullptr;

bool isYes(const char *v)
{
    // Just the single letter counts: "yes" leaves the option off.
    return v != nullptr && (v[0] == 'Y' || v[0] == 'y') && v[1] == '\0';
}

bool recvTimeoutWanted()
{
    int d = recvTimeoutDecision.load();
    if (d == 0) {
        d = isYes(getenv("BVM_VEM_ENABLE_TCP_RCVTIMEO")) ? 1 : 2;
        int expected = 0;
        // Threads that decide at the same time must agree: the first to store wins, and a loser
        // finds the winner's value in expected and takes that. Later calls no longer read the
        // environment until the decision is reset.
        if (!recvTimeoutDecision.compare_exchange_strong(expected, d))
            d = expected;
    }
    return d == 1;
}

// Binds s into the range: 1 bound there, 2 bound elsewhere (no port of the range free), 0 no
// range, -1 failure.
int bindInRange(QZ_SOCKET s, int family)
{
    // Held over the whole search, so two threads cannot try and mark the same port at once.
    std::lock_guard<std::mutex> guard(rangeLock);
    if (rangeLow <= 0 || rangeHigh < rangeLow || rangeTaken == nullptr)
        return 0;
    struct sockaddr_storage any;
    // All zero is the wildcard address in both IPv4 and IPv6, so only family and port need filling
    // in.
    memset(&any, 0, sizeof any);
    auto *sa = reinterpret_cast<struct sockaddr *>(&any);
    sa->sa_family = static_cast<decltype(sa->sa_family)>(family);
    for (int port = rangeLow; port <= rangeHigh; port++) {
        if (setIsMember(rangeTaken, port - rangeLow))
            continue;
        sockaddr_setPort(sa, htons(static_cast<unsigned short>(port)));
        // A port held by something outside this table fails here and is passed over without a
        // mark, so a later search tries it again.
        if (bind(s, sa, sockaddr_len(sa)) == 0) {
            setAdd(rangeTaken, port - rangeLow);
            return 1;
        }
    }
    // Port 0 lets the system choose a port; it is not entered in rangeTaken.
    sockaddr_setPort(sa, 0);
    if (bind(s, sa, sockaddr_len(sa)) != 0)
        return -1;
    return 2;
}

} // namespace

extern "C" {

int sockStartup(void)
{
    if (started.load())
        return 0;
    std::lock_guard<std::mutex> guard(startLock);
    // Looked at again under the lock, as another thread may have finished the start-up while this
    // one waited.
    if (started.load())
        return 0;
    if (chanPlatStartup_() != 0)
        return -1;
    // Set only after success, so the next call tries a failed start-up again.
    started = true;
    return 0;
}

void chanResetRecvTimeoutDecision_(void)
{
    recvTimeoutDecision = 0;
}

int chanSetPortRange_(int low, int high)
{
    std::lock_guard<std::mutex> guard(rangeLock);
    // The old range goes first, marks included, so a call that is refused or runs out of memory
    // leaves no range. Two values of 0 or less simply clear it.
    setDestroy(rangeTaken);
    rangeTaken = nullptr;
    rangeLow = rangeHigh = 0;
    if (low <= 0 && high <= 0)
        return 0;
    if (low <= 0 || high < low || high > 65535)
        return -1;
    // One unit for each 32 ports begun: 5000 to 5031 gives 31 / 32 + 1 = 1, and 5000 to 5032 gives
    // 2.
    rangeTaken = setCreate(static_cast<unsigned>((high - low) / 32 + 1));
    if (rangeTaken == nullptr)
        return -1;
    rangeLow = low;
    rangeHigh = high;
    return 0;
}

int chanCloseSocket_(QZ_SOCKET s)
{
    if (s == QZ_INVALID_SOCKET)
        return -1;
    // Asked for while the socket is still open, since a closed one has no local port to report.
    int port = sockLocalPort(s);
    {
        // The port is free again once its socket is gone.
        std::lock_guard<std::mutex> guard(rangeLock);
        // A failed lookup gives -1, which never falls in a range, because rangeLow is above 0
        // whenever rangeTaken is set.
        if (rangeTaken != nullptr && port >= rangeLow && port <= rangeHigh)
            setRemove(rangeTaken, port - rangeLow);
    }
    return qzSockClose_(s);
}

int chanBindPortRange_(QZ_SOCKET s, int family)
{
    return bindInRange(s, family);
}

QZ_SOCKET _chanClientSocket_(int family, int noBind)
{
    if (family != AF_INET && family != AF_INET6)
        return QZ_INVALID_SOCKET;
    QZ_SOCKET s = socket(family, SOCK_STREAM, 0);
    if (s == QZ_INVALID_SOCKET)
        return QZ_INVALID_SOCKET;
    if (!noBind) {
        int rc = chanBindPortRange_(s, family);
        if (rc < 0) {
            vem_log(LOG_ERR, "%s: no available port number to be bound", "_chanClientSocket_()");
            // Closed directly, since a failed bind has marked no port.
            qzSockClose_(s);
            return QZ_INVALID_SOCKET;
        }
        if (rc == 2)
            vem_log(LOG_WARNING, "%s: failed to bind configured port range, binding to port %d",
                    "_chanClientSocket_()", sockLocalPort(s));
    }
    if (recvTimeoutWanted() && chanPlatRecvTimeout_(s, recvTimeoutMs) != 0) {
        vem_log(LOG_ERR, "setsockopt(SO_RCVTIMEO): %d", qzSockError_());
        // Unlike after a failed bind, a port may be marked by now, so the close must go through
        // the function that releases it.
        chanCloseSocket_(s);
        return QZ_INVALID_SOCKET;
    }
    return s;
}

int sockNoDelay(QZ_SOCKET s)
{
    if (chanPlatNoDelay_(s) != 0) {
        vem_log(LOG_ERR, "setsockopt(TCP_NODELAY): %n");
        return -1;
    }
    return 0;
}

int sockSetNonBlocking(QZ_SOCKET s)
{
    return qzSockSetNonBlocking_(s, 1);
}

int sockSetBlocking(QZ_SOCKET s)
{
    return qzSockSetNonBlocking_(s, 0);
}

// The port in host byte order, or -1 when the system cannot name the socket.
int sockLocalPort(QZ_SOCKET s)
{
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    if (getsockname(s, reinterpret_cast<struct sockaddr *>(&local), &len) != 0)
        return -1;
    return ntohs(sockaddr_getPort(reinterpret_cast<struct sockaddr *>(&local)));
}

// Writes the port first, as in "7869@" followed by the numeric address. A text too long for size
// is cut but still terminated; with size below 1, buf is left untouched.
char *sockPeerText(const struct sockaddr *addr, char *buf, int size)
{
    if (buf == nullptr || size < 1)
        return buf;
    char numeric[64];
    if (addr == nullptr || sockaddr_ntop(addr, numeric, sizeof numeric, 0) == nullptr)
        snprintf(buf, static_cast<size_t>(size), "<unknown>");
    else
        snprintf(buf, static_cast<size_t>(size), "%d@%s", ntohs(sockaddr_getPort(addr)), numeric);
    return buf;
}

namespace
{

void traceConnected(QZ_SOCKET s, const struct sockaddr *peer)
{
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    const bool named = getsockname(s, reinterpret_cast<struct sockaddr *>(&local), &len) == 0;
    // Room enough: 5 digits, the '@' and at most 63 address characters make 69, plus the
    // terminator.
    char peerText[80], localText[80];
    sockPeerText(peer, peerText, sizeof peerText);
    sockPeerText(named ? reinterpret_cast<struct sockaddr *>(&local) : nullptr, localText,
                 sizeof localText);
    vem_log(LOG_TRACE, "chanConnect_: connected to %s local(%s)", peerText, localText);
}

} // namespace

// On failure the socket stays open and remains the caller's to close.
int vemChanConnect_(QZ_SOCKET s, const struct sockaddr *peer, int timeoutMs)
{
    if (peer == nullptr)
        return -1;
    int len = sockaddr_len(peer);
    // Without a time-out the connect runs in the socket's present mode and lasts as long as the
    // system lets it.
    if (timeoutMs <= 0) {
        if (qzSockConnect_(s, peer, len) != 0) {
            vem_log(LOG_DEBUG,
                    "chanConnect_: connected failed with error=%d, socket=%d timeout_ms=%d",
                    qzSockError_(), static_cast<int>(s), 0);
            return -1;
        }
        traceConnected(s, peer);
        return 0;
    }
    sockSetNonBlocking(s);
    int result = -1;
    if (qzSockConnect_(s, peer, len) == 0) {
        result = 0;
    } else {
        // Kept at once, before another socket call can replace it.
        int err = qzSockError_();
        if (err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINPROGRESS) {
            int failed = 0;
            int rc = chanPlatWait_(s, 2, timeoutMs, &failed);
            // A socket also becomes writable when its connect has failed, so the wait alone proves
            // nothing: SO_ERROR must be 0 as well.
            int soError = 0;
            socklen_t soLen = sizeof soError;
            if (rc <= 0) {
                vem_log(LOG_DEBUG,
                        "chanConnect_: connected failed in select with error=%d, socket=%d "
                        "timeout_ms=%d",
                        rc == 0 ? QZ_WSAETIMEDOUT : qzSockError_(), static_cast<int>(s), timeoutMs);
            } else if (failed ||
                       getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError),
                                  &soLen) != 0 ||
                       soError != 0) {
                vem_log(LOG_DEBUG,
                        "chanConnect_: connected failed in select with FD_ISSET(error), "
                        "socket=%d timeout_ms=%d",
                        static_cast<int>(s), timeoutMs);
            } else {
                vem_log(LOG_TRACE,
                        "chanConnect_: select return succeed with socket=%d timeout_ms=%d",
                        static_cast<int>(s), timeoutMs);
                result = 0;
            }
        } else {
            vem_log(LOG_DEBUG,
                    "chanConnect_: connected failed with error=%d, socket=%d timeout_ms=%d", err,
                    static_cast<int>(s), timeoutMs);
        }
    }
    // Reached by success, refusal and time-out alike, so the caller gets a blocking socket back in
    // each case.
    sockSetBlocking(s);
    if (result == 0)
        traceConnected(s, peer);
    return result;
}

// A result of 0 means connected or still under way, and the socket stays non-blocking: the caller
// has to wait for it and check the outcome.
int chanConnectAsync_(QZ_SOCKET s, const struct sockaddr *peer)
{
    if (peer == nullptr)
        return -1;
    sockSetNonBlocking(s);
    if (qzSockConnect_(s, peer, sockaddr_len(peer)) == 0)
        return 0;
    int err = qzSockError_();
    if (err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINPROGRESS)
        return 0;
    vem_log(LOG_DEBUG, "chanConnectAsync_: connected failed with error=%d, socket=%d", err,
            static_cast<int>(s));
    return -1;
}

namespace
{

// The fixed-length read; before each receive waits at most waitMs for data (< 0: no wait).
int readFix(QZ_SOCKET s, char *buf, int n, int waitMs)
{
    if (buf == nullptr || n < 0)
        return -1;
    sockSetBlocking(s);
    int rounds = n >= bigFixSize ? bigFixRounds : fixRounds;
    int got = 0;
    int piece = n;
    for (int round = 0; round < rounds && got < n; round++) {
        // piece starts as n, so it limits nothing until buffer space runs out. With n at 100000
        // and piece cut to 65536, the requests are 65536 and then 34464, if each is filled.
        int want = n - got < piece ? n - got : piece;
        // The wait starts anew for each receive, so waitMs bounds a pause and not the whole read.
        if (waitMs >= 0 && sockWaitRead(s, waitMs) <= 0)
            return -1;
        int rc = qzSockRecv_(s, buf + got, want);
        if (rc > 0) {
            got += rc;
            continue;
        }
        // Lack of buffer space is not final: the same bytes are asked for again in smaller pieces,
        // at the cost of a round.
        if (rc < 0 && qzSockError_() == QZ_WSAENOBUFS) {
            piece = noBufsPiece;
            continue;
        }
        // Also reached when the peer closes (rc is 0); bytes already in buf are not reported.
        return -1;
    }
    // Less than n when the rounds ran out first, so callers must compare it with n.
    return got;
}

} // namespace

// Sets no wait of its own: a silent peer holds the caller unless the socket has a receive
// time-out.
int sockReadFix(QZ_SOCKET s, char *buf, int n)
{
    return readFix(s, buf, n, -1);
}

int sockReadFixWithin(QZ_SOCKET s, char *buf, int n, int timeoutMs)
{
    return readFix(s, buf, n, timeoutMs > 0 ? timeoutMs : kReplyPieceWaitMs);
}

// Leaves the socket's mode alone, so on a non-blocking socket a full send buffer ends the write
// with -1. Part of the data may have gone by then, and how much is not told.
int sockWriteFixNoBlock(QZ_SOCKET s, const char *data, int n)
{
    if (data == nullptr || n < 0)
        return -1;
    int sent = 0;
    for (int round = 0; round < fixRounds && sent < n; round++) {
        int rc = qzSockSend_(s, data + sent, n - sent);
        if (rc <= 0)
            return -1;
        sent += rc;
    }
    return sent;
}

int sockWriteFix(QZ_SOCKET s, const char *data, int n)
{
    // In blocking mode a full send buffer makes the send wait instead of failing. The socket stays
    // blocking afterwards.
    sockSetBlocking(s);
    return sockWriteFixNoBlock(s, data, n);
}

int sockWaitRead(QZ_SOCKET s, int timeoutMs)
{
    int failed = 0;
    // Time-out and failure both give -1, never 0. A negative time-out becomes 0, which only looks
    // at what is there now.
    return chanPlatWait_(s, 1, timeoutMs < 0 ? 0 : timeoutMs, &failed) > 0 ? 1 : -1;
}
}
