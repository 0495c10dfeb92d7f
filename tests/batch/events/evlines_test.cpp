// Reading event logs as they are found on a live cluster: NUL-damaged lines, a last line still
// being written, a log switch in the middle of a read, and the handle after it is closed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "batch/events/evsearch.h"
#include "batch/events/histrec.h"
#include "batch/events/jobidindex.h"
#include "evtest_util.h"
#include "tests/scratchname.h"

namespace
{

namespace fs = std::filesystem;

// Plays both the writer and the reader of a log: the tests write small files, damage, extend or
// rename them, and check which job ids and errors the readers then give. Most lines are
// start-accept records made here, whose ids the helper seen turns into text, with "error" and the
// number for a failed read. The LogDir fixture lays out numbered copies and a live file and can
// switch the log while a handle is open. The same expectations are put to the plain reader, the
// search by job id and, for some files, the index collector.
std::string accept(int job, int when)
{
    return "\"JOB_START_ACCEPT\" \"7.06\" " + std::to_string(when) + " " + std::to_string(job) +
           " 1 1 0";
}

// "<job>" of a record read, or "error <n>".
std::string seen(const logRec *r)
{
    // Reads the start-accept part of the record, so it must be given such a record or null. For
    // null it has to run right after the failed read, before another call changes qzberrno.
    return r != nullptr ? std::to_string(r->eventLog.jobStartAcceptLog.jobId)
                        : "error " + std::to_string(qzberrno);
}

// Holds one scratch directory per test and writes the log files in it. The helpers copy and live
// replace a file whole, while write can also append, as a running writer does under an open
// reader.
class LogDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (qztest::scratchName("qzev_lines_", this));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    void write(const std::string &name, const std::string &text, bool append = false)
    {
        std::ofstream(dir_ / name, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
            << text;
    }
    // Copy b stamped when, with a start-accept line per job.
    void copy(int b, const std::vector<int> &jobs, int when)
    {
        // The first line is the stamp and each record's time is the stamp plus its job id: jobs 1
        // and 2 with 100 give "#100" and the times 101 and 102.
        std::string text = "#" + std::to_string(when) + "\n";
        for (int j : jobs)
            text += accept(j, when + j) + "\n";
        write("qzb.events." + std::to_string(b), text);
    }
    void live(const std::vector<int> &jobs, int when)
    {
        // The offset of the first record is 6, the length of this line itself.
        std::string text = "#0006\n";
        for (int j : jobs)
            text += accept(j, when + j) + "\n";
        write("qzb.events", text);
    }
    // A log switch: every copy one number up, the live file becomes copy 1 (stamped when) and
    // a new live file holds the jobs. False where an open file cannot be renamed (Windows).
    bool logSwitch(int copies, const std::vector<int> &oldLiveJobs, const std::vector<int> &jobs,
                   int when)
    {
        std::error_code ec;
        // Goes from the highest number down so that each target name is free: with two copies, 2
        // becomes 3 and then 1 becomes 2. The other way round, the first rename would hit a copy
        // that is still needed. The first error ends the loop.
        for (int b = copies; b >= 1 && !ec; b--)
            fs::rename(dir_ / ("qzb.events." + std::to_string(b)),
                       dir_ / ("qzb.events." + std::to_string(b + 1)), ec);
        if (ec)
            return false;
        // Copy 1 is written anew and not renamed from the live file, since a copy begins with a
        // time and the live file with an offset. oldLiveJobs must therefore name the jobs the live
        // file held. Their times change, but the tests compare ids only.
        copy(1, oldLiveJobs, when);
        live(jobs, when + 100);
        return true;
    }
    eventLogHandle *open(int *lineNum)
    {
        eventLogSpec spec{};
        snprintf(spec.eventDir, sizeof spec.eventDir, "%s", dir_.string().c_str());
        // Later than all times used in these files. With a begin of 0, the window makes reading
        // start at the oldest copy.
        spec.endTime = 1 << 30;
        return qzb_openelog(&spec, lineNum);
    }
    fs::path dir_;
};

TEST_F(LogDir, ANulMakesOneBadLineAndTheNextLineIsReadAsItself)
{
    // Built from a count because a text literal would end at its first NUL.
    const std::string nulRun(100, '\0');
    std::string inside = accept(4, 40);
    // Overwrites one character, so the line keeps its length and its newline.
    inside[5] = '\0';
    // Three kinds of damage between good lines: NULs in front of a record, one NUL inside a
    // record, and a line of nothing but NULs. Each must cost exactly one error and leave the line
    // after it intact.
    write("log", accept(1, 10) + "\n" + nulRun + accept(2, 20) + "\n" + accept(3, 30) + "\n" +
                     inside + "\n" + accept(5, 50) + "\n" + nulRun + "\n" + accept(6, 60) + "\n");
    FILE *fp = fopen(path("log").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    std::vector<std::string> got;
    for (int i = 0; i < 8; i++)
        got.push_back(seen(qzb_geteventrec_nocopy(fp, &lineNum)));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "error 46", "3", "error 46", "5", "error 46", "6",
                                             "error 47"}));
    // One more than the seven lines of the file, after eight reads, the last of which met the end.
    EXPECT_EQ(lineNum, 8);
    // The search reads the same lines the same way.
    rewind(fp);
    got.clear();
    // Lists every job, damaged ones included, so no line is passed over for its id and the result
    // must equal that of the plain reader.
    const int64_t ids[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 8; i++)
        got.push_back(seen(qzbGetNextJobRecFromFile(fp, &lineNum, 6, ids)));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "error 46", "3", "error 46", "5", "error 46", "6",
                                             "error 47"}));
    fclose(fp);
    // The index collector passes over them.
    write("copy",
          "#100\n" + accept(1, 10) + "\n" + nulRun + accept(2, 20) + "\n" + accept(3, 30) + "\n");
    intList *list = intList_new(0);
    ASSERT_NE(list, nullptr);
    int64_t stamp = 0;
    EXPECT_EQ(getJobIdIndexFromEventFile(path("copy").c_str(), list, &stamp), 0);
    // Jobs 1 and 3 are collected: the damaged line of job 2 adds no id and does not make the call
    // fail.
    EXPECT_EQ(intList_count(list), 2);
    EXPECT_EQ(stamp, 100);
    intList_free(list);
}

