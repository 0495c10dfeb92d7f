// Live reconfiguration's copies are never written through a link that another user planted.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fstream>

#include "batch/liveconf/licctx.h"
#include "plantedlink.h"

namespace
{

TEST(LicCopyPlantedLink, AnotherUsersLinkIsRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qz_liccopy_link_" + std::to_string(getpid()));
    qztest::PlantedLink planted(base / "p", "qzb.queues.bak");
    ASSERT_TRUE(planted.ready());
    const std::filesystem::path from = base / "qzb.queues";
    std::ofstream(from, std::ios::binary) << "Begin Queue\nEnd Queue\n";
    EXPECT_EQ(LiC_copyFile(from.c_str(), planted.link().c_str()), -1);
    EXPECT_TRUE(planted.untouched());
    std::filesystem::remove(from);
}

} // namespace
#endif
