// A logger's rotation at 1 MB (of a 64 KB megabyte) with three generations, while a file of the
// chain is held: the live file starts past its size beside three generations, 100 messages of
// 640 bytes follow, one a second, and the files are read back: a rotation's rows cost kilobytes.
// Both loggers' tests run it, on Linux with a step made to fail and on Windows with a reader
// holding the file.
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/logrotate.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/widefolder.h"
#else
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/spareuser.h"
#endif

namespace qztest
{

constexpr int kRotationMessages = 100;
constexpr int kHeldUntil = 50;             // a hold that ends part-way
constexpr long long kRotationUnit = 65536; // the megabyte of these cases
constexpr size_t kRotationText = 640;      // a message's text, its mark aside

// What the loggers gave the system log while a case ran; where systemLogFile is named, into
// that file too, so that a logger run as another user in a child of its own is heard.
inline std::vector<std::string> systemLines;
inline std::string systemLogFile;
inline void captureSystemLine(int, const char *text)
{
    systemLines.emplace_back(text);
    if (!systemLogFile.empty())
        std::ofstream(systemLogFile, std::ios::app) << text << "\n";
}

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
    std::set<std::string> system;                // the marks the system log was given
    int systemStops = 0;                         // and its stopping lines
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
    std::vector<std::string> system = systemLines;
    if (!systemLogFile.empty()) {
        system.clear();
        std::ifstream in(systemLogFile);
        for (std::string line; std::getline(in, line);)
            system.push_back(line);
    }
    for (const std::string &line : system) {
        if (line.find("log rotation stops before ") != std::string::npos)
            seen.systemStops++;
        else if (!markOf(line).empty())
            seen.system.insert(markOf(line));
    }
    return seen;
}

inline RotationSeen runRotation(const RotationRig &rig, int heldUntil)
{
    logSetRotateMegabyte_(kRotationUnit);
    systemLines.clear();
    logSetSyslogSink_(captureSystemLine);
    rig.put(0, "live:" + std::string(kRotationUnit, 'x') + "\n");
    for (int k = 1; k <= 3; k++)
        rig.put(k, "gen" + std::to_string(k) + ":\n");
    rig.hold();
    for (int i = 1; i <= kRotationMessages; i++) {
        rig.log(i, "m" + std::to_string(i) + ":" + std::string(kRotationText, 'x'));
        if (i == heldUntil)
            rig.release();
    }
    if (heldUntil >= kRotationMessages)
        rig.release();
    logSetSyslogSink_(nullptr);
    logSetRotateMegabyte_(0);
    return readRotation(rig);
}

// The chain stopped before .1: the live file cannot move, and keeps every one of count messages
// after its own first line, growing past its size (limit); the line that says why is said once
// in the file and once in the system log.
inline void expectLiveThatCannotMoveKeepsEveryLine(const RotationSeen &seen,
                                                   const std::string &live, long long limit,
                                                   int count)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(live, ec);
    ASSERT_FALSE(ec) << live;
    EXPECT_GT(static_cast<long long>(size), limit) << "the live file does not keep its lines";
    std::vector<std::string> all = {"live"};
    for (int i = 1; i <= count; i++)
        all.push_back("m" + std::to_string(i));
    EXPECT_EQ(seen.files[0], all) << "a message is not in the live file";
    EXPECT_EQ(seen.stops.size(), 1u) << "the stop is not said once in the file";
    EXPECT_EQ(seen.systemStops, 1) << "the stop is not said once in the system log";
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

