// The road to mbatchd against the fake daemon: what goes on the wire, which port a request
// takes, the retries with their waiting messages, and the failures that are never retried.
#include "road_testutil.h"

#include <future>
#include <thread>

namespace
{

using namespace roadtest;
using qzpeer::BatchFault;

// Drives whole calls against a fake mbatchd and a scripted LIM, and judges them by return value,
// error numbers, text on stderr, elapsed time and the messages the fake recorded. A test first
// scripts replies or faults and sets the environment, parameters and time-outs, then calls. A
// normal call leaves two records, the handshake and the request, which is why a count of 2 stands
// for one successful attempt. Records pile up until forget(), and scripted faults are separate
// from them, so loops must clear what the next case would otherwise count.
class MbdRoad : public RoadTest
{
};

TEST_F(MbdRoad, HandshakeThenRequestBytesThenReplyAtThePeersVersion)
{
    // The plain pass comes first because nothing in the loop turns strict headers off again.
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict headers" : "plain headers");
        if (strict)
            useStrictHeaders();
        mbd.main().forget();
        mbd.main().setVersion(23);
        mbd.main().setReply(6, 0, textBody("queues"), 5);
        std::vector<char> req = request(6, "normal");
        Call c = call(req);
        // On success the return value is the body's length in bytes, here 12.
        ASSERT_EQ(8 + 4, c.rc);
        EXPECT_EQ(textBody("queues"), c.body);
        EXPECT_EQ(0, c.hdr.opCode);
        EXPECT_EQ(23, c.hdr.version);
        EXPECT_EQ(5, c.hdr.reserved);
        EXPECT_EQ(0, c.err);
        EXPECT_EQ("", c.stderrText);
        std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(handshakeBytes(), seen[0].wire);
        // The request must reach the daemon byte for byte as the caller built it, although the
        // peer answers at version 23.
        EXPECT_EQ(req, seen[1].wire);
        EXPECT_EQ(0, mbd.query().seenCount());
    }
}

TEST_F(MbdRoad, ReplyCodeIsHandedBackAndEmptyBodyIsNull)
{
    // The daemon's answer code 18 is not a failed call: the return value is 0 and the code sits in
    // the header, so callers have to check both.
    mbd.main().setReply(6, 18);
    Call c = call(request(6));
    EXPECT_EQ(0, c.rc);
    EXPECT_TRUE(c.bodyNull);
    EXPECT_EQ(18, c.hdr.opCode);
}

// Requests 2, 91 and 132 of the local cluster use the query port; everything else, and any
// request for another cluster, the ordinary port.
TEST_F(MbdRoad, QueryPortOnlyForLocalQueryCodes)
{
    struct Case {
        int code;
        const char *cluster;
        bool query;
    };
    // The cluster name is compared with regard to case: "clusterA" is local and request 2 takes
    // the query port, while "CLUSTERA" counts as another cluster and takes the ordinary one.
    const Case cases[] = {
        {2, nullptr, true},       {91, nullptr, true},    {132, nullptr, true},
        {6, nullptr, false},      {5, nullptr, false},    {37, nullptr, false},
        {2, "clusterA", true},    {2, "CLUSTERA", false}, {91, "clusterB", false},
        {132, "clusterB", false}, {6, "clusterA", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.code) + " " + (k.cluster ? k.cluster : "(local)"));
        mbd.main().forget();
        mbd.query().forget();
        Call c = call(request(k.code), k.cluster);
        EXPECT_EQ(0, c.rc);
        // The handshake goes to the same port as the request, so one port sees both messages and
        // the other sees none.
        EXPECT_EQ(k.query ? 2 : 0, mbd.query().seenCount());
        EXPECT_EQ(k.query ? 0 : 2, mbd.main().seenCount());
    }
    // Five rows name a cluster, and each of them costs one lookup, the local name included; rows
    // without a name ask nothing.
    EXPECT_EQ(5u, lim().clustersAsked.size());
}

TEST_F(MbdRoad, QueryPortZeroOrNotANumberIsTheOrdinaryPort)
{
    for (const char *value : {"0", "x"}) {
        SCOPED_TRACE(value);
        setParam(BP_QZB_QUERY_PORT, value);
        // The reset follows the parameter change, so nothing remembered from the earlier pass can
        // decide the port.
        callmasterReset_();
        mbd.main().forget();
        EXPECT_EQ(0, call(request(2)).rc);
        EXPECT_EQ(2, mbd.main().seenCount());
        EXPECT_EQ(0, mbd.query().seenCount());
        EXPECT_EQ(getMbdPort_(), getQueryPort_());
    }
}

