// The client logger: thresholds and level words, repeat folding, rotation, the error-text
// conversions, classes and name filters, the host part of the file name, and its files in
// folders other users may write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/port/port.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "base/runtime/refusal.h"
#include "orch/client/vemlogger.h"
#include "orch/foundation/vemerror.h"
#include "tests/orch/envvar.h"
#include "tests/refusedlayouts.h"
#include "tests/removetree.h"
#include "tests/rotationcase.h"
#include "tests/scratchroots.h"
#include "tests/spareuser.h"
#include "tests/scratchname.h"
#include "tests/widefolder.h"

namespace fs = std::filesystem;

namespace
{

time_t fakeNow = 1700000000;
time_t fakeClock()
{
    return fakeNow;
}

// Environment variables set for one test and put back as they were.
class ScopedEnv
{
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            setEnv(it->first.c_str(), it->second.second ? it->second.first.c_str() : nullptr);
    }
    void set(const char *name, const std::string &value)
    {
        const char *old = getenv(name);
        saved.emplace_back(name, std::make_pair(old != nullptr ? old : "", old != nullptr));
        setEnv(name, value.c_str());
    }
    // Every name the temporary directory is read from.
    void setTempDir(const fs::path &tmp)
    {
        for (const char *n : {"TMPDIR", "TMP", "TEMP"})
            set(n, tmp.string());
    }

  private:
    std::vector<std::pair<std::string, std::pair<std::string, bool>>> saved;
};

#if defined(_WIN32)
// A folder's path as the wide calls take it at any length.
fs::path anyLength(const fs::path &p)
{
    return fs::path("\\\\?\\" + p.string());
}

void removeScratch(const fs::path &dir)
{
    removeTree(anyLength(dir).wstring());
}
#else
void removeScratch(const fs::path &dir)
{
    std::error_code ec;
    fs::remove_all(dir, ec);
}
#endif

class VemLogger : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int serial = 0;
        dir = fs::temp_directory_path() / qztest::scratchName("qz_vemlogger_", serial++);
        removeScratch(dir);
        fs::create_directories(dir);
        char host[1025];
        ASSERT_EQ(logHostName(host, sizeof host), 0);
        file = dir / ("prog.log." + std::string(host) + ".txt");
        vemLogSetClock_(fakeClock);
    }
    void TearDown() override
    {
        vem_closelog();
        vemLogSetClock_(nullptr);
        logSetSyslogSink_(nullptr);
        removeScratch(dir);
    }
    void open(const char *mask, int flags = VEM_LOGF_FILE)
    {
        vem_openlog("prog", dir.string().c_str(), flags, mask);
    }
    static std::string read(const fs::path &p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string log() const { return read(file); }
    // The logger at 1 MB and three backups as a process that has just opened it finds it.
    void reopenRotating(int flags = VEM_LOGF_FILE)
    {
        vem_closelog();
        open(nullptr, flags);
        ASSERT_NE(vem_setlogrotate(1, 3), nullptr);
    }
    // Line i of a rotation case, with the clock one second on.
    static void logNext(int, const std::string &text)
    {
        fakeNow++;
        vem_log(3, "%s", text.c_str());
    }
    // The live file (0) or backup k.
    std::string generation(int k) const
    {
        const std::string s = file.string();
        return k == 0 ? s : s.substr(0, s.size() - 4) + "." + std::to_string(k) + ".txt";
    }
    // The texts of the lines, without the time, process and thread.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find("] ");
            out.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        return out;
    }
    fs::path dir;
    fs::path file;
};

// Processes writing one log at once: a suite of its own, so that its rounds run beside the
// logger's other cases.
class VemLoggerWriters : public VemLogger
{
};

TEST_F(VemLogger, NothingBeforeOpenThenThresholdsAndWords)
{
    vem_log(3, "before open");
    EXPECT_FALSE(fs::exists(file));

    open(nullptr);
    vem_log(5, "a notice");
    vem_log(3, "an error");
    vem_log(4, "a warning");
    std::string text = log();
    EXPECT_EQ(text.find("a notice"), std::string::npos);
    EXPECT_NE(text.find(" ERROR ["), std::string::npos);
    EXPECT_NE(text.find(" WARN ["), std::string::npos);
    EXPECT_EQ(texts(), (std::vector<std::string>{"an error", "a warning"}));

    struct Case {
        const char *mask;
        int threshold;
    };
    const Case cases[] = {
        {"LOG_DEBUG", 7}, {"LOG_TRACE", 8}, {"LOG_ERR", 3}, {"debug", 4}, {nullptr, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask != nullptr ? c.mask : "(null)");
        EXPECT_EQ(parseLogMask(c.mask), c.threshold);
    }
    EXPECT_STREQ(logLevelWord(8), "TRACE");
    EXPECT_STREQ(logLevelWord(9), "UNKNOWN");
    EXPECT_STREQ(logLevelWord(-1), "UNKNOWN");

    vem_closelog();
    fs::remove(file);
    open("debug");
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "vem_openlog: Incorrect AVU_LOG_MASK=debug defined, use default "
                           "LOG_WARNING"}));
    vem_closelog();
    fs::remove(file);
    open("LOG_DEBUG");
    vem_log(7, "debug line");
    vem_log(8, "trace line");
    EXPECT_EQ(texts(), (std::vector<std::string>{"debug line"}));
}

