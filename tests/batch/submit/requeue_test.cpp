// Requeue exit values checked in each place's style and parsed into a submission's entries;
// warning periods and the checkpoint action's signal name.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/qzberr.h"
#include "batch/submit/jobcontrols.h"
#include "batch/submit/requeue.h"

namespace
{

class Requeue : public LogSinkTest
{
  protected:
    struct Result {
        int rc;
        std::string text; // "<none>" when nothing was delivered
        int err;
    };
    static Result check(const char *list, int mode)
    {
        char *out = nullptr;
        // Cleared first, because the tests expect 0 after a list that passes, and an earlier error
        // would otherwise remain.
        qzberrno = 0;
        const int rc = requeueEValuesCheck(&out, list, "qzb.queues", "night", 12, mode);
        // The text is copied into the result before the buffer is freed.
        Result r{rc, out != nullptr ? out : "<none>", qzberrno};
        free(out);
        return r;
    }
};

// Builds the queue style message for one bad word, without a newline, so that a case can join
// several.
std::string q(const char *what, const char *word)
{
    return std::string("requeueEValuesCheck: File qzb.queues in section Queue ending at line "
                       "12: requeue exit value <") +
           word + "> for queue <night> " + what + "; ignoring";
}

TEST_F(Requeue, QueueListsAreRewrittenAndReported)
{
    struct Case {
        const char *list;
        int rc;
        const char *text;
        std::string message;
    };
    // A bad word is left out and the rest is kept: "1 2 1" fails with -1 but still delivers "1 2".
    // Only when no value is left is nothing delivered, and a second message then quotes the whole
    // list. A repeated 0 is not reported, "all" is case-sensitive, and parentheses come back with
    // spaces around the values.
    const Case cases[] = {
        {"1 2 1", -1, "1 2", q("is repeated", "1")},
        {"all ~5 ~10", 0, "all ~5 ~10", ""},
        {"~5", -1, "<none>",
         q("without \"all\"", "~5") +
             "\nrequeueEValuesCheck: File qzb.queues in section Queue ending at line 12: No "
             "valid requeue exit values <~5> for queue <night>; ignoring"},
        {"all 5", -1, "all", q("with \"all\"", "5")},
        {"EXCLUDE(5) all ~3", 0, "EXCLUDE( 5 ) all ~3", ""},
        {"EXCLUDE(all ~4) 7", 0, "EXCLUDE( all ~4 ) 7", ""},
        {"all all", -1, "all", q("is repeated", "all")},
        {"0 0", 0, "0 0", ""},
        {"allx all ~5", -1, "all ~5", q("is not an integer between 0-255", "allx")},
        {"256 -1 ALL", -1, "<none>",
         q("is not an integer between 0-255", "256") + "\n" +
             q("is not an integer between 0-255", "-1") + "\n" +
             q("is not an integer between 0-255", "ALL") +
             "\nrequeueEValuesCheck: File qzb.queues in section Queue ending at line 12: No "
             "valid requeue exit values <256 -1 ALL> for queue <night>; ignoring"},
    };
    for (const Case &c : cases) {
        // The log gathers messages across cases, so it is emptied before each one.
        clearLog();
        const Result r = check(c.list, REQUEUE_MODE_QUEUE);
        EXPECT_EQ(r.rc, c.rc) << c.list;
        EXPECT_EQ(r.text, c.text) << c.list;
        // The error is 98 even when a shortened list was delivered.
        EXPECT_EQ(r.err, c.rc == 0 ? 0 : 98) << c.list;
        EXPECT_EQ(logged(), c.message.empty() ? "" : c.message + "\n") << c.list;
    }
}

TEST_F(Requeue, ProfileAndParameterStyles)
{
    check("1 1", REQUEUE_MODE_APP);
    EXPECT_EQ(logged(), "requeueEValuesCheck: REQUEUE_EXIT_VALUES <1> of application profile "
                        "<night> in qzb.applications is repeated; ignoring\n");
    const char p2[] = "requeueEValuesCheck: File qzb.queues in the Parameters section ending at "
                      "line 12: Requeue exit value <%s> must be an integer between 1-98 or "
                      "100-255; ignoring";
    // "EXCLUDE(" is the word as the splitter returns it, parenthesis included; the list passed for
    // it is "EXCLUDE(3)".
    for (const char *word : {"0", "99", "EXCLUDE("}) {
        clearLog();
        char expected[512];
        snprintf(expected, sizeof expected, p2, word);
        const Result r =
            check(word == std::string("EXCLUDE(") ? "EXCLUDE(3)" : word, REQUEUE_MODE_PARAMS);
        EXPECT_EQ(r.rc, -1) << word;
        EXPECT_NE(logged().find(expected), std::string::npos) << logged();
    }
    clearLog();
    EXPECT_EQ(check("100", REQUEUE_MODE_PARAMS).rc, 0);
    const Result all5 = check("all 5", REQUEUE_MODE_PARAMS);
    EXPECT_EQ(all5.text, "all");
    EXPECT_NE(logged().find("The value \"all\" overrides the specific exit value <5>"),
              std::string::npos);
}

TEST_F(Requeue, SubmissionStopsAtTheFirstProblem)
{
    struct Case {
        const char *list;
        int err;
        const char *stderrText;
    };
    // The first bad word ends the check: it goes to stderr with ": " after it, no list is
    // delivered, and the error number tells the reason. "EXCLUDE (3)" fails because the keyword
    // counts only with the parenthesis directly after it.
    const Case cases[] = {
        {"256", 299, "256: "}, {"EXCLUDE (3)", 333, "EXCLUDE: "},
        {"1 1", 300, "1: "},   {"all 7", 301, "7: "},
        {"~7", 302, "~7: "},   {"all all", 300, "all: "},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        const Result r = check(c.list, REQUEUE_MODE_SUBMIT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.list;
        EXPECT_EQ(r.rc, -1) << c.list;
        EXPECT_EQ(r.err, c.err) << c.list;
        EXPECT_EQ(r.text, "<none>") << c.list;
    }
    EXPECT_EQ(logged(), "");
}

TEST_F(Requeue, ParsedEntries)
{
    requeueExitValue *e = nullptr;
    // The count includes a closing entry with exclude 255, so four values give 5. "~2" is stored
    // as -2 and "all" as INT_MAX.
    ASSERT_EQ(parseRequeueEValues(&e, "1 ~2 EXCLUDE(3) all", nullptr, REQUEUE_MODE_SUBMIT), 5);
    const int kinds[] = {0, 0, 1, 0, 255};
    const int values[] = {1, -2, 3, INT_MAX};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(e[i].exclude, kinds[i]) << i;
    // One entry less than above: for the closing entry only exclude is checked.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].exitValue, values[i]) << i;
        EXPECT_EQ(e[i].mark, 1) << i;
    }
    free(e);
    ASSERT_EQ(parseRequeueEValues(&e, "~0", nullptr, REQUEUE_MODE_SUBMIT), 2);
    // Minus zero would be the same as 0, so "~0" has a value of its own, INT_MAX - 1.
    EXPECT_EQ(e[0].exitValue, INT_MAX - 1);
    free(e);
    // A repeated 0 passes the check but not the parse.
    char *text = nullptr;
    ASSERT_EQ(requeueEValuesCheck(&text, "0 0", nullptr, nullptr, 0, REQUEUE_MODE_SUBMIT), 0);
    EXPECT_EQ(parseRequeueEValues(&e, text, nullptr, REQUEUE_MODE_SUBMIT), -1);
    EXPECT_EQ(qzberrno, 300);
    free(text);
    // Twenty values grow the array past its first room.
    std::string many;
    for (int i = 1; i <= 20; ++i)
        many += std::to_string(i) + " ";
    // Twenty values and the closing entry; the last value and the end mark are checked because
    // they lie in the grown part.
    ASSERT_EQ(parseRequeueEValues(&e, many.c_str(), nullptr, REQUEUE_MODE_SUBMIT), 21);
    EXPECT_EQ(e[19].exitValue, 20);
    EXPECT_EQ(e[20].exclude, 255);
    free(e);
    // Outside submission a bad word is flagged and passed over.
    int error = 0;
    // "x9" and 300 are no valid values and the second 5 is a repeat, so one value and the closing
    // entry remain. The call succeeds, and the problem shows only in the error flag.
    ASSERT_EQ(parseRequeueEValues(&e, "5 x9 5 300", &error, REQUEUE_MODE_PARAMS), 2);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(e[0].exclude, 1);
    free(e);
}

TEST_F(Requeue, WordsSplitAtParentheses)
{
    char text[] = "EXCLUDE(5 6) x)";
    char *cursor = text;
    std::string words;
    while (const char *w = getNextWordParen(&cursor))
        words += std::string(w) + "|";
    // An opening parenthesis stays with the word before it, while a closing one is a word of its
    // own even without a space in front.
    EXPECT_EQ(words, "EXCLUDE(|5|6|)|x|)|");
}

TEST(JobControls, DurationsAndCheckpointSignal)
{
    // Plain numbers are minutes, "h:m" is hours and minutes, and the result is seconds: "1:30" is
    // 90 minutes, 5400. Minutes must stay below INT_MAX / 60 = 35791394 and hours below INT_MAX /
    // 3600 = 596523. "596522:79" keeps to the hour limit, but its sum of 2147483940 is past
    // INT_MAX, so it gives -1, as do zero and the empty text.
    const std::pair<const char *, int> cases[] = {
        {"5", 300},       {"1:30", 5400},    {"35791393", 2147483580},
        {"35791394", -1}, {"0", -1},         {"596522:0", 2147479200},
        {"596523:0", -1}, {"1:0", 3600},     {"x1", -1},
        {"1:-1", -1},     {"596522:79", -1}, {"", -1},
    };
    for (const auto &[text, seconds] : cases) {
        std::string copy = text;
        EXPECT_EQ(parseDuration(copy.data()), seconds) << text;
        // The parser takes a writable string but must leave it as it was.
        EXPECT_EQ(copy, text);
    }
    char *sig = mapChkpntToSig("CHKPNT");
    EXPECT_STREQ(sig, "SIG_CHKPNT");
    // The result belongs to the caller in both cases, also when the name comes back unchanged.
    free(sig);
    sig = mapChkpntToSig("SIGUSR1");
    EXPECT_STREQ(sig, "SIGUSR1");
    free(sig);
}

} // namespace
