// Security descriptors: new descriptors with simple access lists, summaries of objects' and
// files' security, built-in group names, and the test of privileged files.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/winport/fakeseam.h"
#include "base/winport/secdesc.h"

namespace
{

// A security identifier from its text form, freed with the object.
struct Sid {
    // The conversion allocates the identifier with LocalAlloc, which is why the destructor uses
    // LocalFree. After a failed conversion sid is null, which LocalFree accepts.
    explicit Sid(const char *text) { ConvertStringSidToSidA(text, &sid); }
    ~Sid() { LocalFree(sid); }
    // A copy would hold the same pointer and free it a second time.
    Sid(const Sid &) = delete;
    Sid &operator=(const Sid &) = delete;
    PSID sid = nullptr;
};

// The account's name without its domain, or an empty string where the look-up fails. Tests compare
// with this instead of fixed names because built-in accounts are named in the system's language.
std::string accountName(PSID sid)
{
    char name[256];
    char domain[256];
    DWORD n = sizeof name;
    DWORD d = sizeof domain;
    SID_NAME_USE use;
    return LookupAccountSidA(nullptr, sid, name, &n, domain, &d, &use) ? name : "";
}

constexpr const char *kAdmins = "S-1-5-32-544";
constexpr const char *kSystem = "S-1-5-18";
constexpr const char *kUsers = "S-1-5-32-545";
constexpr const char *kEveryone = "S-1-1-0";
constexpr const char *kGone = "S-1-5-21-1-2-3-4242"; // no such account

// An absolute descriptor in memory: an owner and, unless noDacl, an access list of entries.
struct Ace {
    const char *sid;
    DWORD mask;
    bool deny;
    // The entry's inheritance flags, such as INHERIT_ONLY_ACE; 0 makes it apply to the object
    // itself.
    BYTE flags;
};
// The descriptor is in absolute form: it points at the owner's identifier and at aclBuf instead of
// holding copies. The object must therefore outlive every use of the pointer that get() returns.
class Descriptor
{
  public:
    // A null owner leaves the owner unset. noDacl is looked at before nullDacl, and either of them
    // makes the constructor ignore aces.
    Descriptor(const char *owner, std::vector<Ace> aces, bool noDacl = false, bool nullDacl = false)
    {
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        if (owner != nullptr) {
            owners.push_back(std::make_unique<Sid>(owner));
            SetSecurityDescriptorOwner(&sd, owners.back()->sid, FALSE);
        }
        // Returning before any SetSecurityDescriptorDacl call leaves the descriptor marked as
        // having no access list, which differs from a list that is present but null.
        if (noDacl)
            return;
        if (nullDacl) {
            // Present with a null pointer: Windows reads this as full access for everyone, whereas
            // a present list without entries grants nobody anything.
            SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
            return;
        }
        // The list must be initialised before entries are added. Entries are appended in the order
        // given, so a test can rely on their index.
        InitializeAcl(acl(), sizeof aclBuf, ACL_REVISION);
        for (const Ace &a : aces) {
            owners.push_back(std::make_unique<Sid>(a.sid));
            if (a.deny)
                AddAccessDeniedAceEx(acl(), ACL_REVISION, a.flags, a.mask, owners.back()->sid);
            else
                AddAccessAllowedAceEx(acl(), ACL_REVISION, a.flags, a.mask, owners.back()->sid);
        }
        SetSecurityDescriptorDacl(&sd, TRUE, acl(), FALSE);
    }
    PSECURITY_DESCRIPTOR get() { return &sd; }

