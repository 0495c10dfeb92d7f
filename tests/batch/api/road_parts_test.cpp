// The road's parts: the master name with its cache and LIM waiting, the retry counts, the
// daemons' ports, a reply read from a plain socket, and the authentication records.
#include <algorithm>
#include <filesystem>

#include "base/net/chanrpc.h"
#include "base/ext/extauth.h"
#include "road_testutil.h"

namespace
{

using namespace roadtest;

class RoadParts : public RoadTest
{
};

TEST_F(RoadParts, MasterNameCachedOnlyWhileCachingIsOn)
{
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(2, lim().masterCalls);

    EXPECT_STREQ("127.0.0.1", cacheMasterName());
    lim().master = "127.0.0.9";
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(3, lim().masterCalls);
    uncacheMasterName();
    EXPECT_STREQ("127.0.0.9", getMasterName());
}

// While the LIM does not answer (12, 5, 4) the lookup asks again, with its message unless
// QZB_API_VERBOSE is "n", up to QZB_NTRIES; another failure ends it at once.
TEST_F(RoadParts, MasterLookupWaitsForTheLim)
{
    qzbConnTimeout = 0;
    struct Case {
        std::deque<int> failures;
        const char *ntries;
        const char *verbose;
        bool found;
        int calls;
        std::string text;
    };
    const std::string wait = "QZM daemon (LIM) not responding ... still trying\n";
    const Case cases[] = {
        {{12, 5, 4}, nullptr, nullptr, true, 4, wait + wait + wait},
        {{5, 5}, nullptr, "N", true, 3, ""},
        {{5, 5}, nullptr, "no", true, 3, wait + wait},
        {{5, 5, 5}, "2", nullptr, false, 2, wait},
        {{5}, "x", nullptr, false, 1, ""},
        {{QZE_BAD_ARGS}, nullptr, nullptr, false, 1, ""},
    };
    for (const Case &k : cases) {
        callmasterReset_();
        if (k.ntries != nullptr)
            setEnv("QZB_NTRIES", k.ntries);
        else
            unsetEnv("QZB_NTRIES");
        setParam(BP_QZB_API_VERBOSE, k.verbose);
        lim().masterFailures = k.failures;
        lim().masterCalls = 0;
        qzberrno = 0;
        testing::internal::CaptureStderr();
        char *name = getMasterName();
        EXPECT_EQ(k.text, testing::internal::GetCapturedStderr());
        EXPECT_EQ(k.found, name != nullptr);
        EXPECT_EQ(k.calls, lim().masterCalls);
        if (!k.found) {
            EXPECT_EQ(53, qzberrno);
        }
    }
}

std::deque<int> factorFailures;
std::string factorAsked;

float *scriptedFactor(const char *name)
{
    static float factor = 2.5f;
    factorAsked = name != nullptr ? name : "";
    if (!factorFailures.empty()) {
        qzerrno = factorFailures.front();
        factorFailures.pop_front();
        return nullptr;
    }
    return &factor;
}

float *otherFactor(const char *)
{
    qzerrno = QZE_UNKWN_MODEL;
    return nullptr;
}

// The CPU factor waits for the LIM without a bound on attempts; another failure is 53.
TEST_F(RoadParts, CpuFactorWaitsWhileTheLimDoesNotAnswer)
{
    qzbConnTimeout = 0;
    roadLimFns fns = *roadLimFns_();
    fns.hostcpufactor = scriptedFactor;
    fns.modelcpufactor = otherFactor;
    setRoadLimFns_(&fns);
    factorFailures = {12, 5, 4, 5};
    testing::internal::CaptureStderr();
    float *f = getCpuFactorWait_("hosta", 1);
    std::string text = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, f);
    EXPECT_FLOAT_EQ(2.5f, *f);
    EXPECT_EQ("hosta", factorAsked);
    std::string wait = "QZM daemon (LIM) not responding ... still trying\n";
    EXPECT_EQ(wait + wait + wait + wait, text);
    qzberrno = 0;
    EXPECT_EQ(nullptr, getCpuFactorWait_("model1", 2));
    EXPECT_EQ(53, qzberrno);
}

