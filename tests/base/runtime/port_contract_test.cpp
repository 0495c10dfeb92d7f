// The port contract as both builds answer it: the system root directory, the executable of a
// process, and the POSIX names callers use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/port/sockcompat.h"
#include "base/port/port.h"

namespace
{

#if defined(_WIN32)
const char kRootFallback[] = "c:\\";
const char kProgram[] = "test_base_runtime.exe";
int ownPid()
{
    return _getpid();
}
void setEnv(const char *name, const char *value)
{
    _putenv((std::string(name) + "=" + (value != nullptr ? value : "")).c_str());
}
#else
const char kRootFallback[] = "/etc";
const char kProgram[] = "test_base_runtime";
int ownPid()
{
    return getpid();
}
void setEnv(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
#endif

class SysRoot : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *old = getenv("SYSTEMROOT");
        had = old != nullptr;
        if (had)
            saved = old;
    }
    void TearDown() override { setEnv("SYSTEMROOT", had ? saved.c_str() : nullptr); }
    bool had = false;
    std::string saved;
};

TEST_F(SysRoot, SystemRootVariableElseThePlatformsFallback)
{
    setEnv("SYSTEMROOT", "/qz/sysroot");
    EXPECT_STREQ(getSysRootDir(), "/qz/sysroot");
    EXPECT_STREQ(portSystemDir_(), "/qz/sysroot");
    setEnv("SYSTEMROOT", nullptr);
    EXPECT_STREQ(getSysRootDir(), kRootFallback);
    setEnv("SYSTEMROOT", "");
    EXPECT_STREQ(getSysRootDir(), kRootFallback);
    EXPECT_STREQ(portSystemDir_(), kRootFallback);
}

std::string baseName(const std::string &path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

TEST(PortContract, ExecutableOfTheOwnProcess)
{
    char path[PORT_BINARY_PATH_MAX];
    ASSERT_EQ(getBinaryPathByPid(ownPid(), path), 1);
    EXPECT_EQ(baseName(path), kProgram);
    EXPECT_EQ(getBinaryPathByPid(ownPid(), nullptr), 0);
}

// The folder a name is directly in, as written: a root keeps its separator, which alone makes
// it the root ("C:" is the drive's current folder, "\\?\C:" the volume).
TEST(PortContract, TheFolderPartOfANameKeepsItsRoot)
{
    const struct {
        const char *path;
        const char *folder;
    } cases[] = {
        {"dari.exe", ""},
        {"/dari.exe", "/"},
        {"/srv/dari.exe", "/srv"},
        {"/srv//dari.exe", "/srv"},
        {"srv/dari.exe", "srv"},
        {"/srv/", "/srv"},
        {"/", "/"},
#if defined(_WIN32)
        // A server without a share is root all through.
        {"//host/dari.exe", "//host/dari.exe"},
        {"C:\\dari.exe", "C:\\"},
        {"C:/dari.exe", "C:/"},
        {"C:dari.exe", "C:"},
        {"C:\\srv\\dari.exe", "C:\\srv"},
        {"C:\\srv/\\dari.exe", "C:\\srv"},
        {"\\\\?\\C:\\dari.exe", "\\\\?\\C:\\"},
        {"\\\\?\\C:\\srv\\dari.exe", "\\\\?\\C:\\srv"},
        {"\\\\?\\C:\\..\\dari.exe", "\\\\?\\C:\\.."},
        {"\\\\host\\share\\dari.exe", "\\\\host\\share\\"},
        {"//host/share/dari.exe", "//host/share/"},
        {"\\\\host\\share\\srv\\dari.exe", "\\\\host\\share\\srv"},
        {"\\\\?\\UNC\\host\\share\\dari.exe", "\\\\?\\UNC\\host\\share\\"},
        {"\\\\?\\UNC\\host\\share\\srv\\dari.exe", "\\\\?\\UNC\\host\\share\\srv"},
#else
        {"//dari.exe", "/"},
        // '\' is a character of a name here.
        {"/srv/a\\dari", "/srv"},
        {"C:\\dari.exe", ""},
#endif
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(c.path, portFolderPartLength_(c.path)), c.folder) << c.path;
}

TEST(PortContract, OpenDescriptorLimitSizesTheChannelTable)
{
    EXPECT_GT(sysconf(_SC_OPEN_MAX), 0);
}

// Callers make the pair the same way on both builds.
TEST(PortContract, SocketPairCarriesBytesBothWays)
{
    ASSERT_EQ(portSocketStartup_(), 0);
    QZ_SOCKET pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char buf[4] = {};
    ASSERT_EQ(qzSockSend_(pair[0], "abc", 3), 3);
    ASSERT_EQ(qzSockRecv_(pair[1], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    ASSERT_EQ(qzSockSend_(pair[1], "xy", 2), 2);
    ASSERT_EQ(qzSockRecv_(pair[0], buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    qzSockClose_(pair[0]);
    qzSockClose_(pair[1]);
}

} // namespace
