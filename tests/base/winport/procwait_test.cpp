// Waiting for children and jobs through the process table: status words, reasons, child-end
// handlers, usage, and jobs followed by their job-control thread (debug mode under wine) with
// their kill sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/winport/jobctl.h"
#include "base/winport/procwait.h"
#include "base/winport/proctable.h"
#include "waitchild.h"

namespace
{

// Starts this program as a child doing what: 0 and the filled info, or procStart_'s error.
int startChild(const std::string &what, procInfo *info, int flags = 0)
{
    std::string path = waitchild::selfPath();
    std::string arg = waitchild::childArg(what);
    char *argv[] = {path.data(), arg.data(), nullptr};
    *info = procInfo{};
    // A job needs the start's optional half; a negative priority keeps the normal class.
    procStartInfo si{};
    si.priority = -1;
    return procStart_(argv, nullptr, flags, (flags & PROC_JOB) ? &si : nullptr, info);
}

// Collects whatever children earlier cases left, so that "no child" means none.
void drainChildren()
{
    signal_(PORT_SIGCHLD, PROC_SIG_DFL);
    int status;
    for (int i = 0; i < 64 && procWaitChld_(0, &status, nullptr, PROC_OPT_NOWAIT) >= 0; i++) {
    }
}

class ProcWait : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(initWinLib(), 0);
        signal_(PORT_SIGCHLD, PROC_SIG_DFL);
    }
    void TearDown() override { signal_(PORT_SIGCHLD, PROC_SIG_DFL); }
};

TEST_F(ProcWait, StatusWordIsTheExitCodeShiftedExceptTheKillCode)
{
    struct Case {
        const char *what;
        int status;
    } cases[] = {{"exit:3", 0x300}, {"exit:0", 0}, {"exit:0x1000007", 0x1000007}};
    for (const Case &c : cases) {
        procInfo info;
        ASSERT_EQ(startChild(c.what, &info), 0);
        int status = -1;
        qzmRusage ru;
        EXPECT_EQ(procWaitChld_(info.pid, &status, &ru, 0), info.pid) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_GE(ru.utime, 0.0);
        EXPECT_EQ(ru.minflt, -1.0); // not known: left as initialised
        // Collected: the row is free again.
        EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, 0), -1);
        EXPECT_EQ(status, PROC_WAIT_NO_CHILD);
    }
}

TEST_F(ProcWait, AnyChildReasonsAndCollection)
{
    drainChildren();
    int status = 0;
    if (procTable_.numProc == 0) {
        EXPECT_EQ(procWaitChld_(0, &status, nullptr, 0), -1);
        EXPECT_EQ(status, PROC_WAIT_NO_CHILD);
    }
    procInfo info;
    ASSERT_EQ(startChild("sleep:20000", &info), 0);
    EXPECT_EQ(procWaitChld_(0, &status, nullptr, PROC_OPT_NOWAIT), -1);
    EXPECT_EQ(status, PROC_WAIT_NOT_YET);
    EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, PROC_OPT_NOWAIT), -1);
    EXPECT_EQ(status, PROC_WAIT_NOT_YET);
    EXPECT_EQ(procIsAlive_(info.pid), 0);
    ASSERT_EQ(killSimpleProcess_(info.pid), 0);
    EXPECT_EQ(procWaitChld_(0, &status, nullptr, 0), info.pid);
    EXPECT_EQ(status, 1 << 8);
    EXPECT_EQ(procIsAlive_(info.pid), -1);
}

std::atomic<int> handlerCalls{0};
std::atomic<int> handlerSig{0};
void countingHandler(int sig)
{
    handlerSig = sig;
    handlerCalls++;
}

TEST_F(ProcWait, HandlerInstalledAfterAChildEndedIsCalledAtOnce)
{
    procInfo info;
    ASSERT_EQ(startChild("exit:4", &info), 0);
    // Wait until the manager has marked the row finished.
    int status;
    for (int i = 0; i < 500; i++) {
        EnterCriticalSection(&procTable_.lock);
        bool finished = false;
        for (int r = 0; r < procTable_.maxProc; r++)
            finished = finished || (procTable_.rows[r].pid == info.pid &&
                                    (procTable_.rows[r].flags & PROC_STATE_MASK) == PROC_FINISHED);
        LeaveCriticalSection(&procTable_.lock);
        if (finished)
            break;
        Sleep(10);
    }
    handlerCalls = 0;
    EXPECT_EQ(signal_(PORT_SIGCHLD, countingHandler), PROC_SIG_DFL);
    EXPECT_EQ(handlerCalls.load(), 1);
    EXPECT_EQ(handlerSig.load(), PORT_SIGCHLD);
    EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, 0), info.pid);
    EXPECT_EQ(status, 4 << 8);
}

