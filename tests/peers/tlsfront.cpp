// The TLS front: one thread accepts, one per connection relays between the TLS client and the
// plain peer behind.
#include "tests/peers/tlsfront.h"

#if QZ_ORCH_TLS
#include <openssl/ssl.h>
#ifdef _WIN32
// Ends TLS on a loopback port and carries the bytes to and from a plain peer, tampering with the
// answers as the current mode asks. start() launches acceptLoop(), which gives each client a
// thread running relay(); that thread hands the connection to hold() for the two hostile modes.
// The mode and its parameters are atomics shared by all connections, so setMode() also affects
// those already open. mutex_ guards the list of open sockets, through which stop() wakes blocked
// threads before joining them. Without QZ_ORCH_TLS, start() just reports failure.
#define poll WSAPoll
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qzpeer
{

namespace
{

// Repeats the send because a socket may take only part of the data: if 4 of 10 bytes go out, p
// moves on by 4 and 6 remain. Returns false on the first error, when some bytes may already have
// been sent.
bool sendAll(QZ_SOCKET s, const char *p, int n)
{
    while (n > 0) {
        int rc = qzSockSend_(s, p, n);
        if (rc <= 0)
            return false;
        p += rc;
        n -= rc;
    }
    return true;
}

} // namespace

void TlsFront::hold(void *sslp, QZ_SOCKET client, Mode m)
{
    auto *ssl = static_cast<SSL *>(sslp);
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    if (m == NeverRead) {
        // Sleeps in short steps so that stop() is noticed within about 50 ms. Nothing is read
        // meanwhile, so what the client sends piles up in the socket buffers.
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    // The records are made in memory, a batch at a time, and go out in one write: faster than
    // the client takes them one by one, so its socket never runs dry.
    BIO *batch = BIO_new(BIO_s_mem());
    if (batch == nullptr)
        return;
    // ssl takes ownership of the memory BIO, and SSL_free() in relay() releases it. From here on
    // whatever ssl writes lands in memory and reaches the client only through sendAll().
    SSL_set0_wbio(ssl, batch);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        // Each update is scheduled and then written out by SSL_do_handshake(), 256 records to a
        // batch. Key updates exist only in TLS 1.3; on an older version the first call fails and
        // the connection is closed.
        for (int i = 0; i < 256; i++)
            if (SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) != 1 ||
                SSL_do_handshake(ssl) != 1)
                return;
        char *bytes = nullptr;
        // This only points into the BIO and consumes nothing, so the reset after sending is what
        // keeps the next batch from repeating this one.
        long n = BIO_get_mem_data(batch, &bytes);
        if (n > 0 && !sendAll(client, bytes, static_cast<int>(n)))
            return;
        (void)BIO_reset(batch);
    }
}

// Destroying a joinable std::thread ends the program, so the threads are joined here even if a
// test forgot to call stop().
TlsFront::~TlsFront()
{
    stop();
}