// What the recording appenders of the logger-object test received, in call order.
struct LoggerSeen {
    std::string appender;
    int level;
    std::string text;
    time_t time;
};
std::vector<LoggerSeen> loggerSeen;
std::map<vemLogAppender *, std::string> loggerNames;
int recordEvent(vemLogAppender *a, const vemLogEvent *e)
{
    loggerSeen.push_back({loggerNames[a], e->level, e->text, e->time});
    return 0;
}

TEST_F(VemLogger, LoggerObjectThresholdAndAppenderList)
{
    vemLogger *l = loggerCreate();
    ASSERT_NE(l, nullptr);
    vemLogAppender *a = vemLogAppenderNew_("a", recordEvent);
    vemLogAppender *b = vemLogAppenderNew_("b", recordEvent);
    loggerNames = {{a, "a"}, {b, "b"}};
    loggerSeen.clear();

    // Empty list: a line that passes reaches nobody.
    loggerLog(l, 3, "to nobody");
    EXPECT_TRUE(loggerSeen.empty());

    // The newest appender is called first; a line above the threshold (4) reaches none.
    ASSERT_EQ(loggerAddAppender(l, a), 0);
    ASSERT_EQ(loggerAddAppender(l, b), 0);
    loggerLog(l, 5, "a notice");
    loggerLog(l, 4, "a warning");
    ASSERT_EQ(loggerSeen.size(), 2u);
    EXPECT_EQ(loggerSeen[0].appender, "b");
    EXPECT_EQ(loggerSeen[1].appender, "a");
    for (const LoggerSeen &seen : loggerSeen) {
        EXPECT_EQ(seen.level, 4);
        EXPECT_EQ(seen.text, "a warning");
        EXPECT_EQ(seen.time, fakeNow);
    }

    // A removed appender hears nothing more; the threshold is the object's own.
    loggerSeen.clear();
    loggerRemoveAppender(l, b);
    loggerSetThreshold(l, 7);
    loggerLog(l, 7, "debug");
    loggerLog(l, 8, "trace");
    ASSERT_EQ(loggerSeen.size(), 1u);
    EXPECT_EQ(loggerSeen[0].appender, "a");
    EXPECT_EQ(loggerSeen[0].text, "debug");

    EXPECT_EQ(loggerAddAppender(l, nullptr), -1);
    EXPECT_EQ(loggerAddAppender(nullptr, a), -1);
    loggerLog(nullptr, 0, "nowhere");
    loggerLog(l, 0, nullptr);
    EXPECT_EQ(loggerSeen.size(), 1u);

    loggerFree(l);
    vemLogAppenderFree_(a);
    vemLogAppenderFree_(b);
}

TEST_F(VemLogger, OpeningAgainReplacesTheAppenderInTheList)
{
    // Each open puts one appender in the process logger's list: never two writing one line.
    open(nullptr);
    open(nullptr);
    vem_log(3, "once");
    EXPECT_EQ(texts(), (std::vector<std::string>{"once"}));
}

TEST_F(VemLogger, RepeatsFoldIntoOneNoticeStampedWithTheLastRepeat)
{
    open(nullptr);
    time_t start = fakeNow;
    for (int i = 0; i < 5; i++) {
        fakeNow = start + 10 * i;
        vem_log(3, "same %d", 1);
    }
    fakeNow = start + 60;
    vem_log(3, "other");
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"same 1", "Last message repeated 4 time(s).", "other"}));
    char stamp[64];
    ASSERT_NE(logTimeText(start + 40, stamp), nullptr);
    std::istringstream in(log());
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line.rfind(stamp, 0), 0u) << line;

    // After the window the same text is written again.
    fakeNow += 600;
    vem_log(3, "other");
    EXPECT_EQ(texts().size(), 4u);
}

