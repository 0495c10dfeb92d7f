// The client handle over TLS: vem_open through a loopback TLS front of the fake kernel daemon,
// with certificates made here; requests go through the session, and a peer the configured CA
// did not sign is refused.
#include <gtest/gtest.h>

#include "orch/client/vemclient.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"
#include "orch/net/lockedns_seam.h"
#include "orch/net/tls.h"
#include "tests/orch/envvar.h"
#include "tests/orch/net/tls_files.h"
#include "tests/peers/fakevemkd.h"

#if QZ_ORCH_TLS
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Starts a fake kernel daemon, puts a TLS relay in front of it and opens the client handle through
// that relay, once trusting the CA that signed the daemon's certificate and once trusting another.
// The fixture writes certificates and a hosts file into a fresh directory and points the client
// there through environment variables; each test adds the relay's port and its own CA file. The
// relay counts handshakes and the daemon counts requests, so a test can tell which path the
// traffic took. The variables listed here are cleared around each test so that no setting carries
// over.
const char *const kTlsEnvNames[] = {
    "AVU_MASTER_LIST",  "AVU_KD_PORT",          "AVU_CONNECT_TIMEOUT",
    "AVU_READ_TIMEOUT", "AVU_MASTER_LIST_PEM",  "AVU_TRANSPORT_SECURITY",
    "AVU_KD_TS_PORT",   "AVU_CLIENT_TS_PARAMS", "AVU_KD_MAX_BODY"};

