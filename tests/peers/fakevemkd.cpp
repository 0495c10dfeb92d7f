// The fake kernel daemon: accept loop, one thread per connection, the default answers and the
// faults.
#include "tests/peers/fakevemkd.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "orch/client/vemrec.h"
#include "tests/peers/peercore.h"

namespace qzpeer
{

namespace
{

// Collects exactly n bytes however the stream splits them. False means that the peer closed or the
// read failed, even in the middle of a message.
bool readAll(QZ_SOCKET s, char *buf, int n)
{
    int got = 0;
    while (got < n) {
        int r = qzSockRecv_(s, buf + got, n - got);
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

bool writeAll(QZ_SOCKET s, const std::vector<char> &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int r = qzSockSend_(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

// At bytesPerSecond, in pieces a twentieth of a second apart; false when the peer went.
bool writePaced(QZ_SOCKET s, const std::vector<char> &bytes, int bytesPerSecond)
{
    // A rate of 0 or less means no pacing.
    if (bytesPerSecond <= 0)
        return writeAll(s, bytes);
    // 1000 bytes a second gives pieces of 50 bytes. Below 20 the division gives 0 and the piece
    // would never advance, so it is at least one byte.
    const size_t piece = static_cast<size_t>(bytesPerSecond / 20 > 0 ? bytesPerSecond / 20 : 1);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0, n = 0; at < bytes.size(); at += piece, n++) {
        // Each piece has its time counted from the start, so time spent in writing does not add up
        // to a slower rate. The first goes out at once.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * n));
        const auto end = bytes.begin() + static_cast<long>(std::min(at + piece, bytes.size()));
        if (!writeAll(s, std::vector<char>(bytes.begin() + static_cast<long>(at), end)))
            return false;
    }
    return true;
}

// The strings are not copied, so they must live until the record is encoded. The casts only
// satisfy the record's non-const fields.
vemContainerInfo container(const char *id, int state, const char *host, int pid)
{
    vemContainerInfo c{};
    c.id = const_cast<char *>(id);
    c.state = state;
    c.host = const_cast<char *>(host);
    c.startTime = 1700000000;
    c.pid = pid;
    return c;
}

} // namespace

std::vector<char> vemMessage(int code, int error, const std::function<int(XDR *)> &encode,
                             int version, size_t room)
{
    std::vector<char> buf(room);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    // The body is encoded first, behind a gap for the header, because the header has to state the
    // body's length. The room must hold both.
    XDR_SETPOS(&x, VEM_HEADER_SIZE);
    if (encode)
        encode(&x);
    uint32_t end = XDR_GETPOS(&x);
    vemHeader h{version, code, static_cast<int32_t>(end - VEM_HEADER_SIZE), 0, error, 0, 0};
    // Back to the gap for the header. The end was noted beforehand, since the position afterwards
    // is just behind the header and could not be used to cut the buffer.
    XDR_SETPOS(&x, 0);
    xdr_vemHeader(&x, &h);
    XDR_DESTROY(&x);
    buf.resize(end);
    return buf;
}

// Builds a message whose announced length and real body size are chosen separately, so a test can
// announce more or fewer bytes than come.
std::vector<char> vemAnnouncing(int code, int32_t length, int32_t came)
{
    std::vector<char> msg = vemMessage(code, 0);
    msg.resize(msg.size() + static_cast<size_t>(came > 0 ? came : 0));
    // The length is the header's third word, bytes 8 to 11, high byte first: 300 becomes 00 00 01
    // 2c.
    for (int i = 0; i < 4; i++)
        msg[8 + i] = static_cast<char>(static_cast<uint32_t>(length) >> (24 - 8 * i));
    return msg;
}

FakeVemkd::FakeVemkd()
{
    handler_ = [this](const VemRequest &r) { return defaultAnswer(r); };
}

FakeVemkd::~FakeVemkd()
{
    stop();
}

bool FakeVemkd::start(unsigned short port)
{
    peerNetStart();
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ == QZ_INVALID_SOCKET)
        return false;
    int one = 1;
    // Lets a daemon start again on the port of an earlier one whose connections still linger in
    // the system.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
    struct sockaddr_in a {
    };
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 leaves the choice to the system; getsockname() below fetches the number chosen.
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_, 128) != 0 ||
        getsockname(listen_, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) {
        qzSockClose_(listen_);
        listen_ = QZ_INVALID_SOCKET;
        return false;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void FakeVemkd::stop()
{
    // Not started, or stopped before: nothing to do, so the destructor can call this after a test
    // already has.
    if (!acceptor_.joinable())
        return;
    stop_ = true;
    // The acceptor goes first, so that no new connection or worker is added while the lists are
    // walked below.
    acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Shutting down both directions wakes the workers blocked in a read. They close the
        // sockets themselves at the end of serve().
        for (QZ_SOCKET s : open_)
            shutdown(s, 2);
    }
    // Joined without holding mutex_: each worker needs it to take its socket off the list, and
    // would otherwise wait for ever.
    for (std::thread &t : workers_)
        t.join();
    workers_.clear();
    qzSockClose_(listen_);
    listen_ = QZ_INVALID_SOCKET;
}

bool FakeVemkd::sendTo(QZ_SOCKET conn, const std::vector<char> &bytes)
{
    // The wire lock first: a connection is closed only under it, so it stays open meanwhile.
    std::lock_guard<std::mutex> wire(writeMutex_);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        bool open = false;
        for (QZ_SOCKET s : open_)
            open = open || s == conn;
        if (!open)
            return false;
    }
    // mutex_ is free again here, so a peer that reads slowly holds up other writers but not the
    // setters or the accept loop.
    return writeAll(conn, bytes);
}

int FakeVemkd::sendToAll(const std::vector<char> &bytes)
{
    std::vector<QZ_SOCKET> all;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A copy, because sendTo() locks mutex_ itself. A connection that closes in the meantime
        // is simply not counted.
        all = open_;
    }
    int n = 0;
    for (QZ_SOCKET s : all)
        n += sendTo(s, bytes) ? 1 : 0;
    return n;
}

void FakeVemkd::dropConnections()
{
    // The workers see the end of the stream and clean up. The listener stays open, so clients can
    // connect again.
    std::lock_guard<std::mutex> hold(mutex_);
    for (QZ_SOCKET s : open_)
        shutdown(s, 2);
}

void FakeVemkd::setServiceController(const std::string &hostPort)
{
    std::lock_guard<std::mutex> hold(mutex_);
    scAddress_ = hostPort;
}

void FakeVemkd::setBeforeAnswer(std::function<void()> wait)
{
    std::lock_guard<std::mutex> hold(mutex_);
    beforeAnswer_ = std::move(wait);
}

void FakeVemkd::setHandler(VemHandler handler)
{
    // Takes effect with the next request that fetches its handler; one being answered keeps the
    // copy it took.
    std::lock_guard<std::mutex> hold(mutex_);
    handler_ = std::move(handler);
}

void FakeVemkd::acceptLoop()
{
    while (!stop_) {
        // The short wait is what lets stop() end this thread, as stop_ is looked at between waits.
        if (qzSockWaitReadable_(listen_, 50) <= 0)
            continue;
        QZ_SOCKET s = qzSockAccept_(listen_, nullptr, nullptr);
        if (s == QZ_INVALID_SOCKET)
            continue;
        connections_++;
        std::lock_guard<std::mutex> hold(mutex_);
        // Listed before its worker starts, so a handler can already reach the connection through
        // sendTo().
        open_.push_back(s);
        workers_.emplace_back([this, s] { serve(s); });
    }
}

// Reads requests from one connection until it ends, a fault breaks it off or a reply asks for the
// close. All ways out lead to the cleanup at the bottom.
void FakeVemkd::serve(QZ_SOCKET s)
{
    for (;;) {
        char raw[VEM_HEADER_SIZE];
        if (!readAll(s, raw, VEM_HEADER_SIZE))
            break;
        VemRequest req;
        req.conn = s;
        XDR x;
        xdrmem_create(&x, raw, VEM_HEADER_SIZE, XDR_DECODE);
        xdr_vemHeader(&x, &req.hdr);
        XDR_DESTROY(&x);
        // The size is limited to 1 MiB before the buffer is made from it; a negative one would
        // become huge.
        if (req.hdr.length < 0 || req.hdr.length > (1 << 20))
            break;
        req.body.resize(static_cast<size_t>(req.hdr.length));
        if (req.hdr.length > 0 && !readAll(s, req.body.data(), req.hdr.length))
            break;
        // Counted before the faults are looked at, so requests left without an answer are
        // included.
        requests_++;
        lastCode_ = req.hdr.code;
        // Read once, so the request is handled under one fault even if a test changes it
        // meanwhile. The flood loop alone looks again, to know when to end.
        Fault f = fault_.load();
        if (f == Silent)
            continue;
        if (f == CloseAtOnce)
            break;
        std::function<void()> wait;
        {
            // Copied out, so that the wait runs without a lock and may block while other
            // connections and the setters go on.
            std::lock_guard<std::mutex> hold(mutex_);
            wait = beforeAnswer_;
        }
        if (wait)
            wait();
        // Not locked yet: it is taken only for writing, so waiting and handlers do not block other
        // senders.
        std::unique_lock<std::mutex> wire(writeMutex_, std::defer_lock);
        if (f == Flood) {
            // Many to a write, so that the client never finds the socket empty.
            std::vector<char> one = vemMessage(210, 0, [](XDR *x) {
                int32_t w = 7;
                return xdr_int(x, &w);
            });
            std::vector<char> notice;
            for (int i = 0; i < 256; i++)
                notice.insert(notice.end(), one.begin(), one.end());
            // An upper limit, in case neither the test nor the client ends the flood.
            auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            bool sent = true;
            while (sent && !stop_ && fault_.load() == Flood &&
                   std::chrono::steady_clock::now() < until) {
                // Taken anew for each batch, so other senders can get in between, and always
                // between whole messages.
                std::lock_guard<std::mutex> one(writeMutex_);
                sent = writeAll(s, notice);
            }
            // A failed write or the time limit ends the connection. If the fault was changed, the
            // loop goes on to the next request, and the one that began the flood stays unanswered.
            if (!sent || std::chrono::steady_clock::now() >= until)
                break;
            continue;
        }
        if (f == HugeLength) {
            std::vector<char> huge = vemMessage(req.hdr.code + 1, 0);
            // Byte 8 is the top byte of the length, which was 0 for the empty body, so it now
            // reads 0x7f000000, or 2130706432.
            huge[8] = 0x7f; // length word: about 2 GiB, and no body behind it
            wire.lock();
            writeAll(s, huge);
            continue;
        }
        if (f == EventFirst) {
            // One lock over all three notices, so no other message gets between them.
            wire.lock();
            writeAll(s, vemMessage(51, 0, [](XDR *x) {
                         vemContainerStateEvent ev{
                             const_cast<char *>("7"), 2, const_cast<char *>("a1"), nullptr, 0, 0};
                         return xdr_vemContainerStateEvent(x, &ev, nullptr);
                     }));
            writeAll(s, vemMessage(27, 0, [](XDR *x) {
                         vemHostSlot slot{const_cast<char *>("hosta"), 2};
                         vemAttrList attrs{0, nullptr};
                         vemAllocEvent ev{const_cast<char *>("a1"),
                                          const_cast<char *>("/c"),
                                          1,
                                          &slot,
                                          &attrs,
                                          nullptr};
                         return xdr_vemAllocEvent(x, &ev, nullptr);
                     }));
            writeAll(s, vemMessage(210, 0, [](XDR *x) {
                         int32_t w = 1;
                         return xdr_int(x, &w);
                     }));
            // Released before the handler runs, because a handler that calls sendTo() needs the
            // same lock.
            wire.unlock();
        }
        VemHandler handler;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // A copy, so setHandler() may replace the original while this one runs.
            handler = handler_;
        }
        bool closeIt = false;
        std::vector<VemReply> replies = handler(req);
        if (!wire.owns_lock())
            wire.lock();
        // The lock is held over all replies, paced ones too, so messages from sendTo() cannot land
        // inside them.
        for (const VemReply &r : replies) {
            // Counts whole replies only. One without bytes is skipped, but its close flag still
            // works, which lets a handler hang up without answering.
            if (!r.bytes.empty() && writePaced(s, r.bytes, rate_.load()))
                answersWritten_++;
            if (r.close) {
                closeIt = true;
                break;
            }
        }
        if (closeIt)
            break;
    }
    // The same order as in sendTo(), so the two cannot deadlock. Closing under the wire lock keeps
    // sendTo() from writing to a descriptor the system may already have given to another
    // connection.
    std::lock_guard<std::mutex> wire(writeMutex_);
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (*it == s) {
            open_.erase(it);
            break;
        }
    qzSockClose_(s);
}

