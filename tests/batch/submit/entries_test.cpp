// Submission entries and transport retries: the QZB_DOZO_ERR_RETRY grammar, the retry of the
// configured base errors 3 seconds apart, QZB_DOZO_XDR_RETRY, and the comma refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/util.h"
#include "batch/api/qzbinit.h"
#include "batch/submit/entries.h"
#include "batch/submit/suberr.h"
#include "tests/base/lim/lim_testutil.h"

namespace
{

// Settings and counters for the submit and sleep hooks. The order of the first two members
// matters, because the table test fills them by position with Fake{failures, baseErr}.
struct Fake {
    int failures = 0; // failing calls before a success
    int baseErr = 2;
    int calls = 0;
    int pauses = 0;
};
// The hooks are plain function pointers with no context argument, so they reach their state
// through this one static object. SetUp and each table row assign a new Fake to it, which sets the
// counters back to zero.
Fake &fake()
{
    static Fake f;
    return f;
}

jobId64 fakeSubmit(submitParams *, submitReply *)
{
    fake().calls++;
    // The counter goes up before the comparison, so with failures = 3 calls one to three fail and
    // the fourth succeeds.
    if (fake().calls <= fake().failures) {
        // Both error variables are set: qzberrno holds QZBE_QZMLIB for every failure, while
        // qzerrno carries the base number that decides whether the retry list applies.
        qzerrno = fake().baseErr;
        qzberrno = QZBE_QZMLIB;
        return -1;
    }
    // The value is 12884901900; an id squeezed into 32 bits would come back as 12.
    return (static_cast<jobId64>(3) << 32) | 12; // an array element's id comes back whole
}

// Checks the requested pause and counts it without sleeping, so the row with 51 calls does not
// take two and a half minutes.
void countPause(int seconds)
{
    EXPECT_EQ(seconds, 3);
    fake().pauses++;
}

// The table entry is treated as heap memory: the old value is freed and the new one duplicated.
// NULL leaves the parameter unset.
void setRetry(const char *value)
{
    free(batchConfParams[BP_QZB_DOZO_ERR_RETRY].value);
    batchConfParams[BP_QZB_DOZO_ERR_RETRY].value = value != nullptr ? strdup(value) : nullptr;
}

class RetryTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        qzbInitReset_();
        subRetrySetSubmit_(fakeSubmit);
        subRetrySetSleep_(countPause);
        fake() = Fake{};
        limtest::unsetEnv("QZB_DOZO_XDR_RETRY");
    }
    void TearDown() override
    {
        // NULL takes the test hooks out again, so that later tests in the same program do not run
        // into them.
        subRetrySetSubmit_(nullptr);
        subRetrySetSleep_(nullptr);
        setRetry(nullptr);
        limtest::unsetEnv("QZB_DOZO_XDR_RETRY");
        qzbInitReset_();
    }
    submitParams p{};
    submitReply r{};
};

