// Arguments in the process's code page reach a started program or command script whole, or
// the start is refused with nothing run: double-byte characters whose second byte is 0x5C,
// lone first bytes, quotes, carets and percent signs. The suites run in the prefix's own code
// page and, from the test set-up, once more in code page 932 (QZ_EXPECT_ACP names the code
// page the set-up made).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/winport/proctable.h"
#include "base/winport/winproc.h"
#include "proc_testutil.h"
#include "winport_testutil.h"

namespace
{

using proctest::Argv;
using winport_test::LogCapture;
using winport_test::ScratchDir;

enum Outcome { Exact, Refused };

struct CpCase {
    const char *what;
    std::vector<std::string> args;
    Outcome cp932;
    Outcome cp1252;
};

// Byte texts: in 932 0x95 0x5C is one character (its second byte a backslash in ASCII), 0x81
// and 0x95 lead bytes that need a second byte, 0xB1 a single-byte katakana; in 1252 every byte
// is a character of its own.
const CpCase cpCases[] = {
    {"second byte 0x5C before the closing quote", {"x \x95\x5c", "-flag", "y"}, Exact, Exact},
    {"second byte 0x5C before a quote", {"\x83\x5c\"q", "z"}, Exact, Exact},
    {"second byte 0x5C then a backslash", {"d \x94\x5c\\", "w"}, Exact, Exact},
    {"second byte 0x5C, quote and percent", {"\x95\x5c\"%OS%\"", "v"}, Exact, Exact},
    {"second byte 0x7C (a bar in ASCII)", {"\x81\x7c", "a\x81\x7c b"}, Exact, Exact},
    {"lone lead byte at the end", {"a b\x81", "&type nul>qzcpinjected.txt&"}, Refused, Exact},
    {"lone lead byte alone", {"ok", "\x95"}, Refused, Exact},
    {"lead byte before a blank", {"\x81 x", "y"}, Refused, Exact},
    {"lead byte before a quote", {"\x81\"&type nul>qzcpinjected.txt&\"", "u"}, Refused, Exact},
    {"double-byte text and carets", {"\x82\xa0^", "a^&b", "^"}, Exact, Exact},
    {"percent signs", {"%OS%\x95\x5c", "100%"}, Exact, Exact},
    {"single-byte katakana", {"\xb1\xb2 \xb3"}, Exact, Exact},
};

class CodePageStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!proctest::haveStub())
            GTEST_SKIP() << "the stub child program is not built";
        ASSERT_TRUE(proctest::setUpCodePageInUse())
            << "the set-up's locale is not in use: code page " << GetACP();
        if (GetACP() != 932 && GetACP() != 1252)
            GTEST_SKIP() << "code page " << GetACP() << " has no table here";
        ASSERT_EQ(initWinLib(), 0);
        DeleteFileA(kMarker);
    }
    void TearDown() override
    {
        EXPECT_EQ(GetFileAttributesA(kMarker), INVALID_FILE_ATTRIBUTES) << "an argument ran";
        DeleteFileA(kMarker);
        proctest::collectFinished();
    }

    static Outcome expected(const CpCase &c) { return GetACP() == 932 ? c.cp932 : c.cp1252; }

    static std::string echoed(const std::vector<std::string> &args)
    {
        std::string out;
        for (const std::string &a : args)
            out += std::to_string(a.size()) + ":" + a + "\n";
        return out;
    }

    // A command script in dir that hands its arguments to the stub.
    static std::string writeScript(const std::string &dir)
    {
        CreateDirectoryA(dir.c_str(), nullptr);
        const std::string script = dir + "\\s.cmd";
        FILE *f = fopen(script.c_str(), "wb");
        if (f == nullptr)
            return std::string();
        fprintf(f, "@\"%s\" args %%*\r\n", proctest::stubPath().c_str());
        fclose(f);
        return script;
    }

    static void removeScript(const std::string &script)
    {
        DeleteFileA(script.c_str());
        RemoveDirectoryA(script.substr(0, script.rfind('\\')).c_str());
    }

    // Starts program with args: each arrives exactly, or the start is refused with a message.
    static void check(const std::string &program, const std::vector<std::string> &args,
                      Outcome outcome, bool script)
    {
        std::vector<std::string> words{program};
        if (!script)
            words.push_back("args");
        words.insert(words.end(), args.begin(), args.end());
        Argv argv(words);
        LogCapture log;
        const proctest::PipedStart r = proctest::startPiped(argv.get(), 0, nullptr);
        const std::vector<std::string> lines = log.messages();
        if (outcome == Refused) {
            EXPECT_EQ(r.rc, QZE_INTERNAL);
            EXPECT_EQ(r.info.hProcess, nullptr);
            EXPECT_EQ(LogCapture::count(lines, "is not valid text in code page"), 1u);
            return;
        }
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 0u);
        bool percent = false;
        for (const std::string &a : args)
            percent = percent || a.find('%') != std::string::npos;
        // Wine's cmd.exe expands percent signs again in what a script's %* puts in its line
        // (the system's does not): there they are shown to keep the argument count.
        if (script && percent && proctest::underWine())
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(args.size()))
                << r.out;
        else
            EXPECT_EQ(r.out, echoed(args));
    }

    static constexpr const char *kMarker = "qzcpinjected.txt";
};

