// Reading the event log while the daemon switches it and an archiver removes old copies: every
// record is read exactly once, or the records lost with a removed copy are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "batch/events/evplat.h"
#include "batch/events/evsearch.h"
#include "evtest_util.h"
#include "base/runtime/pathjoin.h"

namespace
{

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kRemovedOpenFilesKeepTheirName = true;
// Under wine every look at a file goes through the wine server: a storm of switches there is
// shorter, with a pause after each, so that readers see the copies hold still at times.
constexpr int kStormSwitches = 100;
constexpr auto kStormPause = std::chrono::milliseconds(10);
#else
constexpr bool kRemovedOpenFilesKeepTheirName = false;
constexpr int kStormSwitches = 300;
constexpr auto kStormPause = std::chrono::microseconds(300);
#endif
// Well under the half second a reader waits for a switch held up at a gap where it cannot tell
// one from a removal.
constexpr auto kSlowSwitch = std::chrono::milliseconds(200);

std::string switchAccept(int job)
{
    return "\"JOB_START_ACCEPT\" \"7.06\" " + std::to_string(1000 + job) + " " +
           std::to_string(job) + " 1 1 0\n";
}

std::string switchLines(const std::vector<int> &jobs)
{
    std::string text;
    for (int j : jobs)
        text += switchAccept(j);
    return text;
}

// "<job>" of a record read, or "error <n>".
std::string switchSeen(const logRec *r)
{
    return r != nullptr ? std::to_string(r->eventLog.jobStartAcceptLog.jobId)
                        : "error " + std::to_string(qzberrno);
}

// What is wrong with what a reading said of the records it missed: each miss is told, and a
// count of copies removed unread is told only for a miss. Where the copies newer than a removed
// one were removed as well, or made and removed before it looked, the reader cannot count them
// and says only that some may be skipped: that stands with or without a miss.
std::string lossVerdict(bool missed, const std::vector<std::string> &said)
{
    bool counted = false;
    bool uncounted = false;
    for (const std::string &line : said) {
        const bool skipped = line.find("skipped") != std::string::npos;
        const bool atLeast = line.find("(at least") != std::string::npos;
        counted = counted || (skipped && !atLeast);
        uncounted = uncounted || (skipped && atLeast);
    }
    if (missed && !counted && !uncounted)
        return " records missed without a word;";
    if (counted && !missed)
        return " a loss claimed where none was;";
    return "";
}

// The two readers that step from file to file: the window reader and the job search (all jobs).
struct SwitchReader {
    const char *name;
    std::function<logRec *(eventLogHandle *, int *)> read;
};
const SwitchReader kSwitchReaders[] = {
    {"qzb_getelogrec", [](eventLogHandle *h, int *n) { return qzb_getelogrec(h, n); }},
    {"qzbGetNextJobEvent",
     [](eventLogHandle *h, int *n) { return qzbGetNextJobEvent(h, n, 0, nullptr, nullptr); }},
};

// An event directory that is switched the way the daemon does it: the live file's first line
// (its first record's offset, written wide) is overwritten in place with the switch time, every
// copy is renamed one number up, the live file becomes copy 1, and a new live file is made.
class SwitchingLog : public ::testing::Test
{
  public:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("qzev_switch_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path file(int number) const
    {
        return dir_ / (number == 0 ? "qzb.events" : "qzb.events." + std::to_string(number));
    }
    void write(int number, const std::string &text, bool append = false)
    {
        std::ofstream(file(number), std::ios::binary | (append ? std::ios::app : std::ios::trunc))
            << text;
    }
    void copy(int number, const std::vector<int> &jobs, int when)
    {
        write(number, "#" + std::to_string(when) + "\n" + switchLines(jobs));
    }
    void makeLive(const std::vector<int> &jobs) { write(0, "#0000000012\n" + switchLines(jobs)); }
    void append(const std::vector<int> &jobs) { write(0, switchLines(jobs), true); }
    int copies() const
    {
        int n = 0;
        while (fs::exists(file(n + 1)))
            n++;
        return n;
    }
    // The live file becomes copy 1 stamped when; no new live file yet. False where an open file
    // cannot be renamed.
    bool moveLiveAway(int when)
    {
        {
            std::fstream live(file(0), std::ios::binary | std::ios::in | std::ios::out);
            char stamp[16];
            snprintf(stamp, sizeof stamp, "#%010d", when);
            live.write(stamp, 11);
            if (!live)
                return false;
        }
        std::error_code ec;
        for (int b = copies(); b >= 1 && !ec; b--) {
            // A copy removed while a reader held it (Windows keeps its name until then) may be
            // gone by the time it is renamed: nothing is left to move.
            if (fs::rename(file(b), file(b + 1), ec); ec && !fs::exists(file(b)))
                ec.clear();
        }
        if (!ec)
            fs::rename(file(0), file(1), ec);
        return !ec;
    }
    // One part of a switch: files from down to to (0: the live file) each renamed one number up.
    bool moveUp(int from, int to)
    {
        std::error_code ec;
        for (int b = from; b >= to && !ec; b--)
            fs::rename(file(b), file(b + 1), ec);
        return !ec;
    }
    bool switchLog(int when, const std::vector<int> &jobs)
    {
        if (!moveLiveAway(when))
            return false;
        makeLive(jobs);
        return true;
    }
    // Removes the copies past the newest keep, as an archiver does.
    bool archive(int keep)
    {
        std::error_code ec;
        for (int b = copies(); b > keep && !ec; b--) {
            // Counted while a reader held it removed, and gone once the reader let it go.
            if (fs::remove(file(b), ec); ec && !fs::exists(file(b)))
                ec.clear();
        }
        return !ec;
    }
    eventLogHandle *open(int *lineNum)
    {
        eventLogSpec spec{};
        snprintf(spec.eventDir, sizeof spec.eventDir, "%s", dir_.string().c_str());
        spec.endTime = 1 << 30;
        return qzb_openelog(&spec, lineNum);
    }
    // Everything the reader gives until the end, and the end's error.
    static void readOn(const SwitchReader &reader, eventLogHandle *h, int *lineNum,
                       std::vector<std::string> *got)
    {
        for (logRec *r; (r = reader.read(h, lineNum)) != nullptr;)
            got->push_back(switchSeen(r));
        got->push_back(switchSeen(nullptr));
    }
    void fresh()
    {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Copy 2 (stamped 100) with jobs 1 and 2, copy 1 (stamped 200) with 3 and 4, the live file
    // with 5 and 6.
    void threeFiles()
    {
        fresh();
        copy(2, {1, 2}, 100);
        copy(1, {3, 4}, 200);
        makeLive({5, 6});
    }
    fs::path dir_;
};

// The switches and removals between the reads of one scripted case; false where this platform
// cannot rename or remove a file that is open.
using SwitchScript = std::function<bool(SwitchingLog &)>;

TEST_F(SwitchingLog, ACopyRemovedOrRestampedWhileItIsReadLosesNothingElse)
{
    // Copy 2 (stamped 100) holds jobs 1 and 2, copy 1 (stamped 200) 3 and 4, the live file 5
    // and 6; the script runs once the reader has read up to before.
    struct Case {
        const char *name;
        int before;
        SwitchScript between;
        std::vector<std::string> rest;
        const char *gap; // the gap logged, or nullptr
    } cases[] = {
        {"the copy being read removed after one switch",
         1,
         [](SwitchingLog &t) { return t.switchLog(300, {7}) && t.archive(2); },
         {"2", "3", "4", "5", "6", "7", "error 47"},
         nullptr},
        {"two switches, each followed by a removal",
         1,
         [](SwitchingLog &t) {
             return t.switchLog(300, {7}) && t.archive(2) && t.switchLog(400, {8}) && t.archive(2);
         },
         {"2", "5", "6", "7", "8", "error 47"},
         "1 newer event file(s) of the window were removed before they were read and are "
         "skipped"},
        {"the copy being read and the next one removed, no switch",
         1,
         [](SwitchingLog &t) { return t.archive(0); },
         {"2", "5", "6", "error 47"},
         "1 newer event file(s) of the window were removed before they were read and are "
         "skipped"},
        {"two switches in the second copy 1 was stamped",
         3,
         [](SwitchingLog &t) { return t.switchLog(200, {7}) && t.switchLog(200, {8}); },
         {"4", "5", "6", "7", "8", "error 47"},
         nullptr},
    };
    for (const SwitchReader &reader : kSwitchReaders) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            threeFiles();
            evtest::LogCapture log;
            int lineNum = 0;
            eventLogHandle *h = open(&lineNum);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->curOpenFile, 2);
            for (int job = 1; job <= c.before; job++)
                EXPECT_EQ(switchSeen(reader.read(h, &lineNum)), std::to_string(job));
            if (!c.between(*this)) {
                qzb_freeelog(h);
                GTEST_SKIP() << "an open file cannot be renamed or removed here";
            }
            std::vector<std::string> got;
            readOn(reader, h, &lineNum, &got);
            EXPECT_EQ(got, c.rest);
            bool logged = false;
            for (const std::string &line : log.lines())
                logged = logged || line.find("skipped") != std::string::npos;
            if (c.gap != nullptr) {
                // Where a removed file keeps its name while it is open (Windows), the next switch
                // renames it on: the gap is told under the name it has then.
                const std::string head = "followEventFileSwitch_: event file <" + dir_.string() +
                                         QZ_PATH_SEP "qzb.events.";
                const std::string tail = "> was removed while it was read; " + std::string(c.gap);
                bool told = false;
                for (const std::string &line : log.lines())
                    told =
                        told || (line.rfind(head, 0) == 0 && line.size() > tail.size() &&
                                 line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
                EXPECT_TRUE(told) << head << "2" << tail << "\n"
                                  << testing::PrintToString(log.lines());
            } else {
                EXPECT_FALSE(logged);
            }
            qzb_freeelog(h);
        }
    }
}

TEST_F(SwitchingLog, AReaderWaitsForASwitchHeldUpHalfWayHoweverLong)
{
    // Copy 2 holds jobs 1 and 2, copy 1 jobs 3 and 4, the live file 5 and 6; the reader reads
    // job 1, then a writer switches part of the way and stops there while the reader reads to
    // the end; then it completes the switch (with job 8 in the new live file).
    struct Case {
        const char *name;
        SwitchScript half;
        SwitchScript rest;
        std::vector<std::string> whileHeld;
    } cases[] = {
        {"the copy being read removed, then a switch held up after the older copies moved",
         [](SwitchingLog &t) { return t.switchLog(300, {7}) && t.archive(2) && t.moveUp(2, 2); },
         [](SwitchingLog &t) {
             t.moveUp(1, 0);
             t.makeLive({8});
             return true;
         },
         {"2", "3", "4", "error 47"}},
        {"a switch held up right after it moved the copy being read",
         [](SwitchingLog &t) { return t.moveUp(2, 2); },
         [](SwitchingLog &t) {
             t.moveUp(1, 0);
             t.makeLive({7, 8});
             return true;
         },
         {"2", "error 47"}},
        {"a switch held up right after it moved the copy next to the one being read",
         [](SwitchingLog &t) { return t.moveUp(2, 1); },
         [](SwitchingLog &t) {
             t.moveUp(0, 0);
             t.makeLive({7, 8});
             return true;
         },
         {"2", "3", "4", "error 47"}},
    };
    if (kRemovedOpenFilesKeepTheirName)
        GTEST_SKIP() << "where a removed open file keeps its name, a switch held up longer than "
                        "a reader waits cannot be told from a removal";
    for (const SwitchReader &reader : kSwitchReaders) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            threeFiles();
            evtest::LogCapture log;
            int lineNum = 0;
            eventLogHandle *h = open(&lineNum);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(switchSeen(reader.read(h, &lineNum)), "1");
            ASSERT_TRUE(c.half(*this));
            std::vector<std::string> got;
            readOn(reader, h, &lineNum, &got);
            // Looked at again much later, the switch still where it stopped.
            readOn(reader, h, &lineNum, &got);
            EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), c.whileHeld);
            EXPECT_EQ(got.back(), "error 47");
            got.clear();
            ASSERT_TRUE(c.rest(*this));
            readOn(reader, h, &lineNum, &got);
            std::vector<std::string> all = c.whileHeld;
            all.pop_back();
            all.insert(all.end(), got.begin(), got.end());
            EXPECT_EQ(all,
                      (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "error 47"}));
            for (const std::string &line : log.lines())
                EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
            qzb_freeelog(h);
        }
    }
}

