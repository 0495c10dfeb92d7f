// Process services of the Windows port layer: the users' password file, the shared
// credentials block, paths, handle inheritance, the command stream and the start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/winport/winproc.h"
#include "proc_testutil.h"
#include "winport_testutil.h"

namespace
{

namespace fs = std::filesystem;

void putRecord(FILE *f, const char *user, const char *password)
{
    char rec[128] = {};
    strncpy(rec, user, 63);
    strncpy(rec + 64, password, 64);
    fwrite(rec, 1, sizeof rec, f);
}

TEST(PasswordFile, UnprotectedFileIsNotRead)
{
    const fs::path dir = fs::temp_directory_path() / "qz_passwd_dir";
    fs::create_directories(dir);
    FILE *f = fopen((dir / "passwd.qzmuser").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    putRecord(f, "alice", "secret-a");
    fclose(f);
    std::string dirText = dir.string();
    char *saved = baseConfParams[QZM_PASSWD_DIR].value;
    baseConfParams[QZM_PASSWD_DIR].value = dirText.data();
    // The file is the test user's own, not the administrators'.
    EXPECT_EQ(getQZMUserPass_("alice"), nullptr);
    EXPECT_EQ(getQZMUserPass_(nullptr), nullptr);
    baseConfParams[QZM_PASSWD_DIR].value = saved;
    fs::remove_all(dir);
}

TEST(SharedCredential, UserAndPasswordFromTheBlock)
{
    const char *user = nullptr;
    const char *password = nullptr;
    EXPECT_EQ(getSharedCredential_(&user, &password), -1); // nobody made it yet
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        QZM_SHARED_CRED_NAME);
    ASSERT_NE(mapping, nullptr);
    char *view = static_cast<char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_NE(view, nullptr);
    memcpy(view, "jdoe\0pw1", 9);
    // Only a block the system, the administrators or this account made is read. Wine records
    // no owner on the mapping, so there even this process's own block is refused.
    if (proctest::underWine()) {
        EXPECT_EQ(getSharedCredential_(&user, &password), -1);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return;
    }
    ASSERT_EQ(getSharedCredential_(&user, &password), 0);
    EXPECT_STREQ(user, "jdoe");
    EXPECT_STREQ(password, "pw1");
    memset(view, 'x', 4096); // no terminator anywhere
    EXPECT_EQ(getSharedCredential_(&user, &password), -1);
    UnmapViewOfFile(view);
    // The block stays mapped for the process; the mapping object with it.
    CloseHandle(mapping);
}

TEST(WinPaths, Conversions)
{
    EXPECT_STREQ(toWinPath_("c:/a/b c/d"), "c:\\a\\b c\\d");
    EXPECT_STREQ(toWinPath_("\\\\srv/share"), "\\\\srv\\share");
    EXPECT_EQ(toWinPath_(std::string(1024, 'a').c_str()), nullptr);
    char buf[] = "x/y/z";
    EXPECT_EQ(toWinPathInPlace_(buf), 5);
    EXPECT_STREQ(buf, "x\\y\\z");

    _putenv("HOMEDRIVE=H:");
    _putenv("HOMEPATH=\\users\\me");
    EXPECT_STREQ(getHomeDrivePath(), "H:\\users\\me");
    _putenv("HOMEPATH=");
    EXPECT_EQ(getHomeDrivePath(), nullptr);
}

bool inheritable(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(Handles, Inheritance)
{
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(inheritable(h));
    ASSERT_EQ(dupHandleInherit(&h), 0);
    EXPECT_TRUE(inheritable(h));
    ASSERT_EQ(clearHandleInherit(&h), 0);
    EXPECT_FALSE(inheritable(h));
    ASSERT_EQ(dupHandleInherit(&h), 0);
    ASSERT_EQ(dupHandleNoInherit(&h), 0);
    EXPECT_FALSE(inheritable(h));
    EXPECT_EQ(isSocket(h), 0);
    CloseHandle(h);

    qzerrno = 0;
    HANDLE bad = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ffff0));
    EXPECT_EQ(dupHandleNoInherit(&bad), -1);
    EXPECT_EQ(qzerrno, QZE_MISC_SYS);
    EXPECT_EQ(bad, reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7ffff0)));
}

