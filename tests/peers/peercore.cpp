// The test peers' server core: one thread, one datagram socket and one listening socket on the
// same loopback port, stream connections read into whole messages, answers carried out in
// order at their time. Everything it holds goes when it stops.
#include "tests/peers/peercore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/net/sockaddr.h"
#include "base/net/sockplat.h"
#include "base/wire/xdr.h"

namespace qzpeer
{

namespace
{

using Clock = std::chrono::steady_clock;

// Runs a small server for tests: start() binds a stream and a datagram socket to one port and
// launches a thread in serve(), which waits in select, reads requests and passes them to the
// handler. handle() queues the actions the handler returns, and runDue() carries them out once
// their time has come. Connections and queued actions belong to the server thread and have no
// lock, so stop() joins it before clearing them. Requests to open or close the listener cross
// threads under ctlMutex_. Connections are looked up by id, as the vector holding them may shift.
constexpr int kTickMs = 20;
// Attempts at finding a port free for both protocols; used up only when start() is given port 0.
constexpr int kBindTries = 32;
constexpr int kRecvChunk = 4096;
constexpr int kBacklog = 16;
constexpr auto kControlWait = std::chrono::seconds(5);

// Loopback only: a test peer never listens where anything but this machine can reach it.
bool loopbackAddr(const std::string &host, unsigned short port, sockaddr_storage *out, int *len)
{
    memset(out, 0, sizeof *out);
    auto *sa = reinterpret_cast<struct sockaddr *>(out);
    if (sockaddr_pton(sa, host.c_str()) != 0)
        return false;
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(sa);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127)
            return false;
    } else if (!sockaddr_isKind(sa, SOCKADDR_LOOPBACK)) {
        return false;
    }
    sockaddr_setPort(sa, htons(port));
    *len = sockaddr_len(sa);
    return *len > 0;
}

std::string textOf(const sockaddr_storage *addr)
{
    char text[128];
    const char *t =
        sockaddr_ntop(reinterpret_cast<const struct sockaddr *>(addr), text, sizeof text, 1);
    return t != nullptr ? t : "?";
}

// Resets the caller's variable, so closing the same one twice does nothing the second time.
void closeSock(QZ_SOCKET &s)
{
    if (s != QZ_INVALID_SOCKET)
        qzSockClose_(s);
    s = QZ_INVALID_SOCKET;
}

QZ_SOCKET openListener(const sockaddr_storage &addr, int len)
{
    QZ_SOCKET s = sockRawOpen_(addr.ss_family, SOCK_STREAM, 0);
    if (s == QZ_INVALID_SOCKET)
        return s;
    sockRawReuseAddr_(s);
    // closeSock also resets s, so a failure here is returned as an invalid socket.
    if (sockRawBind_(s, reinterpret_cast<const struct sockaddr *>(&addr), len) != 0 ||
        sockRawListen_(s, kBacklog) != 0)
        closeSock(s);
    return s;
}

