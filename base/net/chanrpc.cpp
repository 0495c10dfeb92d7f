// Channels put to use: client sockets (reserved ports counted down), connect with a time-out
// in the calling thread, the request/reply exchange, datagrams, buffered connections,
// accepting and server sockets.
#include "base/net/chanrpc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/net/chandeadline.h"
#include "base/net/chanplat.h"
#include "base/net/chanwindow.h"
#include "base/net/sockaddr.h"
#include "base/net/sockets.h"
#include "base/net/sockplat.h"
#include "base/env/confsvc.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/port/port.h"

namespace
{

constexpr int kMaxTries = 3000;
constexpr int kSendBufSize = 32768;
constexpr int kReservedTop = 1023;
constexpr int kReservedBottom = 512;
constexpr int kReservedCount = 512;
constexpr int kLargeReply = 1048576;
constexpr int kErrnoSendBase = 100000;
constexpr int kAddrTextSize = 128;
const char *const kRpc = "chanRpc_()";

// Where a reserved-port sequence stands; one per client-socket operation.
struct PortSeq {
    bool started = false;
    int next = 0;
};
PortSeq extSeq;
PortSeq inetSeq;

bool traceOrComm()
{
    return (LogClassBits[0] & (LC_TRACE | LC_COMM)) != 0;
}
bool commOrPerf()
{
    return (LogClassBits[0] & (LC_COMM | LC_PERFM)) != 0;
}
bool wouldBlock(int err)
{
    return err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINTR;
}

chanEntry *streamEntry(int chfd)
{
    chanEntry *e = chanEntry_(chfd);
    return e != nullptr && e->type == CHAN_STREAM ? e : nullptr;
}

// The peer text with its port for log lines; empty (or the fallback) when it cannot be printed.
const char *addrText(const struct sockaddr *addr, char *buf, const char *fallback, int withPort = 1)
{
    if (addr == nullptr || sockaddr_ntop(addr, buf, kAddrTextSize, withPort) == nullptr)
        return fallback;
    return buf;
}

// Closes the socket of a channel that could not be set up, keeping the socket error, and
// leaves the entry idle without socket for the next opener.
void dropSocket(chanEntry *e, QZ_SOCKET s)
{
    int err = qzSockError_();
    if (s != QZ_INVALID_SOCKET)
        qzSockClose_(s);
    portSetLastError_(static_cast<unsigned>(err));
    e->handle = QZ_INVALID_SOCKET;
    e->state = CH_IDLE;
    e->spare = 0;
}

// Binds a new client socket to any port, or to the next reserved port of seq (at most 512
// attempts); the index, or -1 with qzerrno 7 after closing the channel.
int bindClient(int chfd, int family, bool reserved, PortSeq *seq)
{
    chanEntry *e = chanEntry_(chfd);
    if (reserved) {
        if (!seq->started) {
            long seed = static_cast<long>(time(nullptr)) | chanProcessId_();
            seq->next = kReservedTop - static_cast<int>(seed & 0x1FF);
            seq->started = true;
        }
        if (seq->next < kReservedBottom)
            seq->next = kReservedTop;
    }
    qzSockAddr addr;
    memset(&addr, 0, sizeof addr);
    addr.ss_family = static_cast<decltype(addr.ss_family)>(family);
    auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
    sockaddr_setKind(sa, SOCKADDR_ANY);
    chanSetSendBuf_(e->handle, kSendBufSize);
    // Any port will do: let connect() choose it. A bind() that must choose searches the
    // ephemeral range past every port still held in TIME-WAIT, and a client that opens a
    // connection per request (the LIM's) holds thousands of them.
    if (!reserved && e->type == CHAN_STREAM)
        sockRawPortAtConnect_(e->handle);
    for (int attempt = 0; attempt < kReservedCount; attempt++) {
        int port = reserved ? seq->next-- : 0;
        sockaddr_setPort(sa, htons(static_cast<unsigned short>(port)));
        if (sockRawBind_(e->handle, sa, sockaddr_len(sa)) == 0)
            return chfd;
        int err = qzSockError_();
        errno = err;
        if (!reserved || (err != QZ_WSAEADDRINUSE && err != QZ_WSAEADDRNOTAVAIL))
            break;
        if (seq->next < kReservedBottom)
            seq->next = kReservedTop;
    }
    chanClose_(chfd);
    qzerrno = QZE_SOCK_SYS;
    return -1;
}

int clientSocket(int family, int type, int protocol, int options, PortSeq *seq)
{
    if (family != AF_INET && family != AF_INET6) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    int chfd = chanFreeEntry_();
    if (chfd < 0) {
        qzerrno = QZE_NO_CHAN;
        return -1;
    }
    chanEntry *e = chanEntry_(chfd);
    e->type = type == SOCK_STREAM ? CHAN_STREAM : CHAN_DGRAM;
    if (nonPrivilegedPorts())
        options &= ~CHAN_OP_PPORT;
    QZ_SOCKET s = sockRawOpen_(family, type, protocol);
    if (s == QZ_INVALID_SOCKET) {
        errno = qzSockError_();
        qz_logMsg(LOG_ERR,
                  "chanClientSock: socket call failed errno=%d AF_INET=%d SOCK_STREAM=%d "
                  "domain=%d type=%d",
                  errno, 2, 1, family, type);
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    e->handle = s;
    e->state = CH_IDLE;
    e->spare = 0;
    return bindClient(chfd, family, (options & CHAN_OP_PPORT) != 0, seq);
}

// A connect that failed with err: errno and the socket error say why (address in use as
// connection refused), qzerrno 70.
int connectFailed(int chfd, const struct sockaddr *peer, int err)
{
    char text[kAddrTextSize];
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG, "chanConnect_: connected failed with error=%d, peer=%s, chfd=%d", err,
                  addrText(peer, text, ""), chfd);
    if (err == QZ_WSAEADDRINUSE)
        err = QZ_WSAECONNREFUSED;
    return qzFailSys_(QZE_CONN_SYS, err);
}

// A connect within the time-out, without a second thread; the socket is blocking again after.
int timedConnect(int chfd, QZ_SOCKET s, const struct sockaddr *peer, int len, int timeoutMs)
{
    if (sockConnectBy_(s, peer, len, timeoutMs) == 0)
        return 0;
    return qzerrno == QZE_CONN_SYS ? connectFailed(chfd, peer, errno) : -1;
}

int connectChannel(int chfd, const struct sockaddr *peer, int len, int timeout, const char *fmt)
{
    chanEntry *e = chanEntry_(chfd);
    if (e == nullptr || e->state != CH_IDLE) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    char text[kAddrTextSize];
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG2, fmt, chfd, addrText(peer, text, ""), timeout);
    int rc = 0;
    // A negative time-out waits as long as the system does.
    if (e->type == CHAN_DGRAM || timeout <= 0) {
        if (qzSockConnect_(e->handle, peer, len) != 0) {
            int err = qzSockError_();
            errno = err;
            qzerrno =
                e->type == CHAN_STREAM && err == QZ_WSAETIMEDOUT ? QZE_TIME_OUT : QZE_CONN_SYS;
            return -1;
        }
    } else {
        rc = timedConnect(chfd, e->handle, peer, len, timeout);
    }
    if (rc == 0)
        e->state = CH_CONN;
    return rc;
}