TEST_F(MbdRoad, RemoteClusterThatIsUnknownOrNotOkIs83)
{
    lim().clusterKnown = false;
    Call c = call(request(6), "clusterB");
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(83, c.err);
    // The cluster is known now, but its status 0 is refused with the same 83 as an unknown one.
    lim().clusterKnown = true;
    lim().clusterStatus = 0;
    c = call(request(6), "clusterB");
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(83, c.err);
    // The status is good again, so the missing name of the own cluster is the sole cause of the
    // next failure, which is 53 and not 83.
    lim().clusterStatus = 1;
    lim().cluster.clear();
    c = call(request(6), "clusterB");
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(53, c.err);
    // None of the three failures may reach the local daemon: the cluster is settled before any
    // connection.
    EXPECT_EQ(0, mbd.main().seenCount());
}

TEST_F(MbdRoad, Error34IsRetriedOnceSilentlyAndNotTwice)
{
    mbd.main().fault(BatchFault::HandshakeCode, 1, 34, qzpeer::kBatchHandshake);
    Call c = call(request(6));
    EXPECT_EQ(0, c.rc);
    EXPECT_EQ("", c.stderrText);
    EXPECT_EQ(2, mbd.main().seenCount(qzpeer::kBatchHandshake));
    // The retry asks for the master again instead of reusing the first answer, so a master that
    // has moved can be found.
    EXPECT_EQ(2, lim().masterCalls);

    mbd.main().forget();
    // Two faults use up the first attempt and its one retry, so the second 34 is reported to the
    // caller.
    mbd.main().fault(BatchFault::HandshakeCode, 2, 34, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(34, c.err);
    EXPECT_EQ("", c.stderrText);
    EXPECT_EQ(2, mbd.main().seenCount(qzpeer::kBatchHandshake));
    EXPECT_EQ(0, mbd.main().seenCount(6));
}

TEST_F(MbdRoad, OneTryRefusedIs65WithoutAMessage)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    // With a single try there is no next attempt to wait for, so both the message and the pause
    // are left out; the time limit below checks the pause.
    setEnv("QZB_NTRIES", "1");
    ASSERT_TRUE(mbd.main().refuse(true));
    Call c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(65, c.err);
    EXPECT_EQ("", c.stderrText);
    EXPECT_LT(c.seconds, 0.9);
}

// Each retried failure prints its message before the next attempt (none after the last);
// only the down answer pauses for the connect time-out.
TEST_F(MbdRoad, WaitingMessagesAndPauses)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    // Two tries mean one gap between them, hence one message and at most one pause in each part of
    // this test.
    setEnv("QZB_NTRIES", "2");

    ASSERT_TRUE(mbd.main().refuse(true));
    Call c = call(request(6));
    EXPECT_EQ(65, c.err);
    EXPECT_EQ("QZM is down. Please wait ...\n", c.stderrText);
    EXPECT_GE(c.seconds, 0.95);
    // The daemon must accept connections again, or the handshake faults that follow would never be
    // reached.
    ASSERT_TRUE(mbd.main().refuse(false));

    // A handshake that is never answered: the connect time-out passes once per attempt.
    mbd.main().fault(BatchFault::Silent, 2, 0, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(53, c.err);
    // Error 53 covers both this case and the closed connection below; the base library's error
    // tells that this one was a time-out.
    EXPECT_EQ(QZE_TIME_OUT, c.baseErr);
    EXPECT_EQ("QZM is processing your request. Please wait ...\n", c.stderrText);
    // Two time-outs fit under 2.9 s, whereas a pause of the same length between the attempts would
    // make a third wait.
    EXPECT_LT(c.seconds, 2.9);

    mbd.main().fault(BatchFault::Close, 2, 0, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(53, c.err);
    EXPECT_EQ("Cannot connect to QZM. Please wait ...\n", c.stderrText);
    // A connection closed during the handshake is tried again at once, with neither a time-out nor
    // a pause.
    EXPECT_LT(c.seconds, 0.9);
}

TEST_F(MbdRoad, WaitingMessagesFollowTheirParameters)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    setEnv("QZB_NTRIES", "2");
    ASSERT_TRUE(mbd.main().refuse(true));
    setParam(BP_QZB_MBD_DOWN_MSG, "the master sleeps");
    Call c = call(request(6));
    EXPECT_EQ("the master sleeps\n", c.stderrText);

    // An empty message silences the text but not the pause, as the time check shows.
    setParam(BP_QZB_MBD_DOWN_MSG, "");
    c = call(request(6));
    EXPECT_EQ("", c.stderrText);
    EXPECT_GE(c.seconds, 0.95);

    struct Case {
        void (*print)(void);
        int row;
        const char *builtIn;
    };
    const Case cases[] = {
        {printMbdDownMsg_, BP_QZB_MBD_DOWN_MSG, "QZM is down. Please wait ...\n"},
        {printMbdBusyMsg_, BP_QZB_MBD_BUSY_MSG,
         "QZM is processing your request. Please wait ...\n"},
        {printMbdConnectFailMsg_, BP_QZB_MBD_CONNECT_FAIL_MSG,
         "Cannot connect to QZM. Please wait ...\n"},
    };
    // Calls the print functions directly, so the three texts can be compared without provoking
    // each failure on the wire.
    for (const Case &k : cases) {
        // Unset gives the built-in text, an empty value prints nothing, not even a newline, and
        // other text gets a newline added. The percent sign must come out unchanged, so the value
        // cannot be used as a format string.
        const char *values[] = {nullptr, "", "100% busy"};
        const std::string expected[] = {k.builtIn, "", "100% busy\n"};
        for (int i = 0; i < 3; i++) {
            setParam(k.row, values[i]);
            testing::internal::CaptureStderr();
            k.print();
            EXPECT_EQ(expected[i], testing::internal::GetCapturedStderr());
        }
    }
}

