// Folders that other users may create files in, judged from their owner and access list, and the
// rule for following another user's link there.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/port/port.h"
#include "base/winport/secdesc.h"
#include "winport_testutil.h"

namespace
{

constexpr const char *kCallerSid = "S-1-5-21-7-7-7-1001";
constexpr const char *kBobSid = "S-1-5-21-7-7-7-1002";
constexpr const char *kCarolSid = "S-1-5-21-7-7-7-1003";

// An identifier from its text form (NULL for NULL), freed with the object.
struct TextSid {
    explicit TextSid(const char *text)
    {
        if (text != nullptr)
            ConvertStringSidToSidA(text, &sid);
    }
    ~TextSid() { LocalFree(sid); }
    TextSid(const TextSid &) = delete;
    TextSid &operator=(const TextSid &) = delete;
    PSID sid = nullptr;
};

// A descriptor from its text form, freed with the object.
struct SddlDescriptor {
    explicit SddlDescriptor(const std::string &text)
    {
        ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &sd,
                                                             nullptr);
    }
    ~SddlDescriptor() { LocalFree(sd); }
    SddlDescriptor(const SddlDescriptor &) = delete;
    SddlDescriptor &operator=(const SddlDescriptor &) = delete;
    PSECURITY_DESCRIPTOR sd = nullptr;
};

std::string callerSidText()
{
    HANDLE token = nullptr;
    std::string text;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return text;
    TOKEN_USER *user = tokenUser_(token);
    CloseHandle(token);
    char *s = nullptr;
    if (user != nullptr && ConvertSidToStringSidA(user->User.Sid, &s)) {
        text = s;
        LocalFree(s);
    }
    free(user);
    return text;
}

TEST(SharedFolder, JudgedFromOwnerAndAccessList)
{
    const std::string me = kCallerSid;
    const std::string bob = kBobSid;
    const struct {
        const char *what;
        std::string sddl;
        int shared;
    } cases[] = {
        {"owner-only folder",
         "O:" + me + "D:P(A;OICI;FA;;;" + me + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 0},
        {"another user's private folder that we may write",
         "O:" + bob + "D:P(A;;FA;;;" + bob + ")(A;;FA;;;" + me + ")", 0},
        {"Users granted add-file", "O:" + me + "D:P(A;;FA;;;" + me + ")(A;;0x100002;;;BU)", 1},
        {"Everyone granted generic write", "O:" + me + "D:P(A;;FA;;;" + me + ")(A;;GW;;;WD)", 1},
        {"Authenticated Users may modify", "O:" + me + "D:(A;;0x1301bf;;;AU)", 1},
        {"another user granted everything", "O:" + me + "D:(A;;GA;;;" + bob + ")", 1},
        {"Users may rewrite the access list", "O:" + me + "D:(A;;0x40000;;;BU)", 1},
        {"Everyone may only read", "O:" + me + "D:P(A;;FA;;;" + me + ")(A;;FR;;;WD)", 0},
        {"no access list at all", "O:" + me, 1},
        {"inherit-only grant to Everyone", "O:" + me + "D:P(A;;FA;;;" + me + ")(A;OICIIO;FA;;;WD)",
         0},
        {"CREATOR OWNER", "O:" + me + "D:P(A;;FA;;;" + me + ")(A;OICI;FA;;;CO)", 0},
        {"denials only", "O:" + me + "D:P(D;;FA;;;WD)(D;;FA;;;BU)", 0},
        // Denials are not weighed against grants: the doubt reads as shared.
        {"a denial before a grant", "O:" + me + "D:P(D;;FA;;;BG)(A;;FA;;;BU)", 1},
    };
    TextSid caller(kCallerSid);
    for (const auto &c : cases) {
        SddlDescriptor d(c.sddl);
        ASSERT_NE(d.sd, nullptr) << c.what;
        EXPECT_EQ(sharedFolderVerdict_(d.sd, caller.sid), c.shared) << c.what;
    }
    // A NULL access list lets everyone in (wine reads "D:NO_ACCESS_CONTROL" as an empty list).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, caller.sid, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_EQ(sharedFolderVerdict_(&open, caller.sid), 1);
}

// A real folder read through its path: private, then opened to everyone. Our own file there is
// still appended to (another user's would be refused, which needs a second account).
TEST(SharedFolder, ARealFolderOpenedToOthersIsSharedAndOurFileStillUsed)
{
    const std::string me = callerSidText();
    ASSERT_FALSE(me.empty());
    winport_test::ScratchDir scratch;
    const std::string log = scratch.path + "\\qzd.log";
    const struct {
        const char *what;
        std::string dacl;
        int shared;
    } cases[] = {
        {"private", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")", 0},
        {"open to everyone", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")(A;OICI;0x1301bf;;;WD)",
         1},
    };
    for (const auto &c : cases) {
        SddlDescriptor d(c.dacl);
        ASSERT_TRUE(SetFileSecurityA(scratch.path.c_str(), DACL_SECURITY_INFORMATION, d.sd))
            << c.what;
        EXPECT_EQ(portInSharedDir_(log.c_str()), c.shared) << c.what;
        EXPECT_EQ(portInSharedDir_((scratch.path + "/qzd.log").c_str()), c.shared) << c.what;
        FILE *fp = nullptr;
        int created = -1;
        ASSERT_EQ(portOpenPlainAppend_(log.c_str(), 1, -1, &fp, &created), 0) << c.what;
        EXPECT_GE(fputs("line\n", fp), 0);
        fclose(fp);
        ASSERT_EQ(portOpenPlainAppend_(log.c_str(), 1, -1, &fp, &created), 0) << c.what;
        EXPECT_EQ(created, 0) << c.what;
        fclose(fp);
        DeleteFileA(log.c_str());
    }
    EXPECT_EQ(portInSharedDir_((scratch.path + "\\absent\\qzd.log").c_str()), -1);
}

// The rule for a link at a replaced file's name, given the link's owner, the folder's owner and
// whether others may create files in that folder.
TEST(LinkRule, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    const struct {
        const char *what;
        const char *linkOwner;
        const char *folderOwner;
        int shared;
        int follow;
    } cases[] = {
        {"ours in a shared folder", kCallerSid, kBobSid, 1, 1},
        {"the administrators' in a shared folder", "S-1-5-32-544", kBobSid, 1, 1},
        {"the system's in a shared folder", "S-1-5-18", kBobSid, 1, 1},
        {"the folder owner's own", kBobSid, kBobSid, 1, 1},
        {"another user's in our shared folder", kBobSid, kCallerSid, 1, 0},
        {"another user's in a third user's shared folder", kBobSid, kCarolSid, 1, 0},
        {"another user's where no one else may add files", kBobSid, kCallerSid, 0, 1},
        {"an owner that could not be read", nullptr, kCallerSid, 1, 0},
    };
    TextSid caller(kCallerSid);
    for (const auto &c : cases) {
        TextSid link(c.linkOwner);
        TextSid folder(c.folderOwner);
        EXPECT_EQ(mayFollowLink_(link.sid, folder.sid, caller.sid, c.shared), c.follow) << c.what;
    }
}

} // namespace
