// avu.conf at a name another user may have taken first: the rewrite of one key never writes
// through their link, and neither it nor the reader waits on a FIFO.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "orch/foundation/avuconf.h"
#include "doneintime.h"
#include "plantedpath.h"
#include "spareuser.h"

namespace
{

namespace fs = std::filesystem;

// Puts updateConfKey and readConfFile on paths that another user controls and checks what happens
// to a file only root may read. One test compares links that differ only in their owner, one uses
// FIFOs under a time limit, and the last runs a table of operations first over fixed planted paths
// and then while two names are being swapped. The fixture gives each test an empty directory.
// Tests that hand files to another user need root and are skipped without it.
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
        // The process id and the test's name keep concurrent runs apart; anything left under the
        // same name is removed before the directory is made.
        dir_ = fs::temp_directory_path() /
               ("qz_orch_avushared_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up cannot hide the test's own
        // result.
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
    // World-writable with the sticky bit, as on /tmp: anyone may create a name there, but ordinary
    // users cannot remove or rename what belongs to others.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    char value[] = "injected";
    char *args[] = {value};
    // Both cases use the same link and target and differ only in who owns the link, so the owner
    // alone decides between refusal and a write.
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
        // fs::remove takes away the link and not its target. Each round begins with the secret's
        // original text and a new link.
        fs::remove(link);
        fs::create_symlink(secret, link);
        // lchown changes the link itself; chown would follow it and hand over the secret.
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        EXPECT_EQ(updateConfKey(link.c_str(), "AVU_X", 1, args), c.written ? 0 : -1) << c.what;
        // In the permitted case the key is not in the file yet, so its line is appended. Each
        // argument is followed by a blank inside the quotes, which makes "injected" come out as
        // "injected ".
        EXPECT_EQ(avuSharedSlurp(secret),
                  c.written ? "root:x:0:\nAVU_X=\"injected \"\n" : "root:x:0:\n")
            << c.what;
        // Still a link after a permitted write as well: the target was changed, and the link was
        // not replaced by a regular file.
        EXPECT_TRUE(fs::is_symlink(link)) << c.what;
        // One entry in each folder means no temporary file was left beside the target or beside
        // the link.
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
    // Nobody holds the other end of the FIFO, so an ordinary blocking open would wait forever. The
    // second path reaches the same FIFO through a link.
    for (const fs::path &p : {fifo, dir_ / "avu.conf"}) {
        EXPECT_TRUE(qztest::doneInTime(20, [&] {
            return updateConfKey(p.c_str(), "AVU_X", 1, args) == -1;
        })) << p;
        EXPECT_TRUE(qztest::doneInTime(20, [&] {
            confParam table[] = {{"AVU_X", nullptr}, {nullptr, nullptr}};
            // The result is not judged, since the reader may fall back to a file found elsewhere;
            // only returning in time counts.
            readConfFile(p.c_str(), table);
            freeConfParams(table);
            return true;
        })) << p;
    }
    // The configuration directory's avu.conf is looked for without waiting on it either.
    const std::string env = "AVU_CONFDIR=" + dir_.string();
    EXPECT_TRUE(qztest::doneInTime(20, [&] {
        // putenv keeps the pointer and not a copy, so env has to stay alive while findConfFile
        // reads the variable.
        putenv(const_cast<char *>(env.c_str()));
        char *found = findConfFile();
        free(found);
        return true;
    }));
    EXPECT_TRUE(fs::is_symlink(dir_ / "avu.conf"));
}

// The key rewrite and the reader on paths another user steered at a root-only file: links at
// folders on the way, a second name, and names swapped while they run. The secret neither
// changes nor reaches a file of theirs; the administrator's own link is still written through.
struct AvuSteeredOp {
    const char *what;
    // Returns whether the operation succeeded. The caller sets leaked to false first, as only the
    // reader assigns it.
    std::function<bool(const std::string &, bool *leaked)> run;
};

const AvuSteeredOp kAvuSteeredOps[] = {
    {"the rewrite of a key",
     [](const std::string &p, bool *) {
         char value[] = "injected";
         char *args[] = {value};
         return updateConfKey(p.c_str(), "AVU_X", 1, args) == 0;
     }},
    {"the reader",
     [](const std::string &p, bool *leaked) {
         confParam table[] = {{"AVU_SECRET", nullptr}, {nullptr, nullptr}};
         const bool read = readConfFile(p.c_str(), table) == 0;
         *leaked = table[0].value != nullptr;
         // Freeing sets the values to null, so the leak has to be noted before this call.
         freeConfParams(table);
         return read;
     }},
};

// A file of the other user's that holds the secret's text: it was copied to them. Judged on
// the file opened, as the name keeps changing.
bool avuCopiedToThem(const std::string &path)
{
    // O_NOFOLLOW keeps a link to the secret from counting as a copy of it, and O_NONBLOCK keeps
    // the open from waiting if the name is a FIFO at that moment.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::string text;
    // The test runs as root and can open the secret itself through a swapped name; the owner check
    // leaves that out and counts only files the other user owns.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == qztest::kSpareUid) {
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text.find("root-only") != std::string::npos;
}

TEST_F(AvuConfShared, PathsSteeredAtARootOnlyFileAreNeitherRewrittenNorRead)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    for (const AvuSteeredOp &op : kAvuSteeredOps) {
        qztest::PlantedPaths scene(dir_ / "scene");
        ASSERT_TRUE(scene.ready());
        for (const auto &plant : scene.plants()) {
            const std::string what = std::string(op.what) + ": " + plant.what;
            bool leaked = false;
            const bool done = op.run(plant.path, &leaked);
            // Only a path marked through must succeed. For the others the return value is not
            // judged, just that no value came back and the secret kept its content.
            if (plant.through) {
                EXPECT_TRUE(done) << what;
            } else {
                EXPECT_FALSE(leaked) << what;
                EXPECT_TRUE(scene.untouched()) << what;
            }
            // A permitted write has changed the secret, so it is restored before the next path is
            // judged.
            scene.resetSecret();
        }
        for (const auto &race : scene.races()) {
            const std::string what = std::string(op.what) + ": " + race.what;
            int leaks = 0;
            {
                // The inner block ends the life of swapping before the secret is examined below.
                qztest::PlantedPaths::Swapping swapping(race.a, race.b);
                ASSERT_TRUE(swapping.running()) << what;
                // Repeated 200 times so that the operation meets the swap at different moments.
                for (int i = 0; i < 200; ++i) {
                    bool leaked = false;
                    op.run(race.path, &leaked);
                    // A copy may be under any of the three names when it is looked for. A round
                    // adds at most 1, however many of the checks hit.
                    leaks += leaked || avuCopiedToThem(race.a) || avuCopiedToThem(race.b) ||
                                     avuCopiedToThem(race.path)
                                 ? 1
                                 : 0;
                }
            }
            EXPECT_EQ(leaks, 0) << what;
            EXPECT_TRUE(scene.untouched()) << what;
            scene.resetSecret();
        }
    }
}

} // namespace
#endif
