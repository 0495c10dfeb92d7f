// The LIM client transaction against a fake LIM: settings (retries, port, time-outs, address
// family), the roads and options, reply codes, vendor mode, dropped and forged replies,
// malformed replies, the one-shot TCP exchange.
#include "lim_testutil.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/net/chanrpc.h"
#include "base/wire/framing.h"
#include "base/net/sockplat.h"

using namespace limtest;
using qzpeer::Misbehaviour;
using Clock = std::chrono::steady_clock;

namespace
{

// Whole milliseconds on the steady clock, rounded down, so a change of the system time cannot
// disturb the limits checked by the tests.
long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Waits (bounded) until the fake has seen n requests.
bool waitSeen(qzpeer::FakeLim &lim, int n)
{
    // At most 200 waits of 10 ms, about two seconds, so a lost request fails the test and does not
    // hang it.
    for (int i = 0; i < 200 && lim.seenCount() < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more after the loop, so that a request arriving during the last wait still
    // counts.
    return lim.seenCount() >= n;
}

} // namespace

TEST_F(LimTest, RetryCountIsParsedOnceAndBounded)
{
    struct Row {
        const char *value;
        int tries;
        bool complaint;
    };
    // Both edges of the range are covered: 0 and 65536 fall back to 1, 65535 is kept. "+2" is
    // refused although it reads as a number. An unset value takes the default without a complaint.
    const Row rows[] = {{nullptr, 1, false},    {"3", 3, false},  {"0", 1, true},
                        {"65536", 1, true},     {"abc", 1, true}, {"+2", 1, true},
                        {"65535", 65535, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "unset");
        // The count is remembered after the first call, so each row needs a fresh client.
        limClientReset_();
        clearLog();
        setParam(QZM_LIM_API_NTRIES, row.value);
        EXPECT_EQ(row.tries, getRetryNum());
        setParam(QZM_LIM_API_NTRIES, "7"); // decided once: a later change is not seen
        EXPECT_EQ(row.tries, getRetryNum());
        std::string complaint = "getRetryNum: The value you set for QZM_LIM_API_NTRIES <" +
                                std::string(row.value != nullptr ? row.value : "") +
                                "> is not valid. Valid values are between 1 and 65535. The "
                                "default value of 1 is being applied instead";
        // getRetryNum has run twice by now, yet the complaint may appear only once.
        EXPECT_EQ(row.complaint ? 1 : 0, countOf(logged(), complaint)) << logged();
    }
}

TEST_F(LimTest, PortRules)
{
    struct Row {
        const char *variable;
        const char *value;
        int port; // -1: no port, qzerrno 26
    };
    const bool limService = getservbyname("lim", "udp") != nullptr;
    // The port is cut to 16 bits before it is judged: 70000 - 65536 = 4464 is usable, while 65536
    // becomes 0 and so counts as no port. With only the debug variable set, the port is 36000.
    const Row rows[] = {{"QZM_LIM_PORT", "7000", 7000}, {"QZM_LIM_PORT", "70000", 4464},
                        {"QZM_LIM_PORT", "65536", -1},  {"QZM_LIM_PORT", "0", -1},
                        {"QZM_LIM_DEBUG", "1", 36000},  {nullptr, nullptr, -1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.variable != nullptr ? row.variable : "none") + "=" +
                     (row.value != nullptr ? row.value : ""));
        if (row.variable == nullptr && limService)
            continue; // this machine names a "lim" service
        // Both resets are needed: the first lets the environment be read into the table again, the
        // second drops the addresses the client has already set up.
        confEnvReset_();
        limClientReset_();
        // Clears what the previous row set, or its port would decide this row as well.
        unsetEnv("QZM_LIM_PORT");
        unsetEnv("QZM_LIM_DEBUG");
        if (row.variable != nullptr)
            setEnv(row.variable, row.value); // reaches the table through initenv_
        qzerrno = 0;
        if (row.port < 0) {
            EXPECT_EQ(-1, initLimChans_());
            EXPECT_EQ(QZE_LIM_NREG, qzerrno);
            EXPECT_EQ(-1, getLimTcpPort_());
            continue;
        }
        ASSERT_EQ(0, initLimChans_());
        EXPECT_EQ(AF_INET, limChans_.family);
        // The first three addresses all start at the local host on the LIM port; the fourth,
        // checked after the loop, stays blank.
        for (int which = 0; which < 3; which++) {
            EXPECT_EQ(row.port, portOf(limChanAddr_(which)));
            EXPECT_EQ("127.0.0.1", hostOf(limChanAddr_(which)));
        }
        EXPECT_EQ(0, portOf(limChanAddr_(3)));
        EXPECT_EQ("0.0.0.0", hostOf(limChanAddr_(3)));
        // The TCP port comes back in network byte order, unlike portOf, which has already
        // converted it.
        EXPECT_EQ(htons(static_cast<uint16_t>(row.port)), getLimTcpPort_());
    }
}

