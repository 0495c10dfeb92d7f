// Command scripts named by "\\?\" paths and by paths past 260 characters, in the process's code
// page: a start that answers 0 has run the script with its arguments, as a process and as a
// job; a name the command interpreter cannot take is refused with 75 and one line, nothing
// run. The suites run in the prefix's own code page and, from the test set-up, in code pages
// 65001 and 932 (QZ_EXPECT_ACP names the code page the set-up made).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/port/port_process.h"
#include "base/port/port_wait.h"
#include "base/runtime/errors.h"
#include "base/winport/childstart.h"
#include "base/winport/proctable.h"
#include "proc_testutil.h"
#include "tests/winestart.h"
#include "winport_testutil.h"

namespace
{

using proctest::Argv;
using winport_test::LogCapture;

const std::wstring kPrefix = L"\\\\?\\";

// The name as the code page holds it; false when it holds none of it exactly.
bool inCodePage(const std::wstring &w, std::string *out)
{
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), nullptr,
                                      0, nullptr, utf8 ? nullptr : &lost);
    if (n <= 0 || lost)
        return false;
    out->assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), out->data(), n,
                        nullptr, utf8 ? nullptr : &lost);
    return !lost;
}

// The name handed to the interpreter: the prefix removed where the rest names the same file,
// nothing where no drive or share form does or where it is longer than the interpreter takes
// (none of these files exists, so none has a short form).
TEST(ScriptName, ThePrefixIsRemovedOnlyWhereTheRestMeansTheSameFile)
{
    const std::wstring long259 = L"C:\\" + std::wstring(252, L'x') + L".cmd";
    ASSERT_EQ(long259.size(), 259u);
    const struct {
        std::wstring path;
        std::wstring name; // empty: refused
        const char *why;
    } cases[] = {
        {L"C:\\dir\\s.cmd", L"C:\\dir\\s.cmd", nullptr},
        {L"\\\\?\\C:\\dir\\s.cmd", L"C:\\dir\\s.cmd", nullptr},
        {L"\\\\?\\c:\\dir\\s.bat", L"c:\\dir\\s.bat", nullptr},
        {L"\\\\?\\UNC\\srv\\share\\s.cmd", L"\\\\srv\\share\\s.cmd", nullptr},
        {L"\\\\.\\C:\\dir\\s.cmd", L"\\\\.\\C:\\dir\\s.cmd", nullptr},
        {long259, long259, nullptr},
        {kPrefix + long259, long259, nullptr},
        {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\s.cmd", L"",
         "no drive or share form"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\s.cmd", L"", "no drive or share form"},
        {L"\\\\?\\C:\\dir\\s.cmd.", L"", "means another file"},
        {L"\\\\?\\C:\\dir\\s.cmd ", L"", "means another file"},
        {L"\\\\?\\C:\\dir\\..\\s.cmd", L"", "means another file"},
        {L"\\\\?\\C:\\dir\\.\\s.cmd", L"", "means another file"},
        {L"\\\\?\\C:\\dir/s.cmd", L"", "means another file"},
        {L"C:\\" + std::wstring(253, L'x') + L".cmd", L"", "longer than the interpreter's 259"},
        {kPrefix + L"C:\\" + std::wstring(253, L'x') + L".cmd", L"",
         "longer than the interpreter's 259"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        std::wstring name = L"stale";
        const char *why = nullptr;
        const bool taken = scriptNameForInterpreter_(c.path, &name, &why);
        EXPECT_EQ(taken, !c.name.empty());
        EXPECT_TRUE(name == c.name) << std::string(name.begin(), name.end());
        if (c.why == nullptr)
            EXPECT_EQ(why, nullptr);
        else
            EXPECT_NE(std::string(why != nullptr ? why : "").find(c.why), std::string::npos);
    }
}

class CodePageScriptNames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!proctest::haveStub())
            GTEST_SKIP() << "the stub child program is not built";
        ASSERT_TRUE(proctest::setUpCodePageInUse())
            << "the set-up's locale is not in use: code page " << GetACP();
        ASSERT_EQ(initWinLib(), 0);
        wchar_t base[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        top = std::wstring(base) + L"qzsn" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW((kPrefix + top).c_str(), nullptr));
    }
    void TearDown() override
    {
        if (!top.empty())
            removeTree(kPrefix + top);
        proctest::collectFinished();
    }

    // A script of exactly length characters (without a prefix) below top, its folders named
    // after part, that hands its arguments to the stub.
    std::wstring makeScript(size_t length, const std::wstring &part, const std::wstring &tag)
    {
        std::wstring p = top + L"\\" + tag;
        CreateDirectoryW((kPrefix + p).c_str(), nullptr);
        const std::wstring folder = part + std::wstring(100, L'd');
        while (p.size() + 1 + folder.size() + 1 + 12 <= length) {
            p += L"\\" + folder;
            CreateDirectoryW((kPrefix + p).c_str(), nullptr);
        }
        const size_t room = length - p.size() - 1 - 4;
        const std::wstring script = p + L"\\" + std::wstring(room, L's') + L".cmd";
        HANDLE h = CreateFileW((kPrefix + script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        const std::string body = "@\"" + proctest::stubPath() + "\" args %*\r\n";
        DWORD n = 0;
        WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &n, nullptr);
        CloseHandle(h);
        return script;
    }

    std::wstring top;
};

