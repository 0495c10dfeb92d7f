// JOB_MODIFY2 lines: option and version gates, the golden lines, the writer and the reader's
// bounds.
#include <gtest/gtest.h>

#include <string>

#include "batch/events/eventrec.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::ReadRecord;
using evtest::writtenBy;

// The record's text fields are plain char pointers, so literals have their const cast away here.
// That holds only as long as nobody writes through the pointer; the round trip below checks that
// the writer leaves a text with a newline as it was.
char *text(const char *t)
{
    return const_cast<char *>(t);
}

// The part of the golden line full-7.06.
struct FullJobMod {
    // Zeroed first, so a field the constructor doesn't set is 0 or NULL; the tests then add to
    // this base.
    jobModLog p{};
    // p points into hosts and xf of the same object. A copied FullJobMod would still point at the
    // arrays of the one it was copied from, so the tests build a new one each time.
    char *hosts[1] = {text("hostC")};
    xFile xf[1] = {{text("a"), text("b"), 3}};
    FullJobMod()
    {
        p.jobIdStr = text("101[3]");
        // The bits and the fields set below belong together: a text whose bit is missing here
        // would drop out of the line and no longer match the golden one.
        p.options = QZB_SUB_JOB_NAME | QZB_SUB_QUEUE | QZB_SUB_HOST | QZB_SUB_OUT_FILE |
                    QZB_SUB_OTHER_FILES | QZB_SUB_PRE_EXEC;
        p.options2 =
            QZB_SUB2_JOB_CMD | QZB_SUB2_JOB_PRIORITY | QZB_SUB2_USE_RSV | QZB_SUB2_LICENSE_PROJECT;
        p.options3 =
            QZB_SUB3_APP | QZB_SUB3_ABSOLUTE_PRIORITY | QZB_SUB3_RUNTIME_ESTIMATION | QZB_SUB3_MIG;
        p.userId = 500;
        p.userName = text("alice");
        p.submitTime = 1700000000;
        p.umask = 18;
        p.numProcessors = 2;
        p.jobName = text("j2");
        p.queue = text("short");
        p.numAskedHosts = 1;
        p.askedHosts = hosts;
        // -1 is the value of a limit that was not given. The zeroed record would otherwise carry a
        // limit of 0 in each slot.
        for (int &l : p.rLimits)
            l = -1;
        p.subHomeDir = text("/home/alice");
        p.outFile = text("o.txt");
        p.command = text("echo x");
        p.nxf = 1;
        p.xf = xf;
        p.jobFile = text("1700000000.101");
        p.fromHost = text("hostA");
        p.cwd = text("/home/alice");
        p.preExecCmd = text("pre");
        p.maxNumProcessors = 2;
        p.userPriority = 50;
        p.rsvId = text("alice#2");
        p.licenseProject = text("lp2");
        p.app = text("myapp");
        p.spsString = text("sps");
        p.runtimeEstimation = 3600;
        p.migThreshold = 7;
        // Fields whose bits are clear are not written.
        p.errFile = text("never");
        p.hostSpec = text("never");
    }
};

TEST(JobModify2Write, GoldenLineWithTheFieldsOfItsBits)
{
    FullJobMod full;
    // Starts at a failing value, so the check for 0 passes only if the writer's result really
    // arrived here.
    int rc = -1;
    const std::string line = writtenBy([&](FILE *f) { return writeJobModify2(f, &full.p); }, &rc);
    EXPECT_EQ(rc, 0);
    // The writer puts out the fields and the newline but no type, version or time, so the golden
    // line is cut down to its fields before the two are compared.
    EXPECT_EQ(line, evtest::fieldsOf(golden("JOB_MODIFY2", "full-7.06")) + "\n");

    // The counterpart with all option words 0: only the fields that need no bit are filled, and
    // the optional ones must still leave the line in its fixed shape.
    jobModLog zero{};
    zero.jobIdStr = text("102");
    zero.userId = 500;
    zero.userName = text("alice");
    zero.submitTime = 1700000000;
    zero.umask = 18;
    zero.numProcessors = 1;
    zero.maxNumProcessors = 1;
    for (int &l : zero.rLimits)
        l = -1;
    zero.subHomeDir = text("/home/alice");
    zero.jobFile = text("1700000000.102");
    zero.fromHost = text("hostA");
    zero.cwd = text("/tmp");
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeJobModify2(f, &zero); }),
              evtest::fieldsOf(golden("JOB_MODIFY2", "zero-7.06")) + "\n");
}

