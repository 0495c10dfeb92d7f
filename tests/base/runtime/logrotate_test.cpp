// The rotation chain and the logger's rotation when a step cannot be done: a held file (the
// system refuses to move it), a rename or the remove of the oldest that fails. No generation
// is lost but the oldest of a rotation that turned, every message stays in some file, and that
// the rotation waits is said once per held file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/lent.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/logrotate.h"
#include "tests/rotationcase.h"
#include "tests/scratchname.h"
#include "tests/spareuser.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace logrotate_test
{

namespace fs = std::filesystem;
using qztest::RotationFault;

time_t fakeNow = 1700000000;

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

// The chain alone: where a step fails, the files that had moved go back, nothing replaces a
// file that did not move, and where one cannot go back the others stay rather than go over it.
TEST_F(RotationChain, AFailedStepPutsBackWhatMovedAndReplacesNothing)
{
    const std::vector<std::string> files = {"q.txt", "q.1.txt", "q.2.txt", "q.3.txt"};
    const std::vector<std::string> texts = {"live", "gen1", "gen2", "gen3"};
    struct Case {
        const char *what;
        std::vector<int> missing;                                // generations not there before
        std::vector<std::pair<RotationFault::Step, int>> faults; // on files[n] (-1: none)
        int result;
        int held; // the index named when the chain waits
        std::map<std::string, std::string> after;
        std::vector<std::string> setAside; // what the ".old" files hold
        bool anyRename;
    };
    const Case cases[] = {
        {"nothing fails",
         {},
         {},
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {},
         true},
        {"a gap moves along",
         {2},
         {},
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}},
         {},
         true},
        {"generations not yet there",
         {1, 2, 3},
         {},
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}},
         {},
         true},
        {"a held generation moves nothing",
         {},
         {{RotationFault::kMayMove, 2}},
         -1,
         2,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}},
         {},
         false},
        {"the live file does not move",
         {},
         {{RotationFault::kRenameFrom, 0}},
         -1,
         0,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}},
         {},
         true},
        {"the oldest cannot be set aside",
         {},
         {{RotationFault::kRenameFrom, 3}},
         -1,
         3,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}},
         {},
         true},
        {"a middle one does not move",
         {},
         {{RotationFault::kRenameFrom, 1}},
         -1,
         1,
         {{"q.txt", "live"}, {"q.1.txt", "gen1"}, {"q.2.txt", "gen2"}, {"q.3.txt", "gen3"}},
         {},
         true},
        // The move of .1 to .2 cannot be undone: .3's and the oldest's stay moved, never over it.
        {"a move that cannot go back",
         {},
         {{RotationFault::kRenameFrom, 0}, {RotationFault::kRenameTo, 1}},
         -1,
         0,
         {{"q.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {"gen3"},
         true},
        {"the oldest set aside cannot be removed",
         {},
         {{RotationFault::kRemoveAside, -1}},
         0,
         -1,
         {{"q.txt", ""}, {"q.1.txt", "live"}, {"q.2.txt", "gen1"}, {"q.3.txt", "gen2"}},
         {"gen3"},
         true},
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
        for (const auto &f : c.faults)
            qztest::rotationFaults.push_back(
                {f.first, f.second >= 0 ? names[static_cast<size_t>(f.second)] : "", EBUSY});
        std::string held;
        errno = 0;
        EXPECT_EQ(logRotateChain_(names, &held), c.result);
        if (c.result != 0) {
            EXPECT_EQ(held, names[static_cast<size_t>(c.held)]);
            EXPECT_EQ(errno, EBUSY);
        }
        EXPECT_EQ(qztest::rotationRenames > 0, c.anyRename);
        // The live file that moved is made again by the logger's next open.
        if (c.result == 0)
            std::ofstream(names[0], std::ios::binary);
        std::map<std::string, std::string> numbered;
        std::vector<std::string> setAside;
        for (const auto &[name, text] : contents())
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0)
                setAside.push_back(text);
            else
                numbered[name] = text;
        EXPECT_EQ(numbered, c.after);
        EXPECT_EQ(setAside, c.setAside);
    }
}

#if !defined(_WIN32)
// Names the chain can never move, whoever runs it: a folder at a generation's name, and names
// whose aside name would pass the system's length. The chain turns before the folder (keeping
// it and what it holds as they are) and turns whole with the long names; nothing stays aside.
TEST_F(RotationChain, ANameThatCanNeverMoveEndsTheChainBeforeIt)
{
    struct Case {
        const char *what;
        std::string stem; // of q.txt, q.1.txt ...
        int folderAt;     // -1: none
        int result;
        std::map<std::string, std::string> after; // by index of the file
    };
    const std::string longStem(244, 'q'); // q.3.txt: 250 bytes
    const Case cases[] = {
        {"a folder at the oldest", "q", 3, 0, {{"0", ""}, {"1", "live"}, {"2", "gen1"}}},
        {"a folder at .2", "q", 2, 0, {{"0", ""}, {"1", "live"}, {"3", "gen3"}}},
        {"a folder at .1", "q", 1, -1, {{"0", "live"}, {"2", "gen2"}, {"3", "gen3"}}},
        {"names of 250 bytes",
         longStem,
         -1,
         0,
         {{"0", ""}, {"1", "live"}, {"2", "gen1"}, {"3", "gen2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> names;
        std::map<std::string, int> indexOf;
        for (int k = 0; k <= 3; k++) {
            const std::string file = c.stem + (k == 0 ? "" : "." + std::to_string(k)) + ".txt";
            names.push_back((dir / file).string());
            indexOf[file] = k;
            if (k == c.folderAt) {
                fs::create_directories(dir / file);
                std::ofstream(dir / file / "inside", std::ios::binary) << "kept";
            } else {
                std::ofstream(names.back(), std::ios::binary)
                    << (k == 0 ? std::string("live") : "gen" + std::to_string(k));
            }
        }
        std::string held;
        EXPECT_EQ(logRotateChain_(names, &held), c.result);
        if (c.result != 0) {
            EXPECT_EQ(held, names[1]);
            EXPECT_EQ(errno, EISDIR);
        } else {
            std::ofstream(names[0], std::ios::binary);
        }
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            ASSERT_TRUE(indexOf.count(file)) << "left beside the log: " << file;
            if (indexOf[file] == c.folderAt)
                EXPECT_EQ(readAll(e.path() / "inside"), "kept");
            else
                files[std::to_string(indexOf[file])] = readAll(e.path());
        }
        EXPECT_EQ(files, c.after);
    }
}

// A rotation that ended between its steps (its process killed once the oldest was set aside),
// then run again: what it set aside goes when it is the caller's own plain file, and every
// generation is there. Another user's file, a link or a folder by such a name stays as it is.
TEST_F(RotationChain, ARotationKilledBetweenItsStepsLeavesNothingAside)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "another user's file needs root";
    struct Case {
        const char *what;
        const char *planted; // beside the aside file left: "", "other's", "link", "folder"
    };
    const Case cases[] = {
        {"only the aside file", ""},
        {"and another user's file by such a name", "other's"},
        {"and a link by such a name", "link"},
        {"and a folder by such a name", "folder"},
    };
    static const logRotateSteps_ killedAfterAside = {
        portMayMove_,
        [](const char *from, const char *to) {
            if (std::string(to).size() > 4 &&
                std::string(to).substr(std::string(to).size() - 4) == ".old") {
                const int rc = portRename_(from, to);
                _exit(rc == 0 ? 0 : 1);
            }
            return portRename_(from, to);
        },
        portRemove_, portHoldEnds_};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<std::string> files = {"q.txt", "q.1.txt", "q.2.txt", "q.3.txt"};
        std::vector<std::string> names;
        for (size_t k = 0; k < files.size(); k++) {
            names.push_back((dir / files[k]).string());
            std::ofstream(names.back(), std::ios::binary)
                << (k == 0 ? std::string("live") : "gen" + std::to_string(k));
        }
        std::ofstream(dir / "target", std::ios::binary) << "target";
        const std::string planted = names[3] + ".Zz9Zz9Zz9Z.old";
        if (std::string(c.planted) == "other's") {
            chmod(dir.c_str(), 01777);
            ASSERT_TRUE(qztest::spareUserFile(planted));
        } else if (std::string(c.planted) == "link") {
            fs::create_symlink(dir / "target", planted);
        } else if (std::string(c.planted) == "folder") {
            fs::create_directories(planted);
        }
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            logSetRotateSteps_(&killedAfterAside);
            std::string held;
            logRotateChain_(names, &held);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not killed where meant";

        std::string held;
        EXPECT_EQ(logRotateChain_(names, &held), 0) << held;
        std::ofstream(names[0], std::ios::binary);
        std::map<std::string, std::string> expected = {{"q.txt", ""},
                                                       {"q.1.txt", "live"},
                                                       {"q.2.txt", "gen1"},
                                                       {"q.3.txt", "gen2"},
                                                       {"target", "target"}};
        std::map<std::string, std::string> seen;
        for (const auto &e : fs::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            if (file == fs::path(planted).filename().string()) {
                EXPECT_NE(*c.planted, '\0') << "the aside file stays";
                EXPECT_EQ(fs::is_symlink(e.path()), std::string(c.planted) == "link");
                EXPECT_EQ(fs::is_directory(fs::symlink_status(e.path())),
                          std::string(c.planted) == "folder");
                continue;
            }
            seen[file] = readAll(e.path());
        }
        if (*c.planted != '\0') {
            EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "what is not ours is gone";
        }
        EXPECT_EQ(seen, expected);
    }
}
#endif

// The base logger at 1 MB and three generations while a step of its chain fails for the first
// 150 messages or for all 300: the system refuses to move a held file, or the rename itself
// fails. Nothing turns while it lasts, the live file keeps every line, the next check after
// it turns once, and the waiting is said once, naming the file.
class LogRotation : public RotationChain
{
  protected:
    void SetUp() override
    {
        RotationChain::SetUp();
        qzLendLocalHostName_([]() -> const char * { return "node7"; });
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
        return (dir / (k == 0 ? std::string("qzd.log.node7.txt")
                              : "qzd.log.node7." + std::to_string(k) + ".txt"))
            .string();
    }
    static void log(int, const std::string &text)
    {
        fakeNow++;
        qz_logMsg(LOG_ERR, "%s", text.c_str());
    }
};

TEST_F(LogRotation, AStepThatFailsCostsNoGenerationAndIsSaidOnce)
{
    qztest::expectFailingStepsCostNothing([this](int k) { return name(k); }, [this] { reopen(); },
                                          log);
}

// The waiting is said again only after a rotation turned and a file is held anew; two files
// held one after the other are each said once.
TEST_F(LogRotation, TheWaitingIsSaidOncePerHeldFile)
{
    qztest::FaultySteps steps;
    const qztest::RotationRig r = qztest::faultRig([this](int k) { return name(k); }, log);
    r.put(0, "live:" + std::string(1048576, 'x') + "\n");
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
// A user's log in a folder anyone may write (sticky, as the temporary folder is), where another
// user made a file at .1, .2 or .3. The user's rotation turns the chain before that file, says
// so once naming it, and loses no line but the oldest of the chain it turns; the other user's
// file stays as it was. Root may move anything: its rotation turns whole and says nothing.
TEST_F(LogRotation, AnotherUsersFileInAStickyFolderEndsTheChainBeforeIt)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    constexpr uid_t kOther = qztest::kSpareUid + 1;
    for (int blocker = 1; blocker <= 3; blocker++) {
        for (bool asRoot : {false, true}) {
            SCOPED_TRACE("another user's file at " + std::to_string(blocker) +
                         (asRoot ? ", rotated by root" : ""));
            fs::remove_all(dir);
            fs::create_directories(dir);
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
            ASSERT_EQ(qztest::asUser(kOther, qztest::kSpareGid,
                                     [&] {
                                         std::ofstream(name(blocker)) << "other's\n";
                                         return true;
                                     }),
                      0);
            qztest::RotationRig rig = qztest::faultRig([this](int k) { return name(k); }, log);
            const auto put = rig.put;
            rig.put = [put, blocker](int k, const std::string &text) {
                if (k != blocker)
                    put(k, text);
            };
            rig.hold = rig.release = [] {};
            auto run = [&] {
                reopen();
                qztest::runRotation(rig, 0);
                return true;
            };
            if (asRoot)
                run();
            else
                ASSERT_EQ(qztest::asSpareUser(run), 0);
            const qztest::RotationSeen seen = qztest::readRotation(rig);
            EXPECT_TRUE(seen.waits.empty());
            if (asRoot) {
                EXPECT_TRUE(seen.stops.empty());
                qztest::expectOnlyOldestLost(seen);
                continue;
            }
            EXPECT_EQ(seen.stops, std::vector<std::string>{name(blocker)});
            EXPECT_EQ(readAll(name(blocker)), "other's\n");
            qztest::expectChainBeforeKeepsEveryMessage(seen, blocker);
        }
    }
}
#endif

} // namespace logrotate_test
