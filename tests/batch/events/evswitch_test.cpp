// Reading the event log while the daemon switches it and an archiver removes old copies: every
// record is read exactly once, or the records lost with a removed copy are reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "batch/events/evsearch.h"
#include "evtest_util.h"

namespace
{

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kRemovedOpenFilesKeepTheirName = true;
#else
constexpr bool kRemovedOpenFilesKeepTheirName = false;
#endif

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
            fresh();
            copy(2, {1, 2}, 100);
            copy(1, {3, 4}, 200);
            makeLive({5, 6});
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
                const std::string head =
                    "followEventFileSwitch_: event file <" + dir_.string() + "/qzb.events.";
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

} // namespace
