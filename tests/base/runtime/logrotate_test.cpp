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

} // namespace logrotate_test
