// A connected pair of stream sockets on Windows, which has no socketpair: a listener on the
// loopback address accepts the one connection its partner makes.
#include "base/winport/winport.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <type_traits>

#include "base/net/fixio.h"
#include "base/net/hostcache.h"
#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "base/net/sockets.h"
#include "base/runtime/log.h"
#include "base/winport/socketpair_internal.h"

// Builds the pair on the calling thread: a listener is bound to loopback, a second socket connects
// to it, and the accepted end becomes its partner. PairState owns the sockets and the address list
// while this goes on, so an early return cleans up through its destructor, and success takes the
// two connected sockets out of it. The listener must be listening before its address goes to the
// hook and the connector, and the accept comes last because it compares the caller with the
// connector's own address.
static_assert(std::is_same_v<uintptr_t, SOCKET>, "socketpair hands out SOCKET values");

namespace
{

const char kFn[] = "socketpair";
// The limit covers the whole wait for the partner, not one pass of the accept loop.
constexpr long kAcceptWaitMs = 30000;
// One hook for the whole process; null means that nothing is called between listen and connect.
portPairListenHook_ listenHook = nullptr;

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// Sockets opened so far, closed unless handed out.
struct PairState {
    QZ_SOCKET listener = QZ_INVALID_SOCKET;
    QZ_SOCKET connector = QZ_INVALID_SOCKET;
    QZ_SOCKET accepted = QZ_INVALID_SOCKET;
    struct addrinfo *addrs = nullptr;

    // Handles that were handed out have been set back to QZ_INVALID_SOCKET by then, so the loop
    // passes over them; the listener is closed on success too.
    ~PairState()
    {
        for (QZ_SOCKET s : {listener, connector, accepted})
            if (s != QZ_INVALID_SOCKET)
                qzSockClose_(s);
        if (addrs != nullptr)
            freeAddrList(addrs);
    }
};

QZ_SOCKET openSocket(int family)
{
    const int s = Socket_(family, SOCK_STREAM, 0);
    return s < 0 ? QZ_INVALID_SOCKET : static_cast<QZ_SOCKET>(static_cast<unsigned>(s));
}

bool failed(const char *step)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", kFn, step);
    return false;
}

// The listener on the loopback address of the family, any port; addr gets that port.
bool listenOnLoopback(PairState &pair, qzSockAddr &addr)
{
    pair.listener = openSocket(addr.ss_family);
    if (pair.listener == QZ_INVALID_SOCKET) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "socket");
        return false;
    }
    auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
    // The port is still zero here, as the caller cleared the address, so the system picks a free
    // one.
    if (bind(pair.listener, sa, sockaddr_len(sa)) != 0)
        return failed("bind");
    int len = sizeof addr;
    // Writes the chosen port back into addr, which the hook and the connector then use; without it
    // they would aim at port zero.
    if (getsockname(pair.listener, sa, &len) != 0)
        return failed("getsockname");
    if (listen(pair.listener, 1) != 0)
        return failed("listen");
    return true;
}

// Accepts until the connection from the partner's own address comes, within the wait.
bool acceptPartner(PairState &pair)
{
    qzSockAddr own;
    int ownLen = sizeof own;
    auto *ownSa = reinterpret_cast<struct sockaddr *>(&own);
    if (getsockname(pair.connector, ownSa, &ownLen) != 0)
        return failed("getsockname");
    using clock = std::chrono::steady_clock;
    // A steady clock keeps the limit right when the system time is changed. The deadline is set
    // once: if a stranger is turned away after 12 seconds, 18 remain for the partner.
    const auto deadline = clock::now() + std::chrono::milliseconds(kAcceptWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // A deadline already passed gives zero rather than a negative wait.
        const int ready = qzSockWaitReadable_(pair.listener, left > 0 ? left : 0);
        if (ready < 0) {
            errno = qzSockError_() + 100000;
            if (tracing())
                qz_logMsg(LOG_DEBUG, "pairsocket(), select() failed: %m");
            return false;
        }
        if (ready == 0) {
            if (tracing())
                qz_logMsg(LOG_DEBUG, "pairsocket(), select() timed out.");
            return false;
        }
        qzSockAddr peer;
        int peerLen = sizeof peer;
        auto *peerSa = reinterpret_cast<struct sockaddr *>(&peer);
        QZ_SOCKET s = acceptSync_(pair.listener, peerSa, &peerLen);
        if (s == QZ_INVALID_SOCKET)
            return failed("accept");
        // Address and port must both match. With the connector on port 50123, a caller from 50124
        // is closed and the loop waits again.
        if (sockaddr_cmpAddr(peerSa, ownSa) == 0 && sockaddr_cmpPort(peerSa, ownSa) == 0) {
            pair.accepted = s;
            return true;
        }
        // Someone else reached the port first: not our partner.
        qzSockClose_(s);
    }
}

} // namespace

extern "C" {

void socketpairSetListenHook_(portPairListenHook_ hook)
{
    listenHook = hook;
}

int socketpair(int, int type, int, uintptr_t out[2])
{
    // The first and third arguments are ignored; the family comes from the look-up of localhost
    // below.
    if (type != SOCK_STREAM || out == nullptr)
        return -1;
    PairState pair;
    pair.addrs = ns_getAddrinfoByName_("localhost");
    if (pair.addrs == nullptr || pair.addrs->ai_addr == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s(%s) failed, %m.", kFn, "ns_getAddrinfoByName_", "localhost");
        return -1;
    }
    qzSockAddr addr;
    memset(&addr, 0, sizeof addr);
    addr.ss_family = static_cast<decltype(addr.ss_family)>(pair.addrs->ai_family);
    auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
    if (sockaddr_setKind(sa, SOCKADDR_LOOPBACK) != 0) {
        // Set before failed(), whose message reports the last error.
        WSASetLastError(WSAEAFNOSUPPORT);
        failed("bind");
        return -1;
    }
    if (!listenOnLoopback(pair, addr))
        return -1;
    if (listenHook != nullptr)
        listenHook(sa, sockaddr_len(sa));

    pair.connector = openSocket(addr.ss_family);
    if (pair.connector == QZ_INVALID_SOCKET) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "Socket_");
        return -1;
    }
    // The listener's queue takes the connection, so connect can finish before accept is called on
    // this same thread.
    if (qzSockConnect_(pair.connector, sa, sockaddr_len(sa)) != 0) {
        failed("connect");
        return -1;
    }
    if (!acceptPartner(pair))
        return -1;

    // The results are written on success only; after a failure the caller's array is as it was.
    out[0] = pair.accepted;
    out[1] = pair.connector;
    // From here the caller owns both sockets; without these resets the destructor would close them
    // as the function returns.
    pair.accepted = QZ_INVALID_SOCKET;
    pair.connector = QZ_INVALID_SOCKET;
    return 0;
}

} // extern "C"
