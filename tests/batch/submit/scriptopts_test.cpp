// Option lines of job scripts: which lines count, quoting and trailing comments, values the
// record already holds, and options a script may not give.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/except.h"
#include "batch/submit/scriptopts.h"
#include "batch/submit/subopts.h"

namespace fs = std::filesystem;

namespace
{

// Feeds small scripts to the option parser and checks what lands in the submission record. read()
// writes a script to a file, parses it into the shared record p and keeps the message in msg; it
// returns &p on success and null on a refusal. The record is not reset between reads of one test,
// so a later read sees what an earlier one set. SetUp must fill the exception table before it
// registers the handler for bad arguments, and TearDown empties the table again.
class ScriptOpts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(initExceptTab_(), 0);
        ASSERT_EQ(qzb_catch("QZB_BAD_BSUBARGS", badSubArgsHandler), 0);
        for (int &l : p.rLimits)
            l = -1;
        // The test's own name is part of the path, so two different tests do not write the same
        // script.
        path = fs::temp_directory_path() /
               ("qz_script_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override
    {
        releaseSubmitParams_(&p);
        fs::remove(path);
        exceptTabReset_();
    }
    submitParams *read(const std::string &script)
    {
        // Binary mode keeps the CRLF line ends as given, and the unnamed stream closes at the end
        // of this statement, so the parser finds the whole text on disk.
        std::ofstream(path, std::ios::binary) << script;
        msg.assign(SUBOPT_MSG_SIZE, '\0');
        char *b = msg.data();
        submitParams *r = parseOptFile_(path.string().c_str(), &p, &b);
        // Cuts the buffer at its first NUL, so that msg compares equal to the plain message text.
        msg = msg.c_str();
        return r;
    }
    submitParams p{};
    fs::path path;
    std::string msg;
};

TEST_F(ScriptOpts, OptionLinesWhereverTheyStand)
{
    // Options are taken after a byte order mark, with CRLF ends, after commands and on an indented
    // line. The #BSUBX line is passed over, or the queue would be "other".
    ASSERT_EQ(read("\xEF\xBB\xBF#!/bin/sh\r\n"
                   "#DOZO -q night\r\n"
                   "echo start\n"
                   "#BSUBX -q other\n"
                   "# DOZO q\n"
                   "#DOZO\n"
                   "#  DOZO -J 'a b' # the name\n"
                   "sleep 1\n"
                   "  #DOZO -oo out.log -n 2\n"),
              &p)
        << msg;
    EXPECT_STREQ(p.queue, "night");
    EXPECT_STREQ(p.jobName, "a b");
    EXPECT_STREQ(p.outFile, "out.log");
    EXPECT_TRUE(p.options2 & QZB_SUB2_OUT_FILE_REPLACE);
    EXPECT_EQ(p.numProcessors, 2);
}

TEST_F(ScriptOpts, RecordValuesWinAndEmptyScriptsSucceed)
{
    p.queue = const_cast<char *>("cmdline");
    // The option bit marks the queue as already given, so the script's -q is passed over while -M
    // on the same line still applies.
    p.options = QZB_SUB_QUEUE;
    ASSERT_EQ(read("#DOZO -q script -M 10\n"), &p);
    EXPECT_STREQ(p.queue, "cmdline");
    EXPECT_EQ(p.rLimits[5], 10);
    unsigned before = p.options;
    ASSERT_EQ(read("#!/bin/sh\necho hi\n"), &p);
    EXPECT_EQ(p.options, before);
}

TEST_F(ScriptOpts, UnclosedQuoteEndsTheOptions)
{
    // The words before the open quote are kept and the parse succeeds; -q x stands behind the
    // quote and is dropped, so no queue is set.
    ASSERT_EQ(read("#DOZO -J job1 'open -q x\n"), &p) << msg;
    EXPECT_STREQ(p.jobName, "job1");
    EXPECT_EQ(p.queue, nullptr);
}

TEST_F(ScriptOpts, RefusedScripts)
{
    EXPECT_EQ(read("#DOZO -app prof\n"), nullptr); // not a script option: a bad argument
    EXPECT_NE(msg.find("illegal option -- app"), std::string::npos) << msg;
    EXPECT_EQ(read("#DOZO -n 0\n"), nullptr);
    EXPECT_EQ(msg, "The number of processors must be a positive integer");
    // Option lines beyond the gathered text's room are refused rather than cut.
    std::string many;
    for (int i = 0; i < 200; i++)
        many += "#DOZO -u someone@example.com\n";
    EXPECT_EQ(read(many), nullptr);
    // parseOptFile_ is called directly here because read() would create the file again.
    fs::remove(path);
    msg.assign(SUBOPT_MSG_SIZE, '\0');
    char *b = msg.data();
    EXPECT_EQ(parseOptFile_(path.string().c_str(), &p, &b), nullptr);
    EXPECT_EQ(std::string(msg.c_str()), "parseOptFile_: access(" + path.string() + ") failed.");
}

TEST(ScriptWords, QuotesAndComments)
{
    // The first word is "dozo" with or without a blank after the #. A double quote inside single
    // quotes is an ordinary character.
    struct {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"#DOZO -J \"x y\" -q a", {"dozo", "-J", "x y", "-q", "a"}},
        {"# DOZO -J 'it \"s' -q b", {"dozo", "-J", "it \"s", "-q", "b"}},
        {"#DOZO -q c #comment", {"dozo", "-q", "c"}},
    };
    for (auto &c : cases) {
        int n = 0;
        char **w = nullptr;
        ASSERT_EQ(parseLine_(c.text, &n, &w, nullptr), 0) << c.text;
        std::vector<std::string> got(w, w + n);
        EXPECT_EQ(got, c.words) << c.text;
        // The list ends with a null pointer that n does not count, as argv does.
        EXPECT_EQ(w[n], nullptr);
    }
    int n = 0;
    char **w = nullptr;
    EXPECT_EQ(parseLine_("#BSUB -q x", &n, &w, nullptr), -1);
}

} // namespace