// The same for a chain that had gens generations before count messages (0: none): read from
// .3 to the live file, the marks are the tail of everything written.
inline void expectOnlyOldestLostOf(const RotationSeen &seen, int gens, int count)
{
    std::vector<std::string> all;
    for (int k = gens; k >= 1; k--)
        all.push_back("gen" + std::to_string(k));
    all.push_back("live");
    for (int i = 1; i <= count; i++)
        all.push_back("m" + std::to_string(i));
    std::vector<std::string> got;
    for (int k = 3; k >= 0; k--)
        got.insert(got.end(), seen.files[static_cast<size_t>(k)].begin(),
                   seen.files[static_cast<size_t>(k)].end());
    ASSERT_LE(got.size(), all.size());
    EXPECT_EQ(got, std::vector<std::string>(all.end() - static_cast<long>(got.size()), all.end()))
        << "a message or a newer generation is lost, or out of order";
    EXPECT_GE(got.size(), 3u * 7) << "the generations do not hold the log's lines";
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
// from or to a name; or a file told as another owner's.
struct RotationFault {
    enum Step { kMayMove, kRenameFrom, kRenameTo, kOwner } step = kMayMove;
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

inline int faultyOwnedAlike(const char *path, const char *live)
{
    if (faultHits(RotationFault::kOwner, path))
        return 0;
    return portOwnedAlike_(path, live);
}

// Where a fault tells a file as another owner's, its folder is one others may add names to (as
// Windows gives a test no second owner, nor a folder the port judges so).
inline int faultyOthersAddNames(const char *live)
{
    for (const RotationFault &f : rotationFaults)
        if (f.step == RotationFault::kOwner)
            return 1;
    return portOthersAddNames_(live);
}

// A fault's EBUSY stands for a held file, a hold that ends, on every system.
inline int faultyHoldEnds(int err)
{
    return err == EBUSY || portHoldEnds_(err) != 0 ? 1 : 0;
}

// The port's own steps, as the chain takes them when no test puts in others.
inline logRotateSteps_ portRotateSteps()
{
    return {portMayMove_,  portRename_,     portRenameNoReplace_, portHoldEnds_,
            portSameFile_, portOwnedAlike_, portOthersAddNames_};
}

// The chain's steps through the fault for the life of the object.
class FaultySteps
{
  public:
    FaultySteps()
    {
        static const logRotateSteps_ steps = {
            faultyMayMove, faultyRename,     faultyRenameNoReplace, faultyHoldEnds,
            portSameFile_, faultyOwnedAlike, faultyOthersAddNames};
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

// The lines of a file; none where no plain file is there (a fifo would hold the read).
inline std::vector<std::string> fileLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A rig over files by these names whose hold turns the faults on and release off.
inline RotationRig faultRig(const std::function<std::string(int k)> &name,
                            const std::function<void(int i, const std::string &text)> &log)
{
    RotationRig r;
    r.put = [name](int k, const std::string &text) {
        std::ofstream(name(k), std::ios::binary) << text;
    };
    r.lines = [name](int k) { return fileLines(name(k)); };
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
// file) until message 50 or for all 100: nothing turns while it lasts, the next check turns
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
        for (int heldUntil : {kHeldUntil, kRotationMessages}) {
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
        for (int heldUntil : {kHeldUntil, kRotationMessages}) {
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

// Another owner's file at .1, .2 or .3, as the chain's owner step tells it (on every system, as
// Windows gives a test no second owner): the chain ends before it and says so once; the chain
// before it turns and keeps every message it can hold (the live file all, where it is .1), and
// the file there stays as it was.
inline void
expectAnotherOwnersFileIsAStop(const std::function<std::string(int k)> &name,
                               const std::function<void()> &reopen,
                               const std::function<void(int i, const std::string &text)> &log)
{
    FaultySteps steps;
    const RotationRig rig = faultRig(name, log);
    for (int at = 1; at <= 3; at++) {
        SCOPED_TRACE("another owner's file at " + std::to_string(at));
        rotationFaults = {{RotationFault::kOwner, name(at), 0, false}};
        reopen();
        const RotationSeen seen = runRotation(rig, kRotationMessages);
        EXPECT_TRUE(seen.waits.empty());
        EXPECT_EQ(seen.stops, std::vector<std::string>{name(at)});
        EXPECT_EQ(seen.files[static_cast<size_t>(at)],
                  std::vector<std::string>{"gen" + std::to_string(at)});
        if (at == 1)
            expectLiveThatCannotMoveKeepsEveryLine(seen, name(0), kRotationUnit, kRotationMessages);
        else
            expectChainBeforeKeepsEveryMessage(seen, at);
    }
}

#if !defined(_WIN32)
constexpr int kLongMessages = 330; // of 256 bytes: six rotations at 1 MB of a 16 KB megabyte
constexpr long long kLongUnit = 16384;

// The live file past its size, the caller's generations but at left (none where fresh), then
// kLongMessages messages of 256 bytes, one a second.
inline void runLong(const RotationRig &rig, int left, bool fresh)
{
    logSetRotateMegabyte_(kLongUnit);
    rig.put(0, "live:" + std::string(kLongUnit, 'x') + "\n");
    for (int k = 1; k <= 3 && !fresh; k++)
        if (k != left)
            rig.put(k, "gen" + std::to_string(k) + ":\n");
    for (int i = 1; i <= kLongMessages; i++)
        rig.log(i, "m" + std::to_string(i) + ":" + std::string(256, 'x'));
    logSetRotateMegabyte_(0);
}

// What another user leaves at a generation's name in a folder anyone may write.
enum class Left { kFile, kHardLink, kLink, kFolder, kFifo };

// The words a stop line says of it.
inline const char *leftWord(Left left)
{
    return left == Left::kFolder ? "folder"
           : left == Left::kLink ? "symbolic link"
           : left == Left::kFifo ? "fifo"
                                 : "file";
}

// Another user's thing at a name, and what it was when put there, to see that it stays so.
struct OthersThing {
    Left left = Left::kFile;
    std::string at;
    std::string second; // the other name of a hard link's file
    ino_t ino = 0;
    int lastPut = 0;

    // Puts it as user uid (a file, a link of target, ...): true when done. A process that runs
    // as a user with root kept as its saved user (asUser keepRoot) may put it too.
    bool put(uid_t uid, const std::string &target)
    {
        lastPut = asUser(uid, kSpareGid, [&] {
            switch (left) {
            case Left::kFile:
                return bool(std::ofstream(at) << "other's\n");
            case Left::kHardLink:
                return bool(std::ofstream(at) << "other's\n") &&
                       link(at.c_str(), second.c_str()) == 0;
            case Left::kLink:
                return symlink(target.c_str(), at.c_str()) == 0;
            case Left::kFolder:
                return mkdir(at.c_str(), 0755) == 0 &&
                       bool(std::ofstream(at + "/inside") << "kept");
            case Left::kFifo:
                return mkfifo(at.c_str(), 0644) == 0;
            }
            return false;
        });
        const bool made = lastPut == 0;
        struct stat st;
        if (made && lstat(at.c_str(), &st) == 0)
            ino = st.st_ino;
        return made;
    }
    void expectKept(uid_t uid) const
    {
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0) << at << " is gone";
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_ino, ino) << at << " was replaced";
        const bool kind = left == Left::kFolder ? S_ISDIR(st.st_mode)
                          : left == Left::kLink ? S_ISLNK(st.st_mode)
                          : left == Left::kFifo ? S_ISFIFO(st.st_mode)
                                                : S_ISREG(st.st_mode);
        EXPECT_TRUE(kind) << at << " changed its kind";
        const std::string inside = left == Left::kFolder ? at + "/inside" : at;
        if (left == Left::kFile || left == Left::kHardLink || left == Left::kFolder) {
            std::ifstream in(inside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                      left == Left::kFolder ? "kept" : "other's\n");
        }
        if (left == Left::kHardLink) {
            struct stat other;
            ASSERT_EQ(lstat(second.c_str(), &other), 0);
            EXPECT_EQ(other.st_ino, st.st_ino) << second << " is no longer the same file";
            EXPECT_EQ(st.st_nlink, 2u);
        }
    }
    void remove() const
    {
        std::filesystem::remove_all(at);
        if (!second.empty())
            std::filesystem::remove(second);
    }
};

// dir made afresh, open to all (01777), with a file of user other's at target, for links to
// point at.
inline void freshStickyFolder(const std::string &dir, const std::string &target, uid_t other)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    std::ofstream(target) << "t";
    ASSERT_EQ(chown(target.c_str(), other, kSpareGid), 0);
}

// The chain's steps through the port, with another user putting their thing at the name the
// rename number before of a rotation goes to (counted from the judgement of the live file),
// once, and only where that name is free.
namespace planting
{
inline OthersThing *thing = nullptr;
inline std::string live;
inline std::string target;
inline uid_t owner = 0;
inline int before = 0;
inline int renames = 0;

inline void plant(const char *to)
{
    if (thing == nullptr || ++renames != before)
        return;
    struct stat st;
    if (lstat(to, &st) == 0)
        return;
    thing->at = to;
    EXPECT_TRUE(thing->put(owner, target)) << "cannot put it at " << to << ": " << thing->lastPut;
    thing = nullptr;
}

inline int mayMove(const char *path)
{
    if (path == live)
        renames = 0;
    return portMayMove_(path);
}

inline int rename(const char *from, const char *to)
{
    plant(to);
    return portRename_(from, to);
}

inline int renameNoReplace(const char *from, const char *to)
{
    plant(to);
    return portRenameNoReplace_(from, to);
}
} // namespace planting

// A logger at 1 MB (of a 64 KB megabyte) and three generations in a folder anyone may write
// (sticky, as the temporary folder is), run by root and by a user, where another user puts a file,
// one file at two names, a symbolic link, a folder or a fifo at .1, .2 or .3: before the log
// reaches the names, or between two renames of a rotation (before its first, second or third, at
// the name the rename goes to). For both runners it is a stop before that name: the line that says
// why (naming what is there and whose) is in the log's files once, still after six rotations; the
// chain before it turns and keeps every message it can hold, and the live file stays within
// its size (but where the stop is .1, where it keeps its lines); what the other user put there
// stays as it was, where it was put. Once it goes, the chain turns whole again.
inline void expectOthersThingsStopTheChain(
    const std::string &dir, const std::function<std::string(int k)> &name,
    const std::function<void()> &reopen, const std::function<void(int i, const std::string &)> &log)
{
    namespace fs = std::filesystem;
    constexpr uid_t kOther = kSpareUid + 1;
    // An 8 KB megabyte and messages of 1 KB: 8 a generation (at least 7 kept), so that six
    // rotations cost 48 messages.
    constexpr long long kUnit = 8192;
    constexpr int kPerGeneration = 7;
    constexpr int kBefore = 48;                     // messages while it is there: six rotations
    constexpr int kAfter = 40;                      // messages once it goes: five rotations
    constexpr long long kTurned = kUnit + 2 * 1100; // a live file that turns, at most
    struct Case {
        Left left;
        int at;     // put before: where (a hard link: at and at + 1)
        int before; // put between: before this rename of a rotation (0: put before)
    };
    std::vector<Case> cases;
    for (Left left : {Left::kFile, Left::kHardLink, Left::kLink, Left::kFolder, Left::kFifo}) {
        for (int at = 1; at <= (left == Left::kHardLink ? 2 : 3); at++)
            cases.push_back({left, at, 0});
        for (int before = 1; before <= 3; before++)
            cases.push_back({left, 4 - before, before});
    }
    static const logRotateSteps_ plantingSteps = {
        planting::mayMove, planting::rename, planting::renameNoReplace, portHoldEnds_,
        portSameFile_,     portOwnedAlike_,  portOthersAddNames_};
    for (const Case &c : cases) {
        for (bool asRoot : {false, true}) {
            SCOPED_TRACE(std::string("another user's ") +
                         (c.left == Left::kHardLink ? "file of two names" : leftWord(c.left)) +
                         " at " + std::to_string(c.at) +
                         (c.before > 0 ? " put before rename " + std::to_string(c.before)
                                       : std::string(" put before")) +
                         (asRoot ? ", rotated by root" : ", rotated by a user"));
            const std::string target = dir + "/target";
            ASSERT_NO_FATAL_FAILURE(freshStickyFolder(dir, target, kOther));
            OthersThing thing;
            thing.left = c.left;
            thing.at = name(c.at);
            if (c.left == Left::kHardLink)
                thing.second = c.before > 0 ? dir + "/second" : name(c.at + 1);
            if (c.before == 0) {
                ASSERT_TRUE(thing.put(kOther, target));
            }
            // Put between: .3 is not there yet, so that the first rename moves into a free name.
            const int missing = c.before > 0 ? 3 : -1;
            RotationRig rig = faultRig(name, log);
            const auto put = rig.put;
            rig.put = [&, put](int k, const std::string &text) {
                if (k != missing &&
                    (c.before > 0 || k < c.at || k > c.at + (c.left == Left::kHardLink ? 1 : 0)))
                    put(k, text);
            };
            planting::thing = c.before > 0 ? &thing : nullptr;
            planting::live = name(0);
            planting::target = target;
            planting::owner = kOther;
            planting::before = c.before;
            logSetRotateSteps_(&plantingSteps);
            systemLines.clear();
            systemLogFile = dir + ".system";
            fs::remove(systemLogFile);
            logSetSyslogSink_(captureSystemLine);
            auto run = [&](int from, int count) {
                logSetRotateMegabyte_(kUnit);
                reopen();
                if (from == 1) {
                    rig.put(0, "live:" + std::string(kUnit, 'x') + "\n");
                    for (int k = 1; k <= 3; k++)
                        rig.put(k, "gen" + std::to_string(k) + ":\n");
                }
                for (int i = from; i < from + count; i++)
                    rig.log(i, "m" + std::to_string(i) + ":" + std::string(1024, 'x'));
                logSetRotateMegabyte_(0);
                return true;
            };
            const uid_t runner = asRoot ? 0 : kSpareUid;
            if (asRoot)
                run(1, kBefore);
            else
                ASSERT_EQ(asUser(
                              kSpareUid, kSpareGid, [&] { return run(1, kBefore); }, true),
                          0);
            // Put between two renames: where the rotation (in a child, for a user) put it.
            struct stat planted;
            ASSERT_EQ(lstat(thing.at.c_str(), &planted), 0) << "never put";
            if (c.before > 0)
                thing.ino = planted.st_ino;
            const RotationSeen seen = readRotation(rig);
            EXPECT_TRUE(seen.waits.empty());
            EXPECT_EQ(seen.stops, std::vector<std::string>{name(c.at)});
            for (const std::string &line : seen.stopLines)
                EXPECT_NE(
                    line.find(std::string(": it is another user's ") + leftWord(c.left) + " ("),
                    std::string::npos)
                    << line;
            thing.expectKept(kOther);
            struct stat live;
            ASSERT_EQ(stat(name(0).c_str(), &live), 0);
            EXPECT_EQ(live.st_uid, runner);
            if (c.at >= 2) {
                EXPECT_LE(live.st_size, kTurned) << "the live file does not turn";
                expectChainBeforeKeepsEveryMessage(seen, c.at, kBefore,
                                                   kPerGeneration * (c.at - 1));
            } else {
                expectLiveThatCannotMoveKeepsEveryLine(seen, name(0), kUnit, kBefore);
            }

            // It goes: the chain turns whole again, and the stop is no longer said.
            thing.remove();
            planting::thing = nullptr; // put once (a user's rotation ran in a child)
            systemLines.clear();
            fs::remove(systemLogFile);
            if (asRoot)
                run(kBefore + 1, kAfter);
            else
                ASSERT_EQ(asSpareUser([&] { return run(kBefore + 1, kAfter); }), 0);
            const RotationSeen after = readRotation(rig);
            EXPECT_TRUE(after.stops.empty());
            EXPECT_TRUE(after.waits.empty());
            for (int k = 0; k <= 3; k++) {
                struct stat st;
                ASSERT_EQ(lstat(name(k).c_str(), &st), 0) << name(k);
                EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == runner) << name(k);
            }
            ASSERT_EQ(stat(name(0).c_str(), &live), 0);
            EXPECT_LE(live.st_size, kTurned);
            expectChainBeforeKeepsEveryMessage(after, 4, kBefore + kAfter, kPerGeneration * 3);
            logSetRotateSteps_(nullptr);
            logSetSyslogSink_(nullptr);
            fs::remove(systemLogFile);
            systemLogFile.clear();
        }
    }
}
// Logs whose older generations have another owner for honest reasons, through a logger at 1 MB
// (of an 8 KB megabyte) and three generations, 48 messages of 1 KB (six rotations): root's log
// holding the generations a service account wrote, root appending to a live file made for a
// user (no generations: the first rotation moves that file to .1), and a user's log in the
// user's own folder holding root's older generations. In a folder only the log's writer (or
// root) may add names to (0755), every file at a generation's name is the log's: the chain
// turns as the tree before did, the live file within its size and no stop said. The same
// layouts in a folder anyone may write (01777, root's) and in one whose group may write (0775,
// a group of others): the other owner's file is a stop, said once, and stays where it was.
inline void expectTheOwnerRuleOnlyWhereOthersAddNames(
    const std::string &dir, const std::function<std::string(int k)> &name,
    const std::function<void()> &reopen, const std::function<void(int i, const std::string &)> &log)
{
    namespace fs = std::filesystem;
    constexpr uid_t kService = kSpareUid + 1;
    constexpr gid_t kOthersGroup = kSpareGid + 1;
    constexpr long long kUnit = 8192;
    constexpr int kMessages = 48;
    constexpr long long kTurned = kUnit + 2 * 1100; // a live file that turns, at most
    struct Layout {
        const char *what;
        uid_t runner;
        uid_t ownFolder; // the folder's owner where it is not 01777
        uid_t live;      // the live file's owner
        int gens;        // generations there before, of genOwner
        uid_t genOwner;
    };
    const Layout layouts[] = {
        {"root's log, the generations a service account wrote", 0, 0, 0, 3, kService},
        {"root appending to a live file made for a user", 0, 0, kSpareUid, 0, 0},
        {"a user's log in the user's own folder, root's older generations", kSpareUid, kSpareUid,
         kSpareUid, 3, 0},
    };
    struct Folder {
        const char *what;
        mode_t mode;
        bool shared;
    };
    const Folder folders[] = {
        {"0755", 0755, false}, {"01777", 01777, true}, {"0775, a group of others", 0775, true}};
    for (const Layout &l : layouts)
        for (const Folder &f : folders) {
            // Another user's live file in a folder others may write is refused before any
            // rotation: a refusal of its own, not this rule.
            if (f.shared && l.live != l.runner)
                continue;
            SCOPED_TRACE(std::string(l.what) + ", in a folder " + f.what);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const uid_t folderOwner = f.mode == 01777 ? 0 : l.ownFolder;
            ASSERT_EQ(chown(dir.c_str(), folderOwner,
                            f.mode == 0775 ? kOthersGroup : (folderOwner == 0 ? 0 : kSpareGid)),
                      0);
            ASSERT_EQ(chmod(dir.c_str(), f.mode), 0);
            const RotationRig rig = faultRig(name, log);
            rig.put(0, "live:" + std::string(kUnit, 'x') + "\n");
            ASSERT_EQ(chown(name(0).c_str(), l.live, l.live == 0 ? 0 : kSpareGid), 0);
            std::vector<ino_t> others;
            for (int k = 1; k <= l.gens; k++) {
                rig.put(k, "gen" + std::to_string(k) + ":\n");
                ASSERT_EQ(chown(name(k).c_str(), l.genOwner, l.genOwner == 0 ? 0 : kSpareGid), 0);
                struct stat st;
                ASSERT_EQ(lstat(name(k).c_str(), &st), 0);
                others.push_back(st.st_ino);
            }
            systemLines.clear();
            systemLogFile = dir + ".system"; // a user's logger runs in a child
            fs::remove(systemLogFile);
            logSetSyslogSink_(captureSystemLine);
            auto run = [&] {
                logSetRotateMegabyte_(kUnit);
                reopen();
                for (int i = 1; i <= kMessages; i++)
                    log(i, "m" + std::to_string(i) + ":" + std::string(1024, 'x'));
                logSetRotateMegabyte_(0);
                return true;
            };
            if (l.runner == 0)
                run();
            else
                ASSERT_EQ(asSpareUser(run), 0);
            logSetSyslogSink_(nullptr);
            const RotationSeen seen = readRotation(rig);
            fs::remove(systemLogFile);
            systemLogFile.clear();
            EXPECT_TRUE(seen.waits.empty());
            struct stat live;
            ASSERT_EQ(stat(name(0).c_str(), &live), 0);
            if (!f.shared) {
                EXPECT_TRUE(seen.stops.empty()) << seen.stopLines.front();
                EXPECT_LE(live.st_size, kTurned) << "the live file does not turn";
                expectOnlyOldestLostOf(seen, l.gens, kMessages);
                continue;
            }
            // The other owner's older generations: .1 is another's, a stop before it.
            EXPECT_EQ(seen.stops, std::vector<std::string>{name(1)});
            for (int k = 1; k <= l.gens; k++) {
                struct stat st;
                ASSERT_EQ(lstat(name(k).c_str(), &st), 0) << name(k);
                EXPECT_EQ(st.st_uid, l.genOwner);
                EXPECT_EQ(st.st_ino, others[static_cast<size_t>(k) - 1]) << name(k) << " moved";
                EXPECT_EQ(seen.files[static_cast<size_t>(k)],
                          std::vector<std::string>{"gen" + std::to_string(k)});
            }
            expectLiveThatCannotMoveKeepsEveryLine(seen, name(0), kUnit, kMessages);
        }
}

// A logger at 1 MB (of an 8 KB megabyte) whose live file is full, run by root and by a user in a
// folder anyone may write (01777), where another user's file, folder, link or fifo is at .1: the
// live file cannot move. Messages of errors and warnings (which a system log kept to errors
// drops), with a system log, with none on the host (it takes nothing), with a run of 25 equal
// messages, and with the clock stepped back an hour after the administrator emptied the live
// file: every message is in the live file, once and in order, the run as its first and its
// count, and the stop is said once in the file and, where there is a system log, once there.
// logAt(level, seconds, text): one message at level, with the clock moved by seconds first.
inline void expectALiveFileThatCannotMoveKeepsEveryLine(
    const std::string &dir, const std::function<std::string(int k)> &name,
    const std::function<void()> &reopen,
    const std::function<void(int level, long seconds, const std::string &text)> &logAt)
{
    namespace fs = std::filesystem;
    constexpr uid_t kOther = kSpareUid + 1;
    constexpr long long kUnit = 8192;
    constexpr int kMessages = 40;
    constexpr int kRun = 25; // equal messages, as message kRunAt
    constexpr int kRunAt = 11;
    constexpr int kEmptiedAfter = 20; // the clock case: the live file emptied, the clock back
    enum Kind { kSystemLog, kNoSystemLog, kEqualRun, kClockBack };
    const char *const kinds[] = {"with a system log", "with none on the host",
                                 "with 25 equal messages", "with the clock stepped back an hour"};
    for (Left left : {Left::kFile, Left::kFolder, Left::kLink, Left::kFifo})
        for (Kind kind : {kSystemLog, kNoSystemLog, kEqualRun, kClockBack})
            for (bool asRoot : {true, false}) {
                SCOPED_TRACE(std::string("another user's ") + leftWord(left) + " at .1, " +
                             kinds[kind] + (asRoot ? ", root's log" : ", a user's log"));
                const std::string target = dir + "/target";
                ASSERT_NO_FATAL_FAILURE(freshStickyFolder(dir, target, kOther));
                OthersThing thing;
                thing.left = left;
                thing.at = name(1);
                ASSERT_TRUE(thing.put(kOther, target));
                const RotationRig rig = faultRig(name, nullptr);
                rig.put(0, "live:" + std::string(kUnit, 'x') + "\n");
                systemLines.clear();
                systemLogFile = dir + ".system"; // a user's logger runs in a child
                fs::remove(systemLogFile);
                static const logSyslogSinkFn_ none = [](int, const char *) {};
                logSetSyslogSink_(kind == kNoSystemLog ? none : captureSystemLine);
                const uid_t runner = asRoot ? 0 : kSpareUid;
                ASSERT_EQ(chown(name(0).c_str(), runner, asRoot ? 0 : kSpareGid), 0);
                const std::string emptied = dir + ".emptied"; // the live file's marks then
                fs::remove(emptied);
                auto run = [&] {
                    logSetRotateMegabyte_(kUnit);
                    reopen();
                    for (int i = 1; i <= kMessages; i++) {
                        const std::string text = "m" + std::to_string(i) + ":" +
                                                 std::string(1024, i % 2 != 0 ? 'e' : 'w');
                        const int level = i % 2 != 0 ? 3 : 4; // an error, a warning
                        const long step = kind == kClockBack && i == kEmptiedAfter + 1 ? -3600 : 1;
                        for (int n = kind == kEqualRun && i == kRunAt ? kRun : 1; n > 0; n--)
                            logAt(level, step, text);
                        if (kind == kClockBack && i == kEmptiedAfter) {
                            std::ofstream keep(emptied);
                            for (const std::string &line : fileLines(name(0)))
                                keep << line << "\n";
                            std::ofstream(name(0), std::ios::trunc).flush();
                        }
                    }
                    logSetRotateMegabyte_(0);
                    return true;
                };
                if (asRoot)
                    run();
                else
                    ASSERT_EQ(asSpareUser(run), 0);
                logSetSyslogSink_(nullptr);
                const RotationSeen seen = readRotation(rig);
                const std::vector<std::string> emptiedLines = fileLines(emptied);
                fs::remove(emptied);
                fs::remove(systemLogFile);
                systemLogFile.clear();

                std::vector<std::string> all = {"live"};
                for (int i = 1; i <= kMessages; i++)
                    all.push_back("m" + std::to_string(i));
                std::vector<std::string> stops = seen.stopLines;
                if (kind == kClockBack) {
                    // What the live file held when it was emptied, and what it took after.
                    std::vector<std::string> before;
                    for (const std::string &line : emptiedLines) {
                        if (line.find("log rotation stops before ") != std::string::npos)
                            stops.push_back(line);
                        else if (!markOf(line).empty())
                            before.push_back(markOf(line));
                    }
                    EXPECT_EQ(before, std::vector<std::string>(all.begin(),
                                                               all.begin() + kEmptiedAfter + 1))
                        << "a message is not in the live file before it was emptied";
                    all.erase(all.begin(), all.begin() + kEmptiedAfter + 1);
                }
                EXPECT_EQ(seen.files[0], all) << "a message is not in the live file";
                if (kind == kEqualRun) {
                    int counts = 0;
                    for (const std::string &line : fileLines(name(0)))
                        counts += line.find("Last message repeated " + std::to_string(kRun - 1) +
                                            " time(s).") != std::string::npos
                                      ? 1
                                      : 0;
                    EXPECT_EQ(counts, 1) << "the run's count is not in the live file";
                }
                EXPECT_EQ(stops.size(), 1u) << "the stop is not said once in the file";
                for (const std::string &line : stops) {
                    EXPECT_NE(line.find(name(0) + " keeps its lines and grows past its size"),
                              std::string::npos)
                        << line;
                }
                if (kind != kNoSystemLog) {
                    EXPECT_EQ(seen.systemStops, 1) << "the stop is not said once in the system log";
                }
                thing.expectKept(kOther);
                struct stat live;
                ASSERT_EQ(stat(name(0).c_str(), &live), 0);
                EXPECT_EQ(live.st_uid, runner);
            }
}

#endif

// Rounds of two writers, each of 32 lines of about 250 bytes a writer: four turns of a log at a
// 4 KB megabyte. A round's rotations meet now and then; the rounds make it often.
constexpr int kWriterRounds = 80;
constexpr int kWriterLines = 32;
constexpr long long kWriterMegabyte = 4096;
// Long lines: 32 a writer, from a few bytes to the longest a logger takes (16383 bytes of text
// with its mark), about 500 KB a round, at a 96 KB megabyte: six turns, so that ten generations
// hold both writers' rounds with room for the turns of rotations that meet (each of which may
// turn a live file that holds a line or two).
constexpr int kLongWriterRounds = 20;
constexpr long long kLongWriterMegabyte = 98304;

inline int longLineLength(int i)
{
    static const int lengths[] = {3,    40,   700,   4000,  4095,  4096,  4097,  8191,
                                  8192, 8200, 12288, 12300, 13000, 15000, 16000, 16340};
    return lengths[(i - 1) % 16];
}

// Line i of writer w: its length, then that many of the writer's own letter and a bar, so that a
// piece of another line inside it or a line cut short shows.
inline std::string writerLine(int w, int i, bool longLines)
{
    const int length = longLines ? longLineLength(i) : 200;
    return "two writers w" + std::to_string(w) + " " + std::to_string(i) + " " +
           std::to_string(length) + ":" + std::string(static_cast<size_t>(length), 'a' + w) + "|";
}

// What the log's files hold of the two writers' lines: seen[w][i], how many times line i of
// writer w is there whole; the lines that are not whole; and the rotation's own lines.
struct WritersSeen {
    std::vector<std::vector<int>> seen;
    std::vector<std::string> broken;
    int rotationLines = 0;
};

inline WritersSeen readWriters(const std::function<std::vector<std::string>(int k)> &lines,
                               int generations, int perWriter, int count = 2)
{
    WritersSeen s;
    s.seen.assign(static_cast<size_t>(count),
                  std::vector<int>(static_cast<size_t>(perWriter) + 1, 0));
    for (int k = 0; k <= generations; k++) {
        for (std::string line : lines(k)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find("log rotation stops before ") != std::string::npos ||
                line.find("log rotation waits on ") != std::string::npos)
                s.rotationLines++;
            const size_t at = line.find("two writers w");
            if (at == std::string::npos)
                continue;
            int w = -1;
            int i = 0;
            int length = -1;
            int used = 0;
            const bool whole =
                sscanf(line.c_str() + at, "two writers w%d %d %d:%n", &w, &i, &length, &used) ==
                    3 &&
                used > 0 && w >= 0 && w < count && i >= 1 && i <= perWriter && length >= 0 &&
                line.size() == at + static_cast<size_t>(used) + static_cast<size_t>(length) + 1 &&
                line.compare(at + static_cast<size_t>(used), static_cast<size_t>(length),
                             std::string(static_cast<size_t>(length), 'a' + w)) == 0 &&
                line.back() == '|';
            if (whole)
                s.seen[static_cast<size_t>(w)][static_cast<size_t>(i)]++;
            else
                s.broken.push_back(line.substr(0, 120));
        }
    }
    return s;
}

// Every line of both writers whole, once, and nothing of the rotation said: true when so.
inline bool expectWritersWhole(const WritersSeen &s, const std::string &round)
{
    bool whole = s.broken.empty();
    for (const std::string &b : s.broken)
        ADD_FAILURE() << round << ": a line not whole: " << b;
    for (size_t w = 0; w < s.seen.size(); w++) {
        const std::vector<int> &got = s.seen[w];
        const long lost = std::count(got.begin() + 1, got.end(), 0);
        std::string which;
        for (size_t i = 1; i < got.size(); i++)
            which += got[i] == 0 ? " " + std::to_string(i) : "";
        EXPECT_EQ(lost, 0) << round << ": writer " << w << " lost " << lost << " of "
                           << got.size() - 1 << " lines:" << which;
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](int n) { return n > 1; }), 0)
            << round << ": a line of writer " << w << " twice";
        whole = whole && lost == 0;
    }
    EXPECT_EQ(s.rotationLines, 0) << round << ": the writers' meeting was said as a stop or a wait";
    return whole && s.rotationLines == 0;
}