std::vector<VemReply> FakeVemkd::defaultAnswer(const VemRequest &req)
{
    int v = version_;
    // The codes answered here pair a request with the next number, as 18 with 19; the fallback at
    // the end uses 110 instead.
    int reply = req.hdr.code + 1;
    switch (req.hdr.code) {
    case 18: // containers, out of order on purpose
        return {{vemMessage(
            reply, 0,
            [](XDR *x) {
                vemContainerInfo items[] = {container("10", 2, "hostb", 4242),
                                            container("9", 2, "hosta", 4241),
                                            container("100", 4, "hostc", 4243)};
                vemContainerList l{3, items};
                vemHeader h{};
                h.version = VEM_PROTOCOL_VERSION;
                return xdr_vemContainerList(x, &l, &h);
            },
            v)}};
    case 14:
        return {{vemMessage(
            reply, 0,
            [](XDR *x) {
                vemContainerStartReply r{const_cast<char *>("101"), 0, 0, 0};
                vemContainerStartReply *p = &r;
                return xdr_vemContainerStartReply(x, &p, nullptr);
            },
            v)}};
    case 16:
        return {{vemMessage(
            reply, 0,
            [](XDR *x) {
                vemBoxedText b{const_cast<char *>("signalled")};
                vemBoxedText *p = &b;
                return xdr_vemBoxedText(x, &p, nullptr);
            },
            v)}};
    case 49: {
        // Copied under the lock and kept in this scope: the encoder borrows its characters and
        // runs before vemMessage() returns.
        std::string assignment;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            assignment = "AVU_SERVICE_CONTROLLER=" + scAddress_;
        }
        return {{vemMessage(
            reply, 0,
            [&](XDR *x) {
                vemParamEntry e{nullptr, nullptr, const_cast<char *>(assignment.c_str())};
                vemParamList l{1, &e};
                vemHeader h{};
                return xdr_vemParamList(x, &l, &h);
            },
            v)}};
    }
    case 35:
        return {{vemMessage(
            reply, 0,
            [](XDR *x) {
                // The counts below say one, and both arrays have an empty element behind it.
                char *names[] = {const_cast<char *>("ncpus"), nullptr};
                vemValue val{};
                val.kind = VEM_VALUE_INT;
                val.v.i = 8;
                vemHostInfoEntry e[] = {{const_cast<char *>("hosta"), 0, &val}, {}};
                vemHostInfoReply r{1, names, 1, e};
                vemHeader h{};
                return xdr_vemHostInfoReply(x, &r, &h);
            },
            v)}};
    case 206: { // each request inside answered in turn, all inside one 207
        std::vector<char> all;
        size_t at = 0;
        // Goes on while a whole header is left, so a few stray bytes at the end are ignored.
        while (at + VEM_HEADER_SIZE <= req.body.size()) {
            VemRequest one;
            std::vector<char> raw(req.body.begin() + static_cast<long>(at),
                                  req.body.begin() + static_cast<long>(at) + VEM_HEADER_SIZE);
            XDR x;
            xdrmem_create(&x, raw.data(), VEM_HEADER_SIZE, XDR_DECODE);
            xdr_vemHeader(&x, &one.hdr);
            XDR_DESTROY(&x);
            at += VEM_HEADER_SIZE;
            // An inner length that is negative or runs past the body ends the walk. The replies
            // gathered so far are still sent.
            if (one.hdr.length < 0 || at + static_cast<size_t>(one.hdr.length) > req.body.size())
                break;
            one.body.assign(req.body.begin() + static_cast<long>(at),
                            req.body.begin() + static_cast<long>(at) + one.hdr.length);
            at += static_cast<size_t>(one.hdr.length);
            // Calls itself and not the installed handler, so a test's handler does not see the
            // inner requests. Only the first reply's bytes are used. mutex_ must not be held here,
            // as code 49 locks it.
            std::vector<VemReply> r = defaultAnswer(one);
            if (!r.empty())
                all.insert(all.end(), r[0].bytes.begin(), r[0].bytes.end());
        }
        std::vector<char> msg = vemMessage(reply, 0, {}, v);
        // The 207 header with the replies as its body.
        int32_t n = static_cast<int32_t>(all.size());
        // The empty message said length 0, so the four length bytes are rewritten for the body
        // appended below.
        msg[8] = static_cast<char>(n >> 24);
        msg[9] = static_cast<char>(n >> 16);
        msg[10] = static_cast<char>(n >> 8);
        msg[11] = static_cast<char>(n);
        msg.insert(msg.end(), all.begin(), all.end());
        return {{msg}};
    }
    case 92: // logon and renewal: the daemon's token answers the plug-in's
    case 108:
        return {{vemMessage(
            reply, 0,
            [](XDR *x) {
                // The 6 is the token's length in bytes, without the terminating zero.
                vemToken t{6, const_cast<char *>("server")};
                return xdr_vemToken(x, &t);
            },
            v)}};
    // Answered with a bare header and error 0.
    case 43:
    case 94:
        return {{vemMessage(reply, 0, {}, v)}};
    default:
        // Any other code gets message 110 with error 13 and no body.
        return {{vemMessage(110, 13, {}, v)}};
    }
}

} // namespace qzpeer
