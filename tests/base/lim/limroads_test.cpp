// The LIM client's roads across several fakes on 127.0.0.1 to 127.0.0.3: the primary
// fall-back, redirections and their loops, the refused TCP connect, the server hosts and the
// master candidates.
#include "lim_testutil.h"

#include <chrono>
#include <thread>

#include "base/env/confenv.h"
#include "base/net/chanrpc.h"
#include "base/net/sockplat.h"
#include "base/runtime/log.h"

using namespace limtest;
using qzpeer::Misbehaviour;

namespace
{

// How a fake names the client's socket of a channel: "127.0.0.1:port".
std::string senderOf(int chfd)
{
    qzSockAddr local{};
    int len = sizeof local;
    if (chfd < 0 || sockRawLocalAddr_(chanToSock_(chfd),
                                      reinterpret_cast<struct sockaddr *>(&local), &len) != 0)
        return "";
    return "127.0.0.1:" + std::to_string(portOf(reinterpret_cast<struct sockaddr *>(&local)));
}

} // namespace

// One fake behind MASTER and PRIMARY: the client's socket of each channel tells them apart.
TEST_F(LimTest, SilentMasterFallsBackToThePrimaryTwice)
{
    LIM_FAKES_OR_SKIP(1);
    firstCall();
    ASSERT_EQ(0, askName(0)); // opens MASTER
    fakes[0].forget();
    const std::string master = senderOf(limChans_.MASTER);
    const std::string primary = senderOf(limChans_.PRIMARY);
    ASSERT_NE(master, primary);

    // The primary answers its second try.
    fakes[0].misbehave(Misbehaviour::Drop, 2);
    std::string name;
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzcluster", name);
    std::vector<qzpeer::Seen> seen = fakes[0].seen();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(master, seen[0].from);
    EXPECT_EQ(primary, seen[1].from);
    EXPECT_EQ(primary, seen[2].from);

    // Nobody answers: one time-out on MASTER, two on PRIMARY, then the LIM is down.
    fakes[0].forget();
    fakes[0].misbehave(Misbehaviour::Drop, -1);
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(QZE_LIM_DOWN, qzerrno);
    EXPECT_STREQ("LIM is down; try later", qz_sysmsg());
    seen = fakes[0].seen();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(master, seen[0].from);
    EXPECT_EQ(primary, seen[2].from);
}

TEST_F(LimTest, WrongMasterRedirectsTheMasterAddresses)
{
    LIM_FAKES_OR_SKIP(2);
    LogClassBits[0] |= LC_COMM;
    fakes[0].redirect("127.0.0.2", 7123, 1);
    std::string name;
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzcluster", name);
    EXPECT_EQ(1, fakes[1].seenCount());
    EXPECT_EQ("127.0.0.2", hostOf(limChanAddr_(1)));
    EXPECT_EQ(fakes.port(), portOf(limChanAddr_(1)));
    EXPECT_EQ("127.0.0.2", hostOf(limChanAddr_(3)));
    EXPECT_EQ(7123, portOf(limChanAddr_(3)));
    EXPECT_STREQ("127.0.0.2", limMasterLocation_()->hostName);
    EXPECT_NE(std::string::npos,
              logged().find("callLimUdp_: got reply LIME_WRONG_MASTER and tried to contact to "
                            "new master <127.0.0.2>"));

    // The next question goes straight to the new master.
    ASSERT_EQ(0, askName(0));
    EXPECT_EQ(2, fakes[1].seenCount());
    EXPECT_EQ(1, fakes[0].seenCount());
}

TEST_F(LimTest, RedirectionLoopsEndWithTwelve)
{
    LIM_FAKES_OR_SKIP(1);
    // Over UDP: a master that names itself.
    fakes[0].redirect("127.0.0.1", fakes.port());
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
    EXPECT_EQ(2, fakes[0].seenCount());

    // Over TCP: the master names the master already in use.
    limClientReset_();
    fakes[0].clear();
    aimMasterAt(fakes[0]);
    fakes[0].redirect("127.0.0.1", fakes.port());
    EXPECT_EQ(-1, askName(LIM_OPT_TCP));
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
    EXPECT_EQ(1, fakes[0].seenCount(-1, 1));
}

TEST_F(LimTest, RedirectionLoopsBetweenTwoMastersEndWithTwelve)
{
    LIM_FAKES_OR_SKIP(2);
    fakes[0].redirect("127.0.0.2", fakes.port());
    fakes[1].redirect("127.0.0.1", fakes.port());
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
    EXPECT_EQ(2, fakes[0].seenCount());
    EXPECT_EQ(1, fakes[1].seenCount());
}