// A send may take only part of the bytes: of 10, perhaps 4 first and then the other 6. False means
// that the peer may have received a part.
bool sendAll(QZ_SOCKET s, const std::vector<char> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = qzSockSend_(s, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The header of a message at the front of bytes: 1, 0 when more bytes are needed, -1 when
// they are no header.
int headerOf(const char *bytes, size_t n, QZMHeader *hdr)
{
    size_t size = static_cast<size_t>(getHdrSize_());
    if (n < size)
        return 0;
    XDR xs;
    xdrmem_create(&xs, const_cast<char *>(bytes), static_cast<uint32_t>(size), XDR_DECODE);
    return xdr_AVUHeader(&xs, hdr) ? 1 : -1;
}

} // namespace

PeerServer::PeerServer(Handler handler) : handler_(std::move(handler)) {}

PeerServer::~PeerServer()
{
    stop();
}

// Both sockets must share one port. The stream socket is bound first, its actual port is read
// back, and the datagram socket is bound to that. With port 0 a clash on the datagram side closes
// both and tries again with another free port; a fixed port gets a single attempt.
bool PeerServer::start(const std::string &host, unsigned short port)
{
    if (running() || !peerNetStart())
        return false;
    sockaddr_storage addr{};
    int len = 0;
    if (!loopbackAddr(host, port, &addr, &len))
        return false;
    for (int i = 0; i < kBindTries; i++) {
        QZ_SOCKET tcp = openListener(addr, len);
        if (tcp == QZ_INVALID_SOCKET) {
            if (port != 0)
                return false;
            continue;
        }
        sockaddr_storage bound{};
        int boundLen = sizeof bound;
        sockRawLocalAddr_(tcp, reinterpret_cast<struct sockaddr *>(&bound), &boundLen);
        QZ_SOCKET udp = sockRawOpen_(addr.ss_family, SOCK_DGRAM, 0);
        if (udp != QZ_INVALID_SOCKET &&
            sockRawBind_(udp, reinterpret_cast<struct sockaddr *>(&bound), boundLen) == 0) {
            host_ = host;
            port_ = ntohs(sockaddr_getPort(reinterpret_cast<struct sockaddr *>(&bound)));
            udp_ = udp;
            listen_ = tcp;
            stop_ = false;
            // Set before the thread starts, so that its first applyListening() finds nothing to
            // do.
            wantListening_ = listeningApplied_ = true;
            thread_ = std::thread(&PeerServer::serve, this);
            return true;
        }
        closeSock(udp);
        closeSock(tcp);
        if (port != 0)
            return false;
    }
    return false;
}

// Does nothing when no thread was started. The join has to come first, since the server thread
// uses the sockets and lists without a lock. Actions still waiting for their time are discarded
// unsent.
void PeerServer::stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
    closeSock(udp_);
    closeSock(listen_);
    for (Conn &c : conns_)
        closeSock(c.sock);
    conns_.clear();
    pending_.clear();
}

// Hands the change to the server thread, which owns the listener while it runs, and waits until
// applyListening() reports it handled. Connections already accepted stay open.
bool PeerServer::setListening(bool on)
{
    std::unique_lock<std::mutex> lock(ctlMutex_);
    wantListening_ = on;
    listeningApplied_ = false;
    if (!running()) {
        // applyListening() takes the same mutex, which is not recursive, so it must be free before
        // the call.
        lock.unlock();
        applyListening();
        return (listen_ != QZ_INVALID_SOCKET) == on;
    }
    // The predicate guards against spurious wakeups, and the limit keeps a test from hanging if
    // the thread is stuck in a handler.
    ctlCv_.wait_for(lock, kControlWait, [this] { return listeningApplied_; });
    const bool applied = listeningApplied_;
    lock.unlock();
    // wine closes a listening socket behind the caller's back; give it time to be gone, so
    // that the next connect is refused rather than half accepted.
    if (!on)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return applied;
}

void PeerServer::applyListening()
{
    std::lock_guard<std::mutex> lock(ctlMutex_);
    if (listeningApplied_)
        return;
    if (!wantListening_) {
        closeSock(listen_);
    } else if (listen_ == QZ_INVALID_SOCKET) {
        sockaddr_storage addr{};
        int len = 0;
        // Uses the port that start() settled on, so that even a server started with port 0 comes
        // back at the same address.
        if (loopbackAddr(host_, port_, &addr, &len))
            listen_ = openListener(addr, len);
    }
    listeningApplied_ = true;
    ctlCv_.notify_all();
}

