// The rotation chain and the logger's rotation when a step cannot be done: a held file (the
// system refuses to move it), a rename or the remove of the oldest that fails. No generation
// is lost but the oldest of a rotation that turned, every message stays in some file, and that
// the rotation waits is said once per held file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/logrotate.h"
#include "tests/rotationcase.h"
#include "tests/scratchname.h"
#include "tests/spareuser.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace logrotate_test
{

namespace fs = std::filesystem;
using qztest::RotationFault;

time_t fakeNow = 1700000000;
std::string hostName = "node7";
#if defined(EDQUOT)
constexpr int kQuotaErr = EDQUOT;
#else
constexpr int kQuotaErr = ENOSPC; // a full quota is a full disk here
#endif

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const fs::path &p)
{
    std::vector<std::string> lines;
    std::ifstream in(p, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RotationChain : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int serial = 0;
        dir = fs::temp_directory_path() / qztest::scratchName("qz_logrotate_", serial++);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The chain q.txt, q.1.txt .. q.<count>.txt in the folder made afresh, each but the missing
    // ones holding its mark ("live", "gen<k>").
    std::vector<std::string> freshChain(int count, const std::vector<int> &missing = {})
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (int k = 0; k <= count; k++) {
            names.push_back(
                (dir / (k == 0 ? "q.txt" : "q." + std::to_string(k) + ".txt")).string());
            if (std::find(missing.begin(), missing.end(), k) == missing.end())
                std::ofstream(names.back(), std::ios::binary)
                    << (k == 0 ? std::string("live") : "gen" + std::to_string(k));
        }
        return names;
    }
    // Every file of the folder and what it holds.
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> seen;
        for (const auto &e : fs::directory_iterator(dir))
            seen[e.path().filename().string()] = readAll(e.path());
        return seen;
    }
    fs::path dir;
};

