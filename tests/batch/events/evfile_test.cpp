// Event log files: the files of a time window, reading record by record across them, the
// stream and string readers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "evtest_util.h"
#include "tests/scratchname.h"

namespace
{

namespace fs = std::filesystem;
using evtest::golden;

// A JOB_MODIFY2 line of the given job and time.
std::string modifyLine(int job, int when)
{
    // The job id is written in quotes, as text, so the tests compare jobIdStr and not a number.
    // Only the time and the id vary; the remaining fields are fixed.
    return "\"JOB_MODIFY2\" \"7.06\" " + std::to_string(when) + " \"" + std::to_string(job) +
           "\" 0 0 0 500 \"alice\" 1 18 1 0 0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 \"/h\" "
           "\"f\" \"hostA\" \"/tmp\" 0 1 \"\" 0 0 0 -1 \"\" \"\" 0";
}

// Gives each test an empty directory to fill with numbered copies, whose first line is "#" and a
// time, and a live file, whose first line is "#" and an offset. readWindow then opens the log for
// a time window and collects the job ids in the order read.
class EventDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (qztest::scratchName("qzev_dir_", this));
        // Clears whatever an earlier run may have left under the same name, so no stray copy joins
        // the walk.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // The live file: its first line gives the offset of its first record.
    void writeLive(const std::vector<std::string> &lines, const std::string &skipped = "")
    {
        std::string body = skipped;
        for (const auto &l : lines)
            body += l + "\n";
        // Serves for its length only: six bytes, the same as the final head, because the offset is
        // padded to four digits. With "skipped line\n", 13 bytes, the offset is 6 + 13 = 19 and
        // the head becomes "#0019\n". The offset must fit in four digits, or 4 - offset.size()
        // would wrap around.
        std::string head = "#0000\n";
        const std::string offset = std::to_string(head.size() + skipped.size());
        head = "#" + std::string(4 - offset.size(), '0') + offset + "\n";
        write("qzb.events", head + body);
    }
    eventLogSpec spec(int64_t begin, int64_t end) const
    {
        // Zeroes the fields that are not set below.
        eventLogSpec s{};
        snprintf(s.eventDir, sizeof s.eventDir, "%s", dir_.string().c_str());
        s.beginTime = begin;
        s.endTime = end;
        return s;
    }
    // The job ids of every record of the window, in reading order.
    std::vector<std::string> readWindow(int64_t begin, int64_t end, int *cur = nullptr,
                                        int *last = nullptr)
    {
        int lineNum = 0;
        const eventLogSpec s = spec(begin, end);
        eventLogHandle *h = qzb_openelog(&s, &lineNum);
        std::vector<std::string> ids;
        if (h == nullptr)
            return {"<no handle>"};
        // Taken before the first read, so cur and last show what opening chose, not where reading
        // ended.
        if (cur != nullptr)
            *cur = h->curOpenFile;
        if (last != nullptr)
            *last = h->lastOpenFile;
        // The id is copied into a string before the next call, so nothing here depends on how long
        // a returned record stays valid.
        for (logRec *r; (r = qzb_getelogrec(h, &lineNum)) != nullptr;)
            ids.emplace_back(r->eventLog.jobModLog.jobIdStr);
        // A bad line gives null as well and would end the loop early. Only 47 shows that the end
        // of the log was reached.
        EXPECT_EQ(qzberrno, 47);
        qzb_freeelog(h);
        return ids;
    }
    fs::path dir_;
};