TEST_F(VemLogger, RotationShiftsTheBackups)
{
    auto backup = [&](int n) {
        std::string s = file.string();
        return fs::path(s.substr(0, s.size() - 4) + "." + std::to_string(n) + ".txt");
    };
    std::ofstream(file) << std::string(1048577, 'x');
    std::ofstream(backup(1)) << "one";
    std::ofstream(backup(2)) << "two";
    std::ofstream(backup(3)) << "three";
    open(nullptr);
    ASSERT_NE(vem_setlogrotate(1, 3), nullptr);
    vem_log(3, "after rotation");
    EXPECT_EQ(fs::file_size(backup(1)), 1048577u);
    EXPECT_EQ(read(backup(2)), "one");
    EXPECT_EQ(read(backup(3)), "two");
    EXPECT_EQ(texts(), (std::vector<std::string>{"after rotation"}));

    // A small file stays; zero values are not stored.
    fakeNow += 5;
    vem_log(3, "second");
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_EQ(read(backup(2)), "one");
}

// Rotation at 1 MB and three backups while a step of the chain fails for the first 50 lines or
// for all 100 (the system refuses to move a held file, or the rename fails), with the file kept
// open or opened per line: nothing turns while it lasts, the live file keeps every line, the
// next check turns once, and the waiting is said once in the file, naming the held one.
TEST_F(VemLogger, ARotationStepThatFailsCostsNoBackupAndIsSaidOnce)
{
    auto name = [this](int k) { return generation(k); };
    for (int flags : {VEM_LOGF_FILE, VEM_LOGF_FILE | VEM_LOGF_KEEP_OPEN}) {
        SCOPED_TRACE(flags);
        qztest::expectFailingStepsCostNothing(
            name, [&] { reopenRotating(flags); }, logNext);
        vem_closelog();
        for (const auto &e : fs::directory_iterator(dir))
            fs::remove(e.path());
    }
}

TEST_F(VemLogger, AnotherOwnersFileAtABackupsNameIsAStopSaidOnce)
{
    qztest::expectAnotherOwnersFileIsAStop([this](int k) { return generation(k); },
                                           [this] { reopenRotating(); }, logNext);
}

#if !defined(_WIN32)
TEST_F(VemLogger, WhatAnotherUserPutsInAStickyFolderIsAStopBeforeItSaidOnce)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    auto name = [this](int k) { return generation(k); };
    qztest::expectOthersThingsStopTheChain(
        dir.string(), name, [this] { reopenRotating(); }, logNext);
}

TEST_F(VemLogger, TheOwnerRuleHoldsOnlyWhereOthersMayAddNames)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    qztest::expectTheOwnerRuleOnlyWhereOthersAddNames(
        dir.string(), [this](int k) { return generation(k); }, [this] { reopenRotating(); },
        logNext);
}

TEST_F(VemLogger, ALiveFileThatCannotMoveKeepsEveryLine)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "two users need root";
    qztest::expectALiveFileThatCannotMoveKeepsEveryLine(
        dir.string(), [this](int k) { return generation(k); }, [this] { reopenRotating(); },
        [](int level, long seconds, const std::string &text) {
            fakeNow += seconds;
            vem_log(level, "%s", text.c_str());
        });
}

// Two processes writing one log, each on a core shared with three busy loops: every line of both
// is kept, whole, with lines of about 250 bytes and with lines from a few bytes to the longest
// the logger takes (each reaches the file in one write of the system's append).
TEST_F(VemLoggerWriters, TwoProcessesWritingOneLogKeepEveryLine)
{
    auto name = [this](int k) { return generation(k); };
    for (bool longLines : {false, true}) {
        SCOPED_TRACE(longLines ? "long lines" : "short lines");
        qztest::expectTwoWritersKeepEveryLine(
            dir.string(), name,
            [&] {
                vem_closelog();
                open(nullptr);
                vem_setlogrotate(1, 10);
            },
            [](const std::string &text) {
                fakeNow++;
                vem_log(3, "%s", text.c_str());
            },
            longLines);
    }
}
#endif

#if !defined(_WIN32)
// Three and four processes of one owner writing one log: every line kept, no generation lost.
TEST_F(VemLoggerWriters, ThreeAndFourProcessesWritingOneLogLoseNoGeneration)
{
    qztest::expectManyWritersKeepEveryLine(
        dir.string(), [this](int k) { return generation(k); },
        [this](int generations) {
            vem_closelog();
            open(nullptr);
            vem_setlogrotate(1, generations);
        },
        [](const std::string &text) {
            fakeNow++;
            vem_log(3, "%s", text.c_str());
        });
}
#endif

