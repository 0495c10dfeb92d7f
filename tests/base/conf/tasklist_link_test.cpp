// The task list is never rewritten through a link that another user planted.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "base/conf/tasklist.h"
#include "base/runtime/hash.h"
#include "plantedlink.h"

namespace
{

// As root, lets a helper plant a link as another user in a scratch folder, points writeTaskFile_
// at that link, and expects -1 with the planted target unchanged.
TEST(TaskListPlantedLink, AnotherUsersLinkIsRefused)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    // The process id in the folder name keeps runs at the same time apart.
    qztest::PlantedLink planted(std::filesystem::temp_directory_path() /
                                    ("qz_tasklist_link_" + std::to_string(getpid())),
                                "qzm.task");
    ASSERT_TRUE(planted.ready());
    HashTable local, remote;
    h_initTab(&local, 0);
    h_initTab(&remote, 0);
    // One entry gives the writer real content to put out.
    h_addEnt_(&local, "vi", nullptr);
    EXPECT_EQ(writeTaskFile_(planted.link().c_str(), nullptr, nullptr, &local, &remote), -1);
    EXPECT_TRUE(planted.untouched());
    h_destroyTab_(&local, nullptr);
    h_destroyTab_(&remote, nullptr);
}

} // namespace
#endif
