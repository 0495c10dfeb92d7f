// Connections and tasks against the fake server: a shared connection, the acknowledgement
// read once, task data arriving between replies, unknown replies, end of data, broken
// connections, waits, and the control requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/net/conntable.h"
#include "base/rexec/resconn.h"
#include "base/rexec/resctl.h"
#include "base/rexec/resio.h"
#include "base/rexec/resplat.h"
#include "base/rexec/resproto.h"
#include "base/wire/xdr.h"
#include "base/runtime/errors.h"
#include "res_support.h"

using qzpeer::Action;

namespace
{

Action msg(std::vector<char> bytes)
{
    Action a;
    a.bytes = std::move(bytes);
    return a;
}

char envA[] = "A=1";
char *envList[] = {envA, nullptr};

} // namespace

TEST_F(ResTest, ConnectionIsSharedAndAcknowledgedOnce)
{
    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_NE(s, QZ_INVALID_SOCKET);
    EXPECT_EQ(resConnect_("hosta.example.com"), s);
    EXPECT_EQ(resConnect_("HOSTA"), s);
    // Three requests: the connect acknowledgement is read before the first only.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(rsetenv_("hosta", envList, 1), 0) << qzerrno;
    EXPECT_EQ(fake.count(resReqConnect), 1);
    auto env = seenOf(resReqSetEnv);
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0].env, std::vector<std::string>{"A=1"});
    // Sequence numbers: connect 0, then 1, 2, 3.
    EXPECT_EQ(env[2].hdr.refCode, 3);
    EXPECT_EQ(connSeqByHost_("hosta"), 3);

    // A second host is a second connection.
    QZ_SOCKET b = resConnect_("hostb");
    ASSERT_NE(b, QZ_INVALID_SOCKET);
    EXPECT_NE(b, s);
    EXPECT_EQ(rsetenv_("hostb", nullptr, 1), 0);
    ASSERT_EQ(resEnsureAck_("hostb"), 0);
    EXPECT_EQ(fake.count(resReqConnect), 2);
    EXPECT_EQ(fake.count(resReqSetEnv), 3); // nothing was sent for a NULL environment
}

