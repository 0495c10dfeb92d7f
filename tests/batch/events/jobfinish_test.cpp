// JOB_FINISH: the reservation id in two places, the older layouts, CPU time and end time.
#include <gtest/gtest.h>

#include <string>

#include "batch/events/evfile.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::Rec;
using evtest::writtenBy;

TEST(JobFinish, NewestLineCarriesItsFields)
{
    Rec r(golden("JOB_FINISH", "full-8.3"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobFinishLog &p = r.rec.eventLog.jobFinishLog;
    EXPECT_EQ(p.endTime, r.rec.eventTime);
    EXPECT_EQ(p.startTime, 1700000010);
    EXPECT_FLOAT_EQ(p.cpuTime, 12.75f);
    ASSERT_EQ(p.numExHosts, 2);
    EXPECT_STREQ(p.rsvId, "alice#1");
    EXPECT_EQ(p.maxRMem, 2048);
    ASSERT_EQ(p.numhRusage, 1);
    EXPECT_EQ(p.hostRusage[0].utime, 12);
}

TEST(JobFinish, ReservationIdsOf120CharactersTakeTheLaterField)
{
    Rec r(golden("JOB_FINISH", "full-8.3"));
    ASSERT_EQ(r.rc, 0);
    jobFinishLog &p = r.rec.eventLog.jobFinishLog;
    for (size_t len : {119u, 120u}) {
        const std::string id(len, 'r');
        free(p.rsvId);
        p.rsvId = strdup(id.c_str());
        const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
        // Field 38 comes before the service class; field 55 after the notify value.
        const bool early = line.find("\"" + id + "\" \"\" 0 \"\" 0 \"\" -1") != std::string::npos;
        const bool late = line.find(" 0 \"\" 0 \"" + id + "\"") != std::string::npos;
        EXPECT_EQ(early, len < 120) << line;
        EXPECT_EQ(late, len >= 120) << line;
        Rec back(line);
        ASSERT_EQ(back.rc, 0) << errText();
        EXPECT_EQ(std::string(back.rec.eventLog.jobFinishLog.rsvId), id) << len;
        // A 7.04 reader does not know the later field.
        std::string old = line;
        old.replace(old.find("\"8.3\""), 5, "\"7.04\"");
        Rec older(old);
        ASSERT_EQ(older.rc, 0) << errText();
        EXPECT_EQ(std::string(older.rec.eventLog.jobFinishLog.rsvId), len < 120 ? id : "") << len;
    }
}

TEST(JobFinish, OldLinesGetTheirDefaults)
{
    Rec r(golden("JOB_FINISH", "v2.1"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobFinishLog &p = r.rec.eventLog.jobFinishLog;
    EXPECT_EQ(p.maxNumProcessors, p.numProcessors);
    EXPECT_EQ(p.warningTimePeriod, -1);
    EXPECT_EQ(p.runtimeEstimation, -1);
    EXPECT_STREQ(p.mailUser, "");
    EXPECT_STREQ(p.jobDescription, "");
    EXPECT_EQ(p.submitExt, nullptr);
    EXPECT_EQ(p.cpuTime, 0.0f); // both CPU times -1
    EXPECT_EQ(p.endTime, 800000100);
}

} // namespace