// What one start of a script gave.
struct ScriptRun {
    int rc = -1;
    std::string out;
    DWORD code = 99;
    std::vector<std::string> lines;
};

ScriptRun startScriptOnce(const std::string &name, int flags)
{
    Argv argv({name, "a b", "c"});
    ScriptRun r;
    LogCapture log;
    procStartInfo si{};
    si.priority = -1;
    const proctest::PipedStart p = proctest::startPiped(argv.get(), flags, &si);
    r.lines = log.messages();
    r.rc = p.rc;
    r.out = p.out;
    r.code = p.code;
    if (p.rc == 0 && (flags & PROC_JOB)) {
        int status = -1;
        procWaitChld_(p.info.idUpg, &status, nullptr, PROC_OPT_JOB);
    }
    proctest::collectFinished();
    return r;
}

ScriptRun startScript(const std::string &name, int flags)
{
    ScriptRun r = startScriptOnce(name, flags);
    if (r.rc == 0 && winestart::interpreterFailedStart(r.code, r.lines, name))
        r = startScriptOnce(name, flags);
    return r;
}

// Plain, accented, CJK and emoji folders, at lengths about the interpreter's 260 and far past
// it, each named with and without "\\?\", started as a process and as a job.
TEST_F(CodePageScriptNames, AStartThatAnswersZeroHasRunTheScript)
{
    const struct {
        const char *what;
        std::wstring part;
    } parts[] = {
        {"plain", L"qz"},
        {"accented", L"caf\u00e9"},
        {"CJK", L"\u65e5\u672c"},
        {"emoji", L"\U0001F600"},
    };
    const size_t lengths[] = {60, 259, 260, 600};
    int ran = 0;
    int cases = 0;
    for (const auto &part : parts) {
        for (const size_t length : lengths) {
            const std::wstring script =
                makeScript(length, part.part, std::to_wstring(length) + L"_" + part.part);
            ASSERT_EQ(script.size(), length);
            for (const bool prefixed : {false, true}) {
                std::string name;
                if (!inCodePage(prefixed ? kPrefix + script : script, &name))
                    continue; // the code page cannot name it
                for (const int flags : {0, static_cast<int>(PROC_JOB)}) {
                    SCOPED_TRACE(std::string(part.what) + ", " + std::to_string(length) +
                                 " characters" + (prefixed ? ", prefixed" : "") +
                                 (flags ? ", as a job" : ""));
                    ++cases;
                    const ScriptRun r = startScript(name, flags);
                    if (r.rc == 0) {
                        ++ran;
                        EXPECT_EQ(r.out, "3:a b\n1:c\n");
                        EXPECT_EQ(r.code, 0u);
                        EXPECT_TRUE(r.lines.empty()) << ::testing::PrintToString(r.lines);
                        continue;
                    }
                    EXPECT_EQ(r.rc, QZE_FORK);
                    EXPECT_EQ(r.out, "") << "a child ran";
                    ASSERT_EQ(r.lines.size(), 1u) << ::testing::PrintToString(r.lines);
                    // A name within the interpreter's limit runs.
                    EXPECT_GT(length, 259u) << r.lines[0];
                }
            }
        }
    }
    RecordProperty("cases", cases);
    RecordProperty("ran", ran);
}

// "s.cmd." is a file of its own after "\\?\"; without the prefix its name is "s.cmd", here a
// decoy. The start is refused with 75 and one line, and neither runs.
TEST_F(CodePageScriptNames, ANameThatMeansAnotherFileWithoutItsPrefixIsRefused)
{
    const std::wstring script = makeScript(80, L"qz", L"dot");
    const std::wstring dotted = script + L".";
    ASSERT_TRUE(MoveFileW((kPrefix + script).c_str(), (kPrefix + dotted).c_str()));
    HANDLE h = CreateFileW((kPrefix + script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string decoy = "@\"" + proctest::stubPath() + "\" args DECOY\r\n";
    DWORD n = 0;
    WriteFile(h, decoy.data(), static_cast<DWORD>(decoy.size()), &n, nullptr);
    CloseHandle(h);
    std::string name;
    ASSERT_TRUE(inCodePage(kPrefix + dotted, &name));
    for (const int flags : {0, static_cast<int>(PROC_JOB)}) {
        SCOPED_TRACE(flags);
        const ScriptRun r = startScript(name, flags);
        EXPECT_EQ(r.rc, QZE_FORK);
        EXPECT_EQ(r.out, "") << "a script ran";
        ASSERT_EQ(r.lines.size(), 1u) << ::testing::PrintToString(r.lines);
        EXPECT_NE(r.lines[0].find("the command interpreter cannot run <"), std::string::npos)
            << r.lines[0];
        EXPECT_NE(r.lines[0].find("prefix the name means another file; start refused"),
                  std::string::npos)
            << r.lines[0];
    }
}

} // namespace
