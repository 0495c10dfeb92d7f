// The job broker's road: every attempt goes to the broker, its answer 381 is asked again,
// JB_NTRIES bounds the attempts, and the broker's waiting messages.
#include "road_testutil.h"

namespace
{

using namespace roadtest;
using qzpeer::BatchFault;

class JbRoad : public RoadTest
{
  protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        ASSERT_TRUE(jb.start("127.0.0.1"));
        setParam(BP_QZB_JOBBROKER_HOST, "127.0.0.1");
        setParam(BP_QZB_JOBBROKER_PORT, std::to_string(jb.port()).c_str());
    }
    void TearDown() override
    {
        jb.stop();
        RoadTest::TearDown();
    }

    qzpeer::FakeBatchd jb{"jobbroker"};
};

TEST_F(JbRoad, EveryRequestGoesToTheBrokerWithAHandshake)
{
    jb.setReply(2, 0, textBody("jobs"));
    std::vector<char> req = request(2);
    Call c = call(req);
    EXPECT_EQ(static_cast<int>(textBody("jobs").size()), c.rc);
    std::vector<qzpeer::BatchSeen> seen = jb.seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(handshakeBytes(), seen[0].wire);
    EXPECT_EQ(req, seen[1].wire);
    EXPECT_EQ(0, mbd.main().seenCount() + mbd.query().seenCount());
    EXPECT_EQ(0, lim().masterCalls);
}

TEST_F(JbRoad, ClusterNameOrUnsetPortGoesToMbatchd)
{
    EXPECT_EQ(0, call(request(6), "clusterA").rc);
    EXPECT_EQ(0, jb.seenCount());
    EXPECT_EQ(2, mbd.main().seenCount());

    setParam(BP_QZB_JOBBROKER_PORT, nullptr);
    callmasterReset_();
    mbd.main().forget();
    EXPECT_EQ(0, call(request(6)).rc);
    EXPECT_EQ(0, jb.seenCount());
    EXPECT_EQ(2, mbd.main().seenCount());
}

TEST_F(JbRoad, BrokerHostQzbMasterMeansTheMaster)
{
    setParam(BP_QZB_JOBBROKER_HOST, "QZB_MASTER");
    EXPECT_EQ(0, call(request(6)).rc);
    EXPECT_EQ(2, jb.seenCount());
    EXPECT_EQ(1, lim().masterCalls);
}

// 381 is asked again after its message and a pause; the last one is reported as 381.
TEST_F(JbRoad, Answer381IsAskedAgainUntilTheTriesEnd)
{
    setEnv("JB_NTRIES", "2");
    jb.fault(BatchFault::ReplyCode, -1, qzpeer::kJbNoMbd, 6);
    Call c = call(request(6), nullptr, true);
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(381, c.err);
    EXPECT_EQ(-1, c.chfd);
    EXPECT_EQ("jobbroker could not reach the mbatchd ... still trying\n", c.stderrText);
    EXPECT_GE(c.seconds, 0.95);
    EXPECT_EQ(2, jb.seenCount(6));
    EXPECT_EQ(0, mbd.main().seenCount());

    jb.clear();
    jb.forget();
    jb.fault(BatchFault::ReplyCode, 1, qzpeer::kJbNoMbd, 6);
    c = call(request(6));
    EXPECT_EQ(0, c.rc);
    EXPECT_EQ(0, c.hdr.opCode);
    EXPECT_EQ(2, jb.seenCount(6));
}

// JB_NTRIES: a whole number from 0 to 2147483646 is taken, anything else means 2147483647;
// inside a guest (two tries here) its bound caps what the environment says, a smaller count
// still wins and 0 still means mbatchd. The broker answers 381 five times; with no pause
// (connect time-out 0) the tries show at once.
TEST_F(JbRoad, JbNtriesParsing)
{
    qzbConnTimeout = 0;
    struct Case {
        int guestTries;
        const char *value; // NULL: unset
        int brokerRequests;
        int mbdRequests;
        int rc;
    };
    const Case cases[] = {
        {0, nullptr, 6, 0, 0},      {0, "abc", 6, 0, 0},         {0, "-1", 6, 0, 0},
        {0, "2147483647", 6, 0, 0}, {0, "2147483646", 6, 0, 0},  {0, "3", 3, 0, -1},
        {0, "1", 1, 0, -1},         {0, "0", 0, 1, 0},           {2, nullptr, 2, 0, -1},
        {2, "abc", 2, 0, -1},       {2, "2147483647", 2, 0, -1}, {2, "2147483646", 2, 0, -1},
        {2, "3", 2, 0, -1},         {2, "1", 1, 0, -1},          {2, "0", 0, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.guestTries) + " " + (k.value ? k.value : "(unset)"));
        qzbSetGuestLimits_(k.guestTries, 0);
        if (k.value != nullptr)
            setEnv("JB_NTRIES", k.value);
        else
            unsetEnv("JB_NTRIES");
        jb.clear();
        jb.forget();
        mbd.main().forget();
        jb.fault(BatchFault::ReplyCode, 5, qzpeer::kJbNoMbd, 6);
        Call c = call(request(6));
        EXPECT_EQ(k.rc, c.rc);
        EXPECT_EQ(k.brokerRequests, jb.seenCount(6));
        EXPECT_EQ(k.mbdRequests, mbd.main().seenCount(6));
    }
    qzbSetGuestLimits_(0, 0);
}

TEST_F(JbRoad, BrokerWaitingMessages)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    setEnv("JB_NTRIES", "2");

    ASSERT_TRUE(jb.refuse(true));
    Call c = call(request(6));
    EXPECT_EQ(65, c.err);
    EXPECT_EQ("jobbroker is down. Please wait ...\n", c.stderrText);
    EXPECT_GE(c.seconds, 0.95);
    ASSERT_TRUE(jb.refuse(false));

    jb.fault(BatchFault::Silent, 2, 0, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(53, c.err);
    EXPECT_EQ("jobbroker is processing your request. Please wait ...\n", c.stderrText);

    jb.fault(BatchFault::Close, 2, 0, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(53, c.err);
    EXPECT_EQ("Cannot connect to jobbroker. Please wait ...\n", c.stderrText);

    // Any other answer to the handshake ends the road at once.
    jb.forget();
    jb.fault(BatchFault::HandshakeCode, 2, 17, qzpeer::kBatchHandshake);
    c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(17, c.err);
    EXPECT_EQ("", c.stderrText);
    EXPECT_EQ(1, jb.seenCount(qzpeer::kBatchHandshake));
}

TEST_F(JbRoad, FailureAfterTheBrokersHandshakeIsNotRetried)
{
    jb.fault(BatchFault::CloseAfterHandshake, 1, 0, qzpeer::kBatchHandshake);
    Call c = call(request(6));
    EXPECT_EQ(-1, c.rc);
    EXPECT_EQ(53, c.err);
    EXPECT_EQ(1, jb.seenCount(qzpeer::kBatchHandshake));
    EXPECT_EQ("", c.stderrText);
}

} // namespace
