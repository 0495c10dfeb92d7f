// The channel table: entry reuse and a full table, bad indexes, queues and modes, and the
// buffered wait with its partial arrivals, connects in progress and failures.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/runtime/errors.h"
#include "chan_testutil.h"

namespace
{

// Returns the new channel's index, or -1 when none can be made. A datagram socket takes up a table
// entry without a listener or a connect.
int udpChannel()
{
    return chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
}

// The two records that one wait works on. The sets in chans are keyed by channel index, while the
// read set in socks is keyed by socket handle, so the two kinds of number must not be mixed.
struct Sets {
    std::unique_ptr<sockSetRec> socks = std::make_unique<sockSetRec>();
    std::unique_ptr<chanSetRec> chans = std::make_unique<chanSetRec>();
    Sets()
    {
        qzSetZero_(&socks->rset);
        qzSetZero_(&chans->rset);
        qzSetZero_(&chans->wset);
        qzSetZero_(&chans->eset);
    }
    // One wait of at most ms; the wait's result.
    int select(int ms)
    {
        // Splits milliseconds into whole seconds and leftover microseconds: 50 gives {0, 50000},
        // 1500 would give {1, 500000}.
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        // The wait starts with no sockets of the caller's own. Buffered channels are watched
        // without being listed here; a channel without queues is not, so a test of one has to fill
        // this set itself.
        qzSetZero_(&socks->rset);
        return chanSelect_(socks.get(), chans.get(), &tv);
    }
    bool inRead(int chfd) const
    {
        return qzSetIsMember_(&chans->rset, static_cast<uint64_t>(chfd));
    }
    bool inWrite(int chfd) const
    {
        return qzSetIsMember_(&chans->wset, static_cast<uint64_t>(chfd));
    }
    bool inExcept(int chfd) const
    {
        return qzSetIsMember_(&chans->eset, static_cast<uint64_t>(chfd));
    }
    // Waits until the test holds, at most about two seconds.
    template <typename Cond> bool waitFor(Cond cond)
    {
        // 40 rounds of 50 ms make up the two seconds. The condition is looked at only after a wait
        // that reports something, so a wait that returns 0 or a failure just uses up a round.
        for (int i = 0; i < 40; i++) {
            if (select(50) > 0 && cond())
                return true;
        }
        return false;
    }
};

// A buffered channel opened toward a raw listener, connected, with the peer's socket.
struct BufferedPair {
    RawSock listener;
    int chfd = -1;
    QZ_SOCKET peer = QZ_INVALID_SOCKET;
    // A failed open leaves chfd negative and peer invalid. Fatal gtest assertions cannot be used
    // in a constructor, so the test that builds the pair has to check the state before it relies
    // on it.
    BufferedPair()
    {
        chfd = chanOpenExt_(sa(listener.addr), listener.addr.sin_port, 0);
        if (chfd < 0)
            return;
        peer = listener.accept();
        Sets sets;
        // The connect can still be pending on the channel's side after the peer was accepted. The
        // waits move the entry on to CH_CONN; their result is not checked here.
        if (chanEntry_(chfd)->state == CH_WAIT)
            sets.waitFor([&] { return chanEntry_(chfd)->state == CH_CONN; });
    }
    // Closes the peer's socket but not the channel. A test that closes the peer itself must set it
    // to QZ_INVALID_SOCKET, or the handle would be closed twice.
    ~BufferedPair()
    {
        if (peer != QZ_INVALID_SOCKET)
            qzSockClose_(peer);
    }
};

// Builds a node holding a copy of the bytes. A successful enqueue hands the node over to the
// queue; after a refused one it still belongs to the caller, who frees it with chanFreeBuf_.
chanBuf *message(const std::string &bytes)
{
    chanBuf *b = nullptr;
    if (chanAllocBuf_(&b, static_cast<int>(bytes.size())) == 0)
        memcpy(b->data, bytes.data(), bytes.size());
    b->len = static_cast<int>(bytes.size());
    return b;
}

using ChannelTable = ChannelTest;
using ChannelQueues = ChannelTest;
using ChannelSelect = ChannelTest;

TEST_F(ChannelTable, FreedEntryIsTakenAgainAndAFullTableFails)
{
    // Three entries make the table small enough to fill: the fourth open is the one that has to
    // fail.
    ASSERT_EQ(chanTableReset_(3), 0);
    EXPECT_EQ(udpChannel(), 0);
    EXPECT_EQ(udpChannel(), 1);
    EXPECT_EQ(udpChannel(), 2);
    // The mark is one above the highest index taken: indexes 0, 1 and 2 give 3.
    EXPECT_EQ(chanHighWater_(), 3);
    ASSERT_EQ(chanClose_(1), 0);
    EXPECT_EQ(chanEntry_(1)->state, CH_FREE);
    EXPECT_EQ(udpChannel(), 1);

    // Several kinds of opener meet the same full table. chanOpen reports through chanerr, the
    // others here through qzerrno, and each variable is cleared before its call so that an old
    // value cannot satisfy the check.
    qzerrno = 0;
    EXPECT_EQ(udpChannel(), -1);
    EXPECT_EQ(qzerrno, QZE_NO_CHAN);
    EXPECT_EQ(chanHighWater_(), chanTableSize_());
    chanerr = 0;
    EXPECT_EQ(chanOpen(htonl(0x7f000001), htons(9), 0), -1);
    EXPECT_EQ(chanerr, CHANE_NOCHAN);
    qzerrno = 0;
    EXPECT_EQ(chanServSocket_(SOCK_DGRAM, 0, 0, 0), -1);
    EXPECT_EQ(qzerrno, QZE_NO_CHAN);

    // A failed opener leaves its entry for the next one.
    ASSERT_EQ(chanClose_(2), 0);
    // Address family 99 makes the opener fail while entry 2 is the only free one. If the failure
    // kept that entry, the next open would give -1 instead of 2.
    EXPECT_EQ(chanClientSocketExt_(99, SOCK_DGRAM, 0, 0), -1);
    EXPECT_EQ(udpChannel(), 2);
}

TEST_F(ChannelTable, BadIndexesAndClosedChannels)
{
    const int cap = chanTableSize_();
    // The nearest indexes outside the table: one below the first entry, and the capacity itself,
    // one past the last entry.
    for (int bad : {-1, cap}) {
        SCOPED_TRACE(bad);
        // The same bad index is reported differently: chanClose_ gives QZE_INTERNAL, chanToSock_
        // and chanSetMode give QZE_BAD_CHAN, and chanDequeue_ is checked through chanerr.
        qzerrno = 0;
        EXPECT_EQ(chanClose_(bad), -1);
        EXPECT_EQ(qzerrno, QZE_INTERNAL);
        qzerrno = 0;
        EXPECT_EQ(chanToSock_(bad), QZ_INVALID_SOCKET);
        EXPECT_EQ(qzerrno, QZE_BAD_CHAN);
        qzerrno = 0;
        EXPECT_EQ(chanSetMode(bad, CHAN_MODE_NONBLOCK), -1);
        EXPECT_EQ(qzerrno, QZE_BAD_CHAN);
        chanBuf *msg = nullptr;
        chanerr = 0;
        EXPECT_EQ(chanDequeue_(bad, &msg), -1);
        EXPECT_EQ(chanerr, CHANE_BADCHAN);
        // There is no result to check for these two; the step passes if both calls return.
        chanInactivate_(bad);
        chanActivate_(bad);
    }
    int chfd = udpChannel();
    ASSERT_GE(chfd, 0);
    EXPECT_NE(chanToSock_(chfd), QZ_INVALID_SOCKET);
    ASSERT_EQ(chanClose_(chfd), 0);
    // The index is valid now but its channel is closed. chanClose_ tells this apart with
    // CHANE_CLOSED, whereas chanSetMode answers as it does for an index outside the table.
    chanerr = 0;
    EXPECT_EQ(chanClose_(chfd), -1);
    EXPECT_EQ(chanerr, CHANE_CLOSED);
    qzerrno = 0;
    EXPECT_EQ(chanSetMode(chfd, CHAN_MODE_NONBLOCK), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_CHAN);
}

TEST_F(ChannelTable, InactiveChannelsKeepTheirState)
{
    int chfd = udpChannel();
    ASSERT_GE(chfd, 0);
    chanInactivate_(chfd);
    // The second call must not save CH_INACTIVE as the state to go back to, or chanActivate_ could
    // not bring CH_IDLE back.
    chanInactivate_(chfd);
    EXPECT_EQ(chanEntry_(chfd)->state, CH_INACTIVE);
    chanActivate_(chfd);
    EXPECT_EQ(chanEntry_(chfd)->state, CH_IDLE);
    chanActivate_(chfd);
    EXPECT_EQ(chanEntry_(chfd)->state, CH_IDLE);
}

TEST_F(ChannelTable, CloseAllSparesTheGivenChannel)
{
    int a = udpChannel();
    int b = udpChannel();
    int c = udpChannel();
    ASSERT_GE(c, 0);
    // When the indexes rise from a to c, a sweep that stopped at the spared channel instead of
    // stepping over it would leave c open.
    chanCloseAllBut_(b);
    EXPECT_EQ(chanEntry_(a)->handle, QZ_INVALID_SOCKET);
    EXPECT_NE(chanEntry_(b)->handle, QZ_INVALID_SOCKET);
    EXPECT_EQ(chanEntry_(c)->handle, QZ_INVALID_SOCKET);
    chanCloseAll_();
    EXPECT_EQ(chanEntry_(b)->handle, QZ_INVALID_SOCKET);
}

TEST_F(ChannelQueues, NodesAndReleaseMarks)
{
    chanBuf *b = nullptr;
    ASSERT_EQ(chanAllocBuf_(&b, 8), 0);
    // A node outside a queue is a ring of one, linked to itself both ways. The head of an empty
    // queue looks the same, which is how the tests recognise one.
    EXPECT_EQ(b->forw, b);
    EXPECT_EQ(b->back, b);
    EXPECT_EQ(std::string(b->data, 8), std::string(8, '\0'));
    EXPECT_EQ(b->pos + b->len + static_cast<int>(b->inUse), 0);
    b->inUse = 1;
    EXPECT_EQ(chanReleaseBuf_(b), 0); // still the owner's: left alone
    EXPECT_EQ(b->forw, b);
    // Freeing ignores the inUse mark that made chanReleaseBuf_ leave the node alone. The two also
    // differ on null: releasing it returns 0, freeing it returns -1.
    EXPECT_EQ(chanFreeBuf_(b), 0);
    EXPECT_EQ(chanReleaseBuf_(nullptr), 0);
    EXPECT_EQ(chanFreeBuf_(nullptr), -1);
}

TEST_F(ChannelQueues, QueuesNeedABufferedConnectedChannel)
{
    RawSock listener;
    int chfd = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
    ASSERT_GE(chfd, 0);
    ASSERT_EQ(chanConnectExt_(chfd, sa(listener.addr), 0, 0), 0);
    QZ_SOCKET peer = listener.accept();
    ASSERT_NE(peer, QZ_INVALID_SOCKET);

    chanBuf *m = message("x");
    chanerr = 0;
    // The channel is connected but has no queues, and that is reported with the same CHANE_NOTCONN
    // as a channel that is not connected.
    EXPECT_EQ(chanEnqueue_(chfd, m), -1) << "no queues yet";
    EXPECT_EQ(chanerr, CHANE_NOTCONN);

    // Non-blocking mode gives the channel its two queues. Going back to mode 0 keeps them, which
    // the merging and flushing further down rely on.
    ASSERT_EQ(chanSetMode(chfd, CHAN_MODE_NONBLOCK), 0);
    chanEntry *e = chanEntry_(chfd);
    ASSERT_NE(e->sendQueue, nullptr);
    ASSERT_NE(e->recvQueue, nullptr);
    ASSERT_EQ(chanSetMode(chfd, 0), 0);
    EXPECT_NE(e->sendQueue, nullptr) << "queues stay in blocking mode";

    // The state is forced by hand to show that having queues is not enough: a channel in CH_WAIT
    // refuses the message too. It has to return to CH_CONN before the steps that follow.
    e->state = CH_WAIT;
    chanerr = 0;
    EXPECT_EQ(chanEnqueue_(chfd, m), -1);
    EXPECT_EQ(chanerr, CHANE_NOTCONN);
    e->state = CH_CONN;
    chanFreeBuf_(m);

    // An empty receive queue is a failure with its own code, not a success with a null message.
    chanBuf *got = nullptr;
    chanerr = 0;
    EXPECT_EQ(chanDequeue_(chfd, &got), -1);
    EXPECT_EQ(chanerr, CHANE_NOMSG);

    // Merging: a 10-byte node behind a 20-byte one leaves one node of 30 bytes.
    ASSERT_EQ(chanEnqueueMerge_(chfd, message(std::string(20, 'a'))), 0);
    ASSERT_EQ(chanEnqueueMerge_(chfd, message(std::string(10, 'b'))), 0);
    chanBuf *only = e->sendQueue->forw;
    // The queue is a ring through its head, so a first node whose forw is the head is also the
    // last one.
    EXPECT_EQ(only->forw, e->sendQueue);
    EXPECT_EQ(only->len, 30);
    EXPECT_EQ(std::string(only->data, 30), std::string(20, 'a') + std::string(10, 'b'));
    ASSERT_EQ(chanEnqueue_(chfd, message("tail")), 0);

    // Flushing sends the merged node and then the tail, 30 + 4 = 34 bytes in the order they were
    // queued, and leaves the head linked to itself.
    EXPECT_EQ(chanFlush_(chfd), 0);
    EXPECT_EQ(e->sendQueue->forw, e->sendQueue);
    EXPECT_EQ(recvUpTo(peer, 34), std::string(20, 'a') + std::string(10, 'b') + "tail");
    qzSockClose_(peer);

    int dgram = udpChannel();
    EXPECT_EQ(chanFlush_(dgram), -1) << "not a stream channel";
}

TEST_F(ChannelSelect, AssemblesAMessageFromPartialArrivals)
{
    BufferedPair p;
    ASSERT_GE(p.chfd, 0);
    ASSERT_NE(p.peer, QZ_INVALID_SOCKET);
    ASSERT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
    Sets sets;
    // The second argument announces the body length, so the whole message takes 16 + 100 = 116
    // bytes.
    const std::string hdr = headerBytes(0, 100);
    ASSERT_EQ(hdr.size(), 16u);
    const std::string body(100, 'q');

    // Header and 60 bytes of the body: not readable however often the wait runs.
    ASSERT_EQ(sendAll(p.peer, hdr + body.substr(0, 60)), 76);
    for (int i = 0; i < 6; i++) {
        sets.select(50);
        EXPECT_FALSE(sets.inRead(p.chfd));
    }
    // len already shows the full 116 although only 16 + 60 = 76 bytes are in. During receipt len
    // is the announced total and pos the number of bytes that have arrived.
    EXPECT_EQ(chanEntry_(p.chfd)->recvQueue->forw->len, 116);
    ASSERT_EQ(sendAll(p.peer, body.substr(60)), 40);
    ASSERT_TRUE(sets.waitFor([&] { return sets.inRead(p.chfd); }));
    EXPECT_TRUE(sets.inWrite(p.chfd)) << "a buffered channel always takes more messages";

    chanBuf *msg = nullptr;
    // Dequeuing hands the node to the caller, who must free it. pos equal to len marks it as
    // complete, and data holds the header as well as the body.
    ASSERT_EQ(chanDequeue_(p.chfd, &msg), 0);
    EXPECT_EQ(msg->len, 116);
    EXPECT_EQ(msg->pos, 116);
    EXPECT_EQ(std::string(msg->data, 116), hdr + body);
    chanFreeBuf_(msg);

    // A header-only message is complete at once.
    ASSERT_EQ(sendAll(p.peer, headerBytes(3, 0)), 16);
    ASSERT_TRUE(sets.waitFor([&] { return sets.inRead(p.chfd); }));
    ASSERT_EQ(chanDequeue_(p.chfd, &msg), 0);
    EXPECT_EQ(msg->len, 16);
    chanFreeBuf_(msg);
}

TEST_F(ChannelSelect, AnnouncedBodyCostsOnlyWhatArrives)
{
    BufferedPair p;
    ASSERT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
    Sets sets;
    // A header announcing close to the largest body, and a few of its bytes.
    const int announced = 0x1fffff00;
    // 0x1fffff00 is 256 below 0x20000000, so the header is accepted. The 19 bytes sent are the 16
    // of the header and 3 of the body.
    ASSERT_EQ(sendAll(p.peer, headerBytes(0, announced) + "abc"), 19);
    for (int i = 0; i < 6; i++) {
        sets.select(50);
        EXPECT_FALSE(sets.inRead(p.chfd));
    }
    const chanBuf *node = chanEntry_(p.chfd)->recvQueue->forw;
    EXPECT_EQ(node->len, 16 + announced);
    EXPECT_EQ(node->pos, 19);
#ifdef __GLIBC__
    // glibc can tell how much was really allocated. Less than 1 MiB after 19 bytes shows that the
    // announced half gigabyte was not reserved in advance.
    EXPECT_LT(malloc_usable_size(node->data), 1u << 20) << "the buffer follows the bytes";
#endif
    EXPECT_EQ(chanClose_(p.chfd), 0);

    // A body that fills several steps of the buffer arrives whole and exact.
    BufferedPair q;
    ASSERT_EQ(chanEntry_(q.chfd)->state, CH_CONN);
    std::string body(300000, '\0');
    // i * 7 alone would repeat after 256 bytes. The i / 251 term shifts the pattern, so a block
    // misplaced while the buffer grows shows up in the comparison.
    for (size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<char>(i * 7 + i / 251);
    const std::string whole = headerBytes(0, static_cast<int>(body.size())) + body;
    int sent = 0;
    // The peer sends from its own thread because 300016 bytes may not fit into the socket buffers:
    // the send could then block until the waits on this thread take bytes out.
    std::thread peer([&] { sent = sendAll(q.peer, whole); });
    const bool arrived = sets.waitFor([&] { return sets.inRead(q.chfd); });
    // Joined before the assertions, since a failing ASSERT leaves the function and destroying a
    // thread that is still joinable ends the program. It also makes sent ready to read.
    peer.join();
    ASSERT_EQ(sent, static_cast<int>(whole.size()));
    ASSERT_TRUE(arrived);
    chanBuf *msg = nullptr;
    ASSERT_EQ(chanDequeue_(q.chfd, &msg), 0);
    ASSERT_EQ(msg->len, static_cast<int>(whole.size()));
    EXPECT_EQ(msg->pos, msg->len);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
    EXPECT_TRUE(std::string(msg->data, whole.size()) == whole);
    chanFreeBuf_(msg);
}

TEST_F(ChannelSelect, SendsQueuedMessages)
{
    BufferedPair p;
    ASSERT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
    ASSERT_EQ(chanEnqueue_(p.chfd, message("first ")), 0);
    ASSERT_EQ(chanEnqueue_(p.chfd, message("second")), 0);
    Sets sets;
    chanEntry *e = chanEntry_(p.chfd);
    // chanFlush_ is not called here: the waits themselves have to send what is queued, until the
    // head links to itself again.
    ASSERT_TRUE(sets.waitFor([&] { return e->sendQueue->forw == e->sendQueue; }));
    EXPECT_EQ(recvUpTo(p.peer, 12), "first second");
}

TEST_F(ChannelSelect, ConnectingChannelBecomesConnectedWithEmptyQueues)
{
    RawSock listener;
    int chfd = chanOpen(listener.addr.sin_addr.s_addr, listener.addr.sin_port, 0);
    ASSERT_GE(chfd, 0);
    chanEntry *e = chanEntry_(chfd);
    // On loopback the connect may already be finished when chanOpen returns, so the checks of the
    // pending state run only if it is still pending. The checks after the block hold either way.
    if (e->state == CH_WAIT) {
        EXPECT_EQ(e->sendQueue, nullptr);
        chanerr = 0;
        chanBuf *m = message("x");
        EXPECT_EQ(chanEnqueue_(chfd, m), -1);
        EXPECT_EQ(chanerr, CHANE_NOTCONN);
        chanFreeBuf_(m);
        Sets sets;
        // The end of the connect is reported through the write set, and the queues have to exist
        // by then.
        ASSERT_TRUE(sets.waitFor([&] { return sets.inWrite(chfd); }));
    }
    EXPECT_EQ(e->state, CH_CONN);
    ASSERT_NE(e->sendQueue, nullptr);
    ASSERT_NE(e->recvQueue, nullptr);
    EXPECT_EQ(e->sendQueue->forw, e->sendQueue);
    EXPECT_EQ(e->recvQueue->forw, e->recvQueue);
}

TEST_F(ChannelSelect, OpenTowardAClosedPortEndsInTheExceptionSet)
{
    // The listener lives only for the inner block; its address is kept to have a port on which
    // nobody listens any more.
    struct sockaddr_in closed;
    {
        RawSock gone;
        closed = gone.addr;
    }
    int chfd = chanOpenExt_(sa(closed), closed.sin_port, 0);
    ASSERT_GE(chfd, 0) << "chanerr " << chanerr;
    // The open itself succeeds, because the refusal is not known yet. It comes out in a later
    // wait, through the exception set.
    EXPECT_EQ(chanEntry_(chfd)->state, CH_WAIT);
    Sets sets;
    ASSERT_TRUE(sets.waitFor([&] { return sets.inExcept(chfd); }));
    EXPECT_FALSE(sets.inWrite(chfd));
    // The failed connect is reported but not cleaned up: the entry stays in CH_WAIT until the
    // caller closes it.
    EXPECT_EQ(chanEntry_(chfd)->state, CH_WAIT);
    EXPECT_EQ(chanClose_(chfd), 0);

    chanerr = 0;
    EXPECT_EQ(chanOpenExt_(nullptr, closed.sin_port, 0), -1);
    EXPECT_EQ(chanerr, CHANE_NOADDR);
}

TEST_F(ChannelSelect, ReceiveFailuresMarkTheChannel)
{
    struct Case {
        const char *name;
        std::string bytes;
        int chanErr;
    };
    const Case cases[] = {
        {"peer closes", "", CHERR_RECV},
        {"negative body length", headerBytes(0, -1), CHERR_BADHDR},
        {"body length above the cap", headerBytes(0, 0x20000001), CHERR_BADHDR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BufferedPair p;
        ASSERT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
        if (c.bytes.empty()) {
            qzSockClose_(p.peer);
            // Keeps the pair's destructor from closing the same handle again.
            p.peer = QZ_INVALID_SOCKET;
        } else {
            ASSERT_GT(sendAll(p.peer, c.bytes), 0);
        }
        Sets sets;
        // A failed receive shows in the exception set and leaves its reason in chanErr. The read
        // set stays clear, so a caller is not led to dequeue a message that does not exist.
        ASSERT_TRUE(sets.waitFor([&] { return sets.inExcept(p.chfd); }));
        EXPECT_FALSE(sets.inRead(p.chfd));
        EXPECT_EQ(chanEntry_(p.chfd)->chanErr, c.chanErr);
        EXPECT_EQ(chanClose_(p.chfd), 0);
    }
}

TEST_F(ChannelSelect, InactiveAndMisfiledChannelsAreLeftOut)
{
    BufferedPair p;
    ASSERT_EQ(chanEntry_(p.chfd)->state, CH_CONN);
    // A complete message is on its way before the channel is made inactive, so the zero results
    // come from the inactivity and not from a lack of data.
    ASSERT_EQ(sendAll(p.peer, headerBytes(1, 0)), 16);
    Sets sets;
    chanInactivate_(p.chfd);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sets.select(50), 0) << "nothing watched, nothing ready";
    chanActivate_(p.chfd);
    // The message was not lost in the meantime: the first waits after activation pick it up.
    ASSERT_TRUE(sets.waitFor([&] { return sets.inRead(p.chfd); }));

    // An entry marked free although it has a socket is reported and skipped.
    chanEntry *e = chanEntry_(p.chfd);
    e->state = CH_FREE;
    {
        LogCapture log;
        EXPECT_EQ(sets.select(50), 0);
        char want[160];
        snprintf(want, sizeof want, "chanSelect_: channel %d has socket %d but in CH_FREE state!",
                 p.chfd, static_cast<int>(e->handle));
        bool found = false;
        // Searches inside each captured line, so other text around the message does not matter.
        for (const auto &line : LogCapture::lines())
            found = found || line.find(want) != std::string::npos;
        EXPECT_TRUE(found);
    }
    // Undoes the forced state, so that the entry matches its open socket again.
    e->state = CH_CONN;
}

TEST_F(ChannelSelect, PlainChannelsAreReportedFromTheCallersReadSet)
{
    RawSock listener;
    int chfd = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
    ASSERT_EQ(chanConnectExt_(chfd, sa(listener.addr), 1000, 0), 0);
    QZ_SOCKET peer = listener.accept();
    ASSERT_EQ(sendAll(peer, "ping"), 4);
    Sets sets;
    const auto sock = static_cast<uint64_t>(chanToSock_(chfd));
    bool seen = false;
    // The caller's read set goes in as the sockets to watch and comes back as those that are
    // ready, so it is filled again for each round. Sets::select cannot be used because it empties
    // that set before waiting.
    for (int i = 0; i < 40 && !seen; i++) {
        qzSetZero_(&sets.socks->rset);
        qzSetAdd_(&sets.socks->rset, sock);
        struct timeval tv = {0, 50000};
        if (chanSelect_(sets.socks.get(), sets.chans.get(), &tv) > 0)
            seen = sets.inRead(chfd) && qzSetIsMember_(&sets.socks->rset, sock);
    }
    EXPECT_TRUE(seen);
    qzSockClose_(peer);
}

TEST(ChannelSets, MembersAreKeptOnceUpToTheLimit)
{
    auto set = std::make_unique<qzSockSet>();
    qzSetZero_(set.get());
    for (uint64_t i = 0; i < CHAN_SETSIZE; i++)
        ASSERT_EQ(qzSetAdd_(set.get(), i), 0);
    // The set is full, but 5 is already a member, so adding it succeeds without changing the
    // count. A value that is not in it, 99999, is refused.
    EXPECT_EQ(qzSetAdd_(set.get(), 5), 0);
    EXPECT_EQ(set->count, static_cast<uint32_t>(CHAN_SETSIZE));
    EXPECT_EQ(qzSetAdd_(set.get(), 99999), -1);
    // Takes out the member added first; the one after it must stay and the count must drop by
    // exactly one.
    qzSetRemove_(set.get(), 0);
    EXPECT_FALSE(qzSetIsMember_(set.get(), 0));
    EXPECT_TRUE(qzSetIsMember_(set.get(), 1));
    EXPECT_EQ(set->count, static_cast<uint32_t>(CHAN_SETSIZE - 1));
}

TEST(ChannelText, SystemErrorTextHasNoLineBreaks)
{
    // Windows ends its system error texts with a carriage return and a line feed, which would
    // split a line of the log.
    std::string text = chanSysErrText_(10061);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

} // namespace
