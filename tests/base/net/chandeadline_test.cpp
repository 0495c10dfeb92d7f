// Whole-message bounds: a peer that trickles a reply one byte at a time just inside the
// time-out, or stops reading a large request, ends the call within the bound the settings
// give; so does a stream of messages past its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/net/chandeadline.h"
#include "base/net/chanplat.h"
#include "base/net/chanwindow.h"
#include "base/net/sockets.h"
#include "base/port/port.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "chan_testutil.h"

namespace
{

// Sends bytes one at a time with a pause between them until told to stop; counts them.
struct Trickler {
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread t;
    Trickler(QZ_SOCKET s, std::string prefix, int bytes, int pauseMs)
    {
        t = std::thread([this, s, prefix, bytes, pauseMs] {
            sendAll(s, prefix);
            for (int i = 0; i < bytes && !stop; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                if (sendAll(s, "x") != 1)
                    return;
                sent++;
            }
        });
    }
    ~Trickler()
    {
        stop = true;
        t.join();
    }
};

using ChanDeadline = ChannelTest;

TEST_F(ChanDeadline, DeadlinesGrowWithTheBytesAtTheFloorRate)
{
    EXPECT_EQ(chanDeadline_(0, 1000000), 0) << "no time-out, no deadline";
    EXPECT_EQ(chanDeadline_(-1, 0), 0);
    long long now = chanNowMs_();
    EXPECT_GT(now, 0);
    long long d = chanDeadline_(1000, 10LL * CHAN_FLOOR_RATE);
    EXPECT_GE(d - now, 11000);
    EXPECT_LT(d - now, 11000 + 60000) << "only the clock's own progress beyond the bound";
    EXPECT_EQ(chanDeadlineExtend_(0, 5000), 0);
    EXPECT_EQ(chanDeadlineExtend_(5000, CHAN_FLOOR_RATE), 6000);
    EXPECT_EQ(chanDeadlineExtend_(5000, 1), 5001) << "rounded up";
}

// A reply whose body announces 200 bytes and then comes one byte every 100 ms, each piece
// well inside the 1 s time-out: the body's bound (1 s plus 200 bytes at the floor rate) ends
// the call long before the 20 s the trickle would take.
TEST_F(ChanDeadline, TricklingReplyFailsWithinItsBound)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    Trickler trickle(p.peer, headerBytes(0, 200), 200, 100);
    chanBuf out{};
    QZMHeader hdr{};
    qzerrno = 0;
    EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 1000), -1);
    // Counted at once: the trickle goes on while the checks run.
    const int sent = trickle.sent.load();
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_LT(sent, 200) << "the call outlived the trickle";
}

// A pace grows with the bytes received, counted in all: a trickle of single bytes earns what
// the floor rate gives for them together, not a rounded-up millisecond each; a cap holds.
TEST_F(ChanDeadline, PaceGrowsWithTheBytesReceivedInAll)
{
    struct Case {
        int timeoutMs;
        long long received, capMs, deadline; // deadline after a start at 1000
    };
    const Case cases[] = {
        {0, 1000000, 0, 0},                         // no time-out: no pace
        {0, 0, 4000, 4000},                         // only the cap
        {2000, 0, 0, 3000},                         // the time-out alone
        {2000, 1, 0, 3001},                         // a byte rounds up once
        {2000, 1000, 0, 3016},                      // a thousand bytes: 16 ms, not 1000
        {2000, CHAN_FLOOR_RATE, 0, 4000},           // a second per CHAN_FLOOR_RATE bytes
        {2000, 0x1fffff00LL, 0, 3000 + 8191997},    // what a whole 512 MiB earns
        {2000, 10LL * CHAN_FLOOR_RATE, 5000, 5000}, // the cap is nearer
        {2000, 0, 5000, 3000},                      // the pace is nearer
    };
    for (const Case &k : cases) {
        chanPace p{1000, k.timeoutMs, k.received, k.capMs};
        EXPECT_EQ(k.deadline, chanPaceDeadline_(&p)) << k.timeoutMs << " " << k.received;
    }
}