bool TlsFront::start(const std::string &cert, const std::string &key, unsigned short backendPort)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return false;
    // Stored before anything else can fail, so that stop() frees the context after an unsuccessful
    // start as well.
    ctx_ = ctx;
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return false;
    backend_ = backendPort;
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {
    };
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still zero, so the system picks a free one at bind; getsockname() then
    // fills it in for port().
    socklen_t len = sizeof a;
    if (listen_ == QZ_INVALID_SOCKET || bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    // Started last, because the new thread uses listen_, ctx_ and backend_ without a lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TlsFront::stop()
{
    // The exchange lets only the first call do the work. Nothing sets stop_ back to false, so a
    // stopped front cannot be started again.
    if (stop_.exchange(true))
        return;
    if (listen_ != QZ_INVALID_SOCKET) {
        // The acceptor may be blocked in accept; shutting down and closing the socket makes that
        // call return so the join can finish.
        shutdown(listen_, 2);
        qzSockClose_(listen_);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Shut down but not closed: this ends blocking reads and writes in the workers, which
        // close the sockets themselves.
        for (QZ_SOCKET s : open_)
            shutdown(s, 2);
    }
    // No lock is held, since each worker needs mutex_ to finish. The list can no longer grow
    // because the acceptor has been joined.
    for (std::thread &t : workers_)
        t.join();
    SSL_CTX_free(static_cast<SSL_CTX *>(ctx_));
    ctx_ = nullptr;
}

void TlsFront::setMode(Mode m, int bytes, int pauseMs)
{
    budget_ = bytes;
    pauseMs_ = pauseMs;
    // Written last, so a connection that sees the new mode also sees the budget and pause that
    // belong to it.
    mode_ = m;
}

void TlsFront::acceptLoop()
{
    for (;;) {
        QZ_SOCKET s = qzSockAccept_(listen_, nullptr, nullptr);
        if (s == QZ_INVALID_SOCKET || stop_)
            return;
        // Counts accepted connections before the handshake, so clients whose handshake fails are
        // included.
        connections_++;
        // Held until the worker is stored as well, so the socket is listed before that worker can
        // remove it again.
        std::lock_guard<std::mutex> hold(mutex_);
        open_.push_back(s);
        workers_.emplace_back([this, s] { relay(s); });
    }
}

void TlsFront::relay(QZ_SOCKET client)
{
    // The signal mask belongs to a thread, so each worker has to set its own.
    ignoreBrokenPipe();
    SSL *ssl = SSL_new(static_cast<SSL_CTX *>(ctx_));
    SSL_set_fd(ssl, static_cast<int>(client));
    QZ_SOCKET back = QZ_INVALID_SOCKET;
    // The peer is contacted only after a good handshake. Otherwise back stays invalid, the loop is
    // skipped and only the client is cleaned up.
    if (SSL_accept(ssl) == 1) {
        back = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {
        };
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(backend_);
        if (connect(back, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            // Listed so that stop() can also wake a worker that is blocked on the peer.
            open_.push_back(back);
        } else {
            qzSockClose_(back);
            back = QZ_INVALID_SOCKET;
        }
    }
    char buf[16384];
    while (back != QZ_INVALID_SOCKET && !stop_) {
        // A hostile turn holds the connection to its end: nothing the client sends is read.
        Mode now = mode_;
        if (now == KeyUpdates || now == NeverRead) {
            hold(ssl, client, now);
            break;
        }
        struct pollfd p[2] = {};
        p[0].fd = client;
        p[0].events = POLLIN;
        p[1].fd = back;
        p[1].events = POLLIN;
        // Bytes already decrypted inside ssl do not make the socket readable, so poll is skipped
        // while some are pending; revents then stays zero and only the client side is served. The
        // 200 ms limit lets an idle connection notice stop_ and a new mode.
        if (SSL_pending(ssl) == 0 && poll(p, 2, 200) <= 0)
            continue;
        if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0 || !sendAll(back, buf, n))
                break;
        }
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            int n = qzSockRecv_(back, buf, sizeof buf);
            if (n <= 0)
                break;
            // Read again, as the mode may have changed during the poll. A mode without a branch
            // below, such as Silent, drops the bytes and keeps the connection open.
            Mode m = mode_;
            if (m == Relay) {
                if (SSL_write(ssl, buf, n) <= 0)
                    break;
            } else if (m == FirstBytes) {
                // The budget is shared by all connections and runs down across reads: with 10 set,
                // a 6-byte answer passes whole, the next 7 bytes are cut to 4, and later ones are
                // dropped.
                int pass = std::min(n, budget_.load());
                budget_ -= pass;
                if (pass > 0 && SSL_write(ssl, buf, pass) <= 0)
                    break;
            } else if (m == ByteAtATime) {
                for (int i = 0; i < n; i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_.load()));
                    if (SSL_write(ssl, buf + i, 1) <= 0)
                        break;
                }
            }
        }
    }
    // SSL_set_fd() leaves the socket's ownership with the caller, so freeing ssl does not close
    // client; that happens below.
    SSL_free(ssl);
    // Removal and close happen under one lock, so stop() cannot shut down a descriptor number that
    // has been closed and given to another socket.
    std::lock_guard<std::mutex> hold(mutex_);
    for (QZ_SOCKET s : {client, back}) {
        if (s == QZ_INVALID_SOCKET)
            continue;
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == s) {
                open_.erase(it);
                break;
            }
        qzSockClose_(s);
    }
}

} // namespace qzpeer

#else

namespace qzpeer
{
TlsFront::~TlsFront() = default;
bool TlsFront::start(const std::string &, const std::string &, unsigned short)
{
    return false;
}
void TlsFront::stop() {}
void TlsFront::setMode(Mode, int, int) {}
void TlsFront::acceptLoop() {}
void TlsFront::relay(QZ_SOCKET) {}
void TlsFront::hold(void *, QZ_SOCKET, Mode) {}
} // namespace qzpeer

#endif
