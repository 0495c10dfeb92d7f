// The completion-port engine on loopback (Windows build): many clients served at once, empty
// and negative bodies, a short write, asynchronous connects that succeed or time out, accepts
// with every channel taken, and TLS listeners: messages both ways with a TLS client, peers that
// speak plain text or go mid-record, and the listener without a TLS library.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orch/engine/chanengine.h"
#include "orch/engine/chanengine_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"
#include "tests/orch/net/tls_files.h"

#if QZ_ORCH_TLS
#include <openssl/ssl.h>

#include <atomic>
#include <thread>
#endif

namespace
{

// Drives the completion-port channel engine from one polling thread, while plain sockets, an
// OpenSSL client or the engine's own connects play the peer. Messages are a 28-byte header of
// seven big-endian words, with the code second and the body length third, then the body. The
// fixture initialises the engine, and after each test closes the active channels and polls until
// the free list is back at its starting size, so a lost channel fails the test that lost it. The
// engine's lists are global state, so peers on threads of their own touch only their sockets.
std::string word(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

// The length is given apart from the body so that a test can announce a size the body does not
// have, such as -1.
std::string message(int code, const std::string &body, int32_t length)
{
    return word(5) + word(code) + word(length) + word(0) + word(0) + word(0) + word(0) + body;
}

std::string message(int code, const std::string &body)
{
    return message(code, body, static_cast<int32_t>(body.size()));
}

// Reads only the lowest byte of the code word, which is enough for codes up to 255.
int codeOf(const std::string &msg)
{
    return static_cast<int>(static_cast<unsigned char>(msg[7]));
}

// Makes a malloc'd buffer for _chanEnqueue_. Callers do not free it: once queued, it belongs to
// the channel.
char *copyOf(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size()));
    memcpy(p, s.data(), s.size());
    return p;
}

struct sockaddr_in loopback(int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    return a;
}

int localPortOf(QZ_SOCKET s)
{
    return sockLocalPort(s);
}

// A blocking client socket of the test with a bounded receive.
QZ_SOCKET client(int port)
{
    QZ_SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(port);
    // Succeeds once the listener's queue takes the connection, so a test can connect on the
    // polling thread before the engine has accepted.
    if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // A reply that does not come fails the read after 20 s instead of hanging the run.
    DWORD ms = 20000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    return s;
}