// The chain alone: it starts at the first generation that is not there (nothing goes) or else
// at the oldest, which the rename over it replaces. A failure that passes (a held file judged
// before anything moves, an I/O error, a full disk) stops it where it is: what moved stays
// moved, and the next rotation fills the gap, so no generation is lost but the oldest.
TEST_F(RotationChain, AFailureThatPassesStopsWhereItIsAndTheNextRotationFillsTheGap)
{
    const std::vector<std::string> files = {"q.txt", "q.1.txt", "q.2.txt", "q.3.txt"};
    const std::vector<std::string> texts = {"live", "gen1", "gen2", "gen3"};
    using Files = std::map<std::string, std::string>;
    const Files whole = {
        {"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}};
    struct Case {
        const char *what;
        std::vector<int> missing; // generations not there before
        RotationFault::Step step;
        int at; // the file whose step fails (-1: none)
        int err;
        int result;
        Files after; // and after the next rotation, with nothing failing: whole
        Files next = {};
    };
    const Case cases[] = {
        {"nothing fails", {}, RotationFault::kMayMove, -1, 0, 0, whole},
        {"a gap is filled and nothing goes",
         {2},
         RotationFault::kMayMove,
         -1,
         0,
         0,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen3"}}},
        {"generations not yet there",
         {1, 2, 3},
         RotationFault::kMayMove,
         -1,
         0,
         0,
         {{"q.txt", ""}, {"q.1.txt", "live"}}},
        {"a held generation moves nothing",
         {},
         RotationFault::kMayMove,
         2,
         EBUSY,
         -1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}}},
        {"an I/O error moving .1",
         {},
         RotationFault::kRenameFrom,
         1,
         EIO,
         -1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.3.txt", "gen2"}}},
        {"a full disk moving .2",
         {},
         RotationFault::kRenameFrom,
         2,
         ENOSPC,
         -1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}}},
        {"an I/O error moving the live file",
         {},
         RotationFault::kRenameFrom,
         0,
         EIO,
         -1,
         {{"q.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
        {"a quota moving the live file",
         {},
         RotationFault::kRenameFrom,
         0,
         kQuotaErr,
         -1,
         {{"q.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
        {"no memory moving .1",
         {},
         RotationFault::kRenameFrom,
         1,
         ENOMEM,
         -1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.3.txt", "gen2"}}},
        {"try again moving .1 into a gap",
         {2},
         RotationFault::kRenameFrom,
         1,
         EAGAIN,
         -1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.3.txt", "gen3"}},
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen3"}}},
        {"an interruption moving the live file",
         {},
         RotationFault::kRenameFrom,
         0,
         EINTR,
         -1,
         {{"q.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (size_t k = 0; k < files.size(); k++) {
            names.push_back((dir / files[k]).string());
            if (std::find(c.missing.begin(), c.missing.end(), static_cast<int>(k)) ==
                c.missing.end())
                std::ofstream(names.back(), std::ios::binary) << texts[k];
        }
        qztest::FaultySteps steps;
        if (c.at >= 0)
            qztest::rotationFaults.push_back({c.step, names[static_cast<size_t>(c.at)], c.err});
        std::string held;
        errno = 0;
        EXPECT_EQ(logRotateChain_(names, &held), c.result);
        if (c.result != 0) {
            EXPECT_EQ(held, names[static_cast<size_t>(c.at)]);
            EXPECT_EQ(errno, c.err);
        }
        // The live file that moved is made again by the logger's next open.
        if (c.result == 0)
            std::ofstream(names[0], std::ios::binary);
        EXPECT_EQ(contents(), c.after);
        if (c.result == 0)
            continue;
        qztest::rotationFaults.clear();
        EXPECT_EQ(logRotateChain_(names, &held), 0) << held;
        std::ofstream(names[0], std::ios::binary);
        EXPECT_EQ(contents(), c.next.empty() ? whole : c.next)
            << "the next rotation does not turn whole";
    }
}

// Two processes writing one log find it past its size at once and judge the same chain: the
// second rotation runs whole in the middle of the first, before its first, second or third
// rename, and its writer opens the live file afresh; the first's writer does so after it. Where
// a generation was missing nothing goes; where every one was there, at most the two oldest (the
// chain turned twice). Nothing but the chain's names is left in the folder.
namespace interleaved
{
std::vector<std::string> names;
int before = 0;  // the first rotation's rename before which the second runs
int renames = 0; // the first rotation's renames tried
bool inSecond = false;

void second()
{
    inSecond = true;
    logRotateOutcome_ out;
    EXPECT_EQ(logRotateChain_(names, &out), 0) << out.held << out.stop;
    EXPECT_TRUE(out.held.empty() && out.stop.empty()) << "their meeting is a wait or a stop";
    inSecond = false;
    std::ofstream(names[0], std::ios::binary | std::ios::app) << "B";
}

void count()
{
    if (!inSecond && ++renames == before)
        second();
}

int rename(const char *from, const char *to)
{
    count();
    return portRename_(from, to);
}

int renameNoReplace(const char *from, const char *to)
{
    count();
    return portRenameNoReplace_(from, to);
}
} // namespace interleaved

TEST_F(RotationChain, ASecondRotationInTheMiddleOfTheFirstLosesOnlyWhatTheChainMust)
{
    using Files = std::map<std::string, std::string>;
    const Files gapFilled = {{"q.txt", "BA"},     {"q.1.txt", "live"}, {"q.2.txt", "gen1"},
                             {"q.3.txt", "gen3"}, {"q.4.txt", "gen4"}, {"q.5.txt", "gen5"}};
    const Files stoppedByTheSecond = {{"q.txt", "BA"},     {"q.1.txt", "live"},
                                      {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"},
                                      {"q.4.txt", "gen3"}, {"q.5.txt", "gen4"}};
    struct Case {
        const char *what;
        std::vector<int> missing; // generations not there before
        int before;
        Files after;
        std::vector<std::string> mayGo; // what may be lost
    };
    const Case cases[] = {
        {"a gap at .2, before the first rename", {2}, 1, gapFilled, {}},
        {"a gap at .2, before the second rename", {2}, 2, gapFilled, {}},
        {".1 to .4 there, before the first rename", {5}, 1, stoppedByTheSecond, {}},
        {".1 to .4 there, before the second rename", {5}, 2, stoppedByTheSecond, {}},
        {".1 to .4 there, before the third rename", {5}, 3, stoppedByTheSecond, {}},
        {"every generation, before the first rename",
         {},
         1,
         {{"q.txt", "A"},
          {"q.1.txt", "B"},
          {"q.2.txt", "live"},
          {"q.3.txt", "gen1"},
          {"q.4.txt", "gen2"},
          {"q.5.txt", "gen3"}},
         {"gen5", "gen4"}},
        {"every generation, before the second rename", {}, 2, stoppedByTheSecond, {"gen5"}},
        {"every generation, before the third rename", {}, 3, stoppedByTheSecond, {"gen5"}},
    };
    const logRotateSteps_ steps = [] {
        logRotateSteps_ s = qztest::portRotateSteps();
        s.rename = interleaved::rename;
        s.renameNoReplace = interleaved::renameNoReplace;
        return s;
    }();
    logSetRotateSteps_(&steps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        interleaved::names.clear();
        std::vector<std::string> texts;
        for (int k = 0; k <= 5; k++) {
            const std::string file = k == 0 ? "q.txt" : "q." + std::to_string(k) + ".txt";
            interleaved::names.push_back((dir / file).string());
            if (std::find(c.missing.begin(), c.missing.end(), k) != c.missing.end())
                continue;
            texts.push_back(k == 0 ? std::string("live") : "gen" + std::to_string(k));
            std::ofstream(interleaved::names.back(), std::ios::binary) << texts.back();
        }
        texts.push_back("B");
        interleaved::before = c.before;
        interleaved::renames = 0;
        logRotateOutcome_ out;
        EXPECT_EQ(logRotateChain_(interleaved::names, &out), 0) << out.held << out.stop;
        EXPECT_TRUE(out.held.empty() && out.stop.empty()) << "their meeting is a wait or a stop";
        EXPECT_GE(interleaved::renames, c.before) << "the second rotation never ran";
        // Only the oldest's rename, the first where nothing was missing, replaced.
        for (size_t m = 0; m < out.moves.size(); m++)
            EXPECT_EQ(out.moves[m].replaced, m == 0 && c.missing.empty()) << m;
        std::ofstream(interleaved::names[0], std::ios::binary | std::ios::app) << "A";
        const Files after = contents();
        std::string lost;
        for (const std::string &t : texts) {
            bool kept = false;
            for (const auto &f : after)
                kept = kept || f.second.find(t) != std::string::npos;
            if (!kept && std::find(c.mayGo.begin(), c.mayGo.end(), t) == c.mayGo.end())
                lost += " " + t;
        }
        EXPECT_EQ(lost, "") << "lost where nothing had to go";
        EXPECT_EQ(after, c.after);
    }
    logSetRotateSteps_(nullptr);
}

// The port's rename into a name that must be free: whatever is at the name (a file, a folder
// empty or not, a link to nothing, a file another program has open) stays as it was, and the
// rename says EEXIST, not a held file or a refused right; into a free name it moves.
TEST_F(RotationChain, ARenameIntoAFreeNameNeverReplaces)
{
    enum class At { kNothing, kFile, kEmptyFolder, kFolder, kDanglingLink, kOpenFile };
    const struct {
        const char *what;
        At at;
    } cases[] = {{"nothing", At::kNothing},
                 {"a file", At::kFile},
                 {"an empty folder", At::kEmptyFolder},
                 {"a folder", At::kFolder},
                 {"a link to nothing", At::kDanglingLink},
                 {"a file open in another program", At::kOpenFile}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path from = dir / "q.txt";
        const fs::path to = dir / "q.1.txt";
        std::ofstream(from, std::ios::binary) << "live";
#if defined(_WIN32)
        HANDLE reader = INVALID_HANDLE_VALUE;
#endif
        switch (c.at) {
        case At::kNothing:
            break;
        case At::kFile:
            std::ofstream(to, std::ios::binary) << "gen1";
            break;
        case At::kEmptyFolder:
            fs::create_directory(to);
            break;
        case At::kFolder:
            fs::create_directory(to);
            std::ofstream(to / "inside", std::ios::binary) << "kept";
            break;
        case At::kDanglingLink:
#if defined(_WIN32)
            continue; // a link needs a right a plain user lacks
#else
            fs::create_symlink(dir / "nowhere", to);
            break;
#endif
        case At::kOpenFile:
            std::ofstream(to, std::ios::binary) << "gen1";
#if defined(_WIN32)
            reader = CreateFileW(to.wstring().c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(reader, INVALID_HANDLE_VALUE);
#endif
            break;
        }
        errno = 0;
        const int rc = portRenameNoReplace_(from.string().c_str(), to.string().c_str());
        const int err = errno;
#if defined(_WIN32)
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
#endif
        if (c.at == At::kNothing) {
            EXPECT_EQ(rc, 0) << strerror(err);
            EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"q.1.txt", "live"}}));
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, EEXIST) << strerror(err);
        EXPECT_EQ(readAll(from), "live");
        if (c.at == At::kFile || c.at == At::kOpenFile)
            EXPECT_EQ(readAll(to), "gen1");
        else if (c.at == At::kFolder)
            EXPECT_EQ(readAll(to / "inside"), "kept");
        else
            EXPECT_TRUE(fs::is_symlink(to) || fs::is_directory(to));
    }
}

// Two names of one file in the chain (the caller's own hard links): a rename of one onto the
// other is called done by the system and moves nothing, so the name it leaves can never move as
// a generation. It is a stop before that name, and the chain below it turns; where that name is
// .1 the live file stays. Once a name goes, the chain turns whole again.
TEST_F(RotationChain, TwoNamesOfOneFileAreAStopBeforeTheNameThatStays)
{
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char *what;
        int count;  // generations
        int linked; // .linked and .linked+1 are one file, "gen<linked>"
        int result;
        int stopAt;  // -1: none
        Files after; // q.txt made again where it moved
    };
    const Case cases[] = {
        {".2 and .3 (the oldest and the one below it)",
         3,
         2,
         0,
         2,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen2"}}},
        {".1 and .2 of two generations",
         2,
         1,
         -1,
         1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen1"}}},
        {".1 and .2 of three: the oldest goes and they move on as one",
         3,
         1,
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> names = freshChain(c.count, {c.linked + 1});
        fs::create_hard_link(names[static_cast<size_t>(c.linked)],
                             names[static_cast<size_t>(c.linked) + 1]);
        logRotateOutcome_ out;
        EXPECT_EQ(logRotateChain_(names, &out), c.result);
        EXPECT_EQ(out.stop, c.stopAt >= 0 ? names[static_cast<size_t>(c.stopAt)] : "");
        EXPECT_TRUE(out.held.empty()) << out.held;
        if (c.result == 0)
            std::ofstream(names[0], std::ios::binary);
        EXPECT_EQ(contents(), c.after);
        if (c.stopAt < 0)
            continue;
        char why[1024];
        portMoveRefusal_(out.stop.c_str(), out.stopErr, why, sizeof why);
        EXPECT_NE(std::string(why).find("one of 2 names of one file"), std::string::npos) << why;
        // The name that stayed goes: the chain turns whole again.
        fs::remove(names[static_cast<size_t>(c.stopAt)]);
        std::ofstream(names[0], std::ios::binary | std::ios::app) << "next";
        EXPECT_EQ(logRotateChain_(names, &out), 0) << out.stop;
        EXPECT_TRUE(out.stop.empty()) << out.stop;
        EXPECT_FALSE(fs::exists(names[0]));
    }
}

// Where the file system cannot rename without replacing (EINVAL, as some network file systems
// answer), each rename replaces as a plain rename does, and the chain turns as it would alone;
// only the oldest's rename counts as replacing. A rename that is invalid in itself (a folder
// into itself) is no such file system: the plain rename refuses it too, and the chain ends
// before it.
TEST_F(RotationChain, WhereTheFileSystemCannotRenameWithoutReplacingARenameReplaces)
{
    static int refused = 0;
    const logRotateSteps_ steps = [] {
        logRotateSteps_ s = qztest::portRotateSteps();
        s.renameNoReplace = [](const char *, const char *) {
            refused++;
            errno = EINVAL;
            return -1;
        };
        return s;
    }();
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char *what;
        std::vector<int> missing;
        Files after;
        std::vector<bool> replaced; // by the chain's moves, oldest first
    };
    const Case cases[] = {
        {"every generation",
         {},
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {true, false, false}},
        {"a gap at .2",
         {2},
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen3"}},
         {false, false}},
    };
    logSetRotateSteps_(&steps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> names = freshChain(3, c.missing);
        refused = 0;
        logRotateOutcome_ out;
        EXPECT_EQ(logRotateChain_(names, &out), 0);
        std::ofstream(names[0], std::ios::binary);
        EXPECT_EQ(contents(), c.after);
        std::vector<bool> replaced;
        for (const logRotateMove_ &m : out.moves)
            replaced.push_back(m.replaced);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(refused, static_cast<int>(c.replaced.size()) - (c.missing.empty() ? 1 : 0));
    }
    logSetRotateSteps_(nullptr);
#if !defined(_WIN32)
    SCOPED_TRACE("a folder into itself");
    fs::remove_all(dir);
    fs::create_directories(dir / "d");
    const std::vector<std::string> names = {(dir / "d").string(), (dir / "d" / "d.1").string()};
    logRotateOutcome_ out;
    EXPECT_EQ(logRotateChain_(names, &out), -1);
    EXPECT_EQ(out.stop, names[0]);
    EXPECT_EQ(out.stopErr, EINVAL);
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_TRUE(out.moves.empty());
#endif
}

// Another owner's file at a generation's name: found there when the chain is judged, or put by
// another user at the name a rename has just freed, before the next rename moves into it (which
// must not replace and finds it taken, but by a file of another owner than the live file's, which
// no rotation of this log put there). It is a stop before that name, the chain below it turns
// (the live file moves, but where the name is .1), and the other user's file stays as it was. As
// root on Linux another user puts it; elsewhere (Windows gives a test no second owner) the
// chain's owner step tells the file put as another owner's.
// "other's" at path: as another user (a second user on Linux as root), or the caller's own.
void putOthers(const std::string &path, bool asOther)
{
#if !defined(_WIN32)
    if (asOther) {
        EXPECT_EQ(qztest::asUser(qztest::kSpareUid + 1, qztest::kSpareGid,
                                 [&] { return bool(std::ofstream(path) << "other's\n"); }),
                  0);
        return;
    }
#else
    (void)asOther;
#endif
    std::ofstream(path, std::ios::binary) << "other's\n";
}

namespace planted
{
int before = 0;  // the rename before which the file is put (0: it is there before)
int renames = 0; // renames tried
std::string at;  // where it was put
bool asOther = false;
std::set<std::string> others; // another owner's, as the owner step tells

void put(const std::string &path)
{
    at = path;
    others.insert(path);
    putOthers(path, asOther);
}

void plant(const char *to)
{
    if (++renames == before)
        put(to);
}

bool fallingBack = false; // the rename that replaces after renameNoFlag: one rename

int rename(const char *from, const char *to)
{
    if (!fallingBack)
        plant(to);
    fallingBack = false;
    return portRename_(from, to);
}

int renameNoReplace(const char *from, const char *to)
{
    plant(to);
    return portRenameNoReplace_(from, to);
}

// A file system that cannot rename without replacing.
int renameNoFlag(const char *, const char *to)
{
    plant(to);
    fallingBack = true;
    errno = EINVAL;
    return -1;
}

int ownedAlike(const char *path, const char *live)
{
    return !asOther && others.count(path) ? 0 : portOwnedAlike_(path, live);
}
} // namespace planted

TEST_F(RotationChain, AFileOfAnotherOwnerAtAGenerationsNameIsAStopBeforeIt)
{
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char *what;
        std::vector<int> missing;
        int before;
        int result;
        int stopAt;
        Files after;
    };
    const Case cases[] = {
        {"at .1, there before",
         {1},
         0,
         -1,
         1,
         {{"q.txt", "live"}, {"q.1.txt", "other's\n"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}}},
        {"at .2, there before",
         {2},
         0,
         0,
         2,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "other's\n"}, {"q.3.txt", "gen3"}}},
        {"at .3, there before",
         {3},
         0,
         0,
         3,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "other's\n"}}},
        {"no .3, put before the first rename",
         {3},
         1,
         0,
         3,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "other's\n"}}},
        {"every generation, put before the second rename: that rotation ends there",
         {},
         2,
         -1,
         2,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "other's\n"}, {"q.3.txt", "gen2"}}},
        {"every generation, put before the third rename",
         {},
         3,
         -1,
         1,
         {{"q.txt", "live"}, {"q.1.txt", "other's\n"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
    };
    // On a file system without the rename that never replaces too, where the name is looked
    // at before the rename that replaces.
    const auto stepsOf = [](bool noFlag) {
        logRotateSteps_ s = qztest::portRotateSteps();
        s.rename = planted::rename;
        s.renameNoReplace = noFlag ? planted::renameNoFlag : planted::renameNoReplace;
        s.ownedAlike = planted::ownedAlike;
#if defined(_WIN32)
        // A folder others may add names to, as the Linux one is (01777).
        s.othersAddNames = [](const char *) { return 1; };
#endif
        return s;
    };
    std::vector<bool> owners = {false};
#if !defined(_WIN32)
    if (qztest::isRoot())
        owners.push_back(true);
#endif
    for (const bool noFlag : {false, true})
        for (bool asOther : owners) {
            const logRotateSteps_ steps = stepsOf(noFlag);
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.what) +
                             (asOther ? ", another user's" : ", told another's") +
                             (noFlag ? ", no rename that never replaces" : ""));
                const std::vector<std::string> names = freshChain(3, c.missing);
#if !defined(_WIN32)
                ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
#endif
                planted::asOther = asOther;
                planted::others.clear();
                planted::at.clear();
                planted::before = c.before;
                planted::renames = 0;
                planted::fallingBack = false;
                if (c.before == 0)
                    planted::put(names[static_cast<size_t>(c.stopAt)]);
                logSetRotateSteps_(&steps);
                logRotateOutcome_ out;
                const int result = logRotateChain_(names, &out);
                logSetRotateSteps_(nullptr);
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(planted::at, names[static_cast<size_t>(c.stopAt)]);
                EXPECT_EQ(out.stop, names[static_cast<size_t>(c.stopAt)]);
                EXPECT_EQ(out.stopErr, EEXIST);
                if (result == 0)
                    std::ofstream(names[0], std::ios::binary);
                EXPECT_EQ(contents(), c.after);
#if !defined(_WIN32)
                if (asOther) {
                    struct stat st;
                    ASSERT_EQ(lstat(planted::at.c_str(), &st), 0);
                    EXPECT_EQ(st.st_uid, qztest::kSpareUid + 1);
                    char why[1024];
                    portMoveRefusal_(out.stop.c_str(), out.stopErr, why, sizeof why);
                    EXPECT_NE(std::string(why).find("another user's file ("), std::string::npos)
                        << why;
                }
#endif
            }
        }
}

