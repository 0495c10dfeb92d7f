// Channels in use: connect with and without a time-out, the request/reply exchange and its
// malformed replies, datagrams, reserved ports, accepting and server sockets.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/net/chanplat.h"
#include "base/net/sockaddr.h"
#include "base/runtime/errors.h"
#include "chan_testutil.h"

namespace
{

// The peer's side of one exchange, on a thread of the test: reads the request, answers.
struct Responder {
    std::thread t;
    std::string request;
    // The reply is copied into the thread, which runs on after the constructor has returned. The
    // pair is only referred to and must outlive the responder.
    Responder(StreamPair &p, size_t requestLen, std::string reply, bool closeAfter)
    {
        t = std::thread([&p, this, requestLen, reply, closeAfter] {
            request = recvUpTo(p.peer, requestLen);
            sendAll(p.peer, reply);
            // Closing makes a reply that stops short end in an end of stream; without it the
            // reader would sit out its whole time-out.
            if (closeAfter)
                p.closePeer();
        });
    }
    // Waits for the thread, so once the responder is gone nothing uses the pair behind the test's
    // back.
    ~Responder() { t.join(); }
};

// Threads of this process, where the system shows them; -1 elsewhere.
long threadCount()
{
    // The overloads taking an error code do not throw, so a system without this directory simply
    // gives -1.
    std::error_code ec;
    const std::filesystem::path tasks("/proc/self/task");
    if (!std::filesystem::is_directory(tasks, ec))
        return -1;
    long n = 0;
    // Linux keeps one entry here for each thread. The error is tested before the iterator, so a
    // failure to open or advance ends the loop.
    for (auto it = std::filesystem::directory_iterator(tasks, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    return n;
}

using ChanConnect = ChannelTest;
using ChanRpc = ChannelTest;
using ChanDgram = ChannelTest;
// Reserved ports as configured by default.
struct ChanPorts : ChannelTest {
    void SetUp() override
    {
        // The base set-up goes first, so that the port setting made after it is the one in force
        // when the test starts. A test that needs the other setting makes it itself.
        ChannelTest::SetUp();
        nonPrivileged(false);
    }
};
using ChanServer = ChannelTest;

TEST_F(ChanConnect, RefusedAndMisusedConnects)
{
    struct sockaddr_in closed;
    {
        RawSock gone;
        closed = gone.addr;
    }
    // 0 connects without a time-out and 2000 takes the timed way; a refusal has to look the same
    // to the caller in both.
    for (int timeout : {0, 2000}) {
        SCOPED_TRACE(timeout);
        int chfd = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
        ASSERT_GE(chfd, 0);
        EXPECT_EQ(chanEntry_(chfd)->state, CH_IDLE);
        qzerrno = 0;
        EXPECT_EQ(chanConnectExt_(chfd, sa(closed), timeout, 0), -1);
        EXPECT_EQ(qzerrno, QZE_CONN_SYS);
        // qzerrno says only that the connect failed, errno carries the system's reason. The
        // channel is back in CH_IDLE with its entry still taken, so the caller has to close it.
        EXPECT_EQ(errno, QZ_WSAECONNREFUSED);
        EXPECT_EQ(chanEntry_(chfd)->state, CH_IDLE);
        EXPECT_EQ(chanClose_(chfd), 0);
    }

    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    EXPECT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
    // Two misuses give the same code: a channel that is already connected, and chanTableSize_(),
    // the first index past the table.
    qzerrno = 0;
    EXPECT_EQ(chanConnectExt_(p.chfd, sa(p.listener.addr), 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    qzerrno = 0;
    EXPECT_EQ(chanConnect_(chanTableSize_(), &p.listener.addr, 0), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);

    int ipv4 = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ipv4, 0);
    EXPECT_EQ(chanConnect_(ipv4, &p.listener.addr, 1000), 0);
    EXPECT_EQ(chanEntry_(ipv4)->state, CH_CONN);
    // Unlike the Ext form, this one takes an address family argument but accepts AF_INET and
    // refuses AF_INET6.
    qzerrno = 0;
    EXPECT_EQ(chanClientSocket_(AF_INET6, SOCK_STREAM, 0), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
}

TEST_F(ChanConnect, TimedConnectToAPeerThatNeverAnswersLeavesNoThread)
{
    // A listener whose backlog is full drops further handshakes: the connect stays pending.
    RawSock listener(SOCK_STREAM, 0);
    // Counted before the first timed connect, so that a helper thread left behind shows up as a
    // difference.
    const long threadsBefore = threadCount();
    int pending = -1;
    // How many connects a listener takes before its backlog is full depends on the system, so up
    // to 64 are made until one stays pending.
    for (int i = 0; i < 64 && pending < 0; i++) {
        int chfd = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
        ASSERT_GE(chfd, 0);
        auto start = std::chrono::steady_clock::now();
        qzerrno = 0;
        // A connect that succeeds has found a place in the backlog. Its channel is left open and
        // the next one is tried.
        if (chanConnectExt_(chfd, sa(listener.addr), 300, 0) == 0)
            continue;
        double took = secondsSince(start);
        ASSERT_EQ(qzerrno, QZE_TIME_OUT);
        // The bounds around 300 ms are loose on purpose: 0.25 allows for coarse timers and 2.0 for
        // a busy machine, yet both an immediate failure and the system's own, much longer limit
        // would fall outside.
        EXPECT_GE(took, 0.25);
        EXPECT_LT(took, 2.0);
        pending = chfd;
    }
    ASSERT_GE(pending, 0) << "the backlog never filled";
    EXPECT_EQ(chanEntry_(pending)->state, CH_IDLE);
    EXPECT_NE(chanEntry_(pending)->handle, QZ_INVALID_SOCKET) << "the caller closes the socket";
    // Where threads cannot be counted the first count is -1 and there is nothing to compare.
    if (threadsBefore > 0) {
        EXPECT_EQ(threadCount(), threadsBefore);
    }
    EXPECT_EQ(chanClose_(pending), 0);
}

TEST_F(ChanRpc, RepliesGoodAndMalformed)
{
    struct Case {
        const char *name;
        std::string reply;
        bool closeAfter;
        int rc;
        int err;
        int len;
        std::string body;
    };
    // The length cases turn on one limit. 0x20000001 is refused from the header alone as a
    // protocol error. 0x20000000, exactly 512 MiB, is accepted and fails only when the stream ends
    // after 3 bytes, which is a QZE_MSG_SYS like the other truncated replies.
    const Case cases[] = {
        {"empty body", headerBytes(7, 0), false, 0, 0, 0, ""},
        {"body", headerBytes(0, 5) + "hello", false, 0, 0, 5, "hello"},
        {"body length 0x20000001", headerBytes(0, 0x20000001), false, -1, QZE_PROTOCOL, 0, ""},
        {"body length -1", headerBytes(0, -1), false, -1, QZE_PROTOCOL, 0, ""},
        {"truncated body", headerBytes(0, 100) + std::string(50, 'x'), true, -1, QZE_MSG_SYS, 0,
         ""},
        {"truncated header", std::string(10, '\1'), true, -1, QZE_MSG_SYS, 0, ""},
        {"announced 512 MiB that never come", headerBytes(0, 0x20000000) + "abc", true, -1,
         QZE_MSG_SYS, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPair p;
        ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
        char ping[] = "ping";
        // Zeroed, so forw is null and the request carries no extra block.
        chanBuf req{};
        req.data = ping;
        req.len = 4;
        chanBuf out{};
        out.data = ping; // whatever the caller left there is not freed or kept
        QZMHeader hdr{};
        int rc;
        {
            Responder r(p, 4, c.reply, c.closeAfter);
            // Cleared right before the call, because the good cases expect it to be still 0
            // afterwards.
            qzerrno = 0;
            rc = chanRpc_(p.chfd, &req, &out, &hdr, 5000);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(qzerrno, c.err);
        if (rc == 0) {
            EXPECT_EQ(out.len, c.len);
            // An empty body comes without a buffer: data is null exactly when the length is 0.
            EXPECT_EQ(out.data == nullptr, c.len == 0);
            if (out.data != nullptr) {
                EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.len)), c.body);
            }
            // Only the first case puts 7 into its header, so this shows that the header is handed
            // out decoded and not left zeroed.
            EXPECT_EQ(hdr.opCode, c.reply == headerBytes(7, 0) ? 7 : 0);
        } else {
            EXPECT_EQ(out.data, nullptr);
        }
        // The body buffer belongs to the caller and is released with free. ping is an array on the
        // stack, so the pointer is swapped for null, which free ignores, should a failing call
        // have left it in place.
        free(out.data == ping ? nullptr : out.data);
    }
}

TEST_F(ChanRpc, ExtraBlockFollowsBehindItsLengthWord)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    char reqBytes[] = "request";
    char extraBytes[] = "0123456789";
    chanBuf extra{};
    extra.data = extraBytes;
    extra.len = 10;
    chanBuf req{};
    req.data = reqBytes;
    req.len = 7;
    // The node behind the request is sent after it, preceded by its length as a four-byte word: 7
    // + 4 + 10 = 21 bytes in all.
    req.forw = &extra;
    QZMHeader hdr{};
    // No reply buffer is given, so the call returns once the request is sent. The peer does not
    // answer here, and with a time-out of 0 a wait for a reply would not end.
    EXPECT_EQ(chanRpc_(p.chfd, &req, nullptr, &hdr, 0), 0);
    EXPECT_EQ(recvUpTo(p.peer, 21), std::string("request") + be32(10) + "0123456789");

    // A node made by chanAllocBuf_ links to itself: it carries no extra block.
    chanBuf *own = nullptr;
    ASSERT_EQ(chanAllocBuf_(&own, 3), 0);
    memcpy(own->data, "abc", 3);
    own->len = 3;
    EXPECT_EQ(chanRpc_(p.chfd, own, nullptr, &hdr, 0), 0);
    chanFreeBuf_(own);
    EXPECT_EQ(recvUpTo(p.peer, 3), "abc");
    // Had the link to itself been taken for an extra block, a length word and a second abc would
    // arrive here. 0 means that nothing became readable within 100 ms.
    EXPECT_EQ(qzSockWaitReadable_(p.peer, 100), 0) << "nothing behind it";
}

TEST_F(ChanRpc, SilentPeerTimesOut)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    chanBuf out{};
    QZMHeader hdr{};
    auto start = std::chrono::steady_clock::now();
    qzerrno = 0;
    // With a null request nothing is sent and the call goes straight to waiting for the reply.
    EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 300), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_GE(secondsSince(start), 0.25);

    int dgram = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
    char b[4];
    // The stream calls refuse a datagram channel, but only the read sets qzerrno. After a failed
    // chanWrite_ the variable may still be 0, so a caller has to go by the -1.
    qzerrno = 0;
    EXPECT_EQ(chanRead_(dgram, b, 4), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    qzerrno = 0;
    EXPECT_EQ(chanWrite_(dgram, b, 4), -1);
    EXPECT_EQ(qzerrno, 0);
}

// A big reply on a slow link arrives in one segment at a time: however many receives that
// takes, only a pause longer than the time-out ends the read.
TEST_F(ChanRpc, LargeReplyInSmallPiecesAndAStalledPeer)
{
    const int kBody = 20 * 1024 * 1024;
    // 20 MiB in pieces of 1448 bytes makes 14484 sends, the last one of 136 bytes, so a cap on the
    // number of receives would show up here.
    const size_t kPiece = 1448;
    {
        StreamPair p;
        ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
        std::string body(static_cast<size_t>(kBody), '\0');
        // The letters repeat after 23 bytes, and 23 does not divide 1448. Neighbouring pieces
        // therefore start at different letters, and a lost or doubled piece breaks the comparison.
        for (size_t i = 0; i < body.size(); i++)
            body[i] = static_cast<char>('a' + i % 23);
        std::thread sender([&] {
            sendAll(p.peer, headerBytes(0, kBody));
            for (size_t at = 0, n = 0; at < body.size(); at += kPiece, n++) {
                sendAll(p.peer, body.substr(at, kPiece));
                // A short pause after pieces 0, 32, 64 and so on lets the receiver catch up, so
                // that it does not find the data in large blocks.
                if (n % 32 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        chanBuf out{};
        QZMHeader hdr{};
        qzerrno = 0;
        int rc = chanRpc_(p.chfd, nullptr, &out, &hdr, 10000);
        // Joined before the ASSERT, which could otherwise leave the block while the thread still
        // reads body and writes to the peer.
        sender.join();
        ASSERT_EQ(rc, 0) << "qzerrno " << qzerrno;
        ASSERT_EQ(out.len, kBody);
        EXPECT_TRUE(memcmp(out.data, body.data(), body.size()) == 0);
        free(out.data);
    }
    {
        StreamPair p;
        ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
        // Only 100 of the 1000 announced bytes arrive and the connection stays open, so nothing
        // but the time-out can end the read. The part that did arrive is not handed out: data must
        // be null.
        sendAll(p.peer, headerBytes(0, 1000) + std::string(100, 'x'));
        chanBuf out{};
        QZMHeader hdr{};
        qzerrno = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(chanRpc_(p.chfd, nullptr, &out, &hdr, 300), -1);
        EXPECT_EQ(qzerrno, QZE_TIME_OUT) << "the read's own failure, not a left-over";
        EXPECT_GE(secondsSince(start), 0.25);
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST_F(ChanRpc, NonBlockingReadWithinSeconds)
{
    StreamPair p;
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    ASSERT_EQ(sendAll(p.peer, "abcd"), 4);
    char buf[8];
    // The four bytes are already there, so the first read gives back the full count. The second
    // finds nothing and fails by time-out instead of returning 0.
    EXPECT_EQ(chanReadNonBlock_(p.chfd, buf, 4, 2), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    qzerrno = 0;
    EXPECT_EQ(chanReadNonBlock_(p.chfd, buf, 4, 1), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    qzerrno = 0;
    EXPECT_EQ(chanReadNonBlock_(-1, buf, 4, 1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_CHAN);
}

// A datagram channel and a raw peer on 127.0.0.1.
struct DgramPair {
    RawSock peer{SOCK_DGRAM};
    int chfd = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
    // Needs chfd to be set first, which holds because members are initialised in the order of
    // their declaration. The port passes from boundPort to loopback in network order.
    struct sockaddr_in chanAddr = loopback(chfd >= 0 ? boundPort(chanToSock_(chfd)) : 0);
    // Sends from the raw peer to the channel's own port and returns the number of bytes sent.
    int toChannel(const std::string &bytes)
    {
        return chanSendTo_(peer.s, bytes.data(), static_cast<int>(bytes.size()), sa(chanAddr),
                           sizeof chanAddr);
    }
};

TEST_F(ChanDgram, SendAndReceiveOverLoopback)
{
    DgramPair d;
    ASSERT_GE(d.chfd, 0);
    // Sending on a channel returns 0 for success, not a count; chanSendTo_ and the receiving calls
    // return the number of bytes.
    ASSERT_EQ(chanSendDgramExt_(d.chfd, "hello", 5, sa(d.peer.addr)), 0);
    char buf[64];
    struct sockaddr_storage from;
    int fromLen = static_cast<int>(sizeof from);
    // The receive on the raw socket takes no time-out, so arrival is awaited first. A lost
    // datagram then fails the test instead of blocking it.
    ASSERT_EQ(qzSockWaitReadable_(d.peer.s, 1000), 1);
    EXPECT_EQ(chanRecvFrom_(d.peer.s, buf, sizeof buf, reinterpret_cast<struct sockaddr *>(&from),
                            &fromLen),
              5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    ASSERT_EQ(d.toChannel("world!"), 6);
    qzSockAddr sender;
    memset(&sender, 0, sizeof sender);
    EXPECT_EQ(chanRcvDgramExt_(d.chfd, buf, sizeof buf,
                               reinterpret_cast<struct sockaddr *>(&sender), 1000),
              6);
    EXPECT_EQ(std::string(buf, 6), "world!");
    EXPECT_EQ(sockaddr_cmpAddr(reinterpret_cast<struct sockaddr *>(&sender), sa(d.peer.addr)), 0);
    EXPECT_EQ(sockaddr_getPort(reinterpret_cast<struct sockaddr *>(&sender)), d.peer.addr.sin_port);

    // The IPv4 forms.
    int v4 = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(v4, 0);
    ASSERT_EQ(chanSendDgram_(v4, "four", 4, &d.peer.addr), 0);
    ASSERT_EQ(qzSockWaitReadable_(d.peer.s, 1000), 1);
    // The length is passed by address and may have been shortened to that of the last sender, so
    // it is set back to the full size before it is used again.
    fromLen = static_cast<int>(sizeof from);
    EXPECT_EQ(chanRecvFrom_(d.peer.s, buf, sizeof buf, reinterpret_cast<struct sockaddr *>(&from),
                            &fromLen),
              4);
    struct sockaddr_in back = loopback(boundPort(chanToSock_(v4)));
    ASSERT_EQ(chanSendTo_(d.peer.s, "v4", 2, sa(back), sizeof back), 2);
    struct sockaddr_in sender4 {
    };
    EXPECT_EQ(chanRcvDgram_(v4, buf, sizeof buf, &sender4, 1000), 2);
    EXPECT_EQ(sender4.sin_port, d.peer.addr.sin_port);

    StreamPair s;
    // Stream channels are refused by both datagram calls, the counterpart of chanRead_ and
    // chanWrite_ refusing a datagram channel.
    qzerrno = 0;
    EXPECT_EQ(chanSendDgramExt_(s.chfd, "x", 1, sa(d.peer.addr)), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    qzerrno = 0;
    EXPECT_EQ(chanRcvDgramExt_(s.chfd, buf, sizeof buf, nullptr, 10), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
}

TEST_F(ChanDgram, TimeOuts)
{
    DgramPair d;
    ASSERT_GE(d.chfd, 0);
    char buf[64];
    auto start = std::chrono::steady_clock::now();
    qzerrno = 0;
    EXPECT_EQ(chanRcvDgramExt_(d.chfd, buf, sizeof buf, nullptr, 200), -1);
    EXPECT_EQ(qzerrno, QZE_TIME_OUT);
    EXPECT_GE(secondsSince(start), 0.15);

    // Negative: receives at once what is there.
    ASSERT_EQ(d.toChannel("now"), 3);
    // A negative time-out does not wait, so the datagram has to be there before the call is made.
    ASSERT_EQ(qzSockWaitReadable_(chanToSock_(d.chfd), 1000), 1);
    EXPECT_EQ(chanRcvDgramExt_(d.chfd, buf, sizeof buf, nullptr, -1), 3);

    // 0: waits without limit.
    std::thread later([&d] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        d.toChannel("late");
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(chanRcvDgramExt_(d.chfd, buf, sizeof buf, nullptr, 0), 4);
    EXPECT_GE(secondsSince(start), 0.2);
    later.join();
}

TEST_F(ChanDgram, MalformedDatagramsFailCleanly)
{
    DgramPair d;
    ASSERT_GE(d.chfd, 0);
    // The buffer still holds a whole header from before: the short datagram must be decoded
    // over its own bytes only.
    const std::string stale = headerBytes(1, 0);
    std::vector<char> buf(64);
    memcpy(buf.data(), stale.data(), stale.size());
    ASSERT_EQ(d.toChannel(std::string("\x00\x01\x02\x03\x04", 5)), 5);
    int n = chanRcvDgramExt_(d.chfd, buf.data(), static_cast<int>(buf.size()), nullptr, 1000);
    ASSERT_EQ(n, 5);
    // Only the n bytes received go to the decoder. Given the whole buffer, it would join the 5 new
    // bytes with 11 old ones into a full 16-byte header and succeed.
    Decoder dec(Bytes(buf.begin(), buf.begin() + n));
    AVUHeader hdr{};
    EXPECT_FALSE(xdr_AVUHeader(&dec.x, &hdr));

    // Larger than the buffer: refused, not cut.
    ASSERT_EQ(d.toChannel(std::string(100, 'z')), 100);
    qzerrno = 0;
    // The size passed is 50 although the vector holds 64. A return of 50 would mean that the first
    // half of the datagram was passed off as a whole message.
    EXPECT_EQ(chanRcvDgramExt_(d.chfd, buf.data(), 50, nullptr, 1000), -1);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);

    // A whole header decodes over exactly its bytes.
    ASSERT_EQ(d.toChannel(headerBytes(9, 0)), 16);
    n = chanRcvDgramExt_(d.chfd, buf.data(), static_cast<int>(buf.size()), nullptr, 1000);
    ASSERT_EQ(n, 16);
    Decoder whole(Bytes(buf.begin(), buf.begin() + n));
    EXPECT_TRUE(xdr_AVUHeader(&whole.x, &hdr));
    EXPECT_EQ(hdr.opCode, 9);
}

TEST_F(ChanDgram, ConnectedChannelToAClosedPortSaysDown)
{
    struct sockaddr_in closed;
    {
        RawSock gone(SOCK_DGRAM);
        closed = gone.addr;
    }
    for (bool ext : {true, false}) {
        SCOPED_TRACE(ext);
        int chfd = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
        // Connecting a datagram socket only fixes its address, so it succeeds although nobody is
        // there. The refusal comes back after the send and is met by the receive.
        ASSERT_EQ(chanConnectExt_(chfd, sa(closed), 1000, 0), 0);
        EXPECT_EQ(chanEntry_(chfd)->state, CH_CONN);
        // No address is given: the datagram goes to the one the channel was connected to.
        ASSERT_EQ(chanSendDgramExt_(chfd, "ping", 4, nullptr), 0);
        char buf[16];
        qzerrno = 0;
        int rc = ext ? chanRcvDgramExt_(chfd, buf, sizeof buf, nullptr, 1000)
                     : chanRcvDgram_(chfd, buf, sizeof buf, nullptr, 1000);
        EXPECT_EQ(rc, -1);
        chanClose_(chfd);
        // Where the system drops the refusal, the receive just runs out of time. That says nothing
        // about the mapping to QZE_LIM_DOWN, so the test is skipped and not failed.
        if (qzerrno == QZE_TIME_OUT)
            GTEST_SKIP() << "this system does not report the refusal to a datagram socket";
        EXPECT_EQ(qzerrno, QZE_LIM_DOWN);
    }
}

// Reserved ports need the right to bind below 1024; elsewhere these tests are skipped.
bool mayBindReserved()
{
    QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loopback(0);
    // Zero is the wildcard address, so the port is tried for the whole machine and not for
    // loopback alone.
    a.sin_addr.s_addr = 0;
    bool ok = false;
    // A port already in use only moves the search to the next lower one. Lack of permission ends
    // it, as it would apply to the remaining ports too.
    for (int port = 1023; port >= 1000 && !ok; port--) {
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (sockRawBind_(s, sa(a), sizeof a) == 0)
            ok = true;
        else if (qzSockError_() == QZ_WSAEACCES)
            break;
    }
    qzSockClose_(s);
    return ok;
}

// Gives the port in host order, so that the tests can compare it with plain numbers.
int localPort(int chfd)
{
    return ntohs(boundPort(chanToSock_(chfd)));
}

TEST_F(ChanPorts, ReservedPortsCountDown)
{
    if (!mayBindReserved())
        GTEST_SKIP() << "no right to bind reserved ports";
    // Both sockets stay open, so the second has to find a port of its own below the first.
    int a = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, CHAN_OP_PPORT);
    int b = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, CHAN_OP_PPORT);
    ASSERT_GE(b, 0);
    int pa = localPort(a);
    int pb = localPort(b);
    EXPECT_GE(pa, 512);
    EXPECT_LE(pa, 1023);
    EXPECT_GE(pb, 512);
    // After 512 the count starts again at 1023, so the second port is lower only if the first was
    // not already the bottom one.
    if (pa > 512) {
        EXPECT_LT(pb, pa);
    }
    // A plain stream socket takes an ordinary port, chosen when it connects.
    RawSock listener(SOCK_STREAM, 4);
    int plain = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(chanConnectExt_(plain, sa(listener.addr), 1000, 0), 0);
    EXPECT_GT(localPort(plain), 1023);
}

TEST_F(ChanPorts, NonPrivilegedPortsConfiguredBindAnyPort)
{
    // Replaces the setting made in SetUp, before the socket is opened. CHAN_OP_PPORT then no
    // longer leads to a port below 1024.
    nonPrivileged(true);
    int chfd = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, CHAN_OP_PPORT);
    ASSERT_GE(chfd, 0);
    EXPECT_GT(localPort(chfd), 1023);
}

TEST_F(ChanPorts, EveryReservedPortTakenFailsAfterOneRound)
{
    if (!mayBindReserved())
        GTEST_SKIP() << "no right to bind reserved ports";
    // Datagram ports, so that other programs' reserved stream ports stay out of it.
    int first = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, CHAN_OP_PPORT);
    ASSERT_GE(first, 0);
    // The number records where the count stands. The port itself is given back so that the loop
    // below can block it as well.
    const int firstPort = localPort(first);
    ASSERT_EQ(chanClose_(first), 0);

    std::vector<QZ_SOCKET> blockers;
    for (int port = 512; port <= 1023; port++) {
        QZ_SOCKET s = sockRawOpen_(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopback(htons(static_cast<unsigned short>(port)));
        a.sin_addr.s_addr = 0;
        // The blockers stay open until the failing call has been made; closing one earlier would
        // free its port.
        if (sockRawBind_(s, sa(a), sizeof a) == 0)
            blockers.push_back(s);
        else
            qzSockClose_(s); // someone else holds it: taken as well
    }
    qzerrno = 0;
    EXPECT_EQ(chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, CHAN_OP_PPORT), -1);
    EXPECT_EQ(qzerrno, QZE_SOCK_SYS);
    for (QZ_SOCKET s : blockers)
        qzSockClose_(s);

    // One round of 512 attempts ends where it began: the next socket takes the port below the
    // first one's (unless another program holds it).
    int next = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, CHAN_OP_PPORT);
    ASSERT_GE(next, 0);
    // With a first port of 700, the failed round tries 699 down to 512 and then 1023 down to 700,
    // so the next socket starts at 699. From 512 the count goes back up to 1023.
    const int expected = firstPort == 512 ? 1023 : firstPort - 1;
    // A different port is accepted only if the expected one is really taken, which a bind of its
    // own has to confirm by failing.
    if (localPort(next) != expected) {
        QZ_SOCKET probe = sockRawOpen_(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopback(htons(static_cast<unsigned short>(expected)));
        a.sin_addr.s_addr = 0;
        EXPECT_NE(sockRawBind_(probe, sa(a), sizeof a), 0) << "port " << expected << " was free";
        qzSockClose_(probe);
    }
}

TEST_F(ChanServer, AcceptGivesABufferedChannel)
{
    // Port 0 lets the system choose one. The client further down needs the real number, so it is
    // read back from the socket.
    int listen = chanServSocket_(SOCK_STREAM, 0, 5, 0);
    ASSERT_GE(listen, 0);
    EXPECT_EQ(chanEntry_(listen)->type, static_cast<unsigned>(CHAN_LISTEN));
    EXPECT_EQ(chanEntry_(listen)->state, CH_LISTEN);
    struct sockaddr_in at = loopback(boundPort(chanToSock_(listen)));

    QZ_SOCKET client = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    // The system completes the connect through the backlog before chanAccept_ is called, so one
    // thread can play both sides.
    ASSERT_EQ(qzSockConnect_(client, sa(at), sizeof at), 0);
    struct sockaddr_in from {
    };
    int chfd = chanAccept_(listen, &from);
    ASSERT_GE(chfd, 0);
    chanEntry *e = chanEntry_(chfd);
    EXPECT_EQ(e->state, CH_CONN);
    EXPECT_EQ(e->type, static_cast<unsigned>(CHAN_STREAM));
    EXPECT_NE(e->sendQueue, nullptr);
    EXPECT_NE(e->recvQueue, nullptr);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(0x7f000001));
    qzSockClose_(client);

    // A connected channel is not a listener, so accepting on it is refused.
    qzerrno = 0;
    EXPECT_EQ(chanAccept_(chfd, &from), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);

    // The port is in use now.
    qzerrno = 0;
    // -2 stands for a socket that could not be set up, as against -1 for a full table. The port
    // argument is in host order, hence the ntohs.
    EXPECT_EQ(chanServSocket_(SOCK_STREAM, ntohs(at.sin_port), 5, 0), -2);
    EXPECT_EQ(qzerrno, QZE_SOCK_SYS);

    // An unbuffered channel of a socket of our own.
    QZ_SOCKET raw = sockRawOpen_(AF_INET, SOCK_STREAM, 0);
    // CHAN_OP_RAW leaves the queues out. The entry says CH_CONN although this socket was never
    // connected: the state follows from the call and not from the socket.
    int plain = chanOpenSock_(raw, CHAN_OP_RAW);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(chanEntry_(plain)->sendQueue, nullptr);
    EXPECT_EQ(chanEntry_(plain)->state, CH_CONN);
}

TEST_F(ChanServer, DatagramServerSocket)
{
    int chfd = chanServSocketExt_(SOCK_DGRAM, 0, 0, 0);
    ASSERT_GE(chfd, 0);
    chanEntry *e = chanEntry_(chfd);
    EXPECT_EQ(e->type, static_cast<unsigned>(CHAN_DGRAM));
    // Both kinds of server are in CH_LISTEN, so the state alone does not say whether a channel can
    // accept; the type does.
    EXPECT_EQ(e->state, CH_LISTEN);
    EXPECT_EQ(e->dgramV6, 0u);
    int stream = chanServSocketExt_(SOCK_STREAM, 0, 5, CHAN_OP_EXCLUSIVE);
    ASSERT_GE(stream, 0);
    EXPECT_EQ(chanEntry_(stream)->type, static_cast<unsigned>(CHAN_LISTEN));
}

} // namespace
