// The job file byte for byte: the environment as quoted shell assignments, the skipped and
// refused names, the command block and dari's data behind the terminating NUL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/submit/jobfile.h"
#include "batch/submit/subreq.h"

namespace
{

// The fixed pieces of a job file in the order they appear. The environment assignments go between
// kVersion and kSignals, and the command between kSignals and kTail.
const std::string kHead = "#! /bin/sh\n\n";
const std::string kVersion = "QZM_VERSION='24'; export QZM_VERSION\n";
const std::string kSignals =
    "$QZB_TRAPSIGS\n$QZB_RCP1\n$QZB_RCP2\n$QZB_RCP3\n# QZBATCH: User input\n";
// The last line hands on the command's status. After true, $? is 0, and expr then yields its
// right-hand side, so a command that ended with 3 makes the script exit with 3.
const std::string kTail = "\nExitStat=$?\nwait\n# QZBATCH: End user input\ntrue\n"
                          "exit `expr $? \"|\" $ExitStat`\n";

class JobFileTest : public testing::Test
{
  protected:
    void SetUp() override { subReqReset_(); }
    void TearDown() override
    {
        // Takes away the environment set by build, whose strings are gone once that function has
        // returned.
        jobFileSetEnvironForTest_(nullptr);
        subReqReset_();
    }
    // The job file of a command under an environment.
    std::string build(std::vector<std::string> env, const char *command, unsigned options = 0,
                      unsigned options2 = 0)
    {
        // The pointers lead into env, which lives only as long as this call, so every build
        // installs its own list. The NULL at the end marks where it stops, as in a process
        // environment.
        std::vector<char *> ptrs;
        for (std::string &e : env)
            ptrs.push_back(e.data());
        ptrs.push_back(nullptr);
        jobFileSetEnvironForTest_(ptrs.data());
        submitParams p{};
        p.command = const_cast<char *>(command);
        p.options = options;
        p.options2 = options2;
        jobFileRec jf{};
        EXPECT_EQ(createJobInfoFile(&p, &jf), 0);
        // Built from the recorded length, because the file holds a NUL and possibly binary data
        // behind it, where a plain string conversion would stop.
        std::string out(jf.text, static_cast<size_t>(jf.len));
        free(jf.text);
        return out;
    }
};

TEST_F(JobFileTest, EmptyEnvironmentAndNoDariData)
{
    // With no data the block still appears, with length 0 and the terminating NUL. That NUL is
    // added as a counted one-character string, since it would be lost from a literal.
    std::string expected = kHead + kVersion + kSignals + "run.sh" + kTail +
                           "# QZBATCH: edata\n0\n" + std::string(1, '\0');
    EXPECT_EQ(build({}, "run.sh"), expected);
}

TEST_F(JobFileTest, EnvironmentQuotedForTheShellAndNamesFiltered)
{
    // Names that are not valid shell identifiers are dropped, so "X;rm -rf /" cannot become a
    // command in the script. A quote inside a value closes the string, adds an escaped quote and
    // opens it again: it's becomes 'it'\''s'. Within single quotes $(id) stays plain text. An
    // entry without an equals sign becomes an empty variable.
    std::string got = build({"PLAIN=a b", "QUOTE=it's", "EMPTY=", "NOEQ", "1BAD=x", "BAD-NAME=x",
                             "X;rm -rf /=y", "QZB_SUB_ANY=1", "QZB_JOBID=3", "Temp=c:\\t", "PWD=/x",
                             "TERM=xterm", "OK_2=$(id)`id`"},
                            "run.sh");
    std::string expected = kHead + kVersion + "PLAIN='a b'; export PLAIN\n" +
                           "QUOTE='it'\\''s'; export QUOTE\n" + "EMPTY=''; export EMPTY\n" +
                           "NOEQ=''; export NOEQ\n" + "OK_2='$(id)`id`'; export OK_2\n" + kSignals +
                           "run.sh" + kTail + "# QZBATCH: edata\n0\n" + std::string(1, '\0');
    EXPECT_EQ(got, expected);
    // TERM goes with interactive jobs.
    EXPECT_NE(build({"TERM=xterm"}, "x", QZB_SUB_INTERACTIVE).find("TERM='xterm'; export TERM\n"),
              std::string::npos);
}

TEST_F(JobFileTest, StartPrefixAccountMapAndDariData)
{
    // The prefix is added only when the command does not already begin with start, in whatever
    // letter case.
    EXPECT_NE(build({}, "app.exe", 0, QZB_SUB2_START_CMD).find("input\nstart /i app.exe\n"),
              std::string::npos);
    EXPECT_NE(build({}, "START app.exe", 0, QZB_SUB2_START_CMD).find("input\nSTART app.exe\n"),
              std::string::npos);

    // The map is good for one job file: building it writes the line and sets the pointer to NULL,
    // so the second build has none. It has to be heap memory. The 49 characters compared below are
    // the length of the whole assignment line.
    acctMapText = strdup("hostC userC ");
    std::string withMap = build({}, "x");
    EXPECT_EQ(withMap.substr(0, kHead.size() + 49),
              kHead + "QZB_ACCT_MAP='hostC userC '; export QZB_ACCT_MAP\n");
    EXPECT_EQ(acctMapText, nullptr);
    EXPECT_EQ(build({}, "x").find("QZB_ACCT_MAP"), std::string::npos);

    // Three bytes with a NUL in the middle show that the data is copied by its length and not as a
    // string. In the file the length line and one NUL come first, then the raw bytes, with nothing
    // after them.
    dariEdata.data = static_cast<char *>(malloc(3));
    memcpy(dariEdata.data, "A\0B", 3);
    dariEdata.length = 3;
    std::string withData = build({}, "x");
    std::string end = std::string("# QZBATCH: edata\n3\n") + '\0' + std::string("A\0B", 3);
    ASSERT_GE(withData.size(), end.size());
    EXPECT_EQ(withData.substr(withData.size() - end.size()), end);
}

} // namespace
