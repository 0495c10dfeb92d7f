// The port contract for processes, the same on both systems: children started with their
// arguments exactly as given, a whole environment or the caller's, redirected standard
// streams, a working directory, and signals sent to the children the library started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/errors.h"
#include "base/port/port_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/posix/proctable.h"
#endif

namespace
{

namespace fs = std::filesystem;

#if defined(QZ_STUB_PATH)
std::string stubPath()
{
#if defined(_WIN32)
    // The configured path has no drive, so one is put in front: /x/stub becomes Z:/x/stub.
    // ProgramInADirectoryWithABlank relies on this form when it cuts everything before the first
    // '/'.
    return std::string("Z:") + QZ_STUB_PATH;
#else
    return QZ_STUB_PATH;
#endif
}
#endif

// A file the child writes or reads, as the handle the contract takes.
struct ChildFile {
    fs::path path;
    procHandle_t handle{};

    ChildFile(const fs::path &p, bool write) : path(p)
    {
#if defined(_WIN32)
        // Null security attributes make the handle non-inheritable, so it is up to procStart_ to
        // pass it to the child. Writing starts from an empty file, while reading needs an existing
        // one.
        handle = CreateFileA(p.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        // O_CLOEXEC keeps this descriptor itself from surviving into a child; the child sees the
        // file only through the standard stream that procStart_ sets up. A failed open leaves -1,
        // which closeHandle() skips.
        handle = write ? open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                       : open(p.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    }
    ~ChildFile()
    {
        closeHandle();
    }
    // Resets the handle after closing, so a second call does nothing. That matters because text()
    // closes early and the destructor calls this again; closing the same number twice could hit a
    // descriptor opened in between.
    void closeHandle()
    {
#if defined(_WIN32)
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = nullptr;
#else
        if (handle >= 0)
            close(static_cast<int>(handle));
        handle = -1;
#endif
    }
    // Call this once the child has ended, or the text may be incomplete. It gives up the handle
    // first, then reads the whole file in binary and drops each carriage return, so "a\r\n" and
    // "a\n" compare equal on both systems.
    std::string text()
    {
        closeHandle();
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
};

// Waits for a child the test started and gives its exit code (on Linux 128 + the signal
// when a signal ended it); the library's table forgets it.
int waitExit(const procInfo &info)
{
#if defined(_WIN32)
    // Waits at most 30 seconds, so a hanging child gives -1 instead of blocking the test run.
    if (WaitForSingleObject(info.hProcess, 30000) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<int>(code);
#else
    int status = 0;
    if (waitpid(info.pid, &status, 0) != info.pid)
        return -1;
    int count = 0;
    // waitpid has collected the child, so the system may hand its pid to a stranger. The row is
    // released under the table lock so that sigCntlRequest_ no longer accepts that id;
    // SignalReachesTheChild checks this. Keep the loop free of early returns, since the unlock
    // follows it.
    procInfo *rows = procTableLock_(&count);
    for (int i = 0; i < count; ++i)
        if (rows[i].pid == info.pid)
            procRowRelease_(&rows[i]);
    procTableUnlock_();
    // An exit with 3 gives 3, and an end by SIGTERM (15) gives 128 + 15 = 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
#endif
}

class Process : public ::testing::Test
{
  protected:
    void SetUp() override
    {
#if !defined(QZ_STUB_PATH)
        // Skipping here keeps the test body from running, but TearDown still runs and finds dir
        // empty.
        GTEST_SKIP() << "the stub child program is not built";
#else
        ASSERT_EQ(initWinLib(), 0);
        // The test name in the path keeps tests of one run out of each other's files.
        dir = fs::temp_directory_path() /
              ("qzproc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
#endif
    }
    void TearDown() override
    {
        // The error code overload reports a failed removal without throwing. dir is empty when
        // SetUp ended early, and then there is nothing to remove.
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }

    // Runs the stub with args, its standard output into a file; the output.
    std::string run(const std::vector<std::string> &args, char **envp = nullptr,
                    procStartInfo *extra = nullptr, int *exitCode = nullptr,
                    const std::string &program = "")
    {
#if defined(QZ_STUB_PATH)
        // words owns the characters that argv points to, so it must be complete before the
        // pointers are taken: adding a word later could move the strings.
        std::vector<std::string> words{program.empty() ? stubPath() : program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // The counter gives out1, out2 and so on, so a later run in the same test does not
        // truncate an earlier output.
        ChildFile out(dir / ("out" + std::to_string(++runs)), true);
        procStartInfo si{};
        if (extra != nullptr)
            si = *extra;
        int fds[2] = {PROC_FD_STDOUT, 0};
        procHandle_t handles[2] = {out.handle, {}};
        // Standard output is redirected here only if the caller brought no redirections; a caller
        // that sets just cwd still gets its output back. With redirections of the caller's own,
        // nothing is attached to out, run() returns an empty string and the caller reads its own
        // files.
        if (si.count == 0) {
            si.count = 1;
            si.fds = fds;
            si.handles = handles;
        }
        si.priority = -1;
        procInfo info{};
        const int rc = procStart_(argv.data(), envp, 0, &si, &info);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and a marker text is returned that matches no expected output.
        EXPECT_EQ(rc, 0);
        if (rc != 0)
            return "<start failed>";
        // The child must have ended before its output is read.
        const int code = waitExit(info);
        if (exitCode != nullptr)
            *exitCode = code;
        return out.text();
#else
        (void)args, (void)envp, (void)extra, (void)exitCode, (void)program;
        return "";
#endif
    }

    fs::path dir;
    int runs = 0;
};

TEST_F(Process, ArgumentsArriveExactlyAsGiven)
{
    // The first word selects what the stub does; the rest are hard cases for quoting: blanks, an
    // empty word, quotes, a tab, and backslashes before a quote or at the end. They matter most
    // where the arguments travel as one command line.
    const std::vector<std::string> args = {"args",
                                           "a b",
                                           "c",
                                           "",
                                           "quote\"inside",
                                           "back\\slash",
                                           "trail\\",
                                           "two \\\\\"x",
                                           "tab\there",
                                           "\\\\server\\share",
                                           "ends with space \\\\"};
    std::string expected;
    // Starts at 1 to leave out the mode word. The length in front makes empty words and lost
    // blanks visible: "a b" becomes "3:a b" and "" becomes "0:".
    for (size_t i = 1; i < args.size(); ++i)
        expected += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    EXPECT_EQ(run(args), expected);
}

TEST_F(Process, ProgramInADirectoryWithABlank)
{
#if defined(QZ_STUB_PATH)
    const fs::path spaced = dir / "Program Files";
    fs::create_directories(spaced);
    // Cuts off a drive prefix, if there is one, and keeps the stub's file name.
    fs::path copy = spaced / fs::path(stubPath().substr(stubPath().find('/'))).filename();
    fs::copy_file(QZ_STUB_PATH, copy);
#if !defined(_WIN32)
    fs::permissions(copy, fs::perms::owner_all);
#endif
    EXPECT_EQ(run({"args", "a b", "c"}, nullptr, nullptr, nullptr, copy.string()), "3:a b\n1:c\n");
#endif
}

TEST_F(Process, EnvironmentIsWholeOrTheCallers)
{
    {
#if defined(_WIN32)
        _putenv("QZ_PARENT_ONLY=parent");
#else
        setenv("QZ_PARENT_ONLY", "parent", 1);
#endif
    }
    // A null environment passes on the caller's, including the variable just set.
    EXPECT_EQ(run({"env", "QZ_PARENT_ONLY"}), "parent\n");
    // An array holding only the terminator counts as no environment given, so the child again gets
    // the caller's.
    char *empty[] = {nullptr};
    EXPECT_EQ(run({"env", "QZ_PARENT_ONLY"}, empty), "parent\n");
    std::string root =
        std::string("SYSTEMROOT=") + (getenv("SYSTEMROOT") != nullptr ? getenv("SYSTEMROOT") : "");
    std::string a = "QZ_A=one two";
    char *whole[] = {a.data(), root.data(), nullptr};
    EXPECT_EQ(run({"env", "QZ_A"}, whole), "one two\n");
    // A given environment replaces the caller's and is not merged with it: the variable is still
    // set in this process, yet the child does not see it.
    EXPECT_EQ(run({"env", "QZ_PARENT_ONLY"}, whole), "<unset>\n");
}

TEST_F(Process, StandardStreamsAndDirectory)
{
    {
        std::ofstream in(dir / "input.txt", std::ios::binary);
        in << "line one\nline two\n";
    }
    ChildFile input(dir / "input.txt", false);
    ChildFile out(dir / "cat.txt", true);
    // fds[i] says which streams handles[i] serves. The values are bits, so one handle can take
    // both output and errors.
    int fds[] = {PROC_FD_STDIN, PROC_FD_STDOUT | PROC_FD_STDERR};
    procHandle_t handles[] = {input.handle, out.handle};
    procStartInfo si{};
    si.count = 2;
    si.fds = fds;
    si.handles = handles;
    int code = -1;
    run({"cat"}, nullptr, &si, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.text(), "line one\nline two\n");

    ChildFile both(dir / "both.txt", true);
    int fd2[] = {PROC_FD_STDOUT | PROC_FD_STDERR};
    procHandle_t h2[] = {both.handle};
    si = procStartInfo{};
    si.count = 1;
    si.fds = fd2;
    si.handles = h2;
    run({"err", "x"}, nullptr, &si);
    // Both texts must be there, in this order, so neither stream may overwrite the other in the
    // shared file.
    EXPECT_EQ(both.text(), "out:x\nerr:x\n");

    const fs::path sub = dir / "work dir";
    fs::create_directories(sub);
    std::string cwd = sub.string();
    // Clearing the struct sets count back to 0, which lets run() capture the output again.
    si = procStartInfo{};
    si.cwd = cwd.data();
    const std::string got = run({"cwd"}, nullptr, &si);
    // Drops the final newline and compares only the last component, because the temporary
    // directory may be spelled differently when the child reports it.
    EXPECT_EQ(fs::path(got.substr(0, got.size() - 1)).filename(), "work dir");
}

TEST_F(Process, ExitCodesAndStartFailures)
{
    int code = -1;
    run({"exit", "3"}, nullptr, nullptr, &code);
    EXPECT_EQ(code, 3);

    procInfo info{};
    EXPECT_EQ(procStart_(nullptr, nullptr, 0, nullptr, &info), QZE_INTERNAL);
    char *none[] = {nullptr};
    EXPECT_EQ(procStart_(none, nullptr, 0, nullptr, &info), QZE_INTERNAL);
    std::string missing = (dir / "no-such-program").string();
    char *argv[] = {missing.data(), nullptr};
    // A program that cannot be found fails the start itself; it does not show up as an exit code
    // of a child.
    EXPECT_EQ(procStart_(argv, nullptr, 0, nullptr, &info), QZE_FORK);
    // The same missing program without an info struct gives QZE_INTERNAL, not QZE_FORK, so the
    // argument check comes before the start.
    EXPECT_EQ(procStart_(argv, nullptr, 0, nullptr, nullptr), QZE_INTERNAL);
}

TEST_F(Process, SignalReachesTheChild)
{
#if defined(QZ_STUB_PATH)
    std::string prog = stubPath();
    std::string mode = "signal";
    char *argv[] = {prog.data(), mode.data(), nullptr};
    procInfo info{};
    // Started directly, because run() would wait for the child's end before a signal could be
    // sent.
    ASSERT_EQ(procStart_(argv, nullptr, 0, nullptr, &info), 0);
    // The child needs a moment to listen.
    int rc = -1;
    // Tries up to 100 times with 50 ms between, about 5 seconds, and stops at the first signal
    // that is accepted.
    for (int i = 0; i < 100 && rc != 0; ++i) {
        rc = sigCntlRequest_(nullptr, info.pid, 0, PORT_SIGTERM, nullptr, 0, 0);
        if (rc != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(rc, 0);
#if defined(_WIN32)
    // Here the exit code is the signal number itself, without the 128 that waitExit adds on Linux.
    EXPECT_EQ(waitExit(info), PORT_SIGTERM);
#else
    EXPECT_EQ(waitExit(info), 128 + SIGTERM);
    // Collected: the id is no longer the library's to signal.
    EXPECT_EQ(sigCntlRequest_(nullptr, info.pid, 0, PORT_SIGTERM, nullptr, 0, 0), -1);
#endif
    EXPECT_EQ(sigCntlRequest_(nullptr, info.pid, 0, CNTL_USAGE, nullptr, 0, PROC_OPT_JOB),
              CNTL_BAD_REQUEST);
#endif
}

#if !defined(_WIN32)
TEST_F(Process, JobIsAProcessGroupSignalledWhole)
{
    std::string prog = stubPath();
    std::string mode = "sleep";
    std::string ms = "30000";
    char *argv[] = {prog.data(), mode.data(), ms.data(), nullptr};
    procInfo info{};
    procStartInfo si{};
    ASSERT_EQ(procStart_(argv, nullptr, PROC_JOB, &si, &info), 0);
    // The child leads its own group, so the job id and the pid are the same number. Only
    // PROC_OPT_JOB tells the two apart below: the plain request is refused, the job request
    // accepted.
    EXPECT_EQ(info.idUpg, info.pid);
    EXPECT_TRUE(info.flags & PROC_IS_JOB);
    EXPECT_EQ(getpgid(info.pid), info.pid);
    // Not a process row, and a process the library did not start is never signalled.
    EXPECT_EQ(sigCntlRequest_(nullptr, info.pid, 0, PORT_SIGKILL, nullptr, 0, 0), -1);
    EXPECT_EQ(sigCntlRequest_(nullptr, getppid(), 0, PORT_SIGTERM, nullptr, 0, 0), -1);
    // Signal 0 only probes that the job can be reached; the SIGKILL after it is what ends the
    // sleeping child.
    EXPECT_EQ(sigCntlRequest_(nullptr, info.idUpg, 0, 0, nullptr, 0, PROC_OPT_JOB), 0);
    EXPECT_EQ(sigCntlRequest_(nullptr, info.idUpg, 0, PORT_SIGKILL, nullptr, 0, PROC_OPT_JOB), 0);
    EXPECT_EQ(waitExit(info), 128 + SIGKILL);
}

// A descriptor of the caller's that is not close-on-exec (a socket or file of the library's
// host program) reaches no child: with redirections, without, and with no inheritance at all.
TEST_F(Process, ChildrenGetOnlyTheirRedirections)
{
    // Opened without O_CLOEXEC on purpose, so that a plain fork and exec would hand it to the
    // child.
    const int fd = open("/dev/null", O_RDONLY); // inheritable
    ASSERT_GE(fd, 0);
    EXPECT_EQ(run({"handle", std::to_string(fd)}), "closed\n");
    std::string prog = stubPath();
    std::string mode = "handle";
    std::string fdText = std::to_string(fd);
    char *argv[] = {prog.data(), mode.data(), fdText.data(), nullptr};
    // No redirection is given here, so the stub's answer is read from its exit code, where 1 must
    // stand for closed. The children are collected with waitpid directly, not through waitExit and
    // the library's table.
    for (int flags : {static_cast<int>(PROC_UNMANAGED), PROC_NO_INHERIT | PROC_UNMANAGED}) {
        procInfo info{};
        ASSERT_EQ(procStart_(argv, nullptr, flags, nullptr, &info), 0);
        int status = 0;
        EXPECT_EQ(waitpid(info.pid, &status, 0), info.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << flags << " " << status;
    }
    close(fd);
}
#endif

} // namespace
