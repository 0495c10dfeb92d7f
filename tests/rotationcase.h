// A logger's rotation at 1 MB with three generations, while a file of the chain is held: the
// live file starts past its size beside three generations, 300 messages of 4 KB follow, one a
// second, and the files are read back. Both loggers' tests run it, on Linux with a step made
// to fail and on Windows with a reader holding the file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/logrotate.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/widefolder.h"
#else
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/spareuser.h"
#endif

namespace qztest
{

constexpr int kRotationMessages = 300;

struct RotationRig {
    // The live file (0) or a generation (1..3): written whole, and read as lines.
    std::function<void(int k, const std::string &text)> put;
    std::function<std::vector<std::string>(int k)> lines;
    // Message number i, with the clock one second on.
    std::function<void(int i, const std::string &text)> log;
    // Holding the file under test starts before the first message and ends after heldUntil.
    std::function<void()> hold;
    std::function<void()> release;
};

struct RotationSeen {
    std::vector<std::vector<std::string>> files; // the marks of the live file and .1 to .3
    std::vector<std::string> waits;              // the files the waiting lines named
    std::vector<std::string> stops;              // the files the stopping lines named
    std::vector<std::string> stopLines;          // and those lines
};

// The mark a line carries ("live", "gen2", "m17"), or "" for a line of the logger's own.
inline std::string markOf(const std::string &line)
{
    const size_t colon = line.find(':', line.rfind(' ') == std::string::npos ? 0 : line.rfind(' '));
    if (colon == std::string::npos)
        return std::string();
    const size_t from = line.rfind(' ', colon);
    const std::string mark = line.substr(from == std::string::npos ? 0 : from + 1,
                                         colon - (from == std::string::npos ? 0 : from + 1));
    const bool known = mark == "live" || (mark.size() == 4 && mark.rfind("gen", 0) == 0) ||
                       (mark.size() > 1 && mark[0] == 'm' &&
                        mark.find_first_not_of("0123456789", 1) == std::string::npos);
    return known ? mark : std::string();
}

// The files as a rotation left them.
inline RotationSeen readRotation(const RotationRig &rig)
{
    RotationSeen seen;
    for (int k = 0; k <= 3; k++) {
        seen.files.emplace_back();
        for (const std::string &line : rig.lines(k)) {
            bool said = false;
            for (auto [text, named] : {std::make_pair("log rotation waits on ", &seen.waits),
                                       std::make_pair("log rotation stops before ", &seen.stops)}) {
                const std::string what = text;
                const size_t at = line.find(what);
                if (at != std::string::npos) {
                    if (named == &seen.stops)
                        seen.stopLines.push_back(line.substr(at));
                    named->push_back(
                        line.substr(at + what.size(), line.find(": ", at) - at - what.size()));
                    said = true;
                }
            }
            if (!said && !markOf(line).empty())
                seen.files.back().push_back(markOf(line));
        }
    }
    return seen;
}

inline RotationSeen runRotation(const RotationRig &rig, int heldUntil)
{
    rig.put(0, "live:" + std::string(1048576, 'x') + "\n");
    for (int k = 1; k <= 3; k++)
        rig.put(k, "gen" + std::to_string(k) + ":\n");
    rig.hold();
    for (int i = 1; i <= kRotationMessages; i++) {
        rig.log(i, "m" + std::to_string(i) + ":" + std::string(4096, 'x'));
        if (i == heldUntil)
            rig.release();
    }
    if (heldUntil >= kRotationMessages)
        rig.release();
    return readRotation(rig);
}

// Every message is in some file, and no generation is lost but the oldest: read from .3 to
// the live file, the marks are the tail of everything ever written, whole files lost only at
// its head.
inline void expectOnlyOldestLost(const RotationSeen &seen)
{
    std::vector<std::string> all = {"gen3", "gen2", "gen1", "live"};
    for (int i = 1; i <= kRotationMessages; i++)
        all.push_back("m" + std::to_string(i));
    std::vector<std::string> got;
    for (int k = 3; k >= 0; k--)
        got.insert(got.end(), seen.files[k].begin(), seen.files[k].end());
    ASSERT_LE(got.size(), all.size());
    const std::vector<std::string> tail(all.end() - static_cast<long>(got.size()), all.end());
    EXPECT_EQ(got, tail) << "a message or a newer generation is lost, or out of order";
}

// The chain before a name that can never move (at blocker), read from its oldest to the live
// file: the tail of everything written there (count messages), holding at least the last least
// of them (every one by default).
inline void expectChainBeforeKeepsEveryMessage(const RotationSeen &seen, int blocker,
                                               int count = kRotationMessages, int least = -1)
{
    std::vector<std::string> all;
    for (int k = blocker - 1; k >= 1; k--)
        all.push_back("gen" + std::to_string(k));
    all.push_back("live");
    for (int i = 1; i <= count; i++)
        all.push_back("m" + std::to_string(i));
    std::vector<std::string> got;
    for (int k = blocker - 1; k >= 0; k--)
        got.insert(got.end(), seen.files[k].begin(), seen.files[k].end());
    ASSERT_GE(got.size(), static_cast<size_t>(least < 0 ? count : least)) << "a message is lost";
    ASSERT_LE(got.size(), all.size());
    EXPECT_EQ(got, std::vector<std::string>(all.end() - static_cast<long>(got.size()), all.end()))
        << "a message or a newer generation is lost, or out of order";
}

// The files after a hold that ended after message heldUntil: nothing turned while it lasted,
// the next check turned once and the oldest alone went.
inline std::vector<std::vector<std::string>> heldLayout(int heldUntil)
{
    auto messages = [](int from, int to) {
        std::vector<std::string> m;
        for (int i = from; i <= to; i++)
            m.push_back("m" + std::to_string(i));
        return m;
    };
    if (heldUntil >= kRotationMessages) {
        std::vector<std::string> live = messages(1, kRotationMessages);
        live.insert(live.begin(), "live");
        return {live, {"gen1"}, {"gen2"}, {"gen3"}};
    }
    std::vector<std::string> first = messages(1, heldUntil);
    first.insert(first.begin(), "live");
    return {messages(heldUntil + 1, kRotationMessages), first, {"gen1"}, {"gen2"}};
}

// A step of the chain that fails while its fault is on: the judgement of a file, or its rename
// from or to a name.
struct RotationFault {
    enum Step { kMayMove, kRenameFrom, kRenameTo } step = kMayMove;
    std::string path;
    int err = EACCES;
    bool on = true;
};
inline std::vector<RotationFault> rotationFaults;
inline int rotationRenames = 0; // renames tried

inline bool faultHits(RotationFault::Step step, const std::string &path)
{
    for (const RotationFault &f : rotationFaults) {
        if (!f.on || f.step != step)
            continue;
        if (path == f.path) {
            errno = f.err;
            return true;
        }
    }
    return false;
}

inline int faultyMayMove(const char *path)
{
    if (faultHits(RotationFault::kMayMove, path))
        return -1;
    return portMayMove_(path);
}

inline int faultyRename(const char *from, const char *to)
{
    rotationRenames++;
    if (faultHits(RotationFault::kRenameFrom, from) || faultHits(RotationFault::kRenameTo, to))
        return -1;
    return portRename_(from, to);
}

inline int faultyRenameNoReplace(const char *from, const char *to)
{
    rotationRenames++;
    if (faultHits(RotationFault::kRenameFrom, from) || faultHits(RotationFault::kRenameTo, to))
        return -1;
    return portRenameNoReplace_(from, to);
}

// A fault's EBUSY stands for a held file, a hold that ends, on every system.
inline int faultyHoldEnds(int err)
{
    return err == EBUSY || portHoldEnds_(err) != 0 ? 1 : 0;
}

// The port's own steps, as the chain takes them when no test puts in others.
inline logRotateSteps_ portRotateSteps()
{
    return {portMayMove_, portRename_, portRenameNoReplace_, portHoldEnds_};
}

// The chain's steps through the fault for the life of the object.
class FaultySteps
{
  public:
    FaultySteps()
    {
        static const logRotateSteps_ steps = {faultyMayMove, faultyRename, faultyRenameNoReplace,
                                              faultyHoldEnds};
        rotationFaults.clear();
        rotationRenames = 0;
        logSetRotateSteps_(&steps);
    }
    ~FaultySteps()
    {
        logSetRotateSteps_(nullptr);
        rotationFaults.clear();
    }
    FaultySteps(const FaultySteps &) = delete;
    FaultySteps &operator=(const FaultySteps &) = delete;
};

// A rig over files by these names whose hold turns the faults on and release off.
inline RotationRig faultRig(const std::function<std::string(int k)> &name,
                            const std::function<void(int i, const std::string &text)> &log)
{
    RotationRig r;
    r.put = [name](int k, const std::string &text) {
        std::ofstream(name(k), std::ios::binary) << text;
    };
    r.lines = [name](int k) {
        std::vector<std::string> lines;
        std::ifstream in(name(k), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    r.log = log;
    r.hold = [] {
        for (RotationFault &f : rotationFaults)
            f.on = true;
    };
    r.release = [] {
        for (RotationFault &f : rotationFaults)
            f.on = false;
    };
    return r;
}

// The files after a rename onto generation k failed for all the messages (a failure that
// passes): the renames before it stay done, the live file keeps every line.
inline std::vector<std::vector<std::string>> movedLayout(int k)
{
    std::vector<std::vector<std::string>> files = heldLayout(kRotationMessages);
    for (int j = 3; j > k; j--)
        files[static_cast<size_t>(j)] = {"gen" + std::to_string(j - 1)};
    if (k < 3)
        files[static_cast<size_t>(k)].clear();
    return files;
}

// Runs the rotation with each file's judgement failing (the system refusing to move a held
// file) until message 150 or for all 300: nothing turns while it lasts, the next check turns
// once and the waiting is said once, naming the file. Then with the rename onto each
// generation failing as a failure that passes does (a held file, an I/O error, a full disk):
// what moved before it stays moved, the live file keeps its lines, the wait is said once naming
// the file that did not move, and the next check after it fills the gap: no generation is lost
// but the oldest. reopen: the logger as a process that has just opened it finds it.
inline void
expectFailingStepsCostNothing(const std::function<std::string(int k)> &name,
                              const std::function<void()> &reopen,
                              const std::function<void(int i, const std::string &text)> &log)
{
    FaultySteps steps;
    const RotationRig rig = faultRig(name, log);
    reopen();
    const RotationSeen free = runRotation(rig, 0);
    expectOnlyOldestLost(free);
    EXPECT_TRUE(free.waits.empty());
    for (int k = 0; k <= 3; k++) {
        for (int heldUntil : {150, kRotationMessages}) {
            SCOPED_TRACE("held " + std::to_string(k) + " until " + std::to_string(heldUntil));
            rotationFaults = {{RotationFault::kMayMove, name(k), EBUSY, false}};
            reopen();
            const RotationSeen seen = runRotation(rig, heldUntil);
            expectOnlyOldestLost(seen);
            EXPECT_EQ(seen.files, heldLayout(heldUntil));
            EXPECT_EQ(seen.waits, std::vector<std::string>{name(k)});
        }
    }
    const int errs[] = {EBUSY, EIO, ENOSPC};
    for (int k = 1; k <= 3; k++) {
        for (int heldUntil : {150, kRotationMessages}) {
            const int err = errs[(k + heldUntil) % 3];
            SCOPED_TRACE("no rename onto " + std::to_string(k) + " (" + strerror(err) + ") until " +
                         std::to_string(heldUntil));
            rotationFaults = {{RotationFault::kRenameTo, name(k), err, false}};
            reopen();
            const RotationSeen seen = runRotation(rig, heldUntil);
            expectOnlyOldestLost(seen);
            EXPECT_EQ(seen.files,
                      heldUntil < kRotationMessages ? heldLayout(heldUntil) : movedLayout(k));
            EXPECT_EQ(seen.waits, std::vector<std::string>{name(k - 1)});
        }
    }
}

#if !defined(_WIN32)
constexpr int kLongMessages = 330; // of 16 KB: six rotations at 1 MB

// What another user left at a generation's name in a folder anyone may write.
enum class Left { kFile, kFolder, kLink };

inline const char *leftWord(Left left)
{
    return left == Left::kFile ? "file" : left == Left::kFolder ? "folder" : "link";
}

// The live file past its size, the caller's generations but at left (none where fresh), then
// kLongMessages messages of 16 KB, one a second.
inline void runLong(const RotationRig &rig, int left, bool fresh)
{
    rig.put(0, "live:" + std::string(1048576, 'x') + "\n");
    for (int k = 1; k <= 3 && !fresh; k++)
        if (k != left)
            rig.put(k, "gen" + std::to_string(k) + ":\n");
    for (int i = 1; i <= kLongMessages; i++)
        rig.log(i, "m" + std::to_string(i) + ":" + std::string(16384, 'x'));
}

// A logger at 1 MB and three generations in a folder anyone may write (sticky, as the
// temporary folder is), where another user put a file, a folder or a link at .1, .2 or .3.
// A user's rotation turns the chain before it and loses no message there; root's moves what it
// may move along like any generation and ends the chain before a folder where a file must go
// (two generations of its messages stay and the live file keeps its size). Either way the
// line that says why is in the log's files once, still after six rotations, and what another
// user put there stays as it was but where root moved it.
inline void expectStickyRotation(const std::string &dir,
                                 const std::function<std::string(int k)> &name,
                                 const std::function<void()> &reopen,
                                 const std::function<void(int i, const std::string &)> &log)
{
    namespace fs = std::filesystem;
    constexpr uid_t kOther = kSpareUid + 1;
    for (Left left : {Left::kFile, Left::kFolder, Left::kLink}) {
        for (int at = 1; at <= 3; at++) {
            for (bool asRoot : {false, true}) {
                for (bool fresh : {false, true}) {
                    // Root moves another user's file or link as its own: once is enough.
                    if ((fresh && !(asRoot && left == Left::kFolder)) ||
                        (asRoot && left != Left::kFolder && at != 2))
                        continue;
                    SCOPED_TRACE(std::string("another user's ") + leftWord(left) + " at " +
                                 std::to_string(at) + (asRoot ? ", rotated by root" : "") +
                                 (fresh ? ", no generation yet" : ""));
                    fs::remove_all(dir);
                    fs::create_directories(dir);
                    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
                    const std::string target = dir + "/target";
                    ASSERT_EQ(asUser(kOther, kSpareGid,
                                     [&] {
                                         std::ofstream(target) << "other's\n";
                                         if (left == Left::kFile)
                                             std::ofstream(name(at)) << "other's\n";
                                         else if (left == Left::kFolder)
                                             return mkdir(name(at).c_str(), 0755) == 0 &&
                                                    bool(std::ofstream(name(at) + "/inside")
                                                         << "kept");
                                         else
                                             return symlink(target.c_str(), name(at).c_str()) == 0;
                                         return true;
                                     }),
                              0);
                    RotationRig rig = faultRig(name, log);
                    const auto put = rig.put;
                    rig.put = [put, at](int k, const std::string &text) {
                        if (k != at)
                            put(k, text);
                    };
                    auto run = [&] {
                        reopen();
                        runLong(rig, at, fresh);
                        return true;
                    };
                    if (asRoot)
                        run();
                    else
                        ASSERT_EQ(asSpareUser(run), 0);
                    const RotationSeen seen = readRotation(rig);
                    EXPECT_TRUE(seen.waits.empty());
                    struct stat live;
                    ASSERT_EQ(stat(name(0).c_str(), &live), 0);
                    if (!asRoot) {
                        EXPECT_EQ(seen.stops, std::vector<std::string>{name(at)});
                        for (const std::string &line : seen.stopLines)
                            EXPECT_NE(
                                line.find(std::string(": it is another user's ") +
                                          (left == Left::kLink ? "symbolic link" : leftWord(left)) +
                                          " ("),
                                std::string::npos)
                                << line;
                        struct stat st;
                        ASSERT_EQ(lstat(name(at).c_str(), &st), 0);
                        EXPECT_EQ(st.st_uid, kOther);
                        if (left == Left::kFolder) {
                            EXPECT_TRUE(S_ISDIR(st.st_mode));
                            std::ifstream in(name(at) + "/inside");
                            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
                        } else {
                            EXPECT_EQ(S_ISLNK(st.st_mode), left == Left::kLink);
                            std::ifstream in(name(at));
                            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                                      "other's\n");
                        }
                        expectChainBeforeKeepsEveryMessage(seen, at, kLongMessages,
                                                           at == 1 ? kLongMessages : 64);
                        continue;
                    }
                    // Root: no generation but the oldest lost, and the live file within its
                    // size (one message past it at most).
                    EXPECT_LE(live.st_size, 1048576 + 2 * 16500);
                    int withMessages = 0;
                    for (int k = 1; k <= 3; k++)
                        withMessages += !seen.files[k].empty() && seen.files[k][0][0] == 'm';
                    if (left != Left::kFolder) {
                        EXPECT_TRUE(seen.stops.empty());
                        expectChainBeforeKeepsEveryMessage(seen, 4, kLongMessages, 64 * 3);
                        continue;
                    }
                    int folderAt = 0;
                    for (int k = 1; k <= 3; k++)
                        if (fs::is_directory(fs::symlink_status(name(k))))
                            folderAt = k;
                    ASSERT_NE(folderAt, 0) << "the folder is gone";
                    EXPECT_EQ(seen.stops, std::vector<std::string>{name(folderAt)});
                    for (const std::string &line : seen.stopLines)
                        EXPECT_NE(line.find(": it is a folder ("), std::string::npos) << line;
                    std::ifstream in(name(folderAt) + "/inside");
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
                    expectChainBeforeKeepsEveryMessage(seen, folderAt, kLongMessages, 64);
                    EXPECT_GE(withMessages + (fresh ? 0 : 1), 2)
                        << "fewer than two generations of root's messages";
                }
            }
        }
    }
}
#endif

#if !defined(_WIN32)
// Rounds of two writers, each of 32 lines of about 250 bytes a writer: four turns of a log at a
// 4 KB megabyte. A round's rotations meet now and then; the rounds make it often.
constexpr int kWriterRounds = 80;
constexpr int kWriterLines = 32;
constexpr long long kWriterMegabyte = 4096;

// Two writers, each a process pinned to a core it shares with three busy loops, that write
// kWriterLines lines through log in each round the parent starts (after open once).
class TwoWriters
{
  public:
    TwoWriters(const std::vector<int> &cpus, const std::function<void()> &open,
               const std::function<void(const std::string &)> &log)
    {
        int done[2];
        if (pipe(done) != 0)
            return;
        doneFd = done[0];
        for (int w = 0; w < 2; w++) {
            int go[2];
            if (pipe(go) != 0)
                break;
            const pid_t pid = fork();
            if (pid < 0) {
                close(go[0]);
                close(go[1]);
                break;
            }
            if (pid == 0) {
                close(go[1]);
                close(done[0]);
                for (int fd : goFds)
                    close(fd); // the writer before's: it ends when the parent closes it
                writeRounds(cpus[static_cast<size_t>(w) % cpus.size()], open, log, w, go[0],
                            done[1]);
            }
            close(go[0]);
            writers.push_back(pid);
            goFds.push_back(go[1]);
        }
        close(done[1]);
    }
    ~TwoWriters()
    {
        for (int fd : goFds)
            close(fd);
        for (pid_t pid : writers)
            waitpid(pid, nullptr, 0);
        if (doneFd >= 0)
            close(doneFd);
    }
    TwoWriters(const TwoWriters &) = delete;
    TwoWriters &operator=(const TwoWriters &) = delete;

    // Runs a round: whether both writers wrote all their lines within two minutes.
    bool round()
    {
        if (writers.size() != 2)
            return false;
        for (int fd : goFds)
            if (::write(fd, "g", 1) != 1)
                return false;
        for (int n = 0; n < 2; n++) {
            pollfd p = {doneFd, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, 120000) != 1 || read(doneFd, &c, 1) != 1 || c != 'd')
                return false;
        }
        return true;
    }

  private:
    [[noreturn]] static void writeRounds(int cpu, const std::function<void()> &open,
                                         const std::function<void(const std::string &)> &log, int w,
                                         int go, int done)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(3);
        const pid_t writer = getpid();
        pid_t loops[3];
        for (pid_t &loop : loops) {
            loop = fork();
            if (loop == 0) {
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != writer)
                    _exit(0);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
        }
        open();
        char c = 0;
        while (read(go, &c, 1) == 1) {
            for (int i = 1; i <= kWriterLines; i++)
                log("two writers w" + std::to_string(w) + " " + std::to_string(i) + ":" +
                    std::string(200, 'x'));
            if (::write(done, "d", 1) != 1)
                break;
        }
        for (pid_t loop : loops) {
            if (loop > 0) {
                kill(loop, SIGKILL);
                waitpid(loop, nullptr, 0);
            }
        }
        _exit(0);
    }