TEST_F(LimTest, OrchestratorSwitchPicksTheSideOfThePortPair)
{
    // Off comes last, so the test leaves avuEnabled at 0; the fixture's TearDown does not set it
    // itself.
    for (int avu : {1, 0}) {
        SCOPED_TRACE(avu);
        confEnvReset_();
        limClientReset_();
        avuEnabled = avu;
        setParam(QZM_LIM_PORT, "7000");
        setParam(AVU_LIM_PORT, "7100");
        ASSERT_EQ(0, initLimChans_());
        EXPECT_EQ(avu ? 7100 : 7000, portOf(limChanAddr_(0)));
    }
}

TEST_F(LimTest, TimeOutsAreReadAtTheFirstCall)
{
    // useFakes sets short time-outs of its own, which each row below replaces.
    LIM_FAKES_OR_SKIP(1);
    struct Row {
        const char *conn;
        const char *recv;
        int connTimeout;
        int recvTimeout;
    };
    // Zero, negative and unset values take the defaults, 5 seconds to connect and 20 to receive;
    // each of the two is judged by itself, as "-1" with "9" gives 5 and 9.
    const Row rows[] = {{"0", "0", 5, 20}, {"-1", "9", 5, 9}, {"7", nullptr, 7, 20}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.conn);
        limClientReset_();
        setParam(QZM_API_CONNTIMEOUT, row.conn);
        setParam(QZM_API_RECVTIMEOUT, row.recv);
        // Any call fills in the time-outs. Sending only means that no row has to wait for a reply.
        ASSERT_EQ(0, askName(LIM_OPT_PRIMARY | LIM_OPT_SEND_ONLY));
        EXPECT_EQ(row.connTimeout, limChans_.connTimeout);
        EXPECT_EQ(row.recvTimeout, limChans_.recvTimeout);
    }
}

TEST_F(LimTest, ClientFamilyIsIPv4WhereIPv6IsOff)
{
    // The preference alone is not enough: nothing in this test turns IPv6 on.
    setParam(QZM_DUALSTACK_PREFER_IPV6, "y");
    EXPECT_EQ(AF_INET, qz_clientAddrFamily());
}

TEST_F(LimTest, ReplyCodesBecomeErrorNumbers)
{
    struct Row {
        int reply;
        int err;
        const char *text;
    };
    // Codes with a number of their own are translated, and two may share one, as 2 and 8 both give
    // 4. The others become 10000 plus the code, so 99 gives 10099 with the text "Error 10099".
    const Row rows[] = {{2, 4, "Cannot locate master LIM now, try later"},
                        {8, 4, "Cannot locate master LIM now, try later"},
                        {3, 21, "Bad resource requirement syntax"},
                        {11, 16, "Host name not recognizable by LIM"},
                        {26, 101, "Slave LIM configuration is not ready yet"},
                        {33, 25, "Bad configuration environment, something missing in qzm.conf?"},
                        {41, 128, "Live reconfig operation is failed in LIM."},
                        {27, 10027, "Error 10027"},
                        {99, 10099, "Error 10099"},
                        {19, 10019, "Error 10019"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reply);
        qzerrno = 0;
        setLimErrno_(row.reply);
        EXPECT_EQ(row.err, qzerrno);
        EXPECT_STREQ(row.text, qz_sysmsg());
    }

    // The same through a transaction.
    LIM_FAKES_OR_SKIP(1);
    // Replaces the code of the next reply only, so the second case below sets it again.
    fakes[0].misbehave(Misbehaviour::ReplyCode, 1, 99);
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(10099, qzerrno);
    EXPECT_STREQ("Error 10099", qz_sysmsg());
    fakes[0].misbehave(Misbehaviour::ReplyCode, 1, 3);
    EXPECT_EQ(-1, askName(0));
    EXPECT_EQ(21, qzerrno);
}

