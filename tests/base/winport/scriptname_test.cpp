// Command scripts named by "\\?\" paths and by paths past 260 characters, in the process's code
// page: a start that answers 0 has run the script with its arguments, as a process and as a
// job; a name the command interpreter cannot take is refused with 75 and one line, nothing
// run. The suites run in the prefix's own code page and, from the test set-up, in code pages
// 65001 and 932 (QZ_EXPECT_ACP names the code page the set-up made).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/port/port_process.h"
#include "base/port/port_wait.h"
#include "base/runtime/errors.h"
#include "base/winport/childstart.h"
#include "base/winport/proctable.h"
#include "base/winport/secdesc.h"
#include "proc_testutil.h"
#include "tests/scratchroots.h"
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

// Held starts, where the file started is held open and the process checked against it: a
// program (.exe, .com) or a script (.bat, .cmd) in a folder plain, with characters the
// interpreter reads (& ^ % ( ) ! ; , =), in the code page's own letters and past 260 characters,
// named on a drive, a mapped letter and a share, in the case and with the separators the caller
// chose, with "\\?\" or "\\?\UNC\", or by its 8.3 name: each starts as the plain start of that
// name does, with the same output (a program's own module name, a script's %0 and %~dp0, what
// either finds beside its folder), status and arguments. The code page runs keep to the folder
// of their own letters.
class CodePageHeldStart : public CodePageScriptNames
{
  protected:
    // The layout of one folder kind below root (any form the wide calls take): <kind>\srv with
    // the programs and scripts, and <kind>\etc\conf.txt beside it. The srv folder's name below
    // root.
    static std::wstring makeLayout(const std::wstring &root, const std::wstring &kind, bool deep,
                                   size_t callerRoot)
    {
        std::wstring rel = kind;
        CreateDirectoryW((root + L"\\" + rel).c_str(), nullptr);
        CreateDirectoryW((root + L"\\" + rel + L"\\etc").c_str(), nullptr);
        writeFile(root + L"\\" + rel + L"\\etc\\conf.txt", "conf\r\n");
        if (deep) {
            // Just past 260 characters as the caller names the program.
            while (callerRoot + rel.size() + 12 <= 260) {
                rel += L"\\" + kind + std::wstring(40, L'd');
                CreateDirectoryW((root + L"\\" + rel).c_str(), nullptr);
            }
            CreateDirectoryW((root + L"\\" + rel + L"\\etc").c_str(), nullptr);
            writeFile(root + L"\\" + rel + L"\\etc\\conf.txt", "conf\r\n");
        }
        rel += L"\\srv";
        CreateDirectoryW((root + L"\\" + rel).c_str(), nullptr);
        const std::string stubName = proctest::stubPath();
        const std::wstring stub(stubName.begin(), stubName.end());
        for (const wchar_t *program : {L"\\qzs.exe", L"\\qzs.com"})
            EXPECT_TRUE(CopyFileW(stub.c_str(), (root + L"\\" + rel + program).c_str(), FALSE));
        const std::string body = "@\"" + proctest::stubPath() +
                                 "\" args %0 \"%~dp0\" %*\r\n"
                                 "@echo %~dp0\r\n"
                                 "@if exist \"%~dp0..\\etc\\conf.txt\" (echo conf) else (echo no "
                                 "conf)\r\n"
                                 "@exit /b 7\r\n";
        for (const wchar_t *script : {L"\\s.bat", L"\\s.cmd"})
            writeFile(root + L"\\" + rel + script, body);
        return rel;
    }
    static void writeFile(const std::wstring &at, const std::string &text)
    {
        HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD n = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(h);
    }
    // The caller's "\\?\" or "\\?\UNC\" form of a drive's or a share's path, and back.
    static std::wstring prefixedOf(const std::wstring &plain)
    {
        return plain.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + plain.substr(1)
                                                 : kPrefix + plain;
    }
    static std::wstring plainOf(const std::wstring &prefixed)
    {
        if (prefixed.compare(0, 8, L"\\\\?\\UNC\\") == 0)
            return L"\\" + prefixed.substr(7);
        return prefixed.compare(0, 4, kPrefix) == 0 ? prefixed.substr(4) : prefixed;
    }
    // The 8.3 form of an existing path given with its prefix, as a caller writes it (without);
    // empty where the system gives none.
    static std::wstring shortForm(const std::wstring &prefixed)
    {
        const DWORD need = GetShortPathNameW(prefixed.c_str(), nullptr, 0);
        std::wstring out(need, L'\0');
        const DWORD n = need > 0 ? GetShortPathNameW(prefixed.c_str(), out.data(), need) : 0;
        if (n == 0 || n >= need)
            return L"";
        out.resize(n);
        return plainOf(out);
    }
};

// One start of argv, plain (held null) or from the held file, as the test programs' rule for
// wine's interpreter takes it.
ScriptRun startOnce(const std::vector<std::string> &args, HANDLE held)
{
    Argv argv(args);
    ScriptRun r;
    LogCapture log;
    procStartInfo si{};
    si.priority = -1;
    if (held != nullptr) {
        si.imageSet = 1;
        si.image = held;
    }
    const proctest::PipedStart p = proctest::startPiped(argv.get(), 0, &si);
    r.lines = log.messages();
    r.rc = p.rc;
    r.out = p.out;
    r.code = p.code;
    proctest::collectFinished();
    return r;
}

