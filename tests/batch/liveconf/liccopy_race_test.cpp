// Live reconfiguration's copies while another user works on the names: the copy carries the
// mode and times of the very file it read, a link put at the copy's name is never followed, and
// nobody can open the copy before its owner and bits are settled. And copies whose owner or bits
// the system will not settle as asked: said in one line, and a copy left wider not kept.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/licwrite.h"
#include "liveconf_support.h"
#include "spareuser.h"

namespace
{
// While set: after each change of a file's owner or bits in this program, whether the spare
// user could open it then by its name (a descriptor got then reads all written later).
bool probing = false;
std::vector<std::string> openedByThem;

void probeOpen(int fd, const char *call)
{
    struct stat st;
    char path[4096];
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (!probing || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || n <= 0)
        return;
    path[n] = '\0';
    if (qztest::asSpareUser([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) >= 0; }) ==
        0)
        openedByThem.push_back(std::string(call) + " " + path);
}

// While folder is set: how the system settles the owners and bits of files in it. A refused
// change fails with its errno; a mode set there gets the widening bits as well, as where the
// mount decides the modes.
struct {
    std::string folder;
    int chownErr = 0;
    int chmodErr = 0;
    mode_t widen = 0;
} settling;

bool settlingIn(int fd)
{
    char path[4096];
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (settling.folder.empty() || n <= 0)
        return false;
    path[n] = '\0';
    return strncmp(path, settling.folder.c_str(), settling.folder.size()) == 0 &&
           path[settling.folder.size()] == '/';
}
} // namespace

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept
{
    if (settling.chownErr != 0 && settlingIn(fd)) {
        errno = settling.chownErr;
        return -1;
    }
    const int rc = static_cast<int>(syscall(SYS_fchown, fd, owner, group));
    const int err = errno;
    probeOpen(fd, "fchown");
    errno = err;
    return rc;
}

extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    if (settling.chmodErr != 0 && settlingIn(fd)) {
        errno = settling.chmodErr;
        return -1;
    }
    if (settlingIn(fd))
        mode |= settling.widen;
    const int rc = static_cast<int>(syscall(SYS_fchmod, fd, mode));
    const int err = errno;
    probeOpen(fd, "fchmod");
    errno = err;
    return rc;
}

namespace
{

namespace fs = std::filesystem;

constexpr const char *kRootText = "Begin Queue\nQUEUE_NAME = secret\nEnd Queue\n";
constexpr const char *kTheirText = "Begin Queue\nQUEUE_NAME = theirs, and longer\nEnd Queue\n";
constexpr time_t kRootTime = 1000000000;
constexpr time_t kTheirTime = 1500000000;
constexpr time_t kVictimTime = 1200000000;
constexpr int kMaxTries = 3000;
constexpr int kEnoughCopies = 150;

std::string licRaceSlurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool licRaceWrite(const fs::path &p, const char *text, mode_t mode, time_t when)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return chmod(p.c_str(), mode) == 0 && utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

class LicCopyRace : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!qztest::isRoot())
            GTEST_SKIP() << "needs root to act as another user";
        base = fs::temp_directory_path() / ("qz_liccopy_race_" + std::to_string(getpid()));
        fs::remove_all(base);
        for (const char *d : {"open", "vault"})
            fs::create_directories(base / d);
        chmod(base.c_str(), 0755);
        chmod((base / "open").c_str(), 0777); // not sticky: they may rename root's names too
        chmod((base / "vault").c_str(), 0700);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base;
};

