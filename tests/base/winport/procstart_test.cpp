// Process start on Windows: the command line and environment block, redirections given
// through the child's own start-up data (the caller's standard handles untouched, no other
// handle inherited), the flags, priorities, and the process table with its manager.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/errors.h"
#include "base/port/port.h"
#include "base/port/port_process.h"
#include "base/port/port_wait.h"
#include "base/winport/childstart.h"
#include "base/winport/proctable.h"
#include "base/winport/secdesc.h"
#include "proc_testutil.h"
#include "tests/winestart.h"
#include "winport_testutil.h"

namespace
{

using proctest::Argv;
using proctest::inheritableNow;
using proctest::stubArgv;
using winport_test::LogCapture;

TEST(ProcCmdLine, QuotingVectors)
{
    struct Case {
        std::vector<std::string> argv;
        const wchar_t *line;
    } cases[] = {
        {{"C:\\Program Files\\x.exe", "a b", "c"}, L"\"C:\\Program Files\\x.exe\" \"a b\" c"},
        {{"p", ""}, L"p \"\""},
        {{"p", "a\"b"}, L"p \"a\\\"b\""},
        {{"p", "a\\b"}, L"p a\\b"},
        {{"p", "a b\\"}, L"p \"a b\\\\\""},
        {{"p", "a\\\"b"}, L"p \"a\\\\\\\"b\""},
        {{"p", "\\\\srv\\share"}, L"p \\\\srv\\share"},
        {{"p", "tab\tx", "nl\nx"}, L"p \"tab\tx\" \"nl\nx\""},
    };
    for (Case &c : cases) {
        Argv argv(c.argv);
        std::wstring line;
        ASSERT_EQ(childCmdLine_(argv.get(), &line), -1);
        EXPECT_EQ(line, c.line);
    }
}

TEST(ProcCmdLine, EnvironmentBlock)
{
    std::vector<wchar_t> block{L'x'};
    char *none[] = {nullptr};
    EXPECT_EQ(childEnvBlock_(none, &block), -1);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(childEnvBlock_(nullptr, &block), -1);
    EXPECT_TRUE(block.empty());
    char a[] = "A=1";
    char b[] = "BB=22";
    char *envp[] = {a, b, nullptr};
    ASSERT_EQ(childEnvBlock_(envp, &block), -1);
    EXPECT_EQ(std::wstring(block.begin(), block.end()), std::wstring(L"A=1\0BB=22\0\0", 11));
    // An empty entry would be a lone NUL, which ends the block: it is refused, by its index.
    char empty[] = "";
    char *withEmpty[] = {a, empty, b, nullptr};
    EXPECT_EQ(childEnvBlock_(withEmpty, &block), 1);
    EXPECT_TRUE(block.empty());
}

class ProcStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!proctest::haveStub())
            GTEST_SKIP() << "the stub child program is not built";
        ASSERT_EQ(initWinLib(), 0);
    }

    // Starts the stub with its standard output into a pipe; the child's output and exit code.
    std::string runPiped(const std::vector<std::string> &args, int flags, procStartInfo *si,
                         DWORD *code, procInfo *infoOut = nullptr)
    {
        Argv argv = stubArgv(args);
        return runArgvPiped(argv, flags, si, code, infoOut);
    }

    std::string runArgvPiped(Argv &argv, int flags, procStartInfo *si, DWORD *code,
                             procInfo *infoOut = nullptr)
    {
        const proctest::PipedStart r = proctest::startPiped(argv.get(), flags, si);
        EXPECT_EQ(r.rc, 0);
        if (code != nullptr && r.rc == 0)
            *code = r.code;
        if (infoOut != nullptr)
            *infoOut = r.info;
        return r.out;
    }
};