TEST(PipeProc, ReadsOutputAndErrorThenTheExitCode)
{
    if (!proctest::haveStub())
        GTEST_SKIP() << "the stub child program is not built";
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::string cmd = "\"" + proctest::stubPath() + "\" err hello";
    FILE *stream = pipeProcOpen_(cmd.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), err);
    std::string text;
    char buf[128];
    while (fgets(buf, sizeof buf, stream) != nullptr)
        text += buf;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "out:hello\nerr:hello\n");
    EXPECT_EQ(pipeProcClose_(stream), 0);

    const std::string exit5 = "\"" + proctest::stubPath() + "\" exit 5";
    stream = pipeProcOpen_(exit5.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(pipeProcClose_(stream), 5);
    // A start that fails or is refused says so in one line.
    for (const char *line : {"Z:\\no\\such\\program.exe", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(line != nullptr ? line : "(null)");
        winport_test::LogCapture log;
        qzerrno = 0;
        EXPECT_EQ(pipeProcOpen_(line), nullptr);
        EXPECT_EQ(qzerrno, QZE_FORK);
        EXPECT_EQ(log.messages().size(), 1u);
    }
}

TEST(StartUp, RunsOnceAndKnowsTheVersion)
{
    EXPECT_EQ(initWinLib(), 0);
    EXPECT_EQ(initWinLib(), 0);
    int major = 0;
    EXPECT_EQ(getVerInfo(&major, nullptr), 0);
    EXPECT_GE(major, 5);
    EXPECT_EQ(procEnablePriv_(), 0);
}

TEST(ResDesktop, MadeOnceWithAnAccessList)
{
    // Children reach the desktop by its name: its handle is nobody's to inherit.
    const std::vector<uintptr_t> before = proctest::inheritableNow();
    const char *name = getResDesktop();
    if (name == nullptr && proctest::underWine())
        GTEST_SKIP() << "no desktops to make here";
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "QZMRESDESKTOP");
    EXPECT_EQ(getResDesktop(), name);
    EXPECT_EQ(proctest::inheritableNow(), before);
}

// The window station and desktop are opened to the users who log on, through a real access
// list: no one but SYSTEM and the administrators may rewrite it, and the users get what starting
// a process there needs, not the rights that reach other processes' windows.
TEST(ObjAccess, StationAndDesktopGetAnAccessListNotANullOne)
{
    EXPECT_EQ(setObjAllAccess(nullptr), 0);
    ASSERT_EQ(setWinStaDesktopAllAccess(), 1);
    // Each object's own rights: a desktop's are not a station's.
    const struct {
        HANDLE obj;
        DWORD own;
        DWORD never;
    } objects[] = {
        {GetProcessWindowStation(),
         WINSTA_ENUMDESKTOPS | WINSTA_READATTRIBUTES | WINSTA_ACCESSGLOBALATOMS | WINSTA_ENUMERATE,
         WINSTA_READSCREEN | WINSTA_ACCESSCLIPBOARD | WINSTA_EXITWINDOWS | WINSTA_CREATEDESKTOP |
             WINSTA_WRITEATTRIBUTES},
        {GetThreadDesktop(GetCurrentThreadId()),
         DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU | DESKTOP_ENUMERATE |
             DESKTOP_WRITEOBJECTS,
         DESKTOP_HOOKCONTROL | DESKTOP_JOURNALRECORD | DESKTOP_JOURNALPLAYBACK |
             DESKTOP_SWITCHDESKTOP}};
    for (const auto &[obj, own, never] : objects) {
        SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
        alignas(8) BYTE buf[4096];
        DWORD needed = 0;
        if (!GetUserObjectSecurity(obj, &info, buf, sizeof buf, &needed)) {
            if (proctest::underWine())
                GTEST_SKIP() << "the access list cannot be read back here";
            FAIL() << "GetUserObjectSecurity " << GetLastError();
        }
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(buf, &present, &acl, &defaulted));
        if (!present && proctest::underWine())
            GTEST_SKIP() << "the access list is not kept here";
        ASSERT_TRUE(present);
        ASSERT_NE(acl, nullptr) << "a null access list lets anyone take the object over";
        ASSERT_EQ(acl->AceCount, 3);
        BYTE users[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof users;
        ASSERT_TRUE(CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, users, &size));
        bool found = false;
        for (DWORD i = 0; i < acl->AceCount; i++) {
            ACCESS_ALLOWED_ACE *ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void **>(&ace)));
            if (!EqualSid(&ace->SidStart, users))
                continue;
            found = true;
            EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL), 0u);
            EXPECT_EQ(ace->Mask & own, own) << std::hex << ace->Mask;
            EXPECT_EQ(ace->Mask & never, 0u) << std::hex << ace->Mask;
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
