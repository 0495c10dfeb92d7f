// The test programs' rule for process starts under wine (tests/winestart.cpp): a start that
// wine failed in its own start-up is tried once more and said; any other failure, and a start
// that worked, is tried once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/port/port_process.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/winport/secdesc.h"
#include "base/winport/winport.h"
#include "proc_testutil.h"
#include "tests/winestart.h"

namespace
{

// What the fake start gives at each try: 0 starts through the system's function, kLostChild
// fails as wine does where the child it made died in its start-up (the child is made, with the
// caller's flags, and ended), any other value fails with that error.
constexpr DWORD kLostChild = 0xE0001359;
std::vector<DWORD> script;
size_t tries = 0;
decltype(&CreateProcessW) systemStartW = nullptr;

BOOL WINAPI fakeStartW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                       BOOL inherit, DWORD flags, LPVOID env, LPCWSTR cwd, LPSTARTUPINFOW si,
                       LPPROCESS_INFORMATION pi)
{
    DWORD error = tries < script.size() ? script[tries] : 0;
    tries++;
    if (error == 0)
        return systemStartW(app, cmd, pa, ta, inherit, flags, env, cwd, si, pi);
    if (error == kLostChild) {
        // A debugged child's events stay queued for the thread that made it.
        PROCESS_INFORMATION lost{};
        if (systemStartW(app, cmd, pa, ta, inherit, flags, env, cwd, si, &lost)) {
            TerminateProcess(lost.hProcess, 1359);
            WaitForSingleObject(lost.hProcess, 10000);
            CloseHandle(lost.hThread);
            CloseHandle(lost.hProcess);
        }
        error = ERROR_INTERNAL_ERROR;
    }
    SetLastError(error);
    return FALSE;
}

BOOL WINAPI fakeStartA(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                       LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION)
{
    const DWORD error = tries < script.size() ? script[tries] : ERROR_FILE_NOT_FOUND;
    tries++;
    SetLastError(error);
    return FALSE;
}

class WineStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!winestart::installed())
            GTEST_SKIP() << "not under wine";
        if (!proctest::haveStub())
            GTEST_SKIP() << "the stub child program is not built";
        ASSERT_EQ(initWinLib(), 0);
        systemStartW = winestart::tryStartW;
        savedA = winestart::tryStartA;
        winestart::tryStartW = fakeStartW;
        winestart::tryStartA = fakeStartA;
        tries = 0;
        ASSERT_TRUE(CreatePipe(&saidRead, &saidWrite, nullptr, 0));
        savedSayTo = winestart::sayTo;
        winestart::sayTo = saidWrite;
    }
    // What the rule said since the last call.
    std::string said()
    {
        std::string out;
        DWORD avail = 0;
        while (PeekNamedPipe(saidRead, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
            char buf[512];
            DWORD n = 0;
            if (!ReadFile(saidRead, buf, sizeof buf, &n, nullptr) || n == 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    void TearDown() override
    {
        if (saidWrite != nullptr) {
            winestart::sayTo = savedSayTo;
            CloseHandle(saidWrite);
            CloseHandle(saidRead);
        }
        if (systemStartW != nullptr)
            winestart::tryStartW = systemStartW;
        if (savedA != nullptr)
            winestart::tryStartA = savedA;
    }
    decltype(&CreateProcessA) savedA = nullptr;
    HANDLE saidRead = nullptr;
    HANDLE saidWrite = nullptr;
    HANDLE savedSayTo = nullptr;
};

constexpr DWORD kWine = ERROR_INTERNAL_ERROR;
const char kSaid[] = "in its own start-up (error 1359): tried once more";

// The stub started with "exit 4" ran and ended so; its handles are closed.
void expectStubFailed(const procInfo &info)
{
    proctest::expectEndedWith(info, 4);
}

// The library's starts (a static library's calls, a job's on its control thread) take the
// rule: the stub runs once, and its own failure (status 4) stands.
TEST_F(WineStart, TheLibrarysStartsTryOnceMoreWhatWineFailed)
{
    struct Case {
        const char *what;
        std::vector<DWORD> script;
        int flags;
        int rc;       // procStart_'s
        size_t tries; // of CreateProcess
        bool said;
    } cases[] = {
        {"started", {0}, 0, 0, 1, false},
        {"wine failed the first try", {kWine, 0}, 0, 0, 2, true},
        {"a job, wine failed the first try", {kWine, 0}, PROC_JOB, 0, 2, true},
        {"wine failed both tries", {kWine, kWine}, 0, QZE_FORK, 2, true},
        {"another error", {ERROR_NOT_ENOUGH_MEMORY, 0}, 0, QZE_FORK, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script = c.script;
        tries = 0;
        proctest::Argv argv = proctest::stubArgv({"exit", "4"});
        procStartInfo si{};
        procInfo info{};
        const bool job = (c.flags & PROC_JOB) != 0;
        const int rc = procStart_(argv.get(), nullptr, job ? c.flags : c.flags | PROC_UNMANAGED,
                                  job ? &si : nullptr, &info);
        const std::string text = said();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(text.find(kSaid) != std::string::npos, c.said) << text;
        if (rc != 0)
            continue;
        // The program ran and failed: its status, and no further start.
        if (job) {
            int status = -1;
            EXPECT_EQ(procWaitChld_(info.idUpg, &status, nullptr, PROC_OPT_JOB), 0);
            EXPECT_EQ(status, 0x400);
        } else {
            expectStubFailed(info);
        }
        EXPECT_EQ(tries, c.tries);
    }
}

// A held program's start after one whose child wine lost, on the same thread, and after a
// start that failed so twice: the lost child's events are not the new process's word.
TEST_F(WineStart, AHeldProgramStartsAfterAChildWineLost)
{
    struct Case {
        const char *what;
        std::vector<DWORD> script;
        int rc;
    } cases[] = {
        {"wine lost the first try's child", {kLostChild, 0}, 0},
        {"wine lost both tries' children", {kLostChild, kLostChild}, QZE_FORK},
    };
    HANDLE held = openHeldFile_(proctest::stubPath().c_str());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's start, then one the system makes at once.
        for (const bool after : {false, true}) {
            script = after ? std::vector<DWORD>{0} : c.script;
            tries = 0;
            proctest::Argv argv = proctest::stubArgv({"exit", "4"});
            procStartInfo si{};
            si.imageSet = 1;
            si.image = held;
            procInfo info{};
            const int rc = procStart_(argv.get(), nullptr, PROC_UNMANAGED, &si, &info);
            said();
            EXPECT_EQ(rc, after ? 0 : c.rc) << (after ? "the start after" : "the row's start");
            if (rc == 0)
                expectStubFailed(info);
        }
    }
    CloseHandle(held);
}

// Starts that the system made, and then would not let the library check against the program
// file it holds: the new process's handle cannot read its program's name (as wine now and then
// refuses under load), or the process runs another program.
enum class Twist { Unreadable, OtherProgram };
Twist twist = Twist::Unreadable;

BOOL WINAPI twistedStartW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa,
                          LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env,
                          LPCWSTR cwd, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi)
{
    tries++;
    if (twist == Twist::OtherProgram) {
        wchar_t other[] = L"cmd.exe /c exit 0";
        return systemStartW(nullptr, other, pa, ta, inherit, flags, env, cwd, si, pi);
    }
    if (!systemStartW(app, cmd, pa, ta, inherit, flags, env, cwd, si, pi))
        return FALSE;
    HANDLE self = GetCurrentProcess();
    HANDLE limited = nullptr;
    if (!DuplicateHandle(self, pi->hProcess, self, &limited, SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                         0))
        return FALSE;
    CloseHandle(pi->hProcess);
    pi->hProcess = limited;
    return TRUE;
}

std::vector<std::string> logLines;
void logSink(int, const char *text)
{
    logLines.push_back(text);
}

// A start from a held program file that cannot be checked fails in one line that names the
// system's error, never as another program; one that runs another program is refused as that.
TEST_F(WineStart, AStartThatCannotBeCheckedSaysTheSystemsError)
{
    struct Case {
        Twist twist;
        const char *begins;
        const char *then;
    } cases[] = {
        {Twist::Unreadable, "procStart_: the check of the started program <", "> failed: "},
        {Twist::OtherProgram, "procStart_: <",
         "> is not the program file that was checked; not run"},
    };
    winestart::tryStartW = twistedStartW;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.then);
        twist = c.twist;
        // (Each row's line is said anew, not folded into the one before.)
        logResetState_();
        qz_logSetMask(0x7ff);
        logSetSyslogSink_(logSink);
        logLines.clear();
        HANDLE held = openHeldFile_(proctest::stubPath().c_str());
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        proctest::Argv argv = proctest::stubArgv({"exit", "4"});
        procStartInfo si{};
        si.imageSet = 1;
        si.image = held;
        procInfo info{};
        SetLastError(0);
        EXPECT_EQ(procStart_(argv.get(), nullptr, PROC_UNMANAGED, &si, &info), QZE_FORK);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(held);
        ASSERT_EQ(logLines.size(), 1u) << ::testing::PrintToString(logLines);
        EXPECT_EQ(logLines[0].rfind(c.begins, 0), 0u) << logLines[0];
        EXPECT_NE(logLines[0].find(c.then), std::string::npos) << logLines[0];
        if (c.twist == Twist::Unreadable) {
            EXPECT_NE(logLines[0].find(qzSysErrText_(ERROR_ACCESS_DENIED)), std::string::npos)
                << logLines[0];
        }
        EXPECT_EQ(info.hProcess, nullptr);
    }
    logSetSyslogSink_(nullptr);
    logResetState_();
}

