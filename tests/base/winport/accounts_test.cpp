// Accounts and groups over a directory of the tests' own: group records, home directories
// and their cache, the password check, the administrators test, local accounts and a
// domain's computers.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/env/confenv.h"
#include "base/env/confstate.h"
#include "base/runtime/errors.h"
#include "base/winport/accounts.h"
#include "base/winport/fakeseam.h"

namespace
{

// Runs the account functions against a fake directory, `dir`, which a test fills with objects
// keyed by path and then checks for the paths opened, the calls made and the logons tried.
// Name-to-id pairs come from the separate `FakeIds` table, so a name can have an id and no
// directory object, or the reverse. A failure set through `failOp` and `failStatus` stays set for
// the rest of a test, so successful calls come before it. The last test swaps `identSeam_` to
// reach the system's own service instead.
std::string adminsName()
{
    char name[40];
    getBuiltinAdmGroup(name);
    return name;
}

class Accounts : public FakeSeamTest
{
  protected:
    void SetUp() override
    {
        FakeSeamTest::SetUp();
        // Assigning the whole table, after the base set-up, drops ids that an earlier test added
        // or changed, such as 600 for DOM\ann. DOM\nobody must stay out of it: several tests use
        // that name for the path without an id.
        FakeIds::uids() = {
            {"DOM\\joe", 1001}, {"DOM\\grp", 513}, {"DOM\\ann", 1002}, {"DOM\\ray", 1003}};
    }
};

TEST_F(Accounts, GroupMembersAreItsUserObjects)
{
    dir.add("WinNT://DOM/grp,group", "Group", "grp");
    for (int i = 0; i < 20; i++) {
        std::string name = "user" + std::to_string(i);
        dir.add("WinNT://DOM/" + name, "User", name);
        dir.addMember("WinNT://DOM/grp,group", "WinNT://DOM/" + name);
        // The nested group goes in between user3 and user4, so counting it as a member would shift
        // the later names as well as the total. With the computer added last the group has 22
        // members, of which 20 are users.
        if (i == 3) {
            dir.add("WinNT://DOM/nested", "Group", "nested");
            dir.addMember("WinNT://DOM/grp,group", "WinNT://DOM/nested");
        }
    }
    dir.add("WinNT://DOM/pc1", "Computer", "pc1");
    dir.addMember("WinNT://DOM/grp,group", "WinNT://DOM/pc1");

    struct group *gr = getgrnam("DOM\\grp");
    ASSERT_NE(gr, nullptr);
    EXPECT_STREQ(gr->gr_name, "grp");
    EXPECT_EQ(gr->gr_gid, 513);
    int n = 0;
    // The member list ends with a null pointer and keeps the order in which members were added, so
    // index n must hold "user" followed by n.
    for (; gr->gr_mem[n] != nullptr; n++)
        EXPECT_EQ(gr->gr_mem[n], "user" + std::to_string(n));
    EXPECT_EQ(n, 20);
    // No directory object may still be held once the look-up has returned; the record has to stand
    // on its own.
    EXPECT_EQ(dir.live, 0);

    // The next look-up replaces the record.
    dir.add("WinNT://DOM/ann,group", "Group", "ann");
    FakeIds::uids()["DOM\\ann"] = 600;
    gr = getgrnam("DOM\\ann");
    ASSERT_NE(gr, nullptr);
    EXPECT_STREQ(gr->gr_name, "ann");
    // A group without members gives a list holding just the terminator, so callers can walk
    // `gr_mem` without testing it first.
    EXPECT_EQ(gr->gr_mem[0], nullptr);
}

TEST_F(Accounts, GroupLookUpFailures)
{
    // The local form is turned down before the directory is asked, which is why nothing has been
    // opened. The count of two further down relies on this too.
    EXPECT_EQ(getgrnam(".\\grp"), nullptr);
    EXPECT_NE(logged().find("getgrnam: Local groups not currently supported"), std::string::npos);
    EXPECT_TRUE(dir.opened.empty());

    // Unknown to the directory: two attempts, each logged with the status.
    EXPECT_EQ(getgrnamRetry("DOM\\grp"), nullptr);
    EXPECT_EQ(dir.opened.size(), 2u);
    EXPECT_NE(logged().find("getgrnam: ADsGetObject failed to get group DOM\\grp: 0x80005000"),
              std::string::npos);

    // The group has to exist now, so that the look-up gets past opening it and fails while reading
    // its members.
    dir.add("WinNT://DOM/grp,group", "Group", "grp");
    dir.failOp = "members";
    dir.failStatus = static_cast<long>(0x80070005);
    EXPECT_EQ(getgrnam("DOM\\grp"), nullptr);
    EXPECT_NE(logged().find("failed to get group DOM\\grp's members"), std::string::npos);

    // Without an id, no directory look-up.
    dir.opened.clear();
    EXPECT_EQ(getgrnam("DOM\\nobody"), nullptr);
    EXPECT_TRUE(dir.opened.empty());
}

TEST_F(Accounts, HomeDirectoryIsCachedForADay)
{
    dir.add("WinNT://DOM/joe,user", "User", "joe").props[DIR_HOME_DIRECTORY] = "\\\\fs\\joe";
    char home[512];
    ASSERT_EQ(getUserHomeDir("DOM\\joe", home, sizeof home), 0);
    EXPECT_STREQ(home, "\\\\fs\\joe");
    // Exactly 86400 seconds after the first look-up the entry still counts as fresh; the limit
    // itself belongs to the day.
    dir.clock += 86400;
    ASSERT_EQ(getUserHomeDir("dom\\JOE", home, sizeof home), 0); // letter case ignored
    EXPECT_EQ(dir.opened.size(), 1u);

    // Past its day the entry is looked up again and replaced, not doubled.
    dir.find("WinNT://DOM/joe,user")->props[DIR_HOME_DIRECTORY] = "D:\\home\\joe";
    // One second more makes the entry 86401 seconds old, which forces the second open and brings
    // in the changed directory.
    dir.clock += 1;
    ASSERT_EQ(getUserHomeDir("DOM\\joe", home, sizeof home), 0);
    EXPECT_STREQ(home, "D:\\home\\joe");
    EXPECT_EQ(dir.opened.size(), 2u);
    // The replacement carries its own time: 3600 seconds later it is still fresh. A stale entry
    // left in front of it would show here as a third open or the old path.
    dir.clock += 3600;
    ASSERT_EQ(getUserHomeDir("DOM\\joe", home, sizeof home), 0);
    EXPECT_STREQ(home, "D:\\home\\joe");
    EXPECT_EQ(dir.opened.size(), 2u);

    // The destination bounds the copy.
    char small[4];
    // Four bytes hold "D:\" and the terminator, so the path is cut after three characters and the
    // call still reports success.
    ASSERT_EQ(getUserHomeDir("DOM\\joe", small, sizeof small), 0);
    EXPECT_STREQ(small, "D:\\");

    EXPECT_EQ(getUserHomeDir(nullptr, home, sizeof home), -1);
    // DOM\ann has an id but no directory object. The buffer held joe's path before these failures
    // and must come back empty, so a caller that misses the -1 doesn't use another user's
    // directory.
    EXPECT_EQ(getUserHomeDir("DOM\\ann", home, sizeof home), -1);
    EXPECT_STREQ(home, "");
}

TEST_F(Accounts, AccountRecords)
{
    char temp[MAX_PATH + 1];
    GetTempPathA(sizeof temp, temp);
    // DOM\ray has an id but no directory entry yet, and plain `getpwnam` still succeeds with the
    // temporary directory as home. `getpwnamHome` below takes the home from the directory.
    struct passwd *pw = getpwnam("DOM\\ray");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "ray");
    EXPECT_EQ(pw->pw_uid, 1003);
    EXPECT_EQ(pw->pw_gid, 0);
    EXPECT_EQ(pw->pw_passwd, nullptr);
    EXPECT_STREQ(pw->pw_dir, temp);