// A caller that must never wait without bound gets finite tries where the count is unset and a
// finite read where the receive time-out is 0: a master down, silent after the handshake, or
// the LIM not answering each end the call; explicit values still win.
TEST_F(MbdRoad, GuestLimitsBoundEveryWait)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    unsetEnv("QZB_NTRIES");
    unsetEnv("JB_NTRIES");
    // Outside a guest 0 leaves the read without a bound; here it lets the guest's own limit of one
    // second apply.
    qzbRecvTimeout = 0;
    qzbSetGuestLimits_(2, 1);
    EXPECT_EQ(2, getQzbNtries_());
    EXPECT_EQ(1, roadRecvTimeout_());

    ASSERT_TRUE(mbd.main().refuse(true));
    Call c = call(request(6));
    EXPECT_EQ(65, c.err);
    EXPECT_EQ("QZM is down. Please wait ...\n", c.stderrText) << "two tries, one pause";
    ASSERT_TRUE(mbd.main().refuse(false));

    // The handshake passes and the request itself gets no answer, so it is the guest's receive
    // limit that ends the call.
    mbd.main().fault(BatchFault::Silent, 1, 0, 6);
    c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(53, c.err);
    EXPECT_EQ(QZE_TIME_OUT, c.baseErr);
    EXPECT_LT(c.seconds, 5.0);
    mbd.main().clear();

    lim().masterCalls = 0;
    // Three failures are queued but two lookups are made: the guest's tries bound the search for
    // the master as well, not just the connections to it.
    lim().masterFailures = {QZE_TIME_OUT, QZE_TIME_OUT, QZE_TIME_OUT};
    c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(53, c.err);
    EXPECT_EQ(2, lim().masterCalls);

    // The counter is static because the function table takes plain function pointers, and a lambda
    // that captured a local could not be converted to one.
    static int factorCalls = 0;
    static const roadLimFns silentLim = {fakeMasterName, fakeClusterName, fakeClusterInfo,
                                         [](const char *) -> float * {
                                             factorCalls++;
                                             qzerrno = QZE_TIME_OUT;
                                             return nullptr;
                                         },
                                         noFactor};
    setRoadLimFns_(&silentLim);
    // Keeps the waiting messages out of the test's output; their text is not checked here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, getCpuFactorWait_("hostA", 1));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(2, factorCalls);
    EXPECT_EQ(53, qzberrno);

    // Explicit values win over the guest's.
    setEnv("QZB_NTRIES", "1");
    // Setting the limits again makes the count be read afresh; the 2 read earlier would otherwise
    // hide the new environment value.
    qzbSetGuestLimits_(2, 1);
    EXPECT_EQ(1, getQzbNtries_());
    // The two limits work differently. A receive time-out other than 0 replaces the guest's even
    // when it is longer, 7 against 1, while the guest's tries stay an upper bound on the
    // environment's count.
    qzbRecvTimeout = 7;
    EXPECT_EQ(7, roadRecvTimeout_());
    // The limits belong to the process, so they are taken back before the defaults are checked and
    // before other tests run.
    qzbSetGuestLimits_(0, 0);
    unsetEnv("QZB_NTRIES");
    qzbRecvTimeout = 0;
    EXPECT_EQ(2147483647, getQzbNtries_()) << "outside the guest the unbounded defaults stay";
    EXPECT_EQ(0, roadRecvTimeout_());
}

