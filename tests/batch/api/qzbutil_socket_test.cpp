// The socket helpers of the batch library over loopback: a plain TCP connect and a counted
// string written to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "base/runtime/errors.h"
#include "base/port/port.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener
{
  public:
    // A constructor cannot use the ASSERT macros, so failure shows in the port: it stays 0 unless
    // socket, bind, listen and getsockname have all succeeded. The tests check port() for that
    // reason before they connect.
    Listener()
    {
        portSocketStartup_();
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back
        // which one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (s_ == QZ_INVALID_SOCKET ||
            bind(s_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s_, 4) != 0 ||
            getsockname(s_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~Listener()
    {
        if (s_ != QZ_INVALID_SOCKET)
            qzSockClose_(s_);
    }
    // The object owns the socket, and a copy would close the same handle a second time.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    int port() const { return port_; }
    QZ_SOCKET accept() { return qzSockAccept_(s_, nullptr, nullptr); }

  private:
    QZ_SOCKET s_ = QZ_INVALID_SOCKET;
    int port_ = 0;
};

// Collects bytes until there are at least n, because TCP may deliver one write in several pieces.
// A receive may also bring more than n; the surplus is kept, so unexpected extra bytes spoil the
// comparison. On a closed connection or an error it returns what has arrived so far.
std::string readAll(QZ_SOCKET s, size_t n)
{
    std::string out;
    char buf[64];
    while (out.size() < n) {
        const int got = qzSockRecv_(s, buf, static_cast<int>(sizeof buf));
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

TEST(BatchSockets, CountedStringTravelsAsLengthWordAndBytes)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const QZ_SOCKET client = tcpConnect_("127.0.0.1", listener.port());
    ASSERT_NE(client, QZ_INVALID_SOCKET) << qz_sysmsg();
    // One thread is enough: the system completes the connect through the listen queue before
    // accept is called.
    const QZ_SOCKET server = listener.accept();
    ASSERT_NE(server, QZ_INVALID_SOCKET);

    char abc[] = "abc";
    const countedBytes text{3, abc};
    ASSERT_EQ(writeCountedString_(client, &text), 0);
    const countedBytes empty{0, nullptr};
    ASSERT_EQ(writeCountedString_(client, &empty), 0);
    // The length is passed explicitly because the literal holds zero bytes. 11 is 4 + 3 for "abc"
    // and 4 + 0 for the empty string, with the length word in network byte order.
    EXPECT_EQ(readAll(server, 11), std::string("\0\0\0\3abc\0\0\0\0", 11));

    const countedBytes bad{-1, abc};
    EXPECT_EQ(writeCountedString_(client, &bad), -1);
    qzSockClose_(server);
    qzSockClose_(client);
}

TEST(BatchSockets, WritingToAClosedSocketIsASystemCallFailure)
{
    char abc[] = "abc";
    const countedBytes text{3, abc};
    qzberrno = 0;
    EXPECT_EQ(writeCountedString_(QZ_INVALID_SOCKET, &text), -1);
    EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
}

TEST(BatchSockets, ConnectFailures)
{
    int closedPort;
    {
        // The inner scope closes the listener again, which leaves a port number that was just free
        // and has nobody listening on it.
        Listener gone;
        closedPort = gone.port();
    }
    ASSERT_NE(closedPort, 0);
    // Cleared before the call, so the code checked below must come from this connect and not from
    // an earlier one.
    qzerrno = 0;
    EXPECT_EQ(tcpConnect_("127.0.0.1", closedPort), QZ_INVALID_SOCKET);
    EXPECT_EQ(qzerrno, QZE_CONN_SYS);
    qzerrno = 0;
    EXPECT_EQ(tcpConnect_(nullptr, closedPort), QZ_INVALID_SOCKET);
    EXPECT_EQ(qzerrno, 46);
}

} // namespace

#if !defined(_WIN32)
namespace
{

// A listener that never accepts, its queue filled: the next connect gets no answer.
TEST(BatchSockets, ConnectIsNotInheritedAndEndsWithinTheIoTimeOut)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const QZ_SOCKET open = tcpConnect_("127.0.0.1", listener.port());
    ASSERT_NE(open, QZ_INVALID_SOCKET) << qz_sysmsg();
    EXPECT_NE(fcntl(open, F_GETFD) & FD_CLOEXEC, 0) << "a child must not inherit the socket";

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; i++) {
        // Non-blocking, so that connect returns at once even when the queue is full. Its result is
        // ignored because a connection still in progress is expected here.
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        queued.push_back(c);
    }
    char *saved = baseConfParams[QZM_IO_TIMEOUT].value;
    // Shortens the wait for this one connect. The old pointer is put back before the first check
    // on the result, so a failing check cannot leave the setting changed for later tests.
    baseConfParams[QZM_IO_TIMEOUT].value = const_cast<char *>("1");
    const auto start = std::chrono::steady_clock::now();
    qzerrno = 0;
    const QZ_SOCKET s = tcpConnect_("127.0.0.1", ntohs(addr.sin_port));
    const auto took = std::chrono::steady_clock::now() - start;
    baseConfParams[QZM_IO_TIMEOUT].value = saved;
    EXPECT_EQ(s, QZ_INVALID_SOCKET);
    EXPECT_EQ(qzerrno, QZE_CONN_SYS);
    // The bound is far above the configured value, so a slow machine does not fail the test while
    // an unbounded wait does.
    EXPECT_LT(took, std::chrono::seconds(20)) << "the connect must not wait without bound";
    if (s != QZ_INVALID_SOCKET)
        qzSockClose_(s);
    for (int c : queued)
        close(c);
    close(fd);
    qzSockClose_(open);
}

} // namespace
#endif
