// Batch error texts: table rows, the unknown-number form, the composed texts of 53 and 54
// and the printing functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/errors.h"
#include "batch/api/qzberr.h"

namespace
{

// Pairs an error number with its exact text. The comparison is character by character, so double
// blanks and percent signs count.
struct Row {
    int number;
    const char *text;
};

// Rows with a reason to be checked: ends of the table, rows holding quotes, percent signs,
// a double blank, the rows whose placeholder names another number, and the unnamed rows.
const Row rows[] = {
    {0, "No error"},
    {1, "No matching job found"},
    {5, "Error 5"},
    {55, "Cannot allocate memory"},
    {65, "Connection refused by server"},
    {73, "Error 73"},
    {107, "Error 107"},
    {117, "Calendar in use, changing state to 'void'."},
    {147, "No host group defined in the system"},
    {172, "Host group with only \"all\" or \"allremote\" specified as first execution host"},
    {174, "\"others\" specified as first execution host"},
    {244, "Error 244"},
    {245, "Error 245"},
    {264, "Current sampling period has already been set to %%s,seconds. Ignored..."},
    {266, "Job is in an absolute priority enabled queue.  Cannot btop/bbot."},
    {284, "Error 284"},
    {359, "Error 343"},
    {375, "You cannot specify a number of hosts with -m option that exceeds the value of "
          "QZB_MAX_ASKED_HOSTS_NUMBER in qzm.conf"},
    {403, "\"||\" is used in rusage[] for the queue resource requirement. It is in conflict "
          "with the job level compound resource requirement"},
    {432, ""},
    {437, "Performance metrics logging is already enabled"},
};

// The texts depend on three process-wide numbers, so they are cleared after each test to keep one
// test's failure state out of the next.
class BatchErrors : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        qzberrno = 0;
        qzerrno = 0;
        errno = 0;
    }
};

TEST_F(BatchErrors, TableRowsAreReturnedAsTheyStand)
{
    for (const Row &r : rows) {
        qzberrno = r.number;
        // The row's own text wins over the number asked for: 359 yields "Error 343". Row 264 keeps
        // both percent signs, since the text is not run through a formatter here.
        EXPECT_STREQ(qzb_sysmsg(), r.text) << "number " << r.number;
        EXPECT_EQ(qzberrno, r.number) << "qzb_sysmsg changed the number";
    }
}

TEST_F(BatchErrors, EveryNumberOfTheTableHasAText)
{
    // QZBE_NERR is the exclusive upper bound. The loop asks only for a non-null text outside the
    // unknown form, so the empty text of 432 passes.
    for (int n = 0; n < QZBE_NERR; ++n) {
        qzberrno = n;
        const char *text = qzb_sysmsg();
        ASSERT_NE(text, nullptr) << n;
        EXPECT_EQ(std::string(text).find("Unknown batch system error"), std::string::npos) << n;
    }
}

TEST_F(BatchErrors, NumbersOutsideTheTableGetTheUnknownForm)
{
    // 438 follows directly on 437, the highest row checked above, so it catches a bound that is
    // off by one; -1 catches a check that tests only the upper end.
    for (int n : {438, -1, 100000}) {
        qzberrno = n;
        EXPECT_EQ(std::string(qzb_sysmsg()),
                  "Unknown batch system error number " + std::to_string(n));
        EXPECT_EQ(qzberrno, n);
    }
}

TEST_F(BatchErrors, SystemCallFailureCarriesTheSystemText)
{
    qzberrno = QZBE_SYS_CALL;
    errno = 0;
    // With errno at 0 the fallback text follows the colon without a blank, while a real system
    // text has one. Both forms are compared exactly.
    EXPECT_STREQ(qzb_sysmsg(), "System call failed:unknown system error 0");
    errno = ENOENT;
    EXPECT_EQ(std::string(qzb_sysmsg()), std::string("System call failed: ") + strerror(ENOENT));
    // Composing the text must leave errno alone, or a second request for the same failure would
    // name another cause.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(BatchErrors, LibraryCallFailureCarriesTheBaseText)
{
    qzberrno = QZBE_QZMLIB;
    qzerrno = QZE_NO_MEM;
    EXPECT_STREQ(qzb_sysmsg(), "Failed in an QZM library call: Memory allocation failed");
    // Only qzerrno changes between the two calls, and the tail of the text changes with it, so the
    // text has to be composed anew on each call.
    qzerrno = QZE_LIM_DOWN;
    EXPECT_STREQ(qzb_sysmsg(), "Failed in an QZM library call: LIM is down; try later");
}

TEST_F(BatchErrors, PrintingFunctionsWriteTheCurrentText)
{
    struct Case {
        int number;
        const char *msg;
        int kind; // 0 perror, 1 without newline
        const char *expected;
    };
    // An empty text still gets its prefix and newline, giving "x: " and a line end. A null message
    // drops the prefix together with its colon. The row for 264 shows that the text is printed as
    // data: used as a format, "%%s" would come out as "%s".
    const Case cases[] = {
        {432, "x", 0, "x: \n"},
        {18, nullptr, 0, "No such queue\n"},
        {18, "qzb_queueinfo", 1, "qzb_queueinfo: No such queue"},
        {264, nullptr, 0,
         "Current sampling period has already been set to %%s,seconds. Ignored...\n"},
    };
    for (const Case &c : cases) {
        qzberrno = c.number;
        ::testing::internal::CaptureStderr();
        if (c.kind == 0)
            qzb_perror(c.msg);
        else
            qzb_perrorNoNewline(c.msg);
        // Fetching the captured output also ends the capture, which has to happen in each round
        // before the next one may start.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.number;
    }
}

TEST_F(BatchErrors, PrintErrorTextPrintsTheGivenText)
{
    ::testing::internal::CaptureStderr();
    // The last argument does not cut the text: nine characters are printed whole with 7, and
    // "alone" is printed whole with 0.
    qzb_printErrorText("cmd", "some text", 7);
    qzb_printErrorText(nullptr, "alone", 0);
    // Without a text only the prefix is written, and no newline follows it.
    qzb_printErrorText("only", nullptr, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cmd: some text\nalone\nonly: ");
}

TEST_F(BatchErrors, ErrorTextAllocJoinsMessageAndText)
{
    qzberrno = 1;
    // Both results are held at once and freed separately, so each call must return its own heap
    // block, which the caller owns.
    char *with = qzb_errorTextAlloc("bjobs");
    char *without = qzb_errorTextAlloc(nullptr);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_STREQ(with, "bjobs: No matching job found");
    EXPECT_STREQ(without, "No matching job found");
    free(with);
    free(without);
    // 53 is the library-call failure, so the message goes in front of a text that is itself
    // composed from qzerrno: "m: ", then the fixed part, then the memory error.
    qzberrno = 53;
    qzerrno = QZE_NO_MEM;
    char *composed = qzb_errorTextAlloc("m");
    EXPECT_STREQ(composed, "m: Failed in an QZM library call: Memory allocation failed");
    free(composed);
}

} // namespace