TEST_F(EventDir, WithoutNumberedCopiesOnlyTheLiveFileIsRead)
{
    writeLive({modifyLine(1, 10), modifyLine(2, 20)}, "skipped line\n");
    int cur = -9;
    int last = -9;
    EXPECT_EQ(readWindow(0, 1000, &cur, &last), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(cur, 0);
    EXPECT_EQ(last, -1);
}

TEST_F(EventDir, TheWindowChoosesTheCopiesToRead)
{
    write("qzb.events.2", "#100\n" + modifyLine(21, 90) + "\n");
    // These lines end in CR LF; the carriage return must not count as part of the last field.
    write("qzb.events.1", "#200\n" + modifyLine(11, 150) + "\r\n" + modifyLine(12, 190) + "\r\n");
    writeLive({modifyLine(1, 250)});
    int cur = -9;
    int last = -9;
    // The window picks files, not records. Copy 2 is stamped 100 and copy 1 is stamped 200, so a
    // begin of 150 starts at copy 2, and its record of time 90 is returned although it lies before
    // the window.
    EXPECT_EQ(readWindow(150, 250, &cur, &last), (std::vector<std::string>{"21", "11", "12", "1"}));
    EXPECT_EQ(cur, 2);
    EXPECT_EQ(last, 0);
    // A window before both stamps starts at the oldest copy and ends there, since that copy's
    // stamp, 100, is already past 60.
    EXPECT_EQ(readWindow(50, 60, &cur, &last), (std::vector<std::string>{"21"}));
    EXPECT_EQ(cur, 2);
    EXPECT_EQ(last, -1);
    // A begin of 210 is past both stamps, so copy 2 is left out and reading starts at copy 1.
    EXPECT_EQ(readWindow(210, 300, &cur, &last), (std::vector<std::string>{"11", "12", "1"}));
    EXPECT_EQ(cur, 1);
}

TEST_F(EventDir, AnOldFormatCopyEndsTheWalkAndAnOldLiveFileIsReadFromItsStart)
{
    write("qzb.events.1", modifyLine(11, 150) + "\n");
    write("qzb.events", modifyLine(1, 250) + "\n");
    // Job 11 is missing because its copy has no "#" line with a time. The live file lacks its
    // offset line too, yet its first line is read as a record.
    EXPECT_EQ(readWindow(0, 1000), (std::vector<std::string>{"1"}));
}

TEST_F(EventDir, ABadLineIsReportedAndReadingGoesOnAfterIt)
{
    write("qzb.events.1", "#200\n" + modifyLine(11, 150) + "\n\"JOB_MODIFY2\" \"7.06\" 5 x\n" +
                              modifyLine(12, 160) + "\n");
    writeLive({modifyLine(1, 250)});
    int lineNum = 0;
    const eventLogSpec s = spec(0, 1000);
    eventLogHandle *h = qzb_openelog(&s, &lineNum);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> seen;
    // Six reads for three good lines in two files, one bad line and the end twice: 46 leaves the
    // handle usable, and 47 is given again on a further call.
    for (int i = 0; i < 6; i++) {
        logRec *r = qzb_getelogrec(h, &lineNum);
        seen.emplace_back(r != nullptr ? r->eventLog.jobModLog.jobIdStr
                                       : "error " + std::to_string(qzberrno));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"11", "error 46", "12", "1", "error 47", "error 47"}));
    qzb_freeelog(h);
}

TEST_F(EventDir, StreamReaderSkipsCommentsCopiesBoundedAndKeepsTheFileOpen)
{
    write("lines", "# comment\n\n" + modifyLine(7, 1) + "\r\n# only comments follow\n");
    FILE *fp = fopen((dir_ / "lines").string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int lineNum = 0;
    char copy[16];
    logRec *r = qzb_geteventrec(fp, &lineNum, copy, sizeof copy);
    ASSERT_NE(r, nullptr) << evtest::errText();
    EXPECT_STREQ(r->eventLog.jobModLog.jobIdStr, "7");
    // The buffer of 16 takes 15 characters and the terminator, while the record is still read from
    // the whole line.
    EXPECT_EQ(std::string(copy), modifyLine(7, 1).substr(0, 15));
    // The record stands on the third line, but the comment and the empty line before it are not
    // counted.
    EXPECT_EQ(lineNum, 1);
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 47);
    EXPECT_EQ(fgetc(fp), EOF); // still open
    fclose(fp);
}