    dir.add("WinNT://DOM/ray,user", "User", "ray").props[DIR_HOME_DIRECTORY] = "H:\\ray";
    pw = getpwnamHome("DOM\\ray");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_dir, "H:\\ray");

    // Earlier look-ups have already counted, so the counter starts again; the two calls are then
    // the first attempt and one retry.
    FakeIds::uidCalls() = 0;
    qzerrno = 0;
    EXPECT_EQ(getpwnamRetry("DOM\\nobody"), nullptr);
    EXPECT_EQ(qzerrno, QZE_BADUSER);
    EXPECT_EQ(FakeIds::uidCalls(), 2);
}

TEST_F(Accounts, WithoutHomeDirectoryTheQuotedTemporaryDirectory)
{
    _putenv_s("SKIP_WIN_HOMEDIR", "YES");
    char temp[MAX_PATH + 1];
    char longForm[MAX_PATH + 1];
    GetTempPathA(sizeof temp, temp);
    // The temporary path may contain short 8.3 names, while the record is expected to hold the
    // long form, in quotes.
    GetLongPathNameA(temp, longForm, sizeof longForm);
    dir.add("WinNT://DOM/ann,user", "User", "ann").props[DIR_HOME_DIRECTORY] = "H:\\ann";
    struct passwd *pw = getpwnamHomeDir("DOM\\ann");
    // Reset before the first ASSERT, which leaves the test on failure and would let the setting
    // reach later tests.
    _putenv_s("SKIP_WIN_HOMEDIR", "");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::string(pw->pw_dir), std::string("\"") + longForm + "\"");
    EXPECT_TRUE(dir.opened.empty());
}