#if !defined(_WIN32)

// Two writers, each a process pinned to a core it shares with three busy loops, that write
// kWriterLines lines through log in each round the parent starts (after open once).
class Writers
{
  public:
    // text(w, i): line i of writer w, of lines a round (kWriterLines lines of about 250 bytes
    // where none is given).
    Writers(const std::vector<int> &cpus, const std::function<void()> &open,
            const std::function<void(const std::string &)> &log, int lines = kWriterLines,
            const std::function<std::string(int w, int i)> &text = nullptr, int count = 2)
        : count(count)
    {
        int done[2];
        if (pipe(done) != 0)
            return;
        doneFd = done[0];
        for (int w = 0; w < count; w++) {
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
                writeRounds(cpus[static_cast<size_t>(w) % cpus.size()], open, log, lines, text, w,
                            go[0], done[1]);
            }
            close(go[0]);
            writers.push_back(pid);
            goFds.push_back(go[1]);
        }
        close(done[1]);
    }
    ~Writers()
    {
        for (int fd : goFds)
            close(fd);
        for (pid_t pid : writers)
            waitpid(pid, nullptr, 0);
        if (doneFd >= 0)
            close(doneFd);
    }
    Writers(const Writers &) = delete;
    Writers &operator=(const Writers &) = delete;

    // Runs a round: whether both writers wrote all their lines within two minutes.
    bool round()
    {
        if (writers.size() != static_cast<size_t>(count))
            return false;
        for (int fd : goFds)
            if (::write(fd, "g", 1) != 1)
                return false;
        for (int n = 0; n < count; n++) {
            pollfd p = {doneFd, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, 120000) != 1 || read(doneFd, &c, 1) != 1 || c != 'd')
                return false;
        }
        return true;
    }

  private:
    [[noreturn]] static void writeRounds(int cpu, const std::function<void()> &open,
                                         const std::function<void(const std::string &)> &log,
                                         int lines,
                                         const std::function<std::string(int w, int i)> &text,
                                         int w, int go, int done)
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
            for (int i = 1; i <= lines; i++)
                log(text ? text(w, i) : writerLine(w, i, false));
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

    int count;
    std::vector<pid_t> writers;
    std::vector<int> goFds;
    int doneFd = -1;
};