TEST_F(SwitchingLog, AReaderOpenedWhileASwitchMovesTheCopiesReadsEveryCopy)
{
    // A switch has moved copies 1 and 2 up to 2 and 3 and not yet the live file: number 1 is
    // missing when the reader opens. The switch completes once the reader has read before.
    for (const SwitchReader &reader : kSwitchReaders) {
        for (int before = 0; before <= 4; before++) {
            SCOPED_TRACE(std::string(reader.name) + ", switch completed after " +
                         std::to_string(before) + " records");
            fresh();
            copy(3, {1, 2}, 100);
            copy(2, {3, 4}, 200);
            makeLive({5, 6, 7});
            evtest::LogCapture log;
            int lineNum = 0;
            eventLogHandle *h = open(&lineNum);
            ASSERT_NE(h, nullptr);
            std::vector<std::string> got;
            for (int i = 0; i < before; i++)
                got.push_back(switchSeen(reader.read(h, &lineNum)));
            if (!switchLog(300, {8})) {
                qzb_freeelog(h);
                GTEST_SKIP() << "an open file cannot be renamed here";
            }
            readOn(reader, h, &lineNum, &got);
            EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8",
                                                     "error 47"}));
            for (const std::string &line : log.lines())
                EXPECT_EQ(line.find("removed"), std::string::npos) << line;
            qzb_freeelog(h);
        }
    }
}

