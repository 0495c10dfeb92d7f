// The access list of files the library creates, seen from their first moment: a replacement's
// temporary carries the old file's list (or, with no old file, the new mode's), and a file
// created new for its owner alone carries no entry its folder passes on. The folder here lets
// everyone in to everything made in it (under wine, which keeps no lists, the default mode
// bits let everyone read).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "base/port/port.h"
#include "base/port/port_file.h"
#include "base/winport/fileseam.h"
#include "proc_testutil.h"
#include "winport_testutil.h"

namespace
{

using winport_test::ScratchDir;

// The entries of a list as "type:mask:sid" texts; "none" for no list at all.
std::set<std::string> entriesOf(PSECURITY_DESCRIPTOR sd, bool *isProtected = nullptr)
{
    std::set<std::string> out;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || acl == nullptr) {
        out.insert("none");
        return out;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    if (isProtected != nullptr)
        *isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(acl, i, &ace))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        char *sidText = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &sidText);
        out.insert(std::to_string(allowed->Header.AceType) + ":" + std::to_string(allowed->Mask) +
                   ":" + (sidText != nullptr ? sidText : "?"));
        LocalFree(sidText);
    }
    return out;
}

std::set<std::string> entriesAt(const std::string &path, bool *isProtected = nullptr)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return {"unreadable"};
    std::set<std::string> out = entriesOf(sd, isProtected);
    LocalFree(sd);
    return out;
}

bool namesSid(const std::set<std::string> &entries, const char *sid)
{
    for (const std::string &e : entries)
        if (e.size() > strlen(sid) &&
            e.compare(e.size() - strlen(sid), std::string::npos, sid) == 0)
            return true;
    return false;
}

std::string mySid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buf[256];
    DWORD size = sizeof buf;
    std::string out;
    if (token != nullptr && GetTokenInformation(token, TokenUser, buf, size, &size)) {
        char *text = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buf)->User.Sid, &text);
        out = text != nullptr ? text : "";
        LocalFree(text);
    }
    if (token != nullptr)
        CloseHandle(token);
    return out;
}

// Puts an access list given in the system's text form on path, as it is (nothing the folder
// passes on is added).
bool setList(const std::string &path, const std::string &sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    const bool ok = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd) != 0;
    LocalFree(sd);
    return ok;
}

const char kEveryone[] = "S-1-1-0";
const char kAdministrators[] = "S-1-5-32-544";
const char kSystem[] = "S-1-5-18";

// The temporary's list as it was when the seam saw it.
std::set<std::string> seenAtCreation;
int creations = 0;

void recordCreation(HANDLE file, const char *)
{
    ++creations;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS) {
        seenAtCreation = {"unreadable"};
        return;
    }
    seenAtCreation = entriesOf(sd);
    LocalFree(sd);
}

class NewFileSecurity : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        me = mySid();
        ASSERT_FALSE(me.empty());
        // Everything made in the folder lets everyone do anything, as the folder passes on.
        ASSERT_TRUE(setList(dir.path, "D:P(A;OICI;FA;;;" + me + ")(A;OICI;FA;;;WD)"));
        const std::string probe = dir.file("probe");
        ASSERT_TRUE(namesSid(entriesAt(probe), kEveryone)) << "the folder passes nothing on";
        seenAtCreation.clear();
        creations = 0;
        portTempCreated_ = recordCreation;
    }
    void TearDown() override { portTempCreated_ = nullptr; }

    // An owner-only file carries its owner, SYSTEM and the administrators (wine keeps no list
    // and shows one made from the file's mode bits: SYSTEM and the owner); any other the
    // folder's entries, everyone among them.
    void expectList(const std::set<std::string> &entries, bool ownerOnly)
    {
        if (!ownerOnly) {
            EXPECT_TRUE(namesSid(entries, kEveryone));
            return;
        }
        EXPECT_FALSE(namesSid(entries, kEveryone));
        EXPECT_TRUE(namesSid(entries, me.c_str()));
        if (!proctest::underWine()) {
            EXPECT_TRUE(namesSid(entries, kAdministrators));
        }
        for (const std::string &e : entries)
            EXPECT_TRUE(namesSid({e}, me.c_str()) || namesSid({e}, kAdministrators) ||
                        namesSid({e}, kSystem))
                << e;
    }

    ScratchDir dir;
    std::string me;
};

TEST_F(NewFileSecurity, ATemporaryHasTheOldListFromItsCreation)
{
    const std::string old = dir.file("conf");
    ASSERT_TRUE(setList(old, "D:P(A;;FA;;;" + me + ")"));
    const std::set<std::string> oldEntries = entriesAt(old);
    ASSERT_FALSE(namesSid(oldEntries, kEveryone));
    portReplaceFile rf;
    ASSERT_EQ(portReplaceBegin_(old.c_str(), nullptr, 0644, &rf), 0);
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(seenAtCreation, oldEntries);
    fputs("new", rf.fp);
    ASSERT_EQ(portReplaceCommit_(&rf), 0);
    bool isProtected = false;
    EXPECT_EQ(entriesAt(old, &isProtected), oldEntries);
    if (!proctest::underWine()) {
        EXPECT_TRUE(isProtected);
    }
}

// With no old file the new mode decides: owner-only gets the owner's list from the start, any
// other mode the folder's.
TEST_F(NewFileSecurity, ATemporaryWithoutAnOldFileHasTheNewModesList)
{
    const struct {
        int mode;
        bool ownerOnly;
    } cases[] = {{0600, true}, {0400, true}, {0644, false}, {0640, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = dir.path + "\\fresh" + std::to_string(c.mode);
        portReplaceFile rf;
        ASSERT_EQ(portReplaceBegin_(path.c_str(), nullptr, c.mode, &rf), 0);
        expectList(seenAtCreation, c.ownerOnly);
        ASSERT_EQ(portReplaceCommit_(&rf), 0);
        bool isProtected = false;
        const std::set<std::string> after = entriesAt(path, &isProtected);
        if (c.ownerOnly) {
            expectList(after, true);
            if (!proctest::underWine()) {
                EXPECT_TRUE(isProtected);
            }
        }
        DeleteFileA(path.c_str());
    }
}

// A file created new has its list at creation: nothing happens between the creation and the
// return for a look to miss.
TEST_F(NewFileSecurity, NewFilesForTheOwnerAloneKeepTheFolderOut)
{
    const struct {
        int mode;
        bool ownerOnly;
    } cases[] = {{0600, true}, {0644, false}, {-1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode >= 0) {
            const std::string path = dir.path + "\\new" + std::to_string(c.mode);
            FILE *fp = portCreateNew_(path.c_str(), c.mode);
            ASSERT_NE(fp, nullptr);
            const std::set<std::string> entries = entriesAt(path);
            fclose(fp);
            expectList(entries, c.ownerOnly);
            DeleteFileA(path.c_str());
        }
        const std::string log = dir.path + "\\append" + std::to_string(c.mode);
        FILE *fp = nullptr;
        int created = 0;
        ASSERT_EQ(portOpenPlainAppend_(log.c_str(), 1, c.mode, &fp, &created), 0);
        EXPECT_EQ(created, 1);
        const std::set<std::string> entries = entriesAt(log);
        fclose(fp);
        expectList(entries, c.ownerOnly);
        DeleteFileA(log.c_str());
    }
}

} // namespace
