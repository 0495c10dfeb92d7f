// The socket pair: two connected stream sockets over loopback, datagrams refused.
#include <gtest/gtest.h>

#include <cstring>

#include "base/net/sockaddr.h"
#include "base/port/sockcompat.h"
#include "base/winport/socketpair_internal.h"
#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;

// Checks the socket pair from outside, through the calls a user of it would make: which socket
// types it refuses, that its two ends talk to each other, and that a foreign connection never
// becomes an end. The fixture starts the socket library before each test, since Windows socket
// calls fail without that. One test plants a hook that connects a stranger while the pair is being
// built.
class SocketPair : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(portSocketStartup_(), 0); }
};

TEST_F(SocketPair, DatagramsAndOtherTypesAreRefusedBeforeAnySocketExists)
{
    for (int type : {SOCK_DGRAM, SOCK_RAW, 0}) {
        // The values 7 and 9 are markers: finding them again afterwards shows that a refused call
        // leaves the output array alone.
        uintptr_t out[2] = {7, 9};
        LogCapture log(LC_TRACE);
        EXPECT_EQ(socketpair(AF_INET, type, 0, out), -1) << type;
        EXPECT_EQ(out[0], 7u);
        EXPECT_EQ(out[1], 9u);
        EXPECT_TRUE(log.messages().empty()) << type;
    }
}

TEST_F(SocketPair, EndsAreConnectedToEachOtherOverLoopback)
{
    uintptr_t out[2] = {0, 0};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
    const QZ_SOCKET accepted = out[0];
    const QZ_SOCKET connecting = out[1];

    // The first end is the accepted one: its peer is the second end's own address.
    qzSockAddr peer;
    qzSockAddr own;
    int peerLen = sizeof peer;
    int ownLen = sizeof own;
    ASSERT_EQ(getpeername(accepted, reinterpret_cast<sockaddr *>(&peer), &peerLen), 0);
    ASSERT_EQ(getsockname(connecting, reinterpret_cast<sockaddr *>(&own), &ownLen), 0);
    // Address and port must both match, as two sockets on loopback can share the address and
    // differ in port.
    EXPECT_EQ(
        sockaddr_cmpAddr(reinterpret_cast<sockaddr *>(&peer), reinterpret_cast<sockaddr *>(&own)),
        0);
    EXPECT_EQ(
        sockaddr_cmpPort(reinterpret_cast<sockaddr *>(&peer), reinterpret_cast<sockaddr *>(&own)),
        0);
    EXPECT_EQ(sockaddr_isKind(reinterpret_cast<sockaddr *>(&own), SOCKADDR_LOOPBACK), 1);

    char buf[8] = {};
    ASSERT_EQ(send(connecting, "ping", 4, 0), 4);
    ASSERT_EQ(recv(accepted, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(send(accepted, "pong", 4, 0), 4);
    ASSERT_EQ(recv(connecting, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");

    // The listener is gone: closing one end ends the other's stream.
    qzSockClose_(connecting);
    EXPECT_EQ(recv(accepted, buf, sizeof buf, 0), 0);
    qzSockClose_(accepted);
}

// A stranger that reaches the listener before the partner is not taken for it.
QZ_SOCKET stranger = QZ_INVALID_SOCKET;
// Runs as the listen hook with the listener's address. A failed assertion here returns from this
// function only, not from the test that planted it.
void connectStranger(const struct sockaddr *addr, int len)
{
    stranger = socket(addr->sa_family, SOCK_STREAM, 0);
    ASSERT_NE(stranger, QZ_INVALID_SOCKET);
    ASSERT_EQ(connect(stranger, addr, len), 0);
}

TEST_F(SocketPair, AcceptsOnlyItsOwnPartner)
{
    socketpairSetListenHook_(connectStranger);
    uintptr_t out[2] = {0, 0};
    const int rc = socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    // Unhooked before the result is checked, because a failing assertion leaves the test at once
    // and would let the hook reach later tests.
    socketpairSetListenHook_(nullptr);
    ASSERT_EQ(rc, 0);

    char buf[8] = {};
    // Arrival at out[0] proves that the accepted end belongs to out[1] and not to the stranger,
    // who connected first.
    ASSERT_EQ(send(out[1], "mine", 4, 0), 4);
    ASSERT_EQ(recv(out[0], buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "mine");
    // The stranger's connection was closed unread.
    EXPECT_LE(recv(stranger, buf, sizeof buf, 0), 0);
    qzSockClose_(stranger);
    qzSockClose_(out[0]);
    qzSockClose_(out[1]);
}

TEST_F(SocketPair, ManyPairsLeaveNothingBehind)
{
    for (int i = 0; i < 20; i++) {
        uintptr_t out[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0) << i;
        qzSockClose_(out[0]);
        qzSockClose_(out[1]);
    }
}

} // namespace