TEST_F(SwitchingLog, AReaderOfTheLiveFileFollowsItAcrossSwitches)
{
    for (const SwitchReader &reader : kSwitchReaders) {
        SCOPED_TRACE(reader.name);
        fresh();
        makeLive({1, 2});
        int lineNum = 0;
        eventLogHandle *h = open(&lineNum);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->curOpenFile, 0);
        std::vector<std::string> got;
        readOn(reader, h, &lineNum, &got);
        // Written just before the switch, then the live file moved away: the old file is
        // finished, and until the new live file exists the read ends there.
        append({3});
        if (!moveLiveAway(300)) {
            qzb_freeelog(h);
            GTEST_SKIP() << "an open file cannot be renamed here";
        }
        readOn(reader, h, &lineNum, &got);
        makeLive({4, 5});
        readOn(reader, h, &lineNum, &got);
        // A second switch, the first copy moving on to copy 2.
        append({6});
        ASSERT_TRUE(switchLog(400, {7}));
        readOn(reader, h, &lineNum, &got);
        append({8});
        readOn(reader, h, &lineNum, &got);
        EXPECT_EQ(got,
                  (std::vector<std::string>{"1", "2", "error 47", "3", "error 47", "4", "5",
                                            "error 47", "6", "7", "error 47", "8", "error 47"}));
        EXPECT_EQ(h->curOpenFile, 0);
        EXPECT_EQ(h->lastOpenFile, -1);
        qzb_freeelog(h);
    }
}