  private:
    PACL acl() { return reinterpret_cast<PACL>(aclBuf); }
    SECURITY_DESCRIPTOR sd;
    // An access list must start on a DWORD boundary, which a plain byte array would not guarantee.
    alignas(DWORD) unsigned char aclBuf[1024];
    // Holds the identifiers of the entries as well as the owner's. Sid can be neither copied nor
    // moved, so the vector stores pointers to them.
    std::vector<std::unique_ptr<Sid>> owners;
};

class SecDesc : public LogSinkTest
{
};

// Grant 0 gives a present list with no entries, grant 1 with an identifier gives one entry, and
// grant 1 without an identifier gives a present but null list.
TEST_F(SecDesc, AccessListsOfNewDescriptors)
{
    Sid users(kUsers);
    struct Case {
        int grant;
        PSID sid;
        bool present;
        bool hasList;
        int entries;
    } cases[] = {
        {0, users.sid, true, true, 0},
        {1, users.sid, true, true, 1},
        {1, nullptr, true, false, 0},
    };
    for (const Case &c : cases) {
        // Labels the rows 1, 11 and 10: the tens digit is grant, the units digit tells whether an
        // identifier was given.
        SCOPED_TRACE(c.grant * 10 + (c.sid != nullptr));
        PSECURITY_DESCRIPTOR sd = initSD();
        ASSERT_NE(sd, nullptr);
        ASSERT_EQ(initSdAcl(sd, c.grant, c.sid, GENERIC_READ), 1);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
        EXPECT_EQ(present != 0, c.present);
        EXPECT_EQ(acl != nullptr, c.hasList);
        if (acl != nullptr) {
            EXPECT_EQ(acl->AceCount, c.entries);
            ACCESS_ALLOWED_ACE *ace = nullptr;
            if (c.entries == 1 && GetAce(acl, 0, reinterpret_cast<void **>(&ace))) {
                EXPECT_EQ(ace->Mask, static_cast<DWORD>(GENERIC_READ));
                // SidStart is the first DWORD of the identifier stored inside the entry, so its
                // address serves as the identifier's pointer.
                EXPECT_TRUE(EqualSid(&ace->SidStart, users.sid));
            }
        }
        // The list is released through the descriptor, so this has to come before freeSD.
        EXPECT_EQ(freeSdAcl(sd), 1);
        freeSD(sd);
    }
}

// Kinds 0, 5 and 7 lie outside the range. Reading answers null and writing answers 0, each with a
// logged reason; the last call shows that the summary passes on a failure of getObjectSD.
TEST_F(SecDesc, ObjectKindsOutsideTheRange)
{
    EXPECT_EQ(getObjectSD("C:\\", 5, OWNER_SECURITY_INFORMATION, "test"), nullptr);
    EXPECT_NE(logged().find("The second argument is incorrect."), std::string::npos);
    EXPECT_EQ(getObjectSD("C:\\", 0, OWNER_SECURITY_INFORMATION, "test"), nullptr);
    Descriptor d(kAdmins, {});
    EXPECT_EQ(setObjectSD("C:\\", 5, OWNER_SECURITY_INFORMATION, d.get()), 0);
    EXPECT_NE(logged().find("The type argument is incorrect."), std::string::npos);
    EXPECT_EQ(getQZSecurityDescriptor(nullptr, "C:\\", 7), nullptr);
    EXPECT_NE(logged().find("getObjectSD failed:"), std::string::npos);
}

TEST_F(SecDesc, SummaryOfAKernelObject)
{
    const std::string me = callerSid();
    // The owner is the caller because Windows lets an ordinary process name only itself, or a
    // group its token allows, as owner of a new object.
    Descriptor d(me.c_str(), {{kEveryone, SYNCHRONIZE | EVENT_MODIFY_STATE, false, 0},
                              {kGone, GENERIC_WRITE, true, 0}});
    SECURITY_ATTRIBUTES sa = {sizeof sa, d.get(), FALSE};
    HANDLE event = CreateEventA(&sa, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    secDescInfo *info = getQZSecurityDescriptor(nullptr, event, SD_KIND_KERNEL);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->owner, accountName(Sid(me.c_str()).sid));
    ASSERT_EQ(info->aceCount, 2);
    EXPECT_EQ(info->entries[0].account, accountName(Sid(kEveryone).sid));
    EXPECT_EQ(info->entries[0].aceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(info->entries[0].accessMask, static_cast<unsigned>(SYNCHRONIZE | EVENT_MODIFY_STATE));
    // An entry for an account that no longer exists keeps its type and mask.
    EXPECT_STREQ(info->entries[1].account, "UNKNOWN!");
    EXPECT_EQ(info->entries[1].aceType, ACCESS_DENIED_ACE_TYPE);
    // Windows turns generic rights into the object type's specific ones when the event is created,
    // so GENERIC_WRITE does not come back unchanged. The first entry holds specific rights only
    // and can be compared exactly.
    EXPECT_NE(info->entries[1].accessMask, 0u);
    EXPECT_NE(logged().find("ACE LookupAccountSid error:"), std::string::npos);
    freeSecurityDescInfo(info);
    freeSecurityDescInfo(nullptr);

    // An empty list: no entries.
    Descriptor empty(nullptr, {});
    // The same attributes structure serves all three events; just the descriptor pointer is
    // exchanged before each creation.
    sa.lpSecurityDescriptor = empty.get();
    HANDLE locked = CreateEventA(&sa, TRUE, FALSE, nullptr);
    // The empty list would refuse later opens, but the handle from the creation already has its
    // access, so the security can still be read through it.
    info = getQZSecurityDescriptor(nullptr, locked, SD_KIND_KERNEL);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->aceCount, 0);
    EXPECT_EQ(info->entries, nullptr);
    freeSecurityDescInfo(info);
    CloseHandle(locked);

    // A list that is there without a pointer is reported, not summarised.
    Descriptor open(nullptr, {}, false, true);
    sa.lpSecurityDescriptor = open.get();
    HANDLE everyone = CreateEventA(&sa, TRUE, FALSE, nullptr);
    EXPECT_EQ(getQZSecurityDescriptor(nullptr, everyone, SD_KIND_KERNEL), nullptr);
    EXPECT_NE(logged().find("DACL exists but the pointer to it is zero."), std::string::npos);
    CloseHandle(everyone);
    CloseHandle(event);
}

// Summarises a descriptor in memory, without an object behind it. A count of -1 means no access
// list, as against 0 for an empty one. No group was set, so its name is an empty string.
TEST_F(SecDesc, SummaryWithoutAccessList)
{
    Descriptor d(kSystem, {}, true);
    secDescInfo *info = summarizeSD_(d.get(), nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->aceCount, -1);
    EXPECT_EQ(info->entries, nullptr);
    EXPECT_EQ(info->owner, accountName(Sid(kSystem).sid));
    EXPECT_STREQ(info->group, "");
    freeSecurityDescInfo(info);
}

TEST_F(SecDesc, SummaryOfAFile)
{
    char dir[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    GetTempPathA(sizeof dir, dir);
    // With 0 as the number, GetTempFileNameA picks a unique name and also creates the file, so
    // there is something to read the security of.
    GetTempFileNameA(dir, "qsd", 0, path);
    secDescInfo *info = getQZSecurityDescriptor(nullptr, path, SD_KIND_FILE);
    ASSERT_NE(info, nullptr);
    Sid me(callerSid().c_str());
    EXPECT_EQ(info->owner, accountName(me.sid));
    // Any one entry that names the owner and includes FILE_WRITE_DATA is enough. If the summary
    // had no list, its count of -1 would skip the loop and the check would fail.
    bool ownerWrites = false;
    for (int i = 0; i < info->aceCount; i++)
        ownerWrites |= info->owner == std::string(info->entries[i].account) &&
                       (info->entries[i].accessMask & FILE_WRITE_DATA) != 0;
    EXPECT_TRUE(ownerWrites);
    freeSecurityDescInfo(info);
    DeleteFileA(path);
}

TEST_F(SecDesc, BuiltinGroupNames)
{
    char admins[40];
    ASSERT_NE(getBuiltinAdmGroup(admins), 0);
    EXPECT_EQ(admins, accountName(Sid(kAdmins).sid));
    wchar_t users[64];
    // Goes in as the buffer's size in characters and comes back as the name's length without the
    // terminating null, 5 for "Users".
    DWORD len = 64;
    ASSERT_NE(lookupAliasFromRid(nullptr, DOMAIN_ALIAS_RID_USERS, users, &len), 0);
    char narrow[64];
    // The name comes back in wide characters and is converted to the ANSI code page, the form
    // accountName returns.
    WideCharToMultiByte(CP_ACP, 0, users, -1, narrow, sizeof narrow, nullptr, nullptr);
    EXPECT_EQ(narrow, accountName(Sid(kUsers).sid));
    EXPECT_EQ(len, wcslen(users));
}

// Reading the user from the token proves that it was opened with query access. The caller owns the
// handle and closes it.
TEST_F(SecDesc, CallersToken)
{
    HANDLE token = nullptr;
    ASSERT_EQ(getMyToken(&token), 1);
    char buf[256];
    DWORD len = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &len));
    CloseHandle(token);
}