TEST_F(LogDir, AHistoryLineWithANulIsOneBadLine)
{
    const std::string line = "\"1\" 5 \"root\" 2 5 \"normal\" \"k=v\" \"\" 0 1 5 \"normal\" 2 "
                             "\"k=v\" \"qzb.queues\" \"\"";
    std::string damaged = line;
    // Index 3 is the blank right after the quoted "1", so the first field is whole and the damage
    // starts behind it.
    damaged[3] = '\0';
    write("hist", line + "\n" + damaged + "\n" + line + "\n");
    FILE *fp = fopen(path("hist").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    // One expected error per read, 0 standing for a record. The third read shows that the line
    // after the damaged one is taken from its own start.
    for (int expected : {0, 46, 0, 47}) {
        char *msg = nullptr;
        veravHistRec *rec = qzb_getVeravHistRec(fp, &lineNum, &msg);
        EXPECT_EQ(qzberrno, expected) << msg;
        EXPECT_EQ(rec != nullptr, expected == 0);
        if (rec != nullptr) {
            // Two steps: the first call releases what the record holds, the second the record
            // itself.
            freeVeravHistRec(rec);
            free(rec);
        }
        free(msg);
    }
    fclose(fp);
}

TEST_F(LogDir, AnUnfinishedLastLineIsReadOnceItIsComplete)
{
    const std::string second = "\"JOB_CLEAN\" \"7.06\" 20 150 23";
    // Cuts the last digit, so the file ends in "150 2". That would pass for a complete record with
    // the index 2, and only the missing newline tells that the line is unfinished.
    write("log", accept(1, 10) + "\n" + second.substr(0, second.size() - 1));
    FILE *fp = fopen(path("log").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    EXPECT_EQ(seen(qzb_geteventrec_nocopy(fp, &lineNum)), "1");
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr); // "... 150 2" is not a record
    EXPECT_EQ(qzberrno, 47);
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 47);
    // The writer ends its line and writes another: the reader that met the end reads both.
    write("log", second.substr(second.size() - 1) + "\n" + accept(3, 30) + "\n", true);
    logRec *r = qzb_geteventrec_nocopy(fp, &lineNum);
    ASSERT_NE(r, nullptr) << evtest::errText();
    EXPECT_EQ(r->type, EVENT_JOB_CLEAN);
    EXPECT_EQ(r->eventLog.jobCleanLog.jobId, 150);
    // 23 proves that the line was read again from its beginning: the part seen earlier had only
    // the 2, and the part added later had only the 3.
    EXPECT_EQ(r->eventLog.jobCleanLog.idx, 23);
    EXPECT_EQ(seen(qzb_geteventrec_nocopy(fp, &lineNum)), "3");
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 47);
    write("log", accept(4, 40) + "\n", true);
    // Meeting the end does not finish the stream for good. A second growth is picked up like the
    // first.
    EXPECT_EQ(seen(qzb_geteventrec_nocopy(fp, &lineNum)), "4");
    fclose(fp);
}