TEST_F(SwitchingLog, AWriterThatSwitchesWhileThePortalPollsLosesAndRepeatsNothing)
{
    // Every record of a writer that switches every few records is read once, in order, by a
    // reader that polls the live file; with an archiver keeping few copies, a reader left
    // behind may lose copies, but then says how many.
    constexpr int kRecords = 240;
    for (const int keep : {1000, 2}) {
        // Wine lets a removed file that is still open be opened by its name and renamed back
        // to life, which Windows refuses: removal by the archiver is only tried where it
        // behaves as on the real systems.
        if (keep < 1000 && kRemovedOpenFilesKeepTheirName)
            continue;
        SCOPED_TRACE("copies kept: " + std::to_string(keep));
        fresh();
        makeLive({});
        int lineNum = 0;
        eventLogHandle *h = open(&lineNum);
        ASSERT_NE(h, nullptr);
        evtest::LogCapture log;
        std::atomic<bool> failed{false};
        std::thread writer([&] {
            for (int job = 1; job <= kRecords && !failed; job++) {
                append({job});
                // Stamped with the live file's own first line: a reader that opens it as the live
                // file just before it moves away still finds its first record.
                if (job % 12 == 0 && !(switchLog(12, {}) && archive(keep)))
                    failed = true;
                if (job % 5 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<int> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((got.empty() || got.back() != kRecords) && !failed &&
               std::chrono::steady_clock::now() < deadline) {
            logRec *r = qzb_getelogrec(h, &lineNum);
            if (r != nullptr)
                got.push_back(r->eventLog.jobStartAcceptLog.jobId);
            else if (qzberrno == QZBE_EOF)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                ADD_FAILURE() << "error " << qzberrno;
        }
        writer.join();
        qzb_freeelog(h);
        if (failed)
            GTEST_SKIP() << "an open file cannot be renamed or removed here";
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), kRecords);
        bool gapLogged = false;
        for (const std::string &line : log.lines())
            gapLogged = gapLogged || line.find("skipped") != std::string::npos;
        size_t missing = 0;
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_GT(got[i], i > 0 ? got[i - 1] : 0) << "a record read twice or out of order";
            missing += static_cast<size_t>(got[i] - (i > 0 ? got[i - 1] : 0) - 1);
        }
        if (keep > 100) {
            EXPECT_EQ(missing, 0u);
        } else if (missing > 0) {
            EXPECT_TRUE(gapLogged) << missing << " records lost without a word";
        }
    }
}

TEST_F(SwitchingLog, ReadersThatOpenAndPollDuringASwitchStormReadEveryKeptRecordOnce)
{
    // A writer switches the log after every few records, with or without an archiver, while
    // readers open the whole log again and again and poll it until they have caught up. Each
    // reading reads in order and never twice; it starts no later than the oldest copy present
    // once it was opened; what it misses lay in copies really removed, and it says so; and it
    // claims a loss only where it missed records.
    constexpr int kSwitches = kStormSwitches;
    constexpr int kPerCopy = 3;
    constexpr int kReaders = 3;
    constexpr int kTotal = kSwitches * kPerCopy;
    // The copy (counted from the first live file) a job was written to.
    const auto generation = [](int job) { return (job - 1) / kPerCopy; };
    for (const int keep : {1 << 30, 3}) {
        if (keep < kSwitches && kRemovedOpenFilesKeepTheirName)
            continue; // see the test above
        SCOPED_TRACE("copies kept: " + std::to_string(keep));
        // Where a removed open file keeps its name (Windows), a writer held up half way through a
        // switch for longer than a reader waits at a gap looks, to the reader, exactly like a copy
        // removed: there a run with such a switch says nothing about the reader and is run again.
        for (int attempt = 1;; attempt++) {
            fresh();
            makeLive({});
            evtest::LogCapture log;
            std::atomic<int> written{0};
            std::atomic<int> oldestKept{0}; // no copy of a generation below is left
            std::atomic<bool> writerDone{false};
            std::atomic<bool> failed{false};
            std::atomic<long long> slowestSwitchMs{0};
            std::mutex library; // the readers' calls, one at a time as behind the bridge's lock
            std::mutex findingsLock;
            std::vector<std::string> findings;
            int readings = 0;
            const auto find = [&](const std::string &what) {
                const std::lock_guard<std::mutex> hold(findingsLock);
                if (findings.size() < 20)
                    findings.push_back(what);
            };
            std::thread writer([&] {
                for (int s = 1; s <= kSwitches && !failed; s++) {
                    for (int k = 0; k < kPerCopy; k++) {
                        append({written + 1});
                        written++;
                    }
                    const auto switchStart = std::chrono::steady_clock::now();
                    if (!switchLog(12, {})) {
                        failed = true;
                        break;
                    }
                    if (keep < kSwitches) {
                        // Told before the removal: a reader that sees a generation kept finds it.
                        oldestKept = s > keep ? s - keep : 0;
                        if (!archive(keep))
                            failed = true;
                    }
                    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - switchStart)
                                                 .count();
                    if (tookMs > slowestSwitchMs)
                        slowestSwitchMs = tookMs;
                    if (s % 4 == 0 || kRemovedOpenFilesKeepTheirName)
                        std::this_thread::sleep_for(kStormPause);
                    else
                        std::this_thread::yield();
                }
                writerDone = true;
            });
            // One reading: opened, polled until it has read target, closed.
            const auto reading = [&](int who, int target) {
                const SwitchReader &reader = kSwitchReaders[who % 2];
                std::vector<int> got;
                std::vector<std::string> said;
                const auto call = [&](const std::function<void()> &step) {
                    const std::lock_guard<std::mutex> hold(library);
                    // The logger folds a line that repeats the last one: each reading hears its
                    // own.
                    logResetState_();
                    qz_logSetMask(0x7FF);
                    const size_t before = log.lines().size();
                    step();
                    said.insert(said.end(), log.lines().begin() + static_cast<long>(before),
                                log.lines().end());
                };
                int lineNum = 0;
                eventLogHandle *h = nullptr;
                call([&] { h = open(&lineNum); });
                const int kept = oldestKept;
                if (h == nullptr) {
                    find("open failed");
                    return;
                }
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while ((got.empty() || got.back() < target) && !failed &&
                       std::chrono::steady_clock::now() < deadline) {
                    int job = 0;
                    int error = 0;
                    call([&] {
                        if (logRec *r = reader.read(h, &lineNum); r != nullptr)
                            job = r->eventLog.jobStartAcceptLog.jobId;
                        else
                            error = qzberrno;
                    });
                    if (job != 0)
                        got.push_back(job);
                    else if (error == QZBE_EOF)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    else
                        find(std::string(reader.name) + ": error " + std::to_string(error));
                }
                call([&] { qzb_freeelog(h); });
                const std::string tag =
                    std::string(reader.name) + " reading up to " + std::to_string(target) + ": ";
                if (failed)
                    return;
                if (got.empty() || got.back() < target) {
                    find(tag + "never caught up");
                    return;
                }
                const int firstKept = kept * kPerCopy + 1;
                if (got.front() > firstKept)
                    find(tag + "started at " + std::to_string(got.front()) + ", job " +
                         std::to_string(firstKept) + " was kept");
                bool missed = false;
                std::string wrong;
                for (size_t i = 1; i < got.size(); i++) {
                    if (got[i] <= got[i - 1])
                        wrong += " " + std::to_string(got[i]) + " read after " +
                                 std::to_string(got[i - 1]) + ";";
                    for (int job = got[i - 1] + 1; job < got[i]; job++) {
                        missed = true;
                        if (generation(job) >= oldestKept)
                            wrong += " missed " + std::to_string(job) + " of a copy never removed;";
                    }
                }
                for (const std::string &line : said)
                    if (keep >= kSwitches && line.find("removed") != std::string::npos)
                        wrong += " no copy was removed;";
                wrong += lossVerdict(missed, said);
                if (!wrong.empty()) {
                    std::string all = tag + wrong + "\n  read";
                    for (int job : got)
                        all += " " + std::to_string(job);
                    for (const std::string &line : said)
                        all += "\n  " + line;
                    find(all);
                }
                const std::lock_guard<std::mutex> hold(findingsLock);
                readings++;
            };
            std::vector<std::thread> readers;
            for (int who = 0; who < kReaders; who++)
                readers.emplace_back([&, who] {
                    for (bool last = false; !last && !failed;) {
                        last = writerDone;
                        reading(who, last ? kTotal : std::max<int>(written, 1));
                    }
                });
            writer.join();
            for (std::thread &t : readers)
                t.join();
            if (failed)
                GTEST_SKIP() << "an open file cannot be renamed or removed here";
            if (kRemovedOpenFilesKeepTheirName && !findings.empty() &&
                slowestSwitchMs >= kSlowSwitch.count() && attempt < 3)
                continue;
            EXPECT_EQ(findings, std::vector<std::string>{});
            EXPECT_GE(readings, kReaders);
            break;
        }
    }
}

