// The job-id index: rows built, appended and rebuilt after log switches, the row search, and
// the job search skipping the copies the index rules out.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "batch/api/qzberr.h"
#include "batch/events/evplat.h"
#include "batch/events/evsearch.h"
#include "batch/events/jobidindex.h"
#include "evtest_util.h"
#include "tests/scratchname.h"

namespace
{

namespace fs = std::filesystem;

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string accept(int when, int job)
{
    return "\"JOB_START_ACCEPT\" \"7.06\" " + std::to_string(when) + " " + std::to_string(job) +
           " 1 1 0";
}

// A log directory with numbered copies, their index and the live file.
class IndexDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (qztest::scratchName("qzev_index_", this));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        index_ = (dir_ / "jobid.index").string();
        prefix_ = (dir_ / "qzb.events").string();
    }
    void TearDown() override
    {
        setJobIdIndexLockWait_(60 * 1000);
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::vector<std::string> &lines,
               const char *eol = "\n")
    {
        std::ofstream out(dir_ / name, std::ios::binary);
        for (const auto &l : lines)
            out << l << eol;
    }
    // Copy b: "#<stamp>" (1000 b by default) and a start-accept line for each job.
    void copy(int b, const std::vector<int> &jobs, int stamp = 0)
    {
        if (stamp == 0)
            stamp = 1000 * b;
        std::vector<std::string> lines = {"#" + std::to_string(stamp)};
        for (const int j : jobs)
            lines.push_back(accept(stamp + 1, j));
        write("qzb.events." + std::to_string(b), lines);
    }
    // A log switch: every copy moves one number up and the live file becomes copy 1.
    void logSwitch(int copies, const std::vector<int> &jobs, int stamp)
    {
        for (int b = copies; b >= 1; b--)
            fs::rename(dir_ / ("qzb.events." + std::to_string(b)),
                       dir_ / ("qzb.events." + std::to_string(b + 1)));
        copy(1, jobs, stamp);
    }
    int update(int n) { return updateJobIdIndexFile(index_.c_str(), prefix_.c_str(), n); }
    std::string indexText() const { return readAll(index_); }
    // The lines of the index after its header.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        std::istringstream in(indexText());
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    std::vector<std::string> headerWords() const
    {
        std::istringstream in(indexText());
        std::vector<std::string> words;
        for (std::string w; in >> w && words.size() < 4;)
            words.push_back(w);
        return words;
    }
    fs::path dir_;
    std::string index_;
    std::string prefix_;
};