TEST_F(RoadParts, PluginThatIsNotThereFallsBackToTheLimForGood)
{
    std::string dir = testing::TempDir() + "no-plugin-here";
    std::filesystem::create_directories(dir);
    setParam(BP_QZM_LIBDIR, dir.c_str());
    LogClassBits[0] |= LC_COMM;
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(1, lim().masterCalls);
    // Disabled for the process: a library put there later is not looked for.
    setParam(BP_QZM_LIBDIR, "/nowhere");
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(2, lim().masterCalls);
}

#if defined(QZ_FAKE_MNAME_DIR)
// The site's plug-in names the master; it is asked on every lookup unless the name is cached,
// and a null answer leaves the question to the LIM.
TEST_F(RoadParts, PluginNamesTheMaster)
{
    setParam(BP_QZM_LIBDIR, QZ_FAKE_MNAME_DIR);
    setEnv("QZ_FAKE_MASTER", "127.0.0.1");
    unsetEnv("QZ_FAKE_MASTER_CALLS");
    lim().master = "127.0.0.9";
    EXPECT_EQ(0, call(request(6)).rc);
    EXPECT_EQ(2, mbd.main().seenCount());
    EXPECT_EQ(0, lim().masterCalls);

    EXPECT_STREQ("127.0.0.1", cacheMasterName());
    setEnv("QZ_FAKE_MASTER", "127.0.0.5");
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_STREQ("2", getenv("QZ_FAKE_MASTER_CALLS"));
    uncacheMasterName();
    unsetEnv("QZ_FAKE_MASTER");
    EXPECT_STREQ("127.0.0.9", getMasterName());
    EXPECT_EQ(1, lim().masterCalls);
    EXPECT_STREQ("3", getenv("QZ_FAKE_MASTER_CALLS"));
    unsetEnv("QZ_FAKE_MASTER_CALLS");
}

TEST_F(RoadParts, PluginWithoutItsEntryPointIsNeverCalled)
{
    setParam(BP_QZM_LIBDIR, QZ_FAKE_MNAME_NOENTRY_DIR);
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(1, lim().masterCalls);
    // Loaded for the process: another directory is not looked at.
    setParam(BP_QZM_LIBDIR, QZ_FAKE_MNAME_DIR);
    setEnv("QZ_FAKE_MASTER", "127.0.0.5");
    EXPECT_STREQ("127.0.0.1", getMasterName());
    EXPECT_EQ(2, lim().masterCalls);
    unsetEnv("QZ_FAKE_MASTER");
}
#endif

TEST_F(RoadParts, RetryCountFromTheEnvironment)
{
    struct Case {
        const char *value;
        int tries;
    };
    const Case cases[] = {{nullptr, 2147483647}, {"5", 5}, {"0", 0}, {"x", 0}, {"1", 1}};
    for (const Case &k : cases) {
        callmasterReset_();
        if (k.value != nullptr)
            setEnv("QZB_NTRIES", k.value);
        else
            unsetEnv("QZB_NTRIES");
        EXPECT_EQ(k.tries, getQzbNtries_()) << (k.value ? k.value : "(unset)");
    }
    // Kept once read.
    setEnv("QZB_NTRIES", "9");
    EXPECT_EQ(1, getQzbNtries_());

    // Inside a guest its bound caps the environment's count: a smaller one still wins.
    const Case guest[] = {{nullptr, 3}, {"2147483647", 3}, {"2147483646", 3}, {"4", 3},  {"3", 3},
                          {"2", 2},     {"0", 0},          {"x", 0},          {"-2", -2}};
    for (const Case &k : guest) {
        callmasterReset_();
        qzbSetGuestLimits_(3, 0);
        if (k.value != nullptr)
            setEnv("QZB_NTRIES", k.value);
        else
            unsetEnv("QZB_NTRIES");
        EXPECT_EQ(k.tries, getQzbNtries_()) << "guest, " << (k.value ? k.value : "(unset)");
    }
    callmasterReset_();
    unsetEnv("QZB_NTRIES");
}