// The writer of the storm above taken one step at a time: each record appended, each rename of a
// switch, the new live file and each removal of the archiver is one step, so that a test decides
// which of them fall between two looks of a reader.
class SteppedWriter
{
  public:
    static constexpr int kPerCopy = 3;
    SteppedWriter(SwitchingLog &log, int keep, int switches)
        : log_(log), keep_(keep), switches_(switches)
    {
        log_.makeLive({});
        gens_ = {0};
    }
    // One step; false once the writer is done.
    bool step()
    {
        if (steps_.empty() && !plan())
            return false;
        const std::function<void()> next = std::move(steps_.front());
        steps_.pop_front();
        next();
        return true;
    }
    bool done() const { return steps_.empty() && switched_ == switches_ && inLive_ == kPerCopy; }
    int written() const { return written_; }
    // Whether a copy of the generation (the live file's count, from 0) was removed.
    bool removed(int generation) const { return removed_.count(generation) != 0; }
    // The oldest generation with a file present.
    int oldestPresent() const
    {
        int oldest = live_;
        for (int g : gens_)
            if (g >= 0)
                oldest = std::min(oldest, g);
        return oldest;
    }
    std::string picture() const
    {
        std::string text;
        for (size_t n = 0; n < gens_.size(); n++)
            text += " " + std::to_string(n) + ":" + (gens_[n] < 0 ? "-" : std::to_string(gens_[n]));
        return text;
    }

