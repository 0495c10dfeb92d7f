// The id plug-in: refused unless only the administrators may change it, loaded from the very
// file that was checked, and then serving every mapping call. A copy of this test program,
// which exports the five entry points, plays the plug-in.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/winport/fakeseam.h"

// The plug-in's entry points. The copy that is loaded runs without its C runtime started, so
// these touch nothing but their arguments.
namespace
{
// Copies text into buf and reports whether it fitted: 0 for the whole text, 3 when it was cut. At
// most len - 1 characters are copied and a zero follows them. With len 4, "plug\joe" stops at i =
// 3, buf holds "plu", and text[3] is still 'g', so the answer is 3. With len 0 nothing is written.
int plugCopy(const char *text, char *buf, int len)
{
    int i = 0;
    for (; text[i] != '\0' && i < len - 1; i++)
        buf[i] = text[i];
    if (len > 0)
        buf[i] = '\0';
    return text[i] == '\0' ? 0 : 3;
}
} // namespace

extern "C" {
int plugGetQZMUser(char *buf, int len)
{
    return plugCopy("plug\\joe", buf, len);
}
int plugGetQZMUserByName(const char *, const char *, char *buf, int len)
{
    return plugCopy("plug-by-name", buf, len);
}
int plugGetQZMUserByUid(int uid, char *buf, int len)
{
    // Only 4242, the uid plugGetOSUid hands out, has a user. For any other uid the mapping test
    // expects the caller to see -1 with QZE_BADUSER.
    return uid == 4242 ? plugCopy("plug\\joe", buf, len) : 29;
}
int plugGetOSUserName(const char *, char *name, int nameLen, char *domain, int domainLen)
{
    // A bitwise or, not a logical one: both copies run even when the first is cut, and the result
    // is 0 only when both fitted.
    return plugCopy("joe", name, nameLen) | plugCopy("PLUG", domain, domainLen);
}
int plugGetOSUid(const char *, int *uid)
{
    *uid = 4242;
    return 0;
}
}
// Linker directives that export the plug functions under the names the loader looks up. The
// functions cannot simply bear those names, because this program also calls the library's own
// getQZMUser_ and its fellows. The closing .text switches back to the code section, so that what
// follows does not land among the directives.
__asm__(".section .drectve\n"
        ".ascii \" -export:getQZMUser_=plugGetQZMUser\"\n"
        ".ascii \" -export:getQZMUserByName_=plugGetQZMUserByName\"\n"
        ".ascii \" -export:getQZMUserByUid_=plugGetQZMUserByUid\"\n"
        ".ascii \" -export:getOSUserName_=plugGetOSUserName\"\n"
        ".ascii \" -export:getOSUid_=plugGetOSUid\"\n"
        ".text\n");

namespace
{

namespace fs = std::filesystem;

// A descriptor in the self-relative form the system hands out: the given owner, and an
// access list of full control for the administrators and the given extra entry.
void *descriptor(const char *sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG len = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, &len))
        return nullptr;
    // The system's string conversion allocates memory that LocalFree must release, while the tests
    // release dir.security with free, so the bytes move to a malloc block. The self-relative form
    // holds offsets instead of pointers, which is why a plain copy of len bytes is complete.
    void *copy = malloc(len);
    memcpy(copy, sd, len);
    LocalFree(sd);
    return copy;
}

