// The external-scheduler option front: the feature switch, the length limit, brackets, quotes,
// the checkers' refusals, and the -ext option taken out of a command line on every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/util.h"
#include "batch/submit/extfront.h"

namespace
{

namespace fs = std::filesystem;

// Gives each test its own configuration directory, since the front reads its switch and limits
// from qzm.conf.
class ExtFront : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::random_device rd;
        // A random number in the name keeps test programs that run at the same time out of each
        // other's directories.
        dir = fs::temp_directory_path() / ("qzext-front-" + std::to_string(rd()));
        fs::create_directories(dir);
        configure("Y");
    }
    void TearDown() override
    {
        // The variable and the loaded configuration are cleared before the directory goes, so
        // nothing keeps pointing at it. The error_code form of remove_all does not throw when a
        // file cannot be deleted.
        setEnvVar_("QZM_ENVDIR", "");
        confEnvReset_();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // qzm.conf with the switch set to value (NULL: not set).
    void configure(const char *value)
    {
        // Opening the stream empties the file, so a test may call configure again and get a fresh
        // file instead of added lines. The PSET limit of 16 written here is the one that PTILE=17
        // breaks.
        std::ofstream out(dir / "qzm.conf", std::ios::binary);
        out << "QZM_ENABLE_AVU=n\nQZM_CONFDIR=" << dir.generic_string()
            << "\nQZM_SERVERDIR=" << dir.generic_string() << "\nQZB_PSET_MAXPTILE=16\n";
        if (value != nullptr)
            out << "QZM_ENABLE_EXTSCHEDULER=" << value << "\n";
        // The file must be closed before the configuration is reset, otherwise the next read could
        // find buffered text still missing from it.
        out.close();
        setEnvVar_("QZM_ENVDIR", dir.string().c_str());
        confEnvReset_();
    }
    // The front's verdict and message for a text.
    static std::pair<int, std::string> check(const std::string &text)
    {
        // The checker takes a writable text and strips enclosing quotes in place, so it gets a
        // copy and the caller's string stays as it was.
        std::string copy = text;
        const int rc = extSyntaxChk(copy.data());
        return {rc, extSyntaxErrMsg()};
    }

    fs::path dir;
};

TEST_F(ExtFront, VerdictsAndReasons)
{
    // Here 0 means refused and 1 accepted. The first text has as many opening as closing brackets
    // but in the wrong order. The later rows show a checker's own message reaching the caller
    // unchanged.
    const std::pair<const char *, const char *> refused[] = {
        {"]a[", "chkBrackets: \"[\" and \"]\" are not properly matched in \"]a[\"."},
        {"SLURM[nodes=2", "chkBrackets: \"[\" and \"]\" are not properly matched in "
                          "\"SLURM[nodes=2\"."},
        {"CPUSET[CPUSET_TYPE=static]",
         "cpusetSyntaxCheck(): CPUSET_NAME parameter must be defined, if CPUSET_TYPE=static."},
        {"RMS[foo=1]", "rmsSyntaxCheck: Illegal external scheduling option enclosed in RMS[]."},
        {"PSET[PTILE=17]", "Syntax error, value of PSET PTILE is not correct"},
        {"SLURM[nodes=4-2]", "Syntax error, incorrect SLURM option for NODES"},
        {"X1[MSP;SSP]", "Syntax error, you cannot specify both MSP and SSP in the X1 external "
                        "scheduler option"},
    };
    for (const auto &[text, message] : refused)
        EXPECT_EQ(check(text), std::make_pair(0, std::string(message))) << text;
    // Text without any block is accepted too. The empty message after the refusals above shows
    // that an accepted check does not leave an earlier reason behind.
    for (const char *text : {"", "no block at all", "SLURM[nodes=2];PSET[PTILE=16]",
                             "CPUSET[CPUSET_NAME=s]; CRAYLINUX[x]"})
        EXPECT_EQ(check(text), std::make_pair(1, std::string())) << text;
}

TEST_F(ExtFront, SwitchAndLength)
{
    // The limit itself is still allowed; one character more is refused.
    const std::string longest(EXTSCHED_TEXT_MAX, 'a');
    EXPECT_EQ(check(longest).first, 1);
    EXPECT_EQ(check(longest + "a"),
              std::make_pair(0, std::string("extSyntaxChk: extsched option is too long.")));
    // The cast gives both list elements the type const char *, which the range loop needs. The
    // value n and a missing line are refused alike.
    for (const char *value : {"n", static_cast<const char *>(nullptr)}) {
        configure(value);
        EXPECT_EQ(check("SLURM[nodes=2]"),
                  std::make_pair(0, std::string("     extSyntaxChk: QZM_ENABLE_EXTSCHEDULER not "
                                                "enabled in qzm.conf.")));
    }
    // The loop has left the switch out of the file, so it must be turned on again; the word yes
    // works as well as Y.
    configure("yes");
    EXPECT_EQ(check("SLURM[nodes=2]").first, 1);
}

