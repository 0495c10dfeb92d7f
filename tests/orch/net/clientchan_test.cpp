// Client sockets: families, the port range and its release, the receive time-out decision,
// connect with and without a time-out, whole-block reads and writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/net/sockaddr.h"
#include "orch/net/chanio.h"
#include "orch/net/clientchan.h"
#include "tests/orch/foundation/vemlog_capture.h"

namespace
{

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    QZ_SOCKET s = QZ_INVALID_SOCKET;
    struct sockaddr_in addr {
    };
    explicit Listener(int backlog = 4)
    {
        sockStartup();
        s = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        listen(s, backlog);
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<struct sockaddr *>(&addr), &len);
    }
    ~Listener() { qzSockClose_(s); }
    const struct sockaddr *sa() const { return reinterpret_cast<const struct sockaddr *>(&addr); }
    QZ_SOCKET accept1() { return qzSockAccept_(s, nullptr, nullptr); }
};

// Three consecutive ports that are free now, below every system's ephemeral range, so that
// no connection of another program takes one between the probe and the test.
int freeRangeStart()
{
    sockStartup();
    unsigned seed = static_cast<unsigned>(std::rand());
    for (int tries = 0; tries < 200; tries++) {
        int base = 20000 + static_cast<int>((seed + tries * 37u) % 10000u);
        QZ_SOCKET held[3];
        int bound = 0;
        for (; bound < 3; bound++) {
            held[bound] = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in a {
            };
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(static_cast<unsigned short>(base + bound));
            if (bind(held[bound], reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
                qzSockClose_(held[bound]);
                break;
            }
        }
        for (int i = 0; i < bound; i++)
            qzSockClose_(held[i]);
        if (bound == 3)
            return base;
    }
    return 0;
}

class ClientChan : public VemLogCapture
{
  protected:
    void SetUp() override
    {
        VemLogCapture::SetUp();
        ASSERT_EQ(sockStartup(), 0);
    }
    void TearDown() override
    {
        chanSetPortRange_(0, 0);
        VemLogCapture::TearDown();
    }
};

TEST_F(ClientChan, FamiliesAndNoRange)
{
    EXPECT_EQ(_chanClientSocket_(17, 0), QZ_INVALID_SOCKET);
    QZ_SOCKET s = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(s, QZ_INVALID_SOCKET);
    EXPECT_LE(sockLocalPort(s), 0); // not bound before connecting
    EXPECT_EQ(sockNoDelay(s), 0);
    chanCloseSocket_(s);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ClientChan, PortRangeBindsInTurnAndGetsPortsBack)
{
    int low = freeRangeStart();
    ASSERT_GT(low, 0);
    ASSERT_EQ(chanSetPortRange_(low, low + 2), 0);
    QZ_SOCKET a = _chanClientSocket_(AF_INET, 0);
    QZ_SOCKET b = _chanClientSocket_(AF_INET, 0);
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(c, QZ_INVALID_SOCKET);
    // The ports in turn (another program could hold one of them on a busy host).
    EXPECT_EQ(sockLocalPort(a), low);
    EXPECT_GT(sockLocalPort(b), low);
    EXPECT_GT(sockLocalPort(c), low);
    // A fourth socket finds the range full and binds anywhere, with a warning naming the port.
    QZ_SOCKET d = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(d, QZ_INVALID_SOCKET);
    int any = sockLocalPort(d);
    EXPECT_GT(any, 0);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().level, LOG_WARNING);
    EXPECT_EQ(lines().back().text,
              "_chanClientSocket_(): failed to bind configured port range, binding to port " +
                  std::to_string(any));
    // Closing gives the port back: the next socket takes it again.
    chanCloseSocket_(a);
    QZ_SOCKET e = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(e, QZ_INVALID_SOCKET);
    EXPECT_EQ(sockLocalPort(e), low);
    // The no-bind flag leaves the socket alone.
    QZ_SOCKET f = _chanClientSocket_(AF_INET, 1);
    EXPECT_LE(sockLocalPort(f), 0);
    for (QZ_SOCKET s : {b, c, d, e, f})
        chanCloseSocket_(s);
    EXPECT_EQ(chanSetPortRange_(10, 5), -1);
}