class Engine : public testing::Test
{
  protected:
    void SetUp() override
    {
        chanConfig conf;
        memset(&conf, 0, sizeof conf);
        conf.v[CHAN_CONF_KEEPALIVE] = 1;
        conf.v[CHAN_CONF_KEEPALIVE_TIME] = 30;
        // This does not hold the tests to ten channels: forty clients are served at once below,
        // and the last test reads CHAN_MAX_CHANNELS from this setting after an init.
        conf.v[CHAN_CONF_COUNT] = 10;
        ASSERT_EQ(chanInit(&conf), 0);
        // Taken after the init, as the level the free list must reach again in TearDown().
        freeAtStart_ = chanEng.inactive->count;
    }
    void TearDown() override
    {
        // Every channel of the test is closed and, once the worker let its socket go,
        // released.
        std::vector<chanRecord *> open;
        // Collected first, because closing a channel can relink it and break a walk along the live
        // list. The cast relies on the links lying at the start of chanRecord.
        for (dlistElem *e = chanEng.active->ring.forw; e != &chanEng.active->ring; e = e->forw)
            open.push_back(reinterpret_cast<chanRecord *>(e));
        for (chanRecord *c : open)
            _chanClose_(c);
        // The release needs further polls, so the count is waited for and not read just once.
        EXPECT_TRUE(pollUntil([] { return chanEng.active->count == 0; }));
        EXPECT_EQ(chanEng.inactive->count, freeAtStart_);
    }
    // Polls (and hands each event to onEvent) until done says so; false after 20 s.
    bool pollUntil(const std::function<bool()> &done,
                   const std::function<void(chanRecord *)> &onEvent = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            dlist *active = nullptr;
            int n = _chanPoll_(nullptr, nullptr, &active, 20);
            if (n > 0 && onEvent) {
                // Copied out before any handler runs, since handlers accept and close channels and
                // so change the list being walked.
                std::vector<chanRecord *> ready;
                for (dlistElem *e = active->ring.forw; e != &active->ring; e = e->forw) {
                    auto *c = reinterpret_cast<chanRecord *>(e);
                    if (c->event == CHAN_EV_MSG || c->event == CHAN_EV_ERROR)
                        ready.push_back(c);
                }
                for (chanRecord *c : ready)
                    onEvent(c);
            }
            // Checked after the handlers, so it sees this round's work, and also on rounds without
            // events, so a test can wait for a plain state change.
            if (done())
                return true;
        }
        return false;
    }
    int listen(chanRecord **listener)
    {
        // Port 0 lets the system choose; the port really bound is read back for the clients.
        int index = _chanServerSocket2(0, 0, listener);
        EXPECT_GE(index, 0);
        EXPECT_EQ((*listener)->kind, CHAN_KIND_LISTEN);
        return localPortOf((*listener)->sockCtx->sock);
    }
    // Accepts whatever waits on the listener.
    void acceptAll(chanRecord *listener, std::vector<chanRecord *> &accepted)
    {
        // One listener event can stand for several waiting connections, so this goes on until the
        // accept returns null.
        while (chanRecord *c = _chanAccept_(listener, nullptr, nullptr))
            accepted.push_back(c);
    }
    int freeAtStart_ = 0;
};

TEST_F(Engine, ManyLoopbackClientsServedAtOnce)
{
    chanRecord *listener = nullptr;
    int port = listen(&listener);
    // Bodies grow by 100 bytes a client, from 8 bytes for client 0 to 3909 for client 39, so
    // messages of many sizes are in flight together.
    constexpr int clients = 40;
    std::vector<QZ_SOCKET> socks;
    for (int i = 0; i < clients; i++) {
        QZ_SOCKET s = client(port);
        ASSERT_NE(s, INVALID_SOCKET);
        std::string body =
            "client " + std::to_string(i) + std::string(static_cast<size_t>(i) * 100, '.');
        std::string msg = message(10 + i, body);
        // Every client writes before the first poll, so the engine finds the connections and their
        // data already waiting.
        ASSERT_EQ(sockWriteFix(s, msg.data(), static_cast<int>(msg.size())),
                  static_cast<int>(msg.size()));
        socks.push_back(s);
    }
    std::vector<chanRecord *> accepted;
    int echoed = 0;
    ASSERT_TRUE(pollUntil([&] { return echoed == clients; },
                          [&](chanRecord *c) {
                              if (c == listener) {
                                  acceptAll(listener, accepted);
                                  return;
                              }
                              ASSERT_EQ(c->event, CHAN_EV_MSG);
                              // Several messages may be queued behind one event, so the channel is
                              // emptied each time.
                              while (chanMsgItem *m = _chanDequeue_(c)) {
                                  // Copied because the item is freed below while the reply needs a
                                  // buffer the channel can keep. Codes run from 10 to 49, so
                                  // adding 1 to the last byte does not carry.
                                  std::string got(m->buf, static_cast<size_t>(m->len));
                                  // The reply: code + 1, same body.
                                  got[7] = static_cast<char>(got[7] + 1);
                                  EXPECT_EQ(_chanEnqueue_(c, copyOf(got), m->len), 0);
                                  _chanFreeMsg_(m);
                                  echoed++;
                              }
                          }));
    EXPECT_EQ(static_cast<int>(accepted.size()), clients);
    // Nothing polls during these reads, so replies that are still queued must go out through the
    // engine's worker alone. Client 0 sent code 10 and expects 11.
    for (int i = 0; i < clients; i++) {
        std::string body =
            "client " + std::to_string(i) + std::string(static_cast<size_t>(i) * 100, '.');
        std::string want = message(11 + i, body);
        std::string got(want.size(), '\0');
        ASSERT_EQ(
            sockReadFix(socks[static_cast<size_t>(i)], got.data(), static_cast<int>(got.size())),
            static_cast<int>(got.size()));
        EXPECT_EQ(got, want);
    }
    // Clients that go are errors for their channels, which their owner closes.
    for (QZ_SOCKET s : socks)
        closesocket(s);
    int errors = 0;
    ASSERT_TRUE(pollUntil([&] { return errors == clients; },
                          [&](chanRecord *c) {
                              if (c->event == CHAN_EV_ERROR) {
                                  errors++;
                                  // Closing at the first error keeps a channel from being counted
                                  // twice, which would carry the count past the equality that ends
                                  // the poll.
                                  _chanClose_(c);
                              }
                          }));
}

