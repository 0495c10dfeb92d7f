// The Windows log folder: a folder given with "\\?\" (the only way past 260 characters), on a
// share, with names in the code page's own characters, takes its lines in its own file; a folder
// that cannot be used for any reason but its absence is said once where the lines then go.
// Runs in the prefix's code page and, from the test set-up, in code pages 65001 and 932
// (QZ_EXPECT_ACP names the code page the set-up made).
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/winport/pathjudge.h"
#include "tests/removetree.h"
#include "tests/rotationcase.h"
#include "tests/scratchroots.h"
#include "tests/widefolder.h"

// Named, so that the helpers never meet another file's in a unity unit.
namespace logfolder_test
{

using qztest::endsWith;
using qztest::inCodePage;
using qztest::namesIn;
using qztest::readLines;

std::vector<std::string> syslogSeen;
void fakeSyslog(int, const char *text)
{
    syslogSeen.push_back(text);
}

std::string tempDirLent;
const char *lentTempDir()
{
    return tempDirLent.c_str();
}

std::wstring widened(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

class LogFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *expect = getenv("QZ_EXPECT_ACP");
        if (expect != nullptr) {
            ASSERT_EQ(GetACP(), strtoul(expect, nullptr, 10))
                << "the set-up's locale is not in use";
        }
        wchar_t base[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        top = std::wstring(L"\\\\?\\") + base + L"qzlogw" + std::to_wstring(GetCurrentProcessId());
        removeTree(top); // left by a run that did not end (wine gives the same ids again)
        ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr));
        // The temporary folder as the system gives it: plain, with a separator at its end.
        tmp = top + L"\\tmp";
        ASSERT_TRUE(CreateDirectoryW(tmp.c_str(), nullptr));
        tempDirLent = inCodePage(tmp.substr(4) + L"\\");
        qzLendTempDir_(lentTempDir);
        qzLendLocalHostName_([]() -> const char * { return "node7"; });
        logResetState_();
        syslogSeen.clear();
        logSetSyslogSink_(fakeSyslog);
    }
    void TearDown() override
    {
        logResetState_();
        logSetSyslogSink_(nullptr);
        qzLendTempDir_(nullptr);
        qzLendLocalHostName_(nullptr);
        share.reset();
        removeTree(top);
    }

    // A folder on a share of this host, made for the test: under wine a share is a folder of
    // the prefix's dosdevices\unc; elsewhere the drive's administrative share. Empty when none.
    std::wstring shareRoot()
    {
        if (share == nullptr)
            share = std::make_unique<qztest::ScratchShare>(
                L"qzlogw" + std::to_wstring(GetCurrentProcessId()), top.substr(4) + L"\\share");
        return share->root().empty() ? L"" : L"\\\\?\\UNC\\" + share->root().substr(2);
    }

    std::wstring folderOfLength(size_t length) { return qztest::folderOfLength(top, length); }

    std::wstring top;
    std::wstring tmp;
    std::unique_ptr<qztest::ScratchShare> share;
};

struct FolderCase {
    const char *what;
    std::wstring name; // below top, or below the share
    size_t length;     // else a folder of this many characters
    bool onShare;
    bool endsWithSeparator;
};

// Every folder below is given with "\\?\", in the code page's own bytes; the cases the code
// page has no characters for are left out.
const FolderCase folderCases[] = {
    {"plain", L"plain", 0, false, false},
    {"given with its separator at the end", L"ends", 0, false, true},
    {"accented", L"journ\u00e9es", 0, false, false},
    {"1252's high bytes", L"\u20ac\u2122\u0152\u00ff", 0, false, false},
    {"accented, with its separator at the end", L"r\u00e9p\u00e9", 0, false, true},
    {"CJK", L"\u65e5\u5fd7", 0, false, false},
    {"CJK whose second byte in code page 932 is 0x5C", L"\u8868\u30bd", 0, false, false},
    {"the same with its separator at the end", L"\u80fd\u8868", 0, false, true},
    {"emoji", L"\U0001F4DD", 0, false, false},
    {"250 characters", L"", 250, false, false},
    {"260 characters", L"", 260, false, false},
    {"300 characters", L"", 300, false, false},
    {"600 characters", L"", 600, false, true},
    {"on a share", L"plain", 0, true, false},
    {"on a share, accented", L"journ\u00e9es", 0, true, false},
};