// The source's name exchanged between root's 0600 text and the user's own set-user-id file
// while the copy runs: whichever file the copy read, it has that file's permissions (never a
// set-id bit: the copy is root's) and modification time.
TEST_F(LicCopyRace, TheCopyCarriesTheModeAndTimesOfTheFileRead)
{
    const fs::path source = base / "open" / "qzb.queues";
    const fs::path theirs = base / "open" / "mine";
    const fs::path copy = base / "vault" / "qzb.queues.bak";
    ASSERT_TRUE(licRaceWrite(source, kRootText, 0600, kRootTime));
    std::ofstream(theirs) << "";
    ASSERT_EQ(chown(theirs.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    ASSERT_TRUE(licRaceWrite(theirs, kTheirText, 04755, kTheirTime)); // set-id, as they may

    int copies = 0;
    int wrong = 0;
    std::string firstWrong;
    {
        qztest::SpareUserLoop swapping([&] {
            renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
        });
        ASSERT_TRUE(swapping.running());
        for (int i = 0; i < kMaxTries && copies < kEnoughCopies; ++i) {
            if (LiC_copyFile(source.c_str(), copy.c_str()) != 0)
                continue;
            ++copies;
            const std::string text = licRaceSlurp(copy);
            struct stat st;
            ASSERT_EQ(stat(copy.c_str(), &st), 0);
            const bool rootsFile = text == kRootText;
            const bool asRead = (rootsFile || text == kTheirText) &&
                                (st.st_mode & 07777) == (rootsFile ? 0600u : 0755u) &&
                                st.st_mtime == (rootsFile ? kRootTime : kTheirTime);
            if (!asRead && wrong++ == 0)
                firstWrong = "mode " + std::to_string(st.st_mode & 07777) + ", time " +
                             std::to_string(st.st_mtime) + ", text: " + text;
        }
    }
    EXPECT_GT(copies, 0);
    EXPECT_EQ(wrong, 0) << "of " << copies << " copies; the first: " << firstWrong;
}

// The user keeps putting a link to a root-only file at the copy's name (and removing what is
// there): no copy ever changes that file, its times included.
TEST_F(LicCopyRace, ALinkAtTheCopysNameIsNeverFollowed)
{
    const fs::path source = base / "vault" / "qzb.queues";
    const fs::path victim = base / "vault" / "victim";
    const fs::path copy = base / "open" / "qzb.queues.bak";
    const fs::path staged = base / "open" / "staged";
    ASSERT_TRUE(licRaceWrite(source, kRootText, 0600, kRootTime));
    ASSERT_TRUE(licRaceWrite(victim, "root only\n", 0600, kVictimTime));

    int copies = 0;
    {
        qztest::SpareUserLoop planting([&] {
            symlink(victim.c_str(), staged.c_str());
            rename(staged.c_str(), copy.c_str());
            unlink(copy.c_str());
        });
        ASSERT_TRUE(planting.running());
        for (int i = 0; i < kMaxTries && copies < kEnoughCopies; ++i)
            copies += LiC_copyFile(source.c_str(), copy.c_str()) == 0 ? 1 : 0;
    }
    EXPECT_GT(copies, 0);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kVictimTime) << "of " << copies << " copies";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(licRaceSlurp(victim), "root only\n");
}

// Root copies its 0600 file over a file the spare user may open: theirs in their own folder
// (<admin>:<admins> 0755, where root may write the administrator's files), and root's own 0644
// file in root's 0755 folder. At no change of the copy's owner or bits before it takes its name
// can they open it: a replacement that gave its temporary the old file's owner and bits at once
// would let them, and a descriptor got then would read everything written after.
TEST_F(LicCopyRace, NoOneCanOpenTheCopyBeforeItIsSettled)
{
    const fs::path source = base / "vault" / "qzb.queues";
    ASSERT_TRUE(licRaceWrite(source, kRootText, 0600, kRootTime));
    const fs::path admins = base / "admin", roots = base / "root";
    fs::create_directories(admins);
    fs::create_directories(roots);
    ASSERT_EQ(chown(admins.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    ASSERT_EQ(chmod(admins.c_str(), 0755), 0);
    ASSERT_EQ(chmod(roots.c_str(), 0755), 0);
    for (const fs::path &folder : {admins, roots}) {
        const fs::path copy = folder / "qzb.queues.bak";
        ASSERT_TRUE(licRaceWrite(copy, "old\n", 0644, kTheirTime));
        const bool theirs = folder == admins;
        ASSERT_EQ(
            chown(copy.c_str(), theirs ? qztest::kSpareUid : 0, theirs ? qztest::kSpareGid : 0), 0);
        openedByThem.clear();
        probing = true;
        const int rc = LiC_copyFile(source.c_str(), copy.c_str());
        probing = false;
        ASSERT_EQ(rc, 0) << folder;
        EXPECT_EQ(licRaceSlurp(copy), kRootText) << folder;
        std::string opened;
        for (const std::string &o : openedByThem)
            opened += o + "\n";
        EXPECT_TRUE(openedByThem.empty()) << folder << ": they could open the copy after\n"
                                          << opened;
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << folder;
        EXPECT_EQ(st.st_mode & 077, 0u) << folder;
        // Nothing else is left in the folder.
        std::string left;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path() != copy)
                left += e.path().string() + " ";
        EXPECT_EQ(left, "") << folder;
    }
}

class LicWorkingCopyRace : public livetest::EngineTest
{
};

// A first working copy of root's 0640 file of another group, written in a setgid working
// folder of the spare user's group, which any new file there takes at once: at no change of
// its owner or bits before it takes its name can they open it, and it comes out root's, of
// group 0, for root alone.
TEST_F(LicWorkingCopyRace, NoOneCanOpenAFirstWorkingCopyBeforeItIsSettled)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(0, start());
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const fs::path source = conf_ / "qzb.queues";
    ASSERT_TRUE(licRaceWrite(source, kRootText, 0640, kRootTime));
    ASSERT_EQ(chown(source.c_str(), 0, qztest::kSpareGid + 1), 0);
    ListHead *lines = load(3, "qzb.queues");
    ASSERT_NE(lines, nullptr);
    LicSource held;
    ASSERT_EQ(held.open(source.c_str()), 0);
    const fs::path folder = dir_ / "setgid";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, qztest::kSpareGid), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02755), 0);
    const fs::path copy = folder / "qzb.queues";
    openedByThem.clear();
    probing = true;
    const int rc =
        licWriteLineFile(copy.c_str(), lines, 0644, true, std::function<bool()>(), &held);
    probing = false;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(licRaceSlurp(copy), kRootText);
    std::string opened;
    for (const std::string &o : openedByThem)
        opened += o + "\n";
    EXPECT_TRUE(openedByThem.empty()) << "they could open the copy after\n" << opened;
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