TEST_F(Engine, EmptyBodiesArriveAndNegativeLengthsEndTheChannel)
{
    chanRecord *listener = nullptr;
    int port = listen(&listener);
    QZ_SOCKET s = client(port);
    ASSERT_NE(s, INVALID_SOCKET);
    // Only a header with length 0: it must be delivered as a message without waiting for a body.
    std::string empty = message(3, "");
    ASSERT_EQ(sockWriteFix(s, empty.data(), 28), 28);
    std::vector<chanRecord *> accepted;
    std::vector<std::string> got;
    ASSERT_TRUE(pollUntil([&] { return !got.empty(); },
                          [&](chanRecord *c) {
                              if (c == listener)
                                  return acceptAll(listener, accepted);
                              while (chanMsgItem *m = _chanDequeue_(c)) {
                                  got.emplace_back(m->buf, static_cast<size_t>(m->len));
                                  _chanFreeMsg_(m);
                              }
                          }));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(got[0], empty);
    // A header announcing a negative body, then bytes that must go nowhere.
    std::string bad = message(4, std::string(64, 'z'), -1);
    ASSERT_EQ(sockWriteFix(s, bad.data(), static_cast<int>(bad.size())),
              static_cast<int>(bad.size()));
    chanRecord *chan = accepted[0];
    // Polled without a handler, so a message wrongly built from the 64 bytes would still be queued
    // when _chanHasMsg_ looks.
    ASSERT_TRUE(pollUntil([&] { return chan->event == CHAN_EV_ERROR; }));
    EXPECT_EQ(_chanHasMsg_(chan), 0);
    closesocket(s);
}

TEST_F(Engine, AShortWriteIsAnError)
{
    chanRecord *listener = nullptr;
    int port = listen(&listener);
    QZ_SOCKET s = client(port);
    ASSERT_NE(s, INVALID_SOCKET);
    std::vector<chanRecord *> accepted;
    ASSERT_TRUE(pollUntil([&] { return !accepted.empty(); },
                          [&](chanRecord *c) {
                              if (c == listener)
                                  acceptAll(listener, accepted);
                          }));
    chanRecord *chan = accepted[0];
    // The worker starts the channel's reads and writes; then a write of 100 bytes completes
    // with 10.
    ASSERT_TRUE(pollUntil([&] { return chanInjectWriteCompletion_(chan, 100, 10) == 0; }));
    // With 10 of 100 bytes reported, the engine must fail the channel and not go on with the other
    // 90.
    ASSERT_TRUE(pollUntil([&] { return chan->event == CHAN_EV_ERROR; }));
    closesocket(s);
}

// Holds -1 until onConnect() runs, then 1 for connected or 0 for not. It is a global because the
// callback gets no context pointer, so each test resets it before connecting.
int connectOutcome = -1;
chanRecord *connectChan = nullptr;

void onConnect(chanRecord *chan, int connected)
{
    connectChan = chan;
    connectOutcome = connected;
}