TEST_F(ClientChan, ReceiveTimeOutIsDecidedOnce)
{
    chanResetRecvTimeoutDecision_();
    putenv(const_cast<char *>("BVM_VEM_ENABLE_TCP_RCVTIMEO=y"));
    QZ_SOCKET s = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(s, QZ_INVALID_SOCKET);
    putenv(const_cast<char *>("BVM_VEM_ENABLE_TCP_RCVTIMEO=N"));
    QZ_SOCKET t = _chanClientSocket_(AF_INET, 0);
    ASSERT_NE(t, QZ_INVALID_SOCKET);
    // Both carry the 60 s receive time-out: the variable is read at the first socket only.
    for (QZ_SOCKET x : {s, t}) {
        char raw[32] = {};
        socklen_t len = sizeof raw;
        ASSERT_EQ(getsockopt(x, SOL_SOCKET, SO_RCVTIMEO, raw, &len), 0);
        bool set = false;
        for (socklen_t i = 0; i < len; i++)
            set = set || raw[i] != 0;
        EXPECT_TRUE(set);
        chanCloseSocket_(x);
    }
    chanResetRecvTimeoutDecision_();
    putenv(const_cast<char *>("BVM_VEM_ENABLE_TCP_RCVTIMEO="));
}

TEST_F(ClientChan, ConnectAndBlockIo)
{
    Listener l;
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    ASSERT_EQ(vemChanConnect_(c, l.sa(), 5000), 0);
    QZ_SOCKET peer = l.accept1();
    ASSERT_NE(peer, QZ_INVALID_SOCKET);

    std::string big(200000, 'q');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    std::thread writer([&] {
        EXPECT_EQ(sockWriteFix(peer, big.data(), static_cast<int>(big.size())),
                  static_cast<int>(big.size()));
    });
    std::vector<char> got(big.size() + 16, '#');
    EXPECT_EQ(sockReadFix(c, got.data(), static_cast<int>(big.size())),
              static_cast<int>(big.size()));
    writer.join();
    EXPECT_EQ(std::string(got.data(), big.size()), big);
    EXPECT_EQ(got[big.size()], '#'); // nothing past the block

    // A peer that stops after 10 of 28 bytes and stays: the bounded read gives up, the whole
    // reply is read when it comes.
    sockWriteFix(peer, "0123456789", 10);
    char part[28];
    EXPECT_EQ(sockReadFixWithin(c, part, 28, 200), -1);
    sockWriteFix(peer, "abcdefgh", 8);
    EXPECT_EQ(sockReadFixWithin(c, part, 8, 200), 8);
    EXPECT_EQ(std::string(part, 8), "abcdefgh");

    // A peer that closes after 10 of 28 bytes.
    sockWriteFix(peer, "0123456789", 10);
    qzSockClose_(peer);
    char buf[28];
    EXPECT_EQ(sockReadFix(c, buf, 28), -1);
    chanCloseSocket_(c);
}

// A whole-message write to a peer that stops reading ends within its time-out once the socket
// buffers are full, and a peer that reads gets every byte.
TEST_F(ClientChan, StreamWriteEndsWithinItsTimeOut)
{
    Listener l;
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    ASSERT_EQ(vemChanConnect_(c, l.sa(), 5000), 0);
    QZ_SOCKET peer = l.accept1();
    ASSERT_NE(peer, QZ_INVALID_SOCKET);

    std::string msg(300000, '\0');
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = static_cast<char>(i * 13);
    std::string got(msg.size(), '#');
    std::thread reader([&] {
        EXPECT_EQ(sockReadFix(peer, got.data(), static_cast<int>(got.size())),
                  static_cast<int>(got.size()));
    });
    EXPECT_EQ(
        streamWriteFix(vemStream{c, nullptr}, msg.data(), static_cast<int>(msg.size()), 30000),
        static_cast<int>(msg.size()));
    reader.join();
    EXPECT_EQ(got, msg);

    std::vector<char> big(64 << 20, 'w');
    auto write = std::async(std::launch::async, [&] {
        return streamWriteFix(vemStream{c, nullptr}, big.data(), static_cast<int>(big.size()), 300);
    });
    bool ended = write.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The peer's close frees a write still blocked, so that a failure here ends the test.
    qzSockClose_(peer);
    EXPECT_TRUE(ended) << "the write waited on a peer that does not read";
    EXPECT_EQ(write.get(), -1);
    chanCloseSocket_(c);
}