// The cores this process may run on; none where the system does not say.
inline std::vector<int> allowedCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    return cpus;
}

// Two processes write one log through a logger at 1 MB and ten generations, which hold every
// line (a small megabyte, so that it turns often); each runs on a core it shares with three
// busy loops, so that their rotations meet and stop each other part-way. In every round every
// line of both is in the log's files at the end, whole and once, their meeting says no stop or
// wait, and nothing but the chain's names is in its folder. open: the logger as a process opens
// it; log: one line, with the clock one second on, so that each line checks the size. longLines:
// lines from a few bytes to the longest a logger takes.
inline void expectTwoWritersKeepEveryLine(const std::string &dir,
                                          const std::function<std::string(int k)> &name,
                                          const std::function<void()> &open,
                                          const std::function<void(const std::string &)> &log,
                                          bool longLines = false)
{
    namespace fs = std::filesystem;
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    std::set<std::string> chain;
    for (int k = 0; k <= 10; k++)
        chain.insert(fs::path(name(k)).filename().string());
    const int rounds = longLines ? kLongWriterRounds : kWriterRounds;
    logSetRotateMegabyte_(longLines ? kLongWriterMegabyte : kWriterMegabyte);
    Writers writers(cpus, open, log, kWriterLines,
                    [longLines](int w, int i) { return writerLine(w, i, longLines); });
    int failed = 0;
    for (int round = 1; round <= rounds; round++) {
        for (const auto &e : fs::directory_iterator(dir))
            fs::remove(e.path());
        if (!writers.round()) {
            ADD_FAILURE() << "round " << round << ": a writer failed";
            break;
        }
        const WritersSeen seen =
            readWriters([&](int k) { return fileLines(name(k)); }, 10, kWriterLines);
        const bool whole = expectWritersWhole(seen, "round " + std::to_string(round));
        for (const auto &e : fs::directory_iterator(dir))
            EXPECT_TRUE(chain.count(e.path().filename().string()))
                << "round " << round << ": left beside the log: " << e.path();
        failed += whole ? 0 : 1;
    }
    logSetRotateMegabyte_(0);
    EXPECT_EQ(failed, 0) << "rounds that lost or broke lines, of " << rounds;
}