void PeerServer::serve()
{
    while (!stop_) {
        // Done at the top of each round, before the descriptor set is built, so that a listener
        // just closed is not passed to select.
        applyListening();
        fd_set rd;
        FD_ZERO(&rd);
        QZ_SOCKET top = udp_;
        FD_SET(udp_, &rd);
        if (listen_ != QZ_INVALID_SOCKET) {
            FD_SET(listen_, &rd);
            top = std::max(top, listen_);
        }
        for (const Conn &c : conns_) {
            FD_SET(c.sock, &rd);
            top = std::max(top, c.sock);
        }
        // Bounds the sleep so that stop_ and listener changes are noticed within about 20 ms. A
        // pending action shortens it: one due in 5 ms gives a wait of at most 5, and an overdue
        // one gives 0.
        long waitMs = kTickMs;
        for (const Pending &p : pending_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - Clock::now());
            waitMs = std::min<long>(waitMs, std::max<long>(0, static_cast<long>(left.count())));
        }
        struct timeval tv = {0, static_cast<decltype(tv.tv_usec)>(waitMs * 1000)};
        int ready = select(static_cast<int>(top + 1), &rd, nullptr, nullptr, &tv);
        if (ready > 0) {
            if (FD_ISSET(udp_, &rd))
                takeDatagram();
            if (listen_ != QZ_INVALID_SOCKET && FD_ISSET(listen_, &rd))
                takeConnection();
            // Ids are gathered before any reading, since readConn() can lead to entries being
            // erased from conns_ while it would be iterated.
            std::vector<long> readable;
            for (const Conn &c : conns_) {
                if (FD_ISSET(c.sock, &rd))
                    readable.push_back(c.id);
            }
            // Answers may close connections on the way: look each one up by its id.
            for (long id : readable) {
                Conn *c = findConn(id);
                if (c != nullptr && !readConn(*c))
                    dropConn(id);
            }
        }
        // Runs after a timeout too, or delayed answers would wait for the next traffic.
        runDue();
    }
}

void PeerServer::takeDatagram()
{
    std::vector<char> &buf = dgram_;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    int n = static_cast<int>(recvfrom(udp_, buf.data(), static_cast<int>(buf.size()), 0,
                                      reinterpret_cast<struct sockaddr *>(&from), &fromLen));
    if (n < 0)
        return;
    Request req;
    req.tcp = false;
    // A datagram has to hold a complete header; a shorter one is counted as malformed, as there is
    // no later data to wait for.
    if (headerOf(buf.data(), static_cast<size_t>(n), &req.hdr) != 1) {
        malformed_++;
        return;
    }
    size_t size = static_cast<size_t>(getHdrSize_());
    // The body is whatever follows the header in the datagram; the length word is not consulted.
    req.body.assign(buf.data() + size, buf.data() + n);
    req.from = textOf(&from);
    // Connection id 0 marks a datagram request, whose answers go to the sender's address.
    handle(req, &from, static_cast<int>(fromLen), 0);
}