TEST_F(Accounts, ProfilePathIsNotCached)
{
    dir.add("WinNT://DOM/joe,user", "User", "joe").props[DIR_PROFILE] = "C:\\Users\\joe";
    char path[256];
    ASSERT_EQ(getUserProfilePath("DOM\\joe", path, sizeof path), 0);
    // The repeated call must open the directory again, giving two opens where the home directory
    // cache would give one.
    ASSERT_EQ(getUserProfilePath("DOM\\joe", path, sizeof path), 0);
    EXPECT_STREQ(path, "C:\\Users\\joe");
    EXPECT_EQ(dir.opened.size(), 2u);
    dir.add("WinNT://DOM/ann,user", "User", "ann");
    EXPECT_EQ(getUserProfilePath("DOM\\ann", path, sizeof path), -1);
    EXPECT_NE(logged().find("getUserProfilePath: get user(DOM\\ann) home directory failed."),
              std::string::npos);
}

TEST_F(Accounts, PasswordCheckByLogon)
{
    EXPECT_EQ(isPasswdValid("DOM\\joe", nullptr), 87);
    EXPECT_TRUE(dir.logons.empty());
    // A name without an id gets the same result as a null password, and neither gets as far as a
    // logon.
    EXPECT_EQ(isPasswdValid("DOM\\nobody", "pw"), 87);
    EXPECT_TRUE(dir.logons.empty());

    EXPECT_EQ(isPasswdValid("DOM\\joe", "Secret-1"), 0);
    ASSERT_EQ(dir.logons.size(), 1u);
    EXPECT_EQ(dir.logons[0].user, "joe");
    EXPECT_EQ(dir.logons[0].domain, "DOM");
    EXPECT_EQ(dir.logons[0].interactive, 0);

    dir.logonError = ERROR_LOGON_FAILURE;
    EXPECT_EQ(isPasswdValid("DOM\\joe", "Secret-2"), ERROR_LOGON_FAILURE);
    EXPECT_NE(logged().find("isPasswdValid: Failed to logon user DOM\\joe."), std::string::npos);
    // Both passwords start with "Secret-", so this one search covers the accepted and the refused
    // one.
    EXPECT_EQ(logged().find("Secret-"), std::string::npos);
}