// Renames of the live file that moved it, counted across the writers' processes.
namespace liveMoves
{
inline volatile int *count = nullptr;
inline std::string live;

inline void counted(int rc, const char *from)
{
    if (rc == 0 && count != nullptr && live == from)
        __atomic_add_fetch(const_cast<int *>(count), 1, __ATOMIC_SEQ_CST);
}

inline int rename(const char *from, const char *to)
{
    const int rc = portRename_(from, to);
    counted(rc, from);
    return rc;
}

inline int renameNoReplace(const char *from, const char *to)
{
    const int rc = portRenameNoReplace_(from, to);
    counted(rc, from);
    return rc;
}
} // namespace liveMoves

constexpr int kManyGenerations = 40;
constexpr int kManyRounds = 30;

// Three and four processes of one owner write one log through a logger at 1 MB (a 4 KB
// megabyte) and forty generations, which hold every round, each on a core it shares with three
// busy loops: in every round every line of every writer is in the log's files, whole and once,
// no stop or wait is said, and there are as many generations as renames moved the live file
// (none was replaced). open(generations): the logger as a process opens it.
inline void expectManyWritersKeepEveryLine(const std::string &dir,
                                           const std::function<std::string(int k)> &name,
                                           const std::function<void(int generations)> &open,
                                           const std::function<void(const std::string &)> &log)
{
    namespace fs = std::filesystem;
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    void *shared =
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    liveMoves::count = static_cast<volatile int *>(shared);
    liveMoves::live = name(0);
    static const logRotateSteps_ counting = {
        portMayMove_,  liveMoves::rename, liveMoves::renameNoReplace, portHoldEnds_,
        portSameFile_, portOwnedAlike_,   portOthersAddNames_};
    logSetRotateMegabyte_(kWriterMegabyte);
    for (int count : {3, 4}) {
        SCOPED_TRACE(std::to_string(count) + " writers");
        Writers writers(
            cpus,
            [&] {
                logSetRotateSteps_(&counting);
                open(kManyGenerations);
            },
            log, kWriterLines, [](int w, int i) { return writerLine(w, i, false); }, count);
        int failed = 0;
        for (int round = 1; round <= kManyRounds; round++) {
            for (const auto &e : fs::directory_iterator(dir))
                fs::remove(e.path());
            *liveMoves::count = 0;
            if (!writers.round()) {
                ADD_FAILURE() << "round " << round << ": a writer failed";
                break;
            }
            const WritersSeen seen = readWriters([&](int k) { return fileLines(name(k)); },
                                                 kManyGenerations, kWriterLines, count);
            bool whole = expectWritersWhole(seen, "round " + std::to_string(round));
            int generations = 0;
            for (int k = 1; k <= kManyGenerations; k++)
                generations += fs::exists(fs::symlink_status(name(k))) ? 1 : 0;
            EXPECT_EQ(generations, *liveMoves::count)
                << "round " << round << ": generations against moves of the live file";
            whole = whole && generations == *liveMoves::count;
            failed += whole ? 0 : 1;
        }
        EXPECT_EQ(failed, 0) << "rounds that lost lines or a generation, of " << kManyRounds;
    }
    logSetRotateMegabyte_(0);
    liveMoves::count = nullptr;
    munmap(shared, sizeof(int));
}
#endif

