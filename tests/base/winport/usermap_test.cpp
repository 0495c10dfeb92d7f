// The built-in id mapping: cluster user names with and without their domain, the execute
// domain, the account map and upper-cased domains, user ids from security identifiers, and
// the switches of the mapping.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/winport/fakeseam.h"
#include "base/winport/sids.h"
#include "base/winport/usermap.h"

namespace
{

// Checks how Windows accounts become cluster user names, how those names lead back to accounts,
// and how both relate to numeric user ids. A domain listed in QZM_USER_DOMAIN is dropped from a
// name unless keepDomain4BaseCmd is set, and this machine's own domain is written as ".". Naming
// the caller also stores the domain in QZM_EXECUTE_DOMAIN, which the way back consults for a name
// without a domain. All of this is process-wide state, so the fixture clears it before and after
// each test.
const char *const kEnv[] = {"QZM_EXECUTE_DOMAIN", "QZM_ACCOUNT_MAP", "QZB_UPPERCASE_DOMAIN_NAME"};

class UserMap : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        savedIdLib = idLib;
        // A zeroed state counts as not yet tried, so the outcome of an earlier initialisation does
        // not carry over; TearDown puts the saved one back.
        idLib = {};
        keepDomain4BaseCmd = 0;
        setParam(QZM_USER_DOMAIN, nullptr);
        setParam(QZM_SERVERDIR, nullptr);
        // On Windows an empty value removes the variable, so getenv then returns NULL.
        for (const char *name : kEnv)
            _putenv_s(name, "");
    }
    void TearDown() override
    {
        setParam(QZM_USER_DOMAIN, nullptr);
        setParam(QZM_SERVERDIR, nullptr);
        for (const char *name : kEnv)
            _putenv_s(name, "");
        keepDomain4BaseCmd = 0;
        idLib = savedIdLib;
        LogSinkTest::TearDown();
    }
    static void setParam(int pos, const char *value)
    {
        // Freed before the copy is made, so a row's own current string must not be passed in. The
        // rows own heap strings, which is why literals are duplicated.
        free(baseConfParams[pos].value);
        baseConfParams[pos].value = value != nullptr ? _strdup(value) : nullptr;
    }
    static std::string env(const char *name)
    {
        const char *v = getenv(name);
        // The marker keeps a missing variable apart from an empty one and avoids building a string
        // from NULL, which is undefined.
        return v != nullptr ? v : "<unset>";
    }

    idLibState savedIdLib = {};
};

TEST_F(UserMap, DefaultsWithoutServerDirectory)
{
    idLibState state = {};
    // The message looked for below is only expected with the trace class switched on.
    LogClassBits[0] |= LC_TRACE;
    EXPECT_EQ(initIdLib(&state), 0);
    EXPECT_EQ(state.initTried, 1);
    EXPECT_EQ(state.initFailed, 0);
    EXPECT_EQ(state.libHandle, nullptr);
    EXPECT_EQ(state.getQZMUser, defGetQZMUser);
    EXPECT_EQ(state.getOSUid, defGetOSUid);
    EXPECT_NE(logged().find("initIdLib: No id library found, using defaults"), std::string::npos);
    EXPECT_EQ(idLibUsable(), 1);
}