// A look that finds nothing is no owner. In a folder others may add names to (01777), another
// user's file at a generation's name that is gone when its owner is looked at: before anything
// moves the name is a gap, so that its owner's file, back by the first rename, is met by a
// rename that never replaces and stays where it was (the tree before took the name for a
// generation and moved that file into its own chain, replacing the oldest). After a rename
// finds its name taken and the look finds nothing, the rename is tried again: once a rotation,
// it turns (the tree before returned turned with the live file where it was); at every try, it
// is a stop before that name, and the next rotation turns.
namespace vanishing
{
std::string live;
std::string at;       // the name whose file goes before the look and is put back
bool gone = false;    // removed before the look, to be put back before the next rename
bool backOnce = true; // put at the rename's name once a rotation (false: at every try)
int puts = 0;         // put before a rename into at, for the flickering rows
bool flicker = false;
bool asOther = false;
std::set<std::string> others; // another owner's, as the owner step tells

void put(const std::string &path)
{
    others.insert(path);
    putOthers(path, asOther);
}

void remove(const std::string &path)
{
#if !defined(_WIN32)
    if (asOther) {
        EXPECT_EQ(qztest::asUser(qztest::kSpareUid + 1, qztest::kSpareGid,
                                 [&] { return ::remove(path.c_str()) == 0; }),
                  0);
        return;
    }
#endif
    fs::remove(path);
}

void beforeRename(const char *to)
{
    if (gone && !flicker) {
        put(at);
        gone = false;
    }
    if (flicker && at == to && (!backOnce || puts == 0)) {
        put(at);
        gone = true;
        puts++;
    }
}

int rename(const char *from, const char *to)
{
    beforeRename(to);
    return portRename_(from, to);
}

int renameNoReplace(const char *from, const char *to)
{
    beforeRename(to);
    return portRenameNoReplace_(from, to);
}

int looks = 0; // at at, where it was there before

int ownedAlike(const char *path, const char *liveName)
{
    if (path == at && (flicker ? gone : looks++ == 0)) {
        remove(path); // gone at the look
        gone = !flicker;
        return portOwnedAlike_(path, liveName);
    }
    return !asOther && others.count(path) ? 0 : portOwnedAlike_(path, liveName);
}
} // namespace vanishing

