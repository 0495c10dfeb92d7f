// Waiting for children and jobs through the process table: status words, reasons, child-end
// handlers, usage, and jobs followed by their job-control thread (debug mode under wine) with
// their kill sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/winport/ctrlpipe.h"
#include "base/winport/jobctl.h"
#include "base/winport/procwait.h"
#include "base/winport/proctable.h"
#include "proc_testutil.h"
#include "waitchild.h"
#include "winport_testutil.h"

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

// Waits (polling, a generous deadline) until the child's end is reported: procWaitChld_'s
// result, or -2 when the deadline passed. *seconds: how long it took.
int awaitEnd(int pid, int options, int *status, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    int rc = -2;
    while (std::chrono::steady_clock::now() < deadline) {
        rc = procWaitChld_(pid, status, nullptr, options | PROC_OPT_NOWAIT);
        if (rc != -1 || *status != PROC_WAIT_NOT_YET)
            break;
        rc = -2;
        Sleep(20);
    }
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc;
}

// A client of a control pipe that connects and never says a word; when the owner drops it, it
// connects again, until the test ends.
class SilentClient
{
  public:
    explicit SilentClient(const char *kind, int id)
    {
        cntlPipeName_(name_, sizeof name_, nullptr, kind, id);
        connected_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~SilentClient()
    {
        stop_ = true;
        thread_.join();
        CloseHandle(connected_);
    }
    // True once the client holds a connection (a minute at most).
    bool awaitConnected() { return WaitForSingleObject(connected_, 60000) == WAIT_OBJECT_0; }
    int connections() const { return connections_; }

  private:
    void run()
    {
        while (!stop_) {
            HANDLE h = CreateFileA(name_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   0, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                WaitNamedPipeA(name_, 100);
                continue;
            }
            ++connections_;
            SetEvent(connected_);
            // Reads whatever comes, writes nothing, until the owner lets go.
            char buf[64];
            DWORD n = 0;
            while (ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            }
            CloseHandle(h);
        }
    }
    char name_[CNTL_PIPE_NAME_MAX] = "";
    HANDLE connected_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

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
    // Exception codes are crashes: they read as deaths by the port's signal, not as exits.
    struct Case {
        const char *what;
        int status;
    } cases[] = {
        {"exit:3", 0x300},
        {"exit:0", 0},
        {"exit:255", 0xff00},
        {"exit:0x1000007", 0x1000007},
        {"exit:0xC0000005", PORT_SIGSEGV},
        {"exit:0xC00000FD", PORT_SIGSEGV},
        {"exit:0xC000001D", PORT_SIGILL},
        {"exit:0xC000013A", PORT_SIGINT},
    };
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
    waitchild::Release release;
    procInfo info;
    ASSERT_EQ(startChild("await:" + release.name(), &info), 0);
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
    // Wait until the manager has marked the row finished (a generous deadline).
    int status;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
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
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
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
    // What it used at its peak: an ended process has no working set left. Wine knows no
    // memory figures of a process that has ended.
    if (!proctest::underWine()) {
        EXPECT_GT(ru.maxrss, 0.0);
        EXPECT_GE(ru.nswap, ru.maxrss);
    }
}

TEST_F(ProcWait, SilentClientOnTheProcessPipeHoldsNoReport)
{
    // The process-control pipe exists once a handler is installed.
    ASSERT_NE(signal_(PORT_SIGUSR2, PROC_SIG_DFL), PROC_SIG_IGN);
    {
        SilentClient silent(CNTL_PIPE_PROCESS, static_cast<int>(GetCurrentProcessId()));
        ASSERT_TRUE(silent.awaitConnected());
        struct Case {
            const char *what;
            int status;
        } cases[] = {{"exit:0", 0}, {"exit:7", 7 << 8}, {"exit:0xC0000005", PORT_SIGSEGV}};
        for (const Case &c : cases) {
            procInfo info;
            ASSERT_EQ(startChild(c.what, &info), 0);
            int status = -1;
            double seconds = 0;
            EXPECT_EQ(awaitEnd(info.pid, 0, &status, &seconds), info.pid) << c.what;
            EXPECT_EQ(status, c.status) << c.what;
            std::cout << c.what << " reported after " << seconds << " s\n";
        }
        EXPECT_GE(silent.connections(), 1);
    }
    // The pipe still answers a real request once the silent client is gone.
    EXPECT_EQ(procSendSignal_(static_cast<int>(GetCurrentProcessId()), PORT_SIGUSR2, 0, 0), 0);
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

TEST_F(JobWait, SilentClientOnTheJobPipeHoldsNoReport)
{
    waitchild::Release release;
    procInfo info;
    ASSERT_EQ(startChild("await:" + release.name(), &info, PROC_JOB), 0);
    {
        SilentClient silent(CNTL_PIPE_JOB, info.idUpg);
        ASSERT_TRUE(silent.awaitConnected());
        release.set();
        int status = -1;
        double seconds = 0;
        EXPECT_EQ(awaitEnd(info.idUpg, PROC_OPT_JOB, &status, &seconds), 0);
        EXPECT_EQ(status, 0);
        std::cout << "job end reported after " << seconds << " s\n";
    }
}

// Starts that race: each accepted one has its own root process; the others are refused with
// 3 and leave the running job as it was.
TEST_F(JobWait, RacingJobStartsEachGetTheirOwnAnswer)
{
    const int runs[] = {2, 2, 3, 4};
    for (int starters : runs) {
        waitchild::Release release;
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::vector<procInfo> infos(starters);
        std::vector<int> results(starters, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < starters; i++)
            threads.emplace_back([&, i] {
                WaitForSingleObject(go, 60000);
                results[i] = startChild("await:" + release.name(), &infos[i], PROC_JOB);
            });
        SetEvent(go);
        for (std::thread &t : threads)
            t.join();
        CloseHandle(go);
        int accepted = -1;
        for (int i = 0; i < starters; i++) {
            if (results[i] == 0) {
                EXPECT_EQ(accepted, -1) << "two starts accepted, run of " << starters;
                accepted = i;
            } else {
                EXPECT_EQ(results[i], 3) << "run of " << starters;
            }
        }
        ASSERT_NE(accepted, -1) << "run of " << starters;
        const procInfo &job = infos[accepted];
        EXPECT_NE(job.pid, 0);
        EXPECT_NE(job.hProcess, nullptr);
        EXPECT_NE(job.hThread, nullptr);
        EXPECT_EQ(jobRootPid_(), job.pid);
        EXPECT_EQ(procIsAlive_(job.pid), 0);
        EXPECT_EQ(jobState_.state, JOB_RUNNING);
        release.set();
        int status = -1;
        EXPECT_EQ(procWaitChld_(job.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
        EXPECT_EQ(status, 0) << "run of " << starters;
    }
}

TEST_F(JobWait, KillSequenceEndsTheJobWithTheKillCode)
{
    waitchild::Release release;
    procInfo info;
    ASSERT_EQ(startChild("spawnready:" + release.name(), &info, PROC_JOB), 0);
    ASSERT_TRUE(release.awaitReady()); // the grandchild runs: the job knows it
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
    waitchild::Release release;
    procInfo first;
    ASSERT_EQ(startChild("await:" + release.name(), &first, PROC_JOB), 0);
    procInfo second;
    {
        winport_test::LogCapture log;
        EXPECT_EQ(startChild("exit:1", &second, PROC_JOB), 3);
        const std::vector<std::string> lines = log.messages();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find("a job of this process is still running"), std::string::npos)
            << lines[0];
    }
    // The refused start left the running job alone.
    EXPECT_EQ(jobRootPid_(), first.pid);
    EXPECT_EQ(jobState_.state, JOB_RUNNING);
    release.set();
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
    EXPECT_EQ(status, PORT_SIGSEGV);
    EXPECT_NE(err.find("Detected EXCEPTION_ACCESS_VIOLATION - job will terminate. PID: " +
                       std::to_string(info.pid)),
              std::string::npos)
        << err;
}

} // namespace