TEST(JobModify2Read, GoldenLineReadsEveryFieldOfItsBits)
{
    ReadRecord r(golden("JOB_MODIFY2", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobModLog &p = r.jobMod();
    EXPECT_EQ(r.rec.type, EVENT_JOB_MODIFY2);
    EXPECT_STREQ(p.jobIdStr, "101[3]");
    EXPECT_STREQ(p.jobName, "j2");
    EXPECT_STREQ(p.queue, "short");
    ASSERT_EQ(p.numAskedHosts, 1);
    EXPECT_STREQ(p.askedHosts[0], "hostC");
    // A text whose bit is clear reads as NULL, not as an empty string, so a modification can tell
    // "not changed" from "set to nothing".
    EXPECT_EQ(p.resReq, nullptr);
    EXPECT_EQ(p.hostSpec, nullptr);
    EXPECT_STREQ(p.outFile, "o.txt");
    EXPECT_EQ(p.errFile, nullptr);
    EXPECT_STREQ(p.command, "echo x");
    ASSERT_EQ(p.nxf, 1);
    EXPECT_EQ(p.xf[0].options, 3);
    EXPECT_STREQ(p.preExecCmd, "pre");
    EXPECT_EQ(p.mailUser, nullptr);
    EXPECT_EQ(p.userPriority, 50);
    EXPECT_STREQ(p.rsvId, "alice#2");
    // Unlike resReq above, this text has no clear-bit NULL in the newest layout: it reads as empty
    // when nothing was set.
    EXPECT_STREQ(p.jobGroup, "");
    EXPECT_STREQ(p.licenseProject, "lp2");
    EXPECT_STREQ(p.app, "myapp");
    EXPECT_STREQ(p.spsString, "sps");
    EXPECT_EQ(p.runtimeEstimation, 3600);
    EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], -1);
    EXPECT_EQ(p.initChkpntPeriod, 0);
    EXPECT_EQ(p.migThreshold, 7);
    EXPECT_EQ(p.submitExt, nullptr);
}

TEST(JobModify2Read, OptionAndVersionGates)
{
    {
        // No bits: every optional text stays NULL except those that read as empty.
        ReadRecord r(golden("JOB_MODIFY2", "zero-7.06"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobModLog &p = r.jobMod();
        for (char *t :
             {p.jobName, p.queue, p.resReq, p.hostSpec, p.dependCond, p.timeEvent, p.inFile,
              p.outFile, p.errFile, p.command, p.chkpntDir, p.preExecCmd, p.mailUser, p.projectName,
              p.loginShell, p.userGroup, p.exceptList, p.inFileSpool, p.commandSpool})
            EXPECT_EQ(t, nullptr);
        // These must be tested apart from the list above: code that takes NULL as "not given"
        // would misread them, as they come back as "" with no bit set.
        for (char *t : {p.warningAction, p.licenseProject, p.app, p.spsString, p.postExecCmd,
                        p.requeueEValues, p.rsvId, p.jobGroup, p.sla, p.extsched, p.notifyCmd,
                        p.jobDescription}) {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t, "");
        }
        EXPECT_EQ(p.askedHosts, nullptr);
        EXPECT_EQ(p.xf, nullptr);
        EXPECT_EQ(p.warningTimePeriod, -1);
        EXPECT_EQ(p.runtimeEstimation, -1);
        EXPECT_EQ(p.migThreshold, -1);
    }
    {
        // In a 5.0 line jobGroup, sla and extsched stay NULL, while the 7.06 line without bits
        // gives "" for the same three. Whoever uses them has to accept both.
        ReadRecord r(golden("JOB_MODIFY2", "v5.0"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobModLog &p = r.jobMod();
        EXPECT_STREQ(p.rsvId, "r9");
        EXPECT_EQ(p.jobGroup, nullptr);
        EXPECT_EQ(p.sla, nullptr);
        EXPECT_EQ(p.extsched, nullptr);
        EXPECT_STREQ(p.warningAction, "");
        EXPECT_EQ(p.warningTimePeriod, -1);
        EXPECT_EQ(p.options3, 0);
        EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], -1);
    }
    {
        ReadRecord v60(golden("JOB_MODIFY2", "v6.0-license"));
        ASSERT_EQ(v60.rc, 0) << errText();
        EXPECT_STREQ(v60.jobMod().licenseProject, "");
        EXPECT_STREQ(v60.jobMod().jobGroup, "");
        std::string line = golden("JOB_MODIFY2", "v6.0-license");
        // Only the version changes, five characters with its quotes, so the different result can
        // come from nothing but the version gate: 6.0 leaves licenseProject empty, 6.1 reads lpX
        // from the same fields.
        line.replace(line.find("\"6.0\""), 5, "\"6.1\"");
        ReadRecord v61(line);
        ASSERT_EQ(v61.rc, 0) << errText();
        EXPECT_STREQ(v61.jobMod().licenseProject, "lpX");
    }
    {
        ReadRecord r(golden("JOB_MODIFY2", "v7.01"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobModLog &p = r.jobMod();
        EXPECT_EQ(p.options3, 4);
        EXPECT_STREQ(p.spsString, "sps1");
        EXPECT_STREQ(p.postExecCmd, "");
        EXPECT_EQ(p.runtimeEstimation, -1);
        EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], -1);
    }
}

TEST(JobModify2RoundTrip, NewestLayoutReadsBack)
{
    FullJobMod full;
    // No bit is added to options for inFile; the spool bit alone has to bring back both inFile and
    // inFileSpool.
    full.p.options2 |= QZB_SUB2_IN_FILE_SPOOL;
    full.p.inFile = text("in");
    full.p.inFileSpool = text("spool/in");
    // Above 2147483647, so it doesn't fit a signed 32-bit number: 4102444800 - 4294967296 gives
    // the -192522496 that is read back.
    full.p.beginTime = 4102444800LL; // 2100-01-01
    full.p.options3 |= QZB_SUB3_POST_EXEC | QZB_SUB3_JOB_REQUEUE;
    // A newline inside a field would end the record early. The writer leaves it out, so
    // "post\nrun" comes back as "postrun" and "99\n" as "99".
    full.p.postExecCmd = text("post\nrun");
    full.p.requeueEValues = text("99\n");
    full.p.xf[0].subFn = text("a \"quoted\" name");
    full.p.jobDescription = text("desc");
    full.p.rLimits[QZB_SUB_RLIMIT_THREAD] = 4;
    int ids[2] = {1, 2};
    // The second value is empty on purpose: the pair 2 must survive as a pair with an empty text
    // and still count.
    char *values[2] = {text("x"), text("")};
    valuePairList ext{2, ids, values};
    full.p.submitExt = &ext;
    const std::string fields = writtenBy([&](FILE *f) { return writeJobModify2(f, &full.p); });
    EXPECT_STREQ(full.p.postExecCmd, "post\nrun"); // the caller's text is untouched
    // No space follows the 1, because the written fields bring their own leading separator. The
    // version given here picks the gates the reader applies, so it has to be that of the writer's
    // layout.
    ReadRecord r("\"JOB_MODIFY2\" \"7.06\" 1" + fields);
    ASSERT_EQ(r.rc, 0) << errText();
    const jobModLog &p = r.jobMod();
    EXPECT_STREQ(p.inFile, "in");
    EXPECT_STREQ(p.inFileSpool, "spool/in");
    EXPECT_EQ(p.beginTime, static_cast<int32_t>(4102444800LL)); // written as its low 32 bits
    EXPECT_STREQ(p.postExecCmd, "postrun");
    EXPECT_STREQ(p.requeueEValues, "99");
    EXPECT_STREQ(p.xf[0].subFn, "a \"quoted\" name");
    EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], 4);
    EXPECT_STREQ(p.jobDescription, "desc");
    ASSERT_NE(p.submitExt, nullptr);
    EXPECT_EQ(p.submitExt->count, 2);
    EXPECT_STREQ(valuePairList_get(p.submitExt, 2), "");
}