TEST_F(RotationChain, ALookThatFindsNothingIsNoOwner)
{
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char *what;
        int at;
        bool flicker; // put at the rename's name and gone at the look (else: there before)
        bool backOnce;
        int result;
        int stopAt; // -1: none
        Files after;
        Files next; // after a second rotation with nothing put, where it stopped
    };
    const Case cases[] = {
        {"another's file at .2, gone at the look, back by the first rename",
         2,
         false,
         true,
         0,
         2,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "other's\n"}, {"q.3.txt", "gen3"}},
         {}},
        {"put at .1 and gone at the look, once",
         1,
         true,
         true,
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {}},
        {"put at .2 and gone at the look, once",
         2,
         true,
         true,
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {}},
        {"put at .1 and gone at the look, at every try",
         1,
         true,
         false,
         -1,
         1,
         {{"q.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
        {"put at .2 and gone at the look, at every try",
         2,
         true,
         false,
         -1,
         2,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}}},
    };
    logRotateSteps_ steps = qztest::portRotateSteps();
    steps.rename = vanishing::rename;
    steps.renameNoReplace = vanishing::renameNoReplace;
    steps.ownedAlike = vanishing::ownedAlike;
#if defined(_WIN32)
    steps.othersAddNames = [](const char *) { return 1; }; // as the Linux folder (01777)