TEST_F(RoadParts, DaemonPorts)
{
    struct Case {
        const char *mbd;
        const char *debug;
        const char *query;
        int mbdPort; // host order; -1: no port (56)
        int queryPort;
    };
    const Case cases[] = {
        {"6881", nullptr, nullptr, 6881, 6881}, {"6881", nullptr, "6882", 6881, 6882},
        {"6881", nullptr, "0", 6881, 6881},     {"6881", nullptr, "-4", 6881, 6881},
        {"0", nullptr, nullptr, -1, -1},        {"x", "1", nullptr, 40000, 40000},
        {nullptr, "", "7000", 40000, 7000},     {"65536", nullptr, nullptr, -1, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.mbd ? k.mbd : "-") + " " + (k.query ? k.query : "-"));
        callmasterReset_();
        setParam(BP_QZB_MBD_PORT, k.mbd);
        setParam(BP_QZB_DEBUG, k.debug);
        setParam(BP_QZB_QUERY_PORT, k.query);
        qzberrno = 0;
        EXPECT_EQ(k.mbdPort < 0 ? 0 : k.mbdPort, ntohs(getMbdPort_()));
        EXPECT_EQ(k.mbdPort < 0 ? 56 : 0, qzberrno);
        EXPECT_EQ(k.queryPort < 0 ? 0 : k.queryPort, ntohs(getQueryPort_()));
    }
    for (const char *bad : {"0", "-1"}) {
        setParam(BP_QZB_SBD_PORT, bad);
        qzberrno = 0;
        EXPECT_EQ(0, getSbdPort_());
        EXPECT_EQ(56, qzberrno);
    }
    setParam(BP_QZB_SBD_PORT, "6882");
    EXPECT_EQ(6882, ntohs(getSbdPort_()));
    // The job broker's port is kept only once it is found.
    setParam(BP_QZB_JOBBROKER_PORT, "abc");
    EXPECT_EQ(0, getJbPort());
    setParam(BP_QZB_JOBBROKER_PORT, "6883");
    EXPECT_EQ(6883, ntohs(getJbPort()));
    setParam(BP_QZB_JOBBROKER_PORT, "1");
    EXPECT_EQ(6883, ntohs(getJbPort()));
}

// A reply from a plain socket: the fake's answer to a header-only request.
class ServerMsg : public RoadTest
{
  protected:
    int replyTo(std::vector<char> req, QZMHeader *hdr, char **body)
    {
        int chfd = serv_connect("127.0.0.1", htons(mbd.main().port()), 1, 0);
        EXPECT_GE(chfd, 0);
        if (chfd < 0)
            return -2;
        QZ_SOCKET s = chanToSock_(chfd);
        chanWrite_(chfd, req.data(), static_cast<int>(req.size()));
        int rc = getServerMsg(s, hdr, body);
        // getServerMsg closes the socket itself on failure; the channel entry goes either way.
        if (rc < 0)
            chanEntry_(chfd)->handle = QZ_INVALID_SOCKET;
        chanClose_(chfd);
        return rc;
    }
};

TEST_F(ServerMsg, ReadsTheBodyAndKeepsTheVersion)
{
    mbd.main().setVersion(21);
    mbd.main().setReply(6, 0, textBody("hosts"));
    QZMHeader hdr{};
    char *body = nullptr;
    ASSERT_EQ(static_cast<int>(textBody("hosts").size()), replyTo(request(6), &hdr, &body));
    EXPECT_EQ(textBody("hosts"), std::vector<char>(body, body + hdr.length));
    EXPECT_EQ(21, qzbLastReplyVersion_());
    free(body);

    mbd.main().setReply(7, 28);
    body = nullptr;
    EXPECT_EQ(0, replyTo(request(7), &hdr, &body));
    EXPECT_EQ(nullptr, body);
    EXPECT_EQ(28, hdr.opCode);
}