// A start that fails says so in one log line, answers with the contract's number (83 bad
// arguments, 75 the child could not be created) and runs nothing: whatever would have run
// writes to the pipe given as its output and error, which stays empty.
TEST_F(ProcStart, FailedStartsGiveTheirNumberAndOneLine)
{
    winport_test::ScratchDir dir;
    const std::string script = dir.path + "\\s.cmd";
    {
        FILE *f = fopen(script.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "@\"%s\" args %%*\r\n", proctest::stubPath().c_str());
        fclose(f);
    }
    const std::string stub = proctest::stubPath();
    const std::string root = "SystemRoot=" + winport_test::SystemEnv::get("SystemRoot");
    const std::string exe = dir.path + "\\qznothere.exe";
    const std::string cmd = dir.path + "\\qznothere.cmd";
    const std::string bat = dir.path + "\\qznothere.bat";
    enum Shape { Plain, NullArgv, EmptyArgv, NoRedirectionList, BadPassOn };
    // A handle that cannot be made inheritable for the child: a value no handle of this process
    // has (one closed here would be the next pipe's).
    HANDLE gone = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0));
    struct Case {
        const char *what;
        Shape shape;
        std::vector<std::string> argv;
        std::vector<std::string> env; // empty: the caller's
        int flags;
        int rc;
        std::string line; // a part of the one line logged
    } cases[] = {
        {"empty environment entry first",
         Plain,
         {stub, "args", "x"},
         {"", root, "QZB=2"},
         0,
         QZE_INTERNAL,
         "environment entry 0 is empty"},
        {"empty environment entry in the middle",
         Plain,
         {stub, "args", "x"},
         {root, "QZA=1", "", "QZB=2"},
         0,
         QZE_INTERNAL,
         "environment entry 2 is empty"},
        {"empty environment entry last",
         Plain,
         {stub, "args", "x"},
         {root, "QZA=1", ""},
         0,
         QZE_INTERNAL,
         "environment entry 2 is empty"},
        {"empty environment entry, as a job",
         Plain,
         {stub, "args", "x"},
         {root, ""},
         PROC_JOB,
         QZE_INTERNAL,
         "environment entry 1 is empty"},
        {"missing .cmd",
         Plain,
         {cmd, "a"},
         {},
         0,
         QZE_FORK,
         "the existence check of <" + cmd + "> failed: error 2:"},
        {"missing .bat",
         Plain,
         {bat, "a"},
         {},
         0,
         QZE_FORK,
         "the existence check of <" + bat + "> failed: error 2:"},
        {"missing .cmd, as a job",
         Plain,
         {cmd, "a"},
         {},
         PROC_JOB,
         QZE_FORK,
         "the existence check of <" + cmd + "> failed: error 2:"},
        {"missing program",
         Plain,
         {exe, "a"},
         {},
         0,
         QZE_FORK,
         "CreateProcess of <" + exe + "> failed: error 2:"},
        {"missing program, as a job",
         Plain,
         {exe, "a"},
         {},
         PROC_JOB,
         QZE_FORK,
         "CreateProcess of <" + exe + "> failed: error 2:"},
        {"script argument with a line end",
         Plain,
         {script, "a\nb"},
         {},
         0,
         QZE_INTERNAL,
         "holds a line end"},
        {"script argument with a line end, as a job",
         Plain,
         {script, "a\rb"},
         {},
         PROC_JOB,
         QZE_INTERNAL,
         "holds a line end"},
        {"script line over the interpreter's",
         Plain,
         {script, std::string(9000, 'a')},
         {},
         0,
         QZE_INTERNAL,
         "over the interpreter's 8191"},
        {"no argument vector", NullArgv, {}, {}, 0, QZE_INTERNAL, "start refused"},
        {"empty argument vector", EmptyArgv, {}, {}, 0, QZE_INTERNAL, "start refused"},
        {"redirections without their list",
         NoRedirectionList,
         {stub, "args", "x"},
         {},
         0,
         QZE_INTERNAL,
         "start refused"},
        {"a handle that cannot be passed on",
         BadPassOn,
         {stub, "args", "x"},
         {},
         0,
         QZE_FORK,
         "SetHandleInformation of the handle passed on to <"},
        {"a handle that cannot be passed on, as a job",
         BadPassOn,
         {stub, "args", "x"},
         {},
         PROC_JOB,
         QZE_FORK,
         "SetHandleInformation of the handle passed on to <"},
    };
    proctest::collectFinished();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE rd = nullptr;
        HANDLE wr = nullptr;
        ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
        int fds[] = {PROC_FD_STDOUT | PROC_FD_STDERR};
        HANDLE handles[] = {wr};
        procStartInfo si{};
        si.priority = -1;
        si.count = 1;
        si.fds = c.shape == NoRedirectionList ? nullptr : fds;
        si.handles = handles;
        if (c.shape == BadPassOn) {
            si.passOnSet = 1;
            si.passOn = gone;
        }
        Argv argv(c.argv);
        Argv env(c.env);
        const int rowsBefore = procTable_.numProc;
        procInfo info{};
        int rc = -1;
        std::vector<std::string> lines;
        {
            LogCapture log;
            rc = procStart_(c.shape == NullArgv ? nullptr : argv.get(),
                            c.env.empty() ? nullptr : env.get(), c.flags, &si, &info);
            lines = log.messages();
        }
        CloseHandle(wr);
        EXPECT_EQ(proctest::drain(rd), "") << "a child ran";
        CloseHandle(rd);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(info.hProcess, nullptr);
        EXPECT_EQ(info.pid, 0);
        EXPECT_EQ(info.hCntlThread, nullptr);
        EXPECT_EQ(procTable_.numProc, rowsBefore);
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
            if (c.shape == BadPassOn) {
                EXPECT_NE(lines[0].find(".exe> failed: error 6:"), std::string::npos) << lines[0];
            }
            // The system's error is said once, and only by the step that failed.
            const size_t first = lines[0].find("error ");
            EXPECT_TRUE(first == std::string::npos ||
                        lines[0].find("error ", first + 1) == std::string::npos)
                << lines[0];
            if (c.line.find("existence check") != std::string::npos) {
                EXPECT_EQ(lines[0].find("CreateProcess"), std::string::npos) << lines[0];
            }
        }
        if (rc == 0 && (c.flags & PROC_JOB)) {
            int status = -1;
            procWaitChld_(info.idUpg, &status, nullptr, PROC_OPT_JOB);
        }
        proctest::collectFinished();
    }
    DeleteFileA(script.c_str());
}

