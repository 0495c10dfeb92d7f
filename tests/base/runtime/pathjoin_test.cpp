// The one join of a configured folder and a name: the platform's separator, none after one, a
// "\\?\" folder's '/' end written as '\', and in a double-byte code page a 0x5C that ends a
// character is no separator while a lead byte alone is no text. On Windows the suite runs in
// the prefix's code page and, from the test set-up, in code pages 932 and 65001.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/runtime/pathjoin.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <vector>

#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "tests/removetree.h"
#endif

namespace pathjoin_test
{

struct JoinCase {
    const char *what;
    const char *dir;
    const char *joined; // NULL: refused as no text (EILSEQ)
};

void expectJoins(const JoinCase &c)
{
    SCOPED_TRACE(c.what);
    char buf[256];
    errno = 0;
    const int rc = qzJoinPath_(buf, sizeof buf, c.dir, "qzm.conf");
    std::string s;
    errno = 0;
    const bool ok = qzJoinPath_(c.dir, "qzm.conf", &s);
    if (c.joined == nullptr) {
        EXPECT_EQ(rc, -1);
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, EILSEQ);
        return;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(buf), c.joined);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s, c.joined);
}

#if !defined(_WIN32)
TEST(PathJoin, OneSeparatorAndNoneAfterOne)
{
    const JoinCase cases[] = {
        {"plain", "/etc/qzm", "/etc/qzm/qzm.conf"},
        {"with its separator at the end", "/etc/qzm/", "/etc/qzm/qzm.conf"},
        {"the root", "/", "/qzm.conf"},
        {"empty", "", "/qzm.conf"},
        // A backslash is a character of a name here.
        {"ending in a backslash", "/etc/qzm\\", "/etc/qzm\\/qzm.conf"},
        {"UTF-8 at its end", "/etc/caf\xc3\xa9", "/etc/caf\xc3\xa9/qzm.conf"},
        {"a Windows prefix is a name here", "\\\\?\\x/", "\\\\?\\x/qzm.conf"},
    };
    for (const JoinCase &c : cases)
        expectJoins(c);
}
#endif

TEST(PathJoin, APathThatDoesNotFitIsNone)
{
    char buf[16];
    errno = 0;
    EXPECT_EQ(qzJoinPath_(buf, sizeof buf, "0123456789", "qzm.conf"), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(qzJoinPath_(buf, sizeof buf, "01234", "qzm.conf"), 0);
    EXPECT_STREQ(buf, "01234" QZ_PATH_SEP "qzm.conf");
}

#if defined(_WIN32)
TEST(CodePageJoin, BackslashAndTheCodePagesCharacters)
{
    const char *expect = getenv("QZ_EXPECT_ACP");
    if (expect != nullptr) {
        ASSERT_EQ(GetACP(), strtoul(expect, nullptr, 10)) << "the set-up's locale is not in use";
    }
    std::vector<JoinCase> cases = {
        {"plain", "C:\\qzm", "C:\\qzm\\qzm.conf"},
        {"with '\\' at its end", "C:\\qzm\\", "C:\\qzm\\qzm.conf"},
        {"with '/' at its end", "C:\\qzm/", "C:\\qzm/qzm.conf"},
        {"a drive's root", "C:\\", "C:\\qzm.conf"},
        {"a share", "\\\\host\\share\\", "\\\\host\\share\\qzm.conf"},
        {"prefixed", "\\\\?\\C:\\qzm", "\\\\?\\C:\\qzm\\qzm.conf"},
        {"prefixed, with '\\' at its end", "\\\\?\\C:\\qzm\\", "\\\\?\\C:\\qzm\\qzm.conf"},
        // After the prefix '/' is a character the system takes in no name.
        {"prefixed, with '/' at its end", "\\\\?\\C:\\qzm/", "\\\\?\\C:\\qzm\\qzm.conf"},
        {"prefixed, with '//' at its end", "\\\\?\\C:\\qzm//", "\\\\?\\C:\\qzm\\qzm.conf"},
        {"prefixed share, with '/' at its end", "\\\\?\\UNC\\host\\s/",
         "\\\\?\\UNC\\host\\s\\qzm.conf"},
    };
    if (GetACP() == 932) {
        // 0x95 0x5C is one character: its second byte ends no folder.
        cases.push_back({"ending in a character whose second byte is 0x5C", "C:\\\x95\x5C",
                         "C:\\\x95\x5C\\qzm.conf"});
        cases.push_back(
            {"the same with its separator", "C:\\\x95\x5C\\", "C:\\\x95\x5C\\qzm.conf"});
        cases.push_back(
            {"prefixed, the same", "\\\\?\\C:\\\x95\x5C", "\\\\?\\C:\\\x95\x5C\\qzm.conf"});
        // 0x81 alone: the separator would be its second byte.
        cases.push_back({"a lead byte alone at its end", "C:\\x\x81", nullptr});
        cases.push_back({"prefixed, a lead byte alone", "\\\\?\\C:\\x\x81", nullptr});
    } else if (GetACP() == CP_UTF8) {
        cases.push_back({"Latin-1 at its end", "C:\\caf\xe9", nullptr});
        cases.push_back({"UTF-8 at its end", "C:\\caf\xc3\xa9", "C:\\caf\xc3\xa9\\qzm.conf"});
    } else {
        cases.push_back({"a high byte at its end", "C:\\caf\xe9", "C:\\caf\xe9\\qzm.conf"});
    }
    for (const JoinCase &c : cases)
        expectJoins(c);
}

// Both loggers' files in a prefixed folder given with '/' at its end land in that folder.
TEST(CodePageJoin, APrefixedLogFolderEndingInSlashTakesItsLines)
{
    wchar_t base[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
    const std::wstring top =
        std::wstring(L"\\\\?\\") + base + L"qzjoin" + std::to_wstring(GetCurrentProcessId());
    removeTree(top);
    ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr));
    const std::wstring logs = top + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    char narrow[MAX_PATH * 2];
    ASSERT_GT(
        WideCharToMultiByte(CP_ACP, 0, logs.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr),
        0);
    const std::string given = std::string(narrow) + "/";
    qzLendLocalHostName_([]() -> const char * { return "node7"; });
    logResetState_();
    qz_logOpen("qzd", given.c_str(), 0, "LOG_INFO");
    qz_logOpenPerf("qzd", given.c_str(), 0, "LOG_INFO");
    qz_logMsg(LOG_ERR, "landed");
    qz_logPerfMsg(LOG_INFO, "timed");
    EXPECT_EQ(qz_logGetMode_(), 1);
    for (const wchar_t *name : {L"\\qzd.log.node7.txt", L"\\qzd.perflog.node7.txt"}) {
        const DWORD attrs = GetFileAttributesW((logs + name).c_str());
        EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES) << "no log file in the folder";
    }
    logResetState_();
    qzLendLocalHostName_(nullptr);
    removeTree(top);
}
#endif

} // namespace pathjoin_test
