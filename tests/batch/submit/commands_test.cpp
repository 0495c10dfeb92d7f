// The commands' road end to end against the fake master batch daemon: a submit command line and
// a job script's option lines parsed into one record and submitted, and a modification parsed
// with its reset forms and sent.
#include <filesystem>
#include <fstream>

#include "base/runtime/util.h"
#include "batch/api/except.h"
#include "batch/submit/entries.h"
#include "batch/submit/scriptopts.h"
#include "batch/submit/subopts.h"
#include "submit_testutil.h"

namespace fs = std::filesystem;

namespace
{

const char kSubmitSet[] = "q:J:M:n:R:o:e:B|N|x|";
const char kModifySet[] = "Bn|B|qn|q:Mn|M:Rn|R:";

class CommandsTest : public subtest::SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
        roadtest::setEnv("DOZO_QUIET", "y");
        for (int &l : p.rLimits)
            l = -1;
        p.migThreshold = -1;
    }
    void TearDown() override
    {
        roadtest::unsetEnv("DOZO_QUIET");
        releaseSubmitParams_(&p);
        SubmitRoadTest::TearDown();
    }
    int parse(std::vector<std::string> words, const char *set)
    {
        words.insert(words.begin(), "dozo");
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        optWordIndex_ = 1;
        words_ = std::move(words);
        return parseSubmitOptions(static_cast<int>(argv.size() - 1), argv.data(), set, &p,
                                  ~p.options, ~p.options2, ~p.options3, nullptr);
    }
    // The submission request the daemon got last.
    void lastRequest(const std::function<void(const submitReq &)> &check)
    {
        auto seen = mbd.main().seen();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->opCode == QZBR_SUBMIT) {
                decoded(*it, check);
                return;
            }
        ADD_FAILURE() << "no submission request";
    }
    submitParams p{};
    submitReply reply{};
    std::vector<std::string> words_;
};

TEST_F(CommandsTest, CommandLineAndScriptLinesSubmitted)
{
    fs::path script = dir / "job.sh";
    std::ofstream(script, std::ios::binary) << "#!/bin/sh\n#DOZO -q script -J fromscript\n"
                                               "#DOZO -M 200 -N\nsleep 10\n";
    ASSERT_EQ(parse({"-q", "night", "-M", "100", "-x"}, kSubmitSet), 0);
    ASSERT_EQ(parseOptFile_(script.string().c_str(), &p, nullptr), &p);
    EXPECT_EQ(p.rLimits[QZB_RLIM_RSS], 100); // the command line's limit came first
    p.command = const_cast<char *>("sleep 10");
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(501, 0, "night"));
    EXPECT_EQ(qzb_submitEntry(&p, &reply), 501);
    lastRequest([](const submitReq &r) {
        EXPECT_STREQ(r.queue, "night"); // the command line wins over the script
        EXPECT_STREQ(r.jobName, "fromscript");
        EXPECT_EQ(r.options & (QZB_SUB_EXCLUSIVE | QZB_SUB_NOTIFY_END),
                  static_cast<unsigned>(QZB_SUB_EXCLUSIVE | QZB_SUB_NOTIFY_END));
        EXPECT_GT(r.rLimits[QZB_RLIM_RSS], 0); // the command line's, in the request's unit
    });
}

TEST_F(CommandsTest, ModificationWithResetsSent)
{
    p.options = QZB_SUB_MODIFY;
    ASSERT_EQ(parse({"-q", "day", "-Bn", "-Mn"}, kModifySet), 0);
    EXPECT_EQ(p.resetOptions, static_cast<unsigned>(QZB_SUB_NOTIFY_BEGIN));
    p.command = const_cast<char *>("501");
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(501, 0, "day"));
    EXPECT_EQ(qzb_submitEntry(&p, &reply), 501);
    lastRequest([](const submitReq &r) {
        EXPECT_NE(r.options & QZB_SUB_MODIFY, 0u);
        EXPECT_STREQ(r.queue, "day");
    });
}

} // namespace