#if defined(_WIN32)
// Two processes of this program writing one log, lines from a few bytes to the longest the
// logger takes: every line of both is kept, whole.
TEST_F(VemLoggerWriters, TwoProcessesWritingOneLogKeepEveryLine)
{
    qztest::expectTwoWriterProcessesKeepEveryLine(
        dir.string(), [this](int k) { return generation(k); },
        [](const std::string &folder) {
            vem_closelog();
            vem_openlog("prog", folder.c_str(), VEM_LOGF_FILE, nullptr);
            vem_setlogrotate(1, 10);
        },
        [](const std::string &text) {
            fakeNow++;
            vem_log(3, "%s", text.c_str());
        });
}
#endif

#if defined(_WIN32)
// Two processes writing one log while a third holds the turn of its appends for 5 s: every line
// of both is kept, whole, and each says once that it missed the turn.
TEST_F(VemLoggerWriters, ATurnHeldByAThirdCostsTwoWritersNoLine)
{
    qztest::expectAHeldTurnCostsNoLine(
        dir.string(), file.string(),
        [](const std::string &folder) {
            vem_closelog();
            vem_openlog("prog", folder.c_str(), VEM_LOGF_FILE, nullptr);
        },
        [](const std::string &text) {
            fakeNow++;
            vem_log(3, "%s", text.c_str());
        });
}

// Under wine, one process writing two logs (the library's and this one's) while another program
// holds the turn of the library's: the missed turn is said in that log, once each time it is
// missed, and never in this one, which another thread writes all the while.
TEST_F(VemLogger, AMissedTurnIsSaidInItsOwnLogOnly)
{
    if (!qztest::appendsTakeTurns())
        GTEST_SKIP() << "the system appends in one step: no turns";
    constexpr int kRounds = 3;
    const fs::path baseDir = dir / "base";
    fs::create_directories(baseDir);
    logResetState_();
    qz_logOpen("qzd", baseDir.string().c_str(), 0, "LOG_INFO");
    qz_logMsg(LOG_ERR, "first");
    const std::string baseLog = qz_logGetPath_();
    open(nullptr, VEM_LOGF_FILE | VEM_LOGF_KEEP_OPEN); // its lines follow each other closely
    vem_log(3, "first");
    const std::string turn = qztest::appendTurnName(baseLog);
    ASSERT_FALSE(turn.empty());
    for (int round = 1; round <= kRounds; round++) {
        qztest::TurnHolder holder(turn);
        std::atomic<bool> done{false};
        std::thread held([&] {
            qz_logMsg(LOG_ERR, "held %d %s", round, std::string(16000, 'h').c_str());
            done = true;
        });
        for (int i = 1; !done; i++) {
            fakeNow++;
            vem_log(3, "beside %d %d", round, i);
        }
        held.join();
        holder.release();
        qz_logMsg(LOG_ERR, "had %d", round); // a turn had again
    }
    logResetState_();
    EXPECT_EQ(qztest::turnNotes(qztest::readLines(fs::path(baseLog).wstring())), kRounds);
    EXPECT_EQ(qztest::turnNotes(qztest::readLines(file.wstring())), 0)
        << "a turn missed in the library's log was said in this one";
}
#endif

