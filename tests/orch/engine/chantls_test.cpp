// TLS over memory buffers as the engine drives it: a client session of our own talks to the
// server side through byte buffers only; the server side assembles messages from what it
// decrypts and encrypts queued sends once the handshake is over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orch/engine/chanengine_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/tlsmem.h"
#include "tests/orch/net/tls_files.h"

namespace
{

std::string word(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
}

std::string message(int code, const std::string &body)
{
    return word(5) + word(code) + word(static_cast<int32_t>(body.size())) + word(0) + word(0) +
           word(0) + word(0) + body;
}

#if QZ_ORCH_TLS

// The server side of one engine channel, and a client session facing it.
class MemTls : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (chanEng.maxBody <= 0)
            chanSetMaxBody_(0);
        tlsfiles::TlsFiles &f = tlsfiles::TlsFiles::get("qz_orch_engine_tls_test");
        std::string params = "SSL[CERTIFICATE=" + f.localCert + ",PRIVATE_KEY=" + f.localKey + "]";
        serverCtx_ = sslCreateCtx(params.c_str(), 1);
        clientCtx_ = sslCreateCtx(("SSL[CAFILE=" + f.ca + "]").c_str(), 0);
        ASSERT_NE(serverCtx_, nullptr);
        ASSERT_NE(clientCtx_, nullptr);
        server_ = sslMemNew(serverCtx_, 1);
        client_ = sslMemNew(clientCtx_, 0);
        ASSERT_NE(server_, nullptr);
        ASSERT_NE(client_, nullptr);
        memset(&assembly_, 0, sizeof assembly_);
        chanMsgReset_(&assembly_);
        pending_ = dlistCreate("pending");
        chan_.tlsObj = server_;
        chan_.tlsState = CHAN_TLS_HANDSHAKE;
        ctx_.chan = &chan_;
        ctx_.pending = pending_;
    }
    void TearDown() override
    {
        while (auto *item = reinterpret_cast<chanQueueItem *>(dlistPopHead(pending_)))
            chanQueueItemFree_(item);
        dlistDestroy(pending_, nullptr);
        chanMsgReset_(&assembly_);
        sslFree(server_);
        sslFree(client_);
        sslCtxFree(serverCtx_);
        sslCtxFree(clientCtx_);
    }
    static int deliver(void *arg, char *msg, int len)
    {
        static_cast<MemTls *>(arg)->delivered_.emplace_back(msg, static_cast<size_t>(len));
        free(msg);
        return 0;
    }
    static std::string drain(vemSsl *ssl)
    {
        std::string out(static_cast<size_t>(sslMemOutputSize(ssl)), '\0');
        if (!out.empty()) {
            EXPECT_EQ(sslMemTakeOutput(ssl, out.data(), static_cast<int>(out.size())),
                      static_cast<int>(out.size()));
        }
        return out;
    }
    // Raw bytes for the server, in socket-sized pieces of the engine's 1024-byte buffer.
    int feed(const std::string &raw, size_t piece = 1024)
    {
        for (size_t at = 0; at < raw.size(); at += piece) {
            std::string part = raw.substr(at, piece);
            if (chanTlsFeed_(&ctx_, &assembly_, part.data(), static_cast<int>(part.size()), deliver,
                             this) < 0)
                return -1;
        }
        return 1;
    }
    // What the server side would write next, as the engine's write step takes it.
    std::string serverOutput()
    {
        if ((chan_.tlsState & CHAN_TLS_HANDSHAKE) == 0) {
            EXPECT_EQ(SSLEncryptPending(&ctx_), 1);
        }
        char *buf = nullptr;
        int len = 0;
        EXPECT_EQ(chanTlsTakeOutput_(server_, &buf, &len), 1);
        std::string out(buf != nullptr ? buf : "", static_cast<size_t>(len));
        free(buf);
        return out;
    }
    void handshake()
    {
        for (int round = 0; round < 10; round++) {
            int c = sslMemHandshake(client_);
            ASSERT_GE(c, 0);
            ASSERT_EQ(feed(drain(client_)), 1);
            std::string back = serverOutput();
            addDataToSSL(client_, back.data(), static_cast<int>(back.size()));
            if (c == 1 && (chan_.tlsState & CHAN_TLS_HANDSHAKE) == 0)
                return;
        }
        FAIL() << "the handshake did not end";
    }
    void queue(const std::string &msg)
    {
        char *buf = static_cast<char *>(malloc(msg.size()));
        memcpy(buf, msg.data(), msg.size());
        dlistAppend(pending_, &chanQueueItemNew_(CHAN_OP_SEND, buf, static_cast<int>(msg.size()),
                                                 nullptr, nullptr)
                                   ->links);
    }
    std::string clientRead()
    {
        std::string got;
        char buf[4096];
        int n;
        while ((n = sslMemRead(client_, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

    vemSslCtx *serverCtx_ = nullptr;
    vemSslCtx *clientCtx_ = nullptr;
    vemSsl *server_ = nullptr;
    vemSsl *client_ = nullptr;
    chanMsgAssembly assembly_;
    dlist *pending_ = nullptr;
    chanRecord chan_{};
    PER_SOCKET_CONTEXT ctx_{};
    std::vector<std::string> delivered_;
};

TEST_F(MemTls, AMessageInSeveralRecordsArrivesOnceWhole)
{
    handshake();
    std::string msg = message(33, std::string(5000 - 28, 'q'));
    // Three records, fed to the server in pieces that cut through them.
    const size_t cuts[] = {0, 1000, 3000, msg.size()};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(
            sslMemWrite(client_, msg.data() + cuts[i], static_cast<int>(cuts[i + 1] - cuts[i])), 1);
    ASSERT_EQ(feed(drain(client_), 700), 1);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0], msg);
    // An empty body arrives as the header alone.
    std::string empty = message(34, "");
    ASSERT_EQ(sslMemWrite(client_, empty.data(), static_cast<int>(empty.size())), 1);
    ASSERT_EQ(feed(drain(client_)), 1);
    ASSERT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(delivered_[1], empty);
}

TEST_F(MemTls, SendsQueuedBeforeTheHandshakeEndLeaveInOrderAfterIt)
{
    queue(message(1, "first"));
    queue(message(2, "second"));
    handshake();
    // The first left with the server's last flight, the second waits for the next write.
    EXPECT_EQ(pending_->count, 1);
    std::string out = serverOutput();
    EXPECT_EQ(pending_->count, 0);
    addDataToSSL(client_, out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(clientRead(), message(1, "first") + message(2, "second"));
}

TEST_F(MemTls, EncryptPendingKeepsASendTheSessionCannotTakeYet)
{
    // Nothing queued: done.
    EXPECT_EQ(SSLEncryptPending(&ctx_), 1);
    // Before the handshake the session wants input first: the item stays in front and the
    // channel notes that a write waits.
    queue(message(3, "third"));
    queue(message(4, "fourth"));
    EXPECT_EQ(SSLEncryptPending(&ctx_), 1);
    EXPECT_EQ(pending_->count, 2);
    EXPECT_NE(chan_.tlsState & CHAN_TLS_WRITE_WAITS, 0);
    auto *head = reinterpret_cast<chanQueueItem *>(dlistPopHead(pending_));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(head->buf, static_cast<size_t>(head->len)), message(3, "third"));
    dlistPush(pending_, &head->links);
}

TEST_F(MemTls, PlainBytesFailTheHandshake)
{
    EXPECT_EQ(feed(message(5, "not a TLS record")), -1);
    EXPECT_TRUE(delivered_.empty());
}

TEST_F(MemTls, AnOversizedLengthInsideTlsFails)
{
    handshake();
    std::string bad = word(5) + word(1) + word(-7) + word(0) + word(0) + word(0) + word(0);
    ASSERT_EQ(sslMemWrite(client_, bad.data(), static_cast<int>(bad.size())), 1);
    EXPECT_EQ(feed(drain(client_)), -1);
    EXPECT_TRUE(delivered_.empty());
}

TEST(MemTlsContext, AMissingCertificateFileIsAConfigurationError)
{
    vemerrno = 0;
    EXPECT_EQ(sslCreateCtx("SSL[CERTIFICATE=/nonexistent/cert.pem]", 1), nullptr);
    EXPECT_EQ(vemerrno, VEME_SSL_CONF);
    // Sessions without memory buffers are refused by the buffer calls.
    EXPECT_EQ(addDataToSSL(nullptr, "x", 1), -1);
    EXPECT_EQ(sslMemOutputSize(nullptr), -1);
}

#else

TEST(MemTlsContext, WithoutATlsLibraryEveryCallFails)
{
    vemerrno = 0;
    EXPECT_EQ(sslMemNew(nullptr, 1), nullptr);
    EXPECT_EQ(vemerrno, VEME_SSL_NOT_IMPL);
    EXPECT_EQ(addDataToSSL(nullptr, "x", 1), -1);
    EXPECT_EQ(sslMemHandshake(nullptr), -1);
    EXPECT_EQ(message(1, "").size(), 28u);
}

#endif

} // namespace