// A connect that succeeds leaves its trace lines: the select that saw it (when the connect
// had to wait), then both ends of the connection.
TEST_F(ClientChan, ConnectTraces)
{
    Listener l;
    for (int timeoutMs : {5000, 0}) {
        SCOPED_TRACE(timeoutMs);
        lines().clear();
        QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
        ASSERT_EQ(vemChanConnect_(c, l.sa(), timeoutMs), 0);
        struct sockaddr_in local {
        };
        socklen_t len = sizeof local;
        ASSERT_EQ(getsockname(c, reinterpret_cast<struct sockaddr *>(&local), &len), 0);
        const std::string connected = "chanConnect_: connected to " +
                                      std::to_string(ntohs(l.addr.sin_port)) + "@127.0.0.1 local(" +
                                      std::to_string(ntohs(local.sin_port)) + "@127.0.0.1)";
        const std::string selected = "chanConnect_: select return succeed with socket=" +
                                     std::to_string(static_cast<int>(c)) +
                                     " timeout_ms=" + std::to_string(timeoutMs);
        std::vector<std::string> traces;
        for (const Line &line : lines())
            if (line.level == LOG_TRACE)
                traces.push_back(line.text);
        ASSERT_FALSE(traces.empty());
        EXPECT_EQ(traces.back(), connected);
        // A connect to the loopback may complete at once, without the select.
        std::vector<std::string> expected{connected};
        if (timeoutMs != 0 && traces.size() > 1)
            expected.insert(expected.begin(), selected);
        EXPECT_EQ(traces, expected);
        chanCloseSocket_(c);
        qzSockClose_(l.accept1());
    }
}

TEST_F(ClientChan, ConnectFailures)
{
    struct sockaddr_in closed {
    };
    {
        Listener gone;
        closed = gone.addr;
    } // closed now: nothing listens there
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    EXPECT_EQ(vemChanConnect_(c, reinterpret_cast<struct sockaddr *>(&closed), 0), -1);
    chanCloseSocket_(c);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().text.rfind("chanConnect_: connected failed with error=", 0), 0u);
    EXPECT_NE(lines().back().text.find("timeout_ms=0"), std::string::npos);

    c = _chanClientSocket_(AF_INET, 0);
    EXPECT_EQ(vemChanConnect_(c, reinterpret_cast<struct sockaddr *>(&closed), 2000), -1);
    chanCloseSocket_(c);
    EXPECT_NE(lines().back().text.find("chanConnect_: connected failed"), std::string::npos);
}

#ifndef _WIN32
// A listener whose queue is full drops further connection requests: the connect waits for
// its time-out and fails with the select line.
TEST_F(ClientChan, ConnectTimesOut)
{
    Listener full(0);
    std::vector<QZ_SOCKET> fillers;
    for (int i = 0; i < 8; i++) {
        QZ_SOCKET f = _chanClientSocket_(AF_INET, 0);
        chanConnectAsync_(f, full.sa());
        fillers.push_back(f);
    }
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    int rc = vemChanConnect_(c, full.sa(), 300);
    for (QZ_SOCKET f : fillers)
        chanCloseSocket_(f);
    chanCloseSocket_(c);
    if (rc == 0)
        GTEST_SKIP() << "this system queues every connection request";
    EXPECT_EQ(rc, -1);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().text.rfind("chanConnect_: connected failed in select with error=", 0),
              0u);
    EXPECT_NE(lines().back().text.find("timeout_ms=300"), std::string::npos);
}
#endif

TEST_F(ClientChan, WaitReadAndPeerText)
{
    Listener l;
    QZ_SOCKET c = _chanClientSocket_(AF_INET, 0);
    ASSERT_EQ(vemChanConnect_(c, l.sa(), 0), 0);
    QZ_SOCKET peer = l.accept1();
    EXPECT_EQ(sockWaitRead(c, 10), -1); // nothing to read yet
    sockWriteFix(peer, "x", 1);
    EXPECT_EQ(sockWaitRead(c, 10000), 1);
    char text[64];
    std::string want = std::to_string(ntohs(l.addr.sin_port)) + "@127.0.0.1";
    EXPECT_EQ(std::string(sockPeerText(l.sa(), text, sizeof text)), want);
    EXPECT_STREQ(sockPeerText(nullptr, text, sizeof text), "<unknown>");
    qzSockClose_(peer);
    chanCloseSocket_(c);
}

} // namespace
