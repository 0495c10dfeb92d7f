// Process images and descriptor handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "winport_testutil.h"

namespace
{

using winport_test::LogCapture;
using winport_test::ScratchDir;

// Asks the system directly, a null module meaning the running program, so the lookups under test
// are compared with a path they did not produce.
std::string ownPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

TEST(ProcImage, OwnExecutableByPidAndHandle)
{
    const int pid = static_cast<int>(GetCurrentProcessId());
    char path[PORT_BINARY_PATH_MAX] = {};
    ASSERT_EQ(getBinaryPathByPid(pid, path), 1);
    EXPECT_STRCASEEQ(path, ownPath().c_str());

    char name[MAX_PATH] = {};
    ASSERT_EQ(getBinaryNameByPid(pid, name), 1);
    // The literal is the file name of this test program itself, so building it under another name
    // fails here.
    EXPECT_STRCASEEQ(name, "test_base_winport.exe");

    char byHandle[MAX_PATH] = {};
    EXPECT_EQ(getBinaryNameByProcHandle(GetCurrentProcess(), byHandle), 1);
    EXPECT_STREQ(byHandle, name);
    EXPECT_EQ(getBinaryPathByProcHandle(GetCurrentProcess(), path), 1);
    EXPECT_STRCASEEQ(path, ownPath().c_str());
}

TEST(ProcImage, MissingProcessIsLoggedAndRefused)
{
    const int nobody = 0x7ffffff0;
    char path[PORT_BINARY_PATH_MAX];
    char name[MAX_PATH];
    LogCapture log;
    EXPECT_EQ(getBinaryPathByPid(nobody, path), 0);
    EXPECT_EQ(getBinaryNameByPid(nobody, name), 0);
    EXPECT_EQ(getBinaryPathByPid(0, nullptr), 0);
    const auto lines = log.messages();
    // Three refusals leave a single line, from the path lookup; the name lookup must refuse
    // without logging.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getBinaryPathByPid: OpenProcess failed: "), std::string::npos);
}

TEST(ProcImage, ProcessWithoutModulesIsLoggedByStep)
{
    // A handle that is not a process has no modules to enumerate.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char path[PORT_BINARY_PATH_MAX];
    LogCapture log;
    EXPECT_EQ(getBinaryPathByProcHandle(event, path), 0);
    EXPECT_EQ(getBinaryNameByProcHandle(event, path), 0);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("getBinaryPathByProcHandle: EnumProcessModules failed: "),
              std::string::npos);
    CloseHandle(event);
}

TEST(ProcImage, InheritableDuplicateLeavesTheDescriptorItsHandle)
{
    ScratchDir scratch;
    const std::string file = scratch.file("data");
    const int fd = _open(file.c_str(), _O_RDWR | _O_BINARY);
    ASSERT_GE(fd, 0);
    HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE dup = dupFdHandle(fd, 1);
    ASSERT_NE(dup, nullptr);
    EXPECT_NE(dup, own);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(dup, &flags));
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);

    // Both reach the same file.
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(dup, "abc", 3, &written, nullptr));
    CloseHandle(dup);
    // Closing the duplicate must not disturb the descriptor, which still owns its first handle and
    // is read through below.
    EXPECT_EQ(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), own);
    // A duplicated handle shares its file position with the original, so writing three bytes moved
    // the descriptor to offset 3; without the seek the read would start after them.
    _lseek(fd, 0, SEEK_SET);
    // Three bytes are read into four zeroed ones, which leaves the terminator the string
    // comparison needs.
    char back[4] = {};
    EXPECT_EQ(_read(fd, back, 3), 3);
    EXPECT_STREQ(back, "abc");
    _close(fd);
}

// The C runtime gives INVALID_HANDLE_VALUE for a bad descriptor, and that same value is the pseudo
// handle of the current process. Duplicating it unchecked could succeed and yield a process
// handle, so null is required with either flag.
TEST(ProcImage, DescriptorWithoutHandleGivesNone)
{
    EXPECT_EQ(dupFdHandle(-1, 1), nullptr);
    EXPECT_EQ(dupFdHandle(-1, 0), nullptr);
}

} // namespace