TEST_F(ProcStart, CallersStandardHandlesAreNeverReplaced)
{
    HANDLE before[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                        GetStdHandle(STD_ERROR_HANDLE)};
    std::atomic<bool> stop{false};
    std::atomic<int> changed{0};
    std::thread watcher([&] {
        while (!stop)
            for (int s = 0; s < 3; ++s)
                if (GetStdHandle(static_cast<DWORD>(-10 - s)) != before[s])
                    ++changed;
    });
    for (int i = 0; i < 10; ++i) {
        DWORD code = 99;
        EXPECT_EQ(runPiped({"args", "x"}, 0, nullptr, &code), "1:x\n");
        EXPECT_EQ(code, 0u);
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(changed.load(), 0);
    proctest::collectFinished();
}

TEST_F(ProcStart, OnlyTheRedirectionsAreInherited)
{
    // The stray handle's value must be none of the child's own (its few standard handles take
    // the lowest free values there): 64 placeholders put it above them whatever earlier tests
    // left free here.
    std::vector<HANDLE> placeholders;
    for (int i = 0; i < 64; ++i)
        placeholders.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE stray = CreateEventA(&sa, TRUE, FALSE, nullptr); // inheritable, not handed over
    for (HANDLE h : placeholders)
        CloseHandle(h);
    ASSERT_NE(stray, nullptr);
    const std::string value = std::to_string(reinterpret_cast<uintptr_t>(stray));
    EXPECT_EQ(runPiped({"handle", value}, 0, nullptr, nullptr), "closed\n");
    // Without redirections nothing goes along either.
    Argv argv = stubArgv({"handle", value});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), 0);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(stray);
    proctest::collectFinished();
}

// A start from a held program file runs only that file: while held it cannot be replaced, and a
// name that leads elsewhere (here to a file that is no program at all) gives way to the system's
// name of the held file.
TEST_F(ProcStart, AHeldProgramStartsOnlyAsThatFile)
{
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof tmp, tmp), 0u);
    const std::string a =
        std::string(tmp) + "qzheld-a-" + std::to_string(GetCurrentProcessId()) + ".exe";
    const std::string b =
        std::string(tmp) + "qzheld-b-" + std::to_string(GetCurrentProcessId()) + ".exe";
    ASSERT_TRUE(CopyFileA(proctest::stubPath().c_str(), a.c_str(), FALSE));
    {
        FILE *f = fopen(b.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("no program\r\n", f);
        fclose(f);
    }
    procHandle_t held = nullptr;
    ASSERT_EQ(portOpenHeld_(a.c_str(), &held), 0);
    EXPECT_FALSE(MoveFileExA(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING));

    procStartInfo si{};
    si.imageSet = 1;
    si.image = held;
    for (const std::string &program : {a, b}) {
        SCOPED_TRACE(program);
        Argv argv({program, "args", "x"});
        procInfo info{};
        const int rc = procStart_(argv.get(), nullptr, 0, &si, &info);
        EXPECT_EQ(rc, 0);
        if (rc == 0) {
            EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
            DWORD code = 99;
            GetExitCodeProcess(info.hProcess, &code);
            EXPECT_EQ(code, 0u);
        }
    }
    portHeldClose_(held);
    DeleteFileA(a.c_str());
    DeleteFileA(b.c_str());
    proctest::collectFinished();
}