// A master that takes the connection and never answers the handshake, with the connect
// time-out 0: each handshake still ends, by the receive time-out (the guest's inside the
// JVM), or by the connect time-out's default when that is 0 too, and the call within the
// tries times that. A watchdog stops the fake should a handshake wait for ever.
TEST_F(MbdRoad, HandshakeIsBoundedWhenTheConnectTimeOutIsZero)
{
    struct Case {
        const char *name;
        int recvTimeout;
        int guestTries, guestRecv;
        const char *ntries;
        int perTry; // seconds each handshake may wait
        int tries;
    };
    // The total wait is tries times seconds per try: 3 x 1 = 3 with the guest's limits, 1 x 2 = 2
    // with the receive time-out, and 1 x 10 = 10 when each time-out is 0 and the default steps in.
    const Case cases[] = {
        {"bridge's guest limits", 0, 3, 1, nullptr, 1, 3},
        {"receive time-out", 2, 0, 0, "1", 2, 1},
        {"no time-out at all", 0, 0, 0, "1", 10, 1},
    };
    qzbConnTimeout = 0;
    // The count of -1 keeps the fault active for the whole loop; forget() drops the recorded
    // messages but not the fault.
    mbd.main().fault(BatchFault::Silent, -1, 0, qzpeer::kBatchHandshake);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.ntries != nullptr)
            setEnv("QZB_NTRIES", k.ntries);
        else
            unsetEnv("QZB_NTRIES");
        qzbRecvTimeout = k.recvTimeout;
        // Has to come after the environment is set and before the call: it drops the try count
        // kept from the previous row, so 3 tries do not carry over into a row that asks for 1.
        qzbSetGuestLimits_(k.guestTries, k.guestRecv);
        mbd.main().forget();
        Call c;
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        // The call runs on its own thread so that the test can give up waiting for it; its result
        // is read after the join, never while the thread may still be writing it.
        std::thread caller([&] {
            c = call(request(6));
            done.set_value();
        });
        const int bound = k.tries * k.perTry;
        const bool inTime =
            ended.wait_for(std::chrono::seconds(bound + 60)) == std::future_status::ready;
        // Stopping the daemon breaks the connection, so a stuck call can return and the join below
        // can finish.
        if (!inTime)
            mbd.stop();
        caller.join();
        // Asserted after the join on purpose: leaving the function with a joinable thread would
        // terminate the whole test program.
        ASSERT_TRUE(inTime) << "the handshake waited without a bound";
        EXPECT_EQ(-1, c.rc);
        EXPECT_EQ(53, c.err);
        EXPECT_EQ(QZE_TIME_OUT, c.baseErr);
        EXPECT_EQ(k.tries, mbd.main().seenCount(qzpeer::kBatchHandshake));
        EXPECT_EQ(0, mbd.main().seenCount(6));
        // The lower limit, 2.7 s for the first row, shows that each try really waited; the upper
        // one leaves room for a loaded machine.
        EXPECT_GE(c.seconds, bound * 0.9);
        EXPECT_LT(c.seconds, bound + 15.0);
    }
    qzbSetGuestLimits_(0, 0);
}