#if defined(_WIN32)
constexpr int kWriterProcessRounds = 4;

// Two processes of this test program running the current test, each with the variable env set
// to its number (0, 1): the test's writers.
class WriterProcesses
{
  public:
    explicit WriterProcesses(const char *env)
    {
        wchar_t exe[32768];
        const DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
        if (n == 0 || n >= 32768)
            return;
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
        const std::wstring command = L"\"" + std::wstring(exe, n) + L"\" --gtest_filter=" +
                                     std::wstring(filter.begin(), filter.end());
        for (int w = 0; w < 2; w++) {
            SetEnvironmentVariableA(env, w == 0 ? "0" : "1");
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            std::wstring line = command;
            if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &si, &pi))
                break;
            CloseHandle(pi.hThread);
            pids_[started_] = pi.dwProcessId;
            writers_[started_++] = pi.hProcess;
        }
        SetEnvironmentVariableA(env, nullptr);
    }
    ~WriterProcesses() { ended(); }
    WriterProcesses(const WriterProcesses &) = delete;
    WriterProcesses &operator=(const WriterProcesses &) = delete;

    bool started() const { return started_ == 2; }
    DWORD pid(int w) const { return pids_[w]; }
    // Whether both ended within ten minutes, each with status 0; one still running is ended.
    bool ended()
    {
        const DWORD waited =
            started_ == 2 ? WaitForMultipleObjects(2, writers_, TRUE, 600000) : WAIT_FAILED;
        bool ended = started_ == 2 && waited < WAIT_OBJECT_0 + 2;
        for (int k = 0; k < started_; k++) {
            if (!ended) {
                TerminateProcess(writers_[k], 1);
                WaitForSingleObject(writers_[k], 60000);
            }
            DWORD code = 1;
            ended = ended && GetExitCodeProcess(writers_[k], &code) && code == 0;
            CloseHandle(writers_[k]);
        }
        started_ = 0;
        return ended;
    }

  private:
    HANDLE writers_[2] = {};
    DWORD pids_[2] = {};
    int started_ = 0;
};