// A command script gets every argument as it was given: cmd.exe, which reads the line first,
// runs nothing that an argument holds, and an argument it could not be given safely is refused.
TEST_F(ProcStart, CommandScriptArgumentsArriveExactly)
{
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof tmp, tmp), 0u);
    const std::string script =
        std::string(tmp) + "qzargs-" + std::to_string(GetCurrentProcessId()) + ".cmd";
    {
        FILE *f = fopen(script.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "@\"%s\" args %%*\r\n", proctest::stubPath().c_str());
        fclose(f);
    }
    const char *const hostile[] = {
        "safe&echo.INJECTED",
        "a|echo.INJECTED",
        "a&&echo.INJECTED",
        "a||echo.INJECTED",
        "<nul",
        ">qzinjected.txt",
        "a^&echo.INJECTED",
        "^",
        "(echo.INJECTED)",
        "%PATH%",
        "%cd%",
        "%%",
        "100%",
        "%~dp0",
        "%PATH%&echo.INJECTED",
        "!PATH!",
        "\"&echo.INJECTED&\"",
        "\"",
        "\"\"",
        "a\"b c",
        "\\\"&echo.INJECTED",
        "a\\\\\"b&c",
        "trail\\",
        "trail\\\\",
        "a b",
        "",
        "plain",
        "C:\\dir\\file.txt",
        "@x#$*+-./:?_",
        "tab\tx",
    };
    DeleteFileA("qzinjected.txt");
    // Wine's cmd.exe expands percent signs again in what a script's %* puts in its line (the
    // system's does not), so there those arguments are only shown to arrive as one argument
    // with nothing run.
    const bool wine = proctest::underWine();
    // A start whose interpreter wine left unable to start the stub is tried once more.
    auto runScript = [&](std::vector<std::string> args, DWORD *code) {
        for (int tries = 1;; ++tries) {
            Argv argv(args);
            DWORD got = 99;
            std::vector<std::string> said;
            std::string out;
            {
                LogCapture log;
                out = runArgvPiped(argv, 0, nullptr, &got);
                said = log.messages();
            }
            if (tries == 2 || !winestart::interpreterFailedStart(got, said, script)) {
                if (code != nullptr)
                    *code = got;
                return out;
            }
        }
    };
    for (const char *arg : hostile) {
        SCOPED_TRACE(arg);
        DWORD code = 99;
        const std::string out = runScript({script, arg}, &code);
        if (wine && strchr(arg, '%') != nullptr)
            EXPECT_TRUE(!out.empty() && out.find('\n') == out.size() - 1) << out;
        else
            EXPECT_EQ(out, std::to_string(strlen(arg)) + ":" + arg + "\n");
        EXPECT_EQ(code, 0u);
    }
    // Several at once keep their order and their boundaries.
    EXPECT_EQ(runScript({script, "a b", "", "x&y", "\"|\""}, nullptr),
              "3:a b\n0:\n3:x&y\n3:\"|\"\n");
    // A line end would end the command where cmd.exe reads it.
    for (const char *arg : {"a\nb", "a\rb", "a\r\necho.INJECTED"}) {
        Argv argv({script, "ok", arg});
        procInfo info{};
        EXPECT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), QZE_INTERNAL);
        EXPECT_EQ(info.hProcess, nullptr);
    }
    EXPECT_EQ(GetFileAttributesA("qzinjected.txt"), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(script.c_str());
    proctest::collectFinished();
}