TEST_F(CodePageStart, ProgramArgumentsArriveWholeOrAreRefused)
{
    for (const CpCase &c : cpCases) {
        SCOPED_TRACE(c.what);
        check(proctest::stubPath(), c.args, expected(c), false);
    }
}

TEST_F(CodePageStart, ScriptArgumentsArriveWholeOrAreRefused)
{
    ScratchDir dir;
    const std::string script = writeScript(dir.path + "\\plain");
    ASSERT_FALSE(script.empty());
    for (const CpCase &c : cpCases) {
        SCOPED_TRACE(c.what);
        check(script, c.args, expected(c), true);
    }
    removeScript(script);
}

// A script's own path: a percent sign in it names no variable (a decoy at the name the
// variable would give stays unrun), and in 932 a folder whose last byte is 0x5C is no
// backslash; a path that is no text of the code page is refused.
TEST_F(CodePageStart, ScriptPathsAreTakenAsTheyAre)
{
    ScratchDir dir;
    const std::string os = winport_test::SystemEnv::get("OS");
    ASSERT_FALSE(os.empty());
    const std::string decoy = writeScript(dir.path + "\\p" + os + "q");
    ASSERT_FALSE(decoy.empty());
    {
        FILE *f = fopen(decoy.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "@echo DECOY\r\n");
        fclose(f);
    }
    struct PathCase {
        const char *folder;
        Outcome cp932;
        Outcome cp1252;
    } paths[] = {
        {"p%OS%q", Exact, Exact},      {"p%%OS%%q", Exact, Exact}, {"sp ace&^", Exact, Exact},
        {"qz\x95\x5cx", Exact, Exact}, {"qz\xb1", Exact, Exact},
    };
    for (const PathCase &p : paths) {
        SCOPED_TRACE(p.folder);
        const std::string folder = dir.path + "\\" + p.folder;
        // Outside 932 the 0x5C is a separator: the folder above it is made first.
        const std::string above = folder.substr(0, folder.rfind('\\'));
        const bool nested = GetACP() != 932 && above != dir.path;
        if (nested)
            CreateDirectoryA(above.c_str(), nullptr);
        const std::string script = writeScript(folder);
        ASSERT_FALSE(script.empty());
        check(script, {"a b", "c"}, GetACP() == 932 ? p.cp932 : p.cp1252, true);
        removeScript(script);
        if (nested)
            RemoveDirectoryA(above.c_str());
    }
    if (GetACP() == 932) {
        // A name with a lone lead byte cannot be made here; the start is refused before the
        // system is asked.
        Argv argv({dir.path + "\\x\x81.cmd", "a"});
        LogCapture log;
        procInfo info{};
        EXPECT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), QZE_INTERNAL);
        EXPECT_EQ(LogCapture::count(log.messages(), "is not valid text in code page"), 1u);
    }
    removeScript(decoy);
}