#endif
    std::vector<bool> owners = {false};
#if !defined(_WIN32)
    if (qztest::isRoot())
        owners.push_back(true);
#endif
    for (bool asOther : owners)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (asOther ? ", another user's" : ", told another's"));
            const std::vector<std::string> names = freshChain(3);
#if !defined(_WIN32)
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
#endif
            vanishing::live = names[0];
            vanishing::at = names[static_cast<size_t>(c.at)];
            vanishing::asOther = asOther;
            vanishing::others.clear();
            vanishing::flicker = c.flicker;
            vanishing::backOnce = c.backOnce;
            vanishing::puts = 0;
            vanishing::looks = 0;
            vanishing::gone = false;
            if (!c.flicker) {
                fs::remove(vanishing::at);
                vanishing::put(vanishing::at);
            }
            struct stat before;
            ASSERT_EQ(stat(names[0].c_str(), &before), 0);
            logSetRotateSteps_(&steps);
            logRotateOutcome_ out;
            const int result = logRotateChain_(names, &out);
            logSetRotateSteps_(nullptr);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(out.stop, c.stopAt >= 0 ? names[static_cast<size_t>(c.stopAt)] : "");
            // Turned: the live file is no longer at its name.
            struct stat now;
            if (result == 0) {
                EXPECT_FALSE(stat(names[0].c_str(), &now) == 0 && now.st_ino == before.st_ino)
                    << "turned, with the live file where it was";
            }
            if (result == 0)
                std::ofstream(names[0], std::ios::binary);
            if (c.flicker && vanishing::gone)
                vanishing::remove(vanishing::at); // what the last try put
            EXPECT_EQ(contents(), c.after);
            if (c.next.empty())
                continue;
            vanishing::flicker = false;
            vanishing::at.clear();
            EXPECT_EQ(logRotateChain_(names, &out), 0) << out.stop;
            std::ofstream(names[0], std::ios::binary);
            EXPECT_EQ(contents(), c.next) << "the next rotation does not turn";
        }
}

// A stop met after renames ends that rotation there: live L, .1 A, .2 B, .3 C, and another
// owner's file appears at .2 as B moves to .3. The rotation replaced C and keeps A; the next
// meets the stop before anything moves and turns the chain below it. No rotation replaces more
// than one generation.
TEST_F(RotationChain, AStopMetAfterRenamesEndsThatRotation)
{
    const std::vector<std::string> names = freshChain(3);
    static std::string at;
    static int renames = 0;
    static bool planted = false;
    at = names[2];
    renames = 0;
    planted = false;
    logRotateSteps_ steps = qztest::portRotateSteps();
    steps.rename = [](const char *from, const char *to) {
        renames++;
        return portRename_(from, to);
    };
    steps.renameNoReplace = [](const char *from, const char *to) {
        if (++renames == 2) {
            std::ofstream(at, std::ios::binary) << "other's\n";
            planted = true;
        }
        return portRenameNoReplace_(from, to);
    };
    steps.ownedAlike = [](const char *path, const char *live) {
        return planted && path == at ? 0 : portOwnedAlike_(path, live);
    };
    steps.othersAddNames = [](const char *) { return 1; };
    logSetRotateSteps_(&steps);
    logRotateOutcome_ out;
    EXPECT_EQ(logRotateChain_(names, &out), -1);
    EXPECT_EQ(out.stop, names[2]);
    using Files = std::map<std::string, std::string>;
    EXPECT_EQ(contents(), (Files{{"q.txt", "live"},
                                 {"q.1.txt", "gen1"},
                                 {"q.2.txt", "other's\n"},
                                 {"q.3.txt", "gen2"}}));
    ASSERT_EQ(out.moves.size(), 1u);
    EXPECT_TRUE(out.moves[0].replaced);
    EXPECT_EQ(logRotateChain_(names, &out), 0);
    EXPECT_EQ(out.stop, names[2]);
    std::ofstream(names[0], std::ios::binary);
    EXPECT_EQ(
        contents(),
        (Files{{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "other's\n"}, {"q.3.txt", "gen2"}}));
    EXPECT_LE(std::count_if(out.moves.begin(), out.moves.end(),
                            [](const logRotateMove_ &m) { return m.replaced; }),
              1);
    logSetRotateSteps_(nullptr);
}

// A rename finds .1 taken and the look at what is there fails (not for its absence): no answer,
// so a stop before .1 with the look's error and the live file where it was, never a meeting with
// another writer's rotation; in a folder only the writer may add names to and in one others may.
TEST_F(RotationChain, ALookThatFailsAtATakenNameIsAStopWithItsError)
{
    static std::string at;
    static bool planted = false;
    static int othersAdd = 0;
    for (const int others : {0, 1}) {
        SCOPED_TRACE(others ? "others may add names" : "only the writer adds names");
        const std::vector<std::string> names = freshChain(2);
        at = names[1];
        planted = false;
        logRotateSteps_ steps = qztest::portRotateSteps();
        steps.renameNoReplace = [](const char *from, const char *to) {
            if (to == at) {
                planted = true;
                errno = EEXIST;
                return -1;
            }
            return portRenameNoReplace_(from, to);
        };
        steps.mayMove = [](const char *path) {
            if (planted && path == at) {
                errno = EACCES;
                return -1;
            }
            return portMayMove_(path);
        };
        steps.ownedAlike = [](const char *path, const char *live) {
            if (planted && path == at) {
                errno = EACCES;
                return -1;
            }
            return portOwnedAlike_(path, live);
        };
        othersAdd = others;
        steps.othersAddNames = [](const char *) { return othersAdd; };
        logSetRotateSteps_(&steps);
        logRotateOutcome_ out;
        EXPECT_EQ(logRotateChain_(names, &out), -1);
        EXPECT_EQ(out.stop, names[1]);
        EXPECT_EQ(out.stopErr, EACCES);
        using Files = std::map<std::string, std::string>;
        EXPECT_EQ(contents(), (Files{{"q.txt", "live"}, {"q.2.txt", "gen1"}}));
        logSetRotateSteps_(nullptr);
    }
}

