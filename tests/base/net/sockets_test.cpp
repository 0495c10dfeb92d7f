// Socket creation on loopback: reserved ports counted down from 1023 (as root) or refused (as
// an ordinary user), the non-privileged mode, the port-range listener and its message, server
// sockets, the pool, the one-message reader, host-list splitting and the small shims.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/wire/header.h"
#include "base/net/hostcache.h"
#include "base/net/hostcache_seam.h"
#include "base/net/hostrev.h"
#include "base/net/sockets.h"
#include "base/port/port.h"
#include "base/net/sockplat.h"
#include "base/env/confenv.h"
#include "base/env/confsvc.h"
#include "base/runtime/errors.h"
#include "base/runtime/avuswitch.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/util.h"
#include "hostcache_support.h"
#include "sock_testutil.h"

namespace fs = std::filesystem;
using socktest::addr;
using socktest::sa;

namespace
{

// The local port of a socket, host order.
int localPort(int s)
{
    // The port is read back from the socket itself, so the tests check what was really bound and
    // not what the library reports.
    qzSockAddr a;
    int len = sizeof a;
    if (sockRawLocalAddr_(static_cast<QZ_SOCKET>(s), sa(a), &len) != 0)
        return -1;
    return ntohs(sockaddr_getPort(sa(a)));
}

// A socket bound to the any-address at port, or -1 with the socket error.
int bindPort(int port)
{
    // The raw calls are used on purpose: the port is exactly the one asked for, without the
    // library's own choice of ports. Port 0 lets the system choose, which a caller then learns
    // through localPort.
    QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    qzSockAddr a = addr("0.0.0.0", static_cast<unsigned short>(port));
    if (sockRawBind_(s, sa(a), sockaddr_len(sa(a))) != 0) {
        qzSockClose_(s);
        return -1;
    }
    return static_cast<int>(s);
}

// Whether this process may bind ports below 1024 (root, or a system that lets anyone).
bool canBindReserved()
{
    // A port in use proves nothing, so the loop goes on to the next lower one; only a successful
    // bind or a refusal for lack of rights decides. If all 24 ports from 1023 to 1000 are taken,
    // the answer is no.
    for (int port = 1023; port >= 1000; port--) {
        int s = bindPort(port);
        if (s >= 0) {
            qzSockClose_(static_cast<QZ_SOCKET>(s));
            return true;
        }
        if (qzSockError_() == QZ_WSAEACCES)
            return false;
    }
    return false;
}

// A loopback client connected to a listening socket.
int connectTo(int port)
{
    // The client is an ordinary library socket, not a reserved-port one, so connecting works for
    // any user. The caller owns the returned socket and usually hands it to keep.
    int c = TcpCreate_(AF_INET, 0, 0);
    qzSockAddr peer = addr("127.0.0.1", static_cast<unsigned short>(port));
    if (c < 0 || qzSockConnect_(static_cast<QZ_SOCKET>(c), sa(peer), sockaddr_len(sa(peer))) != 0)
        return -1;
    return c;
}

// Fixture that gives each test a fake resolver, empty settings for the port mode and fresh library
// state, and undoes all of it afterwards. Tests change settings through set, hand their sockets to
// keep, and call captureLog before the code whose messages they want to find with logText.
class Sockets : public ::testing::Test
{
  protected:
    // The original value pointers, moved out of the parameter table in SetUp and put back in
    // TearDown. Meanwhile the table holds only null or copies made by set.
    std::vector<std::pair<int, char *>> saved;
    // Sockets that TearDown closes, also after a failed ASSERT. A test that closes one of them
    // itself must take it out of this list first.
    std::vector<int> open;
    // Stays empty unless the test calls captureLog; TearDown uses that to tell whether there is a
    // log to remove.
    std::string logDir;