// A prefixed log folder takes every line, main and performance log, in its own files; nothing
// goes to the temporary folder and nothing is said.
TEST_F(LogFolder, APrefixedFolderTakesItsLinesInItsOwnFiles)
{
    int ran = 0;
    int failed = 0;
    for (const FolderCase &c : folderCases) {
        SCOPED_TRACE(c.what);
        std::wstring folder;
        if (c.length > 0) {
            folder = folderOfLength(c.length);
            ASSERT_EQ(folder.size(), c.length);
        } else {
            const std::wstring root = c.onShare ? shareRoot() : top;
            if (root.empty()) {
                std::printf("no share here: %s left out\n", c.what);
                continue;
            }
            folder = root + L"\\" + c.name;
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
        }
        const std::string given = inCodePage(folder + (c.endsWithSeparator ? L"\\" : L""));
        if (given.empty()) {
            std::printf("code page %u has no characters for %s\n", GetACP(), c.what);
            continue;
        }
        ran++;
        logResetState_();
        syslogSeen.clear();
        qz_logOpen("qzd", given.c_str(), 0, "LOG_INFO");
        qz_logOpenPerf("qzd.exe", given.c_str(), 0, "LOG_INFO");
        qz_logMsg(LOG_ERR, "first %s", c.what);
        qz_logPerfMsg(LOG_INFO, "timed");
        qz_logMsg(LOG_INFO, "second");
        EXPECT_EQ(qz_logGetMode_(), 1);
        EXPECT_EQ(std::string(qz_logGetPath_()), inCodePage(folder + L"\\qzd.log.node7.txt"));

        const std::vector<std::string> lines = readLines(folder + L"\\qzd.log.node7.txt");
        const std::vector<std::string> perf = readLines(folder + L"\\qzd.perflog.node7.txt");
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(perf.size(), 1u);
        if (lines.size() != 2 || perf.size() != 1) {
            failed++;
        } else {
            EXPECT_TRUE(endsWith(lines[0], " 3 1.2.6 first " + std::string(c.what))) << lines[0];
            EXPECT_TRUE(endsWith(lines[1], " 6 1.2.6 second")) << lines[1];
            EXPECT_TRUE(endsWith(perf[0], " 6 1.2.6 timed")) << perf[0];
        }
        EXPECT_TRUE(namesIn(tmp).empty()) << "a line went to the temporary folder";
        EXPECT_EQ(syslogSeen,
                  (std::vector<std::string>{"first " + std::string(c.what), "timed", "second"}));
    }
    std::printf("%d folders in code page %u, %d without their lines\n", ran, GetACP(), failed);
}