TEST_F(LimTest, VendorModeSwitch)
{
    EXPECT_EQ(nullptr, getISVMode());
    EXPECT_EQ(0, isISVRequest(LIM_OP_CLUSTER_NAME));
    EXPECT_EQ(1, setISVMode("QZISV"));
    EXPECT_STREQ("QZISV", getISVMode());
    // The operations that may carry the vendor bit; the second list holds some that may not, even
    // while the mode is set.
    for (int op : {1, 2, 4, 5, 6, 8, 15, 16, 102})
        EXPECT_EQ(1, isISVRequest(op)) << op;
    for (int op : {3, 7, 9, 18, 19, 37})
        EXPECT_EQ(0, isISVRequest(op)) << op;
    // An empty text switches the mode off, and getISVMode then gives null, not an empty string.
    EXPECT_EQ(1, setISVMode(""));
    EXPECT_EQ(nullptr, getISVMode());
    EXPECT_EQ(0, isISVRequest(LIM_OP_CLUSTER_NAME));
}

TEST_F(LimTest, EachRoadGetsItsAnswer)
{
    LIM_FAKES_OR_SKIP(1);
    std::string name;
    // Master road, primary road, a named host over UNBOUND and over PRIMARY.
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzcluster", name);
    EXPECT_GE(limChans_.MASTER, 0);
    ASSERT_EQ(0, askName(LIM_OPT_PRIMARY, &name));
    EXPECT_GE(limChans_.PRIMARY, 0);
    ASSERT_EQ(0, askName(0, &name, "127.0.0.1"));
    EXPECT_GE(limChans_.UNBOUND, 0);
    ASSERT_EQ(0, askName(LIM_OPT_NAMED_HOST, &name, "127.0.0.1"));
    EXPECT_EQ("qzcluster", name);
    // The four questions above all went out as datagrams, which is what the second argument 0
    // selects; 1 below selects TCP.
    EXPECT_EQ(4, fakes[0].seenCount(LIM_OP_CLUSTER_NAME, 0));
    // Finding the prefix at position 0 means that the sender's address starts with it.
    for (const qzpeer::Seen &s : fakes[0].seen())
        EXPECT_EQ(0, s.from.rfind("127.0.0.1:", 0)) << s.from;

    // TCP: the channel closes after the reply unless asked to stay.
    aimMasterAt(fakes[0]);
    ASSERT_EQ(0, askName(LIM_OPT_TCP, &name));
    EXPECT_EQ("qzcluster", name);
    // Without LIM_OPT_KEEP_TCP the channel is closed again and its number is back to -1.
    EXPECT_EQ(-1, limChans_.TCP);
    ASSERT_EQ(0, askName(LIM_OPT_TCP | LIM_OPT_KEEP_TCP, &name));
    EXPECT_GE(limChans_.TCP, 0);
    EXPECT_EQ(1, limOwnsSocket_(chanToSock_(limChans_.TCP)));
    // Uses the channel left open above. With no decoder given, the body of the reply is not
    // wanted.
    ASSERT_EQ(0, callLimTcpReq_(LIM_OP_CLUSTER_NAME, nullptr, nullptr, nullptr, nullptr, nullptr,
                                LIM_OPT_KEEP_TCP, nullptr));
    // aimMasterAt made the fake forget the earlier requests, so just the three TCP questions since
    // then are counted.
    EXPECT_EQ(3, fakes[0].seenCount(LIM_OP_CLUSTER_NAME, 1));
    EXPECT_EQ(0, limOwnsSocket_(QZ_INVALID_SOCKET));

    // An unknown host name fails before anything is sent.
    EXPECT_EQ(-1, askName(0, nullptr, "no-such-host.invalid"));
    EXPECT_EQ(46, qzerrno);
}

TEST_F(LimTest, SendOnlyReturnsOnceSent)
{
    LIM_FAKES_OR_SKIP(1);
    // The reply is held back for 3 seconds, longer than the limit checked below, so a call that
    // waited for it would be noticed.
    fakes[0].misbehave(Misbehaviour::Delay, -1, 3000);
    // Points at itself: a value that is not null and that no decoded reply could produce. It must
    // never be freed.
    char *untouched = reinterpret_cast<char *>(&untouched);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(0, callLim_(LIM_OP_CLUSTER_NAME, nullptr, nullptr, &untouched,
                          xdrCodecOf<xdr_var_string>, nullptr, LIM_OPT_SEND_ONLY, nullptr));
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(reinterpret_cast<char *>(&untouched), untouched);
    // Returning early is not enough; the request must also have reached the fake.
    EXPECT_TRUE(waitSeen(fakes[0], 1));
}

