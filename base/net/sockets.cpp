// Socket creation in one place: synchronous open mode, reserved ports counted down from a
// seed, no inheritance; server sockets, the port-range listener, connect with a time-out,
// the one-message reader, the pool of reserved-port sockets and host-list splitting.
#include "base/net/sockets.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/net/chandeadline.h"
#include "base/net/conntable.h"
#include "base/net/fixio.h"
#include "base/wire/header.h"
#include "base/net/hostcache.h"
#include "base/net/hostrev.h"
#include "base/port/port_identity.h"
#include "base/net/sockplat.h"
#include "base/wire/xdr.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "base/runtime/words.h"
#include "base/port/port.h"

extern "C" {
// While this is 0, isLibSocket_ does not claim the pool's waiting sockets.
int privilegedCmdFlag = 0;
}

namespace
{

constexpr int QZE_NO_PRIV_SOCKS = 40;
constexpr int QZE_BAD_HOST = 46;
constexpr int RESV_LOW = 512;
constexpr int RESV_HIGH = 1023;
// One full lap of the range: 1023 - 512 + 1 = 512 ports.
constexpr int RESV_ATTEMPTS = 512;
constexpr int POOL_MAX = 256;
constexpr int POOL_DEFAULT = 15;
// poolNext counts from here, so pool[0] is number 20. A poolNext of 0 gives a negative index and
// means there is no pool.
constexpr int POOL_BASE = 20;
constexpr int HOST_NAME_MAX_ = 63;
// 512 * 1024 * 1024 bytes, the largest body readOneMessage_ accepts.
constexpr int MAX_BODY = 536870912;

// Process-wide, unlocked: callers serialise.
int sockMode = 0;

// The place reached in the reserved range. next outlives a call, so later sockets go on downwards
// from the last port tried; attempts is counted afresh in each call.
struct ReservedPorts {
    bool started = false;
    int next = 0;
    int attempts = 0;
};
// CreateSock_ and CreateSockZadaz_ count down separately, so neither moves the other's place in
// the range.
ReservedPorts createSockPorts;
ReservedPorts zadazPorts;

int pool[POOL_MAX];
int poolSize = 0;
int poolNext = 0;

// The list from the last splitHostList_ call, owned here and lent to its caller.
char **hostList = nullptr;
int hostCount = 0;

bool commTrace()
{
    return (LogClassBits[0] & LC_COMM) != 0;
}

// The text for an errno value: the socket error's text for Windows socket numbers.
const char *errText(int err)
{
    return err >= 10000 ? qzSysErrText_(static_cast<unsigned>(err)) : strerror(err);
}

// Brings the invalid socket to -1, so callers can test for s < 0 whatever the platform's socket
// type is.
int asInt(QZ_SOCKET s)
{
    return s == QZ_INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int failWith(int err)
{
    qzerrno = err;
    return -1;
}

// Closes a socket and keeps the socket error that made us give up.
void closeKeepingError(int s)
{
    int err = errno;
    qzSockClose_(static_cast<QZ_SOCKET>(s));
    errno = err;
}

// Reserved ports are used unless non-privileged ports are in force. Once an authentication setting
// is present they are dropped too, except when the socket mode asks for both.
bool reservedPortsOn()
{
    if (nonPrivilegedPorts())
        return false;
    return baseConfParams[QZM_AUTH].value == nullptr || (sockMode & SOCK_MODE_RESV_WITH_AUTH) != 0;
}

// Makes a socket bound to the any-address: on a reserved port counted down from st.next, or on a
// port the system picks. On failure the socket is closed, qzerrno tells the kind and errno the
// cause.
int createReserved(ReservedPorts &st, const char *name, int family, int type)
{
    if (family != AF_INET && family != AF_INET6)
        return failWith(QZE_BAD_ARGS);
    bool reserved = reservedPortsOn();
    if (!reserved) {
        // Forgetting the place makes the next reserved call seed itself again.
        st.started = false;
        st.next = 0;
    } else {
        // Concurrent processes start at different places of the range.
        if (!st.started)
            st.next = RESV_HIGH - static_cast<int>((static_cast<unsigned long>(getpid()) |
                                                    static_cast<unsigned long>(time(nullptr))) %
                                                   RESV_LOW);
        // The seed lies in 512 to 1023: if the mixed number is 1000, 1000 % 512 is 488 and the
        // countdown starts at 1023 - 488 = 535.
        st.started = true;
        // A call that succeeded on port 512 left next at 511, so the count wraps to 1023 before it
        // is used.
        if (st.next < RESV_LOW)
            st.next = RESV_HIGH;
    }

    int s = Socket_(family, type, 0);
    if (s < 0) {
        if (commTrace())
            qz_logMsg(LOG_DEBUG, "%s: Socket_ failed, %s", name, errText(errno));
        return failWith(QZE_SOCK_SYS);
    }

    qzSockAddr any;
    memset(&any, 0, sizeof any);
    auto *addr = reinterpret_cast<struct sockaddr *>(&any);
    addr->sa_family = static_cast<unsigned short>(family);
    sockaddr_setKind(addr, SOCKADDR_ANY);
    st.attempts = 0;
    for (;;) {
        // Port 0 lets the system choose. The decrement comes with the read, so a port is not
        // offered twice in a row, whether its bind works or not.
        int port = reserved ? st.next-- : 0;
        sockaddr_setPort(addr, htons(static_cast<unsigned short>(port)));
        if (sockRawBind_(static_cast<QZ_SOCKET>(s), addr, sockaddr_len(addr)) == 0)
            break;
        // Copied into errno because errText reads it there and closeKeepingError preserves it.
        errno = qzSockError_();
        if (!reserved) {
            closeKeepingError(s);
            return failWith(QZE_SOCK_SYS);
        }
        // Only a port that is taken or unavailable is worth another try; any other error would
        // recur on the next port.
        if (errno != QZ_WSAEADDRINUSE && errno != QZ_WSAEADDRNOTAVAIL) {
            if (commTrace())
                qz_logMsg(LOG_DEBUG, "%s: bind failed, %s", name, errText(errno));
            closeKeepingError(s);
            return failWith(QZE_SOCK_SYS);
        }
        if (st.next < RESV_LOW)
            st.next = RESV_HIGH;
        // After 512 failures the whole range has been tried once, so the loop ends instead of
        // circling.
        if (++st.attempts >= RESV_ATTEMPTS) {
            if (commTrace())
                qz_logMsg(LOG_DEBUG, "%s: went through all , %s", name, errText(errno));
            closeKeepingError(s);
            return failWith(QZE_SOCK_SYS);
        }
    }
    sockRawNoInherit_(static_cast<QZ_SOCKET>(s));
    return s;
}

// The passive addresses for a port (-1: any), logged under the caller's name on failure.
struct addrinfo *passive(const char *caller, int family, int port)
{
    struct addrinfo *list = nullptr;
    // Any port is passed as 0, not -1: with -1 the resolver would get neither host nor service,
    // which it refuses.
    int rc = getaddrinfoPort_(nullptr, port < 0 ? 0 : port, AI_PASSIVE, family, SOCK_STREAM, &list);
    if (rc != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", caller, "getaddrinfo", gai_strerror(rc));
        return nullptr;
    }
    return list;
}

// A socket of the node's kind bound to its address; -1 when either fails.
int bindNode(const struct addrinfo *ai, int (*prepare)(QZ_SOCKET), const char *caller)
{
    // Socket_ applies the IPv6 switch and the open mode to this node too.
    int s = Socket_(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s < 0)
        return -1;
    // A failed option is logged and the bind is still tried, so it does not cost the caller the
    // address.
    if (prepare != nullptr && prepare(static_cast<QZ_SOCKET>(s)) != 0)
        qz_logMsg(LOG_ERR, "%s: cannot set socket options: %s", caller, errText(qzSockError_()));
    if (sockRawBind_(static_cast<QZ_SOCKET>(s), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) !=
        0) {
        errno = qzSockError_();
        closeKeepingError(s);
        return -1;
    }
    return s;
}

// The first address of the list that binds (with address reuse) listens with backlog 10; the
// list is freed. The socket; -1 with qzerrno 7 when none binds, -3 when listening failed.
int listenOnFirst(struct addrinfo *list, const char *caller)
{
    int s = -1;
    // Ends at the first node that binds; nodes that fail were already closed by bindNode.
    for (struct addrinfo *ai = list; ai != nullptr && s < 0; ai = ai->ai_next)
        s = bindNode(ai, sockRawReuseAddr_, caller);
    freeaddrinfo(list);
    if (s < 0)
        return failWith(QZE_SOCK_SYS);
    if (sockRawListen_(static_cast<QZ_SOCKET>(s), 10) != 0) {
        qzSockClose_(static_cast<QZ_SOCKET>(s));
        return -3;
    }
    return s;
}

void freeHostList()
{
    // Handles a list that was never built, and resets pointer and count so that a second call does
    // nothing.
    for (int i = 0; hostList != nullptr && i < hostCount; i++)
        free(hostList[i]);
    free(hostList);
    hostList = nullptr;
    hostCount = 0;
}

void closePoolRest()
{
    // Closes what takePoolSock_ has not handed out; the rest belongs to its takers. With 15
    // sockets and poolNext at 23, pool[3] to pool[14] are closed.
    for (int i = poolNext - POOL_BASE; i >= 0 && i < poolSize; i++)
        qzSockClose_(static_cast<QZ_SOCKET>(pool[i]));
    poolSize = 0;
    poolNext = 0;
}

// Tests of the layers above (LIM client, remote execution) that claim a socket as theirs.
constexpr int kOwnerTestMax = 8;
// Filled from the front by sockLendOwnerTest_ and asked in that order by isLibSocket_.
sockOwnerTest ownerTests[kOwnerTestMax];
int ownerTestCount = 0;

// The LIM client's test of a cluster name, which host lists leave unresolved.
int (*clusterNameTest)(const char *name) = nullptr;

} // namespace

extern "C" {

int io_nonblock_(int s)
{
    return qzSockSetNonBlocking_(static_cast<QZ_SOCKET>(s), 1);
}

int io_block_(int s)
{
    return qzSockSetNonBlocking_(static_cast<QZ_SOCKET>(s), 0);
}

// Returns the old mode so that a caller can change it for a few sockets and then put it back.
int setSockMode_(int mode)
{
    int previous = sockMode;
    sockMode = mode;
    return previous;
}

// The one place where this file's new sockets are opened, apart from accepted ones. Returns the
// socket, or -1 with the socket error in errno.
int Socket_(int family, int type, int protocol)
{
    // With IPv6 off, a request for any family yields an IPv4 socket.
    if (!isIPv6Enabled_())
        family = AF_INET;
    int saved = -1;
    // The open type is switched just for this one open; -1 means there is nothing to restore.
    if ((sockMode & SOCK_MODE_NO_SYNC) == 0)
        saved = sockOpenTypeSync_();
    QZ_SOCKET s = sockRawOpen_(family, type, protocol);
    // Read at once, since restoring the open type may overwrite the last error.
    int err = qzSockError_();
    // If the earlier open type cannot be brought back, the call fails as a whole and the new
    // socket is closed so that it does not leak.
    if (saved >= 0 && sockOpenTypeRestore_(saved) != 0) {
        err = qzSockError_();
        if (s != QZ_INVALID_SOCKET)
            qzSockClose_(s);
        s = QZ_INVALID_SOCKET;
    }
    if (s == QZ_INVALID_SOCKET) {
        errno = err;
        return -1;
    }
    return asInt(s);
}

int CreateSock_(int family, int type)
{
    return createReserved(createSockPorts, "CreateSock_", family, type);
}

int CreateSockZadaz_(int family, int type)
{
    return createReserved(zadazPorts, "CreateSockZadaz_", family, type);
}

// Returns a listening socket on the first port of the range that can be had. With 5000 to 5002 and
// 5000 in use, it goes on to 5001.
int createSock2PortRange(int family, int first, int last)
{
    static const char *name = "createSock2PortRange";
    if (family != 0 && family != AF_INET && family != AF_INET6)
        return failWith(QZE_BAD_ARGS);
    // A reversed range or 0 to 0 means no range is set, so the system chooses the port.
    if (last < first || (first == 0 && last == 0)) {
        struct addrinfo *list = passive(name, family, -1);
        return list != nullptr ? listenOnFirst(list, name) : -1;
    }
    for (int port = first; port <= last; port++) {
        struct addrinfo *list = passive(name, family, port);
        for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
            // Exclusive use instead of address reuse: a port that another program holds must fail
            // here, so that the search moves on.
            int s = bindNode(ai, sockRawExclusiveAddr_, name);
            if (s < 0)
                continue;
            if (sockRawListen_(static_cast<QZ_SOCKET>(s), 10) == 0) {
                freeaddrinfo(list);
                return s;
            }
            // Bound but not listening: the socket is given up and the port's next address is
            // tried.
            qzSockClose_(static_cast<QZ_SOCKET>(s));
        }
        if (list != nullptr)
            freeaddrinfo(list);
    }
    qz_logMsg(LOG_ERR,
              "%s: All ports in the range <%d-%d> are in use. Set a different port range with "
              "QZM_RARU_PORT_RANGE in qzm.conf.",
              name, first, last);
    return -1;
}

int bindSocket_(int s, const struct sockaddr *addr, int addrLen)
{
    return sockRawBind_(static_cast<QZ_SOCKET>(s), addr, addrLen);
}

// Without bindFlag this is a plain unbound socket and port is ignored; the family must then be
// named. With it, the socket is bound and listening, and family 0 lets the resolver offer either
// kind.
int TcpCreate_(int family, int bindFlag, int port)
{
    if (!bindFlag) {
        if (family != AF_INET && family != AF_INET6)
            return failWith(QZE_BAD_ARGS);
        int s = Socket_(family, SOCK_STREAM, 0);
        return s < 0 ? failWith(QZE_SOCK_SYS) : s;
    }
    if (family != 0 && family != AF_INET && family != AF_INET6)
        return failWith(QZE_BAD_ARGS);
    struct addrinfo *list = passive("TcpCreate_", family, port);
    return list != nullptr ? listenOnFirst(list, "TcpCreate_") : failWith(QZE_SOCK_SYS);
}

// Builds a listening server either on the given address, whose port then replaces the port
// argument, or on the passive address for port. The caller releases the result with svrsockClose_.
svrsock *svrsockCreate_(unsigned short port, int backlog, const struct sockaddr *addr, int userData)
{
    auto *server = static_cast<svrsock *>(calloc(1, sizeof(svrsock)));
    auto *area = static_cast<struct sockaddr *>(calloc(1, QZ_SOCKADDR_SIZE));
    int s = -1;
    // Captures by reference, so it sees the socket and both allocations as they are at the moment
    // of failure, and each later step can leave through it.
    auto fail = [&](int err) -> svrsock * {
        if (s >= 0)
            closeKeepingError(s);
        free(area);
        free(server);
        qzerrno = err;
        return nullptr;
    };
    if (server == nullptr || area == nullptr)
        return fail(QZE_NO_MEM);

    if (addr != nullptr) {
        // Rejects other families before a socket is opened; len then also bounds the copy into the
        // 128-byte area.
        int len = sockaddr_len(addr);
        if (len < 0)
            return fail(QZE_SOCK_SYS);
        s = Socket_(addr->sa_family, SOCK_STREAM, 0);
        if (s < 0 || sockRawBind_(static_cast<QZ_SOCKET>(s), addr, len) != 0)
            return fail(QZE_SOCK_SYS);
        memcpy(area, addr, static_cast<size_t>(len));
        port = ntohs(sockaddr_getPort(addr));
    } else {
        struct addrinfo *list =
            passive("svrsockCreate_", ipv6Usable_() == 1 ? AF_INET6 : AF_INET, port);
        if (list == nullptr)
            return fail(QZE_SOCK_SYS);
        for (struct addrinfo *ai = list; ai != nullptr && s < 0; ai = ai->ai_next) {
            s = bindNode(ai, nullptr, "svrsockCreate_");
            if (s >= 0 && ai->ai_addrlen <= QZ_SOCKADDR_SIZE)
                memcpy(area, ai->ai_addr, ai->ai_addrlen);
        }
        freeaddrinfo(list);
        if (s < 0)
            return fail(QZE_SOCK_SYS);
    }

    // Zero or a negative backlog selects 1024.
    if (backlog <= 0)
        backlog = 1024;
    if (sockRawListen_(static_cast<QZ_SOCKET>(s), backlog) != 0)
        return fail(QZE_SOCK_SYS);
    // With port 0 the system picked one, so the real address is read back into area and the port
    // taken from it. Without this the server would report port 0.
    if (port == 0) {
        int len = QZ_SOCKADDR_SIZE;
        if (sockRawLocalAddr_(static_cast<QZ_SOCKET>(s), area, &len) != 0)
            return fail(QZE_SOCK_SYS);
        port = ntohs(sockaddr_getPort(area));
    }
    // From here the socket and the area belong to server.
    server->sock = s;
    server->port = port;
    server->addr = area;
    server->backlog = backlog;
    server->userData = userData;
    return server;
}

int svrsockAccept_(svrsock *server)
{
    if (server == nullptr)
        return failWith(QZE_BAD_ARGS);
    // The accept call needs room for the peer's address, but the address is not passed on.
    qzSockAddr from;
    int len = sizeof from;
    QZ_SOCKET s = qzSockAccept_(static_cast<QZ_SOCKET>(server->sock),
                                reinterpret_cast<struct sockaddr *>(&from), &len);
    if (s == QZ_INVALID_SOCKET) {
        errno = qzSockError_();
        return failWith(QZE_ACCEPT_SYS);
    }
    return asInt(s);
}

// Gives \"host:port\" in memory from malloc, which the caller frees. The host is this machine's
// name, not the address the server is bound to.
char *svrsockAddrText_(const svrsock *server)
{
    if (server == nullptr) {
        qzerrno = QZE_BAD_ARGS;
        return nullptr;
    }
    const char *host = qz_getmyhostname2();
    if (host == nullptr)
        return nullptr;
    // Room for the colon, up to five digits and the terminator is 7 bytes, so 8 are enough.
    size_t size = strlen(host) + 8;
    auto *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    snprintf(text, size, "%s:%u", host, static_cast<unsigned>(server->port));
    return text;
}

// Sockets accepted from this server stay open; they belong to whoever accepted them.
void svrsockClose_(svrsock *server)
{
    if (server == nullptr)
        return;
    qzSockClose_(static_cast<QZ_SOCKET>(server->sock));
    free(server->addr);
    free(server);
}

// Connects to the first address the name gives, waiting up to timeout, or without a limit when it
// is null. The connected socket is returned still in non-blocking mode; io_block_ changes that.
int connectWithTimeout_(const char *host, unsigned short port, struct timeval *timeout)
{
    struct addrinfo *ai = host != nullptr ? ns_getAddrinfoByName_(host) : nullptr;
    if (ai == nullptr)
        return failWith(QZE_BAD_HOST);
    // The address is copied out so that the resolver's list can be freed before the steps that may
    // fail.
    qzSockAddr peer;
    memset(&peer, 0, sizeof peer);
    if (ai->ai_addrlen <= sizeof peer)
        memcpy(&peer, ai->ai_addr, ai->ai_addrlen);
    int family = ai->ai_family;
    freeAddrList(ai);
    auto *addr = reinterpret_cast<struct sockaddr *>(&peer);
    sockaddr_setPort(addr, htons(port));

    int s = Socket_(family, SOCK_STREAM, 0);
    if (s < 0)
        return failWith(QZE_SOCK_SYS);
    auto fail = [s](int err) {
        closeKeepingError(s);
        return failWith(err);
    };
    // Must come before the connect, which would otherwise block for as long as the system likes
    // and ignore timeout.
    if (io_nonblock_(s) != 0) {
        errno = qzSockError_();
        return fail(QZE_MISC_SYS);
    }
    if (qzSockConnect_(static_cast<QZ_SOCKET>(s), addr, sockaddr_len(addr)) != 0) {
        errno = qzSockError_();
        // These two errors mean the connection is under way; any other one is final.
        if (errno != QZ_WSAEWOULDBLOCK && errno != QZ_WSAEINPROGRESS)
            return fail(QZE_CONN_SYS);
    }
    // In milliseconds: 2 s and 500000 us give 2500. Parts below a millisecond are dropped, so 900
    // us becomes 0.
    long limit = timeout == nullptr ? -1 : timeout->tv_sec * 1000L + timeout->tv_usec / 1000;
    // At most two interrupted waits are repeated; after that the socket goes back as it is.
    for (int interrupted = 0;;) {
        int rc = sockRawWaitWritable_(static_cast<QZ_SOCKET>(s), limit);
        if (rc > 0)
            break;
        if (rc == 0) {
            errno = QZ_WSAETIMEDOUT;
            return fail(QZE_TIME_OUT);
        }
        errno = qzSockError_();
        if (errno != QZ_WSAEINTR)
            return fail(QZE_SELECT_SYS);
        if (++interrupted >= 2)
            return s;
    }
    // A failed connection also makes the socket writable, so the socket's own error decides
    // whether it worked.
    int err = sockRawConnectError_(static_cast<QZ_SOCKET>(s));
    if (err != 0) {
        errno = err;
        return fail(QZE_CONN_SYS);
    }
    return s;
}

// A read of a message's header: the I/O time-out without progress, and that plus the floor
// rate's time for its few bytes.
static int readIoBounded(QZ_SOCKET s, char *buf, int n)
{
    const int timeout = chanSendTimeoutDefault_();
    return sockReadBy_(s, buf, n, timeout, chanDeadline_(timeout, n));
}

// Reads a header and then its body from s. The body is returned to the caller, and size tells the
// cases apart: -1 when no header could be read, otherwise the announced length, even if the body
// then fails.
char *readOneMessage_(int s, int *size)
{
    int dummy = 0;
    if (size == nullptr)
        size = &dummy;
    *size = -1;
    char hdrBuf[QZM_HDR_SIZE_STRICT];
    XDR xdrs;
    xdrmem_create(&xdrs, hdrBuf, sizeof hdrBuf, XDR_DECODE);
    AVUHeader hdr;
    memset(&hdr, 0, sizeof hdr);
    int rc = readDecodeHdr_(static_cast<QZ_SOCKET>(s), hdrBuf, readIoBounded, &xdrs, &hdr);
    if (rc != 0) {
        qzerrno = QZE_MSG_SYS;
        return nullptr;
    }
    *size = hdr.length;
    // The channel layer's bound on an announced body.
    if (hdr.length > MAX_BODY) {
        // Refused before any of the body is read, so the stream still holds it and s cannot go on
        // to a next message.
        qzerrno = QZE_PROTOCOL;
        return nullptr;
    }
    // A message without a body is no error: the result is null, but qzerrno is QZE_NO_ERR.
    if (hdr.length <= 0) {
        qzerrno = QZE_NO_ERR;
        return nullptr;
    }
    // Paced by what arrives, into a buffer that grows as it does: the announced length buys
    // neither time nor memory.
    char *body = sockReadBodyPaced_(static_cast<QZ_SOCKET>(s), hdr.length,
                                    chanSendTimeoutDefault_(), nullptr);
    // Lack of memory keeps its own code; every other body failure is reported as QZE_MSG_SYS.
    if (body == nullptr && qzerrno != QZE_NO_MEM)
        qzerrno = QZE_MSG_SYS;
    return body;
}

// Replaces the pool with up to count sockets from CreateSock_. Sockets of the old pool that were
// not taken are closed first, so their ports can be used again.
int opensocks_(int count)
{
    static const char *name = "opensocks_";
    closePoolRest();
    // Counts outside 1 to 256 fall back to 15: both 0 and 300 ask for 15 sockets.
    int want = count >= 1 && count <= POOL_MAX ? count : POOL_DEFAULT;
    if (commTrace())
        qz_logMsg(LOG_DEBUG, "%s: try to allocate num <%d> of socks", name, count);
    int family = qz_clientAddrFamily();
    int made = 0;
    for (; made < want; made++) {
        // The first failure ends the filling, and the sockets made so far form a smaller pool.
        // When no family is usable, -1 is passed and the first call already fails.
        int s = CreateSock_(family, SOCK_STREAM);
        if (s < 0) {
            if (commTrace())
                qz_logMsg(LOG_DEBUG, "%s: CreateSock_ failed, iter:<%d> %s", name, made,
                          errText(errno));
            break;
        }
        pool[made] = s;
    }
    poolSize = made;
    poolNext = POOL_BASE;
    if (made == 0)
        return -1;
    if (commTrace())
        qz_logMsg(LOG_DEBUG, "%s: returning num=<%d>", name, poolSize);
    return poolSize;
}

// Hands out the pool's sockets in order. The taker owns the socket and closes it, since the pool
// no longer counts it.
int takePoolSock_(void)
{
    // With 15 sockets the valid numbers are 20 to 34. An empty pool fails as well, because 20 is
    // above 0 + 20 - 1.
    if (poolNext < POOL_BASE || poolNext > poolSize + POOL_BASE - 1)
        return failWith(QZE_NO_PRIV_SOCKS);
    return pool[poolNext++ - POOL_BASE];
}

int sockLendOwnerTest_(sockOwnerTest test)
{
    if (test == nullptr || ownerTestCount == kOwnerTestMax)
        return -1;
    // A test that is already listed gives 0 without a second entry, so a layer may register again
    // while the table has room.
    for (int i = 0; i < ownerTestCount; i++)
        if (ownerTests[i] == test)
            return 0;
    ownerTests[ownerTestCount++] = test;
    return 0;
}

// The last test given replaces the one before; null takes it away, and cluster names are then
// looked up like hosts.
void sockLendClusterNameTest_(int (*test)(const char *name))
{
    clusterNameTest = test;
}

// Asks the connection table first, then the lent tests, then the pool. The first claim ends the
// search.
int isLibSocket_(int s)
{
    QZ_SOCKET sock = static_cast<QZ_SOCKET>(s);
    if (connTableOwnsSocket_(sock))
        return 1;
    for (int i = 0; i < ownerTestCount; i++)
        if (ownerTests[i](sock))
            return 1;
    // The pool's sockets not yet handed out.
    for (int i = poolNext - POOL_BASE; privilegedCmdFlag && i >= 0 && i < poolSize; i++)
        if (pool[i] == s)
            return 1;
    return 0;
}

// Splits text into words and, if resolve is set, replaces host names by their official ones. The
// list stays owned here and is freed by the next call, so callers neither free it nor keep it.
int splitHostList_(const char *text, char ***hosts, int *count, int *firstUnknown, int resolve)
{
    freeHostList();
    int capacity = 64;
    hostList = static_cast<char **>(calloc(static_cast<size_t>(capacity), sizeof(char *)));
    if (hostList == nullptr)
        return failWith(QZE_NO_MEM);
    if (firstUnknown != nullptr)
        *firstUnknown = 0;
    // A word never outgrows its text, so none is cut.
    std::string work = text != nullptr ? text : "";
    // One byte more than the text, so that even a single word filling all of it fits with its
    // terminator.
    std::string word(work.size() + 1, '\0');
    char *cursor = work.data();
    bool unknown = false;
    char official[1025];
    while (nextBracketWordInto_(&cursor, word.data(), static_cast<int>(word.size())) != nullptr) {
        const char *keep = word.c_str();
        // Words with brackets stand for a range of hosts, not a name to look up, so they are kept
        // as typed.
        bool range = mbStrchr_(keep, '[') != nullptr || mbStrchr_(keep, ']') != nullptr;
        if (!range && resolve && !(clusterNameTest != nullptr && clusterNameTest(keep) == 1)) {
            // A name too long for a host name is not one: it stays as typed.
            if (strlen(keep) <= HOST_NAME_MAX_ &&
                ns_getHostNameByName_(keep, official, sizeof official) != nullptr) {
                keep = official;
            } else {
                // The index of the first failure, taken before the word is stored. For hostA,
                // nosuch and hostB it is 1. Later failures leave it alone.
                if (!unknown && firstUnknown != nullptr)
                    *firstUnknown = hostCount;
                unknown = true;
            }
        }
        if (hostCount == capacity) {
            // The list doubles from 64 to 128 and so on. The result goes into grown first, because
            // after a failure the old block is still valid and freeHostList has to release it.
            void *grown = realloc(hostList, sizeof(char *) * static_cast<size_t>(capacity) * 2);
            if (grown == nullptr) {
                freeHostList();
                return failWith(QZE_NO_MEM);
            }
            hostList = static_cast<char **>(grown);
            capacity *= 2;
        }
        // A copy is needed because word and official are overwritten by the next round.
        char *copy = putstr_(keep);
        if (copy == nullptr) {
            freeHostList();
            return failWith(QZE_NO_MEM);
        }
        hostList[hostCount++] = copy;
    }
    if (hosts != nullptr)
        *hosts = hostList;
    if (count != nullptr)
        *count = hostCount;
    // Unknown hosts give -1, yet the full list and count have been handed over. A firstUnknown of
    // 0 has a meaning only with this failure, as it is also the starting value.
    return unknown ? failWith(QZE_BAD_HOST) : 0;
}

// op chooses which of the two ids is used; the last two arguments are ignored.
int qzmSetXUid(int uid, int euid, int op, int, int)
{
    if ((LogClassBits[0] & LC_TRACE) != 0)
        qz_logMsg(LOG_DEBUG, "%s: entering...", "qzmSetXUid");
    // The port layer's identity calls: they succeed only for a change that really happens.
    switch (op) {
    case QZ_SETUID_OP:
        return setuid(static_cast<qz_uid_t>(uid));
    case QZ_SETEUID_OP:
        return seteuid(static_cast<qz_uid_t>(euid));
    case QZ_SETREUID_OP:
        return setreuid(static_cast<qz_uid_t>(uid), static_cast<qz_uid_t>(euid));
    default:
        return failWith(QZE_BAD_ARGS);
    }
}

void qzmExecLog(const char *command)
{
    const char *mls = baseConfParams[QZM_MLS_LOG].value;
    // Nothing is logged unless the setting begins with y or Y, so \"yes\" works as well.
    if (mls == nullptr || (mls[0] != 'y' && mls[0] != 'Y'))
        return;
    char user[128] = "";
    // Without a user name the command is still logged, with an empty name.
    if (getQZMUser_(user, sizeof user) != 0)
        user[0] = '\0';
    syslog(LOG_INFO, "%s: user - %s cmd - '%s'", "qzmExecLog", user,
           command != nullptr ? command : "");
}

// Passes the call to the given exec function and returns its result unchanged; nothing is logged
// here.
intptr_t qzmExecWith(const char *path, const char *const *argv, qzExecFn exec)
{
    if (exec == nullptr)
        return failWith(QZE_BAD_ARGS);
    return exec(path, argv);
}

// Brings pool, port counters, mode and host list back to their starting state. Lists from
// splitHostList_ become invalid, while the lent tests stay registered.
void socketsReset_(void)
{
    closePoolRest();
    createSockPorts = ReservedPorts();
    zadazPorts = ReservedPorts();
    sockMode = 0;
    freeHostList();
}
}