// Owners by identifier; write rights of others in any form refuse the file.
TEST_F(SecDesc, PrivilegedFileVerdicts)
{
    // The table below keeps pointers into this string, so it must live as long as the rows do.
    const std::string me = callerSid();
    const Ace adminsFull = {kAdmins, FILE_ALL_ACCESS, false, 0};
    const Ace systemFull = {kSystem, FILE_ALL_ACCESS, false, 0};
    const Ace usersRead = {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false, 0};
    // An allowing entry for someone other than the administrators or the system refuses the file
    // if it includes writing, appending, deleting, or changing the list or the owner. Three rows
    // show what does not count: a denying entry, an inherit-only entry, which does not apply to
    // the file itself, and the right to write attributes.
    struct Case {
        const char *what;
        const char *owner;
        std::vector<Ace> aces;
        bool noDacl;
        bool nullDacl;
        int verdict;
    } cases[] = {
        {"administrators",
         kAdmins,
         {adminsFull, systemFull, usersRead},
         false,
         false,
         PRIV_FILE_OK},
        {"system", kSystem, {adminsFull, systemFull, usersRead}, false, false, PRIV_FILE_OK},
        {"user", me.c_str(), {adminsFull}, false, false, PRIV_FILE_NOT_ADMIN},
        {"users group", kUsers, {adminsFull}, false, false, PRIV_FILE_NOT_ADMIN},
        {"no list", kAdmins, {}, true, false, PRIV_FILE_ALL_ACCESS},
        {"null list", kAdmins, {}, false, true, PRIV_FILE_ALL_ACCESS},
        {"write data",
         kAdmins,
         {adminsFull, {kUsers, FILE_WRITE_DATA, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"append",
         kAdmins,
         {{kEveryone, FILE_APPEND_DATA, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"write list",
         kAdmins,
         {{kUsers, WRITE_DAC, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"write owner",
         kAdmins,
         {{me.c_str(), WRITE_OWNER, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"delete", kAdmins, {{kUsers, DELETE, false, 0}}, false, false, PRIV_FILE_OTHERS_WRITE},
        {"generic write",
         kAdmins,
         {{kUsers, GENERIC_WRITE, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"generic all",
         kAdmins,
         {{kUsers, GENERIC_ALL, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"unknown account",
         kAdmins,
         {{kGone, FILE_WRITE_DATA, false, 0}},
         false,
         false,
         PRIV_FILE_OTHERS_WRITE},
        {"denied",
         kAdmins,
         {adminsFull, {kEveryone, FILE_GENERIC_WRITE, true, 0}},
         false,
         false,
         PRIV_FILE_OK},
        {"inherit only",
         kAdmins,
         {{kUsers, GENERIC_ALL, false, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
         false,
         false,
         PRIV_FILE_OK},
        {"attributes",
         kAdmins,
         {{kUsers, FILE_WRITE_ATTRIBUTES | FILE_READ_DATA, false, 0}},
         false,
         false,
         PRIV_FILE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Descriptor d(c.owner, c.aces, c.noDacl, c.nullDacl);
        char owner[512] = "";
        EXPECT_EQ(privilegedFileVerdict_(d.get(), owner, sizeof owner), c.verdict);
        // The owner's name is checked just for this verdict, the one that turns on who owns the
        // file.
        if (c.verdict == PRIV_FILE_NOT_ADMIN) {
            EXPECT_EQ(owner, accountName(Sid(c.owner).sid));
        }
    }
}

TEST_F(SecDesc, PrivilegedFileTest)
{
    // Cleared first so that the code checked below must come from this call.
    qzerrno = 0;
    EXPECT_EQ(checkPrivilegedFile_("C:\\no\\such\\qzm.sudoers"), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_CONF);
    EXPECT_EQ(checkPrivilegedFile_(nullptr), -1);

    // A file of the caller's own is not the administrators'.
    char dir[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    GetTempPathA(sizeof dir, dir);
    // Creates the file as the caller, so the path exists and the refusal comes from the ownership
    // check, with a different error code from that of the missing file above.
    GetTempFileNameA(dir, "qsu", 0, path);
    EXPECT_EQ(checkPrivilegedFile_(path), -1);
    EXPECT_EQ(qzerrno, QZE_SUDOERS_ROOT);
    DeleteFileA(path);
}

} // namespace
