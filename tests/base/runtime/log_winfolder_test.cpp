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
#include <string>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "tests/codepagetext.h"
#include "tests/removetree.h"

// Named, so that the helpers never meet another file's in a unity unit.
namespace logfolder_test
{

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

std::string inCodePage(const std::wstring &w)
{
    return inCodePageOrNone(w);
}

std::wstring widened(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

// The lines of a file named in UTF-16, without their line ends; none when it does not open.
std::vector<std::string> readLines(const std::wstring &path)
{
    std::vector<std::string> lines;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return lines;
    std::string line;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    fclose(f);
    return lines;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a folder, "." and ".." left out.
std::vector<std::wstring> namesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

bool underWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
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
        removeTree(top);
        if (!share.empty())
            removeTree(share);
    }

    // A folder on a share of this host, made for the test: under wine a share is a folder of
    // the prefix's dosdevices\unc; elsewhere the drive's administrative share. Empty when none.
    std::wstring shareRoot()
    {
        if (!share.empty())
            return shareUnc;
        const std::wstring name = L"qzlogw" + std::to_wstring(GetCurrentProcessId());
        const char *prefix = getenv("WINEPREFIX");
        if (underWine() && prefix != nullptr) {
            // unc and localhost stay: another test program may be making its share there.
            std::wstring unc = L"\\\\?\\Z:" + widened(prefix) + L"\\dosdevices\\unc";
            for (wchar_t &c : unc)
                if (c == L'/')
                    c = L'\\';
            CreateDirectoryW(unc.c_str(), nullptr);
            CreateDirectoryW((unc + L"\\localhost").c_str(), nullptr);
            share = unc + L"\\localhost\\" + name;
            shareUnc = L"\\\\?\\UNC\\localhost\\" + name;
        } else {
            share = top + L"\\share";
            shareUnc = L"\\\\?\\UNC\\localhost\\" + top.substr(4, 1) + L"$" + share.substr(6);
        }
        removeTree(share);
        if (!CreateDirectoryW(share.c_str(), nullptr) ||
            GetFileAttributesW(shareUnc.c_str()) == INVALID_FILE_ATTRIBUTES)
            shareUnc.clear();
        return shareUnc;
    }

    // A folder of exactly length characters (the prefix counted) below top, made.
    std::wstring folderOfLength(size_t length)
    {
        std::wstring p = top + L"\\" + std::to_wstring(length);
        CreateDirectoryW(p.c_str(), nullptr);
        while (p.size() + 1 + 200 < length - 20) {
            p += L"\\" + std::wstring(200, L'd');
            CreateDirectoryW(p.c_str(), nullptr);
        }
        p += L"\\" + std::wstring(length - p.size() - 1, L'e');
        CreateDirectoryW(p.c_str(), nullptr);
        return p;
    }

    std::wstring top;
    std::wstring tmp;
    std::wstring share;
    std::wstring shareUnc;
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

// Rotation renames the files inside the prefixed folder. (Below 260 characters: the rotation's
// renames are the C runtime's, which take no longer path.)
TEST_F(LogFolder, RotationStaysInAPrefixedFolder)
{
    const std::wstring folder = top + L"\\turn";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring live = folder + L"\\qzd.log.node7.txt";
    FILE *f = _wfopen(live.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    const std::string big(1048576, 'x');
    fprintf(f, "%s\n", big.c_str());
    fclose(f);
    qz_logSetRotation(1, 2);
    qz_logOpen("qzd", inCodePage(folder).c_str(), 0, "LOG_INFO");
    qz_logMsg(LOG_ERR, "after the turn");
    const std::vector<std::string> lines = readLines(live);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0][0], 'x');
    EXPECT_TRUE(endsWith(lines[0], " 3 1.2.6 after the turn")) << lines[0];
    EXPECT_EQ(readLines(folder + L"\\qzd.log.node7.1.txt"), std::vector<std::string>{big});
    EXPECT_TRUE(namesIn(tmp).empty());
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
    std::string folder;  // the log folder as given
    bool hold;           // another program holds the log file, sharing nothing
    std::string tmpName; // the file in the temporary folder that takes the lines
    Said said;
    const char *cause; // a part of the line that says it
};

// A log folder that cannot be used for any reason but its absence is said once, in one line
// that names the file and why, first in the file of the temporary folder that takes the lines;
// a folder that does not exist moves the lines there without a word, as ever.
TEST_F(LogFolder, AnUnusableFolderIsSaidWhereTheLinesGo)
{
    const std::string plainTop = inCodePage(top.substr(4));
    const std::string prefixedTop = inCodePage(top);
    std::vector<UnusableCase> cases = {
        {"a missing folder", plainTop + "\\missing\\deeper", false, "qzd.log.node7.txt", Silent,
         ""},
        {"a missing prefixed folder", prefixedTop + "\\missing", false, "qzd.log.node7.txt", Silent,
         ""},
        {"a log file another program holds", prefixedTop + "\\held", true, "qzd.log.node7.txt",
         SaidThere, "another program holds the file"},
    };
    // Text that is no text in the code page: Latin-1 in UTF-8, a lead byte alone in 932.
    if (GetACP() == CP_UTF8)
        cases.push_back({"Latin-1 bytes in code page 65001",
                         prefixedTop + "\\journ\xe9"
                                       "es",
                         false, "qzd.log.node7", SaidThere, "not valid text"});
    else if (GetACP() == 932)
        cases.push_back({"a lead byte alone in code page 932", plainTop + "\\x\x81", false,
                         "qzd.log.node7", SaidThere, "not valid text"});
    else
        std::printf("code page %u takes every byte: no invalid text to give\n", GetACP());

    for (const UnusableCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.folder + "\\qzd.log.node7.txt";
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.hold) {
            ASSERT_TRUE(CreateDirectoryW(widened(c.folder).c_str(), nullptr));
            held = CreateFileW(widened(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        logResetState_();
        syslogSeen.clear();
        for (int open = 0; open < 2; open++) {
            qz_logOpen("qzd", c.folder.c_str(), 0, "LOG_INFO");
            qz_logMsg(LOG_ERR, "first");
            qz_logMsg(LOG_INFO, "second");
        }
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);

        EXPECT_EQ(qz_logGetMode_(), 1);
        const std::wstring moved = tmp + L"\\" + widened(c.tmpName);
        EXPECT_EQ(namesIn(tmp), std::vector<std::wstring>{widened(c.tmpName)});
        const std::vector<std::string> lines = readLines(moved);
        std::vector<std::string> saying;
        for (const std::string &line : lines)
            if (line.find(file) != std::string::npos)
                saying.push_back(line);
        const size_t expected = 4 + (c.said == SaidThere ? 1 : 0);
        if (lines.size() != expected) {
            ADD_FAILURE() << lines.size() << " lines in the temporary folder's file";
            DeleteFileW(moved.c_str());
            continue;
        }
        if (c.said == Silent) {
            EXPECT_TRUE(saying.empty()) << saying[0];
        } else {
            ASSERT_EQ(saying.size(), 1u);
            std::printf("said: %s\n", saying[0].c_str());
            EXPECT_EQ(saying[0], lines[0]);
            EXPECT_NE(saying[0].find(" 3 1.2.6 qzd: "), std::string::npos) << saying[0];
            EXPECT_NE(saying[0].find(c.cause), std::string::npos) << saying[0];
            EXPECT_TRUE(endsWith(saying[0], "its lines go to " + inCodePage(moved.substr(4))))
                << saying[0];
        }
        EXPECT_TRUE(endsWith(lines[expected - 4], " 3 1.2.6 first"));
        EXPECT_TRUE(endsWith(lines[expected - 1], " 6 1.2.6 second"));
        EXPECT_EQ(syslogSeen, (std::vector<std::string>{"first", "second", "first", "second"}));
        DeleteFileW(moved.c_str());
    }
}

} // namespace logfolder_test
#endif