TEST_F(ServerMsg, OversizedAndTruncatedRepliesFailCleanly)
{
    struct Case {
        qzpeer::BatchFault fault;
        int arg;
        int err;
    };
    const Case cases[] = {
        {qzpeer::BatchFault::OversizedLength, 0, 60},
        {qzpeer::BatchFault::TruncatedBody, 0, 54},
        {qzpeer::BatchFault::TruncatedBody, QZB_MAX_REPLY_LEN - 16, 54},
        {qzpeer::BatchFault::TruncatedBody, QZB_MAX_REPLY_LEN - 15, 60},
        {qzpeer::BatchFault::Close, 0, 54},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.arg);
        mbd.main().fault(k.fault, 1, k.arg, 6);
        QZMHeader hdr{};
        char *body = nullptr;
        EXPECT_EQ(-1, replyTo(request(6), &hdr, &body));
        EXPECT_EQ(k.err, qzberrno);
        EXPECT_EQ(nullptr, body);
    }
}

// A daemon that falls silent, before its header or inside its body, or trickles either, ends
// the read within the receive time-out (the body's plus the floor rate's time for what came
// of it), whatever length its header announced; a body that keeps coming above the floor
// rate arrives whole, though it takes longer than the receive time-out. The peer closes the
// connection after 8 s, so the read cannot outlast the test.
TEST_F(ServerMsg, SilentAndTricklingDaemonsEndWithinTheReceiveTimeOut)
{
    using qzpeer::Action;
    constexpr int kCloseMs = 8000;
    const std::vector<char> big(1 << 20, 'b');
    auto header = [](int32_t length) { return qzpeer::batchHeaderBytes(0, 0, 24, length, 0); };
    // The bytes in pieces of `piece` bytes, one each `every` ms, until they run out or the
    // close comes.
    auto trickle = [](const std::vector<char> &bytes, size_t piece, int every) {
        std::vector<Action> out;
        for (size_t off = 0; off < bytes.size() && out.size() * every < kCloseMs; off += piece) {
            const size_t n = std::min(piece, bytes.size() - off);
            out.push_back(Action{Action::Send,
                                 std::vector<char>(bytes.begin() + static_cast<long>(off),
                                                   bytes.begin() + static_cast<long>(off + n)),
                                 static_cast<int>(out.size()) * every});
        }
        return out;
    };
    struct Case {
        const char *what;
        std::vector<Action> answer;
        bool whole;
    };
    std::vector<Case> cases;
    cases.push_back({"silent", {}, false});
    cases.push_back({"silent after a header announcing 16 MiB",
                     {Action{Action::Send, header(QZB_MAX_REPLY_LEN)}},
                     false});
    {
        std::vector<Action> a = trickle(std::vector<char>(kCloseMs / 100 * 24, 'x'), 24, 100);
        a.insert(a.begin(), Action{Action::Send, header(QZB_MAX_REPLY_LEN)});
        cases.push_back({"24 bytes each 100 ms after a header announcing 16 MiB", a, false});
    }
    cases.push_back({"a header trickled a byte each 100 ms", trickle(header(4), 1, 100), false});
    {
        std::vector<char> reply = header(static_cast<int32_t>(big.size()));
        reply.insert(reply.end(), big.begin(), big.end());
        // 20 pieces, 100 ms apart: 512 KiB/s for 2 s.
        cases.push_back(
            {"1 MiB at 512 KiB/s", trickle(reply, (reply.size() + 19) / 20, 100), true});
    }
    qzbRecvTimeout = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Action> answer = k.answer;
        answer.push_back(Action{Action::Close, {}, kCloseMs});
        qzpeer::PeerServer peer([&answer](const qzpeer::Request &) { return answer; });
        ASSERT_TRUE(peer.start("127.0.0.1"));
        int chfd = serv_connect("127.0.0.1", htons(peer.port()), 1, 0);
        ASSERT_GE(chfd, 0);
        std::vector<char> req = request(6);
        ASSERT_EQ(static_cast<int>(req.size()),
                  chanWrite_(chfd, req.data(), static_cast<int>(req.size())));
        QZMHeader hdr{};
        char *body = nullptr;
        qzerrno = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc = getServerMsg(chanToSock_(chfd), &hdr, &body);
        const auto took = std::chrono::steady_clock::now() - start;
        if (rc < 0)
            chanEntry_(chfd)->handle = QZ_INVALID_SOCKET; // closed by getServerMsg
        chanClose_(chfd);
        peer.stop();
        if (k.whole) {
            ASSERT_EQ(static_cast<int>(big.size()), rc) << qzberrno << " " << qzerrno;
            EXPECT_EQ(big, std::vector<char>(body, body + rc));
            free(body);
            continue;
        }
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(nullptr, body);
        EXPECT_EQ(QZBE_QZMLIB, qzberrno);
        EXPECT_EQ(QZE_TIME_OUT, qzerrno);
        // About a second here; the close would come at 8 s.
        EXPECT_LT(took, std::chrono::seconds(5)) << "margin for a loaded machine";
    }
}