TEST(JobModify2Read, BadCountsAndFieldErrors)
{
    // Asked hosts with the count -1: cannot be allocated, count 0.
    std::string line = golden("JOB_MODIFY2", "full-7.06");
    // Replaces just the three characters of the count and leaves "hostC" standing. A negative
    // count ends in 55 here, not in the 46 of a malformed field.
    line.replace(line.find(" 1 \"hostC\""), 3, " -1 ");
    ReadRecord negative(line);
    EXPECT_EQ(negative.rc, 55);
    EXPECT_EQ(negative.jobMod().numAskedHosts, 0);

    line = golden("JOB_MODIFY2", "full-7.06");
    line.replace(line.find(" 1 \"hostC\""), 3, " 900000000 ");
    ReadRecord huge(line);
    EXPECT_EQ(huge.rc, 46);
    EXPECT_NE(errText().find("] numAskedHosts"), std::string::npos) << errText();

    // "JOB_MODIFY2" "7.06" 5 fields begin at column 24.
    const std::string head = "\"JOB_MODIFY2\" \"7.06\" 5 ";
    // In offset[28:3] the first number is the column, counted from 1, where the group of fields
    // begins, and the second is the field in it that failed. In the second case "7" takes columns
    // 24 to 26, options starts at 28, and x is the third number. The fourth case sets options to 1
    // so that the reader expects a jobName, whose quote is left open.
    struct Case {
        std::string line;
        int rc;
        std::string err;
    } cases[] = {
        {head, 46, "JOB_MODIFY2 5 offset[23:1]: jobIdStr"},
        {head + "\"7\" 1 2 x", 46,
         "JOB_MODIFY2 5 offset[28:3]: First 4 fields: options options2 delOptions userId"},
        {head + "\"7\" 0 0 0 1 \"u\" 1 2 3", 46,
         "JOB_MODIFY2 5 offset[40:4] Field[6-12]: submitTime umask numProcessors beginTime "
         "termTime sigValue restartPid"},
        {head + "\"7\" 1 0 0 1 \"u\" 1 2 3 4 5 6 7 \"name", 46,
         "JOB_MODIFY2 5 offset[54:1]: jobName"},
        {head + "\"7\" 0 0 0 1 \"u\" 1 2 3 4 5 6 7 -1 x", 46,
         "JOB_MODIFY2 5 offset[57:1] rLimits[1]"},
    };
    for (const Case &c : cases) {
        ReadRecord r(c.line);
        EXPECT_EQ(r.rc, c.rc) << c.line;
        EXPECT_EQ(errText(), c.err) << c.line;
    }
}

} // namespace
