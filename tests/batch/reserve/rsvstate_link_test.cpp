// The reservation state and id files are never rewritten through a link that another user
// planted.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "batch/reserve/rsvplan_internal.h"
#include "plantedlink.h"

namespace
{

TEST(RsvStatePlantedLink, AnotherUsersLinkIsRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    qztest::PlantedLink planted(std::filesystem::temp_directory_path() /
                                    ("qz_rsvstate_link_" + std::to_string(getpid())),
                                "rsv.state");
    ASSERT_TRUE(planted.ready());
    EXPECT_EQ(rsvplan::replaceFile(planted.link().c_str(), "injected\n"), -1);
    EXPECT_TRUE(planted.untouched());
}

} // namespace
#endif
