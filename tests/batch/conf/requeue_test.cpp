// Requeue exit value lists: the check and its rewritten text in the four modes, and the parse
// into submission entries.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/runtime/logsink_fixture.h"
#include "batch/api/qzberr.h"
#include "batch/conf/requeue.h"

namespace
{

// Runs the check with a fixed file, queue name and line number, so that the expected messages can
// be spelled out in full. The log capture comes from the base fixture.
class Requeue : public LogSinkTest
{
  protected:
    struct Result {
        int rc;
        std::string text; // "<none>" when no text was delivered
    };
    static Result check(const char *list, int mode)
    {
        char *out = nullptr;
        const int rc = requeueEValuesCheck(&out, list, "qzb.queues", "normal", 12, mode);
        Result r{rc, out != nullptr ? out : "<none>"};
        free(out);
        return r;
    }
};

TEST_F(Requeue, CheckAcrossModes)
{
    // A result of -1 need not mean that nothing is usable: in mode 0, "1 2 1" logs the repeated 1
    // and still delivers "1 2". In mode 2 the refused lists deliver no text, and qzberrno tells
    // the reasons apart. A repeated 0 is accepted in mode 0, while a repeated 1 is not.
    struct Case {
        const char *list;
        int mode;
        int rc;
        const char *text;
        int err; // qzberrno afterwards, -1 for not checked
        const char *message;
    } cases[] = {
        {"1 2 1", 0, -1, "1 2", 98,
         "requeueEValuesCheck: File qzb.queues in section Queue ending at line 12: requeue exit "
         "value <1> for queue <normal> is repeated; ignoring"},
        {"all ~5 ~10", 0, 0, "all ~5 ~10", -1, nullptr},
        {"~5", 0, -1, "<none>", 98, "No valid requeue exit values <~5> for queue <normal>"},
        {"all 5", 0, -1, "all", 98, "requeue exit value <5> for queue <normal> with \"all\""},
        {"EXCLUDE(5) all ~3", 0, 0, "EXCLUDE( 5 ) all ~3", -1, nullptr},
        {"EXCLUDE(all ~4) 7", 0, 0, "EXCLUDE( all ~4 ) 7", -1, nullptr},
        {"all all", 0, -1, "all", 98, "requeue exit value <all> for queue <normal> is repeated"},
        {"0 0", 0, 0, "0 0", -1, nullptr},
        {"allx all ~5", 0, -1, "all ~5", 98, "<allx> for queue <normal> is not an integer"},
        {"256", 1, -1, "<none>", 98,
         "requeueEValuesCheck: REQUEUE_EXIT_VALUES <256> of application profile <normal> in "
         "qzb.applications is not an integer between 0-255; ignoring"},
        {"0 99 100", 3, -1, "100", 98,
         "Requeue exit value <99> must be an integer between 1-98 or 100-255; ignoring"},
        {"EXCLUDE(3)", 3, -1, "3", 98, "Requeue exit value <EXCLUDE(> must be an integer"},
        {"all 5", 3, -1, "all", 98, "The value \"all\" overrides the specific exit value <5>"},
        {"256", 2, -1, "<none>", 299, nullptr},
        {"EXCLUDE (3)", 2, -1, "<none>", 333, nullptr},
        {"1 1", 2, -1, "<none>", 300, nullptr},
        {"all 4", 2, -1, "<none>", 301, nullptr},
        {"~4", 2, -1, "<none>", 302, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.list) + " mode " + std::to_string(k.mode));
        // The log and the error code carry over from one case to the next, so both are cleared
        // before each check.
        lines().clear();
        qzberrno = 0;
        const Result r = check(k.list, k.mode);
        EXPECT_EQ(r.rc, k.rc);
        EXPECT_EQ(r.text, k.text);
        if (k.err >= 0) {
            EXPECT_EQ(qzberrno, k.err);
        }
        if (k.message != nullptr) {
            EXPECT_NE(logged().find(k.message), std::string::npos) << logged();
        }
    }
}

TEST_F(Requeue, ManyRepeatedZerosStayBounded)
{
    // Mode 0 keeps repeated zeros, so dropping duplicates does not shorten this list of 6000
    // characters; the text delivered must still stay within 4095.
    std::string list;
    for (int i = 0; i < 3000; i++)
        list += "0 ";
    const Result r = check(list.c_str(), 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_LE(r.text.size(), 4095u);
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(Requeue, ParseEntries)
{
    requeueExitValue *e = nullptr;
    int flag = 0;
    // Four values give 5, because the count includes a closing entry whose exclude is 255.
    ASSERT_EQ(parseRequeueEValues(&e, "1 ~2 EXCLUDE(3) all", &flag, 2), 5);
    // Pairs of exclude and exit value: "~2" is stored as -2, EXCLUDE(3) as 3 with exclude set, and
    // "all" as INT_MAX.
    const int want[][2] = {{0, 1}, {0, -2}, {1, 3}, {0, INT_MAX}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(e[i].exclude, want[i][0]);
        EXPECT_EQ(e[i].exitValue, want[i][1]);
        EXPECT_EQ(e[i].mark, 1);
    }
    EXPECT_EQ(e[4].exclude, 255);
    free(e);
    ASSERT_EQ(parseRequeueEValues(&e, "~0", nullptr, 2), 2);
    // Zero has no negative form, so "~0" gets a value of its own, one below the INT_MAX that
    // stands for "all".
    EXPECT_EQ(e[0].exitValue, 2147483646);
    free(e);
    std::string twenty;
    for (int i = 1; i <= 20; i++)
        twenty += std::to_string(i) + " ";
    ASSERT_EQ(parseRequeueEValues(&e, twenty.c_str(), nullptr, 2), 21);
    EXPECT_EQ(e[19].exitValue, 20);
    free(e);
    // Here the repeated zero is refused, with the same code that the check gives for "1 1" in mode
    // 2.
    EXPECT_EQ(parseRequeueEValues(&e, "0 0", nullptr, 2), -1);
    EXPECT_EQ(qzberrno, 300);
    // Mode 3 accepts the repeated zero and sets the flag. The plain 5 comes out with exclude 1,
    // where mode 2 gives a plain value exclude 0.
    ASSERT_EQ(parseRequeueEValues(&e, "5 0 0", &flag, 3), 3);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(e[0].exclude, 1);
    free(e);
}

} // namespace