TEST(JobIdFromLine, WhereEachTypeKeepsItsJob)
{
    struct Case {
        int type;
        const char *body;
        int job;
    } cases[] = {
        {EVENT_JOB_NEW, "101 500 0", 101},
        {EVENT_JOB_FINISH, "  77 500", 77},
        {EVENT_SBD_UNREPORTED_STATUS, "9 1", 9},
        {EVENT_JOB_SWITCH, "3 7 \"q\"", 7},
        {EVENT_JOB_MOVE, "3 8 1", 8},
        {EVENT_JOB_MSG, "500 12 1 0", 12}, // the user id comes first
        {EVENT_JOB_MSG_ACK, "500 13 1 0", 13},
        {EVENT_JOB_MODIFY2, "\"12[3]\" 0 0", 12},
        {EVENT_JOB_MODIFY2, "\"12\" 0", 12},
        {EVENT_JOB_MODIFY2, "12 0", 0},
        {EVENT_JOB_MODIFY2, "\"x12\"", 0},
        {EVENT_JOB_START, "x 4", 0},
        {EVENT_JOB_SWITCH, "3", 0},
        {EVENT_QUEUE_CTRL, "7 \"q\"", 0},
        {EVENT_JOB_CHUNK, "7", 0},
        {EVENT_TASK_FINISH, "7 1", 0},
        {EVENT_JOB_RESIZE, "7", 0},
        {0, "7", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getJobIdFromEventLine(c.body, c.type), c.job) << c.type << " " << c.body;
}

TEST(IndexRow, TenNumbersALineDescendingAndTheEmptyRow)
{
    struct Case {
        std::vector<int> ids;
        std::string text;
    } cases[] = {
        {{}, "#5 0 0 0\n"},
        {{3, 1, 2}, "#5 3 1 3\n3 2 1\n"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "#5 10 1 10\n10 9 8 7 6 5 4 3 2 1\n"},
    };
    for (const Case &c : cases) {
        intList *list = intList_new(0);
        for (const int id : c.ids)
            intList_insert(list, id);
        const std::string text =
            evtest::writtenBy([&](FILE *f) { return writeJobIdIndexRow(f, list, 5); });
        EXPECT_EQ(text, c.text);
        intList_free(list);
    }
    intList *list = intList_new(0);
    for (int id = 1; id <= 23; id++)
        intList_insert(list, id * 100);
    // Only the low 32 bits of the time are written.
    const std::string text = evtest::writtenBy(
        [&](FILE *f) { return writeJobIdIndexRow(f, list, (uint64_t{1} << 32) + 7); });
    EXPECT_EQ(text, "#7 23 100 2300\n"
                    "2300 2200 2100 2000 1900 1800 1700 1600 1500 1400\n"
                    "1300 1200 1100 1000 900 800 700 600 500 400\n"
                    "300 200 100\n");
    intList_free(list);
}

TEST_F(IndexDir, ACopyIsCollectedOnceAJobWithoutZeroAndNonJobLines)
{
    write("qzb.events.1",
          {"#4242", accept(1, 7), accept(2, 7), accept(3, 0),
           "\"QUEUE_CTRL\" \"7.06\" 4 1 \"q\" 500 \"alice\" \"\"",
           "\"JOB_SWITCH\" \"7.06\" 5 3 9 \"q\" 0 \"u\"", "\"NO_SUCH\" \"7.06\" 6 11",
           "\"JOB_MODIFY2\" \"7.06\" 7 \"12[3]\" 0", "\"JOB_MSG\" \"7.06\" 8 500 13 1 0",
           "\"JOB_START_ACCEPT\" \"7.06\" x 14 1 1 0", "\"JOB_START_ACCEPT\" \"123456789012\" 9 15",
           "garbage", ""},
          "\r\n");
    intList *list = intList_new(0);
    int64_t when = -1;
    EXPECT_EQ(getJobIdIndexFromEventFile((dir_ / "qzb.events.1").string().c_str(), list, &when), 0);
    EXPECT_EQ(qzberrno, QZBE_EOF);
    EXPECT_EQ(when, 4242);
    std::vector<int> ids;
    int v = 0;
    for (intList *n = list; (n = intList_next(list, n, &v)) != nullptr;)
        ids.push_back(v);
    EXPECT_EQ(ids, (std::vector<int>{13, 12, 9, 7}));
    intList_free(list);

    // An old copy has no time line and is read from its first line.
    write("qzb.events.2", {accept(1, 21)});
    list = intList_new(0);
    EXPECT_EQ(getJobIdIndexFromEventFile((dir_ / "qzb.events.2").string().c_str(), list, &when), 0);
    EXPECT_EQ(when, 0);
    EXPECT_EQ(intList_count(list), 1);
    EXPECT_EQ(getJobIdIndexFromEventFile((dir_ / "missing").string().c_str(), list, &when), -1);
    EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
    intList_free(list);
}

TEST_F(IndexDir, BuiltAppendedAfterOneSwitchAndRebuiltOtherwise)
{
    copy(3, {1, 2});
    copy(2, {3});
    copy(1, {});
    const int64_t before = time(nullptr);
    ASSERT_EQ(update(3), 0);
    const int64_t after = time(nullptr);
    std::vector<std::string> h = headerWords();
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], "#QZM_JOBID_INDEX_FILE");
    EXPECT_EQ(h[1], "8.3");
    EXPECT_EQ(h[2], "3");
    EXPECT_GE(std::stoll(h[3]), before);
    EXPECT_LE(std::stoll(h[3]), after);
    const std::string text = indexText();
    EXPECT_EQ(text.find('\n'), 79u); // the header line keeps its 80 bytes
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"#3000 2 1 2", "2 1", "#2000 1 3 3", "3", "#1000 0 0 0"}));

    // One switch: copy 1 is appended, the version kept, the old rows untouched.
    std::string edited = text;
    edited.replace(edited.find("8.3"), 3, "9.1");
    std::ofstream(index_, std::ios::binary) << edited;
    logSwitch(3, {4, 5}, 500);
    ASSERT_EQ(update(4), 0);
    h = headerWords();
    EXPECT_EQ(h[1], "9.1");
    EXPECT_EQ(h[2], "4");
    EXPECT_EQ(indexText().substr(80), edited.substr(80) + "#500 2 4 5\n5 4\n");

    // Any other count rebuilds, with the default version.
    for (const int n : {4, 5, 1}) {
        if (n == 5)
            logSwitch(4, {6}, 400);
        ASSERT_EQ(update(n), 0) << n;
        h = headerWords();
        EXPECT_EQ(h[1], "8.3");
        EXPECT_EQ(h[2], std::to_string(n));
        EXPECT_EQ(rows().size(), static_cast<size_t>(n == 4 ? 7 : n == 5 ? 9 : 2)) << n;
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"#400 1 6 6", "6"}));
    EXPECT_FALSE(fs::exists(index_ + ".tmp"));
}