TEST_F(LimTest, TcpRedirectConnectsToTheNewMaster)
{
    LIM_FAKES_OR_SKIP(2);
    aimMasterAt(fakes[0]);
    fakes[0].redirect("127.0.0.2", fakes.port(), 1);
    std::string name;
    ASSERT_EQ(0, askName(LIM_OPT_TCP, &name));
    EXPECT_EQ("qzcluster", name);
    EXPECT_EQ(1, fakes[0].seenCount(-1, 1));
    EXPECT_EQ(1, fakes[1].seenCount(-1, 1));
    EXPECT_EQ("127.0.0.2", hostOf(limChanAddr_(3)));
    EXPECT_EQ("127.0.0.2", hostOf(limChanAddr_(1)));

    // A second redirection within the call is one too many.
    fakes[1].redirect("127.0.0.1", fakes.port(), 1);
    fakes[0].redirect("127.0.0.2", fakes.port(), 1);
    EXPECT_EQ(-1, askName(LIM_OPT_TCP));
    EXPECT_EQ(QZE_LIM_DOWN, qzerrno);
}

TEST_F(LimTest, RefusedTcpConnectMeansTheMasterIsDown)
{
    LIM_FAKES_OR_SKIP(1);
    aimMasterAt(fakes[0]);
    ASSERT_TRUE(fakes[0].refuse(true));
    EXPECT_EQ(-1, askName(LIM_OPT_TCP));
    EXPECT_EQ(QZE_LIM_DOWN, qzerrno);
    EXPECT_EQ(1, limMasterDown_);
    EXPECT_STREQ("Master LIM is down; try later", qz_sysmsg());
    // The master is forgotten on TCP: the next TCP call asks for it first.
    EXPECT_EQ("0.0.0.0", hostOf(limChanAddr_(3)));
    EXPECT_EQ(-1, limChans_.TCP);

    // Every call starts with the flag cleared.
    ASSERT_EQ(0, askName(0));
    EXPECT_EQ(0, limMasterDown_);
}

namespace
{

// What a fake has handled of one call (its requests carry the call's reference in every
// attempt).
int seenOfCall(const qzpeer::FakeLim &lim, unsigned refCode)
{
    int n = 0;
    for (const qzpeer::Seen &s : lim.seen())
        n += s.refCode == refCode ? 1 : 0;
    return n;
}

} // namespace

