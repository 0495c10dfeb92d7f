// Long paths under the judge: portFopen_, portCreateNew_ and the program check take a "\\?\"
// path of any length the system's own wide open takes, and refuse exactly where it refuses,
// with its reason; a path longer than the system takes is refused as too long, in one line.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/ext/extprog.h"
#include "base/ext/extprog_seam.h"
#include "base/port/port.h"
#include "base/runtime/refusal.h"
#include "base/winport/pathjudge.h"
#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;

std::wstring widened(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

int acceptAll(const char *)
{
    return 0;
}

class LongPath : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        top = std::string("\\\\?\\") + base + "qzlong" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(widened(top).c_str(), nullptr));
        extprogSetFileCheck_(acceptAll);
    }
    void TearDown() override
    {
        extprogSetFileCheck_(nullptr);
        removeTree(widened(top));
    }

    // A path of exactly length characters below top, its folders made, its last name not.
    std::string pathOfLength(size_t length, const std::string &tag)
    {
        std::string p = top + "\\" + tag;
        CreateDirectoryW(widened(p).c_str(), nullptr);
        while (p.size() + 1 + 200 < length - 20) {
            p += "\\" + std::string(200, 'd');
            EXPECT_TRUE(CreateDirectoryW(widened(p).c_str(), nullptr) ||
                        GetLastError() == ERROR_ALREADY_EXISTS);
        }
        const size_t room = length - p.size() - 1;
        return p + "\\" + std::string(room, 'f');
    }

    // What the system's own wide open answers: opened, or its error as an errno.
    static int systemOpen(const std::string &path, DWORD disposition)
    {
        HANDLE h = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return errnoOfSystem_(GetLastError());
        CloseHandle(h);
        return 0;
    }

    std::string top;
};

const size_t lengths[] = {258, 259, 260, 261, 262, 263, 300, 520, 1000};

// A name ending in separators is the folder before them, as on Linux, at any length; a file so
// named is no folder. A root stays the root.
TEST_F(LongPath, ANameEndingInSeparatorsIsTheFolder)
{
    const std::string file = pathOfLength(300, "sep");
    FILE *fp = portCreateNew_(file.c_str(), 0644);
    ASSERT_NE(fp, nullptr) << "errno " << errno << ": " << qzLastRefusal_();
    fclose(fp);
    const std::string folder = file.substr(0, file.rfind('\\'));
    portFileInfo info{};
    int n = 0;
    for (const char *end : {"\\", "\\\\", "/"}) {
        SCOPED_TRACE(end);
        EXPECT_EQ(portFileInfo_((folder + end).c_str(), &info), 0) << errno;
        EXPECT_EQ(info.isRegular, 0);
        errno = 0;
        EXPECT_EQ(portFileInfo_((file + end).c_str(), &info), -1);
        EXPECT_EQ(errno, ENOTDIR);
        const std::string made = folder + "\\new" + std::to_string(++n) + end;
        EXPECT_EQ(portMkdir_(made.c_str(), 0755), 0) << errno;
        EXPECT_EQ(portFileInfo_(made.c_str(), &info), 0) << errno;
        EXPECT_EQ(portMkdir_(made.c_str(), 0755), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    for (const std::string &root : {top.substr(0, 7), top.substr(4, 3)}) {
        EXPECT_EQ(portFileInfo_(root.c_str(), &info), 0) << root;
        EXPECT_EQ(info.isRegular, 0) << root;
    }
}

// Existing and missing files at every length from just under MAX_PATH to 1,000 characters: the
// port's opens answer as the system's wide open does, and a refusal always has its line.
TEST_F(LongPath, OpensAnswerAsTheSystemsWideOpen)
{
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string path = pathOfLength(length, std::to_string(length));
        ASSERT_EQ(path.size(), length);
        const std::string missing = path.substr(0, path.size() - 1) + "m";

        // Created new, by the port and then refused as existing, as the system refuses it.
        FILE *fp = portCreateNew_(path.c_str(), 0644);
        ASSERT_NE(fp, nullptr) << "errno " << errno << ": " << qzLastRefusal_();
        fputs("long", fp);
        fclose(fp);
        errno = 0;
        EXPECT_EQ(portCreateNew_(path.c_str(), 0644), nullptr);
        EXPECT_EQ(errno, systemOpen(path, CREATE_NEW));
        EXPECT_EQ(errno, EEXIST);

        portFileInfo info{};
        EXPECT_EQ(portFileInfo_(path.c_str(), &info), 0);
        EXPECT_EQ(info.isRegular, 1);
        EXPECT_EQ(info.size, 4);

        // Read back through portFopen_, as through the system's wide open.
        EXPECT_EQ(systemOpen(path, OPEN_EXISTING), 0);
        fp = portFopen_(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr) << "errno " << errno << ": " << qzLastRefusal_();
        char text[8] = {};
        EXPECT_EQ(fread(text, 1, sizeof text, fp), 4u);
        fclose(fp);
        EXPECT_STREQ(text, "long");
        fp = portFopen_(path.c_str(), "ab");
        ASSERT_NE(fp, nullptr);
        fclose(fp);

        // A name that is not there: the system's reason, not a refusal of the judge.
        errno = 0;
        EXPECT_EQ(portFopen_(missing.c_str(), "rb"), nullptr);
        EXPECT_EQ(errno, systemOpen(missing, OPEN_EXISTING));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_STREQ(qzLastRefusal_(), "");

        // The program check holds the very file, or says in one line why it cannot.
        procHandle_t held = nullptr;
        {
            LogCapture log;
            EXPECT_EQ(extprogHoldTrusted_(path.c_str(), "longTest", &held), 0);
            EXPECT_TRUE(log.messages().empty());
        }
        portHeldClose_(held);
        std::vector<std::string> lines;
        {
            LogCapture log;
            EXPECT_EQ(extprogHoldTrusted_(missing.c_str(), "longTest", &held), -1);
            lines = log.messages();
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("longTest: the file cannot be opened (error 2: "),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[0].find("administrators"), std::string::npos) << lines[0];
    }
}

// A name on the way longer than the system's file system takes: the port's opens answer as the
// system's wide open does, whatever that is on this system.
TEST_F(LongPath, ANameTheFileSystemCannotHoldAnswersAsTheSystem)
{
    const std::string path = top + "\\" + std::string(300, 'n') + "\\f";
    const int expected = systemOpen(path, OPEN_EXISTING);
    ASSERT_NE(expected, 0);
    errno = 0;
    EXPECT_EQ(portFopen_(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, expected);
    errno = 0;
    EXPECT_EQ(portCreateNew_(path.c_str(), 0644), nullptr);
    EXPECT_EQ(errno, systemOpen(path, CREATE_NEW));
}

// Longer than any path the system takes: refused as too long before anything is asked, with
// one line that says so, by every caller.
TEST_F(LongPath, APathLongerThanTheSystemTakesIsTooLong)
{
    const std::string path = top + "\\" + std::string(PATH_WIDE_MAX, 'x');
    errno = 0;
    EXPECT_EQ(portFopen_(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_NE(std::string(qzLastRefusal_()).find("longer than the system's 32767"),
              std::string::npos);
    errno = 0;
    EXPECT_EQ(portCreateNew_(path.c_str(), 0644), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    procHandle_t held = nullptr;
    std::vector<std::string> lines;
    {
        LogCapture log;
        EXPECT_EQ(extprogHoldTrusted_(path.c_str(), "longTest", &held), -1);
        lines = log.messages();
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("longTest: a path of 32"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("longer than the system's 32767"), std::string::npos) << lines[0];
}

} // namespace
