// TLS against a loopback server with certificates made here: contexts from parameter texts,
// verified peers, host and common-name rules, refused certificates and plain-text peers, a
// handshake time-out, block I/O over a session, and on Windows the system certificate store.
#include <gtest/gtest.h>

#if defined _WIN32 && QZ_ORCH_TLS
#include <windows.h>
// Before OpenSSL's headers, which take back the names wincrypt.h defines.
#include <wincrypt.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"
#include "orch/net/tls.h"
#include "tests/orch/net/tls_files.h"

#if QZ_ORCH_TLS
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "orch/net/openssl/tlstrust.h"
#endif

namespace
{

#if QZ_ORCH_TLS

using tlsfiles::TlsFiles;

// One TLS connection served on 127.0.0.1: the handshake, then an echo of one block. With
// tls false it accepts, sends plain (when given) and stays silent until the client goes.
class TlsServer
{
  public:
    TlsServer(const std::string &cert, const std::string &key, bool tls = true, int echoBytes = 0,
              std::string plain = "")
        : plain_(std::move(plain))
    {
        sockStartup();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<struct sockaddr *>(&addr_), sizeof addr_);
        listen(listener_, 4);
        socklen_t len = sizeof addr_;
        getsockname(listener_, reinterpret_cast<struct sockaddr *>(&addr_), &len);
        std::string params = "SSL[CERTIFICATE=" + cert + ",PRIVATE_KEY=" + key + "]";
        ctx_ = tls ? sslCreateCtx(params.c_str(), 1) : nullptr;
        thread_ = std::thread([this, tls, echoBytes] { serve(tls, echoBytes); });
    }
    ~TlsServer()
    {
        // Ends an accept that nobody reached (Linux needs the shutdown for that).
        shutdown(listener_, 2);
        qzSockClose_(listener_);
        thread_.join();
        sslCtxFree(ctx_);
    }
    const struct sockaddr *sa() const { return reinterpret_cast<const struct sockaddr *>(&addr_); }
    bool contextMade() const { return ctx_ != nullptr; }
    // The close_notify goes out before the socket is closed: a test of writes to a gone
    // peer waits for the close, or its writes only fill the open socket's buffer.
    void waitClosed() const
    {
        for (int i = 0; i < 10000 && !closed_.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    void serve(bool tls, int echoBytes)
    {
        tlsfiles::ignoreBrokenPipe();
        QZ_SOCKET s = qzSockAccept_(listener_, nullptr, nullptr);
        if (s == QZ_INVALID_SOCKET)
            return;
        if (!tls) {
            if (!plain_.empty())
                send(s, plain_.data(), static_cast<int>(plain_.size()), 0);
            char c;
            while (qzSockRecv_(s, &c, 1) > 0) {
            } // silent until the client closes
            qzSockClose_(s);
            return;
        }
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, static_cast<int>(s));
        if (SSL_accept(ssl) == 1 && echoBytes > 0) {
            std::string buf(static_cast<size_t>(echoBytes), '\0');
            if (sslReadFix(ssl, buf.data(), echoBytes) == echoBytes) {
                // Two writes: the client reads one block out of two records.
                int half = echoBytes / 2;
                sslWriteFix(ssl, buf.data(), half);
                sslWriteFix(ssl, buf.data() + half, echoBytes - half);
            }
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        qzSockClose_(s);
        closed_.store(true);
    }
    QZ_SOCKET listener_ = QZ_INVALID_SOCKET;
    struct sockaddr_in addr_ {
    };
    vemSslCtx *ctx_ = nullptr;
    std::string plain_;
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

// Connects to the server and runs the handshake: the result and vemerrno.
struct Outcome {
    int rc;
    int err;
};

// The same with a context of the caller's, which stays the caller's.
Outcome handshakeWith(vemSslCtx *ctx, const TlsServer &server, const char *params,
                      const char *peerName, const char *host, int timeoutMs = 10000,
                      vemSsl **keep = nullptr, QZ_SOCKET *keepSocket = nullptr)
{
    QZ_SOCKET s = _chanClientSocket_(AF_INET, 0);
    if (vemChanConnect_(s, server.sa(), 5000) != 0) {
        chanCloseSocket_(s);
        return {-3, 0};
    }
    vemSsl *ssl = reinterpret_cast<vemSsl *>(1);
    vemerrno = 0;
    int rc = chanSSLConnect(ctx, &ssl, params, peerName, host, s, timeoutMs);
    Outcome out{rc, vemerrno};
    if (rc != 0) {
        EXPECT_EQ(ssl, nullptr);
    }
    if (keep != nullptr && rc == 0) {
        *keep = ssl;
        *keepSocket = s;
    } else {
        sslFree(rc == 0 ? ssl : nullptr);
        chanCloseSocket_(s);
    }
    return out;
}

Outcome handshake(const TlsServer &server, const std::string &params, const char *peerName,
                  const char *host, int timeoutMs = 10000, vemSsl **keep = nullptr,
                  QZ_SOCKET *keepSocket = nullptr)
{
    vemSslCtx *ctx = sslCreateCtx(params.c_str(), 0);
    if (ctx == nullptr)
        return {-2, vemerrno};
    Outcome out =
        handshakeWith(ctx, server, params.c_str(), peerName, host, timeoutMs, keep, keepSocket);
    sslCtxFree(ctx);
    return out;
}

TEST(Tls, ContextParameters)
{
    TlsFiles &f = TlsFiles::get();
    struct Case {
        std::string params;
        int server;
        int err; // 0: a context
    } cases[] = {
        {"SSL[CAFILE=" + f.ca + "]", 0, 0},
        {"", 0, 0},
        {"SSL[CERTIFICATE=" + f.localCert + ",PRIVATE_KEY=" + f.localKey + "]", 1, 0},
        {"SSL[CERTIFICATE=/no/such/file.pem]", 0, VEME_SSL_CONF},
        {"SSL[CAFILE=/no/such/ca.pem]", 0, VEME_SSL_CONF},
        {"SSL[FILETYPE=pem]", 0, VEME_SSL_CONF},
        {"SSL[FILETYPE=PEM]", 0, 0},
        {"SSL[BOGUS=1]", 0, VEME_SSL_CONF},
        {"TLS[CAFILE=x]", 0, VEME_SSL_CONF},
        {"SSL[CAFILE=" + std::string(1024, 'c') + "]", 0, VEME_SSL_CONF},
        {"SSL[SERVER_AUTH=vemkd{kd]", 0, VEME_SSL_CONF},
        {"SSL[SERVER_AUTH={dflt}vemkd{kd}]", 0, 0},
        {"SSL[CIPHER=ADH-AES128-SHA]", 0, VEME_SSL_CONF}, // anonymous suites are never offered
        {"SSL[CIPHER=ECDHE-ECDSA-AES128-GCM-SHA256]", 0, 0},
    };
    for (const Case &c : cases) {
        vemerrno = 0;
        vemSslCtx *ctx = sslCreateCtx(c.params.empty() ? nullptr : c.params.c_str(), c.server);
        if (c.err == 0) {
            EXPECT_NE(ctx, nullptr) << c.params;
        } else {
            EXPECT_EQ(ctx, nullptr) << c.params;
            EXPECT_EQ(vemerrno, c.err) << c.params;
        }
        sslCtxFree(ctx);
    }
    // Only TLS 1.2 or later.
    vemSslCtx *ctx = sslCreateCtx(nullptr, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    sslCtxFree(ctx);
}

TEST(Tls, VerifiedHandshakeAndBlockIo)
{
    TlsFiles &f = TlsFiles::get();
    const int n = 20000;
    TlsServer server(f.localCert, f.localKey, true, n);
    ASSERT_TRUE(server.contextMade());
    vemSsl *ssl = nullptr;
    QZ_SOCKET s = QZ_INVALID_SOCKET;
    Outcome o =
        handshake(server, "SSL[CAFILE=" + f.ca + "]", "vemkd", "localhost", 10000, &ssl, &s);
    ASSERT_EQ(o.rc, 0) << o.err;
    // The server says nothing until it has the block: the session tickets that follow a
    // TLS 1.3 handshake are no data, and the bounded forms wait out their time-out.
    EXPECT_EQ(SSL_version(ssl), TLS1_3_VERSION);
    EXPECT_EQ(sslWaitData(ssl, 300), 0);
    char none[4];
    EXPECT_EQ(sslReadWithin(ssl, none, 4, 300), 0);
    std::string block(n, '\0');
    for (int i = 0; i < n; i++)
        block[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    EXPECT_EQ(sslWriteFix(ssl, block.data(), n), n);
    std::string back(n + 8, '#');
    EXPECT_EQ(sslReadFix(ssl, back.data(), n), n);
    EXPECT_EQ(back.substr(0, n), block);
    EXPECT_EQ(back[n], '#');
    // A closed peer is a failure, not a time-out.
    EXPECT_EQ(sslWaitData(ssl, 5000), -1);
    // The server has gone: writes fail, and no broken-pipe signal ends this process.
    EXPECT_EQ(sslReadFix(ssl, back.data(), 1), -1);
    server.waitClosed();
    int rc = 0;
    for (int i = 0; i < 20 && rc != -1; i++)
        rc = sslWriteFix(ssl, block.data(), n);
    EXPECT_EQ(rc, -1);
    sslFree(ssl);
    chanCloseSocket_(s);
}

TEST(Tls, PeerChecks)
{
    TlsFiles &f = TlsFiles::get();
    std::string caOnly = "SSL[CAFILE=" + f.ca;
    enum Server { LOCAL, OTHER, SELF_SIGNED, EXPIRED };
    struct Case {
        const char *what;
        Server server;
        std::string params;
        const char *peer;
        const char *host;
        int rc;
        int err;
    } cases[] = {
        {"dialled host named by the certificate", LOCAL, caOnly + "]", "vemkd", "localhost", 0, 0},
        {"certificate of another host", OTHER, caOnly + "]", "vemkd", "localhost", -1,
         VEME_SSL_AUTH},
        {"an address the certificate does not name", LOCAL, caOnly + "]", "vemkd", "127.0.0.1", -1,
         VEME_SSL_AUTH},
        {"certificate from an unknown CA", LOCAL, "SSL[CAFILE=" + f.otherCert + "]", "vemkd",
         "localhost", -1, VEME_SSL_AUTH},
        {"self-signed certificate", SELF_SIGNED, caOnly + "]", "vemkd", "localhost", -1,
         VEME_SSL_AUTH},
        {"expired certificate", EXPIRED, caOnly + "]", "vemkd", "localhost", -1, VEME_SSL_AUTH},
        {"explicit NONE skips the check", OTHER, caOnly + ",SERVER_AUTH=NONE]", "vemkd",
         "localhost", 0, 0},
        {"HOST rule: upper-case short name in the list", LOCAL, caOnly + ",SERVER_AUTH=HOST]",
         "vemkd", "LOCALHOST", 0, 0},
        {"HOST rule: no name matches", OTHER, caOnly + ",SERVER_AUTH=HOST]", "vemkd", "localhost",
         -1, VEME_SSL_AUTH},
        {"cn rule for the peer", OTHER, caOnly + ",SERVER_AUTH={x}vemkd{otherhost}]", "vemkd",
         "localhost", 0, 0},
        {"default cn for another peer", OTHER, caOnly + ",SERVER_AUTH={x}vemkd{otherhost}]",
         "avusc", "localhost", -1, VEME_SSL_AUTH},
        {"no entry and no default", LOCAL, caOnly + ",SERVER_AUTH=vemkd{localhost}]", "avusc",
         "localhost", -1, VEME_SSL_AUTH},
    };
    const std::pair<std::string, std::string> files[] = {{f.localCert, f.localKey},
                                                         {f.otherCert, f.otherKey},
                                                         {f.selfCert, f.selfKey},
                                                         {f.expiredCert, f.expiredKey}};
    for (const Case &c : cases) {
        TlsServer server(files[c.server].first, files[c.server].second);
        Outcome o = handshake(server, c.params, c.peer, c.host);
        EXPECT_EQ(o.rc, c.rc) << c.what << " (error " << o.err << ")";
        if (c.rc != 0) {
            EXPECT_EQ(o.err, c.err) << c.what;
        }
    }
}

TEST(Tls, PlainTextPeerIsRefused)
{
    TlsFiles &f = TlsFiles::get();
    // A kernel daemon's header where the server's hello should be.
    std::string header(28, '\0');
    header[3] = 5;
    TlsServer plain("", "", false, 0, header);
    Outcome o = handshake(plain, "SSL[CAFILE=" + f.ca + "]", "vemkd", "localhost", 10000);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, VEME_SSL_API);
}

TEST(Tls, ACommonNameWithANulInsideNamesNothing)
{
    TlsFiles &f = TlsFiles::get();
    using namespace tlsfiles;
    // A CA of its own, and a server certificate whose name is "otherhost" NUL ".evil".
    KeyAndCert ca = makeCert("NUL CA", nullptr, nullptr, 10);
    const char cn[] = "otherhost\0.evil";
    KeyAndCert bad = makeCert(cn, "DNS:evil", &ca, 11, static_cast<int>(sizeof cn - 1));
    // Not "nul": Windows reserves that name for a device.
    fs::path dir = f.dir / "nulcn";
    fs::create_directories(dir);
    writePem(dir / "ca.pem", ca, false);
    writePem(dir / "bad.pem", bad, false);
    writePem(dir / "bad.key", bad, true);
    for (KeyAndCert *k : {&ca, &bad}) {
        X509_free(k->cert);
        EVP_PKEY_free(k->key);
    }
    std::string params =
        "SSL[CAFILE=" + (dir / "ca.pem").string() + ",SERVER_AUTH={x}vemkd{otherhost}]";
    TlsServer server((dir / "bad.pem").string(), (dir / "bad.key").string());
    Outcome o = handshake(server, params, "vemkd", "localhost");
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, VEME_SSL_AUTH);
    // With the HOST rule the same.
    TlsServer again((dir / "bad.pem").string(), (dir / "bad.key").string());
    o = handshake(again, "SSL[CAFILE=" + (dir / "ca.pem").string() + ",SERVER_AUTH=HOST]", "vemkd",
                  "otherhost");
    EXPECT_EQ(o.rc, -1);
}

TEST(Tls, SilentServerTimesOutWithoutASession)
{
    TlsFiles &f = TlsFiles::get();
    TlsServer silent("", "", false);
    Outcome o = handshake(silent, "SSL[CAFILE=" + f.ca + "]", "vemkd", "localhost", 300);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, VEME_TIMEOUT);
}

#ifdef _WIN32

// Adds the test CA to a system store of the current user; removes the store at the end.
class WindowsStore
{
  public:
    WindowsStore(const char *name, const std::string &caPem) : name_(name)
    {
        FILE *f = fopen(caPem.c_str(), "rb");
        X509 *ca = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f != nullptr)
            fclose(f);
        unsigned char *der = nullptr;
        int len = ca != nullptr ? i2d_X509(ca, &der) : -1;
        HCERTSTORE store = CertOpenSystemStoreA(0, name);
        added_ =
            store != nullptr && len > 0 &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(len),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store != nullptr)
            CertCloseStore(store, 0);
        OPENSSL_free(der);
        X509_free(ca);
    }
    ~WindowsStore()
    {
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_DELETE_FLAG, name_);
    }
    bool added() const { return added_; }

  private:
    const char *name_;
    bool added_ = false;
};