TEST_F(RetryTest, RetryGrammar)
{
    // A missing or negative count gives 5 retries, and 80 is cut to 50. Without a usable ERR_TYPE
    // the result is 0 and no list, whatever the count says. The two sections may come in either
    // order, and trailing words are ignored.
    struct {
        const char *value;
        int count;
        const char *types;
    } cases[] = {
        {"RETRY_CNT[10] ERR_TYPE[BAD_XDR MSG_SYS]", 10, "BAD_XDR MSG_SYS"},
        {"ERR_TYPE[MSG_SYS]", 5, "MSG_SYS"},
        {"RETRY_CNT[80] ERR_TYPE[INTERNAL]", 50, "INTERNAL"},
        {"RETRY_CNT[3]", 0, nullptr},
        {"ERR_TYPE[NOPE] RETRY_CNT[4]", 0, nullptr},
        {"RETRY_CNT[-2] ERR_TYPE[BAD_XDR]", 5, "BAD_XDR"},
        {"ERR_TYPE[MSG_SYS] RETRY_CNT[7] junk", 7, "MSG_SYS"},
    };
    for (auto &c : cases) {
        setRetry(c.value);
        char *types = nullptr;
        EXPECT_EQ(getRetryTimesAndTypes(&types), c.count) << c.value;
        if (c.types == nullptr) {
            EXPECT_EQ(types, nullptr) << c.value;
        } else {
            EXPECT_STREQ(types, c.types) << c.value;
        }
        // The list is the caller's to free; for the refused rows it is NULL, which free accepts.
        free(types);
    }
    setRetry(nullptr);
    char *types = nullptr;
    EXPECT_EQ(getRetryTimesAndTypes(&types), 0);
    // Number 2 matches only while MSG_SYS is in the list, and a NULL list matches nothing.
    EXPECT_EQ(isRetryErrorType("BAD_XDR MSG_SYS", 2), 1);
    EXPECT_EQ(isRetryErrorType("BAD_XDR", 2), 0);
    EXPECT_EQ(isRetryErrorType("BAD_XDR", 12), 0);
    EXPECT_EQ(isRetryErrorType(nullptr, 1), 0);
}

TEST_F(RetryTest, TransportErrorsRetriedAsConfigured)
{
    // The calls column is one first try plus the retries: 5 by default gives 6, the cap of 50
    // gives 51, and QZB_DOZO_XDR_RETRY=7 gives 8. Base error 12 is not covered by MSG_SYS, so it
    // ends after one call. An XDR retry value of "0" behaves like 5.
    struct {
        const char *retry;
        const char *xdrRetry;
        int failures, baseErr;
        int calls;
        bool ok;
    } cases[] = {
        {"ERR_TYPE[MSG_SYS]", nullptr, 3, 2, 4, true},
        {"ERR_TYPE[MSG_SYS]", nullptr, 100, 2, 6, false},
        {"RETRY_CNT[80] ERR_TYPE[INTERNAL]", nullptr, 100, 83, 51, false},
        {"ERR_TYPE[MSG_SYS]", nullptr, 100, 12, 1, false},
        {nullptr, nullptr, 100, 2, 1, false},
        {nullptr, "7", 100, 1, 8, false},
        {nullptr, "0", 100, 1, 6, false},
    };
    for (auto &c : cases) {
        setRetry(c.retry);
        if (c.xdrRetry != nullptr)
            limtest::setEnv("QZB_DOZO_XDR_RETRY", c.xdrRetry);
        else
            limtest::unsetEnv("QZB_DOZO_XDR_RETRY");
        fake() = Fake{c.failures, c.baseErr};
        jobId64 id = qzb_submit_withretry(&p, &r);
        EXPECT_EQ(fake().calls, c.calls) << (c.retry ? c.retry : c.xdrRetry);
        // Pauses lie between calls only; there is none after the last one, whether it succeeded or
        // failed.
        EXPECT_EQ(fake().pauses, c.calls - 1);
        EXPECT_EQ(id, c.ok ? ((static_cast<jobId64>(3) << 32) | 12) : -1);
    }
}

TEST_F(RetryTest, CommaInTheSelectSectionIsRefused)
{
    free(batchConfParams[BP_QZB_DOZO_REJECT_COMMA].value);
    batchConfParams[BP_QZB_DOZO_REJECT_COMMA].value = strdup("Y");
    char bad[] = "select[a,b] order[r15s]";
    p.resReq = bad;
    // The refusal comes before any submission, as the zero call count shows. It concerns only
    // commas inside select[...]: the second string has one in rusage and goes through.
    EXPECT_EQ(qzb_submitEntry(&p, &r), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_RESREQ);
    EXPECT_EQ(fake().calls, 0);
    char good[] = "select[a] rusage[mem=1,swp=2]";
    p.resReq = good;
    EXPECT_GT(qzb_submitEntry(&p, &r), 0);
    EXPECT_EQ(fake().calls, 1);
}

} // namespace