// Exactly len bytes however small the pieces they arrive in: at most timeoutMs (no limit when 0
// or less) without a byte arriving, and nothing after deadlineMs (none when 0). -1 with
// qzerrno: a time-out past either bound, else the failure with errno saying which (a closed
// connection as reset).
int readTimed(int chfd, char *buf, int len, int timeoutMs, long long deadlineMs)
{
    chanEntry *e = streamEntry(chfd);
    if (e == nullptr) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    return sockReadBy_(e->handle, buf, len, timeoutMs, deadlineMs);
}

// Exactly len bytes out within the same bounds; errno the socket error plus 100000 when the
// send failed, qzerrno 12 past a bound and 2 otherwise.
int writeTimed(int chfd, const char *buf, int len, int timeoutMs, long long deadlineMs)
{
    chanEntry *e = streamEntry(chfd);
    if (e == nullptr)
        return -1;
    if (sockWriteBy_(e->handle, buf, len, timeoutMs, deadlineMs) == len)
        return len;
    if (qzerrno != QZE_SELECT_SYS)
        errno += kErrnoSendBase;
    return -1;
}

// The reply body: exactly length bytes, paced by what arrives (chanPace), into a buffer that
// grows as they come, so that an announced length alone never buys time or memory.
char *readBody(int chfd, int length, int timeoutMs)
{
    chanEntry *e = streamEntry(chfd);
    if (e == nullptr) {
        qzerrno = QZE_INTERNAL;
        return nullptr;
    }
    int got = 0;
    char *data = sockReadBodyPaced_(e->handle, length, timeoutMs, &got);
    if (data == nullptr && qzerrno != QZE_NO_MEM && commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: read only %d bytes", kRpc, got);
    return data;
}

// Exactly one header's bytes, then their decode: qzerrno 2 for a short read, 12 when they did
// not come within the time-out, 1 when they do not decode.
int readReplyHeader(int chfd, QZMHeader *hdr, int timeoutMs)
{
    char buf[QZM_HDR_SIZE_STRICT];
    const int size = getHdrSize_();
    if (readTimed(chfd, buf, size, timeoutMs, chanDeadline_(timeoutMs, 0)) != size)
        return -1;
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_DECODE);
    if (!xdr_AVUHeader(&xdrs, hdr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    return 0;
}

// The request and its extra block, all within the send bound: the time-out (the I/O time-out
// when none is given) plus the floor rate's time for every byte.
int sendRequest(int chfd, const chanBuf *in, int timeoutMs)
{
    if (commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: sending %d bytes", kRpc, in->len);
    // A node made by chanAllocBuf_ links to itself: no extra block.
    const chanBuf *extra = in->forw != nullptr && in->forw != in ? in->forw : nullptr;
    const int sendTimeout = timeoutMs > 0 ? timeoutMs : chanSendTimeoutDefault_();
    long long bytes = static_cast<long long>(in->len) + (extra != nullptr ? 4LL + extra->len : 0);
    const long long deadline = chanDeadline_(sendTimeout, bytes);
    auto failed = [] {
        if (qzerrno != QZE_TIME_OUT) {
            // errno stays the send's socket error plus 100000, which "%m" names.
            const int sendErr = errno;
            qzFailSys_(QZE_MSG_SYS, qzSockError_());
            errno = sendErr;
        }
        return -1;
    };
    if (writeTimed(chfd, in->data, in->len, sendTimeout, deadline) != in->len)
        return failed();
    if (extra == nullptr)
        return 0;
    if ((LogClassBits[0] & LC_COMM) != 0)
        qz_logMsg(LOG_DEBUG1, "%s: sending %d extra bytes", kRpc, extra->len);
    uint32_t word = htonl(static_cast<uint32_t>(extra->len));
    char lenWord[4];
    memcpy(lenWord, &word, sizeof lenWord);
    if (writeTimed(chfd, lenWord, 4, sendTimeout, deadline) != 4 ||
        writeTimed(chfd, extra->data, extra->len, sendTimeout, deadline) != extra->len)
        return failed();
    return 0;
}

int sendDgram(int chfd, const char *buf, int len, const struct sockaddr *peer, int peerLen,
              const char *fmt)
{
    chanEntry *e = chanEntry_(chfd);
    if (e == nullptr || e->type != CHAN_DGRAM) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    char text[kAddrTextSize];
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG3, fmt, len, addrText(peer, text, ""), chfd);
    int sent = -1;
    if (e->state == CH_CONN)
        sent = qzSockSend_(e->handle, buf, len);
    else if (peer != nullptr && peerLen > 0)
        sent = chanSendTo_(e->handle, buf, len, peer, peerLen);
    if (sent < 0)
        return qzFailSys_(QZE_MSG_SYS, qzSockError_());
    return 0;
}

// One datagram, at once (timeout < 0) or after waiting for it: its length, or -1. The sender
// goes to peer (peerSize bytes at most) unless the channel is connected.
struct DgramTexts {
    const char *receive;
    const char *from;
    bool resetMeansDown; // an idle channel's reset also says the peer's port is closed
    int fromWithPort;
};

int rcvDgram(int chfd, char *buf, int len, struct sockaddr *peer, size_t peerSize, int timeout,
             const DgramTexts &texts)
{
    chanEntry *e = chanEntry_(chfd);
    if (e == nullptr || e->type != CHAN_DGRAM) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    if (traceOrComm())
        qz_logMsg(LOG_DEBUG2, texts.receive, chfd, timeout);
    const bool connected = e->state == CH_CONN;
    qzSockAddr from;
    memset(&from, 0, sizeof from);
    int fromLen = connected ? 0 : static_cast<int>(sizeof from);
    auto *fromAddr = reinterpret_cast<struct sockaddr *>(&from);
    if (timeout >= 0) {
        int rc = qzSockWaitReadable_(e->handle, timeout > 0 ? timeout : -1);
        if (rc < 0)
            return qzFailSys_(QZE_SELECT_SYS, qzSockError_());
        if (rc == 0) {
            qzerrno = QZE_TIME_OUT;
            return -1;
        }
    }
    int got = chanRecvFrom_(e->handle, buf, len, fromAddr, &fromLen);
    if (got < 0) {
        int err = qzSockError_();
        bool down = timeout >= 0 &&
                    ((connected && err == QZ_WSAECONNREFUSED) ||
                     (texts.resetMeansDown && e->state == CH_IDLE && err == QZ_WSAECONNRESET));
        return qzFailSys_(down ? QZE_LIM_DOWN : QZE_MSG_SYS, err);
    }
    if (timeout < 0 && (LogClassBits[0] & (LC_COMM | LC_XDR)) != 0) {
        char text[kAddrTextSize];
        qz_logMsg(
            LOG_DEBUG, texts.from,
            addrText(fromLen > 0 ? fromAddr : nullptr, text, "<unknown>", texts.fromWithPort));
    }
    if (peer != nullptr && fromLen > 0)
        memcpy(peer, &from, peerSize < sizeof from ? peerSize : sizeof from);
    return got;
}

int openBuffered(struct sockaddr *peer, unsigned short port, int options, const char *name)
{
    int chfd = chanFreeEntry_();
    if (chfd < 0) {
        chanerr = CHANE_NOCHAN;
        return -1;
    }
    chanEntry *e = chanEntry_(chfd);
    e->type = CHAN_STREAM;
    sockaddr_setPort(peer, port);
    int saved = setSockMode_((options & CHAN_OP_PPORT) != 0 ? 3 : 1);
    int sock = CreateSock_(peer->sa_family, SOCK_STREAM);
    setSockMode_(saved);
    QZ_SOCKET s = sock < 0 ? QZ_INVALID_SOCKET : static_cast<QZ_SOCKET>(sock);
    int rc = -1;
    int err = qzSockError_();
    if (s != QZ_INVALID_SOCKET && qzSockSetNonBlocking_(s, 1) == 0) {
        rc = qzSockConnect_(s, peer, sockaddr_len(peer));
        err = rc == 0 ? 0 : qzSockError_();
    }
    if (rc == 0) {
        e->handle = s;
        e->state = CH_CONN;
        e->spare = 0;
        if (chanMakeQueues_(chfd) == 0)
            return chfd;
        dropSocket(e, s);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    if (s != QZ_INVALID_SOCKET && (err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINPROGRESS)) {
        e->handle = s;
        e->state = CH_WAIT;
        return chfd;
    }
    qz_logMsg(LOG_ERR, "%s: connect() failed, cc=%d, errno=%d", name, rc, err);
    qzSockAddr local;
    int localLen = static_cast<int>(sizeof local);
    auto *localAddr = reinterpret_cast<struct sockaddr *>(&local);
    if (s != QZ_INVALID_SOCKET && sockRawLocalAddr_(s, localAddr, &localLen) == 0) {
        char ltext[kAddrTextSize];
        char ptext[kAddrTextSize];
        qz_logMsg(LOG_ERR, "chanOpen: connect() failed, laddr=%s, addr=%s",
                  addrText(localAddr, ltext, "<unknown>"), addrText(peer, ptext, "<unknown>"));
    }
    portSetLastError_(static_cast<unsigned>(err));
    dropSocket(e, s);
    chanerr = CHANE_CONNECT;
    return -1;
}

// A connected stream channel of a socket; on failure the socket stays with the caller.
int attachSocket(QZ_SOCKET s, int options)
{
    int chfd = chanFreeEntry_();
    if (chfd < 0) {
        qzerrno = QZE_NO_CHAN;
        return -1;
    }
    if ((options & CHAN_OP_NONBLOCK) != 0 && qzSockSetNonBlocking_(s, 1) < 0) {
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    chanEntry *e = chanEntry_(chfd);
    e->handle = s;
    e->type = CHAN_STREAM;
    e->state = CH_CONN;
    if ((options & CHAN_OP_RAW) == 0 && chanMakeQueues_(chfd) < 0) {
        e->handle = QZ_INVALID_SOCKET;
        e->state = CH_IDLE;
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return chfd;
}

int acceptChannel(int chfd, struct sockaddr *from, size_t fromSize, const char *name)
{
    chanEntry *e = chanEntry_(chfd);
    if (e == nullptr || e->type != CHAN_LISTEN) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    qzSockAddr addr;
    memset(&addr, 0, sizeof addr);
    int addrLen = static_cast<int>(fromSize);
    QZ_SOCKET s = qzSockAccept_(e->handle, reinterpret_cast<struct sockaddr *>(&addr), &addrLen);
    if (s == QZ_INVALID_SOCKET) {
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    if (from != nullptr)
        memcpy(from, &addr, fromSize);
    int c = attachSocket(s, CHAN_OP_NONBLOCK);
    if (c < 0 && qzSockClose_(s) != 0)
        qz_logMsg(LOG_ERR, "%s: closesocket failed, ret=%d code=%d", name, -1, qzSockError_());
    return c;
}

// Listens (backlog > 0) and records a bound server socket: the index, or -3.
int finishServer(int chfd, QZ_SOCKET s, int type, int backlog, bool v6)
{
    sockRawNoInherit_(s);
    if (backlog > 0 && sockRawListen_(s, backlog) != 0) {
        qzSockClose_(s);
        qzerrno = QZE_SOCK_SYS;
        return -3;
    }
    chanEntry *e = chanEntry_(chfd);
    e->handle = s;
    e->state = CH_LISTEN;
    e->spare = 0;
    e->type = type == SOCK_DGRAM ? CHAN_DGRAM : CHAN_LISTEN;
    e->dgramV6 = type == SOCK_DGRAM && v6 ? 1 : 0;
    return chfd;
}

} // namespace

extern "C" {

int chanClientSocketExt_(int family, int type, int protocol, int options)
{
    return clientSocket(family, type, protocol, options, &extSeq);
}

int chanClientSocket_(int family, int type, int options)
{
    if (family != AF_INET) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    return clientSocket(family, type, 0, options, &inetSeq);
}

int chanConnectExt_(int chfd, const struct sockaddr *peer, int timeout, int)
{
    return connectChannel(chfd, peer, sockaddr_len(peer), timeout,
                          "chanConnectExt_: Connecting chan=%d to peer %s timeout %d");
}

int chanConnect_(int chfd, const struct sockaddr_in *peer, int timeout)
{
    return connectChannel(chfd, reinterpret_cast<const struct sockaddr *>(peer),
                          static_cast<int>(sizeof(struct sockaddr_in)), timeout,
                          "chanConnect_: Connecting chan=%d to peer %s timeout %d");
}

int chanRpc_(int chfd, chanBuf *in, chanBuf *out, QZMHeader *hdr, int timeout)
{
    if ((LogClassBits[0] & LC_COMM) != 0)
        qz_logMsg(LOG_DEBUG1, "%s: Entering ... chfd=%d", kRpc, chfd);
    if (in != nullptr && sendRequest(chfd, in, timeout) < 0)
        return -1;
    if (out == nullptr)
        return 0;
    out->data = nullptr;
    out->len = 0;
    if (commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: waiting for reply timeout=%d ms", kRpc, timeout);
    int rc = qzSockWaitReadable_(chanToSock_(chfd), timeout > 0 ? timeout : -1);
    if (rc == 0) {
        qzerrno = QZE_TIME_OUT;
        return -1;
    }
    if (rc < 0)
        return qzFailSys_(QZE_SELECT_SYS, qzSockError_());
    if (commOrPerf())
        qz_logMsg(LOG_DEBUG2, "%s: reading reply header", kRpc);
    if (readReplyHeader(chfd, hdr, timeout) < 0)
        return -1;
    int length = hdr->length;
    if (length > kLargeReply && commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: reading reply size=%d", kRpc, length);
    if (static_cast<uint32_t>(length) > CHAN_MAX_BODY) {
        qzerrno = QZE_PROTOCOL;
        return -1;
    }
    out->len = length;
    if (length > 0) {
        out->data = readBody(chfd, length, timeout);
        if (out->data == nullptr)
            return -1;
    }
    if (commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: Leaving...repy_size=%d", kRpc, length);
    return 0;
}

int chanRead_(int chfd, char *buf, int len)
{
    chanEntry *e = streamEntry(chfd);
    if (e == nullptr) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    int done = 0;
    for (int tries = 0; done < len && tries < kMaxTries; tries++) {
        int n = qzSockRecv_(e->handle, buf + done, len - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) {
            errno = QZ_WSAECONNRESET;
            return -1;
        }
        int err = qzSockError_();
        if (wouldBlock(err))
            continue;
        return qzFailSys_(QZE_SOCK_SYS, err);
    }
    return done == len ? len : -1;
}

int chanWrite_(int chfd, const char *buf, int len)
{
    // A peer that stops reading must not hold the write: the I/O time-out bounds each wait.
    const int timeout = chanSendTimeoutDefault_();
    return writeTimed(chfd, buf, len, timeout, chanDeadline_(timeout, len));
}

int chanSendDgramExt_(int chfd, const char *buf, int len, const struct sockaddr *peer)
{
    return sendDgram(chfd, buf, len, peer, peer != nullptr ? sockaddr_len(peer) : 0,
                     "chanSendDgramExt_: Sending message size=%d peer=%s chan=%d");
}

int chanSendDgram_(int chfd, const char *buf, int len, const struct sockaddr_in *peer)
{
    return sendDgram(chfd, buf, len, reinterpret_cast<const struct sockaddr *>(peer),
                     peer != nullptr ? static_cast<int>(sizeof *peer) : 0,
                     "chanSendDgram_: Sending message size=%d peer=%s chan=%d");
}

int chanRcvDgramExt_(int chfd, char *buf, int len, struct sockaddr *peer, int timeout)
{
    static const DgramTexts texts = {"chanRcvDgramExt_: Receive on chan %d timeout=%d",
                                     "chanRcvDgramExt_: datagram comes from <%s>", true, 1};
    return rcvDgram(chfd, buf, len, peer, QZ_SOCKADDR_SIZE, timeout, texts);
}

int chanRcvDgram_(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout)
{
    static const DgramTexts texts = {"chanRcvDgram_: Receive on chan %d timeout=%d",
                                     "chanRcvDgram_: datagram is from <%s>", false, 0};
    return rcvDgram(chfd, buf, len, reinterpret_cast<struct sockaddr *>(peer), sizeof *peer,
                    timeout, texts);
}

int chanOpen(uint32_t addr, unsigned short port, int options)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = addr;
    return openBuffered(reinterpret_cast<struct sockaddr *>(&peer), port, options, "chanOpen");
}

int chanOpenExt_(const struct sockaddr *addr, unsigned short port, int options)
{
    int len = addr != nullptr ? sockaddr_len(addr) : -1;
    if (len < 0) {
        chanerr = CHANE_NOADDR;
        return -1;
    }
    qzSockAddr peer;
    memset(&peer, 0, sizeof peer);
    memcpy(&peer, addr, static_cast<size_t>(len));
    return openBuffered(reinterpret_cast<struct sockaddr *>(&peer), port, options, "chanOpenExt_");
}

int chanOpenSock_(QZ_SOCKET s, int options)
{
    int chfd = attachSocket(s, options);
    if (chfd < 0 && qzerrno == QZE_NO_MEM)
        qzSockClose_(s);
    return chfd;
}

int chanAccept_(int chfd, struct sockaddr_in *from)
{
    return acceptChannel(chfd, reinterpret_cast<struct sockaddr *>(from), sizeof *from,
                         "chanAccept_");
}

int chanAcceptExt_(int chfd, struct sockaddr *from)
{
    return acceptChannel(chfd, from, QZ_SOCKADDR_SIZE, "chanAcceptExt_");
}

int chanServSocketExt_(int type, unsigned short port, int backlog, int options)
{
    int chfd = chanFreeEntry_();
    if (chfd < 0) {
        qzerrno = QZE_NO_CHAN;
        return -1;
    }
    int family = ipv6Usable_() == 1 ? AF_INET6 : AF_INET;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfoPort_(nullptr, port, AI_PASSIVE, family, type, &list);
    if (rc != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", "chanServSocketExt_", "getaddrinfo",
                  gai_strerror(rc));
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    QZ_SOCKET s = QZ_INVALID_SOCKET;
    bool v6 = false;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        s = sockRawOpen_(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == QZ_INVALID_SOCKET)
            continue;
        if ((options & CHAN_OP_EXCLUSIVE) != 0)
            sockRawExclusiveAddr_(s);
        if (sockRawBind_(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
            v6 = ai->ai_family == AF_INET6;
            break;
        }
        errno = qzSockError_();
        qzSockClose_(s);
        s = QZ_INVALID_SOCKET;
    }
    freeaddrinfo(list);
    if (s == QZ_INVALID_SOCKET) {
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    return finishServer(chfd, s, type, backlog, v6);
}

int chanServSocket_(int type, unsigned short port, int backlog, int options)
{
    int chfd = chanFreeEntry_();
    if (chfd < 0) {
        qzerrno = QZE_NO_CHAN;
        return -1;
    }
    QZ_SOCKET s = sockRawOpen_(AF_INET, type, 0);
    if (s == QZ_INVALID_SOCKET) {
        errno = qzSockError_();
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    if ((options & CHAN_OP_EXCLUSIVE) != 0)
        sockRawReuseAddr_(s);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (sockRawBind_(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        errno = qzSockError_();
        qzSockClose_(s);
        qzerrno = QZE_SOCK_SYS;
        return -2;
    }
    return finishServer(chfd, s, type, backlog, false);
}
}