TEST_F(IndexDir, AMissingCopyStopsTheRowsAndTheNextUpdateRebuilds)
{
    copy(2, {1});
    copy(1, {2});
    EXPECT_EQ(update(3), -1); // copy 3, the first to collect, is missing
    EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
    EXPECT_EQ(headerWords()[2], "0");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(update(2), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"#2000 1 1 1", "1", "#1000 1 2 2", "2"}));
    EXPECT_FALSE(fs::exists(index_ + ".tmp"));
}

TEST_F(IndexDir, AForeignFileIsMovedAsideAndAHeldLockLeavesTheIndexAlone)
{
    copy(1, {7});
    const std::string foreign = "#SOMEONE_ELSES_FILE 1 2 3\nprecious\n";
    std::ofstream(index_, std::ios::binary) << foreign;
    EXPECT_EQ(update(1), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_IDX_FILE);
    EXPECT_FALSE(fs::exists(index_));
    EXPECT_EQ(readAll(index_ + ".bad"), foreign);
    EXPECT_EQ(update(1), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"#1000 1 7 7", "7"}));

    // A header whose version does not fit its field is no index either.
    std::ofstream(index_, std::ios::binary) << "#QZM_JOBID_INDEX_FILE 0123456789abcdef 1 5\n";
    EXPECT_EQ(update(1), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_IDX_FILE);
    ASSERT_EQ(update(1), 0);

    const std::string kept = indexText();
    const intptr_t lock = evline::fileLockTake((index_ + ".lock").c_str(), 0);
    ASSERT_NE(lock, -1);
    setJobIdIndexLockWait_(0);
    copy(1, {8});
    EXPECT_EQ(update(1), -1);
    EXPECT_EQ(qzberrno, QZBE_SYS_CALL);
    EXPECT_EQ(indexText(), kept);
    evline::fileLockGive(lock);
    EXPECT_EQ(update(1), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"#1000 1 8 8", "8"}));
}