    void SetUp() override
    {
        // Names come from a fake resolver: no test asks the network.
        ns_resetForTests_();
        ns_setResolverFns_(hosttest::fakeByName, freeAddrList, hosttest::fakeByAddr);
        hosttest::dns = hosttest::FakeDns();
        // The short name and the official name lead to the same entry, so looking up "hosta" gives
        // "hosta.example" and 127.0.0.1.
        hosttest::dns.names["hosta"] = {"hosta.example", {"127.0.0.1"}};
        hosttest::dns.names["hosta.example"] = {"hosta.example", {"127.0.0.1"}};
        ns_setMyHostName_(1, "hosta.example");
        socketsReset_();
        confSvcReset_();
        setIPv6FromText_(nullptr);
        // These rows influence whether reserved ports are used. The table entry is set to null
        // without a free, since the saved pointer still owns the text.
        for (int row : {QZM_AUTH, QZM_NON_PRIVILEGED_PORTS, AVU_SIMPLIFIED_WEM}) {
            saved.emplace_back(row, baseConfParams[row].value);
            baseConfParams[row].value = nullptr;
        }
    }

    void TearDown() override
    {
        for (int s : open)
            qzSockClose_(static_cast<QZ_SOCKET>(s));
        for (auto &[row, value] : saved) {
            // The value left by the test goes first, then the original pointer returns. In the
            // other order the original would be freed and the test's copy lost.
            free(baseConfParams[row].value);
            baseConfParams[row].value = value;
        }
        socketsReset_();
        confSvcReset_();
        ns_resetForTests_();
        ns_setResolverFns_(nullptr, nullptr, nullptr);
        privilegedCmdFlag = 0;
        LogClassBits[0] = 0;
        if (!logDir.empty()) {
            logResetState_();
            // The error code keeps a failed removal from throwing out of TearDown.
            std::error_code ec;
            fs::remove_all(logDir, ec);
        }
    }

    void set(int row, const char *value)
    {
        // The free is valid because SetUp has moved the original out of the row, so it holds null
        // or an earlier copy from this method.
        free(baseConfParams[row].value);
        baseConfParams[row].value = value != nullptr ? putstr_(value) : nullptr;
        // The reset follows every change of a row, here as in SetUp and TearDown; code that writes
        // a row directly has to do the same.
        confSvcReset_();
    }

    int keep(int s)
    {
        // A failed creation is passed through unchanged, so a test can wrap the call in keep and
        // still check for -1 afterwards.
        if (s >= 0)
            open.push_back(s);
        return s;
    }