TEST_F(ResTest, TaskDataBetweenRepliesIsQueuedAndEndsOnce)
{
    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_NE(s, QZ_INVALID_SOCKET);
    ASSERT_EQ(resTaskAdd_(7, s, 0, "hosta", 1), 0);
    ASSERT_EQ(resTaskAdd_(9, s, 0, "hosta", 0), 0); // no queue: its data is read and dropped
    fake.inject(resReqSetEnv, {msg(qzpeer::resTaskDataMsg(7, "hello")),
                               msg(qzpeer::resTaskDataMsg(9, std::string(300, 'z'))),
                               msg(qzpeer::resTaskEndMsg(7))});
    ASSERT_EQ(rsetenv_("hosta", envList, 1), 0) << qzerrno;
    int len = 0;
    EXPECT_EQ(resTaskDataPending_(7, &len), 1);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(resTaskDataPending_(9, &len), 0);
    EXPECT_EQ(resTaskDataPending_(8, &len), -1);
    char buf[64];
    EXPECT_EQ(resReadTaskData_(7, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(resReadTaskData_(7, buf, sizeof buf, 0), 0);
    EXPECT_EQ(resReadTaskData_(7, buf, sizeof buf, 0), -1);
    EXPECT_EQ(qzerrno, 43);
    // The connection kept its framing: another request still works.
    EXPECT_EQ(rsetenv_("hosta", envList, 1), 0) << qzerrno;
}

TEST_F(ResTest, ItemLongerThanTheBufferIsLost)
{
    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_EQ(resTaskAdd_(3, s, 0, "hosta", 1), 0);
    fake.inject(resReqSetEnv, {msg(qzpeer::resTaskDataMsg(3, std::string(100, 'q'))),
                               msg(qzpeer::resTaskDataMsg(3, "ok"))});
    ASSERT_EQ(rsetenv_("hosta", envList, 1), 0);
    char buf[50];
    EXPECT_EQ(resReadTaskData_(3, buf, sizeof buf, 0), -1);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);
    EXPECT_EQ(resReadTaskData_(3, buf, sizeof buf, 0), 2);
}

TEST_F(ResTest, ReplyToNoPendingRequestIsAProtocolError)
{
    ASSERT_NE(resConnect_("hosta"), QZ_INVALID_SOCKET);
    ASSERT_EQ(resEnsureAck_("hosta"), 0);
    fake.inject(resReqSetEnv, {msg(qzpeer::resMessage(0, 999))});
    EXPECT_EQ(rsetenv_("hosta", envList, 1), -1);
    EXPECT_EQ(qzerrno, QZE_PROTOC_RES);
    EXPECT_EQ(connHasHost_("hosta"), 0); // closed and forgotten
    // The next request opens a new connection.
    EXPECT_EQ(rsetenv_("hosta", envList, 1), 0) << qzerrno;
    EXPECT_EQ(fake.count(resReqConnect), 2);
}

TEST_F(ResTest, RefusedConnectIsForgottenAtFirstUse)
{
    fake.setReply(resReqConnect, 2);
    ASSERT_NE(resConnect_("hosta"), QZ_INVALID_SOCKET);
    EXPECT_EQ(rsetenv_("hosta", envList, 1), -1);
    EXPECT_EQ(qzerrno, 28);
    EXPECT_EQ(connHasHost_("hosta"), 0);
}

TEST_F(ResTest, BrokenConnectionMakesEveryTaskReadyAndLost)
{
    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_EQ(resEnsureAck_("hosta"), 0);
    ASSERT_EQ(resTaskAdd_(1, s, 0, "hosta", 1), 0);
    ASSERT_EQ(resTaskAdd_(2, s, 0, "hosta", 1), 0);
    Action close;
    close.kind = Action::Close;
    fake.inject(resReqSetEnvNoAck, {close});
    ASSERT_EQ(rsetenv_("hosta", envList, 2), 0);
    int ids[] = {1, 2};
    int ready = -1;
    ASSERT_EQ(resWait_(2, ids, &ready, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(connHasHost_("hosta"), 0);
    char buf[8];
    for (int id : ids) {
        EXPECT_EQ(resReadTaskData_(id, buf, sizeof buf, 0), -1);
        EXPECT_EQ(qzerrno, QZE_RES_LOST);
    }
    EXPECT_EQ(resTaskFindLive_(1), nullptr);
    EXPECT_EQ(qzerrno, QZE_RES_LOST);
}

TEST_F(ResTest, WaitWithNothingOrOnlyATimeOut)
{
    int ready = -1;
    EXPECT_EQ(resWait_(0, nullptr, &ready, 0, nullptr, nullptr, nullptr, nullptr), 0);
    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_EQ(resEnsureAck_("hosta"), 0);
    ASSERT_EQ(resTaskAdd_(4, s, 0, "hosta", 1), 0);
    int id = 4;
    struct timeval tv = {0, 20000};
    EXPECT_EQ(resWait_(1, &id, &ready, 0, nullptr, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(resTaskRelease_(4), 0);
    EXPECT_EQ(resTaskRelease_(4), 0);
    EXPECT_EQ(resTaskRelease_(4), -1);
}

TEST_F(ResTest, ServerPortComesFromItsSetting)
{
    free(baseConfParams[QZM_RES_PORT].value);
    baseConfParams[QZM_RES_PORT].value = nullptr;
    EXPECT_EQ(resConnect_("hosta"), QZ_INVALID_SOCKET);
    EXPECT_EQ(qzerrno, QZE_CONN_SYS);
    EXPECT_EQ(connHasHost_("hosta"), 0);
    EXPECT_EQ(resConnect_("nosuchhost"), QZ_INVALID_SOCKET);
    EXPECT_EQ(qzerrno, QZE_BAD_HOST);
}

TEST_F(ResTest, DirectoryChangeSignalsUsageAndTaskQueries)
{
    EXPECT_EQ(resChdir_("hosta", "tmp"), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(connHasHost_("hosta"), 1);
    EXPECT_EQ(resChdir_("hosta", "C:\\tmp"), 0) << qzerrno;
    fake.setReply(resReqChdir, 19);
    EXPECT_EQ(resChdir_("hosta", "/gone"), -2);
    EXPECT_EQ(qzerrno, QZE_RES_DIRACCESS);
    auto cd = seenOf(resReqChdir);
    ASSERT_EQ(cd.size(), 2u);
    EXPECT_EQ(cd[0].path, "C:\\tmp");

    EXPECT_EQ(resSignal_("hosta", 5, 20, 1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(resSignal_("hosta", 5, 15, 2), 0) << qzerrno;
    EXPECT_EQ(resSignal_("hostb", 5, 15, 2), -1);
    EXPECT_EQ(qzerrno, QZE_RES_LOST);

    jRusage u{};
    EXPECT_EQ(resUsageWait_("hosta", 12, &u, 5), 0) << qzerrno;
    EXPECT_EQ(u.mem, 100);
    EXPECT_EQ(u.nthreads, 5);
    free(u.pidInfo);
    free(u.pgid);
    auto usage = seenOf(resReqUsage);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].ints, (std::vector<int32_t>{12, 2, 1}));

    QZ_SOCKET s = resConnect_("hosta");
    ASSERT_EQ(resTaskAdd_(6, s, 0, "hosta", 0), 0);
    EXPECT_EQ(resTaskQuery_(6, 0), 77);
    jRusage u2{};
    EXPECT_EQ(resUsageTask_(6, &u2, 0), 0) << qzerrno;
    EXPECT_EQ(u2.swap, 200);
    free(u2.pidInfo);
    free(u2.pgid);
    usage = seenOf(resReqUsage);
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[1].ints, (std::vector<int32_t>{6, 1, 0}));
    EXPECT_EQ(resTaskQuery_(60, 0), -1);
    EXPECT_EQ(qzerrno, QZE_RES_NOTASK);

    // Signals to every connection: one per host.
    EXPECT_EQ(resSignalTask_(0, 15), 0) << qzerrno;
    EXPECT_EQ(fake.count(resReqSignal), 2);
}

TEST(ResCtlAlone, SignalWithoutConnectionsAndTerminalWithoutTerminal)
{
    EXPECT_EQ(resSignalHost_(nullptr, 0, 15, 0), 0);
    EXPECT_EQ(resSignalHost_(nullptr, -1, 15, 0), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    resSetTermFdFn_([] { return -1; });
    EXPECT_EQ(resInitTerm_("nosuchhost", 0), 0);
    resSetTermFdFn_(nullptr);
}

// A server that accepts and falls silent, and one that sends part of its answer and then
// nothing: each call ends within the configured time-out (plus a second of slack), failed.
TEST_F(ResTest, SilentAndShortSendingServersEndTheCallInTime)
{
    const int timeoutSeconds = 2;
    setResTimeoutForTest(timeoutSeconds);
    for (int keep : {0, 10}) {
        fake.truncateAnswers(keep);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rsetenv_(keep == 0 ? "hosta" : "hostb", envList, 1), -1) << keep;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(timeoutSeconds + 1)) << keep;
        EXPECT_GE(took, std::chrono::milliseconds(timeoutSeconds * 1000 - 100)) << keep;
    }
    // The server answers again: a new connection works.
    fake.truncateAnswers(-1);
    EXPECT_EQ(rsetenv_("hosta", envList, 1), 0) << qzerrno;
}

// A long body the client does not decode (a file server's failure, a reply nobody waits for,
// data of a task nobody knows) is read off to keep the framing. A server that announces a huge
// length and then trickles a piece at a time, each piece well inside the time-out, or sends
// nothing more, must not hold the call for a time-out per piece nor for the floor rate's time
// for the length it announced: the whole read-off has the time-out plus the floor rate's time
// for the bytes that came, here about a second.
TEST_F(ResTest, TrickledBodyReadOffWithinOneBound)
{
    setResTimeoutForTest(1);
    struct Case {
        const char *what;
        int opCode;
        int refCode;
        int announced;
        int piece;  // the reader's own piece size
        int pieces; // one each 0.7 s: 28 s as sent for 40
        std::function<int(QZ_SOCKET)> call;
    };
    auto failure = [](QZ_SOCKET s) {
        char buf[24];
        QZMHeader hdr{};
        int32_t body = 0;
        return recvResReply_(s, buf, sizeof buf, &hdr, &body, xdrCodecOf<xdr_int>, resReadFix_);
    };
    auto unasked = [](QZ_SOCKET s) {
        QZMHeader hdr{};
        return expectReturnCode_(s, 3, &hdr);
    };
    const Case cases[] = {
        {"a failure's body", -5, 0, INT_MAX, 24, 40, failure},
        {"a failure's body, then silence", -5, 0, INT_MAX, 24, 0, failure},
        {"a reply nobody waits for", 0, 7, RES_MAX_BODY, 4096, 40, unasked},
        {"data of a task nobody knows", resTaskData, 9999, RES_MAX_BODY, 4096, 40, unasked},
    };
    // The Windows pair meets over the loopback address that "localhost" names.
    hosttest::dns.names["localhost"] = {"localhost", {"127.0.0.1"}};
    for (const Case &c : cases) {
        QZ_SOCKET pair[2];
        ASSERT_EQ(resSocketPair_(pair), 0) << c.what;
        std::atomic<bool> stop{false};
        resSetCurSeq_(c.refCode); // the reference the server's header carries
        std::thread server([&] {
            char hdr[QZM_HDR_SIZE_STRICT];
            if (sendResRequest_(pair[1], c.opCode, c.announced, nullptr, hdr, sizeof hdr, nullptr,
                                resWriteFix_, nullptr) != 0)
                return;
            const std::vector<char> piece(static_cast<size_t>(c.piece));
            for (int i = 0; i < c.pieces && !stop; ++i) {
                if (resWriteFix_(pair[1], piece.data(), c.piece) != c.piece)
                    return;
                for (int k = 0; k < 14 && !stop; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        const auto start = std::chrono::steady_clock::now();
        const int cc = c.call(pair[0]);
        const auto took = std::chrono::steady_clock::now() - start;
        const int err = qzerrno; // before the server's last write could touch it
        stop = true;
        server.join();
        qzSockClose_(pair[0]);
        qzSockClose_(pair[1]);
        EXPECT_LT(cc, 0) << c.what;
        EXPECT_EQ(err, c.opCode == 0 ? QZE_PROTOC_RES : QZE_MSG_SYS) << c.what;
        EXPECT_LT(took, std::chrono::seconds(6)) << c.what << ": margin for a loaded machine";
    }
}