  private:
    int &at(int number)
    {
        if (static_cast<size_t>(number) >= gens_.size())
            gens_.resize(static_cast<size_t>(number) + 1, -1);
        return gens_[static_cast<size_t>(number)];
    }
    bool plan()
    {
        if (inLive_ < kPerCopy) {
            steps_.push_back([this] {
                log_.append({++written_});
                inLive_++;
            });
            return true;
        }
        if (switched_ == switches_)
            return false;
        switched_++;
        // The renames of one switch are counted when it starts, as the writer does.
        for (int b = log_.copies(); b >= 1; b--)
            steps_.push_back([this, b] { rename(b, b + 1); });
        steps_.push_back([this] { rename(0, 1); });
        steps_.push_back([this] {
            log_.makeLive({});
            at(0) = ++live_;
            inLive_ = 0;
        });
        if (keep_ < switches_)
            steps_.push_back([this] {
                for (int b = log_.copies(); b > keep_; b--)
                    steps_.push_front([this, b] {
                        fs::remove(log_.file(b));
                        removed_.insert(at(b));
                        at(b) = -1;
                    });
            });
        return true;
    }
    void rename(int from, int to)
    {
        fs::rename(log_.file(from), log_.file(to));
        at(to) = at(from);
        at(from) = -1;
    }