TEST_F(VemLogger, OnlyTheFirstErrorConversionIsReplaced)
{
    open(nullptr);
    struct Case {
        const char *format;
        std::string want;
    };
    vemerrno = 2;
    std::string client = vem_strerror(2);
    const Case cases[] = {
        {"%m and %M", "%m and " + client},
        {"%M then %M", client + " then %M"},
        {"%%M %m", "%M " + std::string(strerror(ENOENT))},
        {"%n %s", "Connection refused x%sy"},
        // Left-over conversions stay as written and read no argument.
        {"%M %n %s", client + " %n x%sy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        fs::remove(file);
        fakeNow += 1000;
        errno = ENOENT;
        portSetLastError_(10061);
        vem_log(3, c.format, "x%sy");
        ASSERT_EQ(texts().size(), 1u);
        EXPECT_EQ(texts()[0], c.want);
    }
    EXPECT_EQ(wsaErrorText(10047), nullptr);
    EXPECT_STREQ(wsaErrorText(10093), "Winsock DLL not initialized");

    fs::remove(file);
    errno = ENOENT;
    vem_logerr(3, 31, "open %s", "f");
    vem_logerr(3, 2, "read %s", "g");
    EXPECT_EQ(texts(), (std::vector<std::string>{"open f due to system error, " +
                                                     std::string(strerror(ENOENT)),
                                                 "read g, " + client}));
}

TEST_F(VemLogger, ClassesAndNameFilters)
{
    EXPECT_EQ(vem_setlogclass("LC_CONTAINER LC_ACTIVITY LC_COMM bogus"),
              unsigned(VEM_LC_CONTAINER | VEM_LC_COMM));
    EXPECT_EQ(vemLogClass, unsigned(0x102));
    EXPECT_EQ(vem_setlogclass(nullptr), 0u);
    EXPECT_EQ(vem_checklogclass("LC_PEM LC_CIPHER"), 0);
    EXPECT_EQ(vem_checklogclass("LC_PEM bogus"), -1);
    EXPECT_EQ(vem_settimelevel(-2), -2);
    EXPECT_EQ(vemTimeLevel, 0);

    open("LOG_TRACE");
    EXPECT_EQ(vem_setlogfilter(0, nullptr), -1);
    vem_logc(3, 2, "c1", "before filters");
    const vemLogFilterPair pairs[] = {{"container", "c1"}, {"alloc", "all"}, {"alloc", "a9"}};
    ASSERT_EQ(vem_setlogfilter(3, pairs), 0);
    struct Case {
        int cls;
        const char *name;
        int match;
    };
    const Case cases[] = {{0, nullptr, 1},    {2, "c1", 1}, {2, "c2", 0}, {2, "all", 1},
                          {1, "anything", 1}, {3, "c1", 0}, {6, "c1", 0}, {2, nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + (c.name != nullptr ? c.name : "(null)"));
        EXPECT_EQ(vem_logfilterMatch(c.cls, c.name), c.match);
    }
    vem_logc(3, 2, "c1", "kept");
    vem_logc(3, 2, "c2", "dropped");
    vem_logtrace(1, "x", "traced");
    EXPECT_EQ(texts(), (std::vector<std::string>{"kept", "traced"}));
}

// A link planted under the log file's name, to a file or to none, is never written through:
// the name is refused and the lines go to the temporary directory.
TEST_F(VemLogger, ALinkUnderTheFileNameIsNeverFollowed)
{
    fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep me\n";
    fs::path missing = dir / "made-through-a-link";
    fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ScopedEnv env;
    env.setTempDir(tmp);
    for (const fs::path &target : {victim, missing}) {
        SCOPED_TRACE(target.string());
        fs::remove(file);
        std::error_code ec;
        fs::create_symlink(target, file, ec);
        if (ec)
            break; // no symbolic links on this system
        open(nullptr);
        vem_log(3, "through no link");
        vem_closelog();
        EXPECT_EQ(read(victim), "keep me\n");
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_NE(read(tmp / file.filename()).find("through no link"), std::string::npos);
        fs::remove(tmp / file.filename());
    }
}

// What reached the system log, level and text of each message.
std::vector<std::pair<int, std::string>> systemLogSeen;
void systemLogSink(int level, const char *text)
{
    systemLogSeen.emplace_back(level, text);
}

// Another process's rotation moved the file kept open since the last line: the next check opens
// the name afresh and the line goes there, where the other writer's go, not to the system log.
TEST_F(VemLogger, AFileMovedByAnotherProcessesRotationIsOpenedAfresh)
{
    const fs::path first = generation(1);
    logSetSyslogSink_(systemLogSink);
    systemLogSeen.clear();
    open(nullptr, VEM_LOGF_FILE | VEM_LOGF_KEEP_OPEN);
    ASSERT_NE(vem_setlogrotate(1, 3), nullptr);
    vem_log(3, "before");
    std::error_code ec;
    fs::rename(file, first, ec);
    ASSERT_FALSE(ec) << ec.message();
    fakeNow++;
    vem_log(3, "after");
    vem_closelog();
    EXPECT_TRUE(systemLogSeen.empty()) << systemLogSeen[0].second;
    EXPECT_EQ(texts(), std::vector<std::string>{"after"});
    EXPECT_NE(read(first).find("] before"), std::string::npos) << read(first);
}

#if !defined(_WIN32)

// Folders every user may write, as the temporary directory is. Another user's file under the
// log's name, in the log directory and in the temporary one, is never appended to: each name is
// reported once on the standard error stream and the lines go to the system log until the name
// is free again. A file the logger makes there stays the caller's, so its next run appends to
// it; only outside such folders is a new file handed to avu.conf's owner.
TEST_F(VemLogger, SharedFoldersKeepTheCallersFileAndRefusedNamesGoToTheSystemLog)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path tmp = dir / "tmp";
    const fs::path conf = dir / "conf";
    fs::create_directories(tmp);
    fs::create_directories(conf);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    std::ofstream(conf / "avu.conf") << "";
    ASSERT_EQ(chown((conf / "avu.conf").c_str(), qztest::kSpareUid, qztest::kSpareGid), 0);
    ScopedEnv env;
    env.setTempDir(tmp);
    env.set("AVU_ENVDIR", conf.string());
    logSetSyslogSink_(systemLogSink);
    systemLogSeen.clear();

    const fs::path theirs[] = {file, tmp / file.filename()};
    for (const fs::path &p : theirs)
        ASSERT_TRUE(qztest::spareUserFile(p.string())) << p;
    open(nullptr);
    vem_log(3, "one");
    for (int i = 0; i < 3; i++)
        vem_log(3, "two");
    vem_log(3, "three");
    for (const fs::path &p : theirs)
        EXPECT_EQ(read(p), "") << p;
    // Each name's refusal once, in the system log where the lines go, then the lines.
    ASSERT_EQ(systemLogSeen.size(), 6u);
    const std::string spare = "user " + std::to_string(qztest::kSpareUid);
    for (int i = 0; i < 2; i++) {
        const std::string &line = systemLogSeen[static_cast<size_t>(i)].second;
        EXPECT_NE(line.find(theirs[i].string()), std::string::npos) << line;
        EXPECT_NE(line.find(spare), std::string::npos) << line;
        EXPECT_NE(line.find("others"), std::string::npos) << line;
        EXPECT_NE(line.find("system log"), std::string::npos) << line;
    }
    const std::vector<std::pair<int, std::string>> lines(systemLogSeen.begin() + 2,
                                                         systemLogSeen.end());
    EXPECT_EQ(lines,
              (std::vector<std::pair<int, std::string>>{
                  {3, "one"}, {3, "two"}, {3, "Last message repeated 2 time(s)."}, {3, "three"}}));

    // The name freed, the next line makes our own file there; the next run appends to it.
    fs::remove(file);
    vem_log(3, "four");
    vem_closelog();
    open(nullptr);
    vem_log(3, "five");
    EXPECT_EQ(texts(), (std::vector<std::string>{"four", "five"}));
    EXPECT_EQ(systemLogSeen.size(), 6u);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());

    // A log directory that others cannot write: a new file goes to avu.conf's owner.
    vem_closelog();
    fs::remove(file);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    open(nullptr);
    vem_log(3, "six");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, qztest::kSpareUid);
    EXPECT_EQ(texts(), (std::vector<std::string>{"six"}));
}

