// Job controls, warning actions and periods, and TERMINATE_WHEN of a queue.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/qzberr.h"
#include "batch/conf/jobcontrol.h"
#include "batch/conf/readerwork.h"

namespace
{

// The parsers under test write into one queue record, q_, which is initialised before and released
// after each test. Each parser gets the file name and line number only for its messages, so fixed
// values are passed and the exact log text is compared. A test therefore looks at the return code,
// the field of the record, qzberrno and the captured log lines. Because q_ lives through a whole
// test, a later call sees what an earlier one stored.
class JobControl : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        initQueueRecord(&q_);
    }
    void TearDown() override
    {
        releaseQueueRecord(&q_);
        LogSinkTest::TearDown();
    }
    int controls(const char *value)
    {
        // parseSigActCmd takes a writable buffer, so it gets a copy and not the literal itself.
        std::string text = value;
        const int line = 30;
        return parseSigActCmd(&q_, text.data(), "qzb.queues", &line, "in section Queue ending");
    }
    queueInfoEnt q_;
};

TEST_F(JobControl, JobControlsTable)
{
    // Each kind of mistake has its own negative code. Keywords compare with case, which is why
    // "suspend[X]" is a wrong keyword. The RESUME[CHKPNT] row differs from the others: it fails
    // with -7 but leaves qzberrno at 0.
    struct Case {
        const char *value;
        int rc;
        int err;
        const char *message;
    } cases[] = {
        {"suspend[X]", -2, 98,
         "parseSigActCmd:File qzb.queues in section Queue ending at line 30: wrong KEYWORD"},
        {"SUSPEND X", -3, 98, "'[' is missing"},
        {"SUSPEND[X", -5, 98, "']' is missing"},
        {"[X]", -1, 98, "SUSPEND, RESUME or TERMINATE is missing"},
        {"RESUME[CHKPNT]", -7, 0,
         "parseSigActCmd: File qzb.queues in section Queue ending at line 30: 'CHKPNT' is not "
         "valid in RESUME"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        // Without clearing the log, a message from an earlier row could satisfy the search for
        // this one.
        lines().clear();
        qzberrno = 0;
        EXPECT_EQ(controls(k.value), k.rc);
        EXPECT_EQ(qzberrno, k.err);
        EXPECT_NE(logged().find(k.message), std::string::npos) << logged();
    }
    // CHKPNT is stored as SIG_CHKPNT. In "[ SIGCONT ]" the leading blank is dropped while the
    // trailing one stays in the stored text, and the blank inside "kill -9" is kept.
    EXPECT_EQ(controls("SUSPEND[CHKPNT] RESUME [ SIGCONT ] TERMINATE[kill -9]"), 0);
    EXPECT_STREQ(q_.suspendAction, "SIG_CHKPNT");
    EXPECT_STREQ(q_.resumeAction, "SIGCONT ");
    EXPECT_STREQ(q_.terminateAction, "kill -9");
    // The action is one character over the limit of 4094. The call still returns 0, so qzberrno
    // and the log are the signs of the refusal, and the action stored by the call above remains.
    const std::string huge = "SUSPEND[" + std::string(4095, 'x') + "]";
    qzberrno = 0;
    EXPECT_EQ(controls(huge.c_str()), 0);
    EXPECT_EQ(qzberrno, 98);
    EXPECT_STREQ(q_.suspendAction, "SIG_CHKPNT") << "a too long action is not stored";
    EXPECT_NE(logged().find("is too long;the number of characters must be less than or equal to "
                            "4094; ignoring"),
              std::string::npos);
}

TEST_F(JobControl, DurationsAndWarningPeriod)
{
    // A plain number is minutes and "h:m" is hours and minutes, both returned as seconds: "1:30"
    // is 90 minutes, hence 5400. A zero hour part is refused, so "0:30" gives -1 even though it
    // names half an hour. The largest value accepted here, 35791393, gives 2147483580, which still
    // fits an int.
    struct Case {
        const char *text;
        int seconds;
    } cases[] = {{"5", 300},
                 {"1:30", 5400},
                 {"1:0", 3600},
                 {"0:30", -1},
                 {"0", -1},
                 {":30", -1},
                 {"35791393", 35791393 * 60},
                 {"35791394", -1},
                 {"1:-1", -1},
                 {"x", -1}};
    for (const Case &k : cases) {
        std::string t = k.text;
        EXPECT_EQ(parseDuration(t.data()), k.seconds) << k.text;
        EXPECT_EQ(t, k.text) << "the text is given back unchanged";
    }
    std::string v = "0:30";
    const int line = 8;
    EXPECT_EQ(parseWarnPeriod(&q_, v.data(), "qzb.queues", &line), -1);
    EXPECT_EQ(q_.jobActionWarningTime, -1);
    EXPECT_NE(logged().find("parseWarnPeriod: File qzb.queues in section Queue at line 8: Value "
                            "<0:30> of JOB_WARN_TIME_PERIOD can't be converted to a positive "
                            "integer between 1 and 35791394; ignored."),
              std::string::npos);
    // The same record is used after the refusal, which shows that a refused period does not block
    // a later good one.
    v = "1:30";
    EXPECT_EQ(parseWarnPeriod(&q_, v.data(), "qzb.queues", &line), 0);
    EXPECT_EQ(q_.jobActionWarningTime, 5400);
}

TEST_F(JobControl, WarningActionsAndTerminateWhen)
{
    const int line = 9;
    // The signal is stored as written, with or without the SIG prefix, except that leading blanks
    // are dropped. CHKPNT is no valid warning action, although SUSPEND accepts it in the job
    // controls.
    EXPECT_EQ(parseWarnActCmd(&q_, "USR1", "qzb.queues", &line), 0);
    EXPECT_STREQ(q_.jobWarningAction, "USR1");
    EXPECT_EQ(parseWarnActCmd(&q_, " SIGUSR1", "qzb.queues", &line), 0);
    EXPECT_STREQ(q_.jobWarningAction, "SIGUSR1");
    EXPECT_EQ(parseWarnActCmd(&q_, "CHKPNT", "qzb.queues", &line), -1);
    EXPECT_NE(logged().find("Value <CHKPNT> of JOB_WARN_ACTION is an invalid signal; ignored."),
              std::string::npos);

    EXPECT_EQ(
        parseTerminateWhen(&q_, "LOAD PREEMPT", "qzb.queues", &line, "in section Queue ending"), 0);
    // Each recognised word puts -10 into a slot of its own; a slot whose word is not given stays
    // 0, as slot 4 shows.
    EXPECT_EQ(q_.controlWords[5], -10);
    EXPECT_EQ(q_.controlWords[6], -10);
    EXPECT_EQ(q_.controlWords[4], 0);
    // A fresh record is needed because the slots set above would otherwise remain in q_.
    queueInfoEnt other;
    initQueueRecord(&other);
    EXPECT_EQ(
        parseTerminateWhen(&other, "WINDOW OTHER", "qzb.queues", &line, "in section Queue ending"),
        -1);
    // WINDOW was applied before OTHER was refused: a bad word fails the call but does not undo the
    // words before it.
    EXPECT_EQ(other.controlWords[7], -10);
    EXPECT_NE(logged().find("parseSigActCmd:File qzb.queues in section Queue ending at line 9: "
                            "LOAD, WINDOW or PREEMPT is missing"),
              std::string::npos);
}

} // namespace