// Once the handshake has passed, a failure ends the call: no retry, whatever QZB_NTRIES says.
TEST_F(MbdRoad, FailureAfterHandshakeIsNeverRetried)
{
    struct Case {
        const char *name;
        BatchFault fault;
        int opCode;
        int baseErr;
    };
    const Case cases[] = {
        {"closed after the handshake", BatchFault::CloseAfterHandshake, qzpeer::kBatchHandshake,
         QZE_MSG_SYS},
        {"no reply within the receive time-out", BatchFault::Silent, 6, QZE_TIME_OUT},
        {"length above the cap", BatchFault::OversizedLength, 6, QZE_PROTOCOL},
        {"truncated body", BatchFault::TruncatedBody, 6, QZE_MSG_SYS},
        {"truncated far beyond what came", BatchFault::TruncatedBody, 6, QZE_MSG_SYS},
    };
    // Needed by the silent row, which ends through this time-out.
    qzbRecvTimeout = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mbd.main().forget();
        mbd.main().clear();
        // The row is picked by the word "far" in its name, so renaming it would quietly turn it
        // into a copy of the row before.
        int arg = std::string(k.name).find("far") != std::string::npos ? 400000000 : 0;
        mbd.main().fault(k.fault, 1, arg, k.opCode);
        Call c = call(request(6));
        EXPECT_EQ(-1, c.rc);
        EXPECT_EQ(53, c.err);
        EXPECT_EQ(k.baseErr, c.baseErr);
        EXPECT_TRUE(c.bodyNull);
        EXPECT_EQ("", c.stderrText);
        // One handshake and one lookup of the master prove that no second attempt was made; the
        // error alone would not show it.
        EXPECT_EQ(1, mbd.main().seenCount(qzpeer::kBatchHandshake));
        EXPECT_EQ(1, lim().masterCalls);
        // The daemon's forget() and clear() do not touch the LIM's counter, so it is put back by
        // hand for the next row.
        lim().masterCalls = 0;
    }
}

TEST_F(MbdRoad, HandshakeAnsweredWithAnotherCodeBecomesTheError)
{
    setEnv("QZB_NTRIES", "1");
    mbd.main().fault(BatchFault::HandshakeCode, 1, 17, qzpeer::kBatchHandshake);
    Call c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(17, c.err);
    // An answer of 0 passes no handshake and does not read as "No error".
    mbd.main().fault(BatchFault::HandshakeCode, 1, 0, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    // Reporting the code 0 as it stands would give a failed call without an error, so it becomes
    // 60.
    EXPECT_EQ(60, c.err);
    EXPECT_EQ(0, mbd.main().seenCount(6));
}

TEST_F(MbdRoad, SubmissionSkipsTheHandshakeUnlessAsked)
{
    struct Case {
        int code;
        const char *param;
        int handshakes;
    };
    // For request 1 the parameter counts as on for "y" or "Y" alone, not for "yes". Request 96
    // skips the handshake even with "y", and request 6 makes it with the parameter unset.
    const Case cases[] = {{1, nullptr, 0}, {1, "y", 1},  {1, "Y", 1},
                          {1, "yes", 0},   {96, "y", 0}, {6, nullptr, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.code) + " " + (k.param ? k.param : "(unset)"));
        setParam(BP_QZB_ENABLE_SUB_HANDSHAKE, k.param);
        mbd.main().forget();
        EXPECT_EQ(0, call(request(k.code)).rc);
        EXPECT_EQ(k.handshakes, mbd.main().seenCount(qzpeer::kBatchHandshake));
        EXPECT_EQ(1, mbd.main().seenCount(k.code));
    }
    // The submission's authentication record came ahead of its body.
    std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
    ASSERT_FALSE(seen.empty());
    mbd.main().forget();
    setParam(BP_QZB_ENABLE_SUB_HANDSHAKE, nullptr);
    // The return value is ignored because this part is about what the daemon received.
    call(request(1, "sleep 10"));
    seen = mbd.main().seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].authOk);
    EXPECT_EQ("alice", seen[0].authUser);
    // The body is compared without the authentication record, which the fake has already split off
    // and checked.
    EXPECT_EQ(textBody("sleep 10"), seen[0].body);
}

TEST_F(MbdRoad, UndecodableRequestHeaderFailsBeforeAnyConnection)
{
    // Three bytes are too short for a header, so the request is rejected with 61 before any
    // connection is made.
    std::vector<char> junk = {1, 2, 3};
    Call c = call(junk);
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(61, c.err);
    EXPECT_EQ(0, mbd.main().seenCount());
}

TEST_F(MbdRoad, NoMasterEndsTheCallWithTheLookupsError)
{
    setEnv("QZB_NTRIES", "1");
    // With one try, this single failed lookup ends the call.
    lim().masterFailures = {QZE_LIM_DOWN};
    Call c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(53, c.err);
    EXPECT_EQ(0, mbd.main().seenCount());
}