TEST_F(LimTest, ReferencesAreFreshForEveryRequest)
{
    LIM_FAKES_OR_SKIP(1);
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(0, askName(LIM_OPT_PRIMARY));
    std::vector<qzpeer::Seen> seen = fakes[0].seen();
    ASSERT_EQ(24u, seen.size());
    // Counts the references that are exactly one above the one before. Random values may do that
    // by chance, hence the small allowance at the end.
    int successive = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_NE(0u, seen[i].refCode);
        if (i > 0 && seen[i].refCode == seen[i - 1].refCode + 1)
            successive++;
    }
    // A counter would make every reference the one before plus one.
    EXPECT_LT(successive, 3);
}

TEST_F(LimTest, ReplyWithAnotherReferenceIsDropped)
{
    LIM_FAKES_OR_SKIP(1);
    // The wrong answer first, the right one 200 ms later: taken within the time-out.
    fakes[0].misbehave(Misbehaviour::WrongRef, 1, 200);
    std::string name;
    Clock::time_point start = Clock::now();
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzcluster", name);
    // The receive time-out is 1 second, so less than 900 ms shows that the answer was taken in the
    // first wait, after the wrong one had been passed over.
    EXPECT_LT(msSince(start), 900);

    // Only a wrong answer: a named host's call times out.
    fakes[0].misbehave(Misbehaviour::WrongRef, 1, 0);
    // With no right answer to follow, dropping the wrong one leaves the call waiting until its
    // time-out.
    EXPECT_EQ(-1, askName(0, nullptr, "127.0.0.1"));
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
}

// A reply with the right reference from another address: neither taken as the answer nor
// allowed to move the master.
TEST_F(LimTest, ForgedRepliesFromElsewhereChangeNothing)
{
    LIM_FAKES_OR_SKIP(1);
    // Holds the true answer back for 400 ms, so that the forged replies arrive first.
    fakes[0].misbehave(Misbehaviour::Delay, 1, 400);
    std::thread forger([this] {
        if (!waitSeen(fakes[0], 1))
            return;
        // The forger copies the real reference and sends to the real client address, so only the
        // sender's address gives the replies away.
        qzpeer::Seen req = fakes[0].seen()[0];
        hostAddrRec rec{};
        strcpy(rec.hostName, "127.0.0.9");
        std::vector<char> redirect =
            qzpeer::encodeLimReply(LIME_WRONG_MASTER, static_cast<uint16_t>(req.refCode), &rec,
                                   xdrCodecOf<xdr_hostAddrRec>);
        char forgedName[] = "forged";
        char *text = forgedName;
        std::vector<char> answer = qzpeer::encodeLimReply(
            LIME_NO_ERR, static_cast<uint16_t>(req.refCode), &text, xdrCodecOf<xdr_var_string>);
        // Sent before the plain answer: a client that believed it would move its master to
        // 127.0.0.9.
        qzpeer::sendDatagramFrom("127.0.0.9", req.from, redirect);
        qzpeer::sendDatagramFrom("127.0.0.9", req.from, answer);
    });
    std::string name;
    int rc = askName(0, &name);
    // Joined before the first ASSERT, which returns on failure; destroying a thread that was not
    // joined would end the whole process.
    forger.join();
    ASSERT_EQ(0, rc);
    EXPECT_EQ("qzcluster", name);
    // Address 1 still points at the fake, and no master name was learned from the redirect.
    EXPECT_EQ("127.0.0.1", hostOf(limChanAddr_(1)));
    EXPECT_STREQ("", limMasterLocation_()->hostName);
}

