// The job-id index's own files at names another user may have taken first: the update lock and
// the index itself are never created or read through a link or a FIFO.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#endif

#include "batch/api/qzberr.h"
#include "batch/events/evplat.h"
#include "batch/events/jobidindex.h"
#include "tests/scratchname.h"
#if !defined(_WIN32)
#include "doneintime.h"
#include "plantedlink.h"
#endif

namespace
{

namespace fs = std::filesystem;

// Each test starts with one valid copy holding job 7, so update() returns 0 unless something
// planted at the index or lock name stops it. The lock path must stay the index path plus ".lock",
// the name the update itself uses.
class IndexLockNames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (qztest::scratchName("qzev_idxlock_", this));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        index_ = (dir_ / "jobid.index").string();
        lock_ = index_ + ".lock";
        std::ofstream(dir_ / "qzb.events.1", std::ios::binary)
            << "#1000\n\"JOB_START_ACCEPT\" \"7.06\" 1001 7 1 1 0\n";
    }
    void TearDown() override
    {
        // Tests set this process-wide wait to 0 so that a refused lock fails at once; it is raised
        // again for the tests that follow.
        setJobIdIndexLockWait_(60 * 1000);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int update()
    {
        return updateJobIdIndexFile(index_.c_str(), (dir_ / "qzb.events").string().c_str(), 1);
    }
    fs::path dir_;
    std::string index_;
    std::string lock_;
};

TEST_F(IndexLockNames, ALockThatIsADirectoryIsRefused)
{
    fs::create_directories(lock_);
    EXPECT_EQ(evline::fileLockTake(lock_.c_str(), 0), -1);
    setJobIdIndexLockWait_(0);
    EXPECT_EQ(update(), -1);
    EXPECT_FALSE(fs::exists(index_));
    // This remove takes away only an empty directory, so it also relies on the refused calls
    // having put nothing inside.
    fs::remove(lock_);
    EXPECT_EQ(update(), 0);
}

#if !defined(_WIN32)
// One link dangles and the other names a real file: following the first could create nologin,
// following the second could change the file's mode or contents.
TEST_F(IndexLockNames, ALinkAtTheLockIsNeverFollowed)
{
    const fs::path victim = dir_ / "nologin";
    const fs::path existing = dir_ / "existing";
    std::ofstream(existing, std::ios::binary) << "kept\n";
    // Set explicitly because the umask shapes the mode at creation and the exact 0600 is compared
    // later.
    ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
    setJobIdIndexLockWait_(0);
    for (const fs::path &target : {victim, existing}) {
        fs::remove(lock_);
        fs::create_symlink(target, lock_);
        EXPECT_EQ(evline::fileLockTake(lock_.c_str(), 0), -1) << target;
        EXPECT_EQ(update(), -1) << target;
        EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
        EXPECT_TRUE(fs::is_symlink(lock_)) << target;
        EXPECT_FALSE(fs::exists(index_)) << target;
    }
    EXPECT_FALSE(fs::exists(victim)) << "nothing created where the link points";
    struct stat st;
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 5);
}

TEST_F(IndexLockNames, AnotherUsersLinkAtTheIndexIsNeverWrittenThrough)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    qztest::PlantedLink planted(dir_ / "p", "jobid.index");
    ASSERT_TRUE(planted.ready());
    // The prefix names a valid copy, so the -1 comes from the link and not from a lack of input.
    EXPECT_EQ(
        updateJobIdIndexFile(planted.link().c_str(), (dir_ / "qzb.events").string().c_str(), 1),
        -1);
    // The lock beside the link is the update's own file; what the link names is left alone.
    std::filesystem::remove(planted.link() + ".lock");
    EXPECT_TRUE(planted.untouched());
}

TEST_F(IndexLockNames, FifosAtTheLockOrTheIndexAreRefusedAtOnce)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    setJobIdIndexLockWait_(0);
    const struct {
        const char *what;
        std::string name;
        bool link;
    } cases[] = {
        {"FIFO at the lock", lock_, false},
        {"FIFO at the index", index_, false},
        {"link to a FIFO at the index", index_, true},
    };
    for (const auto &c : cases) {
        // An update that fails at the index may leave a lock file, and mkfifo fails on a name that
        // exists, so both names are cleared for each case.
        fs::remove(lock_);
        fs::remove(index_);
        if (c.link)
            fs::create_symlink(fifo, c.name);
        else
            ASSERT_EQ(mkfifo(c.name.c_str(), 0666), 0) << c.what;
        // A plain open of a FIFO can wait forever for the other end, so the call runs under a time
        // limit and a hang shows as a failure.
        EXPECT_TRUE(qztest::doneInTime(20, [&] { return update() == -1; })) << c.what;
        struct stat st;
        // lstat describes the name itself, so a link replaced by a regular file would show here.
        ASSERT_EQ(lstat(c.name.c_str(), &st), 0) << c.what;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link) << c.what;
    }
    // With the planted names gone the same update succeeds, so the refusals leave no lasting
    // state.
    fs::remove(lock_);
    fs::remove(index_);
    EXPECT_EQ(update(), 0);
}
#endif

} // namespace
