// The submission road end to end against the fake master batch daemon: a job submitted with
// its job file, 229 retried a bounded number of times with a clamped wait, success exit
// values, spooled files removed after a failure, the hand-over to raru (127 starts it again,
// another code is the submitter's), and the restart from a filled record.
#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>

#include "base/net/sockets.h"
#include "batch/submit/dariwork.h"
#include "batch/submit/interactive.h"
#include "batch/submit/road.h"
#include "submit_testutil.h"

namespace fs = std::filesystem;

namespace
{

std::vector<int> &waits()
{
    static std::vector<int> w;
    return w;
}

void noteWait(int s)
{
    waits().push_back(s);
}

class RoadTest : public subtest::SubmitRoadTest
{
  protected:
    void SetUp() override
    {
        SubmitRoadTest::SetUp();
        waits().clear();
        subRoadSetSleep_(noteWait);
        roadtest::setEnv("DOZO_QUIET", "y");
        roadtest::unsetEnv("QZB_NTRIES");
        p.command = const_cast<char *>("sleep 10");
        for (int &l : p.rLimits)
            l = -1;
        p.migThreshold = -1;
    }
    void TearDown() override
    {
        subRoadSetSleep_(nullptr);
        roadtest::unsetEnv("DOZO_QUIET");
        roadtest::unsetEnv("QZB_SUCCESS_EXIT_VALUES");
        releaseSubmitParams_(&p);
        SubmitRoadTest::TearDown();
    }
    jobId64 submit()
    {
        testing::internal::CaptureStderr();
        jobId64 id = qzb_submit(&p, &reply);
        err = testing::internal::GetCapturedStderr();
        return id;
    }
    // The job file of the last request the daemon got, found by its first line.
    bool sentJobFile()
    {
        for (auto &s : mbd.main().seen())
            if (s.opCode == QZBR_SUBMIT) {
                std::string body(s.body.begin(), s.body.end());
                if (body.find("#! /bin/sh\n\n") != std::string::npos &&
                    body.find("# QZBATCH: User input\nsleep 10\n") != std::string::npos)
                    return true;
            }
        return false;
    }
    submitParams p{};
    submitReply reply{};
    std::string err;
};

TEST_F(RoadTest, JobSubmittedWithItsJobFile)
{
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(4242, 0));
    EXPECT_EQ(submit(), 4242);
    EXPECT_TRUE(sentJobFile());
    EXPECT_STREQ(reply.queue, "normal");
}

TEST_F(RoadTest, PendingThresholdRetriedBoundedWithClampedWait)
{
    struct {
        const char *ntries;
        int badIndex;
        size_t sends;
        int wait;
    } cases[] = {
        {"1", 30, 1, 0},
        {"3", 30, 3, 30},
        {nullptr, 100000, SUB_PEND_TRIES_DEFAULT, SUB_PEND_WAIT_MAX},
        {"2", -5, 2, 1},
    };
    for (auto &c : cases) {
        if (c.ntries != nullptr)
            roadtest::setEnv("QZB_NTRIES", c.ntries);
        else
            roadtest::unsetEnv("QZB_NTRIES");
        mbd.main().forget();
        waits().clear();
        mbd.main().setReply(QZBR_SUBMIT, 229, subtest::submitBody(0, c.badIndex, "", "Job <x>"));
        EXPECT_EQ(submit(), -1);
        EXPECT_EQ(qzberrno, QZBE_PEND_THRESHOLD);
        EXPECT_EQ(static_cast<size_t>(mbd.main().seenCount(QZBR_SUBMIT)), c.sends);
        EXPECT_EQ(waits().size(), c.sends - 1);
        for (int w : waits())
            EXPECT_EQ(w, c.wait);
        if (c.sends > 1) {
            EXPECT_NE(err.find("Pending job threshold reached. Retrying in " +
                               std::to_string(c.wait) + " seconds...\n"),
                      std::string::npos)
                << err;
        }
    }
    roadtest::unsetEnv("QZB_NTRIES");
}