std::string selfPath()
{
    char path[MAX_PATH + 1];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

std::string systemDll(const char *name)
{
    char dir[MAX_PATH + 1];
    GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\" + name;
}

// Gives each test a server directory of its own, where the plug-in would lie as avuid.dll. The
// file there is real, but the security it is judged by can be set through dir.security, so no test
// needs to change the file's real owner.
class IdPlugin : public FakeSeamTest
{
  protected:
    void SetUp() override
    {
        FakeSeamTest::SetUp();
        // The serial keeps the directories of one process apart. A loaded plug-in cannot be
        // deleted, so an earlier test's directory may still be there when the next test starts.
        static int serial = 0;
        serverDir =
            fs::temp_directory_path() /
            ("qzidlib-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
        fs::create_directories(serverDir);
        free(baseConfParams[QZM_SERVERDIR].value);
        // The value must be a heap copy, since TearDown releases it with free.
        baseConfParams[QZM_SERVERDIR].value = _strdup(serverDir.string().c_str());
        // The wrappers such as getQZMUser_ work on this global and remember a failed load. Without
        // the reset, one test's refusal or loaded plug-in would decide the next test.
        idLib = {};
        LogClassBits[0] |= LC_TRACE;
    }
    void TearDown() override
    {
        free(baseConfParams[QZM_SERVERDIR].value);
        // Cleared so that the next SetUp, which frees this value first, does not free it twice.
        baseConfParams[QZM_SERVERDIR].value = nullptr;
        FakeSeamTest::TearDown();
        // Loaded plug-ins stay in the process; what is not held goes.
        std::error_code ec;
        // The error_code form does not throw when a module still loaded keeps its file from being
        // removed.
        fs::remove_all(serverDir, ec);
        fs::remove_all(serverDir.string() + ".moved", ec);
    }
    std::string plugin() const { return (serverDir / "avuid.dll").string(); }
    void install(const std::string &from) const
    {
        // A failed ASSERT here leaves only install, not the test that called it.
        ASSERT_TRUE(CopyFileA(from.c_str(), plugin().c_str(), FALSE));
    }
    void ownedByAdministrators(const char *extra = "")
    {
        // The administrators own the file, they and SYSTEM have full control, and users may only
        // read and execute it. The accepted case passes with exactly this list, so reading by
        // others is no ground for refusal.
        dir.security = descriptor(
            (std::string("O:BAG:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;BU)") + extra).c_str());
    }

    fs::path serverDir;
};

// A missing plug-in is no failure: the result is 0 and the table is filled with the built-in
// functions, unlike a refused one, which leaves no function to call.
TEST_F(IdPlugin, AbsentPluginLeavesTheDefaults)
{
    idLibState state = {};
    EXPECT_EQ(initIdLib(&state), 0);
    EXPECT_EQ(state.initFailed, 0);
    EXPECT_EQ(state.getOSUserName, defGetOSUserName);
    EXPECT_NE(logged().find("initIdLib: No id library loaded ("), std::string::npos);
    EXPECT_NE(logged().find("), using defaults"), std::string::npos);
}

TEST_F(IdPlugin, PluginOfAnOrdinaryUserIsRefusedForGood)
{
    install(selfPath());
    char buf[64];
    qzerrno = 0;
    EXPECT_EQ(getQZMUser_(buf, sizeof buf), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    const std::string warning = "initIdLib: Library " + plugin() + " is owned by ";
    EXPECT_NE(logged().find(warning), std::string::npos);
    EXPECT_NE(logged().find(", it must be owned by admin."), std::string::npos);
    EXPECT_EQ(idLib.libHandle, nullptr);

    // Every later call fails alike, without looking again.
    clearLog();
    int uid = 0;
    EXPECT_EQ(getOSUid_("DOM\\joe", &uid), -1);
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    EXPECT_EQ(getQZMUserByUid_(1, buf, sizeof buf), -1);
    EXPECT_EQ(idLibUsable(), 0);
    // A new attempt would have logged a line naming initIdLib, so its absence shows that the
    // stored failure answered.
    EXPECT_EQ(logged().find("initIdLib"), std::string::npos);
}

// Being written by someone, the file cannot be held: nothing is loaded, and its security,
// read by name, still refuses it.
TEST_F(IdPlugin, PluginBeingWrittenIsNotLoaded)
{
    install(selfPath());
    ownedByAdministrators(); // what a held handle would have shown
    // This handle has write access, so an open that does not share writing fails for as long as it
    // exists. It must stay open until initIdLib has returned.
    HANDLE writer = CreateFileA(plugin().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    idLibState state = {};
    EXPECT_EQ(initIdLib(&state), -1);
    CloseHandle(writer);
    EXPECT_EQ(state.libHandle, nullptr);
    EXPECT_NE(logged().find("it must be owned by admin."), std::string::npos);
}

TEST_F(IdPlugin, PluginOthersMayChangeIsRefused)
{
    install(selfPath());
    // One way in per row: plain write for users, a single write bit for everyone, the right to
    // take ownership for authenticated users, no access list at all, and an owner who is not an
    // administrator.
    struct Case {
        const char *sddl;
        const char *warning;
    } cases[] = {
        {"O:BAG:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", "WARNING: others has write permission to Library"},
        {"O:SYG:SYD:(A;;FA;;;SY)(A;;0x4;;;WD)", "WARNING: others has write permission to Library"},
        {"O:BAG:BAD:(A;;FA;;;BA)(A;;WO;;;AU)", "WARNING: others has write permission to Library"},
        {"O:BAG:BA", "allow all access."},
        {"O:BUG:BAD:(A;;FA;;;BA)", "must be owned by admin."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sddl);
        free(dir.security);
        dir.security = descriptor(c.sddl);
        ASSERT_NE(dir.security, nullptr);
        clearLog();
        idLibState state = {};
        EXPECT_EQ(initIdLib(&state), -1);
        EXPECT_EQ(state.initFailed, 1);
        // Not even the default function is set, so a refusal cannot pass for an absent plug-in.
        EXPECT_EQ(state.getQZMUser, nullptr);
        EXPECT_EQ(state.libHandle, nullptr);
        EXPECT_NE(logged().find(c.warning), std::string::npos);
    }

    // A list that lets everyone do anything.
    SECURITY_DESCRIPTOR everyone;
    InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION);
    PSID admins = nullptr;
    ConvertStringSidToSidA("S-1-5-32-544", &admins);
    SetSecurityDescriptorOwner(&everyone, admins, FALSE);
    // The list is marked present but is null, which grants everyone full access. This differs from
    // the case above, where the descriptor has no list.
    SetSecurityDescriptorDacl(&everyone, TRUE, nullptr, FALSE);
    DWORD len = 0;
    // The first call is made only for the size: it fails without a buffer but sets len. The second
    // does the conversion, and admins must live until then because the absolute form merely points
    // to it.
    MakeSelfRelativeSD(&everyone, nullptr, &len);
    free(dir.security);
    dir.security = malloc(len);
    ASSERT_TRUE(MakeSelfRelativeSD(&everyone, dir.security, &len));
    LocalFree(admins);
    clearLog();
    idLibState state = {};
    EXPECT_EQ(initIdLib(&state), -1);
    EXPECT_NE(logged().find("initIdLib: WARNING: Library " + plugin() + " allow all access."),
              std::string::npos);
}

// While it is being checked, the file cannot be changed, renamed or removed.
std::string heldPath;
int heldChanges = 0;
// Runs as the security hook, in the middle of the check, and counts each change that succeeds; a
// proper hold leaves the count at 0.
void tryToChange(void *)
{
    // This open shares everything, so if it is refused, the cause is the handle held by the check
    // and not its own sharing mode.
    HANDLE w = CreateFileA(heldPath.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (w != INVALID_HANDLE_VALUE) {
        heldChanges++;
        CloseHandle(w);
    }
    heldChanges += MoveFileA(heldPath.c_str(), (heldPath + ".old").c_str()) ? 1 : 0;
    heldChanges += DeleteFileA(heldPath.c_str()) ? 1 : 0;
}

TEST_F(IdPlugin, AcceptedPluginServesTheMapping)
{
    install(selfPath());
    ownedByAdministrators();
    heldPath = plugin();
    heldChanges = 0;
    dir.onFileSecurity = tryToChange;

    char buf[64];
    ASSERT_EQ(getQZMUser_(buf, sizeof buf), 0) << logged();
    EXPECT_STREQ(buf, "plug\\joe");
    EXPECT_EQ(heldChanges, 0);
    EXPECT_NE(logged().find("initIdLib: Loading library from path " + plugin()), std::string::npos);
    ASSERT_NE(idLib.libHandle, nullptr);
    char loaded[MAX_PATH + 1];
    GetModuleFileNameA(static_cast<HMODULE>(idLib.libHandle), loaded, sizeof loaded);
    // Compares the files' identity, not their names, since one file may be reached by differently
    // spelled paths.
    EXPECT_TRUE(fs::equivalent(loaded, plugin()));

    int uid = 0;
    ASSERT_EQ(getOSUid_("anyone", &uid), 0);
    EXPECT_EQ(uid, 4242);
    char name[16];
    char domain[16];
    ASSERT_EQ(getOSUserName_("anyone", name, sizeof name, domain, sizeof domain), 0);
    EXPECT_STREQ(name, "joe");
    EXPECT_STREQ(domain, "PLUG");
    ASSERT_EQ(getQZMUserByName_("a", "b", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "plug-by-name");
    ASSERT_EQ(getQZMUserByUid_(4242, buf, sizeof buf), 0);
    EXPECT_EQ(getQZMUserByUid_(1, buf, sizeof buf), -1);
    EXPECT_EQ(qzerrno, QZE_BADUSER);
    // Four bytes cannot hold "plug\joe", so the plug-in answers 3, which must reach the caller as
    // QZE_BAD_ARGS.
    EXPECT_EQ(getQZMUser_(buf, 4), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
}

// A directory swapped in during the check: whatever loads must be the file checked.
fs::path swapDir;
bool swapped = false;
// Moves the checked directory away and puts a system library under the same path, so that loading
// by name would find another file. swapped records whether the system allowed the move.
void swapDirectory(void *)
{
    fs::path moved = swapDir.string() + ".moved";
    swapped = MoveFileA(swapDir.string().c_str(), moved.string().c_str()) != 0;
    if (swapped) {
        CreateDirectoryA(swapDir.string().c_str(), nullptr);
        CopyFileA(systemDll("version.dll").c_str(), (swapDir / "avuid.dll").string().c_str(),
                  FALSE);
    }
}

// Windows may refuse to rename a directory while a file in it is held open, so both outcomes are
// accepted: after a swap the load must fail, without one it must succeed.
TEST_F(IdPlugin, LoadedModuleMustBeTheFileChecked)
{
    install(selfPath());
    ownedByAdministrators();
    swapDir = serverDir;
    dir.onFileSecurity = swapDirectory;
    idLibState state = {};
    swapped = false;
    const int rc = initIdLib(&state);
    if (swapped) {
        // The system let the directory go: the stranger that loaded is not used.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(state.initFailed, 1);
        EXPECT_EQ(state.libHandle, nullptr);
        EXPECT_NE(logged().find("is not the file checked."), std::string::npos);
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_NE(state.libHandle, nullptr);
    }
}

// The security passes here, so the refusal comes only after loading, when getQZMUser_ is not
// found. That is why the handle is set although initFailed is 1.
TEST_F(IdPlugin, PluginWithoutTheEntryPointsIsRefused)
{
    install(systemDll("version.dll"));
    ownedByAdministrators();
    idLibState state = {};
    EXPECT_EQ(initIdLib(&state), -1);
    EXPECT_EQ(state.initFailed, 1);
    EXPECT_EQ(state.getQZMUser, nullptr);
    EXPECT_NE(state.libHandle, nullptr); // stays loaded, unused
    EXPECT_NE(logged().find("initIdLib: Error loading symbol getQZMUser_ from library " + plugin()),
              std::string::npos);
}

} // namespace