// A log file another program takes while the lines flow: they go to the system log, and why is
// said there once, first; they come back to the file when it is let go.
TEST_F(LogFolder, AFileHeldWhileLoggingIsSaidOnceInTheSystemLog)
{
    const std::wstring folder = top.substr(4) + L"\\busy"; // plain: this is not about "\\?\"
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring live = folder + L"\\qzd.log.node7.txt";
    qz_logOpen("qzd", inCodePage(folder).c_str(), 0, "LOG_INFO");
    qz_logMsg(LOG_ERR, "before");
    HANDLE held = CreateFileW(live.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    qz_logMsg(LOG_ERR, "held 1");
    qz_logMsg(LOG_ERR, "held 2");
    EXPECT_EQ(qz_logGetMode_(), 0);
    CloseHandle(held);
    qz_logMsg(LOG_ERR, "after");
    EXPECT_EQ(qz_logGetMode_(), 1);

    ASSERT_EQ(syslogSeen.size(), 5u);
    EXPECT_EQ(syslogSeen[0], "before");
    EXPECT_NE(syslogSeen[1].find("qzd: log file " + inCodePage(live) +
                                 " is not used: another "
                                 "program holds the file"),
              std::string::npos)
        << syslogSeen[1];
    EXPECT_TRUE(endsWith(syslogSeen[1], "; its lines go to the system log")) << syslogSeen[1];
    EXPECT_EQ(std::vector<std::string>(syslogSeen.begin() + 2, syslogSeen.end()),
              (std::vector<std::string>{"held 1", "held 2", "after"}));
    const std::vector<std::string> lines = readLines(live);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(endsWith(lines[0], " before"));
    EXPECT_TRUE(endsWith(lines[1], " after"));
}

enum Said { Silent, SaidThere };

struct UnusableCase {
    const char *what;
    std::string folder; // the log folder as given
    bool hold;          // another program holds the log files, sharing nothing
    const char *suffix; // of the files in the temporary folder that take the lines
    Said said;
    const char *cause; // a part of the line that says it
};

// The system stands in for a share where wine has none of its answers (wine says "path not
// found" for a share it cannot reach): the share qzwj-seam\<n> answers error <n> (network path
// not found, network name not found, invalid name, invalid path) when its attributes are asked.
DWORD seamAttributes(const wchar_t *path)
{
    const wchar_t *host = wcsstr(path, L"\\qzwj-seam\\");
    if (host != nullptr) {
        SetLastError(wcstoul(host + wcslen(L"\\qzwj-seam\\"), nullptr, 10));
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(path);
}

// A log folder that cannot be used for any reason but its absence is said once, in one line
// that names the file and why, first in the file of the temporary folder that takes the lines,
// for the log and the performance log alike; a folder that does not exist moves the lines there
// without a word, as ever.
TEST_F(LogFolder, AnUnusableFolderIsSaidWhereTheLinesGo)
{
    const std::string plainTop = inCodePage(top.substr(4));
    const std::string prefixedTop = inCodePage(top);
    HANDLE plain = CreateFileW((top + L"\\plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    CloseHandle(plain);
    std::vector<UnusableCase> cases = {
        {"a missing folder", plainTop + "\\missing\\deeper", false, ".txt", Silent, ""},
        {"a missing prefixed folder", prefixedTop + "\\missing", false, ".txt", Silent, ""},
        {"a missing drive", "Q:\\logs", false, ".txt", Silent, ""},
        {"a log file another program holds", prefixedTop + "\\held", true, ".txt", SaidThere,
         "another program holds the file"},
        {"a folder setting that names a file", plainTop + "\\plain", false, ".txt", SaidThere,
         "plain> is a file, not a folder"},
        {"a prefixed folder setting that names a file", prefixedTop + "\\plain\\", false, ".txt",
         SaidThere, "plain> is a file, not a folder"},
        {"a file on the way", plainTop + "\\plain\\deeper", false, ".txt", SaidThere,
         "plain> is a file, not a folder"},
        {"a share that answers error 53", "\\\\qzwj-seam\\53", false, ".txt", SaidThere,
         "<\\\\qzwj-seam\\53\\>: error 53"},
        {"a share that answers error 67", "\\\\?\\UNC\\qzwj-seam\\67", false, ".txt", SaidThere,
         "<\\\\?\\UNC\\qzwj-seam\\67\\>: error 67"},
        {"a share that answers error 123", "\\\\qzwj-seam\\123", false, ".txt", SaidThere,
         "<\\\\qzwj-seam\\123\\>: error 123"},
        {"a share that answers error 161", "\\\\qzwj-seam\\161", false, ".txt", SaidThere,
         "<\\\\qzwj-seam\\161\\>: error 161"},
    };
    const std::wstring onShare = shareRoot();
    if (!onShare.empty())
        cases.push_back({"a missing folder on a share", inCodePage(onShare) + "\\missing", false,
                         ".txt", Silent, ""});
    // Text that is no text in the code page: Latin-1 in UTF-8, a lead byte alone in 932.
    if (GetACP() == CP_UTF8)
        cases.push_back({"Latin-1 bytes in code page 65001",
                         prefixedTop + "\\journ\xe9"
                                       "es",
                         false, "", SaidThere, "not valid text"});
    else if (GetACP() == 932)
        cases.push_back({"a lead byte alone in code page 932", plainTop + "\\x\x81", false, "",
                         SaidThere, "not valid text"});
    else
        std::printf("code page %u takes every byte: no invalid text to give\n", GetACP());

    const pathJudgeQueries saved = pathJudgeQueries_;
    pathJudgeQueries_.attributes = seamAttributes;
    for (const UnusableCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HANDLE> held;
        if (c.hold) {
            ASSERT_TRUE(CreateDirectoryW(widened(c.folder).c_str(), nullptr));
            for (const char *kind : {"log", "perflog"}) {
                const std::string name = c.folder + "\\qzd." + kind + ".node7.txt";
                held.push_back(CreateFileW(widened(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
            }
        }
        logResetState_();
        syslogSeen.clear();
        for (int open = 0; open < 2; open++) {
            qz_logOpen("qzd", c.folder.c_str(), 0, "LOG_INFO");
            qz_logOpenPerf("qzd", c.folder.c_str(), 0, "LOG_INFO");
            qz_logMsg(LOG_ERR, "first");
            qz_logPerfMsg(LOG_INFO, "timed");
            qz_logMsg(LOG_INFO, "second");
        }
        for (HANDLE h : held)
            CloseHandle(h);

        EXPECT_EQ(qz_logGetMode_(), 1);
        const std::wstring suffix = widened(c.suffix);
        EXPECT_EQ(namesIn(tmp), (std::vector<std::wstring>{L"qzd.log.node7" + suffix,
                                                           L"qzd.perflog.node7" + suffix}));
        for (const char *kind : {"log", "perflog"}) {
            SCOPED_TRACE(kind);
            const bool main = std::string(kind) == "log";
            std::string file = c.folder;
            if (file.back() != '\\')
                file += "\\";
            file += "qzd." + std::string(kind) + ".node7.txt";
            const std::wstring moved = tmp + L"\\qzd." + widened(kind) + L".node7" + suffix;
            const std::vector<std::string> lines = readLines(moved);
            DeleteFileW(moved.c_str());
            std::vector<std::string> saying;
            for (const std::string &line : lines)
                if (line.find(" 1.2.6 qzd: ") != std::string::npos)
                    saying.push_back(line);
            const size_t ours = main ? 4 : 2;
            const size_t expected = ours + (c.said == SaidThere ? 1 : 0);
            if (lines.size() != expected) {
                ADD_FAILURE() << lines.size() << " lines in the temporary folder's file"
                              << (lines.empty() ? "" : ", the first: " + lines[0]);
                continue;
            }
            if (c.said == Silent) {
                EXPECT_TRUE(saying.empty()) << saying[0];
            } else {
                ASSERT_EQ(saying.size(), 1u);
                std::printf("said: %s\n", saying[0].c_str());
                EXPECT_EQ(saying[0], lines[0]);
                EXPECT_NE(saying[0].find(" 3 1.2.6 qzd: "), std::string::npos) << saying[0];
                EXPECT_NE(saying[0].find(file), std::string::npos) << saying[0];
                EXPECT_NE(saying[0].find(c.cause), std::string::npos) << saying[0];
                EXPECT_TRUE(endsWith(saying[0], "its lines go to " + inCodePage(moved.substr(4))))
                    << saying[0];
            }
            EXPECT_TRUE(
                endsWith(lines[expected - ours], main ? " 3 1.2.6 first" : " 6 1.2.6 timed"));
            EXPECT_TRUE(endsWith(lines[expected - 1], main ? " 6 1.2.6 second" : " 6 1.2.6 timed"));
        }
        EXPECT_EQ(syslogSeen, (std::vector<std::string>{"first", "timed", "second", "first",
                                                        "timed", "second"}));
    }
    pathJudgeQueries_ = saved;
}

// A log folder past 260 characters rotates as any other, whether a line of the log or of the
// performance log finds the live file past its size; the renames stay inside the folder.
TEST_F(LogFolder, RotationStaysInAPrefixedFolder)
{
    const std::string big(1048576, 'x');
    for (size_t length : {0u, 300u, 600u}) {
        for (bool perf : {false, true}) {
            SCOPED_TRACE(std::to_string(length) +
                         (perf ? " characters, performance log" : " characters, log"));
            std::wstring folder = top + L"\\turn";
            if (length > 0)
                folder = folderOfLength(length);
            else
                CreateDirectoryW(folder.c_str(), nullptr);
            const std::wstring live = folder + L"\\qzd.log.node7.txt";
            const std::wstring first = folder + L"\\qzd.log.node7.1.txt";
            const std::wstring second = folder + L"\\qzd.log.node7.2.txt";
            FILE *f = _wfopen(live.c_str(), L"wb");
            ASSERT_NE(f, nullptr);
            fprintf(f, "%s\n", big.c_str());
            fclose(f);
            for (const std::wstring &older : {first, second}) {
                f = _wfopen(older.c_str(), L"wb");
                ASSERT_NE(f, nullptr);
                fprintf(f, "%ls\n", older == first ? L"one" : L"two");
                fclose(f);
            }
            logResetState_();
            qz_logSetRotation(1, 2);
            qz_logOpen("qzd", inCodePage(folder).c_str(), 0, "LOG_INFO");
            qz_logOpenPerf("qzd", inCodePage(folder).c_str(), 0, "LOG_INFO");
            if (perf)
                qz_logPerfMsg(LOG_ERR, "after the turn");
            else
                qz_logMsg(LOG_ERR, "after the turn");
            const std::vector<std::string> lines =
                readLines(perf ? folder + L"\\qzd.perflog.node7.txt" : live);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(endsWith(lines[0], " 3 1.2.6 after the turn")) << lines[0];
            EXPECT_EQ(readLines(live), perf ? std::vector<std::string>{} : lines);
            EXPECT_EQ(readLines(first), std::vector<std::string>{big});
            EXPECT_EQ(readLines(second), std::vector<std::string>{"one"});
            EXPECT_TRUE(namesIn(tmp).empty());
            removeTree(folder);
        }
    }
}

// A system text that ends with its code page's own full stop (932's is 0x81 0x42) takes no
// period of the format's after it: the line ends with one full stop.
TEST(CodePageText, ASystemTextWithItsOwnFullStopTakesNoOther)
{
    char buf[512];
    char message[256];
    for (unsigned code : {2u, 3u, 53u, 123u}) {
        SCOPED_TRACE(code);
        ASSERT_NE(portSystemMessage_(code, message, sizeof message), nullptr);
        const std::string text = message;
        const std::string line =
            expandErrFmt_(0, static_cast<int>(code), "open: %N.", buf, sizeof buf);
        EXPECT_EQ(line, "open: error " + std::to_string(code) + ": " + text);
        if (GetACP() == 932) {
            EXPECT_TRUE(endsWith(text, "\x81\x42")) << "the system's texts here are not Japanese";
        }
        std::printf("%s\n", line.c_str());
    }
}

// The full stop that ends a text is found by the code page's characters, not by its bytes.
TEST(CodePageText, TheFullStopIsTheCodePagesOwn)
{
    struct Row {
        unsigned codePage; // 0: every code page
        const char *text;
        size_t stop;
    };
    const Row rows[] = {
        {0, "done.", 1},
        {0, "done", 0},
        {0, "", 0},
        {932, "\x8a\xae\x97\xb9\x81\x42", 2}, // ends with U+3002
        {932, "\x81\x81\x42", 0},             // U+FF1D and 'B'
        {932, "\x81\x44", 2},                 // U+FF0E
        {932, "x\xa1", 1},                    // U+FF61
        {932, "x\x81", 0},                    // a lead byte alone
        {65001, "\xe5\xae\x8c\xe3\x80\x82", 3},
        {65001, "\xef\xbc\x8e", 3},
        {65001, "x\xe3\x80", 0},
        {1252, "\x81\x42", 0},
    };
    for (const Row &r : rows) {
        if (r.codePage != 0 && r.codePage != GetACP())
            continue;
        SCOPED_TRACE(r.text);
        EXPECT_EQ(textFullStop_(r.text), r.stop);
    }
}

// Rotation at 1 MB and three generations in a plain, a "\\?\" and a share's folder named in
// the code page's own characters, while a reader holds the live file or a generation: one that
// does not share deletion costs no generation but the oldest and no line, and is said once; one
// that shares deletion changes nothing; a read-only oldest ends the chain before it.
TEST_F(LogFolder, RotationWithAHeldFileLosesOnlyTheOldest)
{
    static time_t fakeNow = 1700000000;
    logSetClock_([]() { return fakeNow; });
    // A share's folder is given as "\\host\share" or "\\?\UNC\host\share".
    std::vector<std::pair<std::wstring, bool>> roots = {{top, false}, {top, true}};
    if (!shareRoot().empty())
        roots.insert(roots.end(), {{shareRoot(), false}, {shareRoot(), true}});
    for (const std::wstring &leaf : qztest::codePageFolderNames()) {
        for (const auto &[root, prefixed] : roots) {
            const std::wstring folder = root + L"\\" + leaf;
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            const std::string dir = inCodePage(qztest::givenForm(folder, prefixed));
            SCOPED_TRACE(dir);
            auto file = [](int k) {
                return k == 0 ? std::string("qzd.log.node7.txt")
                              : "qzd.log.node7." + std::to_string(k) + ".txt";
            };
            qztest::expectHeldFilesCostNothing(
                [&](int k) { return folder + L"\\" + widened(file(k)); },
                [&](int k) { return dir + "\\" + file(k); },
                [&] {
                    logResetState_();
                    qz_logSetRotation(1, 3);
                    qz_logOpen("qzd", dir.c_str(), 0, "LOG_INFO");
                },
                [](int, const std::string &text) {
                    fakeNow++;
                    qz_logMsg(LOG_ERR, "%s", text.c_str());
                });
            removeTree(folder);
        }
    }
    logSetClock_(nullptr);
}

} // namespace logfolder_test
#endif