TEST_F(LogDir, TheLiveFileGrowsUnderAReaderThatMetItsEnd)
{
    live({1}, 100);
    int lineNum = 0;
    eventLogHandle *h = open(&lineNum);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seen(qzb_getelogrec(h, &lineNum)), "1");
    EXPECT_EQ(seen(qzb_getelogrec(h, &lineNum)), "error 47");
    write("qzb.events", accept(2, 120), true);
    // The text of the record is complete here, but without its newline it is held back.
    EXPECT_EQ(seen(qzb_getelogrec(h, &lineNum)), "error 47"); // not yet ended
    write("qzb.events", "\n", true);
    EXPECT_EQ(seen(qzb_getelogrec(h, &lineNum)), "2");
    // Closing leaves the handle the caller's: it reads as the end.
    qzb_closeelog(h);
    EXPECT_EQ(h->fp, nullptr);
    EXPECT_EQ(seen(qzb_getelogrec(h, &lineNum)), "error 47");
    // Closing a second time is allowed, and freeing the handle is still needed afterwards.
    qzb_closeelog(h);
    qzb_freeelog(h);
}

TEST_F(LogDir, ASwitchDuringAReadLosesAndRepeatsNothing)
{
    copy(2, {1, 2}, 100);
    copy(1, {3, 4}, 200);
    live({5, 6}, 300);
    int lineNum = 0;
    eventLogHandle *h = open(&lineNum);
    ASSERT_NE(h, nullptr);
    // The handle must stand on the oldest copy, or the switch below would not rename a file in the
    // middle of being read.
    ASSERT_EQ(h->curOpenFile, 2);
    std::vector<std::string> got = {seen(qzb_getelogrec(h, &lineNum))};
    // The open file, copy 2, is now copy 3, and jobs 3 and 4 have moved from copy 1 to copy 2. A
    // reader that simply counted down from 2 would go on with the new copy 1 and lose them.
    if (!logSwitch(2, {5, 6}, {7, 8}, 400)) {
        // The skip returns from the test at once, so the handle is freed first.
        qzb_freeelog(h);
        GTEST_SKIP() << "an open file cannot be renamed here";
    }
    for (logRec *r; (r = qzb_getelogrec(h, &lineNum)) != nullptr;)
        got.push_back(seen(r));
    EXPECT_EQ(qzberrno, 47);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    qzb_freeelog(h);
}

TEST_F(LogDir, ASwitchDuringASearchLosesAndRepeatsNothing)
{
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with the index" : "without the index");
        // The first round leaves renamed copies behind, which would join the second round's log.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        copy(2, {1, 2}, 100);
        copy(1, {3, 4}, 200);
        live({5, 6}, 300);
        const std::string index = path("jobid.index");
        // The index is built before the switch, so it describes the copies under their old
        // numbers. The search must still find each job once.
        ASSERT_EQ(updateJobIdIndexFile(index.c_str(), path("qzb.events").c_str(), 2), 0);
        int lineNum = 0;
        eventLogHandle *h = open(&lineNum);
        ASSERT_NE(h, nullptr);
        jobIdIndexCursor cursor{};
        if (indexed) {
            ASSERT_EQ(openJobIdIndexCursor(index.c_str(), h, &cursor), 0);
        }
        // Leaves out 2, 4 and 6, which must not turn up in the result. Jobs 7 and 8 exist only in
        // the live file written by the switch.
        const int64_t ids[] = {1, 3, 5, 7, 8};
        // A null cursor makes the search work without the index.
        jobIdIndexCursor *use = indexed ? &cursor : nullptr;
        std::vector<std::string> got = {seen(qzbGetNextJobEvent(h, &lineNum, 5, ids, use))};
        if (!logSwitch(2, {5, 6}, {7, 8}, 400)) {
            // Also runs in the round without an index, where the cursor is still all zero, so
            // closing must accept that.
            closeJobIdIndexCursor(&cursor);
            qzb_freeelog(h);
            GTEST_SKIP() << "an open file cannot be renamed here";
        }
        for (logRec *r; (r = qzbGetNextJobEvent(h, &lineNum, 5, ids, use)) != nullptr;)
            got.push_back(seen(r));
        EXPECT_EQ(qzberrno, 47);
        EXPECT_EQ(got, (std::vector<std::string>{"1", "3", "5", "7", "8"}));
        closeJobIdIndexCursor(&cursor);
        qzb_freeelog(h);
    }
}