class RoadAuth : public RoadTest
{
  protected:
    void TearDown() override
    {
        unsetEnv("QZM_ZADAZ_SERVER");
        unsetEnv("QZM_ZADAZ_CLIENT");
        RoadTest::TearDown();
    }
    static std::string env(const char *name)
    {
        const char *v = getenv(name);
        return v != nullptr ? v : "";
    }
    static void release(authRecord *auth)
    {
        XDR xs;
        xdrmem_create(&xs, nullptr, 0, XDR_FREE);
        xdr_authRecord(&xs, auth, nullptr);
    }
};

TEST_F(RoadAuth, PresetTokenTravelsInPlaceOfExternalAuthentication)
{
    setPresetAuthToken_("t0ken");
    authRecord auth{};
    afsTokenList tokens{3, reinterpret_cast<afsToken *>(&auth)};
    int rc = authTicketTokens_(&auth, &tokens, nullptr);
    if (rc != 0 && qzerrno == QZE_BADUSER)
        GTEST_SKIP() << "this account has no cluster user name";
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, tokens.count);
    EXPECT_EQ(nullptr, tokens.tokens);
    EXPECT_EQ(AUTH_TOKEN, auth.kind);
    EXPECT_EQ(6, auth.data.authBase.len);
    EXPECT_STREQ("t0ken", auth.data.authBase.bytes);
    EXPECT_NE('\0', auth.userName[0]);
    EXPECT_EQ("mbatchd@clusterA", env("QZM_ZADAZ_SERVER"));
    EXPECT_EQ("user", env("QZM_ZADAZ_CLIENT"));
    release(&auth);

    // The named user's form keeps the name it was given.
    authRecord named{};
    snprintf(named.userName, sizeof named.userName, "%s", "bob");
    ASSERT_EQ(0, authTicketTokensUser_(&named, nullptr, "hostb"));
    EXPECT_STREQ("bob", named.userName);
    EXPECT_EQ(AUTH_TOKEN, named.kind);
    EXPECT_EQ("sbatchd", env("QZM_ZADAZ_SERVER"));
    release(&named);
}

TEST_F(RoadAuth, ClusterNameMissingFailsEachFormWithItsNumber)
{
    lim().cluster.clear();
    authRecord auth{};
    EXPECT_EQ(-1, authTicketTokens_(&auth, nullptr, nullptr));
    EXPECT_EQ(53, qzberrno);
    EXPECT_EQ(-1, authTicketTokensUser_(&auth, nullptr, nullptr));
    EXPECT_EQ(52, qzberrno);
    lim().masterFailures = {QZE_BAD_ARGS};
    EXPECT_EQ(-1, authTicketTokens_(&auth, nullptr, nullptr));
    EXPECT_EQ(53, qzberrno);
}

TEST_F(RoadAuth, WithoutExternalAuthenticationKindZero)
{
    authRecord auth{};
    auth.kind = 77;
    int rc = authWithoutZadaz_(&auth);
    if (rc != 0)
        GTEST_SKIP() << "this account has no cluster user name";
    EXPECT_EQ(AUTH_NONE, auth.kind);
    EXPECT_NE('\0', auth.userName[0]);
}

} // namespace