// cmd.exe reads at most 8191 characters: a longer line, percent guards included, is refused
// rather than cut; one at the limit runs with its argument whole.
TEST_F(CodePageStart, OverlongScriptLinesAreRefused)
{
    ScratchDir dir;
    const std::string script = writeScript(dir.path + "\\long");
    ASSERT_FALSE(script.empty());
    wchar_t full[MAX_PATH];
    std::wstring wscript(script.begin(), script.end());
    const DWORD n = GetFullPathNameW(wscript.c_str(), MAX_PATH, full, nullptr);
    ASSERT_GT(n, 0u);
    // cmd.exe /e:ON /v:OFF /d /c ""<script>" <arg>"
    const size_t fixed = std::wstring(L"cmd.exe /e:ON /v:OFF /d /c \"\"").size() + n + 3;
    const size_t fits = 8191 - fixed;
    check(script, {std::string(fits, 'a')}, Exact, true);
    {
        Argv argv({script, std::string(fits + 1, 'a')});
        LogCapture log;
        procInfo info{};
        EXPECT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), QZE_INTERNAL);
        EXPECT_EQ(info.hProcess, nullptr);
        EXPECT_EQ(LogCapture::count(log.messages(), "over the interpreter's 8191"), 1u);
    }
    // Each percent sign takes eight characters in the line.
    {
        Argv argv({script, std::string(1100, '%')});
        procInfo info{};
        EXPECT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), QZE_INTERNAL);
    }
    removeScript(script);
}

// The environment and the working directory are converted as strictly as the arguments: a
// value arrives as it was, or the start is refused.
TEST_F(CodePageStart, EnvironmentAndDirectoryAreTakenAsStrictly)
{
    const std::string root = "SystemRoot=" + winport_test::SystemEnv::get("SystemRoot");
    const struct {
        const char *value;
        Outcome cp932;
        Outcome cp1252;
    } values[] = {
        {"\x95\x5c\"x", Exact, Exact},
        {"x\x81", Refused, Exact},
        {"\x81\"y", Refused, Exact},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(v.value);
        Argv argv = proctest::stubArgv({"env", "QZV"});
        Argv env({root, std::string("QZV=") + v.value});
        LogCapture log;
        const proctest::PipedStart r = proctest::startPiped(argv.get(), 0, nullptr, env.get());
        if ((GetACP() == 932 ? v.cp932 : v.cp1252) == Refused) {
            EXPECT_EQ(r.rc, QZE_INTERNAL);
            EXPECT_EQ(LogCapture::count(log.messages(), "environment entry 1 is not valid text"),
                      1u);
        } else {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.out, std::string(v.value) + "\n");
        }
    }
    if (GetACP() == 932) {
        Argv argv = proctest::stubArgv({"cwd"});
        std::string dir = "C:\\x\x81";
        procStartInfo si{};
        si.cwd = dir.data();
        LogCapture log;
        procInfo info{};
        EXPECT_EQ(procStart_(argv.get(), nullptr, 0, &si, &info), QZE_INTERNAL);
        EXPECT_EQ(LogCapture::count(log.messages(), "the working directory is not valid text"), 1u);
    }
}

// The command stream takes its line as strictly: refused with one line, nothing run.
TEST_F(CodePageStart, CommandStreamTextIsTakenAsStrictly)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "every byte is a character in code page " << GetACP();
    const std::string line = "\"" + proctest::stubPath() + "\" args x\x81";
    LogCapture log;
    qzerrno = 0;
    EXPECT_EQ(pipeProcOpen_(line.c_str()), nullptr);
    EXPECT_EQ(qzerrno, QZE_FORK);
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("is not valid text in code page 932"), std::string::npos) << lines[0];
}

// A start the system refuses says so, with the system's error number.
TEST_F(CodePageStart, AFailedCreationIsLogged)
{
    ScratchDir dir;
    Argv argv({dir.path + "\\qznothere.exe", "a"});
    LogCapture log;
    procInfo info{};
    EXPECT_EQ(procStart_(argv.get(), nullptr, 0, nullptr, &info), QZE_FORK);
    const std::vector<std::string> lines = log.messages();
    EXPECT_EQ(LogCapture::count(lines, "CreateProcess of <"), 1u);
    EXPECT_EQ(LogCapture::count(lines, "qznothere.exe> failed: error 2:"), 1u);
}

} // namespace