// The server hosts stand in for a master that does not know: in the same attempt, a host that
// does not answer within the road's short wait is passed for the next. A busy machine may keep
// a fake from answering within that wait, so the call has three attempts and the fakes keep
// their misbehaviour through all of them: only the server-hosts road can answer, and in each
// attempt the master and the silent host are asked once, the host that answers at most once.
TEST_F(LimTest, ServerHostsAnswerWhenTheMasterDoesNotKnow)
{
    LIM_FAKES_OR_SKIP(3);
    setParam(QZM_LIM_API_NTRIES, "3");
    // Long beside a loaded machine's delays: the master's answer is never taken for silence.
    setParam(QZM_API_RECVTIMEOUT, "10");
    aimMasterAt(fakes[0]);
    ASSERT_EQ(0, askName(0)); // MASTER open: the master road is taken from here on
    setParam(QZM_SERVER_HOSTS, "127.0.0.2 127.0.0.3");
    LogClassBits[0] |= LC_COMM;
    // Lets a fake answer again and asks it directly over the socket of the server-hosts road:
    // every datagram sent to it before has then been handled (one serving thread, in order),
    // and every answer it gave them has been read off.
    auto settle = [](qzpeer::FakeLim &lim) {
        lim.clear();
        EXPECT_EQ(0, askName(0, nullptr, lim.host().c_str()));
    };

    struct Row {
        int masterReply;
        const char *why;
    };
    for (Row row :
         {Row{LIME_MASTER_UNKNW, "master unknown"}, Row{LIME_CONF_NOTREADY, "not ready"}}) {
        SCOPED_TRACE(row.why);
        for (size_t i = 0; i < 3; i++) {
            fakes[i].forget();
            fakes[i].clear();
        }
        fakes[0].misbehave(Misbehaviour::ReplyCode, -1, row.masterReply);
        fakes[1].misbehave(Misbehaviour::Drop, -1);
        std::string name;
        ASSERT_EQ(0, askName(0, &name));
        EXPECT_EQ("qzcluster", name);
        // The master answers every attempt before the road goes on: its count is the attempts'.
        std::vector<qzpeer::Seen> master = fakes[0].seen();
        ASSERT_FALSE(master.empty());
        const unsigned ref = master.back().refCode;
        const int attempts = seenOfCall(fakes[0], ref);
        EXPECT_EQ(attempts, static_cast<int>(master.size()));
        fakes[0].clear();
        settle(fakes[1]);
        settle(fakes[2]);
        EXPECT_EQ(attempts, seenOfCall(fakes[1], ref));
        EXPECT_LE(1, seenOfCall(fakes[2], ref));
        EXPECT_GE(attempts, seenOfCall(fakes[2], ref));
    }

    // The load request never falls back.
    fakes[0].misbehave(Misbehaviour::ReplyCode, -1, LIME_MASTER_UNKNW);
    EXPECT_EQ(-1, callLim_(LIM_OP_LOAD, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(QZE_MASTR_UNKNW, qzerrno);
    settle(fakes[1]);
    settle(fakes[2]);
    EXPECT_EQ(0, fakes[1].seenCount(LIM_OP_LOAD));
    EXPECT_EQ(0, fakes[2].seenCount(LIM_OP_LOAD));

    // Every server host fails: the master's reason stays.
    clearLog();
    fakes[0].misbehave(Misbehaviour::ReplyCode, -1, LIME_MASTER_UNKNW);
    fakes[1].misbehave(Misbehaviour::Drop, -1);
    fakes[2].misbehave(Misbehaviour::ReplyCode, -1, LIME_MASTER_UNKNW);
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(QZE_MASTR_UNKNW, qzerrno);
    EXPECT_NE(std::string::npos,
              logged().find("callLimServerHosts: Communication with all servers defined in "
                            "QZM_SERVER_HOSTS (127.0.0.2 127.0.0.3) timed out"));
}

TEST_F(LimTest, CandidatesComeInRotatedMasterListOrder)
{
    LIM_FAKES_OR_SKIP(3);
    setParam(QZM_MASTER_LIST, "127.0.0.1 127.0.0.2 127.0.0.3");
    setUseServerHosts(1);
    fakes[1].misbehave(Misbehaviour::Drop, -1);
    fakes[2].misbehave(Misbehaviour::Drop, -1);
    std::string name;
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzcluster", name);
    ASSERT_EQ(1, fakes[1].seenCount());
    ASSERT_EQ(1, fakes[2].seenCount());
    // The candidate that answered gets the request once more; its second answer is taken.
    ASSERT_EQ(2, fakes[0].seenCount());
    EXPECT_LT(fakes[1].seen()[0].at, fakes[2].seen()[0].at);
    EXPECT_LT(fakes[2].seen()[0].at, fakes[0].seen()[0].at);
}

// Several daemons on one host, told apart by "host:port" names: the server-hosts road on
// 127.0.0.1 alone.
TEST_F(LimTest, ServerHostsOfAVirtualClusterAnswer)
{
    LIM_FAKES_OR_SKIP(1);
    qzpeer::FakeLim second;
    qzpeer::FakeLim third;
    ASSERT_TRUE(second.start("127.0.0.1"));
    ASSERT_TRUE(third.start("127.0.0.1"));
    second.loadFixture(dataDir() + "/lim/cluster.lim");
    third.loadFixture(dataDir() + "/lim/cluster.lim");
    virtualClusterMode = 1;
    firstCall();
    // As above: three attempts, and misbehaviour through all of them, so a busy machine that
    // keeps the answering daemon past the road's short wait costs an attempt, not the call.
    setParam(QZM_LIM_API_NTRIES, "3");
    setParam(QZM_API_RECVTIMEOUT, "10");
    ASSERT_EQ(0, askName(0)); // MASTER open
    std::string servers =
        "127.0.0.1:" + std::to_string(second.port()) + " 127.0.0.1:" + std::to_string(third.port());
    setParam(QZM_SERVER_HOSTS, servers.c_str());

    fakes[0].clear();
    fakes[0].misbehave(Misbehaviour::ReplyCode, -1, LIME_MASTER_UNKNW);
    second.misbehave(Misbehaviour::Drop, -1);
    std::string name;
    int rc = askName(0, &name);
    virtualClusterMode = 0;
    ASSERT_EQ(0, rc);
    EXPECT_EQ("qzcluster", name);
    const std::vector<qzpeer::Seen> master = fakes[0].seen();
    ASSERT_FALSE(master.empty());
    const unsigned ref = master.back().refCode;
    const int attempts = seenOfCall(fakes[0], ref);
    // A datagram sent may not be handled yet: wait for the counts, not for the scheduler.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((seenOfCall(second, ref) < attempts || seenOfCall(third, ref) < 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(attempts, seenOfCall(second, ref));
    EXPECT_LE(1, seenOfCall(third, ref));
    EXPECT_GE(attempts, seenOfCall(third, ref));
}
