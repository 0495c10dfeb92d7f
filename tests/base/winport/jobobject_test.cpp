// Job objects: naming, kills and stops by signal number, usage with rounding and the process
// list, over real job objects made by the test (the library never makes one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "base/runtime/log.h"
#include "base/runtime/units.h"
#include "base/winport/jobobject.h"
#include "waitchild.h"

namespace
{

// A job object under the name the library looks for, with an id no real process has.
class TestJob
{
  public:
    // Creates the job under the name jobObjectName gives for the id, so the library functions can
    // find it from the id alone.
    explicit TestJob(unsigned id) : jobPid(id)
    {
        char name[64];
        jobObjectName(id, name, sizeof name);
        job = CreateJobObjectA(nullptr, name);
    }
    // Waiting children are released first, then each is terminated, which also ends one still
    // suspended or never released. The job's handle is closed last.
    ~TestJob()
    {
        for (waitchild::Release &r : gates)
            r.set();
        for (PROCESS_INFORMATION &pi : children) {
            TerminateProcess(pi.hProcess, 1);
            waitchild::finish(&pi);
        }
        CloseHandle(job);
    }
    // Starts a child inside the job.
    PROCESS_INFORMATION &add(const std::string &what)
    {
        PROCESS_INFORMATION pi{};
        // Started suspended, the child runs no code before it is assigned to the job, so nothing
        // it does escapes the job's accounting. The breakaway flag takes it out of a job the test
        // program itself may run in.
        EXPECT_TRUE(waitchild::start(what, CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, &pi));
        EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
        ResumeThread(pi.hThread);
        children.push_back(pi);
        return children.back();
    }
    // Starts a child inside the job that stays, fully started, until the test ends; false when
    // it never said it was ready.
    bool addWaiting(PROCESS_INFORMATION **out = nullptr)
    {
        gates.emplace_back();
        // The gate must exist before the child starts, because the child gets its name on the way
        // in and reports ready through it.
        PROCESS_INFORMATION &pi = add("ready:" + gates.back().name());
        if (out != nullptr)
            *out = &pi;
        return gates.back().awaitReady();
    }
    unsigned jobPid;
    HANDLE job;
    std::deque<PROCESS_INFORMATION> children; // references stay valid
    std::deque<waitchild::Release> gates;
};

unsigned freshId()
{
    // Spreads test processes over separate ranges of 1000 ids. Process 12345 gives 345 * 1000, so
    // its ids start at 4000345000; the highest start, 4000999000, still fits in 32 bits.
    static unsigned next = 4000000000u + GetCurrentProcessId() % 1000 * 1000;
    return next++;
}

// Releases the two arrays a usage query allocates, not the structure, which the tests keep on the
// stack. Null arrays, as an empty job leaves, do no harm.
void freeUsage(jRusage *u)
{
    free(u->pidInfo);
    free(u->pgid);
}

TEST(JobObject, NameIsGlobalAndAlwaysTerminated)
{
    char buf[64];
    // The result is the length without the final zero: 7 for "Global\", 6 for "QZMJob" and 4 for
    // the digits.
    EXPECT_EQ(jobObjectName(1234, buf, sizeof buf), 17);
    EXPECT_STREQ(buf, "Global\\QZMJob1234");
    char small[8];
    jobObjectName(1234, small, sizeof small);
    // Eight bytes take the seven characters of the prefix and the zero.
    EXPECT_STREQ(small, "Global\\");
}

TEST(JobObject, SecondsRoundHalfUp)
{
    struct Case {
        long sec, usec;
        int want;
    } cases[] = {{1, 499999, 1}, {1, 500000, 2}, {0, 0, 0}, {0, 999999, 1}, {7, 499900, 7}};
    for (const Case &c : cases) {
        struct timeval tv = {c.sec, c.usec};
        EXPECT_EQ(timevalRoundSeconds_(&tv), c.want) << c.sec << "." << c.usec;
    }
}

// The two calls report a missing job differently: the kill with -1, the usage query with 0,
// leaving pidInfo null so that there is nothing to free.
TEST(JobObject, KillWithoutJobObjectFails)
{
    EXPECT_EQ(killJobObject_(freshId(), 7), -1);
    jRusage u{};
    EXPECT_EQ(getJRusageForPid_(freshId(), &u), 0);
    EXPECT_EQ(u.pidInfo, nullptr);
}

TEST(JobObject, SignalZeroAndUnsupportedSignalsLeaveTheJobAlone)
{
    TestJob t(freshId());
    ASSERT_NE(t.job, nullptr);
    PROCESS_INFORMATION *waiting = nullptr;
    ASSERT_TRUE(t.addWaiting(&waiting));
    PROCESS_INFORMATION &child = *waiting;
    int saved = LogClassBits[0];
    LogClassBits[0] = LC_TRACE;
    testing::internal::CaptureStderr();
    qz_logOpen("jobobject_test", nullptr, 1, "LOG_DEBUG3");
    EXPECT_EQ(killJobObject_(t.jobPid, 0), 0);
    // An unsupported signal still returns 0; only the log line tells that nothing was sent.
    EXPECT_EQ(killJobObject_(t.jobPid, 9), 0);
    qz_logClose();
    std::string err = testing::internal::GetCapturedStderr();
    LogClassBits[0] = saved;
    EXPECT_NE(err.find("Doesn't support passing signal <9> to job object"), std::string::npos)
        << err;
    // A timeout is the wanted result: the child is still running 200 ms after both signals.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(JobObject, KillEndsEveryProcessWithTheKillCode)
{
    for (int sig : {7, 11}) {
        TestJob t(freshId());
        PROCESS_INFORMATION *pa = nullptr;
        PROCESS_INFORMATION *pb = nullptr;
        ASSERT_TRUE(t.addWaiting(&pa));
        ASSERT_TRUE(t.addWaiting(&pb));
        PROCESS_INFORMATION &a = *pa;
        PROCESS_INFORMATION &b = *pb;
        ASSERT_EQ(killJobObject_(t.jobPid, sig), 0);
        for (PROCESS_INFORMATION *pi : {&a, &b}) {
            ASSERT_EQ(WaitForSingleObject(pi->hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
            DWORD code = 0;
            GetExitCodeProcess(pi->hProcess, &code);
            // The exit code is the same for both signals, so it does not tell which one ended the
            // job.
            EXPECT_EQ(code, 0x01000007u) << "signal " << sig;
        }
    }
}

TEST(JobObject, StopSuspendsAndContinueResumesEveryThread)
{
    TestJob t(freshId());
    PROCESS_INFORMATION *waiting = nullptr;
    ASSERT_TRUE(t.addWaiting(&waiting));
    PROCESS_INFORMATION &child = *waiting;
    ASSERT_EQ(killJobObject_(t.jobPid, 16), 0);
    // The count before this suspension tells what the stop did.
    EXPECT_EQ(SuspendThread(child.hThread), 1u);
    // Takes back the probe's own suspension, from 2 to 1. Otherwise the continue below would leave
    // the count at 1 instead of 0.
    ResumeThread(child.hThread);
    ASSERT_EQ(killJobObject_(t.jobPid, 15), 0);
    EXPECT_EQ(SuspendThread(child.hThread), 0u);
    ResumeThread(child.hThread);
    EXPECT_EQ(controlJobObject_(nullptr, 1), -1);
}

TEST(JobObject, UsageListsEveryProcessOfTheJob)
{
    TestJob t(freshId());
    PROCESS_INFORMATION *pa = nullptr;
    PROCESS_INFORMATION *pb = nullptr;
    ASSERT_TRUE(t.addWaiting(&pa));
    ASSERT_TRUE(t.addWaiting(&pb));
    const PROCESS_INFORMATION &a = *pa;
    const PROCESS_INFORMATION &b = *pb;
    jRusage u{};
    ASSERT_EQ(getJRusageForPid_(t.jobPid, &u), 1);
    ASSERT_EQ(u.npids, 2);
    ASSERT_NE(u.pidInfo, nullptr);
    // The order of the list is not fixed, so the sum of the two ids is compared.
    EXPECT_EQ(static_cast<DWORD>(u.pidInfo[0].pid) + u.pidInfo[1].pid,
              a.dwProcessId + b.dwProcessId);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(u.pidInfo[i].ppid, 0);
        // The job's id stands in as the process group of every member, which is why npgids is 1
        // below for two processes.
        EXPECT_EQ(static_cast<unsigned>(u.pidInfo[i].pgid), t.jobPid);
        EXPECT_EQ(u.pidInfo[i].jobid, 0);
    }
    ASSERT_EQ(u.npgids, 1);
    EXPECT_EQ(static_cast<unsigned>(u.pgid[0]), t.jobPid);
    // Each of the two processes has at least one thread.
    EXPECT_GE(u.nthreads, 2);
    EXPECT_GT(u.mem, 0);
    EXPECT_GE(u.swap, u.mem);
    freeUsage(&u);
}

TEST(JobObject, MemoryInTheUnitForLimits)
{
    TestJob t(freshId());
    ASSERT_TRUE(t.addWaiting()); // started up: its memory no longer grows
    jRusage kb{};
    ASSERT_EQ(getJRusageForPid_(t.jobPid, &kb), 1);
    int saved = unitForLimits_;
    // The unit is a global read by the query, so it is put back right after the second reading.
    unitForLimits_ = UNIT_MB;
    jRusage mb{};
    ASSERT_EQ(getJRusageForPid_(t.jobPid, &mb), 1);
    unitForLimits_ = saved;
    // The same process a moment later: the megabytes are the kilobytes scaled.
    EXPECT_NEAR(mb.mem, kb.mem / 1024, 2 + kb.mem / 10240);
    freeUsage(&kb);
    freeUsage(&mb);
}

TEST(JobObject, EmptyJobHasNoProcessesButItsGroup)
{
    TestJob t(freshId());
    jRusage u{};
    // A job without processes is still found, so the query succeeds with 1 where a missing job
    // gives 0.
    ASSERT_EQ(getJRusageForPid_(t.jobPid, &u), 1);
    EXPECT_EQ(u.npids, 0);
    EXPECT_EQ(u.pidInfo, nullptr);
    ASSERT_EQ(u.npgids, 1);
    EXPECT_EQ(static_cast<unsigned>(u.pgid[0]), t.jobPid);
    EXPECT_EQ(u.utime, 0);
    freeUsage(&u);
}

TEST(JobObject, ThreadCountOfAProcess)
{
    EXPECT_GE(getNumThreads_(GetCurrentProcessId()), 1);
    // No process has this id, so no thread is counted and the answer is 0.
    EXPECT_EQ(getNumThreads_(0xFFFFFFF0u), 0);
}

// Each function answers null with its own failure value: 0 for the checks and usage queries, a
// null pointer for the process list.
TEST(JobObject, NullArgumentsAreRefusedNotFatal)
{
    EXPECT_EQ(isProcessInJob_(nullptr, nullptr), 0);
    jRusage u{};
    EXPECT_EQ(addProcessJRusage_(GetCurrentProcessId(), nullptr, &u), 0);
    EXPECT_EQ(getJRusageForJobObject_(1, nullptr, &u), 0);
    EXPECT_EQ(getJobObejctPidList_(nullptr), nullptr);
}

} // namespace
