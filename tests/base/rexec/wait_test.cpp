// The wait contract on both systems: status words, reasons, jobs and their kill, signal
// numbers out of range, and (Linux) that no child the library did not start is reaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/rexec/xdrusage.h"
#include "base/net/selectsig.h"
#include "base/rexec/rusage.h"
#include "base/port/port_wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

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

// Starts the stub with mode and argument: 0 and info, or procStart_'s error.
int startStub(const char *mode, const char *arg, procInfo *info, int flags = 0)
{
    std::string path = stubPath();
    std::string m = mode;
    std::string a = arg;
    char *argv[] = {path.data(), m.data(), a.data(), nullptr};
    procStartInfo si{};
    si.priority = -1;
    return procStart_(argv, nullptr, flags, &si, info);
}

// A stub child that stays until the test lets it go: it waits for a named event (Windows) or for
// the end of its standard input (Linux). Let go at the latest when the gate goes.
class AwaitingChild
{
  public:
    // 0 and info, or procStart_'s error.
    int start(procInfo *info)
    {
        std::string path = stubPath();
        std::string mode = "await";
        procStartInfo si{};
        si.priority = -1;
#if defined(_WIN32)
        std::string name = "qzWaitContract." + std::to_string(GetCurrentProcessId());
        event_ = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        if (event_ == nullptr)
            return -1;
#else
        std::string name = "-";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        writeEnd_ = fds[1];
        int which = PROC_FD_STDIN;
        procHandle_t readEnd = fds[0];
        si.count = 1;
        si.fds = &which;
        si.handles = &readEnd;
#endif
        char *argv[] = {path.data(), mode.data(), name.data(), nullptr};
        const int rc = procStart_(argv, nullptr, 0, &si, info);
#if !defined(_WIN32)
        close(fds[0]);
#endif
        return rc;
    }
    // The event stays open until the gate goes: a child that has not opened it yet still
    // finds it.
    void release()
    {
#if defined(_WIN32)
        if (event_ != nullptr)
            SetEvent(event_);
#else
        if (writeEnd_ >= 0)
            close(writeEnd_);
        writeEnd_ = -1;
#endif
    }
    ~AwaitingChild()
    {
        release();
    }

  private:
#if defined(_WIN32)
    HANDLE event_ = nullptr;
#else
    int writeEnd_ = -1;
#endif
};

class WaitContract : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(initWinLib(), 0); }
};

TEST_F(WaitContract, ExitCodeShiftedAndTheRowCollectedOnce)
{
    procInfo info{};
    ASSERT_EQ(startStub("exit", "3", &info), 0);
    int status = -1;
    qzmRusage ru;
    EXPECT_EQ(procWaitChld_(info.pid, &status, &ru, 0), info.pid);
    EXPECT_EQ(status, 0x300);
    EXPECT_GE(ru.utime, 0.0);
    EXPECT_GE(ru.stime, 0.0);
    EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, 0), -1);
    EXPECT_EQ(status, PROC_WAIT_NO_CHILD);
}

TEST_F(WaitContract, NothingEndedYetThenTheChild)
{
    AwaitingChild child;
    procInfo info{};
    ASSERT_EQ(child.start(&info), 0);
    int status = -1;
    EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, PROC_OPT_NOWAIT), -1);
    EXPECT_EQ(status, PROC_WAIT_NOT_YET);
    EXPECT_EQ(procIsAlive_(info.pid), 0);
    child.release();
    int got = -1;
    while ((got = procWaitChld_(0, &status, nullptr, 0)) != info.pid && got != -1) {
        // an earlier case's child: collected on the way
    }
    EXPECT_EQ(got, info.pid);
    EXPECT_EQ(status, 0);
}

TEST_F(WaitContract, JobStatusAndItsKill)
{
    procInfo job{};
    ASSERT_EQ(startStub("exit", "5", &job, PROC_JOB), 0);
    ASSERT_NE(job.idUpg, 0);
    int status = -1;
    EXPECT_EQ(procWaitChld_(job.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 5 << 8);

    ASSERT_EQ(startStub("sleep", "30000", &job, PROC_JOB), 0);
    EXPECT_EQ(procWaitChld_(job.idUpg, &status, nullptr, PROC_OPT_JOB | PROC_OPT_NOWAIT), -1);
    EXPECT_EQ(status, PROC_WAIT_NOT_YET);
    EXPECT_EQ(procSendSignal_(job.idUpg, PORT_SIGKILL, 200, PROC_OPT_JOB), 0);
    EXPECT_EQ(procWaitChld_(job.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, PORT_KILL_CODE);
}

TEST_F(WaitContract, SignalNumbersAboveThePortRange)
{
    EXPECT_EQ(signal_(40, PROC_SIG_IGN), PROC_SIG_DFL);
    EXPECT_EQ(procSendSignal_(1, 40, 0, 0), 3);
    jRusage u{};
    EXPECT_EQ(procGetRusage_(1, &u, 0), -1);
}
#endif

#if !defined(_WIN32)
TEST(WaitContractLinux, ChildrenOfOthersAreNeverReaped)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, "/bin/true", nullptr, nullptr, argv, environ), 0);
    usleep(200000);
    int status = 0;
    for (int i = 0; i < 5; i++)
        procWaitChld_(0, &status, nullptr, PROC_OPT_NOWAIT);
    EXPECT_EQ(procIsAlive_(other), -1); // not ours to ask
    int st = -1;
    EXPECT_EQ(waitpid(other, &st, 0), other);
    EXPECT_TRUE(WIFEXITED(st));
}