    // Debug lines of the communication classes into a fresh log directory.
    void captureLog()
    {
        // The test's name is part of the path, so two tests do not write into the same directory.
        // Leftovers of an earlier run are removed below, or their lines could satisfy a search.
        logDir = (fs::temp_directory_path() /
                  ("qzsock-" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
                     .string();
        fs::remove_all(logDir);
        fs::create_directories(logDir);
        qz_logOpen("socktest", logDir.c_str(), 0, "LOG_DEBUG");
        LogClassBits[0] = LC_COMM | LC_TRACE;
    }

    std::string logText()
    {
        // The files are joined in whatever order the directory gives them, so a test may search
        // for a message but not rely on the order of messages from different files.
        std::string all;
        for (const auto &entry : fs::directory_iterator(logDir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }
};

TEST_F(Sockets, NonPrivilegedModeBindsAnyPort)
{
    captureLog();
    // Either setting alone must be enough. Both are cleared at the start of a pass, so the second
    // pass does not succeed because of the "y" left by the first.
    for (int row : {QZM_NON_PRIVILEGED_PORTS, AVU_SIMPLIFIED_WEM}) {
        set(QZM_NON_PRIVILEGED_PORTS, nullptr);
        set(AVU_SIMPLIFIED_WEM, nullptr);
        set(row, "y");
        int s = keep(CreateSock_(AF_INET, SOCK_STREAM));
        ASSERT_GE(s, 0);
        // The socket already has a port when the creation returns; an unbound one would show port
        // 0 and fail here.
        EXPECT_GT(localPort(s), 1023);
        int z = keep(CreateSockZadaz_(AF_INET, SOCK_STREAM));
        ASSERT_GE(z, 0);
        EXPECT_GT(localPort(z), 1023);
    }
    EXPECT_NE(
        logText().find("nonPrivilegedPorts: QZM will not use privileged ports to communicate"),
        std::string::npos);
}

TEST_F(Sockets, ReservedPortsCountDownFrom1023AndWrap)
{
    if (!canBindReserved()) {
        // An ordinary user may not bind them: the creation fails cleanly.
        errno = 0;
        // errno was cleared just before, so the access error checked below must come from this
        // call.
        EXPECT_EQ(CreateSock_(AF_INET, SOCK_STREAM), -1);
        EXPECT_EQ(qzerrno, QZE_SOCK_SYS);
        EXPECT_EQ(errno, QZ_WSAEACCES);
        return;
    }
    int first = keep(CreateSock_(AF_INET, SOCK_STREAM));
    ASSERT_GE(first, 0);
    int previous = localPort(first);
    ASSERT_GE(previous, 512);
    ASSERT_LE(previous, 1023);
    int second = keep(CreateSock_(AF_INET, SOCK_STREAM));
    ASSERT_GE(second, 0);
    // Free ports are taken one after the other, downwards; a port in between was in use.
    int next = localPort(second);
    // From 512 the next port would be at the top of the range again, so the downward check holds
    // only above it.
    if (previous > 512) {
        EXPECT_LT(next, previous);
        // If the first socket got 1020 and the second 1017, then 1019 and 1018 must be refused
        // here; a successful bind would mean the count skipped a free port.
        for (int skipped = next + 1; skipped < previous; skipped++) {
            int free = bindPort(skipped);
            EXPECT_LT(free, 0) << skipped << " was free";
            if (free >= 0)
                qzSockClose_(static_cast<QZ_SOCKET>(free));
        }
    }
    previous = next;

    // Downwards to 512, then on from 1023; each socket is closed at once, so the count goes
    // on whether or not its port would be free again.
    bool wrapped = false;
    // The range 512 to 1023 has 512 ports, so 520 rounds are enough to pass its lower end from any
    // starting point. Starting from 1021 with all ports free, round 509 gets 512 and round 510
    // gets 1023.
    for (int i = 0; i < 520 && !wrapped; i++) {
        int s = CreateSock_(AF_INET, SOCK_STREAM);
        ASSERT_GE(s, 0) << "after " << i;
        int port = localPort(s);
        // Closed before the range checks, so a failing ASSERT leaves no socket open.
        qzSockClose_(static_cast<QZ_SOCKET>(s));
        ASSERT_GE(port, 512);
        ASSERT_LE(port, 1023);
        // While counting down each port is lower than the one before; the first higher one shows
        // the jump back to the top.
        wrapped = port > previous;
        previous = port;
    }
    EXPECT_TRUE(wrapped);

    // The other sequence keeps its own place.
    int z = keep(CreateSockZadaz_(AF_INET, SOCK_STREAM));
    // Only the upper limit is checked, since this sequence may stand anywhere in its range.
    ASSERT_GE(z, 0);
    EXPECT_LE(localPort(z), 1023);
}

TEST_F(Sockets, ExternalAuthenticationTurnsReservedPortsOffUnlessTheModeSaysSo)
{
    set(QZM_AUTH, "zadaz");
    int s = keep(CreateSock_(AF_INET, SOCK_STREAM));
    ASSERT_GE(s, 0);
    EXPECT_GT(localPort(s), 1023);

    // The call returns the mode that was set before, here 0. The authentication setting stays in
    // place, so the change in the next socket comes from the mode alone.
    EXPECT_EQ(setSockMode_(SOCK_MODE_RESV_WITH_AUTH), 0);
    int r = keep(CreateSock_(AF_INET, SOCK_STREAM));
    if (canBindReserved()) {
        ASSERT_GE(r, 0);
        EXPECT_LE(localPort(r), 1023);
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(qzerrno, QZE_SOCK_SYS);
    }
    // The return value confirms the mode set above, and the call also puts the default back.
    EXPECT_EQ(setSockMode_(0), SOCK_MODE_RESV_WITH_AUTH);
}

TEST_F(Sockets, CreationChecksTheFamily)
{
    set(QZM_NON_PRIVILEGED_PORTS, "y");
    // Non-privileged mode is on so that an ordinary user does not fail for lack of rights: the
    // error must come from the family check.
    EXPECT_EQ(CreateSock_(AF_UNSPEC, SOCK_STREAM), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(CreateSockZadaz_(99, SOCK_STREAM), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(TcpCreate_(0, 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(createSock2PortRange(7, 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);

    // With the IPv6 switch off every socket is an IPv4 socket.
    int s = keep(Socket_(AF_INET6, SOCK_STREAM, 0));
    ASSERT_GE(s, 0);
    qzSockAddr v4 = addr("127.0.0.1");
    // The bind proves the family: a socket that was really IPv6 would not take an IPv4 address.
    EXPECT_EQ(sockRawBind_(static_cast<QZ_SOCKET>(s), sa(v4), sockaddr_len(sa(v4))), 0);
}

TEST_F(Sockets, PortRangeTakesTheFirstFreePortOrSaysTheRangeIsInUse)
{
    captureLog();
    // A range of 0 to 0 means no range, and the system chooses the port.
    int any = keep(createSock2PortRange(AF_INET, 0, 0));
    ASSERT_GE(any, 0);
    EXPECT_GT(localPort(any), 0);
    // A range whose upper end lies below its lower end still yields a socket instead of an error.
    // Family 0 is accepted by this function, while TcpCreate_ refuses it.
    int reversed = keep(createSock2PortRange(0, 5, 4));
    ASSERT_GE(reversed, 0);

    // Three free ports in a row, all taken by us.
    int base = 0;
    std::vector<int> held;
    // The search goes in steps of three. If 20000 is free but 20001 is taken, the one socket held
    // is closed again and the next try starts at 20003. The held sockets stay open afterwards so
    // that the whole range is busy.
    for (int start = 20000; start < 60000 && base == 0; start += 3) {
        held.clear();
        for (int p = start; p < start + 3; p++) {
            int s = bindPort(p);
            if (s < 0)
                break;
            held.push_back(s);
        }
        if (held.size() == 3)
            base = start;
        else
            for (int s : held)
                qzSockClose_(static_cast<QZ_SOCKET>(s));
    }
    ASSERT_NE(base, 0);
    // All three ports are held by this test, so each attempt fails and the message must name both
    // ends of the range, such as 20000-20002.
    EXPECT_EQ(createSock2PortRange(AF_INET, base, base + 2), -1);
    std::string message =
        "createSock2PortRange: All ports in the range <" + std::to_string(base) + "-" +
        std::to_string(base + 2) +
        "> are in use. Set a different port range with QZM_RARU_PORT_RANGE in qzm.conf.";
    EXPECT_NE(logText().find(message), std::string::npos) << logText();

    // Only the middle port is released. The next call must pass the busy first port and stop at
    // base + 1, before it gets to the busy third one.
    qzSockClose_(static_cast<QZ_SOCKET>(held[1]));
    int middle = keep(createSock2PortRange(AF_INET, base, base + 2));
    ASSERT_GE(middle, 0);
    EXPECT_EQ(localPort(middle), base + 1);
    // The middle socket was closed above, so only the outer two are left to close.
    qzSockClose_(static_cast<QZ_SOCKET>(held[0]));
    qzSockClose_(static_cast<QZ_SOCKET>(held[2]));
}

TEST_F(Sockets, TcpListenerAndPlainSocket)
{
    int plain = keep(TcpCreate_(AF_INET, 0, 0));
    ASSERT_GE(plain, 0);
    // The second argument of 1 asks for a listening socket, already bound to a port the system
    // chose; with 0 the socket above is left plain.
    int listener = keep(TcpCreate_(AF_INET, 1, 0));
    ASSERT_GE(listener, 0);
    int port = localPort(listener);
    ASSERT_GT(port, 0);
    // The connection succeeds without an accept, because the system completes it in the listener's
    // queue.
    int client = keep(connectTo(port));
    ASSERT_GE(client, 0);

    // Nothing to read: a non-blocking receive says so at once.
    ASSERT_EQ(io_nonblock_(client), 0);
    char byte;
    // In blocking mode this call would wait forever, since nobody sends. A closed connection would
    // give 0, so -1 with the would-block error shows that the connection stands but is empty.
    EXPECT_EQ(qzSockRecv_(static_cast<QZ_SOCKET>(client), &byte, 1), -1);
    EXPECT_EQ(qzSockError_(), QZ_WSAEWOULDBLOCK);
    EXPECT_EQ(io_block_(client), 0);
}

// Every socket the library makes (plain, listening, accepted) stays out of child programs.
TEST_F(Sockets, SocketsAreNotInherited)
{
    // The two systems mark this in opposite ways: a Windows handle is inherited when its inherit
    // flag is set, a POSIX descriptor when close-on-exec is missing.
    auto inheritable = [](QZ_SOCKET s) {
#if defined(_WIN32)
        DWORD flags = 0;
        return GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) &&
               (flags & HANDLE_FLAG_INHERIT) != 0;
#else
        return (fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC) == 0;
#endif
    };
    int plain = keep(TcpCreate_(AF_INET, 0, 0));
    int listener = keep(TcpCreate_(AF_INET, 1, 0));
    ASSERT_GE(plain, 0);
    ASSERT_GE(listener, 0);
    int client = keep(connectTo(localPort(listener)));
    ASSERT_GE(client, 0);
    // An accepted socket is a new descriptor and does not take over close-on-exec from its
    // listener on Linux, so the library has to set it separately.
    QZ_SOCKET accepted = qzSockAccept_(static_cast<QZ_SOCKET>(listener), nullptr, nullptr);
    ASSERT_NE(accepted, QZ_INVALID_SOCKET);
    const struct {
        const char *what;
        QZ_SOCKET s;
    } cases[] = {{"plain", static_cast<QZ_SOCKET>(plain)},
                 {"listener", static_cast<QZ_SOCKET>(listener)},
                 {"client", static_cast<QZ_SOCKET>(client)},
                 {"accepted", accepted}};
    for (const auto &c : cases)
        EXPECT_FALSE(inheritable(c.s)) << c.what;
    // This socket was never handed to keep, so the test closes it itself.
    qzSockClose_(accepted);
}

TEST_F(Sockets, ServerSocketRecord)
{
    // Port 0 lets the system choose, a backlog of 0 becomes 1024, a null address is allowed, and
    // the last argument is only carried along as user data.
    svrsock *server = svrsockCreate_(0, 0, nullptr, 42);
    ASSERT_NE(server, nullptr);
    EXPECT_GT(server->port, 0);
    EXPECT_EQ(server->port, localPort(server->sock));
    EXPECT_EQ(server->backlog, 1024);
    EXPECT_EQ(server->userData, 42);
    ASSERT_NE(server->addr, nullptr);
    // The record keeps the port twice, in host order in its own field and in network order inside
    // the address; both must agree.
    EXPECT_EQ(ntohs(sockaddr_getPort(server->addr)), server->port);

    int client = keep(connectTo(server->port));
    ASSERT_GE(client, 0);
    int accepted = keep(svrsockAccept_(server));
    EXPECT_GE(accepted, 0);

    char *text = svrsockAddrText_(server);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              std::string(qz_getmyhostname2()) + ":" + std::to_string(server->port));
    // The text belongs to the caller, who has to free it; closing the server is a separate step.
    free(text);
    svrsockClose_(server);

    qzSockAddr at = addr("127.0.0.1");
    // A given address and a positive backlog are kept as they are. The address comes in with port
    // 0, and the record must still show the port that was really bound.
    server = svrsockCreate_(0, 5, sa(at), 0);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->port, localPort(server->sock));
    EXPECT_EQ(server->backlog, 5);
    svrsockClose_(server);

    EXPECT_EQ(svrsockAccept_(nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(svrsockAddrText_(nullptr), nullptr);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    svrsockClose_(nullptr);
}

TEST_F(Sockets, PoolOfSockets)
{
    set(QZM_NON_PRIVILEGED_PORTS, "y");
    // Both 0 and 300 fall back to a pool of 15, the same size that asking for 15 gives.
    for (int n : {0, 300, 15}) {
        EXPECT_EQ(opensocks_(n), 15) << n;
    }
    // A new call replaces the pool of 15: after this one exactly three sockets can be taken below,
    // and the fourth request fails.
    EXPECT_EQ(opensocks_(3), 3);

    // The flag must be on for isLibSocket_ to report pool sockets at all, so without it the zeros
    // below would prove nothing.
    privilegedCmdFlag = 1;
    int first = takePoolSock_();
    ASSERT_GE(first, 0);
    keep(first);
    // Once taken, a socket belongs to the caller and no longer counts as the library's.
    EXPECT_EQ(isLibSocket_(first), 0);
    int second = takePoolSock_();
    ASSERT_GE(second, 0);
    EXPECT_EQ(isLibSocket_(second), 0);
    keep(second);
    int third = takePoolSock_();
    EXPECT_NE(first, third);
    EXPECT_EQ(takePoolSock_(), -1);
    EXPECT_EQ(qzerrno, 40);
    keep(third);

    ASSERT_EQ(opensocks_(2), 2);
    int kept = takePoolSock_();
    keep(kept);
    // The socket still in the pool is the library's while privileged-port mode is on.
    int left = -1;
    // The pool does not tell which descriptor it still holds, so all low numbers are tried. The
    // taken socket is left out, so whatever is found must be the one remaining in the pool.
    for (int s = 0; s < 65536 && left < 0; s++)
        if (s != kept && isLibSocket_(s))
            left = s;
    EXPECT_GE(left, 0);
    privilegedCmdFlag = 0;
    EXPECT_EQ(isLibSocket_(left), 0);
}

TEST_F(Sockets, PoolFailsWhenNoSocketCanBeMade)
{
    // Non-privileged mode is off here, so the pool needs reserved ports. Where those can be bound,
    // the failure cannot be brought about and the test is skipped.
    if (canBindReserved())
        GTEST_SKIP() << "reserved ports can be bound here";
    EXPECT_EQ(opensocks_(4), -1);
}

TEST_F(Sockets, OneMessageReader)
{
    svrsock *server = svrsockCreate_(0, 0, nullptr, 0);
    ASSERT_NE(server, nullptr);
    int client = keep(connectTo(server->port));
    ASSERT_GE(client, 0);
    int peer = keep(svrsockAccept_(server));
    ASSERT_GE(peer, 0);
    // The accepted connection does not depend on the listener, so the server can go before the
    // messages are exchanged.
    svrsockClose_(server);

    // The length in the header is given apart from the body, so a test can announce a size that
    // does not fit what follows. A failed ASSERT inside leaves only this helper, not the whole
    // test.
    auto send = [&](int length, const std::string &body) {
        QZMHeader hdr{};
        hdr.opCode = 3;
        hdr.version = QZM_HDR_VERSION;
        hdr.length = length;
        char buf[QZM_HDR_SIZE_STRICT];
        ASSERT_EQ(encodeHdrToBuf_(buf, &hdr), 1);
        ASSERT_EQ(qzSockSend_(static_cast<QZ_SOCKET>(client), buf, getHdrSize_()), getHdrSize_());
        if (!body.empty()) {
            int n = static_cast<int>(body.size());
            ASSERT_EQ(qzSockSend_(static_cast<QZ_SOCKET>(client), body.data(), n), n);
        }
    };

    send(5, "hello");
    int size = 0;
    char *body = readOneMessage_(peer, &size);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(size, 5);
    // The text is built from exactly five bytes, because the body is data with a length and
    // nothing here relies on a terminator.
    EXPECT_EQ(std::string(body, 5), "hello");
    free(body);

    send(0, "");
    // The error is set to 99 so that the 0 below must come from the reader. A null body with size
    // 0 and error 0 means an empty message, which a caller has to tell apart from a failure.
    qzerrno = 99;
    EXPECT_EQ(readOneMessage_(peer, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(qzerrno, 0);

    // A length no body may have is not allocated for.
    send(0x7ffffff0, "");
    // The header announces 2147483632 bytes and none follow. The reader has to refuse on the
    // header alone, or it would wait here for a body that never comes.
    EXPECT_EQ(readOneMessage_(peer, &size), nullptr);
    EXPECT_EQ(qzerrno, QZE_PROTOCOL);

    // The peer goes away in the middle of a header.
    ASSERT_EQ(qzSockSend_(static_cast<QZ_SOCKET>(client), "abc", 3), 3);
    qzSockClose_(static_cast<QZ_SOCKET>(client));
    // The descriptor is closed already; left in the list it would be closed again in TearDown,
    // when its number may belong to another socket.
    open.erase(std::find(open.begin(), open.end(), client));
    EXPECT_EQ(readOneMessage_(peer, &size), nullptr);
    // A broken connection gives size -1, unlike the 0 of an empty message.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);
}

TEST_F(Sockets, ConnectWithTimeOut)
{
    EXPECT_EQ(connectWithTimeout_(nullptr, 80, nullptr), -1);
    EXPECT_EQ(qzerrno, 46);
    // An unknown name gives the same error as a null one, and a null time limit is accepted in
    // both calls.
    EXPECT_EQ(connectWithTimeout_("nosuchhost", 80, nullptr), -1);
    EXPECT_EQ(qzerrno, 46);

    int listener = keep(TcpCreate_(AF_INET, 1, 0));
    ASSERT_GE(listener, 0);
    struct timeval limit = {5, 0};
    int s = keep(
        connectWithTimeout_("hosta", static_cast<unsigned short>(localPort(listener)), &limit));
    EXPECT_GE(s, 0);

    // A port nobody listens on.
    int closed = bindPort(0);
    int unused = localPort(closed);
    qzSockClose_(static_cast<QZ_SOCKET>(closed));
    EXPECT_EQ(connectWithTimeout_("hosta", static_cast<unsigned short>(unused), &limit), -1);
    EXPECT_EQ(qzerrno, QZE_CONN_SYS);
}

TEST_F(Sockets, HostListsKeepRangesAndEveryWordWhole)
{
    char **hosts = nullptr;
    int count = 0;
    int unknown = -5;
    // Blanks inside brackets do not end a word and are dropped, so "rack[a - d]" stays one entry.
    // With the last argument 0 no name is looked up and "hosta" stays short.
    ASSERT_EQ(splitHostList_("hosta node[1-4] rack[a - d] hostb", &hosts, &count, &unknown, 0), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(hosts[0], "hosta");
    EXPECT_STREQ(hosts[1], "node[1-4]");
    EXPECT_STREQ(hosts[2], "rack[a-d]");
    EXPECT_STREQ(hosts[3], "hostb");
    // The variable started at -5, so the 0 must have been written by the call.
    EXPECT_EQ(unknown, 0);

    // More words than the first array holds, and a word longer than any host name.
    std::string many;
    for (int i = 0; i < 100; i++)
        many += "h" + std::to_string(i) + " ";
    std::string longName(100, 'x');
    many += longName;
    ASSERT_EQ(splitHostList_(many.c_str(), &hosts, &count, &unknown, 0), 0);
    ASSERT_EQ(count, 101);
    EXPECT_STREQ(hosts[99], "h99");
    EXPECT_EQ(std::string(hosts[100]), longName);

    // Known names become official ones; names that do not resolve stay as typed, and the first
    // one's place is reported. A word too long for a host name is not asked for.
    std::string tooLong(70, 'n');
    std::string mixed = "node[1-2] hosta nosuchhost " + tooLong + " other";
    // The resolver's counter is noted first, since only the lookups made by the next call matter.
    int asked = hosttest::dns.nameCalls;
    // The result is -1 because of an unknown name, but the list is still complete and can be used,
    // as the checks below show.
    ASSERT_EQ(splitHostList_(mixed.c_str(), &hosts, &count, &unknown, 1), -1);
    EXPECT_EQ(qzerrno, 46);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(hosts[0], "node[1-2]");
    EXPECT_STREQ(hosts[1], "hosta.example");
    EXPECT_STREQ(hosts[2], "nosuchhost");
    EXPECT_EQ(std::string(hosts[3]), tooLong);
    EXPECT_STREQ(hosts[4], "other");
    // Places count from 0, so 2 is "nosuchhost". The overlong word and "other" after it do not
    // resolve either, but they must not replace the first place found.
    EXPECT_EQ(unknown, 2);
    // The three questions are for "hosta", "nosuchhost" and "other"; the range and the
    // 70-character word are never put to the resolver.
    EXPECT_EQ(hosttest::dns.nameCalls - asked, 3);

    ASSERT_EQ(splitHostList_("hosta", &hosts, &count, &unknown, 1), 0);
    EXPECT_STREQ(hosts[0], "hosta.example");
    // An empty list is a success with no entries, even with lookups turned on.
    ASSERT_EQ(splitHostList_("", &hosts, &count, &unknown, 1), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(Sockets, Shims)
{
    // The caller's own ids: nothing changes, so every operation may succeed.
    int uid = static_cast<int>(getuid());
    int euid = uid; // no set-user-id test program
    for (int op : {QZ_SETUID_OP, QZ_SETEUID_OP, QZ_SETREUID_OP})
        EXPECT_EQ(qzmSetXUid(uid, euid, op, 0, 0), 0) << op;
    // An operation code outside the three known ones is refused as a bad argument, although the
    // ids themselves would be fine.
    EXPECT_EQ(qzmSetXUid(uid, euid, 9, 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);

    // Static, because the lambda is passed as a plain function pointer and so cannot capture a
    // local variable.
    static std::string seen;
    auto fakeExec = [](const char *path, const char *const *argv) -> intptr_t {
        seen = std::string(path) + " " + argv[0] + " " + argv[1];
        return 7;
    };
    // The list ends with a null pointer as exec functions expect. Its first entry differs from the
    // path, so the check below shows that both are passed on separately.
    const char *argv[] = {"qzd", "-d", nullptr};
    EXPECT_EQ(qzmExecWith("/opt/qzd", argv, fakeExec), 7);
    EXPECT_EQ(seen, "/opt/qzd qzd -d");
}

} // namespace

namespace
{

TEST(BindSocket, PassesTheCallThrough)
{
    int s = Socket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so the test cannot collide with a port in use.
    addr.sin_port = 0;
    EXPECT_EQ(bindSocket_(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // A second bind of a bound socket fails as the socket layer's own does.
    EXPECT_EQ(bindSocket_(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), -1);
    // This test has no fixture that closes sockets for it.
    qzSockClose_(static_cast<QZ_SOCKET>(s));
}

} // namespace