// A LIM bound to the wildcard address answers from whichever address the route picks: the
// answer from the LIM's port on another address is taken, a wrong reference still is not.
TEST_F(LimTest, AnswerFromAnotherAddressOfTheLimIsTaken)
{
    LIM_FAKES_OR_SKIP(1);
    // The fake stays silent, so an answer can come only from the other address.
    fakes[0].misbehave(Misbehaviour::Drop, 1);
    const unsigned short limPort = fakes[0].port();
    // Where one datagram port takes every loopback address (wine), no other address can send
    // from the LIM's port.
    std::atomic<bool> sent{true};
    std::thread other([this, limPort, &sent] {
        // If no request arrives, sent stays true, so the test fails on the result below and is not
        // skipped.
        if (!waitSeen(fakes[0], 1))
            return;
        qzpeer::Seen req = fakes[0].seen()[0];
        char wrongName[] = "wrongref";
        char rightName[] = "answeredelsewhere";
        char *text = wrongName;
        // Goes first with a reference one too high. If the client looked only at the port, the
        // name would come out as "wrongref".
        qzpeer::sendDatagramFrom("127.0.0.9", req.from,
                                 qzpeer::encodeLimReply(LIME_NO_ERR,
                                                        static_cast<uint16_t>(req.refCode + 1),
                                                        &text, xdrCodecOf<xdr_var_string>),
                                 limPort);
        text = rightName;
        sent = qzpeer::sendDatagramFrom("127.0.0.9", req.from,
                                        qzpeer::encodeLimReply(LIME_NO_ERR,
                                                               static_cast<uint16_t>(req.refCode),
                                                               &text, xdrCodecOf<xdr_var_string>),
                                        limPort);
    });
    std::string name;
    int rc = askName(0, &name);
    // Must come before sent is read and before the skip, which returns from the test.
    other.join();
    if (!sent)
        GTEST_SKIP() << "this system cannot send from another loopback address on the LIM's port";
    ASSERT_EQ(0, rc);
    EXPECT_EQ("answeredelsewhere", name);
}

