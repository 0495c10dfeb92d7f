// The end of raru: its exit code is kept for the submission, 127 starts raru again.
#include <gtest/gtest.h>

#include <string>

#include "base/port/port_process.h"
#include "batch/submit/raruexit.h"

namespace
{

#if defined(QZ_STUB_PATH)
std::string stubPath()
{
#if defined(_WIN32)
    return std::string("Z:") + QZ_STUB_PATH;
#else
    return QZ_STUB_PATH;
#endif
}

// Arguments that make the stub exit with a given code. argv points into the strings of the same
// object, so it must not be copied and must outlive the start of the child.
struct StubArgv {
    std::string path = stubPath();
    std::string mode = "exit";
    std::string code;
    char *argv[4];
    explicit StubArgv(int exitCode) : code(std::to_string(exitCode))
    {
        argv[0] = path.data();
        argv[1] = mode.data();
        argv[2] = code.data();
        argv[3] = nullptr;
    }
};

class RaruExit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(initWinLib(), 0);
        raruExitReset_();
        // raruArgv is a global that the handler uses for a restart, so each test starts and ends
        // with none.
        raruArgv = nullptr;
    }
    void TearDown() override
    {
        raruArgv = nullptr;
        raruExitReset_();
    }
};

TEST_F(RaruExit, ExitCodeIsKeptAndNothingEndsTheProcess)
{
    StubArgv child(3);
    procInfo info{};
    ASSERT_EQ(procStart_(child.argv, nullptr, 0, nullptr, &info), 0);
    // The handler is called directly, in place of a signal, and collects the child's exit code.
    raruExitHandler(14);
    int code = -5;
    ASSERT_EQ(raruExitStatus_(&code), 1);
    EXPECT_EQ(code, 3);
}

TEST_F(RaruExit, ExitCode127StartsRaruAgain)
{
    StubArgv first(127);
    StubArgv again(5);
    // Must be set before the handler runs: on exit code 127 it starts this command, whose code 5
    // is the one kept in the end.
    raruArgv = again.argv;
    procInfo info{};
    ASSERT_EQ(procStart_(first.argv, nullptr, 0, nullptr, &info), 0);
    raruExitHandler(14);
    EXPECT_EQ(raruExitStatus_(nullptr), 0); // restarted, still waiting
    raruExitHandler(14);
    int code = -5;
    ASSERT_EQ(raruExitStatus_(&code), 1);
    EXPECT_EQ(code, 5);
}

TEST_F(RaruExit, RestartThatCannotStartEndsWithMinusOne)
{
    StubArgv first(127);
    raruArgv = nullptr;
    procInfo info{};
    ASSERT_EQ(procStart_(first.argv, nullptr, 0, nullptr, &info), 0);
    raruExitHandler(14);
    // Starts at 0 so that the -1 can only come from the failed restart.
    int code = 0;
    ASSERT_EQ(raruExitStatus_(&code), 1);
    EXPECT_EQ(code, -1);
}
#endif

} // namespace