    std::vector<pid_t> writers;
    std::vector<int> goFds;
    int doneFd = -1;
};

// Two processes write one log through a logger at 1 MB and ten generations, which hold every
// line (a small megabyte, so that it turns often); each runs on a core it shares with three
// busy loops, so that their rotations meet and stop each other part-way. In every round every
// line of both is in the log's files at the end, and nothing but the chain's names is in its
// folder. open: the logger as a process opens it; log: one line, with the clock one second on,
// so that each line checks the size.
inline void expectTwoWritersKeepEveryLine(const std::string &dir,
                                          const std::function<std::string(int k)> &name,
                                          const std::function<void()> &open,
                                          const std::function<void(const std::string &)> &log)
{
    namespace fs = std::filesystem;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    ASSERT_FALSE(cpus.empty());
    std::set<std::string> chain;
    for (int k = 0; k <= 10; k++)
        chain.insert(fs::path(name(k)).filename().string());
    logSetRotateMegabyte_(kWriterMegabyte);
    TwoWriters writers(cpus, open, log);
    int failed = 0;
    for (int round = 1; round <= kWriterRounds; round++) {
        for (const auto &e : fs::directory_iterator(dir))
            fs::remove(e.path());
        if (!writers.round()) {
            ADD_FAILURE() << "round " << round << ": a writer failed";
            break;
        }
        std::vector<std::vector<int>> seen(2, std::vector<int>(kWriterLines + 1, 0));
        for (int k = 0; k <= 10; k++) {
            std::ifstream in(name(k), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find("two writers w");
                int w = -1;
                int i = 0;
                if (at != std::string::npos &&
                    sscanf(line.c_str() + at, "two writers w%d %d:", &w, &i) == 2 && w >= 0 &&
                    w < 2 && i >= 1 && i <= kWriterLines)
                    seen[static_cast<size_t>(w)][static_cast<size_t>(i)]++;
            }
        }
        bool whole = true;
        for (int w = 0; w < 2; w++) {
            const std::vector<int> &got = seen[static_cast<size_t>(w)];
            const long lost = std::count(got.begin() + 1, got.end(), 0);
            EXPECT_EQ(lost, 0) << "round " << round << ": writer " << w << " lost " << lost
                               << " of " << kWriterLines << " lines";
            EXPECT_EQ(std::count_if(got.begin(), got.end(), [](int n) { return n > 1; }), 0)
                << "round " << round << ": a line of writer " << w << " twice";
            whole = whole && lost == 0;
        }
        for (const auto &e : fs::directory_iterator(dir))
            EXPECT_TRUE(chain.count(e.path().filename().string()))
                << "round " << round << ": left beside the log: " << e.path();
        failed += whole ? 0 : 1;
    }
    logSetRotateMegabyte_(0);
    EXPECT_EQ(failed, 0) << "rounds that lost lines, of " << kWriterRounds;
}
#endif

