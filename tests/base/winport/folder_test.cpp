// Spool folders on Windows: the shared folder taken only from the administrators, SYSTEM or the
// caller, a submission's folder made with an access list of its user alone, files made in the
// held folder exclusively, a folder the caller does not own outright not taken for its own, and
// a folder removed with its entries through its own handle.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <io.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/port/port.h"
#include "base/port/port_folder.h"
#include "base/winport/folder_internal.h"
#include "base/winport/secdesc.h"
#include "proc_testutil.h"
#include "tests/scratchroots.h"

namespace
{

namespace fs = std::filesystem;

struct FolderSite {
    fs::path root;
    FolderSite()
    {
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        root = fs::path(tmp) / ("qzfolder." + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~FolderSite()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST(OwnFolder, MadeForTheCallerAloneAndFilesMadeInsideOnce)
{
    FolderSite site;
    const std::string dir = (site.root / "qzm_cmddir" / "h.h.1.2").string();
    procHandle_t folder = PORT_NO_FOLDER;
    EXPECT_EQ(portOpenOwnFolder_(dir.c_str(), 0, &folder), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(portOpenOwnFolder_(dir.c_str(), 1, &folder), 0);
    const int fd = portCreateInFolder_(folder, dir.c_str(), "job.bat", 0700);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "x", 1), 1);
    _close(fd);
    EXPECT_EQ(portCreateInFolder_(folder, dir.c_str(), "job.bat", 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(portCreateInFolder_(folder, dir.c_str(), "..\\job.bat", 0700), -1);
    portFolderClose_(folder);
    // Held again: the folder it made is the caller's own.
    ASSERT_EQ(portOpenOwnFolder_(dir.c_str(), 0, &folder), 0);
    portFolderClose_(folder);

    PSECURITY_DESCRIPTOR sd =
        getObjectSD(dir.c_str(), SD_KIND_FILE, DACL_SECURITY_INFORMATION, "folder_test");
    if (sd == nullptr && proctest::underWine())
        GTEST_SKIP() << "the access list cannot be read back here";
    ASSERT_NE(sd, nullptr);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    if ((!present || acl == nullptr) && proctest::underWine()) {
        free(sd);
        GTEST_SKIP() << "the access list is not kept here";
    }
    ASSERT_TRUE(present);
    ASSERT_NE(acl, nullptr);
    for (DWORD i = 0; i < acl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void **>(&ace)));
        EXPECT_TRUE(isTrustedAccount_(&ace->SidStart)) << "entry " << i;
    }
    free(sd);
}

TEST(OwnFolder, AFileInTheFolderPlaceIsNoFolderOfOurs)
{
    FolderSite site;
    const fs::path upper = site.root / "qzm_indir";
    fs::create_directories(upper);
    const std::string dir = (upper / "h.h.1.2").string();
    CloseHandle(CreateFileA(dir.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    procHandle_t folder = PORT_NO_FOLDER;
    EXPECT_EQ(portOpenOwnFolder_(dir.c_str(), 1, &folder), -1);
    EXPECT_EQ(errno, EEXIST);
}

// A folder or a file directly in a drive's root is judged by that root, the drive written with
// "\\?\" as without ("\\?\M:" alone is the volume, not its root folder): a submission's folder
// made there and the shared-folder verdict on a log there answer alike in every form.
TEST(OwnFolder, AtADrivesRootInEveryForm)
{
    FolderSite site;
    const qztest::ScratchDrive drive(site.root.wstring());
    ASSERT_NE(drive.letter(), 0) << "no drive letter could be had";
    const std::string m(1, static_cast<char>(drive.letter()));
    const std::string plain = m + ":\\";
    const int shared = portInSharedDir_((plain + "x.log").c_str());
    ASSERT_GE(shared, 0);
    procHandle_t folder = PORT_NO_FOLDER;
    const int made = portOpenOwnFolder_((plain + "h.h.1.0").c_str(), 1, &folder);
    const int madeErr = errno;
    if (made == 0)
        portFolderClose_(folder);
    int n = 0;
    for (const std::string &root : {m + ":/", "\\\\?\\" + m + ":\\"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(portInSharedDir_((root + "x.log").c_str()), shared);
        folder = PORT_NO_FOLDER;
        const std::string dir = root + "h.h.1." + std::to_string(++n);
        EXPECT_EQ(portOpenOwnFolder_(dir.c_str(), 1, &folder), made);
        if (made == 0)
            portFolderClose_(folder);
        else
            EXPECT_EQ(errno, madeErr);
    }
}

// The owner of a folder may always change its access list: a shared folder is taken only from
// the administrators, SYSTEM or the caller, and only where no one else may delete its entries.
TEST(SharedUpperFolder, TakenOnlyFromTheAdministratorsSystemOrTheCaller)
{
    const std::string me = "S-1-5-21-7-7-7-1001";
    const std::string bob = "S-1-5-21-7-7-7-1002";
    const std::string site =
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100006;;;BU)(A;OICIIO;FA;;;CO)";
    const struct {
        const char *what;
        std::string sddl;
        int serves;
    } cases[] = {
        {"the administrators', users may add", "O:BA" + site, 1},
        {"the system's, users may add", "O:SY" + site, 1},
        {"the caller's own", "O:" + me + "D:P(A;OICI;FA;;;" + me + ")", 1},
        {"the caller's, users may add", "O:" + me + site, 1},
        {"another user's, users may add", "O:" + bob + site, 0},
        {"another user's, the caller may do anything",
         "O:" + bob + "D:P(A;OICI;FA;;;" + me + ")(A;OICI;FA;;;BA)", 0},
        {"the administrators', users may delete entries", "O:BAD:P(A;;FA;;;BA)(A;;0x100046;;;BU)",
         0},
        {"the administrators', another user may change the access list",
         "O:BAD:P(A;;FA;;;BA)(A;;WD;;;" + bob + ")", 0},
        {"the administrators', no access list", "O:BA", 0},
        {"no owner", "D:P(A;;FA;;;BA)", 0},
    };
    PSID caller = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(me.c_str(), &caller));
    for (const auto &c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
            c.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            << c.what;
        EXPECT_EQ(spoolUpperVerdict_(sd, caller), c.serves) << c.what;
        LocalFree(sd);
    }
    LocalFree(caller);
}

// A failed submission's folder goes with its files and empty folders through one handle; what
// lies deeper stays, and a file is no folder unless a file may go too.
TEST(OwnFolder, RemovedWithItsEntriesThroughItsHandle)
{
    FolderSite site;
    const fs::path dir = site.root / "h.h.1.2";
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "full");
    std::ofstream(dir / "job.bat") << "x";
    std::ofstream(dir / "full" / "deep") << "x";
    EXPECT_EQ(portRemoveFolder_(dir.string().c_str(), 0), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_FALSE(fs::exists(dir / "job.bat"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_TRUE(fs::exists(dir / "full" / "deep"));
    fs::remove(dir / "full" / "deep");
    EXPECT_EQ(portRemoveFolder_(dir.string().c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(portRemoveFolder_(dir.string().c_str(), 1), -1);
    EXPECT_EQ(errno, ENOENT);

    const fs::path file = site.root / "copy.bat";
    std::ofstream(file) << "x";
    EXPECT_EQ(portRemoveFolder_(file.string().c_str(), 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(portRemoveFolder_(file.string().c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace
