// JOB_NEW lines: the golden lines of every version, the writer's layout, the kilobyte
// conversion, the error texts and the bounds of the reader.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "batch/events/eventrec.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::ReadRecord;
using evtest::UnitForLimits;
using evtest::writtenBy;

// The part of the golden line full-7.06, as a submission would fill it.
struct FullJobNew {
    jobNewLog p{};
    // The record borrows hosts, xf and ext from this object, so the object has to outlive each use
    // of p and must not be copied.
    char *hosts[2] = {const_cast<char *>("hostA"), const_cast<char *>("hostB")};
    xFile xf[1] = {{const_cast<char *>("in.dat"), const_cast<char *>("/tmp/in.dat"), 1}};
    int ids[1] = {5};
    char *values[1] = {const_cast<char *>("v5")};
    valuePairList ext{1, ids, values};
    FullJobNew()
    {
        p.jobId = 101;
        p.userId = 500;
        p.options = QZB_SUB_INTERACTIVE;
        p.numProcessors = 2;
        p.submitTime = 1700000000;
        // userName, queue and fromHost are arrays inside the record and are copied into; the
        // pointer fields are only set.
        strcpy(p.userName, "alice");
        for (int &l : p.rLimits)
            l = -1;
        // In MB, as a caller gives it. The golden line holds 100 * 1024 = 102400 in this place.
        p.rLimits[QZB_SUB_RLIMIT_DATA] = 100;
        p.hostFactor = 1.0f;
        p.umask = 18;
        strcpy(p.queue, "normal");
        p.resReq = const_cast<char *>("select[mem>100]");
        strcpy(p.fromHost, "hostA");
        p.cwd = const_cast<char *>("/home/alice");
        p.outFile = const_cast<char *>("out.%J");
        p.subHomeDir = const_cast<char *>("/home/alice");
        p.jobFile = const_cast<char *>("1700000000.101");
        p.numAskedHosts = 2;
        p.askedHosts = hosts;
        p.jobName = const_cast<char *>("say \"hi\"");
        p.command = const_cast<char *>("echo hi");
        p.nxf = 1;
        p.xf = xf;
        p.projectName = const_cast<char *>("default");
        p.raruPort = 7001;
        p.maxNumProcessors = 4;
        // These bits go with rsvId and licenseProject, which are set below.
        p.options2 = QZB_SUB2_USE_RSV | QZB_SUB2_LICENSE_PROJECT;
        p.userPriority = -1;
        p.rsvId = const_cast<char *>("alice#1");
        p.SLArunLimit = -1;
        p.warningTimePeriod = -1;
        p.licenseProject = const_cast<char *>("lp1");
        p.runtimeEstimation = -1;
        p.migThreshold = -1;
        p.jobDescription = const_cast<char *>("nightly");
        p.submitExt = &ext;
    }
};

// Makes a NULL visible. Several texts can be joined and compared with "" at once, and a single
// NULL among them shows up as "<null>" instead of passing for empty, or being handed to
// std::string, which is undefined.
std::string str(const char *text)
{
    return text != nullptr ? text : "<null>";
}

TEST(JobNewWrite, GoldenLineOfTheNewestLayout)
{
    // The golden line depends on the configured unit: with -1 the 100 MB are written as 102400,
    // with unit 2 they would be written as 100 and the comparison would fail.
    UnitForLimits none(-1);
    FullJobNew full;
    int rc = -1;
    const std::string line = writtenBy([&](FILE *f) { return writeJobNew(f, &full.p); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(line, evtest::fieldsOf(golden("JOB_NEW", "full-7.06")) + "\n");
    // The writer converted a copy: the caller's limit is still in MB.
    EXPECT_EQ(full.p.rLimits[QZB_SUB_RLIMIT_DATA], 100);
}

TEST(JobNewRead, GoldenLineOfTheNewestLayout)
{
    UnitForLimits none(-1);
    ReadRecord r(golden("JOB_NEW", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobNewLog &p = r.jobNew();
    EXPECT_EQ(r.rec.type, EVENT_JOB_NEW);
    // The time of the event comes from the head of the line and is five seconds later than
    // submitTime, which is one of the fields. Different values show that the two are not mixed up.
    EXPECT_EQ(r.rec.eventTime, 1700000005);
    EXPECT_EQ(p.jobId, 101);
    EXPECT_EQ(p.submitTime, 1700000000);
    EXPECT_STREQ(p.userName, "alice");
    // 102400 on the line, divided by 1024 again.
    EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_DATA], 100);
    EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], -1);
    EXPECT_FLOAT_EQ(p.hostFactor, 1.0f);
    EXPECT_STREQ(p.hostSpec, "");
    EXPECT_STREQ(p.queue, "normal");
    EXPECT_STREQ(p.fromHost, "hostA");
    ASSERT_EQ(p.numAskedHosts, 2);
    EXPECT_STREQ(p.askedHosts[1], "hostB");
    EXPECT_STREQ(p.jobName, "say \"hi\"");
    ASSERT_EQ(p.nxf, 1);
    EXPECT_STREQ(p.xf[0].execFn, "/tmp/in.dat");
    EXPECT_EQ(p.xf[0].options, 1);
    EXPECT_EQ(p.raruPort, 7001);
    EXPECT_EQ(p.maxNumProcessors, 4);
    EXPECT_EQ(p.userPriority, -1);
    EXPECT_STREQ(p.rsvId, "alice#1");
    EXPECT_STREQ(p.jobGroup, "");
    EXPECT_STREQ(p.licenseProject, "lp1");
    EXPECT_EQ(p.SLArunLimit, -1);
    EXPECT_EQ(p.warningTimePeriod, -1);
    EXPECT_STREQ(p.jobDescription, "nightly");
    ASSERT_NE(p.submitExt, nullptr);
    ASSERT_EQ(p.submitExt->count, 1);
    EXPECT_EQ(p.submitExt->ids[0], 5);
    EXPECT_STREQ(p.submitExt->values[0], "v5");
}

TEST(JobNewRead, ALineOfACrlfFileReadsTheSame)
{
    UnitForLimits none(-1);
    // The carriage return has to count as part of the line end. Taken as the start of another
    // field or as text, it would change what is read; raruPort must be the 6001 the plain line
    // gives.
    ReadRecord r(golden("JOB_NEW", "v3.1-noport") + "\r\n");
    ASSERT_EQ(r.rc, 0) << errText();
    EXPECT_EQ(r.jobNew().raruPort, 6001);
    EXPECT_STREQ(r.jobNew().loginShell, "");
}