// A start line whose host list holds names host0..host<n-1> and a repeated entry.
std::string startWithHosts(int job, int n)
{
    // The count written is that of entries, n names and one "3*spare". For n = 3 the line says 4
    // and the reader ends up with 6 hosts.
    std::string line = "\"JOB_START\" \"7.06\" 1700003200 " + std::to_string(job) + " 4 42 42 1.0 " +
                       std::to_string(n + 1);
    for (int i = 0; i < n; i++)
        line += " \"host" + std::to_string(i) + "\"";
    return line + " \"3*spare\" \"\" \"\" 0 \"\" 0 \"\" 2147483647 0";
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper and not the calling test.
void expectHosts(const logRec *r, int job, int n)
{
    ASSERT_NE(r, nullptr) << qzberrno;
    const jobStartLog &s = r->eventLog.jobStartLog;
    EXPECT_EQ(s.jobId, job);
    // The repeated entry has become three hosts at n, n + 1 and n + 2. The count is asserted first
    // because the checks below index the array by it.
    ASSERT_EQ(s.numExHosts, n + 3);
    EXPECT_STREQ(s.execHosts[0], "host0");
    EXPECT_STREQ(s.execHosts[n - 1], ("host" + std::to_string(n - 1)).c_str());
    EXPECT_STREQ(s.execHosts[n + 2], "spare");
}

TEST_F(LogDir, LongHostListsAreReadWholeRecordAfterRecord)
{
    // Lists larger than a record's usual block, between small records, through one slot; and
    // the same line read into a caller's record, whose lists are the caller's to free.
    write("qzb.events", startWithHosts(1, 20000) + "\n" + accept(2, 5) + "\n" +
                            startWithHosts(3, 3) + "\n" + startWithHosts(4, 30000) + "\n");
    FILE *fp = fopen(path("qzb.events").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    expectHosts(qzb_geteventrec_nocopy(fp, &lineNum), 1, 20000);
    EXPECT_EQ(seen(qzb_geteventrec_nocopy(fp, &lineNum)), "2");
    // A short list after a long one shows that nothing of the 20000 hosts stays behind in the
    // count or the names.
    expectHosts(qzb_geteventrec_nocopy(fp, &lineNum), 3, 3);
    expectHosts(qzb_geteventrec_nocopy(fp, &lineNum), 4, 30000);
    EXPECT_EQ(seen(qzb_geteventrec_nocopy(fp, &lineNum)), "error 47");
    fclose(fp);

    logRec rec{};
    const std::string line = startWithHosts(5, 100);
    ASSERT_EQ(qzb_readeventrecord(line.c_str(), &rec), 0) << qzberrno;
    expectHosts(&rec, 5, 100);
    freeLogRec(&rec);
}

TEST(EventHeaderText, ABadVersionLeavesNoTextBehind)
{
    evtest::TempFile file;
    file.append([](FILE *f) { return fputs("\"JOB_CLEAN\" \"0\" 20 150 23\n", f); });
    FILE *fp = fopen(file.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // Puts text in place beforehand, so an empty text afterwards proves that the reader cleared
    // it.
    snprintf(eventErrText, sizeof eventErrText, "%s", "left over");
    int lineNum = 0;
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 46);
    EXPECT_EQ(evtest::errText(), "");
    // Back to the start, so that the second reader meets the same line with the same bad version.
    rewind(fp);
    EXPECT_EQ(qzb_geteventrec_decrypt(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 46);
    EXPECT_EQ(evtest::errText(), "");
    fclose(fp);
    // The in-memory reader names the line before it judges the version.
    logRec rec{};
    EXPECT_EQ(qzb_readeventrecord("\"JOB_CLEAN\" \"0\" 20 150 23", &rec), -1);
    // The read fails here too, but the type and time remain in the text and tell which line it
    // was.
    EXPECT_EQ(evtest::errText(), "JOB_CLEAN 20");
}

} // namespace