TEST_F(Engine, AsyncConnectSendsWhatWaitedInOrder)
{
    chanRecord *listener = nullptr;
    int port = listen(&listener);
    struct sockaddr_in a = loopback(port);
    connectOutcome = -1;
    // Returns while the connect is still running, as the state check shows; onConnect() gets the
    // result later.
    chanRecord *out = _chanOpenSync_(reinterpret_cast<struct sockaddr *>(&a), 5000, onConnect);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->state, CHAN_CONNECTING);
    // 31 is the whole message: 28 bytes of header and the 3 of "one". Both sends are queued before
    // the connection stands, so they must wait in the channel and keep their order.
    ASSERT_EQ(_chanEnqueue_(out, copyOf(message(1, "one")), 31), 0);
    ASSERT_EQ(chanEnqueHeader(out, 2, 9), 0);
    std::vector<chanRecord *> accepted;
    std::vector<std::string> got;
    // The engine holds both ends here, so the same polls finish the connect, accept it and deliver
    // what was sent.
    ASSERT_TRUE(pollUntil([&] { return got.size() == 2; },
                          [&](chanRecord *c) {
                              if (c == listener)
                                  return acceptAll(listener, accepted);
                              while (chanMsgItem *m = _chanDequeue_(c)) {
                                  got.emplace_back(m->buf, static_cast<size_t>(m->len));
                                  _chanFreeMsg_(m);
                              }
                          }));
    EXPECT_EQ(connectOutcome, 1);
    EXPECT_EQ(connectChan, out);
    EXPECT_EQ(out->state, CHAN_CONNECTED);
    EXPECT_EQ(got[0], message(1, "one"));
    EXPECT_EQ(codeOf(got[1]), 2);
    EXPECT_EQ(got[1].size(), 28u);

    // The synchronous open and a blocking write beside the queues.
    chanRecord *sync = _chanOpen_(reinterpret_cast<struct sockaddr *>(&a), 5000);
    ASSERT_NE(sync, nullptr);
    // Connected although the listener has not accepted yet; the accept happens in the poll below.
    EXPECT_EQ(sync->state, CHAN_CONNECTED);
    std::string direct = message(5, "direct");
    EXPECT_EQ(_chanSendFix_(sync, direct.data(), static_cast<int>(direct.size())),
              static_cast<int>(direct.size()));
    // The first two messages are still in got, so the direct one becomes the third.
    ASSERT_TRUE(pollUntil([&] { return got.size() == 3; },
                          [&](chanRecord *c) {
                              if (c == listener)
                                  return acceptAll(listener, accepted);
                              while (chanMsgItem *m = _chanDequeue_(c)) {
                                  got.emplace_back(m->buf, static_cast<size_t>(m->len));
                                  _chanFreeMsg_(m);
                              }
                          }));
    EXPECT_EQ(got[2], direct);
}