TEST_F(ProcWait, IgnoredChildEndsVanish)
{
    procInfo info;
    ASSERT_EQ(startChild("exit:2", &info), 0);
    EXPECT_EQ(signal_(PORT_SIGCHLD, PROC_SIG_IGN), PROC_SIG_DFL);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(info.pid));
    if (h != nullptr) {
        WaitForSingleObject(h, 20000);
        CloseHandle(h);
    }
    int status = 0;
    for (int i = 0; i < 200; i++) {
        if (procWaitChld_(info.pid, &status, nullptr, PROC_OPT_NOWAIT) == -1 &&
            status == PROC_WAIT_NO_CHILD)
            break;
        Sleep(10);
    }
    EXPECT_EQ(status, PROC_WAIT_NO_CHILD);
}

TEST_F(ProcWait, SignalNumbersOutOfRange)
{
    EXPECT_EQ(signal_(40, countingHandler), PROC_SIG_DFL);
    EXPECT_EQ(signal_(40, countingHandler), PROC_SIG_DFL); // nothing was installed
    EXPECT_EQ(procSendSignal_(static_cast<int>(GetCurrentProcessId()), 40, 0, 0), 3);
}

TEST_F(ProcWait, UsageWithoutTheJobOptionIsRefused)
{
    testing::internal::CaptureStderr();
    qz_logOpen("procwait_test", nullptr, 1, "LOG_DEBUG");
    jRusage u{};
    EXPECT_EQ(procGetRusage_(1234, &u, 0), -1);
    qz_logClose();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("procGetRusage_: Invalid option. options - 0x0"), std::string::npos) << err;
}

TEST_F(ProcWait, UsageOfAnEndedProcess)
{
    procInfo info;
    ASSERT_EQ(startChild("spin:700", &info), 0);
    int status;
    qzmRusage ru;
    ASSERT_EQ(procWaitChld_(info.pid, &status, &ru, 0), info.pid);
    EXPECT_GT(ru.utime + ru.stime, 0.0);
    EXPECT_GE(ru.maxrss, 0.0);
}

class JobWait : public ProcWait
{
  protected:
    void SetUp() override
    {
        ProcWait::SetUp();
        _putenv("QZM_USE_PWM=n");
    }
};

TEST_F(JobWait, JobStatusIsTheRootExitCode)
{
    procInfo info;
    ASSERT_EQ(startChild("exit:3", &info, PROC_JOB), 0);
    EXPECT_EQ(info.idUpg, static_cast<int>(GetCurrentProcessId()));
    EXPECT_NE(info.pid, 0);
    int status = -1;
    qzmRusage ru;
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, &ru, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 0x300);
    EXPECT_GE(ru.utime, 0.0);
    EXPECT_EQ(jobRootPid_(), info.pid);
}

TEST_F(JobWait, KillSequenceEndsTheJobWithTheKillCode)
{
    procInfo info;
    ASSERT_EQ(startChild("spawn:30000", &info, PROC_JOB), 0);
    Sleep(1500); // the grandchild is in the job too
    int status = -1;
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, nullptr, PROC_OPT_JOB | PROC_OPT_NOWAIT), -1);
    EXPECT_EQ(status, PROC_WAIT_NOT_YET);
    // Interrupt and termination messages find no window queue; the stop and the kill follow.
    EXPECT_EQ(procSendSignal_(info.idUpg, PORT_SIGKILL, 300, PROC_OPT_JOB), 0);
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 0x1000007);
    EXPECT_EQ(procIsAlive_(info.pid), -1);
}

TEST_F(JobWait, OneJobAtATimeAndAnotherOnceItEnded)
{
    procInfo first;
    ASSERT_EQ(startChild("sleep:3000", &first, PROC_JOB), 0);
    procInfo second;
    EXPECT_EQ(startChild("exit:1", &second, PROC_JOB), 3);
    int status;
    EXPECT_EQ(procWaitChld_(first.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 0);
    // The first job is over: a later job in the same process runs.
    ASSERT_EQ(startChild("exit:6", &second, PROC_JOB), 0);
    EXPECT_EQ(procWaitChld_(second.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 6 << 8);
}

TEST_F(JobWait, SecondChanceExceptionIsLoggedByName)
{
    testing::internal::CaptureStderr();
    qz_logOpen("procwait_test", nullptr, 1, "LOG_DEBUG");
    procInfo info;
    ASSERT_EQ(startChild("crash", &info, PROC_JOB), 0);
    int status;
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    qz_logClose();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, static_cast<int>(0xC0000005u << 8));
    EXPECT_NE(err.find("Detected EXCEPTION_ACCESS_VIOLATION - job will terminate. PID: " +
                       std::to_string(info.pid)),
              std::string::npos)
        << err;
}

} // namespace