// The tests' own starts of the system's programs take it too.
TEST_F(WineStart, TheTestsOwnStartsTakeIt)
{
    struct Case {
        std::vector<DWORD> script;
        size_t tries;
        DWORD error;
    } cases[] = {
        {{kWine, ERROR_FILE_NOT_FOUND}, 2, ERROR_FILE_NOT_FOUND},
        {{ERROR_ACCESS_DENIED, kWine}, 1, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        script = c.script;
        tries = 0;
        char line[] = "reg.exe query HKCU";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        EXPECT_FALSE(
            CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        const DWORD error = GetLastError();
        const std::string text = said();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(text.find("<reg.exe query HKCU>") != std::string::npos, c.tries == 2) << text;
    }
}

} // namespace

// A script's start is tried once more only where wine's interpreter says it could not start a
// program the script names, and ended 9009 for it.
TEST(WineScriptStart, AScriptIsTriedOnceMoreOnlyWhereTheInterpreterCouldNotStartItsProgram)
{
    if (!winestart::installed())
        GTEST_SKIP() << "the rule holds under wine only";
    const std::string refused = "Can't recognize '\"C:\\stub.exe\" args' as an internal or "
                                "external command, or batch script.";
    // The same in Japanese, in code page 932.
    const std::string refusedJa = "\"C:\\stub.exe\" args \x82\xF0\x93\xE0\x95\x94\x82\xDC\x82\xBD"
                                  "\x82\xCD\x8A\x4F\x95\x94\x83\x52\x83\x7D\x83\x93\x83\x68"
                                  "\x81\x41\x83\x6F\x83\x62\x83\x60 \x83\x58\x83\x4E\x83\x8A"
                                  "\x83\x76\x83\x67\x82\xC6\x82\xB5\x82\xC4\x94\x46\x8E\xAF"
                                  "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42";
    const struct {
        DWORD code;
        std::vector<std::string> said;
        bool again;
    } cases[] = {
        {9009, {refused}, true},   {9009, {"something else", refused}, true},
        {9009, {refusedJa}, true}, {0, {refusedJa}, false},
        {9009, {}, false},         {9009, {"The system cannot find the path specified."}, false},
        {0, {refused}, false},     {1, {refused}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.said) + " " + std::to_string(c.code));
        EXPECT_EQ(winestart::interpreterFailedStart(c.code, c.said, "t.cmd"), c.again);
    }
}