// The copies handed to a child are inheritable only while that child is created: before and
// after, a start elsewhere in the process that inherits without a list takes none of them.
TEST_F(ProcStart, HandlesAreInheritableOnlyDuringTheirOwnStart)
{
    HANDLE rd = nullptr;
    HANDLE wr = nullptr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    HANDLE lent = CreateEventA(nullptr, TRUE, FALSE, nullptr); // passed on by value
    ASSERT_NE(lent, nullptr);
    const std::vector<uintptr_t> before = inheritableNow();
    {
        ChildStart cs;
        Argv argv = stubArgv({"handle", std::to_string(reinterpret_cast<uintptr_t>(lent))});
        ASSERT_EQ(childCmdLine_(argv.get(), &cs.cmd), -1);
        ASSERT_TRUE(wideFromCodePage_(proctest::stubPath().c_str(), &cs.app));
        cs.passOn = lent;
        const HANDLE chosen[3] = {nullptr, wr, nullptr};
        ASSERT_EQ(cs.giveStd(chosen), -1);
        EXPECT_EQ(inheritableNow(), before);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(cs.create(0, &pi));
        EXPECT_EQ(inheritableNow(), before);
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u); // the child had the handle passed on
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(wr);
    EXPECT_EQ(proctest::drain(rd), "open\n");
    CloseHandle(rd);
    CloseHandle(lent);
}

// After a job start none of its redirected handles, nor the socket passed on, is inheritable
// here, and its output pipe ends when the job does.
TEST_F(ProcStart, AfterAJobStartNothingOfItIsInheritable)
{
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sock, INVALID_SOCKET);
    HANDLE sockHandle = reinterpret_cast<HANDLE>(sock);
    SetHandleInformation(sockHandle, HANDLE_FLAG_INHERIT, 0);
    HANDLE rd = nullptr;
    HANDLE wr = nullptr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    const std::vector<uintptr_t> before = inheritableNow();

    int fds[] = {PROC_FD_STDOUT | PROC_FD_STDERR};
    HANDLE handles[] = {wr};
    procStartInfo si{};
    si.count = 1;
    si.fds = fds;
    si.handles = handles;
    si.passOnSet = 1;
    si.passOn = sockHandle;
    Argv argv = stubArgv({"args", "x"});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, PROC_JOB, &si, &info), 0);
    EXPECT_EQ(inheritableNow(), before);
    for (HANDLE h : {rd, wr, sockHandle}) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(h, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
    CloseHandle(wr);
    EXPECT_EQ(proctest::drain(rd), "1:x\n");
    int status = -1;
    qzmRusage ru;
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, &ru, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(inheritableNow(), before);
    CloseHandle(rd);
    closesocket(sock);
    WSACleanup();
}

TEST_F(ProcStart, NoInheritIgnoresRedirections)
{
    DWORD code = 99;
    EXPECT_EQ(runPiped({"args", "x"}, PROC_NO_INHERIT, nullptr, &code), "");
    EXPECT_EQ(code, 0u);
    proctest::collectFinished();
}

TEST_F(ProcStart, PriorityClasses)
{
    struct Case {
        int priority;
        int flags;
        DWORD expected;
    } cases[] = {
        {-1, 0, NORMAL_PRIORITY_CLASS},
        {0, 0, IDLE_PRIORITY_CLASS},
        {5, 0, IDLE_PRIORITY_CLASS},
        {0, PROC_CALLER_PRIO, GetPriorityClass(GetCurrentProcess())},
    };
    for (const Case &c : cases) {
        Argv argv = stubArgv({"sleep", "0"});
        procStartInfo si{};
        si.priority = c.priority;
        procInfo info{};
        ASSERT_EQ(
            procStart_(argv.get(), nullptr, c.flags | PROC_SUSPENDED | PROC_UNMANAGED, &si, &info),
            0);
        // wine creates every child in the normal class.
        if (!proctest::underWine()) {
            EXPECT_EQ(GetPriorityClass(info.hProcess), c.expected) << c.priority;
        }
        ResumeThread(info.hThread);
        WaitForSingleObject(info.hProcess, 30000);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
}

TEST_F(ProcStart, UnmanagedChildrenAreNotInTheTable)
{
    Argv argv = stubArgv({"exit", "4"});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, PROC_UNMANAGED, nullptr, &info), 0);
    EXPECT_EQ(proctest::rowState(info.pid), -1);
    WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 4u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(ProcStart, JobStartNamesTheJobAfterThisProcess)
{
    Argv argv = stubArgv({"exit", "0"});
    procStartInfo si{};
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, PROC_JOB, &si, &info), 0);
    EXPECT_NE(info.hCntlThread, nullptr);
    int status = -1;
    qzmRusage ru;
    EXPECT_EQ(procWaitChld_(info.idUpg, &status, &ru, PROC_OPT_JOB), 0);
    EXPECT_EQ(status, 0);
    char value[32] = "";
    GetEnvironmentVariableA("QZM_ID_UPG", value, sizeof value);
    EXPECT_EQ(std::string(value), std::to_string(GetCurrentProcessId()));
}