TEST_F(EventDir, AnEmptyCopyEndsOnceAndReadingGoesOnWithTheNextFile)
{
    write("qzb.events.2", "#100\n" + modifyLine(21, 90) + "\n");
    write("qzb.events.1", "#200\n");
    writeLive({modifyLine(1, 250)});
    int lineNum = 0;
    const eventLogSpec s = spec(0, 1000);
    eventLogHandle *h = qzb_openelog(&s, &lineNum);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> seen;
    for (int i = 0; i < 5; i++) {
        logRec *r = qzb_getelogrec(h, &lineNum);
        seen.emplace_back(r != nullptr ? r->eventLog.jobModLog.jobIdStr
                                       : "error " + std::to_string(qzberrno));
    }
    // The copy with nothing but its stamp yields one 47, and the next call goes on to the live
    // file. Here a single 47 therefore does not mean that the log is finished; two in a row at the
    // end do.
    EXPECT_EQ(seen, (std::vector<std::string>{"21", "error 47", "1", "error 47", "error 47"}));
    qzb_freeelog(h);
    write("empty", "");
    FILE *fp = fopen((dir_ / "empty").string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(qzb_geteventrec_nocopy(fp, &lineNum), nullptr);
    EXPECT_EQ(qzberrno, 47);
    fclose(fp);
}

TEST(EventString, OnlyJobNewLinesAreTakenFromAString)
{
    evtest::UnitForLimits none(-1);
    logRec *r = qzb_getnewjob_from_string(golden("JOB_NEW", "v5.0").c_str());
    ASSERT_NE(r, nullptr) << evtest::errText();
    EXPECT_STREQ(r->eventLog.jobNewLog.rsvId, "r1");
    std::string modify = golden("JOB_NEW", "v5.0");
    // Replaces the 7 characters of JOB_NEW behind the opening quote, so both quotes stay and only
    // the type differs.
    modify.replace(1, 7, "JOB_MODIFY");
    EXPECT_EQ(qzb_getnewjob_from_string(modify.c_str()), nullptr);
    EXPECT_EQ(qzb_getnewjob_from_string("\"JOB_NEW\" \"0\" 5 1"), nullptr);
    // The text names the header field at fault, which the error number alone would not tell.
    EXPECT_EQ(evtest::errText(), "bad eventVersion");
    EXPECT_EQ(qzb_getnewjob_from_string("\"JOB_NEW\" \"7.06\""), nullptr);
    EXPECT_EQ(evtest::errText(), "bad eventTimeStamp");
    EXPECT_EQ(qzberrno, 46);
}

TEST(EventString, ReadIntoTheCallersRecord)
{
    logRec rec{};
    qzberrno = 0;
    // A bad header gives 46 and an unknown type 45; a null line is refused as well.
    EXPECT_EQ(qzb_readeventrecord("\"JOB_MODIFY2\" \"7.06\" x", &rec), -1);
    EXPECT_EQ(qzberrno, 46);
    EXPECT_EQ(qzb_readeventrecord("\"NO_SUCH\" \"7.06\" 1", &rec), -1);
    EXPECT_EQ(qzberrno, 45);
    EXPECT_EQ(qzb_readeventrecord(nullptr, &rec), -1);
}

TEST(CountLineNum, CountsTheNewlinesUpToTheOffset)
{
    evtest::TempFile file;
    file.append([](FILE *f) { return fputs("#10\na\nbb\nccc\ndddd\n", f); });
    FILE *fp = fopen(file.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The count is added to the value passed in: 1 plus three newlines is 4.
    int lineNum = 1;
    countLineNum(fp, 9, &lineNum); // "#10\na\nbb\n" holds three
    EXPECT_EQ(lineNum, 4);
    // The file is left at offset 9, on the first character of "ccc", so reading can go on from
    // there.
    EXPECT_EQ(fgetc(fp), 'c');
    fclose(fp);
}

} // namespace
