// qz_rexecv against the fake server with the stub raru: one raru per process, task ids,
// the new-task messages, the call-back port, and every raru control request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/net/conntable.h"
#include "base/rexec/resconn.h"
#include "base/rexec/resctl.h"
#include "base/rexec/rexec.h"
#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "res_support.h"

namespace
{

// Starts commands through the qz_rexecv calls and compares three records of the result: the
// requests the fake server saw, the task table, and the log the stub raru writes. Execute requests
// are not waited for, so a resChdir_ call, which gets a reply, comes before the fake's records are
// read. The last test breaks raru's start instead and checks that nothing was executed.
char ls[] = "ls";
char *lsArgv[] = {ls, nullptr};

bool hasLine(const std::vector<std::string> &lines, const std::string &prefix)
{
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    for (const std::string &l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

TEST_F(ResTest, RaruStartsOnceAndHearsOfEveryTask)
{
    QZ_NEEDS_RARU();
    EXPECT_EQ(qz_stopRaru(), -1);
    EXPECT_EQ(qzerrno, QZE_NIOS_DOWN);
    // A terminal request without a terminal runs raru in mode 0 and sends no terminal state.
    ASSERT_EQ(qz_rexecvDefault("hosta", lsArgv, REXF_REQTERM | REXF_NEGID, nullptr), 1) << qzerrno;
    ASSERT_EQ(qz_rexecvDefault("hosta", lsArgv, REXF_NEGID | REXF_CBPORT, nullptr), 2) << qzerrno;
    // The preset directory must reach only task 3, so it is cleared right after that call.
    setRexecCwd_("/preset");
    ASSERT_EQ(qz_rexecvAlt("hostb", lsArgv, REXF_QUEUE, nullptr), 3) << qzerrno;
    setRexecCwd_(nullptr);
    // Requests with replies after them: the fake has taken everything before.
    ASSERT_EQ(resChdir_("hosta", "/sync"), 0);
    ASSERT_EQ(resChdir_("hostb", "/sync"), 0);

    auto exec = seenOf(resReqExec);
    // Two, not three: the third command went out as the alternative request.
    ASSERT_EQ(exec.size(), 2u);
    EXPECT_EQ(exec[0].argv, std::vector<std::string>{"ls"});
    EXPECT_EQ(exec[0].taskId, 1);
    EXPECT_EQ(exec[0].options, REXF_REQTERM); // 0x40 never travels, 0x1 removed
    EXPECT_EQ(exec[1].options, REXF_CBPORT);
    EXPECT_EQ(fake.count(resReqTermState) + fake.count(resReqTermStateNoAck), 0);
    auto alt = seenOf(resReqExecAlt);
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(alt[0].cwd, "/preset");
    EXPECT_EQ(alt[0].options, REXF_QUEUE);
    // raru's call-back port travels in every execute request.
    EXPECT_EQ(static_cast<unsigned char>(exec[0].body[4]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(exec[0].body[5]), 0x90);

    resTask *t1 = resTaskFind_(1);
    resTask *t2 = resTaskFind_(2);
    resTask *t3 = resTaskFind_(3);
    ASSERT_TRUE(t1 && t2 && t3);
    // A call-back port is kept only for the task that asked with REXF_CBPORT, and a reply queue
    // only for the one with REXF_QUEUE.
    EXPECT_EQ(t1->callbackPort, 0);
    EXPECT_EQ(t2->callbackPort, 4321);
    EXPECT_EQ(t3->replyQueue != nullptr, true);
    EXPECT_EQ(t1->replyQueue, nullptr);

    // raru control requests.
    EXPECT_EQ(raruSetMode_(1), 0) << qzerrno;
    EXPECT_EQ(raruSetValue_(-1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(raruSetValue_(5), 0) << qzerrno;
    EXPECT_EQ(raruSetText_(4, "hello"), 0) << qzerrno;
    EXPECT_EQ(raruSetText_(4, nullptr), 0) << qzerrno;
    // Three ids are real and the rest are zero; passing the whole 65 is refused, passing the first
    // 3 is accepted.
    int ids[65] = {1, 2, 3};
    EXPECT_EQ(raruSetStdin_(0, ids, 65), -1);
    EXPECT_EQ(qzerrno, QZE_RARU_REFUSED);
    EXPECT_EQ(raruSetStdin_(0, nullptr, 2), -1);
    EXPECT_EQ(raruSetStdin_(0, ids, 3), 0) << qzerrno;
    int got[4] = {};
    // raru holds the three ids set just before, too many for a buffer of two.
    EXPECT_EQ(raruGetStdin_(0, got, 2), -1);
    EXPECT_EQ(qzerrno, QZE_RARU_SMALL);
    EXPECT_EQ(raruGetStdin_(0, got, 4), 3) << qzerrno; // the short read left no bytes behind
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(raruFinish_(), 0) << qzerrno;
    EXPECT_EQ(qz_stopRaru(), 0) << qzerrno;
    // Stopping returns to the state at the top of the test, where control requests fail with
    // QZE_NIOS_DOWN.
    EXPECT_EQ(raruSetMode_(0), -1);
    EXPECT_EQ(qzerrno, QZE_NIOS_DOWN);

    auto log = raruLog();
    int starts = 0;
    for (const std::string &l : log)
        starts += l.rfind("start", 0) == 0;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(log.front(), "start mode 0");
    // The space at the end of the prefix closes the number, so "2 " cannot match a task 20.
    EXPECT_TRUE(hasLine(log, "op 0 8 -1 ")); // task 1 negated
    EXPECT_TRUE(hasLine(log, "op 0 8 2 "));  // 0x40 after the start has no effect
    EXPECT_TRUE(hasLine(log, "op 0 8 3 "));
    EXPECT_TRUE(hasLine(log, "op 2 0"));
    EXPECT_TRUE(hasLine(log, "op 9 5"));
    // 14 bytes are two 4-byte numbers and the text of 6, its terminator included. The null text
    // below sends length 0 and only 8 bytes.
    EXPECT_TRUE(hasLine(log, "op 8 14 4 6 text hello"));
    EXPECT_TRUE(hasLine(log, "op 8 8 4 0"));
    EXPECT_TRUE(hasLine(log, "op 4 20 0 3 1 2 3"));
    EXPECT_TRUE(hasLine(log, "op 6 0"));

    // The next execution starts a new raru.
    ASSERT_EQ(qz_rexecvDefault("hosta", lsArgv, 0, nullptr), 4) << qzerrno;
    int after = 0;
    // The log keeps the lines of the first raru, so the second start brings the total to 2.
    for (const std::string &l : raruLog())
        after += l.rfind("start", 0) == 0;
    EXPECT_EQ(after, 2);
}

TEST_F(ResTest, RaruRefusalsAndEnvironment)
{
    QZ_NEEDS_RARU();
    // Set before the first execution, since that is what starts the stub.
    setEnvVar_("RARU_STUB_REFUSE", "1");
    char e1[] = "X=1";
    char *env[] = {e1, nullptr};
    ASSERT_EQ(qz_rexecvDefault("hosta", lsArgv, 0, env), 1) << qzerrno;
    ASSERT_EQ(resChdir_("hosta", "/sync"), 0);
    auto envs = seenOf(resReqSetEnvNoAck);
    ASSERT_EQ(envs.size(), 1u);
    EXPECT_EQ(envs[0].env, std::vector<std::string>{"X=1"});
    // A refusing raru still lets the command itself run; only these control requests fail.
    EXPECT_EQ(raruSetValue_(1), -1);
    EXPECT_EQ(qzerrno, QZE_RARU_REFUSED);
    EXPECT_EQ(raruSetText_(1, "t"), -1);
    EXPECT_EQ(qzerrno, QZE_RARU_REFUSED);
    int ids[1] = {1};
    EXPECT_EQ(raruSetStdin_(0, ids, 1), -1);
    EXPECT_EQ(qzerrno, QZE_RARU_REFUSED);
}

TEST_F(ResTest, MissingRaruClosesTheConnection)
{
    // The table holds a heap string, so the old one is freed and replaced by another from strdup.
    free(baseConfParams[QZM_SERVERDIR].value);
    baseConfParams[QZM_SERVERDIR].value = strdup(tmp("nowhere").c_str());
    EXPECT_EQ(qz_rexecvDefault("hosta", lsArgv, 0, nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_NIOS_DOWN);
    EXPECT_EQ(fake.count(resReqExec), 0);
}
