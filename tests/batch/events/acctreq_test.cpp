// The accounting archive request against the fake master batch daemon, and the exit reason
// texts.
#include <gtest/gtest.h>

#include <string>

#include "batch/events/acctreq.h"
#include "tests/batch/api/jobquery_testutil.h"

namespace
{

// Sends the accounting archive request to a fake master batch daemon and looks at what arrived,
// then checks the exit reason texts separately. The daemon has two ports, and archiveRequests()
// gathers the matching requests from both, so the tests do not depend on which one the call uses.
// The daemon is then made to refuse and finally stopped, and both must come back as -1 with an
// error number.
class ArchiveAcct : public jobqtest::JobQueryTest
{
  protected:
    // The archive requests either port saw.
    std::vector<qzpeer::BatchSeen> archiveRequests()
    {
        std::vector<qzpeer::BatchSeen> out;
        for (qzpeer::FakeBatchd *d : {&mbd.main(), &mbd.query()})
            for (const qzpeer::BatchSeen &s : d->seen())
                if (s.opCode == QZBR_ARCHIVE_ACCT)
                    out.push_back(s);
        return out;
    }
};

TEST_F(ArchiveAcct, SentWithTheCallersAuthenticationAndNoBody)
{
    ASSERT_EQ(qzb_archiveAcct(), 0) << qzberrno;
    const std::vector<qzpeer::BatchSeen> seen = archiveRequests();
    // Counts over both ports, so a request sent twice or to each port would fail here.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].hasAuth);
    EXPECT_TRUE(seen[0].authOk);
    EXPECT_FALSE(seen[0].authUser.empty());
    EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(ArchiveAcct, TheDaemonsRefusalAndAnUnreachableDaemonFail)
{
    // The refusal is set on both ports, and its code 13 must reach the caller as the error number.
    for (qzpeer::FakeBatchd *d : {&mbd.main(), &mbd.query()})
        d->setReply(QZBR_ARCHIVE_ACCT, 13);
    EXPECT_EQ(qzb_archiveAcct(), -1);
    EXPECT_EQ(qzberrno, 13);
    mbd.stop();
    setTries("1");
    // Clears the 13 left by the refusal, so that the nonzero value below belongs to the stopped
    // daemon.
    qzberrno = 0;
    EXPECT_EQ(qzb_archiveAcct(), -1);
    EXPECT_NE(qzberrno, 0);
}

TEST(ExitReasonText, EveryCodeAndTheUnknownOnes)
{
    const std::pair<int, const char *> cases[] = {
        {1, "TERM_PREEMPT: job killed after preemption"},
        {5, "TERM_RUNLIMIT: job killed after reaching QZM run time limit"},
        {9, "TERM_FORCE_ADMIN: job killed by root or QZM administrator without time for cleanup"},
        {17, "TERM_EXTERNAL_SIGNAL: job killed by a signal external to QZM"},
        {22, "TERM_SLURM: job terminated abnormally in SLURM"},
        {24, "TERM_CTRL_PID: job terminated after control PID died"},
        {25, "TERM_CWD_NOTEXIST: Current working directory is not accessible or does not exist "
             "on the execution host"},
        {0, "TERM_UNKNOWN: job exited, reason unknown"},
        {4, "TERM_UNKNOWN: job exited, reason unknown"},
        {23, "TERM_UNKNOWN: job exited, reason unknown"},
        {-1, "TERM_UNKNOWN: job exited, reason unknown"},
        {26, "TERM_UNKNOWN: job exited, reason unknown"},
    };
    // Numbers inside the range without a reason, such as 4 and 23, give the same text as those
    // outside it, such as -1 and 26.
    for (const auto &[code, text] : cases)
        EXPECT_STREQ(qzb_exitReasonText(code), text) << code;
    // One buffer: the next call changes what the last one gave.
    const char *first = qzb_exitReasonText(14);
    EXPECT_STREQ(first, "TERM_OWNER: job killed by owner");
    qzb_exitReasonText(15);
    EXPECT_STREQ(first, "TERM_ADMIN: job killed by root or an administrator");
}

} // namespace