#if defined(QZ_STUB_PATH)
// Whether the stub has reached its sleep, past its own start-up (a sanitized program's start-up
// may not survive a signal): its process blocked in a sleep call, polled for at most 30 s.
bool stubAsleep(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < 3000; i++) {
        char line[64] = {};
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = read(fd, line, sizeof line - 1);
            close(fd);
            long nr = n > 0 ? strtol(line, nullptr, 10) : -1;
            if (nr == SYS_clock_nanosleep || nr == SYS_nanosleep)
                return true;
        }
        usleep(10000);
    }
    return false;
}

// While it lives, a sanitized stub leaves deadly signals to the system, as a plain program
// does, instead of reporting them and exiting with a code of its own.
class StubSignalsPlain
{
  public:
    StubSignalsPlain()
    {
        const char *old = getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        std::string opts = old_;
        opts += std::string(opts.empty() ? "" : ":") +
                "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
        setenv("ASAN_OPTIONS", opts.c_str(), 1);
    }
    ~StubSignalsPlain()
    {
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    StubSignalsPlain(const StubSignalsPlain &) = delete;
    StubSignalsPlain &operator=(const StubSignalsPlain &) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

// A child ended by a signal reads back with the port's number for it (a kill with the kill
// code), whatever number this system gives the signal. The signal goes only once the stub is
// past its start-up.
TEST(WaitContractLinux, SignalDeathsReadInThePortNumbering)
{
    ASSERT_EQ(initWinLib(), 0);
    StubSignalsPlain plain;
    const struct {
        int local;
        int status;
    } cases[] = {
        {SIGABRT, PORT_SIGABRT},
        {SIGALRM, PORT_SIGALRM},
        {SIGFPE, PORT_SIGFPE},
        {SIGHUP, PORT_SIGHUP},
        {SIGILL, PORT_SIGILL},
        {SIGINT, PORT_SIGINT},
        {SIGKILL, PORT_KILL_CODE},
        {SIGPIPE, PORT_SIGPIPE},
        {SIGQUIT, PORT_SIGQUIT},
        {SIGSEGV, PORT_SIGSEGV},
        {SIGTERM, PORT_SIGTERM},
        {SIGUSR1, PORT_SIGUSR1},
        {SIGUSR2, PORT_SIGUSR2},
        // No port number: read as termination.
        {SIGBUS, PORT_SIGTERM},
        {SIGXCPU, PORT_SIGTERM},
    };
    for (const auto &c : cases) {
        procInfo info{};
        ASSERT_EQ(startStub("sleep", "120000", &info), 0);
        ASSERT_TRUE(stubAsleep(info.pid)) << "the stub did not reach its sleep";
        ASSERT_EQ(kill(info.pid, c.local), 0) << strsignal(c.local);
        int status = -1;
        EXPECT_EQ(procWaitChld_(info.pid, &status, nullptr, 0), info.pid) << strsignal(c.local);
        EXPECT_EQ(status, c.status) << strsignal(c.local);
    }
}
#endif

TEST(WaitContractLinux, SelectIsThePlainWait)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[0], "x", 1), 1);
    qzSockSet r;
    r.count = 2;
    r.members[0] = static_cast<uint64_t>(sv[0]);
    r.members[1] = static_cast<uint64_t>(sv[1]);
    struct timeval tv = {1, 0};
    EXPECT_EQ(selectWithSignals(2048, &r, nullptr, nullptr, &tv), 1);
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.members[0], static_cast<uint64_t>(sv[1]));
    tv = {0, 10000};
    EXPECT_EQ(selectWithSignals(2048, nullptr, nullptr, nullptr, &tv), 0);
    close(sv[0]);
    close(sv[1]);
}
#endif

} // namespace