// A daemon that announces a large body (0x1fffff00 bytes) and then trickles it, a byte every
// 200 ms: every reader of a framed message ends within its time-out and a small margin, never
// after the days the announced length would have bought. The trickle would last 30 s.
TEST_F(ChanDeadline, AnnouncedLengthBuysNoTime)
{
    struct Reader {
        const char *name;
        int (*read)(int chfd, int timeoutMs);
    };
    const Reader readers[] = {
        {"chanRpc_",
         [](int chfd, int timeoutMs) {
             chanBuf out{};
             QZMHeader hdr{};
             int rc = chanRpc_(chfd, nullptr, &out, &hdr, timeoutMs);
             free(out.data);
             return rc;
         }},
        {"chanWindowNext_",
         [](int chfd, int timeoutMs) {
             chanWindow w;
             chanWindowInit_(&w);
             chanWindowAttach_(&w, chfd);
             QZMHeader hdr{};
             char *body = nullptr;
             int rc = chanWindowNext_(&w, &hdr, &body, timeoutMs);
             chanWindowFree_(&w);
             return rc;
         }},
        {"readOneMessage_",
         [](int chfd, int) {
             int size = 0;
             char *body = readOneMessage_(static_cast<int>(chanToSock_(chfd)), &size);
             free(body);
             return body != nullptr ? 0 : -1;
         }},
    };
    char *saved = baseConfParams[QZM_IO_TIMEOUT].value;
    baseConfParams[QZM_IO_TIMEOUT].value = const_cast<char *>("1"); // readOneMessage_'s
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        StreamPair p;
        ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
        Trickler trickle(p.peer, headerBytes(0, 0x1fffff00), 150, 200);
        qzerrno = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc = r.read(p.chfd, 1000);
        const auto took = std::chrono::steady_clock::now() - start;
        const int sent = trickle.sent.load();
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(qzerrno == QZE_TIME_OUT || qzerrno == QZE_MSG_SYS) << qzerrno;
        EXPECT_LT(took, std::chrono::milliseconds(1000 + 2500)) << sent << " bytes came";
        EXPECT_LT(sent, 150) << "the call outlived the trickle";
    }
    baseConfParams[QZM_IO_TIMEOUT].value = saved;
}

// A large reply that comes at a steady rate well above the floor arrives whole, however much
// longer than the time-out it takes in all: 1 MiB in 16 KiB pieces every 50 ms (about 3 s)
// against a 1 s time-out, through the request/reply read and the message stream.
TEST_F(ChanDeadline, SteadyLargeReplyArrivesWhole)
{
    const int size = 1 << 20;
    std::string body(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; i++)
        body[static_cast<size_t>(i)] = static_cast<char>('a' + i % 23);
    for (int stream = 0; stream < 2; stream++) {
        SCOPED_TRACE(stream ? "chanWindowNext_" : "chanRpc_");
        StreamPair p;
        ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
        std::thread sender([&] {
            sendAll(p.peer, headerBytes(0, size));
            for (int at = 0; at < size; at += 16384) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (sendAll(p.peer, body.substr(static_cast<size_t>(at), 16384)) < 0)
                    return;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        qzerrno = 0;
        if (stream == 0) {
            chanBuf out{};
            QZMHeader hdr{};
            EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 1000), 0) << qzerrno;
            if (out.data != nullptr)
                got.assign(out.data, static_cast<size_t>(out.len));
            free(out.data);
        } else {
            chanWindow w;
            chanWindowInit_(&w);
            chanWindowAttach_(&w, p.chfd);
            QZMHeader hdr{};
            char *data = nullptr;
            EXPECT_EQ(chanWindowNext_(&w, &hdr, &data, 1000), 0) << qzerrno;
            if (data != nullptr)
                got.assign(data, static_cast<size_t>(hdr.length));
            chanWindowFree_(&w);
        }
        sender.join();
        EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000))
            << "the reply came faster than the time-out: the pace was not needed";
        EXPECT_TRUE(got == body) << got.size() << " bytes";
    }
}

// The header itself trickled: 16 or 24 bytes at one per 100 ms with a 300 ms time-out.
TEST_F(ChanDeadline, TrickledHeaderFailsWithinTwoTimeOuts)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    Trickler trickle(p.peer, "x", 1000, 100);
    chanBuf out{};
    QZMHeader hdr{};
    qzerrno = 0;
    EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 300), -1);
    const int sent = trickle.sent.load();
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_LT(sent + 1, getHdrSize_()) << "the header came whole after all";
}