TEST_F(MbdRoad, PacketsOnAConnectionKeptOpen)
{
    // The first packet answers the call itself and the others wait on the open channel. Request 2
    // without a cluster goes to the query port, so the packets are scripted there.
    std::vector<qzpeer::BatchReply> packets(3);
    packets[0].body = textBody("3 jobs");
    packets[0].reserved = 3;
    packets[1].body = textBody("job 1");
    packets[1].reserved = 7;
    packets[2].reserved = 9; // empty body: the end of the stream
    mbd.query().setReplies(2, packets);
    Call c = call(request(2), nullptr, true);
    ASSERT_EQ(static_cast<int>(textBody("3 jobs").size()), c.rc);
    ASSERT_GE(c.chfd, 0);

    QZMHeader hdr{};
    char *body = nullptr;
    // The return value is the reserved word of the packet's header, 7 here, and not the body's
    // length as it is for call().
    EXPECT_EQ(7, readNextPacket(&body, 1, &hdr, c.chfd));
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(textBody("job 1"), std::vector<char>(body, body + hdr.length));
    free(body);
    // Cleared so that the null check after the next read proves something and the freed pointer is
    // not used again.
    body = nullptr;
    // The empty body marks the end, whatever the reserved word says: its 9 is not returned, and
    // the error is 47.
    EXPECT_EQ(-1, readNextPacket(&body, 1, &hdr, c.chfd));
    EXPECT_EQ(47, qzberrno);
    EXPECT_EQ(nullptr, body);
    ASSERT_NE(nullptr, chanEntry_(c.chfd));
    // Reading the end marker also releases the channel, so the caller must not close it a second
    // time.
    EXPECT_EQ(CH_FREE, chanEntry_(c.chfd)->state);
    EXPECT_EQ(-1, readNextPacket(&body, 1, &hdr, -1));
    EXPECT_EQ(67, qzberrno);
}

TEST_F(MbdRoad, SlaveBatchDaemonGetsNoHandshake)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    qzpeer::FakeBatchd sbd("sbatchd");
    ASSERT_TRUE(sbd.start("127.0.0.1"));
    setParam(BP_QZB_SBD_PORT, std::to_string(sbd.port()).c_str());
    sbd.setReply(30, 0, textBody("done"));
    std::vector<char> req = request(30);
    char *reply = nullptr;
    QZMHeader hdr{};
    int rc =
        cmdCallSBD_("127.0.0.1", req.data(), static_cast<int>(req.size()), &reply, &hdr, nullptr);
    EXPECT_EQ(static_cast<int>(textBody("done").size()), rc);
    free(reply);
    std::vector<qzpeer::BatchSeen> seen = sbd.seen();
    // A single message arrives, the request itself, where mbatchd would have seen a handshake
    // before it.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(req, seen[0].wire);

    // Refused: one attempt, no message.
    ASSERT_TRUE(sbd.refuse(true));
    testing::internal::CaptureStderr();
    rc = cmdCallSBD_("127.0.0.1", req.data(), static_cast<int>(req.size()), &reply, &hdr, nullptr);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(65, qzberrno);

    setParam(BP_QZB_SBD_PORT, "0");
    EXPECT_EQ(-1, cmdCallSBD_("127.0.0.1", req.data(), static_cast<int>(req.size()), &reply, &hdr,
                              nullptr));
    // The daemon is still refusing connections, yet the error is 56 and not 65: the port is
    // checked before a connection is tried.
    EXPECT_EQ(56, qzberrno);
}

TEST_F(MbdRoad, ExtraBlockFollowsBehindItsLength)
{
    std::vector<char> req = request(6);
    // Its length word and twelve bytes read as one more header: operation 0, reference 12,
    // version 24, length 0, fourth word 42.
    char bytes[] = {0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2a};
    // The length word and the 12 bytes make 16 in all, exactly one header, so the fake can record
    // the block as a second message.
    lenData extra{static_cast<int>(sizeof bytes), bytes};
    char *reply = nullptr;
    QZMHeader hdr{};
    // Goes straight to the port without looking up the master; with the handshake turned off, the
    // request is the first message seen.
    int rc =
        call_server("127.0.0.1", htons(mbd.main().port()), req.data(), static_cast<int>(req.size()),
                    &reply, &hdr, 1, 1, nullptr, 1, &extra, CALL_SERVER_NO_HANDSHAKE);
    free(reply);
    EXPECT_EQ(0, rc);
    // The call returns with the reply to the first message, perhaps before the fake has recorded
    // the block, so this waits up to about a second (100 x 10 ms).
    for (int i = 0; i < 100 && mbd.main().seenCount() < 2; i++)
        sleepMs_(10);
    std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(req, seen[0].wire);
    EXPECT_EQ(0, seen[1].opCode);
    EXPECT_EQ(12u, seen[1].refCode);
    EXPECT_EQ(42, seen[1].reserved);
}

} // namespace