// A spooled command survives a retried attempt: the pending-job threshold makes the first
// attempt fail (its spooled copy removed), and the next spools the user's command afresh.
TEST_F(RoadTest, SpooledCommandRetriedAfterThePendingThreshold)
{
    fs::path spoolRoot = dir / "spool";
    fs::create_directories(spoolRoot);
    answerSpoolDir(spoolRoot.string().c_str());
    fs::path script = dir / "job.sh";
    std::ofstream(script) << "echo hi\n";
    std::string command = script.string() + " arg";
    p.command = command.data();
    p.options2 |= QZB_SUB2_SPOOL_COMMAND;
    roadtest::setEnv("QZB_NTRIES", "3");
    qzpeer::BatchReply busy{229, 0, subtest::submitBody(0, 1, "", "Job <x>")};
    qzpeer::BatchReply taken{0, 0, subtest::submitBody(55, 0)};
    auto answered = std::make_shared<std::atomic<int>>(0);
    mbd.main().setAnswerer(
        [=](const qzpeer::BatchSeen &seen, std::vector<qzpeer::BatchReply> &out) {
            if (seen.opCode != QZBR_SUBMIT)
                return false;
            out.push_back((*answered)++ == 0 ? busy : taken);
            return true;
        });
    EXPECT_EQ(submit(), 55) << qzberrno << " " << err;
    EXPECT_EQ(mbd.main().seenCount(QZBR_SUBMIT), 2);
    std::vector<std::string> spools;
    sent([&](const submitReq &got) {
        spools.push_back(got.commandSpool != nullptr ? got.commandSpool : "");
    });
    ASSERT_EQ(spools.size(), 2u);
    // The failed attempt's copy is gone, unless the new one took its name (same second).
    EXPECT_TRUE(spools[0] == spools[1] || !fs::exists(spools[0])) << spools[0];
    ASSERT_TRUE(fs::exists(spools[1])) << spools[1];
    EXPECT_EQ(fs::path(spools[1]).filename(), "job.sh");
    std::ifstream in(spools[1]);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "echo hi");
    roadtest::unsetEnv("QZB_NTRIES");
    mbd.main().setAnswerer(nullptr);
}