TEST_F(Engine, AsyncConnectTimesOut)
{
    // A listener whose queue is full drops further connection requests.
    QZ_SOCKET full = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(full, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    ::listen(full, 0);
    // Reads back the chosen port, so the fillers and the engine's connect aim at the same
    // listener.
    a = loopback(localPortOf(full));
    std::vector<QZ_SOCKET> fillers;
    // Nobody accepts these connections, so they use up the queue. They are started without
    // waiting, since a blocking connect could hold this thread.
    for (int i = 0; i < 8; i++) {
        QZ_SOCKET f = socket(AF_INET, SOCK_STREAM, 0);
        chanConnectAsync_(f, reinterpret_cast<struct sockaddr *>(&a));
        fillers.push_back(f);
    }
    connectOutcome = -1;
    // Taken before the open, so the measured time cannot come out shorter than the 400 ms limit it
    // is compared with.
    auto start = std::chrono::steady_clock::now();
    chanRecord *out = _chanOpenSync_(reinterpret_cast<struct sockaddr *>(&a), 400, onConnect);
    ASSERT_NE(out, nullptr);
    // 28 bytes of header and 10 of text. This buffer has to be released when the connect gives up.
    ASSERT_EQ(_chanEnqueue_(out, copyOf(message(1, "never sent")), 38), 0);
    bool ended = pollUntil([] { return connectOutcome != -1; });
    auto waited = std::chrono::steady_clock::now() - start;
    // Closed before the first assertion that could leave the test, so no socket stays open.
    for (QZ_SOCKET f : fillers)
        closesocket(f);
    closesocket(full);
    ASSERT_TRUE(ended);
    // A connect that succeeded says nothing about the timeout, so the test is skipped rather than
    // failed.
    if (connectOutcome == 1)
        GTEST_SKIP() << "this system queues every connection request";
    EXPECT_EQ(connectOutcome, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    // Back on the free list, the waiting buffer freed (ASan is not here; the lists show it).
    EXPECT_EQ(out->state, CHAN_DORMANT);
    EXPECT_EQ(out->send->count, 0);
    // The record is back at the front of the free list.
    EXPECT_EQ(chanEng.inactive->ring.forw, &out->links);
}

TEST_F(Engine, AcceptWithEveryChannelInUseClosesTheConnection)
{
    chanRecord *listener = nullptr;
    int port = listen(&listener);
    QZ_SOCKET s = client(port);
    ASSERT_NE(s, INVALID_SOCKET);
    // Waits until the connection is reported but leaves it unaccepted, so that the accept can be
    // tried once no channel is free.
    ASSERT_TRUE(pollUntil([&] { return listener->event == CHAN_EV_MSG; }));
    std::vector<chanRecord *> all;
    // Empties the free list by hand, which spares the test from opening a real connection for each
    // channel.
    while (chanRecord *c = chanTakeFree_())
        all.push_back(c);
    // Cleared so that WSAEMFILE below must come from this accept.
    WSASetLastError(0);
    EXPECT_EQ(_chanAccept_(listener, nullptr, nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEMFILE);
    // The failed accept must use up the event too, or the listener would go on reporting a
    // connection that is gone.
    EXPECT_EQ(listener->event, CHAN_EV_NONE);
    // Opens refuse as well.
    struct sockaddr_in a = loopback(port);
    EXPECT_EQ(_chanOpen_(reinterpret_cast<struct sockaddr *>(&a), 1000), nullptr);
    EXPECT_EQ(_chanServerSocket_(0, 0), -1);
    // Put back last taken first, which restores the old order for a list used at its front.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        chanPutBack_(*it);
    // The engine closed the new connection: the client reads its end.
    char c;
    // Either 0 for an orderly end or an error for a reset will do; a byte of data would not.
    EXPECT_LE(recv(s, &c, 1, 0), 0);
    closesocket(s);
}

#if QZ_ORCH_TLS

// A TLS listener of the engine with the test's localhost certificate; its port.
int tlsListen(chanRecord **listener)
{
    tlsfiles::TlsFiles &f = tlsfiles::TlsFiles::get("qz_orch_engine_tls_test");
    std::string params = "SSL[CERTIFICATE=" + f.localCert + ",PRIVATE_KEY=" + f.localKey + "]";
    int index = _chanSSLServerSocket_(0, params.c_str());
    EXPECT_GE(index, 0) << vemerrno;
    // EXPECT_GE does not end the function, so a negative index must be kept away from
    // chanOfIndex_.
    if (index < 0)
        return -1;
    *listener = chanOfIndex_(index);
    return localPortOf((*listener)->sockCtx->sock);
}

// A TLS client of the test's own, on a blocking socket with a bounded receive: OpenSSL
// directly, so that only the engine's side is under test.
class TlsClient
{
  public:
    explicit TlsClient(int port)
    {
        tlsfiles::TlsFiles &f = tlsfiles::TlsFiles::get("qz_orch_engine_tls_test");
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, f.ca.c_str(), nullptr);
        // With the host name set below, the handshake succeeds only if the listener's certificate
        // is signed by the test's CA and made out to localhost.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        sock_ = client(port);
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, "localhost");
        SSL_set_fd(ssl_, static_cast<int>(sock_));
    }
    ~TlsClient()
    {
        SSL_free(ssl_);
        // sendHalfARecordAndGo() may have closed the socket already.
        if (sock_ != INVALID_SOCKET)
            closesocket(sock_);
        SSL_CTX_free(ctx_);
    }
    bool handshake() { return sock_ != INVALID_SOCKET && SSL_connect(ssl_) == 1; }
    bool write(const std::string &bytes)
    {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool read(char *buf, int n)
    {
        // SSL_read returns at most one record's data, up to 16384 bytes, so a 40000-byte body
        // takes at least three rounds.
        for (int got = 0; got < n;) {
            int rc = SSL_read(ssl_, buf + got, n - got);
            if (rc <= 0)
                return false;
            got += rc;
        }
        return true;
    }
    // One whole message (header and body), or an empty text.
    std::string readMessage()
    {
        std::string msg(28, '\0');
        if (!read(msg.data(), 28))
            return "";
        auto byte = [&](int i) {
            return static_cast<uint32_t>(static_cast<unsigned char>(msg[i]));
        };
        // Big-endian: the bytes 0, 0, 156, 64 give 156 * 256 + 64 = 40000. A negative length turns
        // into a huge unsigned value, which the limit below refuses before the resize.
        uint32_t len = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
        if (len > (1u << 20))
            return "";
        msg.resize(28 + len);
        if (len > 0 && !read(msg.data() + 28, static_cast<int>(len)))
            return "";
        return msg;
    }
    // Encrypts bytes as one record and sends only its first half, then closes the connection.
    void sendHalfARecordAndGo(const std::string &bytes)
    {
        // Swapping the write side for memory makes write() encrypt without sending. The session
        // takes ownership of the BIO, so SSL_free releases it.
        BIO *mem = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl_, mem);
        ASSERT_TRUE(write(bytes));
        char *data = nullptr;
        long size = BIO_get_mem_data(mem, &data);
        // Half of more than 40 bytes is at least 20, so the 5-byte record header goes out whole
        // and announces data that will not all arrive.
        ASSERT_GT(size, 40);
        ASSERT_EQ(send(sock_, data, static_cast<int>(size / 2), 0), static_cast<int>(size / 2));
        closesocket(sock_);
        sock_ = INVALID_SOCKET;
    }
    QZ_SOCKET socket() const { return sock_; }

  private:
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    QZ_SOCKET sock_ = INVALID_SOCKET;
};

TEST_F(Engine, TlsListenerAndClientExchangeMessagesBothWays)
{
    chanRecord *listener = nullptr;
    int port = tlsListen(&listener);
    ASSERT_GT(port, 0);
    // Larger than one TLS record (16 KiB), so it arrives in several.
    std::string big(40000, '\0');
    // 13 and 256 share no factor, so the body runs through all byte values, zeros included, before
    // the pattern repeats.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 13 + 1);
    const std::vector<std::string> sent = {message(10, "small"), message(11, big), message(12, "")};
    // The server speaks first: two messages queued at accept, before the handshake ended.
    const std::vector<std::string> greetings = {message(1, "first"), message(2, "second")};
    // Filled by the peer thread and read only after the join, so it needs no lock; clientDone is
    // polled while that thread runs and has to be atomic.
    std::vector<std::string> received;
    std::atomic<bool> handshaken{false};
    std::atomic<bool> clientDone{false};
    std::thread peer([&] {
        TlsClient c(port);
        handshaken = c.handshake();
        if (handshaken) {
            for (const std::string &m : sent)
                if (!c.write(m))
                    break;
            // Five messages are due, two greetings and three replies. An empty text means the
            // stream ended or failed, and stops the wait.
            for (size_t i = 0; i < greetings.size() + sent.size(); i++) {
                std::string m = c.readMessage();
                if (m.empty())
                    break;
                received.push_back(m);
            }
        }
        // Set on the failure paths too, so the poll need not run its full 20 s. The client object
        // still exists here, so after a full exchange its closing, and the channel error that
        // brings, come later than the flag.
        clientDone = true;
    });
    std::vector<chanRecord *> accepted;
    std::vector<std::string> got;
    bool ok = pollUntil(
        [&] { return clientDone.load(); },
        [&](chanRecord *c) {
            if (c == listener) {
                // Only channels accepted in this round are greeted, so none gets the greetings
                // twice.
                size_t before = accepted.size();
                acceptAll(listener, accepted);
                for (size_t i = before; i < accepted.size(); i++)
                    for (const std::string &g : greetings)
                        EXPECT_EQ(_chanEnqueue_(accepted[i], copyOf(g), static_cast<int>(g.size())),
                                  0);
                return;
            }
            // The client's going is the only error: it closes once it has read every reply.
            if (c->event == CHAN_EV_ERROR) {
                EXPECT_TRUE(clientDone.load());
                return;
            }
            while (chanMsgItem *m = _chanDequeue_(c)) {
                std::string msg(m->buf, static_cast<size_t>(m->len));
                got.push_back(msg);
                // The reply: code + 1, same body.
                msg[7] = static_cast<char>(msg[7] + 1);
                EXPECT_EQ(_chanEnqueue_(c, copyOf(msg), m->len), 0);
                _chanFreeMsg_(m);
            }
        });
    // Joined before the first ASSERT, because leaving the test with a joinable thread would
    // terminate the process.
    peer.join();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(handshaken.load());
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(accepted[0]->tls);
    // Each message arrived once, whole, in order; the greetings went first, then the replies.
    EXPECT_EQ(got, sent);
    ASSERT_EQ(received.size(), greetings.size() + sent.size());
    EXPECT_EQ(received[0], greetings[0]);
    EXPECT_EQ(received[1], greetings[1]);
    // Replies start at index 2, behind the greetings: codes 10, 11 and 12 come back as 11, 12 and
    // 13.
    for (size_t i = 0; i < sent.size(); i++) {
        std::string want = sent[i];
        want[7] = static_cast<char>(want[7] + 1);
        EXPECT_EQ(received[2 + i], want) << "reply " << i;
    }
}

TEST_F(Engine, TlsChannelsOfBadPeersEndInAnErrorWithNoMessage)
{
    chanRecord *listener = nullptr;
    int port = tlsListen(&listener);
    ASSERT_GT(port, 0);
    struct Case {
        const char *what;
        std::function<void()> peer;
    };
    const Case cases[] = {
        {"plain text in place of a handshake",
         [port] {
             QZ_SOCKET s = client(port);
             std::string m = message(3, std::string(200, 'p'));
             send(s, m.data(), static_cast<int>(m.size()), 0);
             // Until the engine closes its end.
             char c;
             recv(s, &c, 1, 0);
             closesocket(s);
         }},
        {"a peer that goes mid-record",
         [port] {
             TlsClient c(port);
             // A failed ASSERT leaves only this lambda, so the polling thread still runs to its
             // own checks.
             ASSERT_TRUE(c.handshake());
             c.sendHalfARecordAndGo(message(4, std::string(3000, 'h')));
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::thread peer(k.peer);
        // New for each case, so accepted[0] is this case's channel although the listener is
        // shared.
        std::vector<chanRecord *> accepted;
        int messages = 0;
        bool ended =
            pollUntil([&] { return !accepted.empty() && accepted[0]->event == CHAN_EV_ERROR; },
                      [&](chanRecord *c) {
                          if (c == listener)
                              return acceptAll(listener, accepted);
                          while (chanMsgItem *m = _chanDequeue_(c)) {
                              // Anything counted here is a fault: neither plain text nor half a
                              // record may come out as a message.
                              messages++;
                              _chanFreeMsg_(m);
                          }
                      });
        EXPECT_TRUE(ended);
        EXPECT_EQ(messages, 0);
        // The owner closes the channel; its session goes with it (the fixture's end checks that
        // every channel came back).
        for (chanRecord *c : accepted)
            _chanClose_(c);
        // Joined after the channels are closed, since the plain-text peer sits in recv() until its
        // connection ends and could otherwise hold the join for 20 s.
        peer.join();
    }
}

TEST_F(Engine, TlsListenerWithAMissingCertificateLeavesNoChannel)
{
    // Both lists are counted, so a channel taken for the listener and not returned shows up
    // whichever list it is missing from or stuck on.
    int active = chanEng.active->count;
    int free = chanEng.inactive->count;
    vemerrno = 0;
    EXPECT_EQ(_chanSSLServerSocket_(0, "SSL[CERTIFICATE=no-such-server.pem]"), -1);
    EXPECT_EQ(vemerrno, VEME_SSL_CONF);
    EXPECT_EQ(chanEng.active->count, active);
    EXPECT_EQ(chanEng.inactive->count, free);
}

#endif

TEST_F(Engine, TlsListenerWithoutATlsLibraryFailsCleanly)
{
#if QZ_ORCH_TLS
    GTEST_SKIP() << "this build has a TLS library";
#else
    int active = chanEng.active->count;
    vemerrno = 0;
    EXPECT_EQ(_chanSSLServerSocket_(0, "SSL[CERTIFICATE=server.pem]"), -1);
    EXPECT_EQ(vemerrno, VEME_SSL_NOT_IMPL);
    EXPECT_EQ(chanEng.active->count, active);
#endif
}

TEST_F(Engine, SocketsCarryKeepAliveAndAbortiveLinger)
{
    auto keepAlive = [](QZ_SOCKET s) {
        // Starts as FALSE, so a failed getsockopt reads as keep-alive off.
        BOOL on = FALSE;
        int len = sizeof on;
        getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char *>(&on), &len);
        return on != FALSE;
    };
    // The second argument works in reverse: 0 gives a socket with keep-alive, 1 one without.
    QZ_SOCKET with = CreateSocket(AF_INET, 0);
    QZ_SOCKET without = CreateSocket(AF_INET, 1);
    ASSERT_NE(with, INVALID_SOCKET);
    ASSERT_NE(without, INVALID_SOCKET);
    EXPECT_TRUE(keepAlive(with));
    EXPECT_FALSE(keepAlive(without));
    closesocket(with);
    closesocket(without);
}

TEST_F(Engine, SecondInitKeepsTheEngine)
{
    // The same address after another init shows that the channels were not allocated anew, which
    // would leave pointers held elsewhere dangling.
    chanRecord *first = chanOfIndex_(0);
    chanConfig conf;
    memset(&conf, 0, sizeof conf);
    EXPECT_EQ(chanInit(&conf), 0);
    EXPECT_EQ(chanOfIndex_(0), first);
    EXPECT_EQ(chanEng.conf.v[CHAN_CONF_COUNT], CHAN_MAX_CHANNELS);
    // A family that cannot be opened must come back as INVALID_SOCKET.
    EXPECT_EQ(CreateSocket(17, 0), INVALID_SOCKET);
    QZ_SOCKET s = CreateSocket(AF_INET, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    struct linger l;
    int len = sizeof l;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(&l), &len), 0);
    // Linger switched on with a time of 0 makes closesocket reset the connection at once and drop
    // unsent data.
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 0);
    closesocket(s);
    // The engine outlives this test and was last given an all-zero configuration, so the fixture's
    // keep-alive values are handed in again.
    conf.v[CHAN_CONF_KEEPALIVE] = 1;
    conf.v[CHAN_CONF_KEEPALIVE_TIME] = 30;
    chanInit(&conf);
}

} // namespace

#endif