// What a start said, the library's lines from their caller's name on (without their time), and
// the child's own lines as they are.
std::vector<std::string> saidOf(const ScriptRun &r)
{
    std::vector<std::string> out;
    for (const std::string &line : r.lines) {
        const size_t from = line.find("procStart_: ");
        out.push_back(from == std::string::npos ? line : line.substr(from));
    }
    return out;
}

ScriptRun startHeldOrPlain(const std::vector<std::string> &args, HANDLE held)
{
    ScriptRun r = startOnce(args, held);
    if (r.rc == 0 && winestart::interpreterFailedStart(r.code, r.lines, args[0]))
        r = startOnce(args, held);
    return r;
}

TEST_F(CodePageHeldStart, AHeldFileStartsAsItsCallerNamedIt)
{
    const bool ownCodePageOnly = getenv("QZ_EXPECT_ACP") != nullptr;
    struct Kind {
        const char *what;
        std::wstring name;
        bool deep;
    };
    std::vector<Kind> kinds;
    if (!ownCodePageOnly) {
        kinds.push_back({"plain", L"qz plain", false});
        kinds.push_back({"read by the interpreter", L"qz a&b^c%d(e)f!g;h,i=j", false});
        kinds.push_back({"past 260", L"qzlong", true});
    }
    for (const wchar_t *letters : {L"qz caf\u00e9", L"qz \u65e5\u672c"}) {
        std::string ignored;
        if (inCodePage(letters, &ignored)) {
            kinds.push_back({"the code page's letters", letters, false});
            break;
        }
    }
    // Places: the temporary folder on its drive, a letter mapped at it, a share of this host.
    const qztest::ScratchDrive drive(top);
    const qztest::ScratchShare share(L"qzhs" + std::to_wstring(GetCurrentProcessId()),
                                     top + L"\\share");
    struct Place {
        const char *what;
        std::wstring files; // where the test makes them, as the wide calls take it
        std::wstring root;  // as a caller names it
        bool allForms;      // case and separators too
    };
    std::vector<Place> places = {{"drive", kPrefix + top, top, true}};
    if (drive.letter() != 0)
        places.push_back(
            {"mapped letter", kPrefix + top, std::wstring(1, drive.letter()) + L":", false});
    else
        std::printf("no drive letter could be had\n");
    if (!share.root().empty())
        places.push_back({"share", share.folder(), share.root(), false});
    else
        std::printf("no share of this host could be made\n");
    const std::vector<std::vector<std::string>> argSets = {{"a b", "", "c\"d"}, {}};
    int rows = 0;
    int ran = 0;
    for (const Place &place : places) {
        for (const Kind &kind : kinds) {
            const std::wstring rel =
                makeLayout(place.files, kind.name, kind.deep, place.root.size());
            for (const wchar_t *file : {L"qzs.exe", L"qzs.com", L"s.bat", L"s.cmd"}) {
                const std::wstring tail = L"\\" + rel + L"\\" + file;
                HANDLE held = openHeldFile_(codePageOf_(place.files + tail).c_str());
                ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
                const std::wstring plain = place.root + tail;
                std::vector<std::pair<const char *, std::wstring>> spelled = {
                    {"as named", plain}, {"prefixed", prefixedOf(plain)}};
                if (place.allForms) {
                    std::wstring upper = plain;
                    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
                    spelled.push_back({"upper case", upper});
                    std::wstring slashed = plain;
                    std::replace(slashed.begin() + 3, slashed.end(), L'\\', L'/');
                    spelled.push_back({"with '/'", slashed});
                }
                const std::wstring shortName = shortForm(prefixedOf(plain));
                if (!shortName.empty() && shortName != plain)
                    spelled.push_back({"8.3", shortName});
                for (const auto &[form, name] : spelled) {
                    std::string caller;
                    if (!inCodePage(name, &caller))
                        continue;
                    std::vector<std::string> args = {caller};
                    if (file[0] != L's')
                        args.push_back("self");
                    // The argument sets take turns over the rows.
                    const auto &set = argSets[rows % argSets.size()];
                    args.insert(args.end(), set.begin(), set.end());
                    ++rows;
                    SCOPED_TRACE(std::string(place.what) + ", " + kind.what + ", " + form + ": " +
                                 caller + " (" + std::to_string(set.size()) + " arguments)");
                    const ScriptRun before = startHeldOrPlain(args, nullptr);
                    const ScriptRun now = startHeldOrPlain(args, held);
                    EXPECT_EQ(now.rc, before.rc) << ::testing::PrintToString(now.lines);
                    EXPECT_EQ(now.out, before.out);
                    EXPECT_EQ(now.code, before.code);
                    EXPECT_EQ(saidOf(now), saidOf(before));
                    if (before.rc == 0) {
                        ++ran;
                    } else {
                        std::printf("not started, held or not: %s, %s, %s: %s: %s\n", place.what,
                                    kind.what, form, caller.c_str(),
                                    before.lines.empty() ? "" : before.lines[0].c_str());
                    }
                }
                CloseHandle(held);
            }
        }
    }
    std::printf("%d held starts by the caller's names in code page %u, %d of them ran\n", rows,
                GetACP(), ran);
}

} // namespace