#if defined(_WIN32)
// A reader as a viewer or tail holds a file: sharing read and write, and deletion or not.
class HeldReader
{
  public:
    void hold(const std::wstring &path, bool shareDelete)
    {
        const DWORD share =
            FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
        h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the reader cannot open the file";
    }
    void release()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    ~HeldReader() { release(); }

  private:
    HANDLE h = INVALID_HANDLE_VALUE;
};

// The rig over files named in UTF-16, with a reader holding file held (-1: none).
inline RotationRig wideRig(const std::function<std::wstring(int k)> &name,
                           const std::function<void(int i, const std::string &text)> &log,
                           HeldReader *reader, int held, bool shareDelete)
{
    RotationRig r;
    r.put = [name](int k, const std::string &text) {
        FILE *f = _wfopen(name(k).c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    };
    r.lines = [name](int k) { return readLines(name(k)); };
    r.log = log;
    r.hold = [=] {
        if (held >= 0)
            reader->hold(name(held), shareDelete);
    };
    r.release = [reader] { reader->release(); };
    return r;
}

// A "\\?\" folder as given to a logger: as it is, or in its plain form ("\\?\UNC\h\s" as
// "\\h\s").
inline std::wstring givenForm(const std::wstring &folder, bool prefixed)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (prefixed)
        return folder;
    return folder.compare(0, unc.size(), unc) == 0 ? L"\\\\" + folder.substr(unc.size())
                                                   : folder.substr(4);
}