TEST_F(IndexDir, TheRowSearchReadsEveryRow)
{
    copy(3, {30, 20, 10});
    copy(2, {25, 15});
    copy(1, {40});
    ASSERT_EQ(update(3), 0);
    struct Case {
        std::vector<int64_t> wanted;
        std::vector<int> answers; // every answer until the rows end (0)
    } cases[] = {
        {{40}, {1, 0}},                      // only in the newest copy
        {{10}, {3, 0}},                      // only in the oldest
        {{(int64_t{5} << 32) | 15}, {2, 0}}, // an array element of job 15
        {{20, 25}, {3, 2, 0}},
        {{21}, {0}}, // in the range of copy 3, not listed
        {{41}, {0}}, // above every range
        {{}, {0}},
    };
    for (const Case &c : cases) {
        jobIdIndexCursor cursor{};
        ASSERT_EQ(openJobIdIndexCursor(index_.c_str(), nullptr, &cursor), 0);
        EXPECT_EQ(cursor.rowTotal, 3);
        std::vector<int> answers;
        for (int guard = 0; guard < 10; guard++) {
            const int n = findNextIndexedEventFile(&cursor, static_cast<int>(c.wanted.size()),
                                                   c.wanted.data());
            answers.push_back(n);
            if (n <= 0)
                break;
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(cursor.file, nullptr); // closed at the end of the rows
        EXPECT_EQ(cursor.ids, nullptr);
        closeJobIdIndexCursor(&cursor);
    }
}

TEST_F(IndexDir, MalformedRowsFailWithoutTrustingTheirCounts)
{
    const std::string header = std::string("#QZM_JOBID_INDEX_FILE 8.3 2 5") + std::string(50, ' ');
    struct Case {
        std::string rows;
        std::vector<int64_t> wanted;
        int answer;
        int error;
    } cases[] = {
        // The range is the row's word: a listed job outside it is not compared.
        {"#100 3 5 9\n20 9 5\n#50 0 0 0\n", {20}, 0, 0},
        {"#100 2 5 9\n9 5\n#50 0 0 0\n", {9}, 2, 0},
        {"#100 2000000000 5 9\n9 5\n", {9}, -1, QZBE_SYS_CALL},
        {"#100 -1 5 9\n", {9}, -1, QZBE_SYS_CALL},
        {"#100 2 5\n9 5\n", {9}, -1, QZBE_SYS_CALL},
        {"100 2 5 9\n9 5\n", {9}, -1, QZBE_SYS_CALL},
        {"#100 2 5 9\n9 x\n", {9}, -1, QZBE_SYS_CALL},
        {"#100 2 5 9\n9 5 4\n", {9}, -1, QZBE_SYS_CALL},
        {"#100 2 5 9\n9\n#50 0 0 0\n", {9}, -1, QZBE_SYS_CALL},
        {"", {9}, -1, QZBE_SYS_CALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        std::ofstream(index_, std::ios::binary | std::ios::trunc) << header << "\n" << c.rows;
        jobIdIndexCursor cursor{};
        ASSERT_EQ(openJobIdIndexCursor(index_.c_str(), nullptr, &cursor), 0);
        qzberrno = 0;
        EXPECT_EQ(findNextIndexedEventFile(&cursor, 1, c.wanted.data()), c.answer);
        if (c.error != 0) {
            EXPECT_EQ(qzberrno, c.error);
            EXPECT_NE(cursor.file, nullptr); // the owner closes it
        }
        closeJobIdIndexCursor(&cursor);
    }
    std::ofstream(index_, std::ios::binary | std::ios::trunc) << "not an index\n";
    jobIdIndexCursor cursor{};
    EXPECT_EQ(openJobIdIndexCursor(index_.c_str(), nullptr, &cursor), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_IDX_FILE);
    EXPECT_EQ(findNextIndexedEventFile(&cursor, 0, nullptr), -1);
}

#if !defined(_WIN32)
class IndexSizeLimit : public IndexDir
{
  protected:
    // The result of update(n) in a child whose files may not grow past limit bytes.
    int updateLimited(int n, rlim_t limit)
    {
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {
                limit, limit
            };
            setrlimit(RLIMIT_FSIZE, &lim);
            const int rc = update(n);
            _exit(rc == 0 ? 0 : qzberrno == QZBE_SYS_CALL ? 1 : 2);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -99;
        return WEXITSTATUS(status);
    }
    // Rows longer than a stream's buffer: a write fails before the last flush.
    std::vector<int> manyJobs(int from) const
    {
        std::vector<int> jobs;
        for (int j = from; j < from + 1000; j++)
            jobs.push_back(j);
        return jobs;
    }
};

TEST_F(IndexSizeLimit, AFailedWriteLeavesTheOldIndexAndTheNextUpdateIsWhole)
{
    copy(2, manyJobs(10000));
    copy(1, manyJobs(20000));
    ASSERT_EQ(update(2), 0);
    const std::string before = indexText();
    ASSERT_GT(before.size(), 10000u);
    // An append and a rebuild that cannot be written whole: the index stays as it was.
    logSwitch(2, manyJobs(40000), 4000);
    EXPECT_EQ(updateLimited(3, before.size() + 100), 1); // one switch: an append
    EXPECT_TRUE(indexText() == before) << "the old index was replaced";
    EXPECT_EQ(updateLimited(2, before.size() / 2), 1); // as many copies as rows: a rebuild
    EXPECT_TRUE(indexText() == before) << "the old index was replaced";
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    // The next update, with room, appends a whole row after the old ones.
    ASSERT_EQ(update(3), 0);
    const std::vector<std::string> now = rows();
    ASSERT_EQ(headerWords().size(), 4u);
    EXPECT_EQ(headerWords()[2], "3");
    EXPECT_EQ(indexText().substr(0, before.size()).substr(80), before.substr(80));
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now[now.size() - 101], "#4000 1000 40000 40999");
    jobIdIndexCursor cursor{};
    ASSERT_EQ(openJobIdIndexCursor(index_.c_str(), nullptr, &cursor), 0);
    const int64_t wanted[] = {40999};
    EXPECT_EQ(findNextIndexedEventFile(&cursor, 1, wanted), 1);
    closeJobIdIndexCursor(&cursor);
}
#endif

// The job search over the directory, with or without the index: "<type>:<job>@<time>".
class IndexedSearch : public IndexDir
{
  protected:
    std::vector<std::string> search(std::vector<int64_t> ids, bool indexed)
    {
        eventLogSpec spec{};
        snprintf(spec.eventDir, sizeof spec.eventDir, "%s", dir_.string().c_str());
        spec.endTime = 1 << 30;
        int lineNum = 0;
        eventLogHandle *h = qzb_openelog(&spec, &lineNum);
        if (h == nullptr)
            return {"<no handle>"};
        jobIdIndexCursor cursor{};
        if (indexed && openJobIdIndexCursor(index_.c_str(), h, &cursor) != 0) {
            qzb_freeelog(h);
            return {"<no index>"};
        }
        std::vector<std::string> seen;
        for (int guard = 0; guard < 100; guard++) {
            logRec *r = qzbGetNextJobEvent(h, &lineNum, static_cast<int>(ids.size()), ids.data(),
                                           indexed ? &cursor : nullptr);
            if (r == nullptr) {
                if (qzberrno == QZBE_EOF)
                    break;
                seen.push_back("error " + std::to_string(qzberrno));
                continue;
            }
            seen.push_back(std::to_string(r->eventLog.jobStartAcceptLog.jobId) + "@" +
                           std::to_string(r->eventTime));
        }
        closeJobIdIndexCursor(&cursor);
        qzb_freeelog(h);
        return seen;
    }
};

TEST_F(IndexedSearch, CopiesWithoutTheJobsAreSkippedAndNothingIsMissed)
{
    copy(5, {1, 2});
    copy(4, {3});
    // A malformed line of another job: read only when copy 3 is read.
    write("qzb.events.3", {"#3000", accept(3001, 4), "\"JOB_START_ACCEPT\" \"0\" 3002 5 1 1 0"});
    copy(2, {7, 6});
    copy(1, {7});
    write("qzb.events", {"#0006", accept(9001, 7)});
    ASSERT_EQ(update(5), 0);
    const std::vector<std::string> all = {"7@2001", "7@1001", "7@9001"};
    EXPECT_EQ(search({7}, true), all);
    EXPECT_EQ(search({7}, false),
              (std::vector<std::string>{"error 46", "7@2001", "7@1001", "7@9001"}));
    // Only in the newest copy, and only in the oldest (the copy the handle opens).
    EXPECT_EQ(search({6}, true), (std::vector<std::string>{"6@2001"}));
    EXPECT_EQ(search({1}, true), (std::vector<std::string>{"1@5001"}));
    EXPECT_EQ(search({99}, true), (std::vector<std::string>{}));
}

TEST_F(IndexedSearch, AnIndexLeftBehindByASwitchIsNotTrusted)
{
    copy(3, {1});
    copy(2, {2});
    copy(1, {3});
    write("qzb.events", {"#0006"});
    ASSERT_EQ(update(3), 0);
    // A switch without an update: the rows now name copies one number too low.
    logSwitch(3, {4}, 4000);
    EXPECT_EQ(search({4}, true), (std::vector<std::string>{"<no index>"}));
    ASSERT_EQ(update(4), 0);
    EXPECT_EQ(search({4}, true), (std::vector<std::string>{"4@4001"}));
    // The oldest copy gone as well: as many rows as copies, each row a copy too old. The time
    // stamps tell, and the copies are read in turn.
    fs::remove(dir_ / "qzb.events.4");
    logSwitch(3, {5}, 5000);
    EXPECT_EQ(search({2}, true), (std::vector<std::string>{"2@2001"}));
    EXPECT_EQ(search({3}, true), (std::vector<std::string>{"3@1001"}));
}

} // namespace