// A peer that accepts and never reads: the large request fails within the send bound, as a
// time-out, instead of blocking in the send.
TEST_F(ChanDeadline, PeerThatStopsReadingFailsALargeSend)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    std::string big(64 * 1024 * 1024, 'r');
    chanBuf in{};
    in.data = big.data();
    in.len = static_cast<int>(big.size());
    chanBuf out{};
    QZMHeader hdr{};
    qzerrno = 0;
    EXPECT_EQ(chanRpc_(p.chfd, &in, &out, &hdr, 300), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);

    // The channel write without a time-out of its own waits the I/O time-out.
    StreamPair q;
    ASSERT_NE(q.peer, QZ_INVALID_SOCKET);
    char *saved = baseConfParams[QZM_IO_TIMEOUT].value;
    baseConfParams[QZM_IO_TIMEOUT].value = const_cast<char *>("1");
    errno = 0;
    EXPECT_EQ(chanWrite_(q.chfd, big.data(), static_cast<int>(big.size())), -1);
    EXPECT_EQ(errno, QZ_WSAETIMEDOUT + 100000);
    baseConfParams[QZM_IO_TIMEOUT].value = saved;
}

// A socket read and write that a reader keeps moving still end at the deadline.
TEST_F(ChanDeadline, SocketTransfersEndAtTheDeadline)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    QZ_SOCKET s = chanToSock_(p.chfd);
    {
        Trickler trickle(p.peer, "", 1000, 20);
        char buf[1000];
        errno = 0;
        qzerrno = 0;
        EXPECT_EQ(sockReadBy_(s, buf, sizeof buf, 1000, chanNowMs_() + 300), -1);
        const int err = errno;
        const int sent = trickle.sent.load();
        EXPECT_EQ(qzerrno, QZE_TIME_OUT);
        EXPECT_EQ(err, QZ_WSAETIMEDOUT);
        EXPECT_LT(sent, 1000);
    }
    // Bytes that are there are read at once, a closed peer is a reset.
    StreamPair q;
    ASSERT_NE(q.peer, QZ_INVALID_SOCKET);
    s = chanToSock_(q.chfd);
    ASSERT_EQ(sendAll(q.peer, "abcd"), 4);
    char four[4];
    EXPECT_EQ(sockReadBy_(s, four, 4, 1000, chanDeadline_(1000, 4)), 4);
    EXPECT_EQ(std::string(four, 4), "abcd");
    EXPECT_EQ(sockWriteBy_(s, "wxyz", 4, 1000, chanDeadline_(1000, 4)), 4);
    EXPECT_EQ(recvUpTo(q.peer, 4), "wxyz");
    q.closePeer();
    errno = 0;
    EXPECT_EQ(sockReadBy_(s, four, 4, 1000, 0), -1);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);
    EXPECT_EQ(errno, QZ_WSAECONNRESET);
}

// A bound that has passed ends only the waiting: bytes already there are still taken, by a
// plain read and by a message stream; with nothing there the call is a time-out at once.
TEST_F(ChanDeadline, PassedDeadlineStillTakesWhatIsWaiting)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    QZ_SOCKET s = chanToSock_(p.chfd);
    const std::string message = headerBytes(0, 4) + "body";
    ASSERT_EQ(sendAll(p.peer, "abcd" + message), static_cast<int>(4 + message.size()));
    // Give loopback time to deliver: what is tested is bytes already there.
    ASSERT_EQ(qzSockWaitReadable_(s, 10000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long passed = chanNowMs_() - 1000;
    char four[4];
    EXPECT_EQ(sockReadBy_(s, four, 4, 1000, passed), 4) << qzerrno;
    EXPECT_EQ(std::string(four, 4), "abcd");
    chanWindow w;
    chanWindowInit_(&w);
    chanWindowAttach_(&w, p.chfd);
    QZMHeader hdr{};
    char *body = nullptr;
    EXPECT_EQ(chanWindowNextBy_(&w, &hdr, &body, 1000, passed), 0) << qzerrno;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body, 4), "body");
    const auto start = std::chrono::steady_clock::now();
    qzerrno = 0;
    EXPECT_EQ(chanWindowNextBy_(&w, &hdr, &body, 1000, passed), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    chanWindowFree_(&w);
}

// A stream of whole messages, each well inside its own bounds, stops at the stream's deadline.
TEST_F(ChanDeadline, MessageStreamStopsAtItsDeadline)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < 100 && !stop; i++) {
            if (sendAll(p.peer, headerBytes(0, 4) + "body") < 0)
                return;
            sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    chanWindow w;
    chanWindowInit_(&w);
    chanWindowAttach_(&w, p.chfd);
    QZMHeader hdr{};
    char *body = nullptr;
    // The first message is waited for without the deadline: the sender may start late.
    int read = chanWindowNext_(&w, &hdr, &body, 10000) == 0 ? 1 : 0;
    const long long deadline = chanNowMs_() + 300;
    int rc = 0;
    while ((rc = chanWindowNextBy_(&w, &hdr, &body, 1000, deadline)) == 0)
        read++;
    stop = true;
    sender.join();
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_GE(read, 1);
    EXPECT_LT(read, 100);
    chanWindowFree_(&w);
}

