// A logger's rotation at 1 MB with three generations, while a file of the chain is held: the
// live file starts past its size beside three generations, 300 messages of 4 KB follow, one a
// second, and the files are read back. Both loggers' tests run it, on Linux with a step made
// to fail and on Windows with a reader holding the file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/logrotate.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/widefolder.h"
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
// file: the tail of everything written there, every message in it.
inline void expectChainBeforeKeepsEveryMessage(const RotationSeen &seen, int blocker)
{
    std::vector<std::string> all;
    for (int k = blocker - 1; k >= 1; k--)
        all.push_back("gen" + std::to_string(k));
    all.push_back("live");
    for (int i = 1; i <= kRotationMessages; i++)
        all.push_back("m" + std::to_string(i));
    std::vector<std::string> got;
    for (int k = blocker - 1; k >= 0; k--)
        got.insert(got.end(), seen.files[k].begin(), seen.files[k].end());
    ASSERT_GE(got.size(), static_cast<size_t>(kRotationMessages)) << "a message is lost";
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

// A step of the chain that fails while its fault is on: the judgement of a file, its rename
// from or to a name, or the remove of the oldest set aside (any name ending ".old").
struct RotationFault {
    enum Step { kMayMove, kRenameFrom, kRenameTo, kRemoveAside } step = kMayMove;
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
        if (step == RotationFault::kRemoveAside
                ? path.size() > 4 && path.compare(path.size() - 4, 4, ".old") == 0
                : path == f.path) {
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

inline int faultyRemove(const char *path)
{
    if (faultHits(RotationFault::kRemoveAside, path))
        return -1;
    return portRemove_(path);
}

// A fault's EBUSY stands for a held file, a hold that ends, on every system.
inline int faultyHoldEnds(int err)
{
    return err == EBUSY || portHoldEnds_(err) != 0 ? 1 : 0;
}

// The chain's steps through the fault for the life of the object.
class FaultySteps
{
  public:
    FaultySteps()
    {
        static const logRotateSteps_ steps = {faultyMayMove, faultyRename, faultyRemove,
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

// Runs the rotation with each file's judgement (the system refusing to move a held file) or
// rename failing until message 150 or for all 300: nothing turns while it lasts, the next
// check turns once and the waiting is said once, naming the file. The oldest set aside and not
// removed changes nothing against no fault at all. reopen: the logger as a process that has
// just opened it finds it.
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
    for (RotationFault::Step step : {RotationFault::kMayMove, RotationFault::kRenameFrom}) {
        for (int k = 0; k <= 3; k++) {
            for (int heldUntil : {150, kRotationMessages}) {
                SCOPED_TRACE((step == RotationFault::kMayMove ? "held " : "no rename of ") +
                             std::to_string(k) + " until " + std::to_string(heldUntil));
                rotationFaults = {{step, name(k), EBUSY, false}};
                reopen();
                const RotationSeen seen = runRotation(rig, heldUntil);
                expectOnlyOldestLost(seen);
                EXPECT_EQ(seen.files, heldLayout(heldUntil));
                EXPECT_EQ(seen.waits, std::vector<std::string>{name(k)});
            }
        }
    }
    SCOPED_TRACE("no remove of the oldest set aside");
    rotationFaults = {{RotationFault::kRemoveAside, "", EACCES, false}};
    reopen();
    const RotationSeen seen = runRotation(rig, kRotationMessages);
    EXPECT_EQ(seen.files, free.files);
    EXPECT_TRUE(seen.waits.empty());
}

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
// costs nothing but the oldest and is said once, naming the file; the second changes nothing.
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
            if (shareDelete) {
                EXPECT_EQ(seen.files, free.files);
                EXPECT_TRUE(seen.waits.empty());
            } else {
                EXPECT_EQ(seen.files, heldLayout(heldUntil));
                EXPECT_EQ(seen.waits, std::vector<std::string>{given(k)});
            }
        }
    }
    // A read-only oldest can be moved but never removed: the chain ends before it, said once,
    // and nothing is left set aside beside the log.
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
    // What a rotation that ended between its steps set aside goes at the next one where it is
    // the caller's own file, a read-only one too; a folder by such a name stays.
    SCOPED_TRACE("left aside by an ended rotation");
    reopen();
    rig = wideRig(name, log, &reader, -1, false);
    const std::wstring plain = name(3) + L".AbCdEfGhIj.old";
    const std::wstring readOnly = name(2) + L".Zz9Zz9Zz9Z.old";
    const std::wstring folder = name(1) + L".Aaaaaaaaaa.old";
    rig.hold = [&] {
        for (const std::wstring &f : {plain, readOnly}) {
            FILE *out = _wfopen(f.c_str(), L"wb");
            ASSERT_NE(out, nullptr);
            fclose(out);
        }
        SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    };
    const RotationSeen after = runRotation(rig, kRotationMessages);
    expectOnlyOldestLost(after);
    EXPECT_TRUE(after.waits.empty());
    EXPECT_TRUE(after.stops.empty());
    EXPECT_EQ(GetFileAttributesW(plain.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(readOnly.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    RemoveDirectoryW(folder.c_str());
    expectNothingAside(name);
}
#endif

} // namespace qztest
