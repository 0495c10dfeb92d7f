// The job event search: which lines concern which jobs, and the search across the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evsearch.h"
#include "evtest_util.h"
#include "tests/scratchname.h"

namespace
{

namespace fs = std::filesystem;
using evtest::golden;

TEST(EventMatch, TheJobIdIsTakenWhereTheTypeKeepsIt)
{
    const int64_t seven[] = {7};
    struct Case {
        int type;
        // The text that follows the event time on a log line, so the position of the job id in it
        // depends on the type.
        const char *fields;
        // 1 hands the line to its reader, 0 skips it. A doubtful id gives 1, so that a damaged
        // line is reported and not dropped.
        int match;
    } cases[] = {
        {EVENT_JOB_SWITCH, "3 7 \"q\"", 1},     // user 3, job 7
        {EVENT_JOB_MSG, "7 3 1 0", 0},          // user 7, job 3
        {EVENT_QUEUE_CTRL, "7 \"q\"", 0},       // no job
        {EVENT_JOB_NEW, "9 500 0", 1},          // every submission
        {EVENT_JOB_MODIFY2, "\"7[2]\" 0 0", 1}, // the quoted id
        {EVENT_JOB_MODIFY2, "\"17\" 0 0", 0},
        {EVENT_TASK_FINISH, "7 1", 0}, // no job id form
        {EVENT_JOB_STATUS2, "7", 0},   // past the codes the search knows
        {EVENT_JOB_FINISH2, "7", 1},
        {EVENT_JOB_START, "x y", 1}, // cannot tell: its reader judges
        {EVENT_JOB_START, "7 4 1 1", 1},
        {EVENT_JOB_START, "8 4 1 1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eventMatchesJobIds(c.fields, c.type, 1, seven), c.match) << c.fields;
    // Only the job number takes part: an array element of job 7 is job 7.
    const int64_t element[] = {(int64_t{3} << 32) | 7};
    // The element index sits above the low 32 bits: 3 * 4294967296 + 7 = 12884901895, of which
    // only the 7 is compared.
    EXPECT_EQ(eventMatchesJobIds("7 4", EVENT_JOB_START, 1, element), 1);
    // An empty id list selects all jobs, so even job 8 matches.
    EXPECT_EQ(eventMatchesJobIds("8 4", EVENT_JOB_START, 0, nullptr), 1);
}

// Gives each test its own directory of event files. write() fills it and search() runs a whole
// reading over it, from open to free.
class SearchDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (qztest::scratchName("qzev_search_", this));
        // Files left under the same name would be read as part of the log, so the directory starts
        // out empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string &name, const std::vector<std::string> &lines)
    {
        // Binary mode keeps a line break at one byte on Windows too: "#0006" and its break take 6
        // bytes, which is the offset of the first record that this line states.
        std::ofstream out(dir_ / name, std::ios::binary);
        for (const auto &l : lines)
            out << l << "\n";
    }
    // "<type>:<job>" of every record the search returns for the ids.
    std::vector<std::string> search(std::vector<int64_t> ids)
    {
        eventLogSpec spec{};
        snprintf(spec.eventDir, sizeof spec.eventDir, "%s", dir_.string().c_str());
        spec.endTime = 1 << 30;
        int lineNum = 0;
        eventLogHandle *h = qzb_openelog(&spec, &lineNum);
        std::vector<std::string> seen;
        if (h == nullptr)
            return {"<no handle>"};
        // Errors do not end the loop, so the bound of 100 calls keeps a search that never reaches
        // the end from hanging the test.
        for (int guard = 0; guard < 100; guard++) {
            logRec *r =
                qzbGetNextJobEvent(h, &lineNum, static_cast<int>(ids.size()), ids.data(), nullptr);
            // A null record means either the end or a line that failed; only qzberrno tells them
            // apart. After a failed line the next call carries on behind it.
            if (r == nullptr) {
                if (qzberrno == QZBE_EOF)
                    break;
                seen.push_back("error " + std::to_string(qzberrno));
                continue;
            }
            // The job id lies in a different member for each type. Whatever is not JOB_SWITCH or
            // JOB_NEW is read as JOB_START_ACCEPT, so a test that returns another type needs its
            // own branch here.
            const int job = r->type == EVENT_JOB_SWITCH ? r->eventLog.jobSwitchLog.jobId
                            : r->type == EVENT_JOB_NEW  ? r->eventLog.jobNewLog.jobId
                                                        : r->eventLog.jobStartAcceptLog.jobId;
            seen.push_back(std::string(eventTypeName_(r->type)) + ":" + std::to_string(job));
        }
        qzb_freeelog(h);
        return seen;
    }
    fs::path dir_;
};

TEST_F(SearchDir, TheJobsEventsComeInFileOrderAndNothingElse)
{
    evtest::UnitForLimits none(-1);
    // The highest number is the oldest copy and is read first. A copy's first line holds its
    // switch time: 90 and 91 lie before 100, and the records of copy 1, 150 to 170, before 200.
    write("qzb.events.2", {"#100", "\"JOB_START_ACCEPT\" \"7.06\" 90 7 1 1 0",
                           "\"JOB_START_ACCEPT\" \"7.06\" 91 8 1 1 0"});
    // One line is scrambled to show that plain and scrambled lines mix in a file. The QUEUE_CTRL
    // and SBD_UNREPORTED_STATUS lines must appear in neither result below.
    write("qzb.events.1", {"#200", "\"QUEUE_CTRL\" \"7.06\" 150 1 \"q\" 500 \"alice\" \"\"",
                           evtest::scrambledLine("\"JOB_START_ACCEPT\" \"7.06\" 155 7 2 1 0"),
                           "\"JOB_SWITCH\" \"7.06\" 160 3 7 \"short\" 0 \"u\"",
                           "\"SBD_UNREPORTED_STATUS\" \"7.06\" 170 7"});
    write("qzb.events",
          {"#0006", golden("JOB_NEW", "full-7.06"), "\"JOB_START_ACCEPT\" \"7.06\" 250 7 1 1 0"});
    // JOB_NEW:101 comes back although only job 7 was asked for, because every submission passes
    // the match.
    EXPECT_EQ(search({7}),
              (std::vector<std::string>{"JOB_START_ACCEPT:7", "JOB_START_ACCEPT:7", "JOB_SWITCH:7",
                                        "JOB_NEW:101", "JOB_START_ACCEPT:7"}));
    // Without ids the only addition is job 8 from copy 2; lines of types the search does not take
    // stay out.
    EXPECT_EQ(search({}), (std::vector<std::string>{"JOB_START_ACCEPT:7", "JOB_START_ACCEPT:8",
                                                    "JOB_START_ACCEPT:7", "JOB_SWITCH:7",
                                                    "JOB_NEW:101", "JOB_START_ACCEPT:7"}));
}

TEST_F(SearchDir, ALineWhoseIdCannotBeReadGoesToItsReader)
{
    // The x cannot be read as a job id, so the line goes to its reader, which fails with 46. The
    // good line after it shows that the search continues.
    write("qzb.events", {"#0006", "\"JOB_START_ACCEPT\" \"7.06\" 250 x",
                         "\"JOB_START_ACCEPT\" "
                         "\"7.06\" 251 7 1 1 0"});
    EXPECT_EQ(search({7}), (std::vector<std::string>{"error 46", "JOB_START_ACCEPT:7"}));
}

} // namespace