// Quotes go only where they enclose the text: blanks outside them are dropped, and a lone opening
// quote is removed. Text that does not start with a quote is unchanged. When something follows the
// last quote, as in the fourth row, only the opening one goes.
TEST_F(ExtFront, EnclosingQuotes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"  \"SLURM[nodes=2]\"  ", "SLURM[nodes=2]"},
        {"\"only opening", "only opening"},
        {"a\"b\"", "a\"b\""},
        {"\"inner \"q\" kept\" x", "inner \"q\" kept\" x"},
    };
    for (const auto &[in, out] : cases) {
        std::string text = in;
        removeQuotes(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
    std::string text = " \"SLURM[nodes=2]\" ";
    // The check changes the caller's buffer, so an accepted option can be used afterwards without
    // its quotes.
    ASSERT_EQ(extSyntaxChk(text.data()), 1);
    EXPECT_STREQ(text.c_str(), "SLURM[nodes=2]");
}

// A writable argument vector in the form main receives. The pointers in v lead into the strings of
// words, so words must not be changed once they are taken, and a copied Argv would still point
// into the first one.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> v;
    int argc;
    explicit Argv(std::initializer_list<const char *> w) : words(w.begin(), w.end())
    {
        for (std::string &s : words)
            v.push_back(s.data());
        v.push_back(nullptr);
        argc = static_cast<int>(words.size());
    }
    // Reads through v and argc and not through words, so it shows what the call left behind. A
    // vector that no longer ends in NULL at argc is marked in the text, which makes the comparison
    // fail.
    std::string joined() const
    {
        std::string all;
        for (int i = 0; i < argc; ++i)
            all += std::string(i ? " " : "") + v[i];
        return v[argc] == nullptr ? all : all + " <no end>";
    }
};

TEST_F(ExtFront, ExtOptionOfACommandLine)
{
    Argv a({"bsub", "-ext", "SLURM[nodes=2]", "-q", "night", "cmd"});
    char *opt = nullptr;
    // The option and its value are both taken out and the rest moves up, so argc falls from 6 to
    // 4.
    ASSERT_EQ(extOptHandle(&a.argc, a.v.data(), &opt), 0);
    EXPECT_STREQ(opt, "SLURM[nodes=2]");
    EXPECT_EQ(a.joined(), "bsub -q night cmd");

    // Every command line starts afresh: the same option in a second call is not "used more
    // than once".
    Argv b({"bsub", "-extCPUSET[CPUSET_NAME=s]", "cmd"});
    // opt must be NULL again before each call, because a value already there is taken as an option
    // from the job script. In this form the value is joined to -ext, so only one word is removed.
    opt = nullptr;
    ASSERT_EQ(extOptHandle(&b.argc, b.v.data(), &opt), 0);
    EXPECT_STREQ(opt, "CPUSET[CPUSET_NAME=s]");
    EXPECT_EQ(b.joined(), "bsub cmd");

    // A closing -ext with nothing after it is no error here: the word stays in the vector and opt
    // stays NULL.
    Argv c({"bsub", "cmd", "-ext"});
    opt = nullptr;
    ASSERT_EQ(extOptHandle(&c.argc, c.v.data(), &opt), 0);
    EXPECT_EQ(opt, nullptr);
    EXPECT_EQ(c.argc, 3);
}

TEST_F(ExtFront, ExtOptionRefusals)
{
    struct Case {
        std::initializer_list<const char *> words;
        const char *stderrText;
    };
    // Both spellings count as the same option, so using one of each is a repeat. A following word
    // that begins with a dash is not accepted as the definition, so "-ext -q" reports a missing
    // one.
    const Case cases[] = {
        {{"bsub", "-ext", "SLURM[nodes=1]", "-extsched", "X1[MSP]", "cmd"},
         ". The -extsched/-ext option was used more than once. Job not submitted.\n"},
        {{"bsub", "-ext", "-q", "cmd"},
         ". -extsched/-ext: Missing external scheduling definition. Job not submitted..\n"},
        {{"bsub", "-extsched", "SLURM[nodes=4-2]", "cmd"},
         "Syntax error, incorrect SLURM option for NODES\nExtsched option syntax error"},
    };
    for (const Case &c : cases) {
        Argv a(c.words);
        char *opt = nullptr;
        // Captured afresh for every row, so each comparison sees only the output of its own call.
        testing::internal::CaptureStderr();
        EXPECT_EQ(extOptHandle(&a.argc, a.v.data(), &opt), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    }
    // An option from the job script: the command line's is only reported.
    Argv s({"bsub", "-ext", "X1[MSP]", "cmd"});
    char script[] = "SLURM[nodes=1]";
    char *opt = script;
    testing::internal::CaptureStderr();
    EXPECT_EQ(extOptHandle(&s.argc, s.v.data(), &opt), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\"-extsched\" options are defined both in command line and script file. "
              "\"-extsched\" options in the script file will be ignored.\n");
    // The pointer is unchanged and argc is still 4, so in this case the words of the command line
    // are not removed either.
    EXPECT_EQ(opt, script);
    EXPECT_EQ(s.argc, 4);
}

} // namespace