TEST(Tls, WithoutACaFileTheWindowsSystemStoreDecides)
{
    TlsFiles &f = TlsFiles::get();
    // The system's roots are loaded; the test CA is not among them, so the peer is refused.
    {
        TlsServer server(f.localCert, f.localKey);
        Outcome o = handshake(server, "SSL[FILETYPE=PEM]", "vemkd", "localhost");
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, VEME_SSL_AUTH);
    }
    vemSslCtx *ctx = sslCreateCtx(nullptr, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GE(sslLoadWindowsStore_(ctx, "ROOT"), 0);
    // A store that holds the test CA: its peers pass, the certificate of another host still not.
    WindowsStore store("QZM_TLS_TEST", f.ca);
    ASSERT_TRUE(store.added());
    EXPECT_EQ(sslLoadWindowsStore_(ctx, "QZM_TLS_TEST"), 1);
    {
        TlsServer server(f.localCert, f.localKey);
        Outcome o = handshakeWith(ctx, server, nullptr, "vemkd", "localhost");
        EXPECT_EQ(o.rc, 0) << o.err;
    }
    {
        TlsServer server(f.otherCert, f.otherKey);
        Outcome o = handshakeWith(ctx, server, nullptr, "vemkd", "localhost");
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, VEME_SSL_AUTH);
    }
    sslCtxFree(ctx);
}

#endif

#else

TEST(Tls, NotImplementedWithoutATlsLibrary)
{
    vemerrno = 0;
    EXPECT_EQ(sslCreateCtx("SSL[CAFILE=x]", 0), nullptr);
    EXPECT_EQ(vemerrno, VEME_SSL_NOT_IMPL);
    EXPECT_STREQ(vem_strerror(vemerrno), "SSL is not implemented");
    vemSsl *ssl = nullptr;
    EXPECT_EQ(chanSSLConnect(nullptr, &ssl, nullptr, "vemkd", "localhost", QZ_INVALID_SOCKET, 0),
              -1);
    EXPECT_EQ(vemerrno, VEME_SSL_NOT_IMPL);
}

#endif

} // namespace