// Seventy children alive at once: the 33rd and 65th grow the rows, and the manager watches
// them all (more than one wait can hold) and sees every one end. The children live until the
// test lets them go, however long seventy starts take.
TEST_F(ProcStart, TableGrowsAndTheManagerWatchesEveryChild)
{
    proctest::collectFinished();
    const std::string name = "QZMTestRelease." + std::to_string(GetCurrentProcessId());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(release, nullptr);
    const int before = procTable_.maxProc;
    std::vector<procInfo> started;
    for (int i = 0; i < 70; ++i) {
        Argv argv = stubArgv({"await", name.c_str()});
        procInfo info{};
        ASSERT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), 0)
            << i << " error " << GetLastError();
        started.push_back(info);
        if (i == 32) {
            EXPECT_GE(procTable_.maxProc, 64);
        }
    }
    EXPECT_GE(procTable_.maxProc, std::max(before, 96));
    for (const procInfo &p : started)
        EXPECT_EQ(proctest::rowState(p.pid), PROC_RUNNING);
    SetEvent(release);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int finished = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        finished = 0;
        for (const procInfo &p : started)
            finished += proctest::rowState(p.pid) == PROC_FINISHED;
        if (finished == 70)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(finished, 70);
    CloseHandle(release);
    proctest::collectFinished();
}

void setChildEndHandler(procSigHandler_t handler)
{
    EnterCriticalSection(&procTable_.lock);
    procTable_.handlers[PORT_SIGCHLD] = handler;
    LeaveCriticalSection(&procTable_.lock);
}

TEST_F(ProcStart, IgnoredChildEndReleasesRows)
{
    setChildEndHandler(PROC_SIG_IGN);
    Argv argv = stubArgv({"exit", "0"});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), 0);
    for (int i = 0; i < 3000 && proctest::rowState(info.pid) != -1; ++i)
        Sleep(20);
    EXPECT_EQ(proctest::rowState(info.pid), -1);
    setChildEndHandler(PROC_SIG_DFL);
}

std::atomic<int> childEndCalls{0};
void onChildEnd(int sig)
{
    if (sig == PORT_SIGCHLD)
        ++childEndCalls;
}

TEST_F(ProcStart, ChildEndHandlerRunsOnItsOwnThread)
{
    childEndCalls = 0;
    setChildEndHandler(onChildEnd);
    Argv argv = stubArgv({"exit", "0"});
    procInfo info{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), 0);
    for (int i = 0; i < 3000 && childEndCalls == 0; ++i)
        Sleep(20);
    EXPECT_EQ(childEndCalls.load(), 1);
    EXPECT_EQ(proctest::rowState(info.pid), PROC_FINISHED);
    setChildEndHandler(PROC_SIG_DFL);
    proctest::collectFinished();
}

// The starting thread's debug object, kept in its own thread block.
HANDLE threadDebugObject()
{
    using GetFn = HANDLE(NTAPI *)();
    static const auto get = reinterpret_cast<GetFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "DbgUiGetThreadDebugObject")));
    return get != nullptr ? get() : INVALID_HANDLE_VALUE;
}

// The stub's own held file, for starts checked against it.
class HeldStub
{
  public:
    HeldStub() : h_(openHeldFile_(proctest::stubPath().c_str())) {}
    ~HeldStub()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    HeldStub(const HeldStub &) = delete;
    HeldStub &operator=(const HeldStub &) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    // Start data that runs only this file.
    procStartInfo startInfo() const
    {
        procStartInfo si{};
        si.imageSet = 1;
        si.image = h_;
        return si;
    }

  private:
    HANDLE h_;
};

// What the stub reads of a debugger in itself ("marks"), started with si (null: plain).
std::string debugMarksOf(procStartInfo *si, int flags)
{
    Argv argv = stubArgv({"marks"});
    proctest::PipedStart r = proctest::startPiped(argv.get(), flags, si);
    EXPECT_EQ(r.rc, 0);
    if (r.rc == 0 && (flags & PROC_JOB)) {
        int status = -1;
        procWaitChld_(r.info.idUpg, &status, nullptr, PROC_OPT_JOB);
    }
    proctest::collectFinished();
    return r.out;
}

