// Usage texts: the command chosen by the option word, the pieces chosen by the batch mode, and
// the wrapper's lines.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/batch_testutil.h"
#include "batch/api/except.h"
#include "batch/api/qzberr.h"
#include "batch/submit/usage.h"

namespace
{

// Lets the writer print into captureFile's stream and returns the text, so the tests can compare
// plain strings. The mode works like two bits: 1 brings pieces such as "[-r | -rn]", 2 brings
// pieces such as "[-O]" and "[-T time_event]", and 3 brings both. The wrapper argument stays 0
// unless a test wants the wrapper's lines.
std::string usage(unsigned options, int mode, int wrapper = 0)
{
    return batchtest::captureFile([&](FILE *f) { writeSubmitUsage_(f, options, mode, wrapper); });
}

bool has(const std::string &text, const std::string &piece)
{
    // Finds the piece at any position. The tests that need a fixed start use rfind(piece, 0)
    // instead, which can match only at position 0 and so gives 0 or npos.
    return text.find(piece) != std::string::npos;
}

TEST(SubmitUsage, RestartTextWhole)
{
    // The whole text is spelled out, trailing blanks before some newlines included, so a change of
    // spacing fails here as well as a change of wording.
    const std::string expected =
        "Usage: rodadova [-h] [-V] [-x] [-f] [-N] [-B] [-q \"queue_name...\"] \n"
        "\t\t[-m \"host_name[+[pref_level]] | host_group[+[pref_level]]...]\"\n"
        "\t\t[-w 'dependency_expression'] [-b begin_time] [-t term_time]\n"
        "\t\t[-wa job_warning_action] [-wt job_action_warning_time]\n"
        "\t\t[-c [hour:]minute[/host_name|/host_model]]\n"
        "\t\t[-F file_limit] [-D data_limit]\n"
        "\t\t[-C core_limit] [-M mem_limit] \n"
        "\t\t[-W run_limit[/host_name|/host_model]] \n"
        "\t\t[-S stack_limit] [-E \"pre_exec_command [argument ...]\"]\n"
        "\t\t[-G user_group] [-g job_group] checkpoint_dir[job_ID | \"job_ID[index]\"]\n"
        "\t\t[-a additional_dari_information]\n";
    EXPECT_EQ(usage(QZB_SUB_RESTART, 1), expected);
    // Restart wins over modify, and the mode changes nothing in it.
    EXPECT_EQ(usage(QZB_SUB_RESTART | QZB_SUB_MODIFY, 3), expected);
}

TEST(SubmitUsage, ModifyTextFollowsTheBatchMode)
{
    const std::string both = usage(QZB_SUB_MODIFY, 3);
    EXPECT_EQ(both.rfind("Usage: rodi [-h] [-V] [-x | -xn] [-O]\n"
                         "\t\t[-T time_event | -Tn] [[-X except_handler] ... | -Xn]\n"
                         "\t\t[-r | -rn] [-N | -Nn] [-B | -Bn]\n",
                         0),
              0u)
        << both;
    // This piece spans a line end, so it also checks that the optional pieces are joined with the
    // right newline and tabs.
    EXPECT_TRUE(has(both, "\t\t[-L login_shell | -Ln] [-G user_group | -Gn]\n\t\t[-w depend_cond"));
    EXPECT_TRUE(has(both, "       rodi [-aps absolute_priority | -apsn] [jobId] \n"));

    const std::string batchOnly = usage(QZB_SUB_MODIFY, 1);
    // With mode 1 the first line ends straight after "[-x | -xn]": the blank before "[-O]" belongs
    // to the optional piece and goes away with it.
    EXPECT_EQ(batchOnly.rfind("Usage: rodi [-h] [-V] [-x | -xn]\n\t\t[-r | -rn]", 0), 0u);
    EXPECT_FALSE(has(batchOnly, "[-O]"));

    const std::string jsOnly = usage(QZB_SUB_MODIFY, 2);
    EXPECT_TRUE(has(jsOnly, " [-O]\n"));
    EXPECT_FALSE(has(jsOnly, "[-r | -rn]"));
    EXPECT_FALSE(has(jsOnly, "[-p process_limit | -pn]"));
}

TEST(SubmitUsage, SubmitTextFollowsTheBatchMode)
{
    const std::string batchOnly = usage(0, 1);
    EXPECT_EQ(batchOnly.rfind("Usage: dozo [-x] [-H] [-r | -rn] [-N] [-B] [-ar]", 0), 0u);
    EXPECT_TRUE(has(batchOnly, "[method=method_name]]\n\t\t[-q queue_name ...]"));
    EXPECT_FALSE(has(batchOnly, "[-T time_event]"));
    EXPECT_TRUE(has(batchOnly, "\t\t[-S stack_limit]  [-v swap_limit]\n"));
    const std::string tail = "\t\t[command [argument ...]]\n"
                             "       dozo [-pack jobs_submission_file]\n"
                             "       dozo [-h] [-V]\n";
    // Compares the end of the text. The subtraction is unsigned, so a text shorter than the tail
    // would wrap round and make substr throw std::out_of_range rather than give a plain mismatch.
    EXPECT_EQ(batchOnly.substr(batchOnly.size() - tail.size()), tail);

    const std::string jsOnly = usage(0, 2);
    EXPECT_EQ(jsOnly.rfind("Usage: dozo [-x] [-H]\n"
                           "\t\t[-T time_event] [[-X except_handler] ...]\n"
                           "\t\t[-q queue_name ...]",
                           0),
              0u)
        << jsOnly;
    EXPECT_FALSE(has(jsOnly, "[-r | -rn]"));
}

TEST(SubmitUsage, WrapperLinesComeFirst)
{
    const std::string text = usage(0, 1, 1);
    EXPECT_EQ(text.rfind("Usage: vidad [dozo_options] command [arguments]\n"
                         "vidad [-h | -V]\n\n"
                         "vidad is a wrapper around dozo",
                         0),
              0u);
    // Ties the last wrapper line to the submit text: exactly one empty line stands between them,
    // and the submit text begins as it does without the wrapper.
    EXPECT_TRUE(has(text, "QZB_TSJOB and QZM_LOGON_DESKTOP.\n\nUsage: dozo [-x] [-H]"));
    // Only the submit text has them.
    EXPECT_FALSE(has(usage(QZB_SUB_MODIFY, 1, 1), "vidad"));
}

TEST(SubmitUsage, PrintingGoesToStderrUnlessABufferIsGiven)
{
    char *buf = nullptr;
    ::testing::internal::CaptureStderr();
    // What counts is that the address of a buffer pointer is passed. The pointer itself is still
    // null here, and that alone keeps stderr empty.
    printSubmitUsage(0, &buf);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    printSubmitUsage(QZB_SUB_MODIFY, nullptr);
    // The expected text is the one for mode 1, so this check holds only while that is the batch
    // mode printSubmitUsage works with.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), usage(QZB_SUB_MODIFY, 1));
}

TEST(BadSubmitArguments, PrintTheUsageOnlyWithoutAMessageBuffer)
{
    ASSERT_EQ(initExceptTab_(), 0);
    // The handler has to be registered before the exception is raised, and the table set up before
    // that. ASSERT stops the test if either fails, since the silence checked below would then
    // prove nothing.
    ASSERT_EQ(qzb_catch("QZB_BAD_BSUBARGS", badSubArgsHandler), 0);
    char *buf = nullptr;
    badArgsContext quiet{QZB_SUB_RESTART, &buf};
    ::testing::internal::CaptureStderr();
    raiseExcept_("QZB_BAD_BSUBARGS", &quiet);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    badArgsContext loud{QZB_SUB_RESTART, nullptr};
    ::testing::internal::CaptureStderr();
    // Called directly and not through raiseExcept_, so that the handler's own return value can be
    // checked.
    EXPECT_EQ(badSubArgsHandler(&loud), 0); // and the process is still here
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("Usage: rodadova [-h]", 0), 0u) << text;
}

} // namespace
