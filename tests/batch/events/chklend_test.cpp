// The checkpoint-log reader the event logs lend job restart: a chklog of a submission and a
// start record read through the event-log API into what a restart takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "batch/events/chklend.h"
#include "batch/submit/restart.h"
#include "tests/scratchname.h"

namespace
{

// Writes a log with one submission and one start record, then reads it back through the reader
// that job restart obtains from the event-log code. The reader must be lent before it is fetched,
// and each read fills the same record, so the submission is checked before the start record
// replaces it. A third read finds the end of the file and returns -1.
TEST(ChkLogReader, SubmissionThenStartRecord)
{
    ASSERT_EQ(eventsLendChkLogReader_(), 1);
    chkLogReaderFn read = submitChkLogReader_();
    ASSERT_NE(read, nullptr);
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / qztest::scratchName("qz_chklog_test", 0);
    {
        // Binary mode keeps the two line ends as written: "\r\n" after the first record and a bare
        // "\n" after the second.
        std::ofstream out(path, std::ios::binary);
        out << "\"JOB_NEW\" \"3.0\" 900000000 8 100 67108864 1 900000000 0 0 0 0 0 \"bob\" -1 -1 "
               "-1 -1 -1 -1 -1 -1 -1 -1 -1 \"\" 0.00 18 \"normal\" \"\" \"hostB\" \"/tmp\" \"\" "
               "\"\" \"\" \"\" \"/home/bob\" \"900000000.8\" 0 \"\" \"\" \"job8\" \"sleep 10\" 0 "
               "\"bob@x\" \"proj\" 6001 2 \"LINUX\" \"/bin/sh\"\r\n"
            << "\"JOB_START\" \"7.06\" 1700003200 101 4 4242 4242 1.0 2 \"hostA\" \"hostB\" \"\" "
               "\"\" 0 \"\" 0 \"\" 2147483647 0\n";
    }
    // The output stream has left its scope by now, so the whole text is on disk before it is read.
    FILE *fp = fopen(path.string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    int line = 0;
    chkLogRecord rec{};
    ASSERT_EQ(read(fp, &line, &rec), 0);
    EXPECT_EQ(rec.type, CHKLOG_JOB_NEW);
    EXPECT_STREQ(rec.jobNew.queue, "normal");
    EXPECT_STREQ(rec.jobNew.jobName, "job8");
    EXPECT_STREQ(rec.jobNew.command, "sleep 10");
    EXPECT_STREQ(rec.jobNew.subHomeDir, "/home/bob");
    EXPECT_STREQ(rec.jobNew.schedHostType, "LINUX");
    ASSERT_EQ(read(fp, &line, &rec), 0);
    EXPECT_EQ(rec.type, CHKLOG_JOB_START);
    EXPECT_EQ(rec.jobStart.jobPGid, 4242);
    // Checked with ASSERT because the next line reads into the host array.
    ASSERT_EQ(rec.jobStart.numExHosts, 2);
    EXPECT_STREQ(rec.jobStart.execHosts[0], "hostA");
    EXPECT_EQ(read(fp, &line, &rec), -1);
    // Closed before the removal, since some platforms refuse to delete an open file.
    fclose(fp);
    std::filesystem::remove(path);
}

} // namespace