// A held program is checked against its file before it runs, and reads nothing of that check
// in itself: its debug flags, port and object, and its block's debugged byte and heap flags, are
// those of a program started without it, as a process and as a job.
TEST_F(ProcStart, AHeldProgramReadsNoMarkOfItsCheck)
{
    const HeldStub held;
    ASSERT_TRUE(held.ok());
    // (A job's processes are the job-control thread's to debug where the system has no driver
    // to watch them: a plain job's are then debugged too.)
    for (const int flags : {0, static_cast<int>(PROC_JOB)}) {
        SCOPED_TRACE(flags != 0 ? "as a job" : "as a process");
        procStartInfo plainInfo{};
        plainInfo.priority = -1;
        const std::string plain = debugMarksOf(&plainInfo, flags);
        if (flags == 0) {
            EXPECT_EQ(plain.rfind("flags 1 ", 0), 0u) << plain;
            EXPECT_NE(plain.find("BeingDebugged 0 "), std::string::npos) << plain;
        }
        procStartInfo si = held.startInfo();
        si.priority = -1;
        EXPECT_EQ(debugMarksOf(&si, flags), plain);
    }
}

// The thread that starts a held program debugs after it as before: a thread that debugged
// nothing keeps no debug object, and one that debugs another process (kill on exit off) keeps
// its own object, that process debugged and its events.
TEST_F(ProcStart, AHeldStartLeavesTheThreadsDebuggingAsItWas)
{
    const HeldStub held;
    ASSERT_TRUE(held.ok());
    auto heldStart = [&held]() {
        procStartInfo si = held.startInfo();
        Argv argv = stubArgv({"exit", "4"});
        procInfo info{};
        const int rc = procStart_(argv.get(), nullptr, PROC_UNMANAGED, &si, &info);
        EXPECT_EQ(rc, 0);
        if (rc == 0)
            proctest::expectEndedWith(info, 4);
    };
    std::thread fresh([&]() {
        EXPECT_EQ(threadDebugObject(), nullptr);
        heldStart();
        EXPECT_EQ(threadDebugObject(), nullptr) << "the start left the thread a debug object";
    });
    fresh.join();

    // Another process this thread debugs, alive until its event is set.
    const std::string eventName = "qzdebuggee-" + std::to_string(GetCurrentProcessId());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(release, nullptr);
    Argv argv = stubArgv({"await", eventName});
    procInfo other{};
    ASSERT_EQ(procStart_(argv.get(), nullptr, PROC_UNMANAGED, nullptr, &other), 0);
    std::thread debugger([&]() {
        ASSERT_TRUE(DebugActiveProcess(static_cast<DWORD>(other.pid))) << GetLastError();
        ASSERT_TRUE(DebugSetProcessKillOnExit(FALSE));
        const HANDLE own = threadDebugObject();
        ASSERT_NE(own, nullptr);
        heldStart();
        EXPECT_EQ(threadDebugObject(), own);
        BOOL debugged = FALSE;
        EXPECT_TRUE(CheckRemoteDebuggerPresent(other.hProcess, &debugged));
        EXPECT_TRUE(debugged) << "the start let the thread's own debuggee go";
        // Its attach still waits here, first of its events.
        DEBUG_EVENT ev{};
        ASSERT_TRUE(WaitForDebugEvent(&ev, 30000));
        EXPECT_EQ(ev.dwProcessId, static_cast<DWORD>(other.pid));
        EXPECT_EQ(ev.dwDebugEventCode, static_cast<DWORD>(CREATE_PROCESS_DEBUG_EVENT));
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && ev.u.CreateProcessInfo.hFile)
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
        DebugActiveProcessStop(static_cast<DWORD>(other.pid));
    });
    debugger.join();
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(other.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(other.hProcess);
    CloseHandle(other.hThread);
    CloseHandle(release);
}

// The process's handles and memory, as a long-lived caller sees them grow: its handle count
// (wine gives none: its handles are counted one by one), and its private and working set bytes
// (where wine gives no private bytes, its address space in use).
struct Footprint {
    DWORD handles = 0;
    SIZE_T privateBytes = 0;
    SIZE_T workingSet = 0;
};

