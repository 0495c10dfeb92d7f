// Live reconfiguration's copies are never written through a link that another user planted.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licplat.h"
#include "plantedlink.h"

namespace
{

// The copy runs as root, which could write through the link, so a refusal has to come from the
// check inside LiC_copyFile and not from file permissions.
TEST(LicCopyPlantedLink, AnotherUsersLinkIsRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qz_liccopy_link_" + std::to_string(getpid()));
    // The link sits in its own folder "p" under base, apart from the source file, and its name is
    // that of the backup copy the test tries to write.
    qztest::PlantedLink planted(base / "p", "qzb.queues.bak");
    ASSERT_TRUE(planted.ready());
    const std::filesystem::path from = base / "qzb.queues";
    std::ofstream(from, std::ios::binary) << "Begin Queue\nEnd Queue\n";
    EXPECT_EQ(LiC_copyFile(from.c_str(), planted.link().c_str()), -1);
    // The return code alone would not show that nothing was written before the failure, so the
    // link's target is checked as well.
    EXPECT_TRUE(planted.untouched());
    std::filesystem::remove(from);
}

TEST(LicCopyPlantedLink, AFolderHandedToGroup0IsTheFolderMade)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to change a group";
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("qz_licgroup0_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    // Any group other than 0 would do: a wrong change to group 0 then shows up in st_gid.
    const gid_t other = 65534;
    // A link, a file and another user's folder where the new folder was: none changes group.
    const fs::path file = base / "file";
    std::ofstream(file) << "x";
    ASSERT_EQ(chown(file.c_str(), 0, other), 0);
    fs::create_symlink(file, base / "link");
    const fs::path theirs = base / "theirs";
    fs::create_directory(theirs);
    // Owner and group both differ from the caller's here, while the file above keeps owner 0. The
    // two refusals therefore test different things: the kind of the entry and who owns it.
    ASSERT_EQ(chown(theirs.c_str(), 65534, other), 0);
    licGiveToGroup0((base / "link").c_str());
    licGiveToGroup0(theirs.c_str());
    struct stat st;
    // stat follows links, but it is given the file's own path, so it reports a group change that
    // went through the link.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other);
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other);
    // The caller's own new folder is handed over.
    const fs::path made = base / "made";
    ASSERT_EQ(licMkdir(made.c_str()), 0);
    // A folder made by root may already have group 0. Moving it to the other group first makes
    // sure that the final 0 comes from licGiveToGroup0.
    ASSERT_EQ(chown(made.c_str(), 0, other), 0);
    licGiveToGroup0(made.c_str());
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u);
    fs::remove_all(base);
}

} // namespace
#endif