TEST_F(RoadTest, SuccessExitValues)
{
    struct {
        const char *value;
        int err;
        const char *printed;
    } cases[] = {
        {"0 255", 0, ""},      {"256", 296, "256: "}, {"1 2 1", 297, "1: "},
        {"   ", 298, "   : "}, {"x", 296, "x: "},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        int rc = checkSuccessExitValues_(c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.value;
        EXPECT_EQ(rc, c.err == 0 ? 0 : -1) << c.value;
        if (c.err != 0) {
            EXPECT_EQ(qzberrno, c.err);
        }
    }
    roadtest::setEnv("QZB_SUCCESS_EXIT_VALUES", "7 7");
    EXPECT_EQ(submit(), -1);
    EXPECT_EQ(qzberrno, 297);
    EXPECT_EQ(mbd.main().seenCount(QZBR_SUBMIT), 0);
}

TEST_F(RoadTest, SpooledCopiesRemovedWhenTheSubmissionFails)
{
    fs::path spoolRoot = dir / "spool";
    fs::create_directories(spoolRoot);
    answerSpoolDir(spoolRoot.string().c_str());
    fs::path input = dir / "in.dat";
    std::ofstream(input) << "data";
    std::string in = input.string();
    p.inFile = in.data();
    p.options2 |= QZB_SUB2_SPOOL_IN_FILE;
    mbd.main().setReply(QZBR_SUBMIT, 23, subtest::submitBody(0, 0));
    EXPECT_EQ(submit(), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_HOST);
    ASSERT_TRUE(fs::exists(spoolRoot / "qzm_indir"));
    EXPECT_TRUE(fs::is_empty(spoolRoot / "qzm_indir"));
}

TEST_F(RoadTest, InteractiveJobHandsOverToRaru)
{
    std::string log = installRaruHand();
    roadtest::setEnv("RARU_HAND_CODES", "127,3");
    roadtest::setEnv("QZM_RARU_DIE_CMD", "kill %J; echo %J");
    // A socket of the library's own that raru must not hold.
    int other = Socket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    roadtest::setEnv("RARU_HAND_FOREIGN", std::to_string(other).c_str());
    p.options |= QZB_SUB_INTERACTIVE | QZB_SUB_PTY;
    mbd.main().setReply(QZBR_SUBMIT, 0, subtest::submitBody(77, 0));
    qzbRaruExitReset_();
    EXPECT_EQ(submit(), 77);
    qzSockClose_(static_cast<QZ_SOCKET>(other));
    int code = -1;
    ASSERT_EQ(qzbRaruExitCode_(&code), 1);
    EXPECT_EQ(code, 3);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u); // 127 started it again
    EXPECT_NE(lines[0].find("-N "), std::string::npos);
    EXPECT_NE(lines[0].find("job=77 die=kill 77; echo 77"), std::string::npos) << lines[0];
    // The request carried the port raru's socket listens on, and raru held exactly that
    // listening socket, on every start, and no other socket of ours.
    int raruPort = -1;
    sent([&](const submitReq &got) { raruPort = got.raruPort; });
    ASSERT_GT(raruPort, 0);
    // wine hands no socket to a child at all (not even a plain inheritable one without a
    // handle list): there the child's look at the handle says "not a socket".
    bool noSocketsInChildren = false;
    for (const std::string &l : lines) {
#if defined(_WIN32)
        if (l.find(" sock=bad:type:10038 ") != std::string::npos) {
            noSocketsInChildren = true;
            continue;
        }
#endif
        EXPECT_NE(l.find(" sock=" + std::to_string(raruPort) + " "), std::string::npos) << l;
        EXPECT_NE(l.find(" others= foreign=" + std::string()), std::string::npos) << l;
        EXPECT_EQ(l.substr(l.size() - 8), "foreign=") << l;
    }
    roadtest::unsetEnv("RARU_HAND_LOG");
    roadtest::unsetEnv("RARU_HAND_CODES");
    roadtest::unsetEnv("QZM_RARU_DIE_CMD");
    roadtest::unsetEnv("RARU_HAND_FOREIGN");
    if (noSocketsInChildren)
        GTEST_SKIP() << "this wine gives a child no socket handle; the hand-over is shown on Linux";
}

// A submission that fails while the site's program is being given its parameters leaves no
// work folder behind, and the user is told why.
TEST_F(RoadTest, DariWorkFolderGoesWhenTheUserInfoFails)
{
    fs::path serverDir = dir / "zavozserver";
    fs::create_directories(serverDir);
#if defined(_WIN32)
    fs::copy_file(std::string("Z:") + QZ_ZAVOZ_STUB, serverDir / "zavoz.exe");
#else
    fs::copy_file(QZ_ZAVOZ_STUB, serverDir / "zavoz.exe");
#endif
    roadtest::setParam(BP_QZM_SERVERDIR, serverDir.string().c_str());
    setSubAdditional_("two\nlines");
    EXPECT_EQ(submit(), -1);
    const std::string said = err;
    setSubAdditional_(nullptr);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    EXPECT_NE(said.find("QZB_SUB_ADDITIONAL: A value holding a line end"), std::string::npos)
        << said;
    const char *modFile = getenv("QZB_SUB_MODIFY_FILE");
    ASSERT_NE(modFile, nullptr);
    EXPECT_FALSE(fs::exists(fs::path(modFile).parent_path())) << modFile;
    EXPECT_EQ(dariWorkDir_(), nullptr);
}

TEST(RaruText, ReplaceAllAndTerminalMode)
{
    char *r = replaceAll_("a%Jb%J", "%J", "12");
    EXPECT_STREQ(r, "a12b12");
    free(r);
    EXPECT_EQ(replaceAll_("x", "", "y"), nullptr);
    EXPECT_EQ(replaceAll_(nullptr, "a", "b"), nullptr);
    EXPECT_STREQ(raruTerminalMode_(0), "0");
    EXPECT_STREQ(raruTerminalMode_(QZB_SUB_PTY), "1");
    EXPECT_STREQ(raruTerminalMode_(QZB_SUB_PTY | QZB_SUB_PTY_SHELL), "2");
}

} // namespace