Footprint footprint()
{
    // PROCESS_MEMORY_COUNTERS_EX, by kernel32's own entry.
    struct {
        DWORD cb;
        DWORD pageFaults;
        SIZE_T peakWorkingSet, workingSet, quotaPeakPaged, quotaPaged, quotaPeakNonPaged,
            quotaNonPaged, pagefile, peakPagefile, privateUsage;
    } counters{};
    counters.cb = sizeof counters;
    using InfoFn = BOOL(WINAPI *)(HANDLE, void *, DWORD);
    static const auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
    Footprint f;
    if (!GetProcessHandleCount(GetCurrentProcess(), &f.handles) || f.handles == 0) {
        f.handles = 0;
        for (uintptr_t v = 4; v < 0x40000; v += 4) {
            DWORD flags = 0;
            f.handles += GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags) ? 1 : 0;
        }
    }
    if (info != nullptr && info(GetCurrentProcess(), &counters, sizeof counters)) {
        f.privateBytes = counters.privateUsage;
        f.workingSet = counters.workingSet;
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (f.privateBytes == 0 && GlobalMemoryStatusEx(&status))
        f.privateBytes = static_cast<SIZE_T>(status.ullTotalVirtual - status.ullAvailVirtual);
    return f;
}

// 300 held starts, each from a thread of its own, eight threads at once, as a long-lived caller
// makes them: no handle or memory stays behind beyond what as many plain starts leave (wine keeps
// some of its own for every thread a process has had).
TEST_F(ProcStart, HeldStartsFromFreshThreadsLeaveNothingBehind)
{
    const HeldStub held;
    ASSERT_TRUE(held.ok());
    constexpr int kAtOnce = 8;
    constexpr int kStarts = 300;
    std::atomic<int> ran{0};
    auto startsFromFreshThreads = [&](int count, bool fromHeld) {
        for (int done = 0; done < count;) {
            std::vector<std::thread> threads;
            for (int i = 0; i < kAtOnce && done < count; ++i, ++done)
                threads.emplace_back([&]() {
                    procStartInfo si = held.startInfo();
                    Argv argv = stubArgv({"exit", "4"});
                    procInfo info{};
                    if (procStart_(argv.get(), nullptr, PROC_UNMANAGED, fromHeld ? &si : nullptr,
                                   &info) != 0)
                        return;
                    DWORD code = 0;
                    if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(info.hProcess, &code) && code == 4)
                        ++ran;
                    CloseHandle(info.hProcess);
                    CloseHandle(info.hThread);
                });
            for (std::thread &t : threads)
                t.join();
        }
    };
    // The first starts set up what every start uses (the runtime's tables, wine's own).
    startsFromFreshThreads(2 * kAtOnce, true);
    Footprint grew[2];
    for (const bool fromHeld : {false, true}) {
        const Footprint before = footprint();
        ran = 0;
        startsFromFreshThreads(kStarts, fromHeld);
        const Footprint after = footprint();
        EXPECT_EQ(ran.load(), kStarts);
        grew[fromHeld].handles = after.handles - before.handles;
        grew[fromHeld].privateBytes = after.privateBytes - before.privateBytes;
        grew[fromHeld].workingSet = after.workingSet - before.workingSet;
        std::printf("%d of %d %s starts ran; handles %lu -> %lu, private bytes %lu -> %lu KB, "
                    "working set %lu -> %lu KB\n",
                    ran.load(), kStarts, fromHeld ? "held" : "plain", before.handles, after.handles,
                    static_cast<unsigned long>(before.privateBytes / 1024),
                    static_cast<unsigned long>(after.privateBytes / 1024),
                    static_cast<unsigned long>(before.workingSet / 1024),
                    static_cast<unsigned long>(after.workingSet / 1024));
    }
    // Counted as signed: a count may also fall.
    auto more = [](SIZE_T a, SIZE_T b) { return static_cast<long long>(a - b); };
    EXPECT_LE(more(grew[1].handles, grew[0].handles), 16);
    EXPECT_LE(more(grew[1].privateBytes, grew[0].privateBytes), 8LL * 1024 * 1024);
    EXPECT_LE(more(grew[1].workingSet, grew[0].workingSet), 8LL * 1024 * 1024);
}

} // namespace
