// The test peers' core through the fake LIM: start and stop without a thread left behind,
// several fakes on one port, garbage and oversized messages, refusing connects, delays.
#include "lim_testutil.h"

#include <chrono>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "base/wire/framing.h"
#include "base/net/sockplat.h"

using namespace limtest;
using qzpeer::Misbehaviour;

namespace
{

// Threads of this process, or -1 when they cannot be counted.
#if defined(_WIN32)
int threadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(snap);
    return n > 0 ? n : -1;
}
#else
int threadCount()
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    return ec || n == 0 ? -1 : n;
}
#endif

// A stream connection to a fake: the socket, or QZ_INVALID_SOCKET when refused.
QZ_SOCKET connectTo(const qzpeer::FakeLim &lim)
{
    qzSockAddr addr{};
    auto *sa = reinterpret_cast<struct sockaddr *>(&addr);
    if (sockaddr_pton(sa, lim.host().c_str()) != 0)
        return QZ_INVALID_SOCKET;
    sockaddr_setPort(sa, htons(lim.port()));
    QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    if (s != QZ_INVALID_SOCKET && qzSockConnect_(s, sa, sockaddr_len(sa)) != 0) {
        qzSockClose_(s);
        s = QZ_INVALID_SOCKET;
    }
    return s;
}

} // namespace

TEST_F(LimTest, PeersStopWithoutLeavingThreads)
{
    int before = threadCount();
    {
        qzpeer::FakeLim lims[3];
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(lims[i].start("127.0.0." + std::to_string(i + 1)));
            EXPECT_NE(0, lims[i].port());
        }
        EXPECT_EQ("127.0.0.3", lims[2].host());
        if (before > 0) {
            EXPECT_EQ(before + 3, threadCount());
        }
        lims[0].stop();
        lims[0].stop(); // stopping twice is harmless
    }
    if (before > 0) {
        EXPECT_EQ(before, threadCount());
    }

    // Only loopback addresses are served.
    qzpeer::FakeLim outside;
    EXPECT_FALSE(outside.start("192.0.2.1"));
    EXPECT_FALSE(outside.start("not-an-address"));
}

TEST_F(LimTest, PeersShrugOffGarbage)
{
    LIM_FAKES_OR_SKIP(1);
    std::string to = "127.0.0.1:" + std::to_string(fakes.port());
    ASSERT_TRUE(qzpeer::sendDatagramFrom("127.0.0.1", to, {1, 2, 3}));

    // A stream announcing a body beyond the peer's bound is cut off.
    QZ_SOCKET s = connectTo(fakes[0]);
    ASSERT_NE(QZ_INVALID_SOCKET, s);
    char hdr[QZM_HDR_SIZE];
    QZMHeader big{};
    resetAVUHeader_(&big);
    big.opCode = LIM_OP_CLUSTER_NAME;
    big.length = 2 * qzpeer::kMaxPeerBody;
    ASSERT_EQ(1, encodeHdrToBuf_(hdr, &big));
    ASSERT_EQ(QZM_HDR_SIZE, qzSockSend_(s, hdr, QZM_HDR_SIZE));
    char byte;
    EXPECT_EQ(1, qzSockWaitReadable_(s, 2000));
    EXPECT_GE(0, qzSockRecv_(s, &byte, 1));
    qzSockClose_(s);

    for (int i = 0; i < 200 && fakes[0].malformed() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(2, fakes[0].malformed());
    ASSERT_EQ(0, askName(LIM_OPT_PRIMARY)); // still serving
    EXPECT_EQ(1, fakes[0].seenCount());
}

TEST_F(LimTest, PeersRefuseAndDelayOnCommand)
{
    LIM_FAKES_OR_SKIP(1);
    ASSERT_TRUE(fakes[0].refuse(true));
    EXPECT_EQ(QZ_INVALID_SOCKET, connectTo(fakes[0]));
    ASSERT_TRUE(fakes[0].refuse(false));
    QZ_SOCKET s = connectTo(fakes[0]);
    EXPECT_NE(QZ_INVALID_SOCKET, s);
    qzSockClose_(s);

    fakes[0].misbehave(Misbehaviour::Delay, 1, 300);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, askName(LIM_OPT_PRIMARY));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