// A TLS front on 127.0.0.1 for a plain daemon: each connection's handshake, then its bytes
// relayed both ways to the daemon's port until either side goes.
class TlsFront
{
  public:
    TlsFront(const std::string &params, unsigned short backendPort) : backend_(backendPort)
    {
        sockStartup();
        ctx_ = sslCreateCtx(params.c_str(), 1);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = loopback(0);
        bind(listener_, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
        ::listen(listener_, 4);
        // Binding to port 0 let the system choose a free port, so the real one is read back for
        // port().
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<struct sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~TlsFront()
    {
        // Raised before the listener closes, so a relay that is still idling leaves its loop at
        // its next check. The context is freed only after the join, because serve() makes its
        // sessions from it.
        stop_ = true;
        // Ends an accept that nobody reached (Linux needs the shutdown for that).
        shutdown(listener_, 2);
        qzSockClose_(listener_);
        thread_.join();
        sslCtxFree(ctx_);
    }
    // Tests assert this before they open a client: with a null context SSL_new fails and no
    // connection could be served.
    bool ready() const { return ctx_ != nullptr; }
    int port() const { return port_; }
    int handshakes() const { return handshakes_.load(); }

  private:
    static struct sockaddr_in loopback(unsigned short port)
    {
        struct sockaddr_in a {
        };
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    // Serves one connection at a time on this thread; a second client waits in the listen queue
    // until serve() returns. A failed accept ends the loop, which is how closing the listener
    // frees the thread.
    void acceptLoop()
    {
        tlsfiles::ignoreBrokenPipe();
        while (!stop_) {
            QZ_SOCKET s = qzSockAccept_(listener_, nullptr, nullptr);
            if (s == QZ_INVALID_SOCKET)
                return;
            serve(s);
            qzSockClose_(s);
        }
    }
    void serve(QZ_SOCKET s)
    {
        // A client that stops half-way does not hold this thread for ever.
#ifdef _WIN32
        DWORD ms = 10000;
#else
        struct timeval ms {
            10, 0
        };
#endif
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, static_cast<int>(s));
        QZ_SOCKET plain = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in b = loopback(backend_);
        // The daemon is dialled only after the handshake succeeded, so a refused certificate opens
        // no connection to it. The counter therefore stands for a handshake and a reached daemon
        // together.
        if (SSL_accept(ssl) == 1 &&
            connect(plain, reinterpret_cast<struct sockaddr *>(&b), sizeof b) == 0) {
            handshakes_++;
            relay(ssl, s, plain);
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        qzSockClose_(plain);
    }
    void relay(SSL *ssl, QZ_SOCKET s, QZ_SOCKET plain)
    {
        char buf[16384];
        while (!stop_) {
            // Decrypted bytes may already wait inside the SSL object, where select() cannot see
            // them, so the wait is skipped while any are pending.
            if (SSL_pending(ssl) == 0) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(s, &readable);
                FD_SET(plain, &readable);
                struct timeval tv {
                    0, 100000
                };
                int n = select(static_cast<int>(std::max(s, plain)) + 1, &readable, nullptr,
                               nullptr, &tv);
                if (n < 0)
                    return;
                if (FD_ISSET(plain, &readable)) {
                    int got = qzSockRecv_(plain, buf, sizeof buf);
                    if (got <= 0 || SSL_write(ssl, buf, got) != got)
                        return;
                }
                // After the 100 ms timeout both sets are empty, so an idle relay comes through
                // here and tests stop_ again.
                if (!FD_ISSET(s, &readable))
                    continue;
            }
            int got = SSL_read(ssl, buf, sizeof buf);
            if (got <= 0 || sockWriteFix(plain, buf, got) != got)
                return;
        }
    }
    vemSslCtx *ctx_ = nullptr;
    QZ_SOCKET listener_ = QZ_INVALID_SOCKET;
    unsigned short backend_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

class VemTls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Keeps the directories of tests in one process apart; remove_all clears what an earlier
        // run left under the same name.
        static int serial = 0;
        static const fs::path base = fs::temp_directory_path();
        dir = base / ("qz_orch_vemtls_" + std::to_string(serial++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The master's name is the one its certificate carries.
        std::ofstream(dir / "hosts") << "127.0.0.1 kdtls\n";
        using namespace tlsfiles;
        KeyAndCert ca = makeCert("Cluster CA", nullptr, nullptr, 1);
        KeyAndCert kd = makeCert("kdtls", "DNS:kdtls", &ca, 2);
        // Signs nothing here: it exists so that a test can trust the wrong CA.
        KeyAndCert strangerCa = makeCert("Other CA", nullptr, nullptr, 3);
        PemFiles kdFiles = writeAndFree(dir, "kd", kd, true);
        kdCert = kdFiles.cert;
        kdKey = kdFiles.key;
        caFile = writeAndFree(dir, "ca", ca, false).cert;
        strangerFile = writeAndFree(dir, "stranger", strangerCa, false).cert;
        for (const char *n : kTlsEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", dir.string().c_str());
        setEnv("AVU_CONFDIR", dir.string().c_str());
        vemNsResetForTests_();
        // c.confDir points into this string, so it must outlive the init call below.
        std::string d = dir.string();
        vemNsCacheConfig c{};
        c.confDir = d.c_str();
        ns_initHostCacheLocked(&c);
        vem_libCleanup();
        ASSERT_TRUE(daemon.start());
        setEnv("AVU_KD_PORT", std::to_string(daemon.port()).c_str());
        setEnv("AVU_READ_TIMEOUT", "10");
        setEnv("AVU_MASTER_LIST", "kdtls");
        setEnv("AVU_TRANSPORT_SECURITY", "SSL");
    }
    void TearDown() override
    {
        daemon.stop();
        for (const char *n : kTlsEnvNames)
            setEnv(n, nullptr);
        setEnv("AVU_ENVDIR", nullptr);
        setEnv("AVU_CONFDIR", nullptr);
        vemNsResetForTests_();
        // With an error code, a file that cannot be deleted does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string frontParams() const
    {
        return "SSL[CERTIFICATE=" + kdCert + ",PRIVATE_KEY=" + kdKey + "]";
    }
    fs::path dir;
    std::string caFile, strangerFile, kdCert, kdKey;
    qzpeer::FakeVemkd daemon;
};

TEST_F(VemTls, OpenAndRequestThroughTheSession)
{
    TlsFront front(frontParams(), daemon.port());
    ASSERT_TRUE(front.ready());
    setEnv("AVU_KD_TS_PORT", std::to_string(front.port()).c_str());
    setEnv("AVU_CLIENT_TS_PARAMS", ("SSL[CAFILE=" + caFile + "]").c_str());
    vemHandle *h = vem_open(nullptr);
    ASSERT_NE(h, nullptr) << vemerrno;
    vemContainerList list{};
    ASSERT_EQ(vem_querycontainers(h, &list), 0) << vemerrno;
    EXPECT_EQ(list.count, 3);
    freeContainerInfoList(&list);
    // It came through the TLS front, on the one session.
    EXPECT_EQ(daemon.requests(), 1);
    EXPECT_EQ(front.handshakes(), 1);
    vem_close(h);
}

TEST_F(VemTls, AMasterTheConfiguredCaDidNotSignIsRefused)
{
    TlsFront front(frontParams(), daemon.port());
    ASSERT_TRUE(front.ready());
    setEnv("AVU_KD_TS_PORT", std::to_string(front.port()).c_str());
    setEnv("AVU_CLIENT_TS_PARAMS", ("SSL[CAFILE=" + strangerFile + "]").c_str());
    // Cleared so that the code checked below can only come from this open.
    vemerrno = 0;
    EXPECT_EQ(vem_open(nullptr), nullptr);
    EXPECT_EQ(vemerrno, VEME_SSL_AUTH);
    EXPECT_EQ(daemon.requests(), 0);
}

} // namespace

#endif
