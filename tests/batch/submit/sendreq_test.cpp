// Request building and sending against the fake master batch daemon: a record checked and
// built into a request, request 1 answered with a job id, 0, 229, 23, 285 and 328, the
// integrity digest the daemon can verify, and the "submitted" messages.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/port/port_identity.h"
#include "batch/api/qzbinit.h"
#include "batch/submit/digest.h"
#include "batch/submit/sendreq.h"
#include "submit_testutil.h"

namespace
{

// Sends a built request to the fake daemon and checks the outcome on both sides: the result, error
// number and reply the caller gets, and the request the daemon received. SetUp fills the record
// and runs common() and then other(), so each test starts with req ready to send. The integrity
// switch and its key are process-wide settings, and TearDown puts them back so that a digest test
// cannot affect the tests after it. The last test needs no daemon and checks only the printed
// messages.
class SendTest : public subtest::RequestTest
{
  protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        p.options = QZB_SUB_QUEUE | QZB_SUB_JOB_NAME;
        p.queue = const_cast<char *>("normal");
        p.jobName = const_cast<char *>("j1");
        ASSERT_EQ(common(), 0) << qzberrno;
        ASSERT_EQ(other(), 0) << qzberrno;
    }
    void TearDown() override
    {
        qzbCommIntegrityCheck = 0;
        setEnvVar_(QZB_INTEGRITY_KEY_NAME, "");
        RequestTest::TearDown();
    }
};

TEST_F(SendTest, DaemonAnswersToRequestOne)
{
    // An accepted request returns its job id, but code 0 with job id 0 is a protocol error whose
    // result is 0, not -1. Any other code in the table gives -1 and becomes qzberrno unchanged.
    struct {
        int code;
        bool body;
        jobId64 id;
        int badIndex;
        jobId64 result;
        int err;
    } cases[] = {
        {0, true, 1234, 0, 1234, 0}, {0, true, 0, 0, 0, QZBE_PROTOCOL}, {229, true, 0, 30, -1, 229},
        {23, true, 0, 2, -1, 23},    {285, false, 0, 0, -1, 285},       {328, true, 0, 0, -1, 328},
    };
    for (auto &c : cases) {
        mbd.main().setReply(QZBR_SUBMIT, c.code,
                            c.body ? subtest::submitBody(c.id, c.badIndex) : std::vector<char>{});
        // Reply and error number are cleared for each case, so a value left by the case before
        // cannot satisfy the checks.
        reply = submitReply{};
        qzberrno = 0;
        EXPECT_EQ(send_batch(&req, 0, &reply, &auth), c.result) << c.code;
        EXPECT_EQ(qzberrno, c.err) << c.code;
        EXPECT_EQ(reply.badIndex, c.badIndex) << c.code;
        // Without a body the queue is an empty string rather than null; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(reply.queue, c.body ? "normal" : "") << c.code;
    }
    std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
    int sent = 0;
    for (auto &s : seen)
        if (s.opCode == QZBR_SUBMIT) {
            sent++;
            EXPECT_TRUE(s.hasAuth);
            EXPECT_EQ(s.authUser, auth.userName);
        }
    // Six cases make six requests, so send_batch itself does not retry, not even on 229.
    EXPECT_EQ(sent, 6);
}

TEST_F(SendTest, IntegrityDigestTheDaemonCanCheck)
{
    qzbCommIntegrityCheck = 1;
    setEnvVar_(QZB_INTEGRITY_KEY_NAME, "shared secret");
    char *callers = req.extsched;
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(77, 0));
    ASSERT_EQ(send_batch(&req, 0, &reply, &auth), 77);
    // The sent text carries the digest, yet the caller's record still points at its own extsched
    // afterwards.
    EXPECT_EQ(req.extsched, callers);

    // The daemon's side: decode the request and work the digest out again.
    qzpeer::BatchSeen s;
    for (auto &m : mbd.main().seen())
        if (m.opCode == QZBR_SUBMIT)
            s = m;
    decoded(s, [&](submitReq &got) {
        std::string ext = got.extsched;
        std::string time = std::to_string(req.submitTime);
        // The text is "0||32|", the 32 digest characters from offset 6 to 37, then the length of
        // the submit time and the time itself. A ten-digit time therefore ends it with "|10|" and
        // those ten digits.
        ASSERT_EQ(ext.substr(0, 6), "0||32|");
        EXPECT_EQ(ext.substr(38), "|" + std::to_string(time.size()) + "|" + time);
        // The digest is of the request without its extsched text; the text is put back
        // before any assertion, so that the request is released as it came.
        char keep[] = "";
        char *sentExt = std::exchange(got.extsched, keep);
        digestBytes text{};
        const int made = md5StrSubmitReq(&got, &text);
        // Room for 32 hex digits and the closing NUL.
        char hex[33] = "";
        const int digested =
            made == 0 ? genDigest(&text, &auth, static_cast<int>(got.submitTime), hex) : -1;
        // The bytes belong to the caller of md5StrSubmitReq. Since text starts zeroed, this free
        // does nothing if no bytes were made.
        free(text.bytes);
        got.extsched = sentExt;
        ASSERT_EQ(made, 0);
        ASSERT_EQ(digested, 0);
        EXPECT_EQ(ext.substr(6, 32), hex);
    });

    // Without the secret nothing leaves.
    setEnvVar_(QZB_INTEGRITY_KEY_NAME, "");
    // The request sent above is already counted, so the check compares with this number and not
    // with 0.
    int before = mbd.main().seenCount(QZBR_SUBMIT);
    EXPECT_EQ(send_batch(&req, 0, &reply, &auth), -1);
    EXPECT_EQ(qzberrno, QZBE_INTEGRITY);
    EXPECT_EQ(mbd.main().seenCount(QZBR_SUBMIT), before);
}

TEST_F(SendTest, SubmittedMessages)
{
    submitReply r{};
    char q[] = "night";
    r.queue = q;
    // The queue is called the default one unless QZB_SUB_QUEUE is set. The third case sets both an
    // interactive and a wait option and expects the waiting line twice.
    struct {
        unsigned options, options2;
        bool toStderr;
        std::string out, err;
    } cases[] = {
        {0, 0, false, "Job <5> is submitted to default queue <night>.\n", ""},
        {QZB_SUB_QUEUE, 0, false, "Job <5> is submitted to queue <night>.\n", ""},
        {QZB_SUB_INTERACTIVE, QZB_SUB2_WAIT_JOB, true, "",
         "Job <5> is submitted to default queue <night>.\n<<Waiting for dispatch ...>>\n"
         "<<Waiting for dispatch ...>>\n"},
    };
    for (auto &c : cases) {
        submitParams p{};
        p.options = c.options;
        p.options2 = c.options2;
        if (c.toStderr)
            roadtest::setEnv("DOZO_STDERR", "y");
        else
            roadtest::unsetEnv("DOZO_STDERR");
        // Both streams are captured, so text sent to the wrong one fails the check for the other.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        printSubmitMsg_(&p, 5, &r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    roadtest::unsetEnv("DOZO_STDERR");
    submitParams p{};
    p.beginTime = 86400;
    testing::internal::CaptureStderr();
    prtBETime_(&p);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, 28), "Job will be scheduled after ");
    // The date depends on the time zone, so only its length is checked: 28 for the lead, 24 for a
    // date in the style of ctime, and 1 more character, 53 in all.
    EXPECT_EQ(err.size(), 28u + 24u + 1u);
}

} // namespace
