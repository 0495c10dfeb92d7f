// The port contract for users and files, the same on both systems: the calling user's
// cluster name and id and back, account and group look-ups, the security summary of a file,
// the administrators' group and the owner test of privileged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/port/port_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "spareuser.h"
#endif

namespace
{

namespace fs = std::filesystem;

// The account part of a cluster user name.
std::string accountPart(const std::string &name)
{
    // Cuts at the first backslash, so "DOM\joe" gives "joe"; a name without one comes back whole.
    const size_t sep = name.find('\\');
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

// Gives each test an empty directory of its own, made in SetUp and removed with all its content in
// TearDown.
class Identity : public ::testing::Test
{
  protected:
    void SetUp() override
    {
#if defined(_WIN32)
        // The local computer's users carry plain names (Linux has no domains).
        free(baseConfParams[QZM_USER_DOMAIN].value);
        // The value must come from the heap, because both this function and TearDown release it
        // with free().
        baseConfParams[QZM_USER_DOMAIN].value = _strdup(".");
#endif
        // The process id keeps parallel runs apart and the counter keeps tests of one process
        // apart, giving for example qzidentity-4711-2 for the second test.
        static int serial = 0;
        dir = fs::temp_directory_path() /
              ("qzidentity-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
#if defined(_WIN32)
        free(baseConfParams[QZM_USER_DOMAIN].value);
        // Cleared so that the next SetUp frees a null pointer, which does nothing, instead of the
        // same block again.
        baseConfParams[QZM_USER_DOMAIN].value = nullptr;
#endif
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const char *name, const char *text = "QZM_STARTUP_USERS=admin\n")
    {
        const fs::path path = dir / name;
        // The temporary stream closes at the end of this statement, so the text is written before
        // the caller gets the path.
        std::ofstream(path) << text;
        return path.string();
    }

    fs::path dir;
};

TEST_F(Identity, CallingUserNameAndIdRoundTrip)
{
    char name[256];
    ASSERT_EQ(getQZMUser_(name, sizeof name), 0);
    ASSERT_NE(name[0], '\0');
    int uid = -1;
    ASSERT_EQ(getOSUid_(name, &uid), 0);
    EXPECT_GE(uid, 0);

    char back[256];
    ASSERT_EQ(getQZMUserByUid_(uid, back, sizeof back), 0);
    EXPECT_STREQ(back, name);

    char osName[256];
    char domain[256];
    ASSERT_EQ(getOSUserName_(name, osName, sizeof osName, domain, sizeof domain), 0);
    EXPECT_EQ(osName, accountPart(name));

    struct passwd *pw = getpwnamRetry(name);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_name, accountPart(name));
    EXPECT_EQ(static_cast<int>(pw->pw_uid), uid);
    pw = getpwqzmuserEnh(name);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(static_cast<int>(pw->pw_uid), uid);
    pw = getpwnamHome(name);
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(pw->pw_dir, nullptr);
}

TEST_F(Identity, SmallBuffersAndUnknownUsers)
{
    char name[256];
    qzerrno = 0;
    // One byte holds only the terminator, so no user name can fit.
    EXPECT_EQ(getQZMUser_(name, 1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);

    // Starts at 0 so that the -1 below shows the failed look-up wrote the result itself; a
    // leftover 0 would read as root's id on Linux.
    int uid = 0;
    EXPECT_EQ(getOSUid_("no-such-user-qz", &uid), -1);
    EXPECT_EQ(uid, -1);
    qzerrno = 0;
    EXPECT_EQ(getpwnamRetry("no-such-user-qz"), nullptr);
    EXPECT_EQ(qzerrno, QZE_BADUSER);
    qzerrno = 0;
    EXPECT_EQ(getpwqzmuserEnh("no-such-user-qz"), nullptr);
    EXPECT_EQ(qzerrno, QZE_BADUSER);
    EXPECT_EQ(getpwnamHome("no-such-user-qz"), nullptr);
    EXPECT_EQ(getgrnamRetry("no-such-group-qz"), nullptr);
}

TEST_F(Identity, KeepDomainSwitchAndStripping)
{
    // A value other than 0 or 1 is refused and must leave the switch alone: the next call still
    // returns the earlier 0, and the one after returns the 1 just set. The last call also puts the
    // switch back to 0 for later tests.
    EXPECT_EQ(setKeepDomain4BaseCmd(2), QZE_BAD_ARGS);
    EXPECT_EQ(setKeepDomain4BaseCmd(1), 0);
    EXPECT_EQ(setKeepDomain4BaseCmd(0), 1);
    const char *plain = "joe";
    // Compares pointers, not text: a name without a domain must come back as the very same string.
    EXPECT_EQ(stripUserDomain(plain), plain);
}

TEST_F(Identity, SecuritySummaryOfAFile)
{
    char name[256];
    ASSERT_EQ(getQZMUser_(name, sizeof name), 0);
    const std::string path = file("summary.txt");
    secDescInfo *info = getQZSecurityDescriptor(nullptr, path.c_str(), SD_KIND_FILE);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->owner, accountPart(name));
    bool ownerWrites = false;
    // One matching entry is enough, wherever it stands in the list; a mask of 0x3, for instance,
    // has the 0x2 bit set and counts.
    for (int i = 0; i < info->aceCount; i++)
        ownerWrites |= info->owner == std::string(info->entries[i].account) &&
                       (info->entries[i].accessMask & 0x2) != 0; // write data
    EXPECT_TRUE(ownerWrites);
    freeSecurityDescInfo(info);
    freeSecurityDescInfo(nullptr);
    EXPECT_EQ(getQZSecurityDescriptor(nullptr, (dir / "missing").string().c_str(), SD_KIND_FILE),
              nullptr);
}

TEST_F(Identity, AdministratorsGroupHasAName)
{
    char admins[40];
    // Success is nonzero here, unlike the look-ups above that return 0.
    ASSERT_NE(getBuiltinAdmGroup(admins), 0);
    EXPECT_NE(admins[0], '\0');
}

TEST_F(Identity, PrivilegedFileOwnerTest)
{
    qzerrno = 0;
    // The file has not been created yet, and its absence must give a different error from a wrong
    // owner or mode.
    EXPECT_EQ(checkPrivilegedFile_((dir / "qzm.sudoers").string().c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_CONF);
    EXPECT_EQ(checkPrivilegedFile_(nullptr), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_CONF);

    const std::string path = file("qzm.sudoers");
#if defined(_WIN32)
    // A file of the caller's own: neither the administrators' nor SYSTEM's.
    EXPECT_EQ(checkPrivilegedFile_(path.c_str()), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_ROOT);
#else
    // Write permission for group (0664) or others (0646) is refused even on root's file, while
    // read permission (0644) is accepted; the last row fails on ownership alone.
    struct Case {
        mode_t mode;
        bool ownedByRoot;
        int result;
    } cases[] = {
        {0600, true, 0}, {0644, true, 0}, {0664, true, -1}, {0646, true, -1}, {0600, false, -1},
    };
    // As root the file sits where only root may change its directories, as the test asks.
    std::string safe = qztest::isRoot() ? qztest::rootOnlyDir("qzident-") : std::string();
    // Without a root-only directory the file is checked where it lies, and when running as root
    // only the rows expecting refusal are then tried.
    const std::string checked = safe.empty() ? path : safe + "/qzm.sudoers";
    if (!safe.empty())
        fs::copy_file(path, checked);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.ownedByRoot ? " root" : " user"));
        if (c.result == 0 && geteuid() == 0 && safe.empty())
            continue; // no place whose directories only root may change
        ASSERT_EQ(chmod(checked.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            // The group is 0 in both cases, so the 0664 row shows that group write is refused even
            // when the group is root's.
            ASSERT_EQ(chown(checked.c_str(), c.ownedByRoot ? 0 : 65534, 0), 0);
        } else if (c.ownedByRoot) {
            // An ordinary user therefore checks only the last row, with a file of their own.
            continue; // only root can make a root-owned file
        }
        // Cleared on each pass, since an accepted file must leave it at 0 and the previous row may
        // have set it.
        qzerrno = 0;
        EXPECT_EQ(checkPrivilegedFile_(checked.c_str()), c.result);
        EXPECT_EQ(qzerrno, c.result == 0 ? 0 : QZE_SUDOERS_ROOT);
    }
    // This directory lies outside the fixture's own, so TearDown would not remove it.
    if (!safe.empty())
        fs::remove_all(safe);
#endif
}

#if !defined(_WIN32)
TEST_F(Identity, GroupsOfTheSystem)
{
    struct group *gr = getgrnamRetry("root");
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->gr_gid, 0u);
}
#endif

} // namespace