TEST_F(LimTest, VendorModeIsAskedOnceAndThenSent)
{
    LIM_FAKES_OR_SKIP(1, "vendor.lim");
    std::string name;
    ASSERT_EQ(0, askName(0, &name));
    EXPECT_EQ("qzvendor", name);
    EXPECT_STREQ("QZISV", getISVMode());
    std::vector<qzpeer::Seen> seen = fakes[0].seen();
    // One call makes three requests: the question without the bit is refused, the mode is asked
    // for, and the question is sent again with the lowest bit of reserved set.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(LIM_OP_CLUSTER_NAME, seen[0].opCode);
    EXPECT_EQ(0, seen[0].reserved & 1);
    EXPECT_EQ(LIM_OP_ISV_MODE, seen[1].opCode);
    EXPECT_EQ(LIM_OP_CLUSTER_NAME, seen[2].opCode);
    EXPECT_EQ(1, seen[2].reserved & 1);

    // From now on the bit goes with the first request.
    ASSERT_EQ(0, askName(0));
    // Three from the first call plus one: the mode is known now and is not asked for again.
    EXPECT_EQ(4, fakes[0].seenCount());

    // Already sent in vendor mode and still refused: no second question.
    fakes[0].forget();
    fakes[0].misbehave(Misbehaviour::ReplyCode, 1, LIME_ISV_REQUIRED);
    EXPECT_EQ(-1, askName(0));
    // 10000 plus 27, the general form for a code with no number of its own.
    EXPECT_EQ(10027, qzerrno);
    EXPECT_EQ(0, fakes[0].seenCount(LIM_OP_ISV_MODE));

    // A request outside the vendor set never carries the bit: asked once, then given up.
    fakes[0].forget();
    // Limited to operation 9, so the question about the mode is still answered properly and does
    // not itself cause the failure.
    fakes[0].misbehave(Misbehaviour::ReplyCode, -1, LIME_ISV_REQUIRED, 9);
    EXPECT_EQ(-1, callLim_(9, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(10027, qzerrno);
    // The first try and one repeat after the mode was learned. As the bit cannot be added to this
    // operation, the repeat is refused too and the client stops there.
    EXPECT_EQ(2, fakes[0].seenCount(9));
    EXPECT_EQ(1, fakes[0].seenCount(LIM_OP_ISV_MODE));
}

TEST_F(LimTest, VendorModeTextMustBeAPlainWord)
{
    LIM_FAKES_OR_SKIP(1, "vendor.lim");
    const char *texts[] = {"", "A=B", "two\nlines"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // A mode kept from an earlier pass would go out with the first request, and the fake's
        // text would not be asked for.
        unsetEnv("QZM_ISV_MODE");
        fakes[0].set("isvmode", text);
        fakes[0].forget();
        EXPECT_EQ(-1, askName(0));
        // The refusal of the original request is what the caller sees, not a separate error for
        // the unusable text.
        EXPECT_EQ(10027, qzerrno);
        EXPECT_EQ(nullptr, getISVMode());
        EXPECT_EQ(1, fakes[0].seenCount(LIM_OP_ISV_MODE));
    }
}

// Replies cut short or announcing more than they hold fail cleanly (AddressSanitizer watches).
TEST_F(LimTest, MalformedRepliesFailCleanly)
{
    struct Row {
        const char *name;
        bool tcp;
        Misbehaviour m;
        int arg;
        int rc;
        int err;
    };
    // The same false length ends differently on the two roads. A datagram that announces 2 GiB is
    // still answered, since its real size is known on arrival, while on TCP the announced length
    // is refused with QZE_PROTOCOL. Errors also differ by road: a short TCP reply is QZE_MSG_SYS,
    // a short datagram QZE_XDR.
    const Row rows[] = {
        {"short datagram", false, Misbehaviour::ShortDatagram, 0, -1, QZE_XDR},
        {"truncated datagram body", false, Misbehaviour::TruncatedBody, 0, -1, QZE_XDR},
        {"datagram announcing 2 GiB", false, Misbehaviour::OversizedLength, 0, 0, 0},
        {"redirect without a body", false, Misbehaviour::ReplyCode, LIME_WRONG_MASTER, -1, QZE_XDR},
        {"short TCP header", true, Misbehaviour::ShortDatagram, 0, -1, QZE_MSG_SYS},
        {"truncated TCP body", true, Misbehaviour::TruncatedBody, 0, -1, QZE_MSG_SYS},
        {"TCP body of 2 GiB", true, Misbehaviour::OversizedLength, 0, -1, QZE_PROTOCOL},
        {"TCP redirect without a body", true, Misbehaviour::ReplyCode, LIME_WRONG_MASTER, -1,
         QZE_XDR},
    };
    LIM_FAKES_OR_SKIP(1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        limClientReset_();
        // Removes a misbehaviour the row before may have left, because aimMasterAt needs a proper
        // answer to its first call.
        fakes[0].clear();
        if (row.tcp)
            aimMasterAt(fakes[0]);
        // Set only after aimMasterAt, whose own question would otherwise use up the single bad
        // reply.
        fakes[0].misbehave(row.m, 1, row.arg);
        qzerrno = 0;
        std::string name;
        EXPECT_EQ(row.rc, askName(row.tcp ? LIM_OPT_TCP : LIM_OPT_NAMED_HOST, &name,
                                  row.tcp ? nullptr : "127.0.0.1"));
        EXPECT_EQ(row.err, qzerrno);
        if (row.rc == 0) {
            EXPECT_EQ("qzcluster", name);
        }
    }
}

TEST_F(LimTest, OneShotTcpExchangeWithANamedHost)
{
    LIM_FAKES_OR_SKIP(1);
    std::vector<char> req(256);
    XDR xs;
    xdrmem_create(&xs, req.data(), static_cast<uint32_t>(req.size()), XDR_ENCODE);
    QZMHeader hdr{};
    resetAVUHeader_(&hdr);
    hdr.opCode = LIM_OP_CLUSTER_NAME;
    hdr.refCode = 77;
    ASSERT_TRUE(avuEncodeMsg_(&xs, nullptr, &hdr, nullptr, 0, nullptr));
    // Only the bytes really written are sent, not the whole buffer of 256.
    int len = static_cast<int>(XDR_GETPOS(&xs));

    char *body = nullptr;
    QZMHeader reply{};
    // Returns the length of the body, with the header already decoded into reply. The body is
    // allocated for the caller, who frees it.
    int got = cmdCallLIM_("127.0.0.1", req.data(), len, &body, &reply);
    ASSERT_GT(got, 0);
    EXPECT_EQ(LIME_NO_ERR, reply.opCode);
    EXPECT_EQ(77, reply.refCode);
    XDR rs;
    // Limited to the bytes received, so a false length inside the body cannot lead the decoder
    // past its end.
    xdrmem_create(&rs, body, static_cast<uint32_t>(got), XDR_DECODE);
    // Starts as null so that the decoder allocates the text; it is freed apart from the body.
    char *name = nullptr;
    ASSERT_TRUE(xdr_var_string(&rs, &name));
    EXPECT_STREQ("qzcluster", name);
    free(name);
    free(body);

    // body still holds the freed pointer here. The call has to set it to null when it fails, or a
    // caller that frees it afterwards would free it twice.
    EXPECT_EQ(-1, cmdCallLIM_("no-such-host.invalid", req.data(), len, &body, &reply));
    EXPECT_EQ(46, qzerrno);
    EXPECT_EQ(nullptr, body);

    ASSERT_TRUE(fakes[0].refuse(true));
    EXPECT_EQ(-1, cmdCallLIM_("127.0.0.1", req.data(), len, &body, &reply));
    // A host that can be found but takes no connection is reported as a LIM that is down, not as
    // an unknown host.
    EXPECT_EQ(QZE_LIM_DOWN, qzerrno);
}
