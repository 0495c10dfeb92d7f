// Helpers of the channel tests: loopback addresses on ephemeral ports, a raw listener and
// peer sockets made with the library's own socket calls, encoded headers, a fresh table.
#ifndef QZ_TESTS_COMM_CHAN_TESTUTIL_H
#define QZ_TESTS_COMM_CHAN_TESTUTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/net/channel.h"
#include "base/net/chanrpc.h"
#include "base/wire/header.h"
#include "base/port/sockcompat.h"
#include "base/net/sockplat.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "tests/base/wire/xdr_testutil.h"

namespace chantest
{
#if defined(_WIN32)
// Windows sockets are started by the library's start-up, which these tests do not run.
struct WinsockEnv : ::testing::Environment {
    void SetUp() override
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};
inline const auto *winsockEnv = ::testing::AddGlobalTestEnvironment(new WinsockEnv);
#endif
} // namespace chantest

inline struct sockaddr_in loopback(unsigned short portNet)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001);
    a.sin_port = portNet;
    return a;
}

inline const struct sockaddr *sa(const struct sockaddr_in &a)
{
    return reinterpret_cast<const struct sockaddr *>(&a);
}

// The local port (network order) a socket is bound to.
inline unsigned short boundPort(QZ_SOCKET s)
{
    struct sockaddr_storage a;
    int len = static_cast<int>(sizeof a);
    if (sockRawLocalAddr_(s, reinterpret_cast<struct sockaddr *>(&a), &len) != 0)
        return 0;
    return reinterpret_cast<struct sockaddr_in *>(&a)->sin_port;
}

// A raw socket of the type bound to 127.0.0.1 on an ephemeral port; listening for streams.
struct RawSock {
    QZ_SOCKET s = QZ_INVALID_SOCKET;
    struct sockaddr_in addr {
    };
    explicit RawSock(int type = SOCK_STREAM, int backlog = 16)
    {
        s = sockRawOpen_(AF_INET, type, 0);
        addr = loopback(0);
        if (s == QZ_INVALID_SOCKET || sockRawBind_(s, sa(addr), sizeof addr) != 0)
            return;
        addr.sin_port = boundPort(s);
        if (type == SOCK_STREAM)
            sockRawListen_(s, backlog);
    }
    ~RawSock() { close(); }
    void close()
    {
        if (s != QZ_INVALID_SOCKET)
            qzSockClose_(s);
        s = QZ_INVALID_SOCKET;
    }
    QZ_SOCKET accept()
    {
        struct sockaddr_storage from;
        int len = static_cast<int>(sizeof from);
        return qzSockAccept_(s, reinterpret_cast<struct sockaddr *>(&from), &len);
    }
    RawSock(const RawSock &) = delete;
    RawSock &operator=(const RawSock &) = delete;
};

inline int sendAll(QZ_SOCKET s, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = qzSockSend_(s, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

// Reads until n bytes came or the peer closed or went quiet for a second.
inline std::string recvUpTo(QZ_SOCKET s, size_t n)
{
    std::string out;
    char buf[4096];
    while (out.size() < n && qzSockWaitReadable_(s, 1000) == 1) {
        int got = qzSockRecv_(s, buf, static_cast<int>(std::min(sizeof buf, n - out.size())));
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// The bytes of a reply header with the given result and body length.
inline std::string headerBytes(int opCode, int length)
{
    AVUHeader h;
    resetAVUHeader_(&h);
    h.opCode = static_cast<int16_t>(opCode);
    h.length = length;
    std::string out(static_cast<size_t>(getHdrSize_()), '\0');
    if (avuEncodeHdrToBuf_(out.data(), &h) != 1)
        return std::string();
    return out;
}

inline std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

// Every test starts with an empty table of the given capacity.
struct ChannelTest : ::testing::Test {
    void SetUp() override
    {
        setStrictSettings(nullptr, nullptr);
        // Buffered connections bind reserved ports unless told not to; the tests do not
        // depend on the right to bind them.
        nonPrivileged(true);
        ASSERT_EQ(chanTableReset_(64), 0);
    }
    void TearDown() override
    {
        chanTableReset_(64);
        nonPrivileged(false);
    }
    static void nonPrivileged(bool on)
    {
        baseConfParams[QZM_NON_PRIVILEGED_PORTS].value = on ? const_cast<char *>("y") : nullptr;
        confSvcReset_();
    }
};

// A connected stream channel and the peer's socket.
struct StreamPair {
    RawSock listener;
    int chfd = -1;
    QZ_SOCKET peer = QZ_INVALID_SOCKET;
    StreamPair()
    {
        chfd = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
        if (chfd >= 0 && chanConnectExt_(chfd, sa(listener.addr), 2000, 0) == 0)
            peer = listener.accept();
    }
    ~StreamPair() { closePeer(); }
    void closePeer()
    {
        if (peer != QZ_INVALID_SOCKET)
            qzSockClose_(peer);
        peer = QZ_INVALID_SOCKET;
    }
};

inline double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

#endif