    SwitchingLog &log_;
    const int keep_;
    const int switches_;
    std::deque<std::function<void()>> steps_;
    std::vector<int> gens_; // the generation each number holds, -1 for none
    std::set<int> removed_;
    int written_ = 0;
    int inLive_ = 0;
    int live_ = 0;
    int switched_ = 0;
};

// How the writer moves between a reader's looks in one run.
struct Pace {
    std::mt19937 random;
    int stepPercent = 0;  // the chance of a step at a look
    int burst = 1;        // at most this many steps at once
    int stallPercent = 0; // the chance that the writer stops for a while at a look
    int stalled = 0;      // looks left in a stall
    std::vector<std::string> trace;
    SteppedWriter *writer = nullptr;

    void atLook(const char *what)
    {
        if (stalled > 0) {
            stalled--;
            return;
        }
        if (static_cast<int>(random() % 100) < stallPercent) {
            // Longer than any reader waits for a switch, which has to be told from a removal
            // without it.
            stalled = 20 + static_cast<int>(random() % 400);
            trace.push_back(std::string(what) + ": stalled at" + writer->picture());
            return;
        }
        // A pause takes time, in which a writer not held up moves on; where a removed open file
        // keeps its name (Windows), a reader can only wait so long for a number to come back.
        const bool waits = kRemovedOpenFilesKeepTheirName && std::string(what) == "pause";
        if (!waits && static_cast<int>(random() % 100) >= stepPercent)
            return;
        const int steps = 1 + static_cast<int>(random() % static_cast<unsigned>(burst));
        for (int i = 0; i < steps && writer->step(); i++)
            ;
        if (trace.size() < 4000)
            trace.push_back(std::string(what) + ":" + writer->picture());
    }
};
Pace *gPace;

