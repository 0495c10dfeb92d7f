// Batch signals: names and codes both ways, the delivered signal with and without actions,
// the terminate and suspend classes and the reason flags.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "batch/conf/batchsig.h"

namespace
{

// Pins the mapping between signal names and codes, the choice of the signal to deliver, the code
// ranges of the terminate and suspend classes, and the lookup of reason flags. Each test calls the
// functions directly with fixed inputs and shares no state with the others.
TEST(BatchSig, NamesToCodes)
{
    // Matching is case-sensitive, and "KILL" and "SIGKILL" give the same code. A failed lookup
    // gives INT_MAX because negative results such as -1 are real codes.
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"SIG_TERM_CTRL_PID", -30},
        {"SIG_SUSP_USER", -4},
        {"sig_susp_user", INT_MAX},
        {"SIGKILL", 7},
        {"KILL", 7},
        {"0", INT_MAX},
        {"SIG_NULL", -65535},
        {"SIG_CHKPNT", -1},
        {"", INT_MAX},
        {"SIG_KILL_REQUEUE", -23},
        {"NO_SUCH", INT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(batchSigFromName(c.name), c.code) << c.name;
    EXPECT_EQ(batchSigFromName(nullptr), INT_MAX);
}

TEST(BatchSig, CodesToNames)
{
    // The mapping does not round-trip for SIG_NULL: code -26 has that name, but the name gives
    // -65535, which itself reads "UNKNOWN".
    struct Case {
        int code;
        const char *name;
    } cases[] = {
        {-30, "SIG_TERM_CTRL_PID"}, {-1, "SIG_CHKPNT"}, {-65535, "UNKNOWN"},
        {-31, "UNKNOWN"},           {-26, "SIG_NULL"},  {-4, "SIG_SUSP_USER"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(batchSigToName(c.code), c.name) << c.code;
}

TEST(BatchSig, DeliveredSignal)
{
    // An empty action counts as none, so -5 becomes 16 either way. With SIG_DELETE_JOB it becomes
    // -3, while an unknown action leaves -5 unchanged.
    struct Case {
        int code;
        const char *action;
        int local;
    } cases[] = {
        {-5, nullptr, 16},
        {-5, "", 16},
        {-5, "SIG_CHKPNT", -5},
        {-5, "SIG_DELETE_JOB", -3},
        {-5, "SIG_CHKPNT_COPY", -5},
        {-5, "bogus", -5},
        {-23, "KILL", -23},
        {-26, nullptr, -65535},
        {-27, nullptr, -27},
        {-9, nullptr, 15},
        {-14, nullptr, 7},
        {-14, "STOP", 16},
        {3, "KILL", 3},
        {-1, "KILL", -1},
        {-31, nullptr, -31},
    };
    for (const Case &c : cases)
        EXPECT_EQ(batchSigToLocal(c.code, c.action), c.local)
            << c.code << " " << (c.action ? c.action : "(none)");
}

TEST(BatchSig, Classes)
{
    // The range runs past both ends of the classes, so the gap at -26 and -27 and the neighbours
    // of each boundary are tested too.
    for (int code = -35; code <= 2; code++) {
        const bool term =
            code == -3 || (code <= -14 && code >= -25) || (code <= -28 && code >= -30);
        EXPECT_EQ(isTerminateSig(code), term ? 1 : 0) << code;
        EXPECT_EQ(isSuspendSig(code), code <= -4 && code >= -8 ? 1 : 0) << code;
    }
    EXPECT_EQ(isTerminateSig(-23), 1);
    EXPECT_EQ(isTerminateSig(-26), 0);
    EXPECT_EQ(isSuspendSig(-9), 0);
}

TEST(BatchSig, ReasonFlags)
{
    reasonFlags flags{1, 0, 1, 0};
    EXPECT_EQ(reasonFlagSet(&flags, "USER"), 1);
    EXPECT_EQ(reasonFlagSet(&flags, "LOAD"), 0);
    EXPECT_EQ(reasonFlagSet(&flags, "PREEMPT"), 1);
    EXPECT_EQ(reasonFlagSet(&flags, "WINDOW"), 0);
    EXPECT_EQ(reasonFlagSet(&flags, "user"), 0);
    // An unknown name gives 0 even with every flag set.
    reasonFlags all{1, 1, 1, 1};
    EXPECT_EQ(reasonFlagSet(&all, "OTHER"), 0);
}

} // namespace