// Windows: two processes of this test program write one log at once through a logger at 1 MB
// (a 64 KB megabyte) and ten generations, which hold every line, each kWriterLines lines from a
// few bytes to the longest a logger takes; in every round every line of both is in the log's
// files, whole and once, and their meeting says no stop or wait. The program runs as a writer
// where QZ_ROTATION_WRITER is set: it removes dir (its own), opens the logger on the parent's
// folder (open), writes its lines (log) and ends. Else dir is the log's folder.
inline void
expectTwoWriterProcessesKeepEveryLine(const std::string &dir,
                                      const std::function<std::string(int k)> &name,
                                      const std::function<void(const std::string &folder)> &open,
                                      const std::function<void(const std::string &)> &log)
{
    namespace fs = std::filesystem;
    char writer[8];
    char folder[4096];
    if (GetEnvironmentVariableA("QZ_ROTATION_WRITER", writer, sizeof writer) > 0 &&
        GetEnvironmentVariableA("QZ_ROTATION_DIR", folder, sizeof folder) > 0) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        logSetRotateMegabyte_(kLongWriterMegabyte);
        open(folder);
        for (int i = 1; i <= kWriterLines; i++)
            log(writerLine(atoi(writer), i, true));
        fflush(nullptr);
        std::_Exit(0);
    }
    SetEnvironmentVariableA("QZ_ROTATION_DIR", dir.c_str());
    int failed = 0;
    for (int round = 1; round <= kWriterProcessRounds; round++) {
        for (const auto &e : fs::directory_iterator(dir))
            fs::remove(e.path());
        WriterProcesses writers("QZ_ROTATION_WRITER");
        if (!writers.ended()) {
            ADD_FAILURE() << "round " << round << ": a writer failed";
            break;
        }
        const WritersSeen seen =
            readWriters([&](int k) { return fileLines(name(k)); }, 10, kWriterLines);
        failed += expectWritersWhole(seen, "round " + std::to_string(round)) ? 0 : 1;
    }
    SetEnvironmentVariableA("QZ_ROTATION_DIR", nullptr);
    EXPECT_EQ(failed, 0) << "rounds that lost or broke lines, of " << kWriterProcessRounds;
}
#endif

