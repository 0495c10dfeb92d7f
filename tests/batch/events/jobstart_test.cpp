// Job start and status records: hosts, usage records, host usage and the older layouts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::Rec;
using evtest::writtenBy;

TEST(JobStart, HostsAndOlderLayouts)
{
    Rec full(golden("JOB_START", "full-7.06"));
    ASSERT_EQ(full.rc, 0) << errText();
    const jobStartLog &p = full.rec.eventLog.jobStartLog;
    ASSERT_EQ(p.numExHosts, 2);
    EXPECT_STREQ(p.execHosts[1], "hostB");
    EXPECT_FLOAT_EQ(p.hostFactor, 1.0f);

    Rec old(golden("JOB_START", "v2.1"));
    ASSERT_EQ(old.rc, 0) << errText();
    const jobStartLog &o = old.rec.eventLog.jobStartLog;
    EXPECT_STREQ(o.queuePreCmd, "");
    EXPECT_STREQ(o.queuePostCmd, "");
    EXPECT_STREQ(o.userGroup, "");
    EXPECT_STREQ(o.additionalInfo, "");
    EXPECT_EQ(o.jFlags, 0);
    EXPECT_EQ(o.idx, 0);
    EXPECT_EQ(o.duration4PreemptBackfill, INT_MAX);
    EXPECT_EQ(o.jFlags2, 0);

    Rec grouped(golden("JOB_START", "v6.1-grouped"));
    ASSERT_EQ(grouped.rc, 0) << errText();
    EXPECT_EQ(grouped.rec.eventLog.jobStartLog.numExHosts, 2);

    Rec none("\"JOB_START\" \"7.06\" 5 101 4 1 1 1.0 0 \"\" \"\"");
    EXPECT_EQ(none.rc, -1);
    EXPECT_EQ(qzberrno, 46);
}

TEST(JobStart, OneHostTwiceIsWrittenGrouped)
{
    Rec r(golden("JOB_START", "full-7.06"));
    ASSERT_EQ(r.rc, 0);
    jobStartLog &p = r.rec.eventLog.jobStartLog;
    free(p.execHosts[1]);
    p.execHosts[1] = strdup("hostA");
    const int saved = eventOptions;
    setEventOptions(2);
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    eventOptions = saved;
    EXPECT_NE(line.find(" 1.0 1 \"2*hostA\" "), std::string::npos) << line;
}

TEST(JobStatus, UsageRecordAndHostUsage)
{
    Rec full(golden("JOB_STATUS", "full-7.06"));
    ASSERT_EQ(full.rc, 0) << errText();
    const jobStatusLog &p = full.rec.eventLog.jobStatusLog;
    EXPECT_DOUBLE_EQ(p.qzmRusage.stime, 0.25);
    EXPECT_DOUBLE_EQ(p.qzmRusage.exutime, 30);
    EXPECT_FLOAT_EQ(p.cpuTime, 12.75f);
    EXPECT_EQ(p.numhRusage, 0);

    Rec done(golden("JOB_STATUS", "v8.0-done"));
    ASSERT_EQ(done.rc, 0) << errText();
    const jobStatusLog &d = done.rec.eventLog.jobStatusLog;
    ASSERT_EQ(d.numhRusage, 2);
    EXPECT_STREQ(d.hostRusage[1].host, "hostB");
    EXPECT_EQ(d.hostRusage[1].swap, 20);
    ASSERT_EQ(d.hostRusage[1].ext.count, 1);
    EXPECT_STREQ(d.hostRusage[1].ext.entries[0].name, "gpu");
    EXPECT_EQ(d.qzmRusage.utime, 0); // ru 0: no usage numbers on the line

    Rec running(golden("JOB_STATUS", "v8.0-running"));
    ASSERT_EQ(running.rc, 0) << errText();
    EXPECT_EQ(running.rec.eventLog.jobStatusLog.numhRusage, 0);

    // A host name that would not read back as one word is refused.
    free(done.rec.eventLog.jobStatusLog.hostRusage[0].host);
    done.rec.eventLog.jobStatusLog.hostRusage[0].host = strdup("two words");
    int rc = 0;
    EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &done.rec); }, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(JobStatus, AShortUsageRecordIsAFormatError)
{
    Rec r("\"JOB_STATUS\" \"7.06\" 5 101 64 0 0 1.0 5 1 1 2 3");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(errText().find(":4]: qzmRusage 19 fields: utime stime"), std::string::npos)
        << errText();
}

TEST(SbdJobStatus, SignalValueAndHostUsageWithoutEmptyNames)
{
    Rec v50(golden("SBD_JOB_STATUS", "v5.0"));
    ASSERT_EQ(v50.rc, 0) << errText();
    EXPECT_EQ(v50.rec.eventLog.sbdJobStatusLog.sigValue, -65535);
    Rec v83(golden("SBD_JOB_STATUS", "v8.3-done"));
    ASSERT_EQ(v83.rc, 0) << errText();
    const sbdJobStatusLog &p = v83.rec.eventLog.sbdJobStatusLog;
    ASSERT_EQ(p.numhRusage, 1);
    EXPECT_EQ(p.hostRusage[0].utime, 5);
    EXPECT_EQ(p.hostRusage[0].swap, 10);

    // Two entries, one without a name: written as one.
    logRec rec = v83.rec;
    HostRusage two[2] = {{const_cast<char *>("hostA"), 1, 2, 3, 4, {}},
                         {const_cast<char *>(""), 5, 6, 7, 8, {}}};
    rec.eventLog.sbdJobStatusLog.numhRusage = 2;
    rec.eventLog.sbdJobStatusLog.hostRusage = two;
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &rec); });
    EXPECT_NE(line.find(" 9 0 1 hostA 3 4 1 2\n"), std::string::npos) << line;

    Rec bad("\"SBD_JOB_STATUS\" \"8.3\" 5 101 64 0 0 1 1 1 1 1 1 1 0 9 0 2 hostA 1 2 3 4 hostB 1");
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(bad.rec.eventLog.sbdJobStatusLog.numhRusage, 0);
}

TEST(SbdUnreportedStatus, ProcessesAndGroupsAreRead)
{
    Rec r(golden("SBD_UNREPORTED_STATUS", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    const sbdUnreportedStatusLog &p = r.rec.eventLog.sbdUnreportedStatusLog;
    EXPECT_EQ(p.qzmRusage.utime, -1);
    EXPECT_STREQ(p.execUsername, "alice");
    EXPECT_EQ(p.seq, 2);
    ASSERT_EQ(p.runRusage.npids, 1);
    EXPECT_EQ(p.runRusage.pidInfo[0].jobid, 101);
    ASSERT_EQ(p.runRusage.npgids, 1);
    EXPECT_EQ(p.runRusage.pgid[0], 4242);

    std::string huge = golden("SBD_UNREPORTED_STATUS", "full-7.06");
    huge.replace(huge.find(" 100 10 5 1 1 1 "), 16, " 100 10 5 1 2000000000 1 ");
    Rec refused(huge);
    EXPECT_EQ(refused.rc, -1);
    EXPECT_EQ(qzberrno, 46);
}

TEST(JobExecute, OlderLinesGetTheirDefaults)
{
    Rec r(golden("JOB_EXECUTE", "v3.0"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobExecuteLog &p = r.rec.eventLog.jobExecuteLog;
    EXPECT_EQ(p.jobPid, 4242);
    EXPECT_EQ(p.SLAscaledRunLimit, -1);
    EXPECT_EQ(p.duration4PreemptBackfill, INT_MAX);
    EXPECT_STREQ(p.execRusage, "");
}

} // namespace