TEST_F(Accounts, InteractiveLogonFromTheConfiguration)
{
    namespace fs = std::filesystem;
    fs::path conf =
        fs::temp_directory_path() / ("qzident-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(conf);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the configuration is read.
    std::ofstream(conf / "qzm.conf")
        << "QZM_CONFDIR=" << conf.string() << "\nQZM_SERVERDIR=" << conf.string()
        << "\nQZM_ENABLE_AVU=n\n";
    _putenv_s("QZM_ENVDIR", conf.string().c_str());
    _putenv_s("QZB_LOGON_INTERACTIVE", "Y");
    // Makes the configuration be read again, now from the directory that QZM_ENVDIR names.
    confEnvReset_();
    EXPECT_EQ(isPasswdValid("DOM\\joe", "pw"), 0);
    // No reset follows this change, yet the second logon differs: the setting is looked up at each
    // check, and "yes" does not count as "Y".
    _putenv_s("QZB_LOGON_INTERACTIVE", "yes");
    EXPECT_EQ(isPasswdValid("DOM\\joe", "pw"), 0);
    _putenv_s("QZB_LOGON_INTERACTIVE", "");
    _putenv_s("QZM_ENVDIR", "");
    confEnvReset_();
    // With an error code the removal reports a failure instead of throwing, so a leftover
    // directory can't fail the test.
    std::error_code ec;
    fs::remove_all(conf, ec);
    ASSERT_EQ(dir.logons.size(), 2u);
    EXPECT_EQ(dir.logons[0].interactive, 1);
    EXPECT_EQ(dir.logons[1].interactive, 0);
}

class AdminTest : public Accounts
{
  protected:
    void SetUp() override
    {
        Accounts::SetUp();
        host = computerName();
        // The administrators group lies below the parent path stored in the computer object, so
        // WORKGROUP must match in both places.
        admins = "WinNT://WORKGROUP/" + host + "/" + adminsName();
        dir.add("WinNT://" + host + ",computer", "Computer", host).props[0] = "WinNT://WORKGROUP";
        dir.add(admins, "Group", adminsName());
    }
    std::string host;
    std::string admins;
};

TEST_F(AdminTest, DirectAndNestedMembers)
{
    const std::string user = userName();
    const std::string domainUser = host + "\\" + user;
    EXPECT_EQ(isHostAdmMember_(nullptr, domainUser.c_str()), 0);

    // Groups nested in a circle end the search.
    dir.add("WinNT://DOM/a", "Group", "a");
    dir.add("WinNT://DOM/b", "Group", "b");
    dir.addMember(admins, "WinNT://DOM/a");
    dir.addMember("WinNT://DOM/a", "WinNT://DOM/b");
    dir.addMember("WinNT://DOM/b", "WinNT://DOM/a");
    EXPECT_EQ(isHostAdmMember_(nullptr, domainUser.c_str()), 0);

    // The user is now reached through admins, a and b, two nested groups deep, although b also
    // leads back to a.
    dir.addMember("WinNT://DOM/b", "WinNT://" + host + "/" + user);
    EXPECT_EQ(isHostAdmMember_(nullptr, domainUser.c_str()), 1);

    // A local account is named under the computer's parent.
    const std::string local = ".\\" + user;
    EXPECT_EQ(isHostAdmMember_(host.c_str(), local.c_str()), 0);
    dir.addMember(admins, "WinNT://WORKGROUP/" + host + "/" + user);
    EXPECT_EQ(isHostAdmMember_(host.c_str(), local.c_str()), 1);
    EXPECT_EQ(dir.live, 0);
}

TEST_F(AdminTest, SystemAccountAndFailures)
{
    EXPECT_EQ(isHostAdmMember_(nullptr, "NT AUTHORITY\\SYSTEM"), 1);
    ASSERT_EQ(dir.opened.size(), 1u); // the computer only, no group
    EXPECT_EQ(dir.opened[0], "WinNT://" + host + ",computer");

    // The system account needs no membership, but the computer must be opened and its parent read
    // first. Failing either step gives -1, not 1.
    EXPECT_EQ(isHostAdmMember_("OTHERHOST", "NT AUTHORITY\\SYSTEM"), -1);
    EXPECT_NE(logged().find("isHostAdmMember_: ADsGetObject(OTHERHOST) failed."),
              std::string::npos);
    dir.failOp = "parent";
    dir.failStatus = E_FAIL;
    EXPECT_EQ(isHostAdmMember_(nullptr, "NT AUTHORITY\\SYSTEM"), -1);
    EXPECT_NE(logged().find("pComputer->get_Parent() failed"), std::string::npos);
}

TEST_F(Accounts, LocalAccountsAreCreatedWithTheirPassword)
{
    dir.add("WinNT://HOST", "Computer", "HOST");
    EXPECT_EQ(createLocalAcct("svc", "Pa55-word", "HOST"), 0);
    // The password is set before the commit, so a refusal can stop the creation before the account
    // is completed.
    EXPECT_EQ(dir.calls,
              (std::vector<std::string>{"create svc", "password Pa55-word", "commit svc"}));
    EXPECT_NE(dir.find("WinNT://HOST/svc"), nullptr);

    // A refused password leaves no account behind and is not logged.
    dir.calls.clear();
    dir.failOp = "password";
    dir.failStatus = static_cast<long>(0x800708C5); // password does not meet the policy
    EXPECT_EQ(createLocalAcct("svc2", "weak", "HOST"), static_cast<long>(0x800708C5));
    EXPECT_EQ(dir.find("WinNT://HOST/svc2"), nullptr);
    EXPECT_NE(logged().find("createLocalAcct: SetPassword user svc2 failed"), std::string::npos);
    EXPECT_EQ(logged().find("weak"), std::string::npos);

    EXPECT_EQ(createLocalAcct("svc", "pw", "NOHOST"), FakeDirectory::kNoObject);
    EXPECT_EQ(dir.live, 0);
}

TEST_F(Accounts, LocalAccountsRemovedAndPasswordsChanged)
{
    dir.add("WinNT://HOST", "Computer", "HOST");
    // The account is entered under both path forms, with and without ",user"; the check after the
    // removal looks at the plain one.
    dir.add("WinNT://HOST/svc", "User", "svc");
    dir.add("WinNT://HOST/svc,user", "User", "svc");
    EXPECT_EQ(chgUserPasswd("svc", "old", "new", "HOST"), 0);
    EXPECT_EQ(dir.calls.back(), "change svc old new");
    dir.failOp = "change";
    dir.failStatus = static_cast<long>(0x80070056);
    EXPECT_EQ(chgUserPasswd("svc", "old", "new", "HOST"), static_cast<long>(0x80070056));
    // The injected failure is still set, but an unknown user fails at the look-up, so the status
    // is the missing object's and not the change's.
    EXPECT_EQ(chgUserPasswd("nobody", "old", "new", "HOST"), FakeDirectory::kNoObject);

    EXPECT_EQ(removeLocalAcct("svc", "HOST"), 0);
    EXPECT_EQ(dir.find("WinNT://HOST/svc"), nullptr);
    EXPECT_EQ(removeLocalAcct("svc", "HOST"), FakeDirectory::kNoObject);
    EXPECT_EQ(removeLocalAcct("svc", "NOHOST"), FakeDirectory::kNoObject);
}

TEST_F(Accounts, DomainComputers)
{
    dir.add("WinNT://CORP", "Domain", "CORP");
    // Mixed case shows that names come back in lower case. The third is too long for an entry and
    // is left out rather than cut, hence a count of 2.
    const char *names[] = {"NODE1", "Node2", "a-computer-name-that-is-far-too-long-for-it"};
    for (const char *n : names) {
        dir.add(std::string("WinNT://CORP/") + n, "Computer", n);
        dir.addMember("WinNT://CORP", std::string("WinNT://CORP/") + n);
    }
    int count = -1;
    domainHostEnt *list = nullptr;
    ASSERT_EQ(domainHostEnum("CORP", &count, &list), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].hostName, "node1");
    EXPECT_STREQ(list[1].hostName, "node2");
    EXPECT_EQ(list[0].flag, 1);
    EXPECT_EQ(list[1].flag, 1);

    // This function returns 1 for success and 0 for failure, unlike the account calls above, where
    // 0 is success.
    EXPECT_EQ(domainHostEnum("NODOMAIN", &count, &list), 0);
    dir.failOp = "filter";
    dir.failStatus = E_FAIL;
    EXPECT_EQ(domainHostEnum("CORP", &count, &list), 0);
    EXPECT_NE(logged().find("domainHostEnum: put_Filter failed: 80004005"), std::string::npos);

    // Room for a computer name of 15 characters and its terminator.
    char current[16];
    std::string lower = computerName();
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(getCurrentComputer(current), lower);
}

// The system's directory service: under wine it has no WinNT:// provider, on Windows there
// is no domain DOM; either way the look-ups fail cleanly.
TEST_F(Accounts, SystemDirectoryFailsCleanly)
{
    identSeam_ = &identSeamSystem_;
    char home[256];
    EXPECT_EQ(getUserHomeDir("NODOMAIN\\joe", home, sizeof home), -1);
    EXPECT_EQ(getUserProfilePath("NODOMAIN\\joe", home, sizeof home), -1);
    // Without an id `getgrnam` would give up before asking the directory, and the system's service
    // would not be tried.
    FakeIds::uids()["NODOMAIN\\grp"] = 700;
    EXPECT_EQ(getgrnam("NODOMAIN\\grp"), nullptr);
    EXPECT_NE(createLocalAcct("svc", "pw", "NOHOST-QZ"), 0);
}

} // namespace