void PeerServer::takeConnection()
{
    sockaddr_storage from{};
    int fromLen = sizeof from;
    QZ_SOCKET s = qzSockAccept_(listen_, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
    if (s == QZ_INVALID_SOCKET)
        return;
    peerNoDelay(s);
    conns_.push_back(Conn{nextConnId_++, s, textOf(&from), {}});
}

// Does one receive, then handles each complete message in the buffer, as one chunk may hold
// several or only part of one. False tells the caller to drop the connection: the peer closed it,
// the receive failed or the header was bad.
bool PeerServer::readConn(Conn &c)
{
    char chunk[kRecvChunk];
    int n = qzSockRecv_(c.sock, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    c.buf.insert(c.buf.end(), chunk, chunk + n);
    // Copied because c may dangle once handle() has changed conns_.
    long id = c.id;
    std::string from = c.from;
    for (;;) {
        // handle() may close connections and move the vector: find ours again each time.
        Conn *now = findConn(id);
        // An answer already closed this connection, so nothing is left for the caller to drop.
        if (now == nullptr)
            return true;
        std::vector<char> &buf = now->buf;
        Request req;
        req.tcp = true;
        int got = headerOf(buf.data(), buf.size(), &req.hdr);
        if (got == 0)
            return true;
        // Checked before the length is added up or waited for: a negative one would turn into a
        // huge size_t, and an oversized one would let the buffer grow without limit.
        if (got < 0 || req.hdr.length < 0 || req.hdr.length > kMaxPeerBody) {
            malformed_++;
            return false;
        }
        size_t size = static_cast<size_t>(getHdrSize_());
        size_t total = size + static_cast<size_t>(req.hdr.length);
        // The partial message stays in buf until more arrives. With a length of 10, nothing is
        // taken out before the header and all 10 bytes are there.
        if (buf.size() < total)
            return true;
        req.body.assign(buf.begin() + static_cast<long>(size),
                        buf.begin() + static_cast<long>(total));
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
        req.from = from;
        handle(req, nullptr, 0, id);
    }
}

void PeerServer::handle(const Request &req, const sockaddr_storage *to, int toLen, long connId)
{
    auto due = Clock::now();
    for (Action &a : handler_(req)) {
        // The due time never falls below that of the action before, which keeps the handler's
        // order. Delays count from now and do not add up: delays of 50 and then 10 ms make both
        // due at about 50.
        due = std::max(due, Clock::now() + std::chrono::milliseconds(a.delayMs));
        Pending p{due, {}, toLen, connId, std::move(a)};
        if (to != nullptr)
            p.to = *to;
        pending_.push_back(std::move(p));
    }
    // Carries out undelayed actions at once. This may close the very connection the request came
    // on, so callers must look it up again.
    runDue();
}

void PeerServer::runDue()
{
    auto now = Clock::now();
    std::vector<Pending> later;
    std::vector<Pending> work;
    // Takes the whole list out first, so that pending_ is not changed while it is walked.
    work.swap(pending_);
    for (Pending &p : work) {
        if (p.due <= now)
            carryOut(p);
        else
            later.push_back(std::move(p));
    }
    // carryOut adds nothing, so what is left keeps its order.
    pending_ = std::move(later);
}

void PeerServer::carryOut(const Pending &p)
{
    if (p.connId == 0) {
        if (p.action.kind == Action::Send)
            sendto(udp_, p.action.bytes.data(), static_cast<int>(p.action.bytes.size()), 0,
                   reinterpret_cast<const struct sockaddr *>(&p.to), p.toLen);
        return;
    }
    Conn *c = findConn(p.connId);
    if (c == nullptr)
        return;
    // Only a send that went out whole keeps the connection. Any other kind of action, and a failed
    // send, falls through to the drop.
    if (p.action.kind == Action::Send && sendAll(c->sock, p.action.bytes))
        return;
    dropConn(p.connId);
}

// The pointer is valid only until conns_ next changes, so it should not be kept across handle() or
// dropConn().
PeerServer::Conn *PeerServer::findConn(long id)
{
    for (Conn &c : conns_) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// An id that is already gone is ignored.
void PeerServer::dropConn(long id)
{
    auto it =
        std::find_if(conns_.begin(), conns_.end(), [id](const Conn &c) { return c.id == id; });
    if (it == conns_.end())
        return;
    closeSock(it->sock);
    conns_.erase(it);
}

// Sends one datagram from a chosen loopback address through a socket of its own, without a
// PeerServer. Both ends must be loopback, and to has the form host:port. With fromPort 0 the
// system picks the port.
bool sendDatagramFrom(const std::string &fromHost, const std::string &to,
                      const std::vector<char> &bytes, unsigned short fromPort)
{
    sockaddr_storage from{};
    int fromLen = 0;
    sockaddr_storage dest{};
    // The last colon splits host from port, so an address with colons of its own stays whole:
    // ::1:5000 gives ::1 and 5000.
    size_t colon = to.rfind(':');
    if (!peerNetStart() || !loopbackAddr(fromHost, fromPort, &from, &fromLen) ||
        colon == std::string::npos ||
        !loopbackAddr(to.substr(0, colon),
                      static_cast<unsigned short>(strtoul(to.c_str() + colon + 1, nullptr, 10)),
                      &dest, &fromLen))
        return false;
    QZ_SOCKET s = sockRawOpen_(from.ss_family, SOCK_DGRAM, 0);
    if (s == QZ_INVALID_SOCKET)
        return false;
    // Worked out again because the second loopbackAddr() call overwrote fromLen with the
    // destination's length.
    int len = sockaddr_len(reinterpret_cast<struct sockaddr *>(&from));
    bool ok = sockRawBind_(s, reinterpret_cast<struct sockaddr *>(&from), len) == 0 &&
              sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<struct sockaddr *>(&dest),
                     sockaddr_len(reinterpret_cast<struct sockaddr *>(&dest))) ==
                  static_cast<int>(bytes.size());
    closeSock(s);
    return ok;
}

} // namespace qzpeer