// The message of a failed exchange names the failure's own system error, not one an earlier
// call left behind (a connect in progress).
TEST_F(ChanDeadline, FailureKeepsItsOwnSystemError)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    ASSERT_EQ(sendAll(p.peer, headerBytes(0, 100) + "part"), getHdrSize_() + 4);
    p.closePeer();
    const std::string reset = qzSysErrText_(QZ_WSAECONNRESET);
    const std::string stale = qzSysErrText_(QZ_WSAEINPROGRESS);
    chanBuf out{};
    QZMHeader hdr{};
    portSetLastError_(QZ_WSAEINPROGRESS);
    EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 2000), -1);
    ASSERT_EQ(qzerrno, QZE_MSG_SYS);
    portSetLastError_(QZ_WSAEINPROGRESS); // what a later call may leave does not count either
    errno = EINPROGRESS;
    // The failure kept with the failure: built later, the text still names the reset.
    std::string text = qz_sysmsg();
    EXPECT_NE(text.find(reset), std::string::npos) << text;
    EXPECT_EQ(text.find(stale), std::string::npos) << text;
}

// A request on a connection whose sending side is shut: errno is the socket error plus
// 100000, so that "%m" in the caller's message names the socket error, and the failure's own
// text stays with it.
TEST_F(ChanDeadline, FailedSendLeavesTheSocketErrorPlus100000)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    ASSERT_EQ(chanShutdownSend_(chanToSock_(p.chfd)), 0);
    char request[16] = {};
    chanBuf in{};
    in.data = request;
    in.len = sizeof request;
    chanBuf out{};
    QZMHeader hdr{};
    errno = 0;
    EXPECT_EQ(chanRpc_(p.chfd, &in, &out, &hdr, 5000), -1);
    const int err = errno;
    ASSERT_EQ(qzerrno, QZE_MSG_SYS);
    ASSERT_GT(err, 100000);
    const int sockErr = err - 100000;
    EXPECT_TRUE(sockErr == QZ_WSAESHUTDOWN || sockErr == QZ_WSAECONNRESET) << sockErr;
    char buf[256];
    EXPECT_STREQ(expandErrFmt_(err, 0, "%m", buf, sizeof buf), qzSysErrText_(sockErr));
    const std::string text = qz_sysmsg();
    EXPECT_NE(text.find(qzSysErrText_(sockErr)), std::string::npos) << text;
}

// The bounded connect: a listener, a closed port, a listener whose backlog is full.
TEST_F(ChanDeadline, ConnectEndsWithinItsTimeOut)
{
    RawSock open;
    QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, QZ_INVALID_SOCKET);
    EXPECT_EQ(sockConnectBy_(s, sa(open.addr), sizeof open.addr, 2000), 0);
    QZ_SOCKET peer = open.accept();
    ASSERT_NE(peer, QZ_INVALID_SOCKET);
    // Blocking again: a receive waits for the byte instead of failing at once.
    std::thread later([peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendAll(peer, "k");
    });
    char c = 0;
    EXPECT_EQ(qzSockRecv_(s, &c, 1), 1);
    later.join();
    qzSockClose_(peer);
    qzSockClose_(s);

    struct sockaddr_in closed = open.addr;
    open.close();
    s = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    qzerrno = 0;
    EXPECT_EQ(sockConnectBy_(s, sa(closed), sizeof closed, 2000), -1);
    EXPECT_EQ(qzerrno, QZE_CONN_SYS);
    EXPECT_EQ(errno, QZ_WSAECONNREFUSED);
    qzSockClose_(s);

    RawSock full(SOCK_STREAM, 0);
    std::vector<QZ_SOCKET> made;
    bool timedOut = false;
    for (int i = 0; i < 64 && !timedOut; i++) {
        made.push_back(sockRawOpen_(AF_INET, SOCK_STREAM, 0));
        qzerrno = 0;
        if (sockConnectBy_(made.back(), sa(full.addr), sizeof full.addr, 300) == 0)
            continue;
        ASSERT_EQ(qzerrno, QZE_TIME_OUT);
        EXPECT_EQ(errno, QZ_WSAETIMEDOUT);
        timedOut = true;
    }
    for (QZ_SOCKET m : made)
        qzSockClose_(m);
    EXPECT_TRUE(timedOut) << "the backlog never filled";
}

} // namespace
