// Spool folders on Windows: a submission's folder is made with an access list of its user
// alone, files are made in the held folder exclusively, and a folder the caller does not own
// outright is not taken for its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/port/port_folder.h"
#include "base/winport/secdesc.h"
#include "proc_testutil.h"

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

} // namespace