// A folder name in the code page's own characters: 1252's accents, 932's kana and CJK (a
// second byte 0x5C), or in 65001 a script that has no ANSI code page.
inline std::vector<std::wstring> codePageFolderNames()
{
    std::vector<std::wstring> names;
    for (const wchar_t *n : {L"rot\u00e9t\u00e9", L"rot\u8868\u30bd", L"rot\u0939\u093f"})
        if (!inCodePageOrNone(n).empty())
            names = {n};
    return names;
}

// Nothing beside the generations of name: "name.*" matches name itself too, so only longer
// names count.
inline void expectNothingAside(const std::function<std::wstring(int k)> &name)
{
    for (int k = 1; k <= 3; k++) {
        WIN32_FIND_DATAW found;
        const std::wstring gen = name(k);
        const std::wstring leaf = gen.substr(gen.find_last_of(L"\\") + 1);
        HANDLE list = FindFirstFileW((gen + L".*").c_str(), &found);
        if (list == INVALID_HANDLE_VALUE)
            continue;
        do
            if (std::wstring(found.cFileName) != leaf)
                ADD_FAILURE() << "left beside the log: " << inCodePage(found.cFileName);
        while (FindNextFileW(list, &found));
        FindClose(list);
    }
}

// Runs the rotation with each file of the chain held by a reader that does not share deletion
// (until message 150) and by one that does (for all 300), against no reader at all: the first
// costs nothing but the oldest and is said once, naming the file; the second changes nothing
// but where the held file is the oldest, which a rename cannot replace while it is open: there
// the rotation waits, said once.
// given(k): the name as the logger was given it, in the code page; name(k) the wide name.
inline void expectHeldFilesCostNothing(const std::function<std::wstring(int k)> &name,
                                       const std::function<std::string(int k)> &given,
                                       const std::function<void()> &reopen,
                                       const std::function<void(int i, const std::string &)> &log)
{
    HeldReader reader;
    reopen();
    const RotationSeen free = runRotation(wideRig(name, log, &reader, -1, false), 0);
    expectOnlyOldestLost(free);
    EXPECT_TRUE(free.waits.empty());
    for (int k = 0; k <= 3; k++) {
        for (bool shareDelete : {false, true}) {
            SCOPED_TRACE("reader on " + std::to_string(k) +
                         (shareDelete ? ", sharing deletion" : ""));
            reopen();
            const int heldUntil = shareDelete ? kRotationMessages : 150;
            const RotationSeen seen =
                runRotation(wideRig(name, log, &reader, k, shareDelete), heldUntil);
            expectOnlyOldestLost(seen);
            if (shareDelete && k <= 1) {
                EXPECT_EQ(seen.files, free.files);
                EXPECT_TRUE(seen.waits.empty());
            } else if (shareDelete) {
                // An open file moves, but a rename cannot replace it: the rotation waits once
                // the held file is the oldest, which .2 is after the first turn.
                std::vector<std::vector<std::string>> layout = heldLayout(kRotationMessages);
                if (k == 2) {
                    layout[0].erase(layout[0].begin());
                    layout[1] = {"live"};
                    layout[2] = {"gen1"};
                    layout[3] = {"gen2"};
                }
                EXPECT_EQ(seen.files, layout);
                EXPECT_EQ(seen.waits, std::vector<std::string>{given(3)});
            } else {
                EXPECT_EQ(seen.files, heldLayout(heldUntil));
                EXPECT_EQ(seen.waits, std::vector<std::string>{given(k)});
            }
        }
    }
    // A read-only oldest can be moved but never replaced: the chain ends before it, said once,
    // and nothing is left beside the log.
    SCOPED_TRACE("a read-only oldest");
    reopen();
    RotationRig rig = wideRig(name, log, &reader, -1, false);
    rig.hold = [&] { SetFileAttributesW(name(3).c_str(), FILE_ATTRIBUTE_READONLY); };
    rig.release = [] {};
    const RotationSeen seen = runRotation(rig, kRotationMessages);
    SetFileAttributesW(name(3).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(seen.waits.empty());
    EXPECT_EQ(seen.stops, std::vector<std::string>{given(3)});
    EXPECT_EQ(seen.files[3], std::vector<std::string>{"gen3"});
    expectChainBeforeKeepsEveryMessage(seen, 3);
    expectNothingAside(name);
    // Files named as an earlier version's aside files are no generations: plain, read-only or
    // a hard link to a file elsewhere, they stay with their marks, and so does a folder.
    SCOPED_TRACE("named as aside files");
    reopen();
    rig = wideRig(name, log, &reader, -1, false);
    const std::wstring plain = name(3) + L".AbCdEfGhIj.old";
    const std::wstring readOnly = name(2) + L".2024121705.old";
    const std::wstring linked = name(1) + L".Zz9Zz9Zz9Z.old";
    const std::wstring folder = name(1) + L".Aaaaaaaaaa.old";
    const std::wstring live = name(0);
    const std::wstring target = live.substr(0, live.find_last_of(L"\\") + 1) + L"target.bin";
    auto put = [](const std::wstring &path, const char *text) {
        FILE *out = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(out, nullptr);
        fputs(text, out);
        fclose(out);
    };
    rig.hold = [&] {
        put(plain, "plain\n");
        put(readOnly, "read-only\n");
        ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
        put(target, "linked\n");
        ASSERT_TRUE(CreateHardLinkW(linked.c_str(), target.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    };
    const RotationSeen after = runRotation(rig, kRotationMessages);
    expectOnlyOldestLost(after);
    EXPECT_TRUE(after.waits.empty());
    EXPECT_TRUE(after.stops.empty());
    EXPECT_EQ(readLines(plain), std::vector<std::string>{"plain"});
    EXPECT_EQ(readLines(readOnly), std::vector<std::string>{"read-only"});
    EXPECT_NE(GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(readLines(linked), std::vector<std::string>{"linked"});
    HANDLE h = CreateFileW(linked.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    EXPECT_TRUE(h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::wstring &f : {plain, readOnly, linked, target})
        DeleteFileW(f.c_str());
    RemoveDirectoryW(folder.c_str());
    expectNothingAside(name);
}
#endif

} // namespace qztest