TEST_F(SwitchingLog, ReadersLookingBetweenAnyTwoStepsOfASwitchReadEveryKeptRecordOnce)
{
    // Every interleaving of a reader's looks with a writer's renames and an archiver's removals
    // that a random schedule finds: a reading opened at any point of the writer's steps reads in
    // order, never twice, from the oldest copy present once it is open; what it misses lay in
    // copies really removed, and only then does it claim a loss.
    constexpr int kSwitches = 10;
    // Under wine every look goes through the wine server.
    constexpr int kRuns = kRemovedOpenFilesKeepTheirName ? 15 : 200;
    struct Mode {
        const char *name;
        int stepPercent;
        int burst;
        int stallPercent;
    } modes[] = {
        {"a step now and then", 10, 1, 0},
        {"a step at most looks", 70, 1, 0},
        {"bursts of steps", 40, 6, 0},
        {"a writer held up half way at times", 50, 3, 2},
    };
    std::vector<std::string> findings;
    for (const int keep : {1 << 30, 3, 1}) {
        if (keep < kSwitches && kRemovedOpenFilesKeepTheirName)
            continue; // see the storm above
        for (const Mode &mode : modes) {
            // Where a removed open file keeps its name, a switch held up longer than a reader
            // waits cannot be told from a removal (see the scripted cases above).
            if (mode.stallPercent > 0 && kRemovedOpenFilesKeepTheirName)
                continue;
            const size_t before = findings.size();
            for (int run = 0; run < kRuns && findings.size() < before + 2; run++) {
                fresh();
                const unsigned seed = static_cast<unsigned>(run * 7919 + keep % 97);
                Pace pace;
                pace.random.seed(seed);
                pace.stepPercent = mode.stepPercent;
                pace.burst = mode.burst;
                pace.stallPercent = mode.stallPercent;
                SteppedWriter writer(*this, keep, kSwitches);
                pace.writer = &writer;
                // Opened at any step of the writer, half way through a switch too.
                for (int skip = static_cast<int>(pace.random() % 60); skip > 0 && writer.step();
                     skip--)
                    ;
                // Up to what was written when it opened, or every record to come.
                const int target = run % 4 < 2 ? std::max(writer.written(), 1)
                                               : (kSwitches + 1) * SteppedWriter::kPerCopy;
                const SwitchReader &reader = kSwitchReaders[run % 2];
                evtest::LogCapture log;
                gPace = &pace;
                evline::setLookHook([](bool pause) { gPace->atLook(pause ? "pause" : "look"); });
                int lineNum = 0;
                pace.trace.push_back("open at" + writer.picture());
                eventLogHandle *h = open(&lineNum);
                if (h != nullptr)
                    pace.trace.push_back("opened " + std::to_string(h->curOpenFile));
                const int oldest = writer.oldestPresent();
                std::vector<int> got;
                int ends = 0;
                for (int calls = 0; h != nullptr && calls < 20000 && ends < 50 &&
                                    (got.empty() || got.back() < target);
                     calls++) {
                    if (logRec *r = reader.read(h, &lineNum); r != nullptr) {
                        got.push_back(r->eventLog.jobStartAcceptLog.jobId);
                        pace.trace.push_back("read " + std::to_string(got.back()) + " from " +
                                             std::to_string(h->curOpenFile));
                        ends = 0;
                    } else if (qzberrno == QZBE_EOF) {
                        pace.atLook("end");
                        ends += writer.done() ? 1 : 0;
                    } else {
                        got.push_back(-qzberrno);
                    }
                }
                evline::setLookHook(nullptr);
                gPace = nullptr;
                qzb_freeelog(h);
                std::string wrong;
                if (h == nullptr)
                    wrong += " open failed;";
                if (got.empty() || got.back() < target)
                    wrong += " never caught up;";
                const int firstKept = oldest * SteppedWriter::kPerCopy + 1;
                for (int job = firstKept; !got.empty() && job < got.front(); job++)
                    if (!writer.removed((job - 1) / SteppedWriter::kPerCopy)) {
                        wrong += " started at " + std::to_string(got.front()) + ";";
                        break;
                    }
                bool missed = false;
                for (size_t i = 1; i < got.size(); i++) {
                    if (got[i] <= got[i - 1])
                        wrong += " " + std::to_string(got[i]) + " after " +
                                 std::to_string(got[i - 1]) + ";";
                    for (int job = got[i - 1] + 1; job < got[i]; job++) {
                        missed = true;
                        if (!writer.removed((job - 1) / SteppedWriter::kPerCopy))
                            wrong += " missed " + std::to_string(job) + ";";
                    }
                }
                for (const std::string &line : log.lines())
                    if (keep >= kSwitches && line.find("removed") != std::string::npos)
                        wrong += " no copy was removed;";
                wrong += lossVerdict(missed, log.lines());
                if (!wrong.empty()) {
                    std::string all = std::string(mode.name) + ", keep " + std::to_string(keep) +
                                      ", run " + std::to_string(run) + ", " + reader.name +
                                      " up to " + std::to_string(target) + ":" + wrong + "\n  read";
                    for (int job : got)
                        all += " " + std::to_string(job);
                    for (const std::string &line : log.lines())
                        all += "\n  " + line;
                    for (size_t i = pace.trace.size() > 150 ? pace.trace.size() - 150 : 0;
                         i < pace.trace.size(); i++)
                        all += "\n    " + pace.trace[i];
                    findings.push_back(all);
                }
            }
        }
    }
    for (const std::string &finding : findings)
        ADD_FAILURE() << finding;
}

} // namespace