TEST(JobNewRead, OlderVersionsGetTheirDefaults)
{
    UnitForLimits none(-1);
    {
        ReadRecord r(golden("JOB_NEW", "v2.1"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobNewLog &p = r.jobNew();
        EXPECT_EQ(str(p.mailUser) + str(p.projectName) + str(p.schedHostType), "");
        // The default of the port depends on the version: 0 for this 2.1 line, 6001 for the 3.0
        // line below.
        EXPECT_EQ(p.raruPort, 0);
        // The maximum falls back to the number of processors asked for, not to 0, so that the pair
        // stays a valid range.
        EXPECT_EQ(p.maxNumProcessors, p.numProcessors);
        // For these, "not given" is -1, while options3 and initChkpntPeriod below default to 0.
        // The thread limit is among them although it sits in the same array as limits that the old
        // line does carry.
        for (int v : {p.userPriority, p.warningTimePeriod, p.SLArunLimit, p.runtimeEstimation,
                      p.migThreshold, p.rLimits[QZB_SUB_RLIMIT_THREAD]})
            EXPECT_EQ(v, -1);
        EXPECT_EQ(p.options3, 0);
        EXPECT_EQ(p.initChkpntPeriod, 0);
        EXPECT_EQ(p.submitExt, nullptr);
        EXPECT_STREQ(p.jobDescription, "");
    }
    {
        ReadRecord r(golden("JOB_NEW", "v3.0"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobNewLog &p = r.jobNew();
        EXPECT_EQ(str(p.timeEvent) + str(p.userGroup) + str(p.exceptList), "");
        EXPECT_EQ(p.idx, 0);
        EXPECT_EQ(p.options2, 0);
        EXPECT_EQ(p.raruPort, 6001);
        EXPECT_EQ(p.maxNumProcessors, 2);
        EXPECT_STREQ(p.mailUser, "bob@x");
        EXPECT_STREQ(p.loginShell, "/bin/sh");
    }
    {
        // Two lines of one version give different ports, so the version alone doesn't settle the
        // value; 6001 is also what the 3.0 line gives.
        ReadRecord port(golden("JOB_NEW", "v3.1-port"));
        ASSERT_EQ(port.rc, 0) << errText();
        EXPECT_EQ(port.jobNew().raruPort, 6002);
        ReadRecord noPort(golden("JOB_NEW", "v3.1-noport"));
        ASSERT_EQ(noPort.rc, 0) << errText();
        EXPECT_EQ(noPort.jobNew().raruPort, 6001);
    }
    {
        ReadRecord r(golden("JOB_NEW", "v5.0"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobNewLog &p = r.jobNew();
        EXPECT_EQ(p.idx, 3);
        EXPECT_EQ(p.userPriority, 10);
        EXPECT_STREQ(p.rsvId, "r1");
        EXPECT_STREQ(p.licenseProject, "lp");
        // Empty here, whereas JOB_MODIFY2 of the same version leaves these three NULL. The two
        // readers can't share this default.
        EXPECT_EQ(str(p.jobGroup) + str(p.sla) + str(p.extsched), "");
        EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], -1);
    }
    {
        ReadRecord r(golden("JOB_NEW", "v6.0"));
        ASSERT_EQ(r.rc, 0) << errText();
        const jobNewLog &p = r.jobNew();
        EXPECT_STREQ(p.jobGroup, "/grp");
        EXPECT_STREQ(p.sla, "gold");
        EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], 8);
        EXPECT_STREQ(p.extsched, "ext");
        EXPECT_STREQ(p.warningAction, "URG");
        EXPECT_EQ(p.warningTimePeriod, 300);
        EXPECT_EQ(p.SLArunLimit, 600);
        // The 6.0 line has the thread limit and the service fields, but options3, app and
        // runtimeEstimation are still defaults.
        EXPECT_EQ(p.options3, 0);
        EXPECT_STREQ(p.app, "");
        EXPECT_EQ(p.runtimeEstimation, -1);
    }
}

TEST(JobNewRoundTrip, ReadsBackWhatWasWritten)
{
    UnitForLimits none(-1);
    FullJobNew full;
    // One hundred seconds past 2147483648. Written as a signed 32-bit number it becomes 2147483748
    // - 4294967296 = -2147483548.
    full.p.submitTime = 2147483748LL; // after 2038
    full.p.termTime = -1;
    full.p.hostFactor = 2.5f;
    full.p.options3 = QZB_SUB3_APP;
    full.p.app = const_cast<char *>("myapp");
    full.p.rLimits[QZB_SUB_RLIMIT_THREAD] = 16;
    const std::string fields = writtenBy([&](FILE *f) { return writeJobNew(f, &full.p); });
    // Looks at the text itself before reading it back, because a reader that repaired the value
    // could hide what the writer had put on the line. The spaces keep the number from matching
    // inside a longer one.
    ASSERT_NE(fields.find(" -2147483548 "), std::string::npos) << fields; // low 32 bits
    ReadRecord r("\"JOB_NEW\" \"7.06\" 1" + fields);
    ASSERT_EQ(r.rc, 0) << errText();
    const jobNewLog &p = r.jobNew();
    EXPECT_EQ(p.submitTime, -2147483548LL); // read back sign-extended
    EXPECT_EQ(p.termTime, -1);
    EXPECT_FLOAT_EQ(p.hostFactor, 2.5f);
    EXPECT_EQ(p.rLimits[QZB_SUB_RLIMIT_THREAD], 16);
    // Compares the whole array, so a limit that landed in a neighbouring slot is caught too. The
    // data limit has gone from 100 to 102400 and back on the way.
    EXPECT_EQ(0, memcmp(p.rLimits, full.p.rLimits, sizeof p.rLimits));
    EXPECT_STREQ(p.app, "myapp");
    EXPECT_STREQ(p.jobName, full.p.jobName);
    EXPECT_STREQ(p.chkpntDir, ""); // NULL reads back empty
    EXPECT_EQ(p.raruPort, 7001);
}

TEST(JobNewLimits, KilobyteConversionBothWays)
{
    // Each case goes through the writer and then the reader under the same unit. Units -1 and 0
    // convert, so 1500 becomes 1536000. A limit of -1 is left alone, or "not given" would turn
    // into -1024. For 3000000 the product 3072000000 exceeds an int, so 2147483647 is written, and
    // dividing that by 1024 gives 2097151: the one case that doesn't return its input.
    struct Case {
        int unit;
        int options;
        int data;         // limit in the part
        const char *line; // the data limit as written
        int readBack;
    } cases[] = {
        {-1, 0, 100, " 102400 ", 100},
        {0, 0, 1500, " 1536000 ", 1500},
        {-1, 0, -1, " -1 ", -1},
        {2, 0, 100, " 100 ", 100},                      // unit M configured
        {-1, QZB_SUB_LIMITS_NOT_KB, 100, " 100 ", 100}, // submission left them alone
        {-1, 0, 3000000, " 2147483647 ", 2097151},      // saturates, never wraps
    };
    for (const Case &c : cases) {
        // Lives for one pass of the loop, and the reader needs it as much as the writer: with
        // another unit it would divide a number that was never multiplied, or the other way round.
        UnitForLimits unit(c.unit);
        FullJobNew full;
        full.p.options = c.options;
        full.p.rLimits[QZB_SUB_RLIMIT_DATA] = c.data;
        // CPU and thread limits are not sizes. They are set to 100 as well, to show that the
        // conversion leaves them at 100 both ways.
        full.p.rLimits[QZB_SUB_RLIMIT_CPU] = 100;
        full.p.rLimits[QZB_SUB_RLIMIT_THREAD] = 100;
        const std::string fields = writtenBy([&](FILE *f) { return writeJobNew(f, &full.p); });
        // Right after the user name come the CPU limit, an unset limit and then the data limit, so
        // the match fixes the position as well as the number.
        EXPECT_NE(fields.find("\"alice\" 100 -1" + std::string(c.line)), std::string::npos)
            << c.data << ": " << fields;
        EXPECT_EQ(full.p.rLimits[QZB_SUB_RLIMIT_DATA], c.data);
        ReadRecord r("\"JOB_NEW\" \"7.06\" 1" + fields);
        ASSERT_EQ(r.rc, 0) << errText();
        EXPECT_EQ(r.jobNew().rLimits[QZB_SUB_RLIMIT_DATA], c.readBack) << c.data;
        EXPECT_EQ(r.jobNew().rLimits[QZB_SUB_RLIMIT_CPU], 100);
        EXPECT_EQ(r.jobNew().rLimits[QZB_SUB_RLIMIT_THREAD], 100);
    }
    // A line of 1500 KB reads back as 1 MB.
    UnitForLimits none(-1);
    std::string line = golden("JOB_NEW", "full-7.06");
    // Not a multiple of 1024: the division drops the rest, 1500 / 1024 = 1, so a line from
    // elsewhere can lose up to 1023 KB.
    line.replace(line.find(" 102400 "), 8, " 1500 ");
    ReadRecord r(line);
    ASSERT_EQ(r.rc, 0) << errText();
    EXPECT_EQ(r.jobNew().rLimits[QZB_SUB_RLIMIT_DATA], 1);
}

TEST(JobNewRead, FieldErrorsNameTheFieldAndWhereItIs)
{
    UnitForLimits none(-1);
    const std::string head = "\"JOB_NEW\" \"7.06\" 5 ";             // fields begin at column 20
    const std::string ten = "1 2 3 4 5 6 7 8 9 10";                 // columns 20 to 39
    const std::string limits = " -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1"; // 33 characters
    // The columns follow from the pieces above. Text that can't be read is reported at its opening
    // quote, as "bob at column 41. Text that is read and then refused is reported where the next
    // field starts: an empty name fills 41 and 42, so 44; 60 letters and quotes fill 41 to 102, so
    // 104. Refused here are an empty user name or queue, a 60-letter user name and a 64-letter
    // hostSpec. An empty hostSpec passes, as the last case gets beyond it.
    struct Case {
        std::string line;
        std::string err;
    } cases[] = {
        {head + "1 2 x", "JOB_NEW 5 offset[20:3]: First 10 fields: jobId userId options "
                         "numProcessors subTime beginTime termTime sigValue chkpntPeriod "
                         "restartPid"},
        {head, "JOB_NEW 5 offset[20:1]: First 10 fields: jobId userId options numProcessors "
               "subTime beginTime termTime sigValue chkpntPeriod restartPid"},
        {head + ten, "JOB_NEW 5 offset[39:1]: userName"},
        {head + ten + " \"bob", "JOB_NEW 5 offset[41:1]: userName"},
        {head + ten + " \"\" -1", "JOB_NEW 5 offset[44:1]: userName"},
        {head + ten + " \"" + std::string(60, 'u') + "\" -1", "JOB_NEW 5 offset[104:1]: userName"},
        {head + ten + " \"bob\" -1 -1 x", "JOB_NEW 5 offset[53:1]: rlimits[2]"},
        {head + ten + " \"bob\"" + limits + " \"" + std::string(64, 'h') + "\" 1.0 18",
         "JOB_NEW 5 offset[147:1]: hostSpec"},
        {head + ten + " \"bob\"" + limits + " \"\" 1.0 x",
         "JOB_NEW 5 offset[83:2]: hostFactor umask"},
        {head + ten + " \"bob\"" + limits + " \"\" 1.0 18 \"\" \"r\" \"h\"",
         "JOB_NEW 5 offset[93:1]: queue"},
    };
    for (const Case &c : cases) {
        ReadRecord r(c.line);
        EXPECT_EQ(r.rc, 46) << c.line;
        EXPECT_EQ(errText(), c.err) << c.line;
    }
}

TEST(JobNewRead, CountsBeyondTheLineAreRefusedBeforeAllocating)
{
    UnitForLimits none(-1);
    std::string hosts = golden("JOB_NEW", "full-7.06");
    // Only the count changes; the line still has two names. Believing the count would mean asking
    // for room for a billion pointers first.
    hosts.replace(hosts.find(" 2 \"hostA\" \"hostB\""), 3, " 1000000000 ");
    ReadRecord r(hosts);
    EXPECT_EQ(r.rc, 46);
    EXPECT_NE(errText().find("] numAskedHosts"), std::string::npos) << errText();
    // The count goes back to 0, so the record doesn't claim hosts that were not read.
    EXPECT_EQ(r.jobNew().numAskedHosts, 0);

    std::string xf = golden("JOB_NEW", "full-7.06");
    // The largest int: multiplied by the size of an entry it no longer fits 32 bits, so the check
    // has to come before such a product is used.
    xf.replace(xf.find(" 1 \"in.dat\""), 3, " 2147483647 ");
    ReadRecord r2(xf);
    EXPECT_EQ(r2.rc, 46);
    EXPECT_NE(errText().find("] nxf"), std::string::npos) << errText();
    EXPECT_EQ(r2.jobNew().nxf, 0);

    // A negative count reads no names and is kept.
    std::string negative = golden("JOB_NEW", "v2.1");
    negative.replace(negative.find(" 0 \"\" \"\" \"job7\""), 3, " -1 ");
    // Differs from JOB_MODIFY2, where -1 fails with 55 and the count becomes 0. Here the line is
    // accepted, so code that uses numAskedHosts must be ready for a negative number with a NULL
    // array.
    ReadRecord r3(negative);
    EXPECT_EQ(r3.rc, 0) << errText();
    EXPECT_EQ(r3.jobNew().numAskedHosts, -1);
    EXPECT_EQ(r3.jobNew().askedHosts, nullptr);
}

TEST(JobNewRead, ExtensionPairsKeepTheLaterValueOfAKey)
{
    UnitForLimits none(-1);
    std::string line = golden("JOB_NEW", "full-7.06");
    // rfind, because the pairs end the line and the same digits may stand further left. Three
    // pairs are announced and the key 5 comes twice, so "c" replaces "a" and two pairs remain.
    line.replace(line.rfind(" 1 5 \"v5\""), std::string::npos, " 3 5 \"a\" 6 \"b\" 5 \"c\"");
    ReadRecord r(line);
    ASSERT_EQ(r.rc, 0) << errText();
    ASSERT_NE(r.jobNew().submitExt, nullptr);
    EXPECT_EQ(r.jobNew().submitExt->count, 2);
    EXPECT_STREQ(valuePairList_get(r.jobNew().submitExt, 5), "c");

    // A count of 0 gives no list at all, not an empty one, so submitExt has to be checked before
    // use.
    line.replace(line.rfind(" 3 5 \"a\""), std::string::npos, " 0");
    ReadRecord none2(line);
    ASSERT_EQ(none2.rc, 0) << errText();
    EXPECT_EQ(none2.jobNew().submitExt, nullptr);
}

} // namespace
