// avu.conf at a name another user may have taken first: the rewrite of one key never writes
// through their link, and neither it nor the reader waits on a FIFO.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "orch/foundation/avuconf.h"
#include "doneintime.h"
#include "spareuser.h"

namespace
{

namespace fs = std::filesystem;

std::string avuSharedSlurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AvuConfShared : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("qz_orch_avushared_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(AvuConfShared, AnotherUsersLinkIsNeverWrittenThrough)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path vault = dir_ / "vault";
    fs::create_directories(vault);
    ASSERT_EQ(chmod(vault.c_str(), 0700), 0);
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    char value[] = "injected";
    char *args[] = {value};
    const struct {
        const char *what;
        uid_t linkOwner;
        bool written;
    } cases[] = {
        {"another user's link", qztest::kSpareUid, false},
        {"the administrator's own link", 0, true},
    };
    for (const auto &c : cases) {
        const fs::path secret = vault / "shadow";
        std::ofstream(secret, std::ios::binary) << "root:x:0:\n";
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        const fs::path link = shared / "avu.conf";
        fs::remove(link);
        fs::create_symlink(secret, link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        EXPECT_EQ(updateConfKey(link.c_str(), "AVU_X", 1, args), c.written ? 0 : -1) << c.what;
        EXPECT_EQ(avuSharedSlurp(secret),
                  c.written ? "root:x:0:\nAVU_X=\"injected \"\n" : "root:x:0:\n")
            << c.what;
        EXPECT_TRUE(fs::is_symlink(link)) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(vault), fs::directory_iterator()), 1)
            << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1)
            << c.what;
    }
}

TEST_F(AvuConfShared, FifosAreRefusedAtOnce)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    fs::create_symlink(fifo, dir_ / "avu.conf");
    char value[] = "v";
    char *args[] = {value};
    for (const fs::path &p : {fifo, dir_ / "avu.conf"}) {
        EXPECT_TRUE(qztest::doneInTime(20, [&] {
            return updateConfKey(p.c_str(), "AVU_X", 1, args) == -1;
        })) << p;
        EXPECT_TRUE(qztest::doneInTime(20, [&] {
            confParam table[] = {{"AVU_X", nullptr}, {nullptr, nullptr}};
            readConfFile(p.c_str(), table);
            freeConfParams(table);
            return true;
        })) << p;
    }
    // The configuration directory's avu.conf is looked for without waiting on it either.
    const std::string env = "AVU_CONFDIR=" + dir_.string();
    EXPECT_TRUE(qztest::doneInTime(20, [&] {
        putenv(const_cast<char *>(env.c_str()));
        char *found = findConfFile();
        free(found);
        return true;
    }));
    EXPECT_TRUE(fs::is_symlink(dir_ / "avu.conf"));
}

} // namespace
#endif