std::vector<std::string> settleLog;
void settleSink(int, const char *text)
{
    settleLog.push_back(text);
}

class LicCopySettle : public livetest::EngineTest
{
  protected:
    void TearDown() override
    {
        settling.folder.clear();
        logSetSyslogSink_(nullptr);
        logResetState_();
        EngineTest::TearDown();
    }
};

// Root's copy and later working copy of a 0644 source over the administrator's own 0640 file
// (<admin>:<admins>, in their 0755 folder), where the system refuses the change of owner or of
// bits, or widens the bits it is asked for. A refused change is said in one line of the
// library's log, with the file, what it became (owner:group mode) and the system's reason; the
// copy is made. Bits that read back wider than asked leave the old file whole, its owner and
// bits included, and nothing beside it; one line says so.
TEST_F(LicCopySettle, ARefusedOrWidenedSettlingIsSaidAndAWiderCopyNotKept)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t admin = qztest::kSpareUid + 1;
    const gid_t admins = qztest::kSpareGid;
    ASSERT_EQ(0, start());
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const fs::path source = conf_ / "qzb.queues";
    ASSERT_TRUE(licRaceWrite(source, kRootText, 0644, kRootTime));
    ListHead *lines = load(3, "qzb.queues");
    ASSERT_NE(lines, nullptr);
    const fs::path folder = dir_ / "admin";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), admin, admins), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const fs::path to = folder / "qzb.queues";
    auto copy = [&] { return LiC_copyFile(source.c_str(), to.c_str()); };
    auto workingCopy = [&] {
        LicSource held;
        if (held.open(source.c_str()) != 0)
            return -3;
        return licWriteLineFile(to.c_str(), lines, 0644, true, std::function<bool()>(), &held);
    };
    const struct {
        const char *what;
        std::function<int()> make;
        int chownErr, chmodErr;
        mode_t widen;
        const char *why; // in the line
    } cases[] = {
        {"a copy, its owner refused", copy, EPERM, 0, 0, strerror(EPERM)},
        {"a copy, its bits refused", copy, 0, EROFS, 0, strerror(EROFS)},
        {"a copy, its bits widened", copy, 0, 0, 0002, "0646"},
        {"a working copy, its owner refused", workingCopy, EPERM, 0, 0, strerror(EPERM)},
        {"a working copy, its bits refused", workingCopy, 0, EROFS, 0, strerror(EROFS)},
        {"a working copy, its bits widened", workingCopy, 0, 0, 0002, "0642"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(licRaceWrite(to, "the administrator's\n", 0640, kTheirTime));
        ASSERT_EQ(chown(to.c_str(), admin, admins), 0);
        logResetState_();
        qz_logSetMask(0xff);
        logSetSyslogSink_(settleSink);
        settleLog.clear();
        settling.folder = folder.string();
        settling.chownErr = c.chownErr;
        settling.chmodErr = c.chmodErr;
        settling.widen = c.widen;
        const int rc = c.make();
        settling.folder.clear();
        logSetSyslogSink_(nullptr);
        std::string said;
        for (const std::string &l : settleLog)
            if (l.find(to.string()) != std::string::npos)
                said += l + "\n";
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ":\n" << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << c.what << ": " << said;
        struct stat st;
        ASSERT_EQ(stat(to.c_str(), &st), 0) << c.what;
        std::ostringstream became;
        became << st.st_uid << ":" << st.st_gid << " 0" << std::oct << (st.st_mode & 07777);
        if (c.widen != 0) {
            EXPECT_NE(rc, 0) << c.what;
            EXPECT_EQ(licRaceSlurp(to), "the administrator's\n") << c.what;
            EXPECT_EQ(became.str(), std::to_string(admin) + ":" + std::to_string(admins) + " 0640")
                << c.what;
        } else {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_EQ(licRaceSlurp(to), kRootText) << c.what;
            EXPECT_NE(said.find(became.str()), std::string::npos) << c.what << ": " << said;
            EXPECT_EQ(st.st_mode & 077 & ~0044u, 0u) << c.what << ": " << became.str();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << c.what;
    }
}

} // namespace
#endif
