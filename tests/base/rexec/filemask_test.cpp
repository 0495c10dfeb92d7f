// The file-creation mask that execute requests carry is read without being set: files that
// other threads of the process create meanwhile keep the mask.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/port/port_folder.h"
#include "base/rexec/resctl.h"
#include "base/rexec/resproto.h"
#include "base/rexec/rexec.h"
#include "base/runtime/errors.h"
#include "res_support.h"

namespace
{

char maskLs[] = "ls";
char *maskLsArgv[] = {maskLs, nullptr};

// The mask word of an execute request's body: port, task id, mask.
int maskOfRequest(const qzpeer::ResSeen &seen)
{
    if (seen.body.size() < 16)
        return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(seen.body.data()) + 12;
    return static_cast<int>(static_cast<unsigned>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

class FileMaskTest : public ResTest
{
  protected:
    void SetUp() override
    {
        ResTest::SetUp();
        was = umask(027);
    }
    void TearDown() override
    {
        umask(was);
        ResTest::TearDown();
    }
    mode_t was = 022;
};

TEST_F(FileMaskTest, ReadAsTheProcessHasIt)
{
    for (mode_t m : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}, mode_t{027}}) {
        umask(m);
        EXPECT_EQ(portFileMask_(), static_cast<int>(m));
    }
}

TEST_F(FileMaskTest, FilesCreatedWhileRequestsRunKeepTheMask)
{
    QZ_NEEDS_RARU();
    const std::string dir = tmp("masked");
    std::filesystem::create_directories(dir);
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread creator([&] {
        for (int i = 0; !stop || i < 200; ++i) {
            const std::string p = dir + "/f" + std::to_string(i);
            const int fd = open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                made++;
            }
        }
    });
    // Every execute request reads the mask; more readers than requests widen the window a
    // mask set to 0 for a moment would leave open.
    std::atomic<int> misread{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop)
                if (portFileMask_() != 027)
                    misread++;
        });
    constexpr int kRequests = 40;
    for (int i = 1; i <= kRequests; ++i)
        ASSERT_EQ(qz_rexecvDefault("hosta", maskLsArgv, 0, nullptr), i) << qzerrno;
    stop = true;
    creator.join();
    for (std::thread &t : readers)
        t.join();
    ASSERT_EQ(resChdir_("hosta", "/sync"), 0);

    const auto exec = seenOf(resReqExec);
    ASSERT_EQ(exec.size(), static_cast<size_t>(kRequests));
    for (const auto &e : exec)
        EXPECT_EQ(maskOfRequest(e), 027);
    int wider = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        struct stat st;
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        if ((st.st_mode & 0777) != 0640)
            wider++;
    }
    EXPECT_EQ(misread.load(), 0);
    EXPECT_GE(made.load(), 200);
    EXPECT_EQ(wider, 0) << "of " << made.load() << " files";
}

} // namespace
#endif