// A log directory its group may write (root's, group 0775) is shared with the group's members:
// a member's file under the log's name is never appended to; where only root's group may write,
// the file is used.
TEST_F(VemLogger, AFolderItsGroupMayWriteIsShared)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    ScopedEnv env;
    env.setTempDir(dir / "absent");
    logSetSyslogSink_(systemLogSink);
    for (const qztest::GroupFolder &c : qztest::kGroupFolders) {
        vem_closelog();
        fs::remove(file);
        ASSERT_EQ(chown(dir.c_str(), 0, c.group), 0) << c.what;
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0) << c.what;
        const std::string name = file.string();
        std::ofstream(file) << "";
        ASSERT_EQ(chown(name.c_str(), qztest::kSpareUid, qztest::kSpareGid), 0) << c.what;
        systemLogSeen.clear();
        open(nullptr);
        vem_log(3, "secret");
        if (c.shared) {
            EXPECT_EQ(log(), "") << c.what;
            ASSERT_EQ(systemLogSeen.size(), 2u) << c.what;
            EXPECT_NE(systemLogSeen[0].second.find(name), std::string::npos)
                << c.what << ": " << systemLogSeen[0].second;
            EXPECT_NE(systemLogSeen[0].second.find("group " + std::to_string(c.group)),
                      std::string::npos)
                << systemLogSeen[0].second;
            EXPECT_EQ(systemLogSeen[1], (std::pair<int, std::string>{3, "secret"})) << c.what;
        } else {
            EXPECT_EQ(texts(), (std::vector<std::string>{"secret"})) << c.what;
        }
    }
}
// Root's log in a folder of group adm, one open to all, and one an access list lets another
// user write: that user's file or link there is refused, said once in one line where the lines
// then go (the temporary folder's log when it takes them, else the system log) with the file,
// its owner and who else may write the folder. Root's own file there is used, silently.
TEST_F(VemLogger, RefusalsAreSaidOnceWhereTheLinesGo)
{
    if (!qztest::isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    const fs::path secret = dir / "secret";
    std::ofstream(secret) << "root only\n";
    const fs::path logDir = dir / "logs";
    fs::create_directories(logDir);
    const fs::path theirs = logDir / file.filename();
    const fs::path inTmp = tmp / file.filename();
    logSetSyslogSink_(systemLogSink);
    bool tmpUsable = false;
    for (const qztest::RefusedLayout &c : qztest::kRefusedLayouts) {
        // Every other layout with a temporary folder that takes the lines.
        tmpUsable = !tmpUsable;
        vem_closelog();
        fs::remove(inTmp);
        const std::string name = theirs.string();
        const qztest::Planted planted =
            qztest::plantRefused(c, logDir.string(), name, secret.string());
        if (planted == qztest::Planted::kNoLists) {
            std::cout << "skipped (no access lists here): " << c.what << "\n";
            continue;
        }
        ASSERT_EQ(planted, qztest::Planted::kDone) << c.what;
        ScopedEnv env;
        env.setTempDir(tmpUsable ? tmp : dir / "absent");
        systemLogSeen.clear();
        vem_openlog("prog", logDir.string().c_str(), VEM_LOGF_FILE, nullptr);
        qzNoteRefusal_("the caller's reason"); // still the caller's after its lines
        vem_log(3, "one");
        vem_log(3, "two");
        EXPECT_STREQ(qzLastRefusal_(), "the caller's reason") << c.what;
        qzClearRefusal_();
        vem_closelog();
        EXPECT_EQ(read(secret), "root only\n") << c.what;
        std::vector<std::string> said;
        std::vector<std::string> seen;
        if (tmpUsable) {
            std::istringstream in(read(inTmp));
            for (std::string line; std::getline(in, line);)
                seen.push_back(line);
            EXPECT_TRUE(systemLogSeen.empty()) << c.what;
        } else {
            for (const auto &e : systemLogSeen)
                seen.push_back(e.second);
        }
        for (const std::string &line : seen)
            if (line.find(name) != std::string::npos)
                said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << c.what;
        EXPECT_EQ(seen.size(), 3u) << c.what;
        EXPECT_NE(said[0].find(qztest::spareUserText()), std::string::npos)
            << c.what << ": " << said[0];
        EXPECT_NE(said[0].find(qztest::writersOf(c)), std::string::npos)
            << c.what << ": " << said[0];
        EXPECT_NE(said[0].find(tmpUsable ? "its lines go to " + tmp.string()
                                         : std::string("its lines go to the system log")),
                  std::string::npos)
            << c.what << ": " << said[0];
        if (tmpUsable) {
            EXPECT_EQ(said[0].substr(said[0].size() - file.filename().string().size() - 1),
                      "/" + file.filename().string())
                << said[0];
        }
        // Root's own file in the same folder: used, nothing said.
        fs::remove(theirs);
        systemLogSeen.clear();
        vem_openlog("prog", logDir.string().c_str(), VEM_LOGF_FILE, nullptr);
        vem_log(3, "ours");
        vem_closelog();
        EXPECT_NE(read(theirs).find("ours"), std::string::npos) << c.what;
        EXPECT_TRUE(systemLogSeen.empty()) << c.what;
    }
    removexattr(logDir.c_str(), "system.posix_acl_access");
}
#endif

#if defined(_WIN32)
// A log folder given with \\?\ (the only way past 260 characters) takes its lines in its own
// file, never in the temporary folder's.
TEST_F(VemLogger, APrefixedFolderTakesItsLines)
{
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ScopedEnv env;
    env.setTempDir(tmp);
    char host[1025];
    ASSERT_EQ(logHostName(host, sizeof host), 0);
    const std::string base = anyLength(dir).string();
    const struct {
        const char *what;
        std::string folder;
    } cases[] = {
        {"plain", base + "\\p"},
        {"with its separator at the end", base + "\\t\\"},
        {"past 260 characters", base + "\\" + std::string(120, 'a') + "\\" + std::string(150, 'b')},
    };
    for (const auto &c : cases) {
        fs::create_directories(fs::path(c.folder));
        vem_openlog("prog", c.folder.c_str(), VEM_LOGF_FILE, nullptr);
        vem_log(3, "into %s", c.what);
        vem_closelog();
        std::string name = c.folder;
        if (name.back() != '\\')
            name += '\\';
        name += "prog.log." + std::string(host) + ".txt";
        EXPECT_NE(read(fs::path(name)).find(std::string("into ") + c.what), std::string::npos)
            << c.what;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.what;
    }
}

// A log folder given with \\?\, past 260 characters too, rotates as any other: the backups shift
// inside it and the line lands in the new live file, never in the temporary folder or the
// system log.
TEST_F(VemLogger, RotationStaysInAPrefixedFolder)
{
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    ScopedEnv env;
    env.setTempDir(tmp);
    logSetSyslogSink_(systemLogSink);
    systemLogSeen.clear();
    char host[1025];
    ASSERT_EQ(logHostName(host, sizeof host), 0);
    const std::wstring top = anyLength(dir).wstring();
    const std::string big(1048576, 'x');
    for (size_t length : {0u, 300u, 600u}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        std::wstring folder = top + L"\\turn";
        if (length > 0)
            folder = qztest::folderOfLength(top, length);
        else
            CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring name = folder + L"\\prog.log." + fs::path(host).wstring();
        const std::wstring live = name + L".txt";
        const std::wstring first = name + L".1.txt";
        const std::wstring second = name + L".2.txt";
        for (const std::wstring &f : {live, first, second}) {
            FILE *out = _wfopen(f.c_str(), L"wb");
            ASSERT_NE(out, nullptr);
            fprintf(out, "%s\n", f == live ? big.c_str() : f == first ? "one" : "two");
            fclose(out);
        }
        vem_openlog("prog", qztest::inCodePage(folder).c_str(), VEM_LOGF_FILE, nullptr);
        ASSERT_NE(vem_setlogrotate(1, 2), nullptr);
        vem_log(3, "after the turn");
        vem_closelog();
        const std::vector<std::string> lines = qztest::readLines(live);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(qztest::endsWith(lines[0], "] after the turn")) << lines[0].substr(0, 100);
        const std::vector<std::string> turned = qztest::readLines(first);
        EXPECT_TRUE(turned.size() == 1 && turned[0] == big) << "the old live file is not backup 1";
        EXPECT_EQ(qztest::readLines(second), std::vector<std::string>{"one"});
        EXPECT_TRUE(qztest::namesIn(tmp.wstring()).empty());
        EXPECT_TRUE(systemLogSeen.empty()) << systemLogSeen[0].second;
        removeTree(folder);
    }
}

// Rotation at 1 MB and three backups in a plain, a "\\?\" and a share's folder named in the code
// page's own characters, while a reader holds the live file or a backup: one that does not share
// deletion costs no backup but the oldest and no line, and is said once; one that shares
// deletion changes nothing; a read-only oldest ends the chain before it.
TEST_F(VemLogger, CodePageRotationWithAHeldFile)
{
    const char *expect = getenv("QZ_EXPECT_ACP");
    if (expect != nullptr) {
        ASSERT_EQ(GetACP(), strtoul(expect, nullptr, 10)) << "the set-up's locale is not in use";
    }
    char host[1025];
    ASSERT_EQ(logHostName(host, sizeof host), 0);
    const std::wstring top = anyLength(dir).wstring();
    // A share's folder is given as "\\host\share" or "\\?\UNC\host\share".
    const qztest::ScratchShare share(L"qzvemw" + std::to_wstring(GetCurrentProcessId()),
                                     top.substr(4) + L"\\share");
    std::vector<std::pair<std::wstring, bool>> roots = {{top, false}, {top, true}};
    if (!share.root().empty()) {
        const std::wstring unc = L"\\\\?\\UNC\\" + share.root().substr(2);
        roots.insert(roots.end(), {{unc, false}, {unc, true}});
    }
    for (const std::wstring &leaf : qztest::codePageFolderNames()) {
        for (const auto &[root, prefixed] : roots) {
            const std::wstring folder = root + L"\\" + leaf;
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            const std::string given = qztest::inCodePage(qztest::givenForm(folder, prefixed));
            SCOPED_TRACE(given);
            auto file = [&](int k) {
                return "prog.log." + std::string(host) +
                       (k == 0 ? std::string() : "." + std::to_string(k)) + ".txt";
            };
            qztest::expectHeldFilesCostNothing(
                [&](int k) { return folder + L"\\" + fs::path(file(k)).wstring(); },
                [&](int k) { return given + "\\" + file(k); },
                [&] {
                    vem_closelog();
                    vem_openlog("prog", given.c_str(), VEM_LOGF_FILE, nullptr);
                    ASSERT_NE(vem_setlogrotate(1, 3), nullptr);
                },
                [](int, const std::string &text) {
                    fakeNow++;
                    vem_log(3, "%s", text.c_str());
                });
            vem_closelog();
            removeTree(folder);
        }
    }
}
#endif

TEST_F(VemLogger, HostPartOfTheFileName)
{
    char host[1025];
    ASSERT_EQ(logHostName(host, sizeof host), 0);
    for (const char *p = host; *p != '\0'; p++)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-') << host;
    EXPECT_EQ(std::string(host), fs::path(host).filename().string());
    char small[4];
    ASSERT_EQ(logHostName(small, sizeof small), 0);
    EXPECT_EQ(strncmp(small, host, 3), 0);
}

} // namespace