// The rules that turn the calling account into a cluster user name.
TEST_F(UserMap, CallerNameRules)
{
    // An account whose domain is the computer's name is a local one: its domain is shown as ".",
    // and "." in the user domains matches it.
    const std::string host = computerName();
    struct Case {
        const char *name;
        std::string domain;
        // A list separated by colons or blanks and compared without regard to case: "OTHER:corp"
        // strips CORP.
        const char *userDomains;
        int keep;
        // Read without regard to case. "LOWERcase" turns Joe into joe; "upper" has no effect on
        // the name.
        const char *accountMap;
        const char *upper;
        const char *expected;
        // The domain as given, even where the name shows it differently: with upper-casing on,
        // "corp" yields CORP\Joe but is stored as "corp". It is stored even when the name drops
        // it.
        const char *executeDomain;
    } cases[] = {
        {"Joe", "CORP", nullptr, 0, nullptr, nullptr, "CORP\\Joe", "CORP"},
        {"Joe", "CORP", "OTHER:corp", 0, nullptr, nullptr, "Joe", "CORP"},
        {"Joe", "CORP", "CORP", 1, nullptr, nullptr, "CORP\\Joe", "CORP"},
        {"Joe", host, nullptr, 0, nullptr, nullptr, ".\\Joe", "."},
        {"Joe", host, "DOM .", 0, nullptr, nullptr, "Joe", "."},
        {"Joe", "CORP", nullptr, 0, "LOWERcase", nullptr, "CORP\\joe", "CORP"},
        {"Joe", "CORP", nullptr, 0, "upper", nullptr, "CORP\\Joe", "CORP"},
        {"Joe", "corp", nullptr, 0, nullptr, "y", "CORP\\Joe", "corp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "@" + c.domain + " -> " + c.expected);
        setParam(QZM_USER_DOMAIN, c.userDomains);
        keepDomain4BaseCmd = c.keep;
        _putenv_s("QZM_ACCOUNT_MAP", c.accountMap != nullptr ? c.accountMap : "");
        _putenv_s("QZB_UPPERCASE_DOMAIN_NAME", c.upper != nullptr ? c.upper : "");
        char buf[64];
        ASSERT_EQ(qzmUserOfCaller_(c.name, c.domain.c_str(), buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(env("QZM_EXECUTE_DOMAIN"), c.executeDomain);
    }
}

TEST_F(UserMap, CallerNameMustFitTheBuffer)
{
    char buf[16];
    // Eight characters and the terminator make 9, so 9 is the smallest size that works. A size of
    // 8 fails and leaves an empty string.
    ASSERT_EQ(qzmUserOfCaller_("joe", "CORP", buf, 9), 0); // "CORP\joe" and its end
    EXPECT_EQ(qzmUserOfCaller_("joe", "CORP", buf, 8), QZE_BAD_ARGS);
    EXPECT_STREQ(buf, "");
    setParam(QZM_USER_DOMAIN, "CORP");
    // The limit applies to the finished name: with CORP stripped, "joe" and its terminator fit in
    // 4.
    EXPECT_EQ(qzmUserOfCaller_("joe", "CORP", buf, 4), 0);
    EXPECT_EQ(qzmUserOfCaller_("joe", "CORP", buf, 3), QZE_BAD_ARGS);
}

TEST_F(UserMap, TheCallingUser)
{
    const std::string me = userName();
    char buf[64];
    ASSERT_EQ(getQZMUser_(buf, sizeof buf), 0);
    // Holds only when the tests run under a local account; a domain account would show its
    // domain's name here.
    EXPECT_EQ(std::string(buf), ".\\" + me);
    EXPECT_EQ(env("QZM_EXECUTE_DOMAIN"), ".");

    setParam(QZM_USER_DOMAIN, ".");
    ASSERT_EQ(getQZMUser_(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), me);

    qzerrno = 0;
    // One byte has room for the terminator alone. Unlike qzmUserOfCaller_, which returns the error
    // code itself, this call returns -1 and puts the code in qzerrno.
    EXPECT_EQ(getQZMUser_(buf, 1), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
}

TEST_F(UserMap, NamesOfGivenAccounts)
{
    setParam(QZM_USER_DOMAIN, "DOM");
    char buf[32];
    ASSERT_EQ(getQZMUserByName_("joe", "DOM", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "joe");
    ASSERT_EQ(getQZMUserByName_("joe", "ELSE", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ELSE\\joe");
    // Returns the previous setting, here 0. From now on DOM stays in the name although it is a
    // user domain.
    EXPECT_EQ(setKeepDomain4BaseCmd(1), 0);
    ASSERT_EQ(getQZMUserByName_("joe", "DOM", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "DOM\\joe");
    EXPECT_EQ(getQZMUserByName_("joe", nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_STREQ(buf, "");
}

TEST_F(UserMap, AccountsOfClusterNames)
{
    const std::string me = userName();
    struct Case {
        std::string qzmName;
        const char *userDomains;
        const char *executeDomain;
        // The size passed for the name buffer, which really holds 40. With 3, "joe" and its
        // terminator do not fit, and both outputs come back empty.
        int nameLen;
        // The qzerrno expected; anything but 0 also means a return value of -1.
        int result;
        std::string name;
        const char *domain;
    } cases[] = {
        {"DOM\\joe", nullptr, nullptr, 40, 0, "joe", "DOM"},
        {"\\joe", nullptr, nullptr, 40, QZE_BADUSER, "", ""},
        {"DOM\\", nullptr, nullptr, 40, QZE_BADUSER, "", ""},
        {"DOM\\joe", nullptr, nullptr, 3, QZE_BAD_ARGS, "", ""},
        {"joe", nullptr, nullptr, 40, QZE_BADUSER, "", ""},
        {me, ".", nullptr, 40, 0, me, "."},
        {"no-such-user-qz", ".", nullptr, 40, QZE_BADUSER, "", ""},
        // The execute domain is taken without a look-up when it is a user domain.
        {"joe", "DOM2 .", "dom2", 40, 0, "joe", "dom2"},
        {"joe", ".", "DOM2", 40, QZE_BADUSER, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qzmName);
        setParam(QZM_USER_DOMAIN, c.userDomains);
        _putenv_s("QZM_EXECUTE_DOMAIN", c.executeDomain != nullptr ? c.executeDomain : "");
        char name[40];
        char domain[40];
        // Cleared for each row, because the successful rows expect it to be 0 afterwards.
        qzerrno = 0;
        EXPECT_EQ(getOSUserName_(c.qzmName.c_str(), name, c.nameLen, domain, sizeof domain),
                  c.result == 0 ? 0 : -1);
        EXPECT_EQ(qzerrno, c.result);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_STREQ(domain, c.domain);
    }
}

TEST_F(UserMap, UserIdsAndBack)
{
    const std::string me = userName();
    const int rid = callerRid();
    int uid = 0;
    ASSERT_EQ(getOSUid_((".\\" + me).c_str(), &uid), 0);
    // The user id is the last part of the account's security identifier, the relative id, whether
    // the machine is written as "." or by name.
    EXPECT_EQ(uid, rid);
    ASSERT_EQ(getOSUid_((computerName() + "\\" + me).c_str(), &uid), 0);
    EXPECT_EQ(uid, rid);
    ASSERT_EQ(getOSUid_("NT AUTHORITY\\SYSTEM", &uid), 0);
    // The system account's identifier is S-1-5-18, whose last part is 18.
    EXPECT_EQ(uid, 18);
    EXPECT_EQ(getOSUid_("\\nobody", &uid), -1);
    EXPECT_EQ(uid, -1);
    EXPECT_EQ(qzerrno, QZE_BADUSER);

    char buf[64];
    // A relative id is unique only within its domain, so without user domains there is nothing to
    // search.
    EXPECT_EQ(getQZMUserByUid_(rid, buf, sizeof buf), -1); // no user domains
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    // Domains that cannot be resolved are passed over.
    setParam(QZM_USER_DOMAIN, "NODOMAIN-QZ:.");
    ASSERT_EQ(getQZMUserByUid_(rid, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), me);
    // Keeping the domain adds two characters, so the result takes me.size() + 3 bytes with its
    // terminator; the call with me.size() + 2 below fails for that reason.
    keepDomain4BaseCmd = 1;
    ASSERT_EQ(getQZMUserByUid_(rid, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), ".\\" + me);
    // One character short in every domain.
    EXPECT_EQ(getQZMUserByUid_(rid, buf, static_cast<int>(me.size()) + 2), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
    EXPECT_EQ(getQZMUserByUid_(987654, buf, sizeof buf), -1);
    EXPECT_EQ(qzerrno, QZE_BAD_ARGS);
}

TEST_F(UserMap, AccountIdentifiers)
{
    PSID sid = GetSIDUser(userName().c_str(), ".");
    ASSERT_NE(sid, nullptr);
    // Sub-authorities count from 0, so the last one, the relative id, is at count - 1.
    EXPECT_EQ(static_cast<int>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1)),
              callerRid());
    freeSid(sid);
    PSID domain = getDomainSid(".");
    ASSERT_NE(domain, nullptr);
    freeSid(domain);
    qzerrno = 0;
    EXPECT_EQ(getDomainSid("NT AUTHORITY\\SYSTEM"), nullptr); // an account, not a domain
    EXPECT_EQ(qzerrno, QZE_INTERNAL);
    EXPECT_EQ(getSidByAccountName(nullptr), nullptr);
    // Freeing NULL is allowed, so callers may release the result of a failed look-up without a
    // test.
    freeSid(nullptr);

    HANDLE token = getProcOrThreadToken();
    ASSERT_NE(token, nullptr);
    TOKEN_USER *user = getTokenUser(token);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(static_cast<int>(*GetSidSubAuthority(user->User.Sid,
                                                   *GetSidSubAuthorityCount(user->User.Sid) - 1)),
              callerRid());
    // The identifier read above lies within this block, so it must not be used after this call.
    freeTokenUser(user);
    freeTokenUser(nullptr);
    CloseHandle(token);
}

TEST_F(UserMap, KeepDomainSwitch)
{
    EXPECT_EQ(setKeepDomain4BaseCmd(2), QZE_BAD_ARGS);
    EXPECT_EQ(keepDomain4BaseCmd, 0);
    EXPECT_EQ(setKeepDomain4BaseCmd(1), 0);
    EXPECT_EQ(setKeepDomain4BaseCmd(-1), QZE_BAD_ARGS);
    EXPECT_EQ(keepDomain4BaseCmd, 1);
    // A valid value returns the setting it replaces. The 1 shows that the rejected -1 before it
    // changed nothing.
    EXPECT_EQ(setKeepDomain4BaseCmd(0), 1);
}

TEST_F(UserMap, DomainsStrippedFromNames)
{
    setParam(QZM_USER_DOMAIN, "CORP:lab");
    const std::string longDomain(80, 'd');
    const std::string longName = longDomain + "\\joe";
    // Only the part before the first backslash is compared, so CORP\a\b leaves a\b. An empty
    // domain is not stripped, and an unlisted one of 80 characters comes back whole.
    const char *cases[][2] = {
        {"CORP\\joe", "joe"},
        {"Lab\\ann", "ann"},
        {"OTHER\\joe", "OTHER\\joe"},
        {"joe", "joe"},
        {"CORP\\a\\b", "a\\b"},
        {"\\joe", "\\joe"},
        {longName.c_str(), longName.c_str()},
    };
    for (auto &c : cases)
        EXPECT_STREQ(stripUserDomain(c[0]), c[1]) << c[0];
    EXPECT_EQ(stripUserDomain(nullptr), nullptr);
}

} // namespace