#if defined(_WIN32)
// Whether appends to one file take turns here: under wine, whose append is two steps.
inline bool appendsTakeTurns()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The name of the turn of appends to the file at path, as the loggers' writers take it; "" where
// the file cannot be asked.
inline std::string appendTurnName(const std::string &path)
{
    HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known)
        return std::string();
    char turn[96];
    snprintf(turn, sizeof turn, "Local\\qzm-append-%08lx-%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    return turn;
}

// Another program holding a turn: a thread of this one (a mutex is its holding thread's), from
// hold() until release().
class TurnHolder
{
  public:
    explicit TurnHolder(const std::string &turn)
        : held_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, turn] {
              HANDLE m = CreateMutexA(nullptr, FALSE, turn.c_str());
              WaitForSingleObject(m, INFINITE);
              SetEvent(held_);
              WaitForSingleObject(done_, INFINITE);
              ReleaseMutex(m);
              CloseHandle(m);
          })
    {
        WaitForSingleObject(held_, INFINITE);
    }
    ~TurnHolder()
    {
        release();
        CloseHandle(held_);
        CloseHandle(done_);
    }
    void release()
    {
        SetEvent(done_);
        if (thread_.joinable())
            thread_.join();
    }
    TurnHolder(const TurnHolder &) = delete;
    TurnHolder &operator=(const TurnHolder &) = delete;

  private:
    HANDLE held_;
    HANDLE done_;
    std::thread thread_;
};

// The lines of a log that say a turn was missed, of the process pid (any where pid is 0).
inline int turnNotes(const std::vector<std::string> &lines, unsigned long pid = 0)
{
    int n = 0;
    for (const std::string &line : lines)
        if (line.find("held the turn of appends") != std::string::npos &&
            (pid == 0 || line.find(" " + std::to_string(pid) + ":") != std::string::npos ||
             line.find("[" + std::to_string(pid) + ":") != std::string::npos))
            n++;
    return n;
}

constexpr int kTurnLines = 1500; // a writer's lines of 300 bytes

// Under wine: two processes of this test program write kTurnLines lines each into one log while
// this one holds the turn of its appends from before their first line for 5 s, and until both
// have lines in the file (they went without it). Every line of both is in the log, whole and
// once, and each writer says the missed turn once in the log. The program runs as a writer where
// QZ_TURN_WRITER is set: it opens the logger on the parent's folder (open), waits for the start,
// writes its lines (log) and ends. Else dir is the log's folder and live its file.
inline void expectAHeldTurnCostsNoLine(const std::string &dir, const std::string &live,
                                       const std::function<void(const std::string &folder)> &open,
                                       const std::function<void(const std::string &)> &log)
{
    namespace fs = std::filesystem;
    char writer[8];
    char folder[4096];
    char go[64];
    if (GetEnvironmentVariableA("QZ_TURN_WRITER", writer, sizeof writer) > 0 &&
        GetEnvironmentVariableA("QZ_TURN_DIR", folder, sizeof folder) > 0 &&
        GetEnvironmentVariableA("QZ_TURN_GO", go, sizeof go) > 0) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        open(folder);
        HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, go);
        if (start == nullptr || WaitForSingleObject(start, 120000) != WAIT_OBJECT_0)
            std::_Exit(2);
        for (int i = 1; i <= kTurnLines; i++)
            log("two writers w" + std::string(writer) + " " + std::to_string(i) +
                " 300:" + std::string(300, 'a' + atoi(writer)) + "|");
        fflush(nullptr);
        std::_Exit(0);
    }
    if (!appendsTakeTurns())
        GTEST_SKIP() << "the system appends in one step: no turns";
    std::ofstream(live, std::ios::binary).flush();
    const std::string turn = appendTurnName(live);
    ASSERT_FALSE(turn.empty());
    const std::string goName = "Local\\qz-turn-go-" + std::to_string(GetCurrentProcessId());
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_NE(start, nullptr);
    SetEnvironmentVariableA("QZ_TURN_DIR", dir.c_str());
    SetEnvironmentVariableA("QZ_TURN_GO", goName.c_str());
    std::optional<WriterProcesses> writers;
    {
        TurnHolder holder(turn);
        writers.emplace("QZ_TURN_WRITER");
        for (const char *name : {"QZ_TURN_DIR", "QZ_TURN_GO"})
            SetEnvironmentVariableA(name, nullptr);
        SetEvent(start);
        // Held 5 s, and until each writer has put a line without it (bounded: a writer that
        // failed puts none).
        Sleep(5000);
        for (int waited = 0; writers->started() && waited < 120; waited++) {
            const std::vector<std::string> lines = fileLines(live);
            auto wrote = [&](int w) {
                const std::string mark = "two writers w" + std::to_string(w) + " ";
                return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
                    return l.find(mark) != std::string::npos;
                });
            };
            if (wrote(0) && wrote(1))
                break;
            Sleep(1000);
        }
    }
    const bool ended = writers->ended();
    CloseHandle(start);
    ASSERT_TRUE(ended) << "a writer failed";
    const std::vector<std::string> lines = fileLines(live);
    const WritersSeen seen = readWriters([&](int) { return lines; }, 0, kTurnLines);
    expectWritersWhole(seen, "a turn held 5 s");
    for (int w = 0; w < 2; w++)
        EXPECT_EQ(turnNotes(lines, writers->pid(w)), 1)
            << "writer " << w << " did not say once that it missed the turn";
}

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
// (until message 50) and by one that does (for all 100), against no reader at all: the first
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
            const int heldUntil = shareDelete ? kRotationMessages : kHeldUntil;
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