#if !defined(_WIN32)
// Another user makes and removes files at the generations' names of root's log in a folder
// anyone may write, without pause, while root's chain turns 3,000 times: none of that user's
// files is ever moved by root (each, read back by its maker before removing it, holds the name
// it was made at), and no rotation says turned with the live file where it was.
TEST_F(RotationChain, AnotherUserMakingAndRemovingFilesAtTheNamesHasNoneMoved)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    const std::vector<std::string> names = freshChain(3);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    auto *moved = static_cast<volatile int *>(
        mmap(nullptr, sizeof(int) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(moved, MAP_FAILED);
    moved[0] = 0;
    moved[1] = 0;
    {
        const qztest::SpareUserLoop other([&] {
            for (size_t k = 1; k < names.size(); k++) {
                const int fd = open(names[k].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    continue;
                const std::string mark = std::to_string(k);
                if (write(fd, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
                    moved[1] = moved[1] + 1;
                close(fd);
                // Read back what is at each name that is its own before removing it.
                for (size_t j = 1; j < names.size(); j++) {
                    struct stat st;
                    if (lstat(names[j].c_str(), &st) != 0 || st.st_uid != getuid())
                        continue;
                    std::ifstream in(names[j]);
                    std::string got;
                    std::getline(in, got);
                    if (!got.empty() && got != std::to_string(j))
                        moved[0] = moved[0] + 1;
                    ::remove(names[j].c_str());
                }
            }
        });
        ASSERT_TRUE(other.running());
        int turnedInPlace = 0;
        int turned = 0;
        for (int i = 0; i < 3000; i++) {
            std::ofstream(names[0], std::ios::binary | std::ios::app) << "live";
            struct stat before;
            ASSERT_EQ(stat(names[0].c_str(), &before), 0);
            logRotateOutcome_ out;
            if (logRotateChain_(names, &out) != 0)
                continue;
            turned++;
            struct stat after;
            if (stat(names[0].c_str(), &after) == 0 && after.st_ino == before.st_ino)
                turnedInPlace++;
        }
        EXPECT_EQ(turnedInPlace, 0) << "rotations that said turned with the live file in place";
        EXPECT_GT(turned, 0);
        // What root moved and the other user no longer removed: at a name it was not made at.
        for (size_t j = 1; j < names.size(); j++) {
            struct stat st;
            if (lstat(names[j].c_str(), &st) == 0 && st.st_uid == qztest::kSpareUid) {
                std::ifstream in(names[j]);
                std::string got;
                std::getline(in, got);
                EXPECT_TRUE(got.empty() || got == std::to_string(j)) << names[j] << ": " << got;
            }
        }
    }
    EXPECT_EQ(moved[0], 0) << "the other user's files moved by root";
    munmap(const_cast<int *>(moved), sizeof(int) * 2);
}
#endif

#if !defined(_WIN32)
// Names the chain cannot move or replace, whoever runs it: a folder where a file must go, and a
// name too long. The chain ends before it (keeping it and what it holds as they are) and the
// chain below turns; a folder the caller may move moves along like any generation.
TEST_F(RotationChain, ANameThatCanNeverMoveEndsTheChainBeforeIt)
{
    struct Case {
        const char *what;
        std::string stem; // of q.txt, q.1.txt ...
        int count;        // generations
        int folderAt;     // -1: none
        int result;
        int stopAt; // -1: none
        int stopErr;
        std::map<std::string, std::string> after; // by index of the file; "folder": the folder
    };
    const std::string longStem(244, 'q');     // q.3.txt: 250 bytes
    const std::string tooLongAtTen(249, 'q'); // q.9.txt: 255 bytes, q.10.txt: 256
    std::map<std::string, std::string> nineTurn = {{"0", ""}, {"1", "live"}};
    for (int k = 2; k <= 9; k++)
        nineTurn[std::to_string(k)] = "gen" + std::to_string(k - 1);
    const Case cases[] = {
        {"a folder at the oldest",
         "q",
         3,
         3,
         0,
         3,
         EISDIR,
         {{"0", ""}, {"1", "live"}, {"2", "gen1"}, {"3", "folder"}}},
        {"a folder at .2 over a file at the oldest",
         "q",
         3,
         2,
         0,
         2,
         ENOTDIR,
         {{"0", ""}, {"1", "live"}, {"2", "folder"}, {"3", "gen3"}}},
        {"a folder at .1 moves along",
         "q",
         3,
         1,
         0,
         -1,
         0,
         {{"0", ""}, {"1", "live"}, {"2", "folder"}, {"3", "gen2"}}},
        {"names of 250 bytes",
         longStem,
         3,
         -1,
         0,
         -1,
         0,
         {{"0", ""}, {"1", "live"}, {"2", "gen1"}, {"3", "gen2"}}},
        {"ten generations where the tenth name is too long", tooLongAtTen, 10, -1, 0, 10,
         ENAMETOOLONG, nineTurn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        std::map<std::string, int> indexOf;
        for (int k = 0; k <= c.count; k++) {
            const std::string file = c.stem + (k == 0 ? "" : "." + std::to_string(k)) + ".txt";
            names.push_back((dir / file).string());
            indexOf[file] = k;
            if (k == c.folderAt) {
                fs::create_directories(dir / file);
                std::ofstream(dir / file / "inside", std::ios::binary) << "kept";
            } else if (file.size() <= 255) {
                std::ofstream(names.back(), std::ios::binary)
                    << (k == 0 ? std::string("live") : "gen" + std::to_string(k));
            }
        }
        logRotateOutcome_ out;
        EXPECT_EQ(logRotateChain_(names, &out), c.result);
        EXPECT_EQ(out.stop, c.stopAt >= 0 ? names[static_cast<size_t>(c.stopAt)] : "");
        EXPECT_EQ(out.stopErr, c.stopErr);
        if (c.result == 0)
            std::ofstream(names[0], std::ios::binary);
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            ASSERT_TRUE(indexOf.count(file)) << "left beside the log: " << file;
            if (fs::is_directory(e.path())) {
                EXPECT_EQ(readAll(e.path() / "inside"), "kept");
                files[std::to_string(indexOf[file])] = "folder";
            } else {
                files[std::to_string(indexOf[file])] = readAll(e.path());
            }
        }
        EXPECT_EQ(files, c.after);
    }
}

// A rotation whose process was killed between any two of its renames, then run again: nothing
// in the folder but the generations (and what others put there), none lost but the oldest.
// Files named as the aside files of an earlier version were (plain, read-only, a hard link to a
// file elsewhere; the caller's own) are no generations: they stay with their marks.
TEST_F(RotationChain, ARotationKilledBetweenAnyTwoRenamesLosesOnlyTheOldest)
{
    const std::vector<std::string> files = {"q.txt", "q.1.txt", "q.2.txt", "q.3.txt"};
    const fs::path elsewhere = dir.string() + "-elsewhere";
    for (int killedAfter = 0; killedAfter <= 3; killedAfter++) {
        SCOPED_TRACE("killed after " + std::to_string(killedAfter) + " renames");
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
        fs::create_directories(dir);
        fs::create_directories(elsewhere);
        std::vector<std::string> names;
        for (size_t k = 0; k < files.size(); k++) {
            names.push_back((dir / files[k]).string());
            std::ofstream(names.back(), std::ios::binary)
                << (k == 0 ? std::string("live") : "gen" + std::to_string(k));
        }
        const fs::path plain = names[3] + ".Zz9Zz9Zz9Z.old";
        const fs::path readOnly = names[2] + ".2024121705.old";
        const fs::path linked = names[1] + ".AbCdEfGhIj.old";
        std::ofstream(plain, std::ios::binary) << "plain";
        std::ofstream(readOnly, std::ios::binary) << "read-only";
        ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
        std::ofstream(elsewhere / "target", std::ios::binary) << "linked";
        fs::create_hard_link(elsewhere / "target", linked);

        static int renamesLeft = 0;
        renamesLeft = killedAfter;
        static const logRotateSteps_ killed = [] {
            logRotateSteps_ s = qztest::portRotateSteps();
            s.rename = [](const char *from, const char *to) {
                if (renamesLeft-- == 0)
                    _exit(0);
                return portRename_(from, to);
            };
            s.renameNoReplace = [](const char *from, const char *to) {
                if (renamesLeft-- == 0)
                    _exit(0);
                return portRenameNoReplace_(from, to);
            };
            return s;
        }();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            logSetRotateSteps_(&killed);
            std::string held;
            logRotateChain_(names, &held);
            _exit(killedAfter == 3 ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not killed where meant";

        std::string held;
        if (killedAfter < 3) {
            EXPECT_EQ(logRotateChain_(names, &held), 0) << held;
        }
        std::ofstream(names[0], std::ios::binary);
        EXPECT_EQ(contents(),
                  (std::map<std::string, std::string>{{"q.txt", ""},
                                                      {"q.1.txt", "live"},
                                                      {"q.2.txt", "gen1"},
                                                      {"q.3.txt", "gen2"},
                                                      {plain.filename().string(), "plain"},
                                                      {readOnly.filename().string(), "read-only"},
                                                      {linked.filename().string(), "linked"}}));
        struct stat st;
        ASSERT_EQ(lstat(readOnly.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        ASSERT_EQ(lstat(linked.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(readAll(elsewhere / "target"), "linked");
    }
    fs::remove_all(elsewhere);
}
#endif

// The base logger at 1 MB and three generations while a step of its chain fails for the first
// 50 messages or for all 100: the system refuses to move a held file, or the rename itself
// fails. Nothing turns while it lasts, the live file keeps every line, the next check after
// it turns once, and the waiting is said once, naming the file.
class LogRotation : public RotationChain
{
  protected:
    void SetUp() override
    {
        RotationChain::SetUp();
        hostName = "node7";
        qzLendLocalHostName_([]() -> const char * { return hostName.c_str(); });
        logSetClock_([]() { return fakeNow; });
        reopen();
    }
    // A logger as a process that has just opened it finds it.
    void reopen()
    {
        logResetState_();
        qz_logSetRotation(1, 3);
        qz_logOpen("qzd", dir.string().c_str(), 0, "LOG_INFO");
    }
    void TearDown() override
    {
        logResetState_();
        logSetClock_(nullptr);
        qzLendLocalHostName_(nullptr);
        RotationChain::TearDown();
    }
    std::string name(int k) const
    {
        return (dir / ("qzd.log." + hostName + (k == 0 ? "" : "." + std::to_string(k)) + ".txt"))
            .string();
    }
    static void log(int, const std::string &text)
    {
        fakeNow++;
        qz_logMsg(LOG_ERR, "%s", text.c_str());
    }
};

// Processes writing one log at once: a suite of its own, so that its rounds run beside the
// rotation's other cases.
class LogWriters : public LogRotation
{
};

TEST_F(LogRotation, AStepThatFailsCostsNoGenerationAndIsSaidOnce)
{
    qztest::expectFailingStepsCostNothing([this](int k) { return name(k); }, [this] { reopen(); },
                                          log);
}

TEST_F(LogRotation, AnotherOwnersFileAtAGenerationsNameIsAStopSaidOnce)
{
    qztest::expectAnotherOwnersFileIsAStop([this](int k) { return name(k); }, [this] { reopen(); },
                                           log);
}

// The waiting is said again only after a rotation turned and a file is held anew; two files
// held one after the other are each said once.
TEST_F(LogRotation, TheWaitingIsSaidOncePerHeldFile)
{
    qztest::FaultySteps steps;
    const qztest::RotationRig r = qztest::faultRig([this](int k) { return name(k); }, log);
    r.put(0, "live:" + std::string(1048576, 'x') + "\n");
    for (int k = 1; k <= 3; k++)
        r.put(k, "gen" + std::to_string(k) + ":\n");
    auto waits = [&] {
        std::vector<std::string> named;
        for (const std::string &line : linesOf(name(0)))
            if (line.find("log rotation waits on ") != std::string::npos)
                named.push_back(
                    line.substr(line.find(" on ") + 4,
                                line.find(": ", line.find(" on ")) - line.find(" on ") - 4));
        return named;
    };
    qztest::rotationFaults = {{RotationFault::kMayMove, name(2), EBUSY},
                              {RotationFault::kMayMove, name(0), EBUSY, false}};
    for (int i = 0; i < 5; i++)
        r.log(i, "first");
    qztest::rotationFaults[0].on = false;
    qztest::rotationFaults[1].on = true;
    for (int i = 0; i < 5; i++)
        r.log(i, "second");
    qztest::rotationFaults[0].on = true;
    qztest::rotationFaults[1].on = false;
    for (int i = 0; i < 5; i++)
        r.log(i, "third");
    EXPECT_EQ(waits(), (std::vector<std::string>{name(2), name(0)}));
    const std::vector<std::string> lines = linesOf(name(0));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" 3 1.2.6 qzd: log rotation waits on " + name(2) + ": "),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(name(0) + " keeps its lines"), std::string::npos) << lines[1];

    // It turns, and a file held anew is news.
    qztest::rotationFaults.clear();
    r.put(0, "live:" + std::string(1048576, 'x') + "\n");
    r.log(0, "turns");
    qztest::rotationFaults = {{RotationFault::kMayMove, name(2), EBUSY}};
    r.put(0, "live:" + std::string(1048576, 'x') + "\n");
    for (int i = 0; i < 5; i++)
        r.log(i, "again");
    EXPECT_EQ(waits(), std::vector<std::string>{name(2)});
}

#if !defined(_WIN32)
TEST_F(LogRotation, WhatAnotherUserPutsInAStickyFolderIsAStopBeforeItSaidOnce)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    qztest::expectOthersThingsStopTheChain(
        dir.string(), [this](int k) { return name(k); }, [this] { reopen(); }, log);
}

TEST_F(LogRotation, TheOwnerRuleHoldsOnlyWhereOthersMayAddNames)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    qztest::expectTheOwnerRuleOnlyWhereOthersAddNames(
        dir.string(), [this](int k) { return name(k); }, [this] { reopen(); }, log);
}

// A clock set back an hour still has the file judged: a full live file turns at the next
// message, not an hour later.
TEST_F(LogRotation, AClockSetBackStillTurnsAFullLiveFile)
{
    logSetRotateMegabyte_(8192);
    const auto full = [this] {
        std::ofstream(name(0)) << "live:" << std::string(8192, 'x') << "\n";
    };
    full();
    fakeNow++;
    qz_logMsg(LOG_ERR, "first");
    full();
    fakeNow -= 3600;
    qz_logMsg(LOG_ERR, "the clock went back");
    logSetRotateMegabyte_(0);
    EXPECT_TRUE(fs::exists(name(2))) << "the full live file did not turn";
    EXPECT_EQ(linesOf(name(0)).size(), 1u);
}

TEST_F(LogRotation, ALiveFileThatCannotMoveKeepsEveryLine)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    qztest::expectALiveFileThatCannotMoveKeepsEveryLine(
        dir.string(), [this](int k) { return name(k); }, [this] { reopen(); },
        [](int level, long seconds, const std::string &text) {
            fakeNow += seconds;
            qz_logMsg(level, "%s", text.c_str());
        });
}

// Two processes writing one log, each on a core shared with three busy loops: every line of both
// is kept, whole, with lines of about 250 bytes and with lines from a few bytes to the longest
// the logger takes (each reaches the file in one write of the system's append).
TEST_F(LogWriters, TwoProcessesWritingOneLogKeepEveryLine)
{
    for (bool longLines : {false, true}) {
        SCOPED_TRACE(longLines ? "long lines" : "short lines");
        qztest::expectTwoWritersKeepEveryLine(
            dir.string(), [this](int k) { return name(k); },
            [this] {
                logResetState_();
                qz_logSetRotation(1, 10);
                qz_logOpen("qzd", dir.string().c_str(), 0, "LOG_INFO");
            },
            [](const std::string &text) { log(0, text); }, longLines);
    }
}

// Three and four processes of one owner writing one log: every line kept, no generation lost.
TEST_F(LogWriters, ThreeAndFourProcessesWritingOneLogLoseNoGeneration)
{
    qztest::expectManyWritersKeepEveryLine(
        dir.string(), [this](int k) { return name(k); },
        [this](int generations) {
            logResetState_();
            qz_logSetRotation(1, generations);
            qz_logOpen("qzd", dir.string().c_str(), 0, "LOG_INFO");
        },
        [](const std::string &text) { log(0, text); });
}

#else
// Under wine two programs' appends to one file take turns: each line waits for its turn,
// whatever an earlier line met, and a turn another program holds past its wait is said once in
// the log.
TEST_F(LogRotation, ATurnHeldPastItsWaitIsSaidOnceAndEachLineWaitsForIt)
{
    if (!qztest::appendsTakeTurns())
        GTEST_SKIP() << "the system appends in one step: no turns";
    qz_logMsg(LOG_ERR, "first");
    const std::string turn = qztest::appendTurnName(name(0));
    ASSERT_FALSE(turn.empty());
    ULONGLONG waited = 0;
    {
        qztest::TurnHolder holder(turn);
        const ULONGLONG t0 = GetTickCount64();
        for (int i = 1; i <= 3; i++) {
            fakeNow++;
            qz_logMsg(LOG_ERR, "held %d", i);
        }
        waited = GetTickCount64() - t0;
    }
    fakeNow++;
    qz_logMsg(LOG_ERR, "after");
    EXPECT_GE(waited, 3 * 1900u) << "a line did not wait for its turn";
    const std::vector<std::string> lines = linesOf(name(0));
    EXPECT_EQ(qztest::turnNotes(lines), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) {
                                return line.find("held the turn") == std::string::npos &&
                                       (line.find(" held ") != std::string::npos ||
                                        line.find(" after") != std::string::npos);
                            }),
              4);
}

// Two processes writing one log while a third holds the turn of its appends for 5 s: every line
// of both is kept, whole, and each says once that it missed the turn.
TEST_F(LogWriters, ATurnHeldByAThirdCostsTwoWritersNoLine)
{
    qztest::expectAHeldTurnCostsNoLine(
        dir.string(), name(0),
        [](const std::string &folder) {
            logResetState_();
            qz_logOpen("qzd", folder.c_str(), 0, "LOG_INFO");
        },
        [](const std::string &text) { log(0, text); });
}

// Two processes of this program writing one log, lines from a few bytes to the longest the
// logger takes: every line of both is kept, whole.
TEST_F(LogWriters, TwoProcessesWritingOneLogKeepEveryLine)
{
    qztest::expectTwoWriterProcessesKeepEveryLine(
        dir.string(), [this](int k) { return name(k); },
        [](const std::string &folder) {
            logResetState_();
            qz_logSetRotation(1, 10);
            qz_logOpen("qzd", folder.c_str(), 0, "LOG_INFO");
        },
        [](const std::string &text) { log(0, text); });
}
#endif

#if !defined(_WIN32)
// A live name of 241 bytes, its generations of 243 (the names an earlier version set aside would
// pass the system's length), with another user's file at .3: .1 and .2 turn and the line names
// .3, which stays as it was.
TEST_F(LogRotation, ALongNameWithAnotherUsersFileAtTheOldestTurnsTheChainBeforeIt)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    hostName = std::string(229, 'h');
    ASSERT_EQ(fs::path(name(0)).filename().string().size(), 241u);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(qztest::asUser(qztest::kSpareUid + 1, qztest::kSpareGid,
                             [&] {
                                 std::ofstream(name(3)) << "other's\n";
                                 return true;
                             }),
              0);
    qztest::RotationRig rig = qztest::faultRig([this](int k) { return name(k); }, log);
    const auto put = rig.put;
    rig.put = [put](int k, const std::string &text) {
        if (k != 3)
            put(k, text);
    };
    ASSERT_EQ(qztest::asSpareUser([&] {
                  reopen();
                  qztest::runLong(rig, 3, false);
                  return true;
              }),
              0);
    const qztest::RotationSeen seen = qztest::readRotation(rig);
    EXPECT_EQ(seen.stops, std::vector<std::string>{name(3)});
    EXPECT_EQ(readAll(name(3)), "other's\n");
    EXPECT_GE(seen.files[2].size(), 50u) << ".2 does not turn";
    qztest::expectChainBeforeKeepsEveryMessage(seen, 3, qztest::kLongMessages, 100);
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().find(".txt"), std::string::npos)
            << "left beside the log: " << e.path();
}
#endif

} // namespace logrotate_test
