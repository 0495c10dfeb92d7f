// Job start and status records: hosts, usage records, host usage and the older layouts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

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
    // A missing duration is INT_MAX, unlike the flags and the index beside it, which default to 0.
    EXPECT_EQ(o.duration4PreemptBackfill, INT_MAX);
    EXPECT_EQ(o.jFlags2, 0);

    Rec grouped(golden("JOB_START", "v6.1-grouped"));
    ASSERT_EQ(grouped.rc, 0) << errText();
    EXPECT_EQ(grouped.rec.eventLog.jobStartLog.numExHosts, 2);

    // A start without an execution host is refused. Rec gives -1 for any such failure and leaves
    // the reason in qzberrno, so both are checked.
    Rec none("\"JOB_START\" \"7.06\" 5 101 4 1 1 1.0 0 \"\" \"\"");
    EXPECT_EQ(none.rc, -1);
    EXPECT_EQ(qzberrno, 46);
}

TEST(JobStart, OneHostTwiceIsWrittenGrouped)
{
    Rec r(golden("JOB_START", "full-7.06"));
    ASSERT_EQ(r.rc, 0);
    jobStartLog &p = r.rec.eventLog.jobStartLog;
    // The record holds each host name as its own heap block. The old one is freed and the new one
    // comes from strdup, so that the record can still be freed as usual; a literal here would
    // break that.
    free(p.execHosts[1]);
    p.execHosts[1] = strdup("hostA");
    // eventOptions is global and the other tests run in the same process. It is put back before
    // the check, so this setting doesn't leak into lines they write.
    const int saved = eventOptions;
    setEventOptions(2);
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    eventOptions = saved;
    // With grouping on, the count is the number of groups: two processors on hostA become one
    // entry "2*hostA" and the count 1, not 2.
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
    // With ru 0 the 19 usage numbers are absent and the structure stays zeroed. A reader that
    // expected them anyway would take the exit status for the first of them.
    EXPECT_EQ(d.qzmRusage.utime, 0); // ru 0: no usage numbers on the line

    Rec running(golden("JOB_STATUS", "v8.0-running"));
    ASSERT_EQ(running.rc, 0) << errText();
    // The list belongs to finished jobs, so this 8.0 line has none although the version would
    // allow it.
    EXPECT_EQ(running.rec.eventLog.jobStatusLog.numhRusage, 0);

    // A host name that would not read back as one word is refused.
    free(done.rec.eventLog.jobStatusLog.hostRusage[0].host);
    // Host names in this list are written without quotes. A space would shift each later field by
    // one when read, so the writer has to refuse the name instead.
    done.rec.eventLog.jobStatusLog.hostRusage[0].host = strdup("two words");
    int rc = 0;
    // Nothing at all may be written, not even the fields before the host: half a record would
    // spoil the file for its readers. rc starts at 0, so the -1 must come from the writer.
    EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &done.rec); }, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(JobStatus, AShortUsageRecordIsAFormatError)
{
    // The 1 before the last three numbers is ru and announces 19 usage numbers. Only three follow,
    // so the fourth is reported as missing.
    Rec r("\"JOB_STATUS\" \"7.06\" 5 101 64 0 0 1.0 5 1 1 2 3");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(errText().find(":4]: qzmRusage 19 fields: utime stime"), std::string::npos)
        << errText();
}

TEST(SbdJobStatus, SignalValueAndHostUsageWithoutEmptyNames)
{
    Rec v50(golden("SBD_JOB_STATUS", "v5.0"));
    ASSERT_EQ(v50.rc, 0) << errText();
    // The value of a 5.0 line, which has no signal of its own; a plain 0 would look like one that
    // had been read.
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
    // 9 is the signal and 0 the exit information; then comes the count 1, because the entry
    // without a name is left out of the count as well as of the list. The entry is initialised as
    // mem 1, swap 2, utime 3, stime 4, but this record writes the times first, hence 3 4 1 2.
    EXPECT_NE(line.find(" 9 0 1 hostA 3 4 1 2\n"), std::string::npos) << line;

    // The second host has one number of four. The first entry was complete, yet the count ends at
    // 0 and not at 1: the list is kept whole or not at all.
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
    // Replaces the number of processes, the fifth value, by two billion while the line holds a
    // single one. The reader has to refuse it as a malformed field and not try to find the memory.
    huge.replace(huge.find(" 100 10 5 1 1 1 "), 16, " 100 10 5 1 2000000000 1 ");
    Rec refused(huge);
    EXPECT_EQ(refused.rc, -1);
    EXPECT_EQ(qzberrno, 46);
}

using evtest::colOf;
using evtest::complaint;
using evtest::ReaderCase;

// Turns the array into a vector so that a whole list is compared and printed at once. With a count
// of 0 the pointer isn't touched.
std::vector<std::string> hostsOf(int count, char **hosts)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.emplace_back(hosts[i]);
    return out;
}

// The event time is fixed at 5, which is why the expected error texts start with the type and a 5.
// There is no space at the end, so whatever is appended has to begin with one.
std::string header(const char *type, const char *version)
{
    return std::string("\"") + type + "\" \"" + version + "\" 5";
}

TEST(JobStartReader, FieldsByVersionWithTheirDefaultsAndComplaints)
{
    // One line with all the fields of the newest layout serves each version: the version alone
    // decides how far the reader goes, and what it doesn't expect at the end is ignored, not an
    // error.
    const std::string full =
        " 101 4 42 43 1.5 2 \"2*hostA\" \"hostB\" \"pre\" \"post\" 8 \"grp\" 3 \"info\" 600 16";
    auto at = [&](const char *v) { return header("JOB_START", v) + full; };
    using V = std::vector<std::string>;
    // version: expanded, jFlags, userGroup, idx, additionalInfo, duration, jFlags2
    struct Gate {
        // Neighbouring rows show where a field starts to count: jFlags2 between 7.03 and 7.04, the
        // duration between 6.1 and 7.03, userGroup and idx between 3.0 and 5.1. The hosts change
        // too: from 6.1 on "2*hostA" is expanded to two names, so the count on the line, 2,
        // becomes 3 in the record. In 5.1 and before it stays as one name.
        const char *version;
        V hosts;
        int jFlags;
        const char *userGroup;
        int idx;
        const char *info;
        int duration;
        int jFlags2;
    } gates[] = {
        {"8.3", V{"hostA", "hostA", "hostB"}, 8, "grp", 3, "info", 600, 16},
        {"7.04", V{"hostA", "hostA", "hostB"}, 8, "grp", 3, "info", 600, 16},
        {"7.03", V{"hostA", "hostA", "hostB"}, 8, "grp", 3, "info", 600, 0},
        {"6.1", V{"hostA", "hostA", "hostB"}, 8, "grp", 3, "info", INT_MAX, 0},
        {"5.1", V{"2*hostA", "hostB"}, 8, "grp", 3, "", INT_MAX, 0},
        {"3.0", V{"2*hostA", "hostB"}, 8, "", 0, "", INT_MAX, 0},
    };
    std::vector<ReaderCase> cases;
    // g is captured by value because the lambda is run later, by runReaderCases, when this loop is
    // over.
    for (const Gate &g : gates)
        cases.push_back({at(g.version), 0, "", [g](const logRec &r) {
                             const jobStartLog &p = r.eventLog.jobStartLog;
                             EXPECT_EQ(hostsOf(p.numExHosts, p.execHosts), g.hosts);
                             EXPECT_FLOAT_EQ(p.hostFactor, 1.5f);
                             EXPECT_STREQ(p.queuePreCmd, "pre");
                             EXPECT_STREQ(p.queuePostCmd, "post");
                             EXPECT_EQ(p.jFlags, g.jFlags);
                             EXPECT_STREQ(p.userGroup, g.userGroup);
                             EXPECT_EQ(p.idx, g.idx);
                             EXPECT_STREQ(p.additionalInfo, g.info);
                             EXPECT_EQ(p.duration4PreemptBackfill, g.duration);
                             EXPECT_EQ(p.jFlags2, g.jFlags2);
                         }});
    // 2.1 ends after the host list: every later field takes its default.
    cases.push_back(
        {header("JOB_START", "2.1") + " 101 4 42 43 1.5 1 \"hostA\"", 0, "", [](const logRec &r) {
             const jobStartLog &p = r.eventLog.jobStartLog;
             EXPECT_STREQ(p.queuePreCmd, "");
             EXPECT_STREQ(p.queuePostCmd, "");
             EXPECT_EQ(p.jFlags, 0);
             EXPECT_STREQ(p.userGroup, "");
             EXPECT_EQ(p.idx, 0);
             EXPECT_STREQ(p.additionalInfo, "");
             EXPECT_EQ(p.duration4PreemptBackfill, INT_MAX);
             EXPECT_EQ(p.jFlags2, 0);
         }});
    const std::string h = header("JOB_START", "8.3");
    const std::string prefix = "JOB_START 5";
    // No execution host: logged, and the error text keeps only the type and time.
    cases.push_back({h + " 101 4 42 43 1.5 0 \"\" \"\"", 46, prefix, nullptr});
    const std::string badFactor = h + " 101 4 42 43 x 1";
    // The x is the fifth of the six leading numbers. The column is that of the first of them, 101,
    // because the group is read as one; only the second number points at the field.
    cases.push_back({badFactor, 46,
                     complaint(prefix, colOf(badFactor, "101"), 5,
                               ": First 6 fields: jobId jStatus jobPid jobPGid hostFactor "
                               "numExHosts"),
                     nullptr});
    // A host missing at the end is reported as an unquoted one, and the count cut.
    const std::string oneOfTwo = h + " 101 4 42 43 1.5 2 \"hostA\"";
    // The first host was read, so the count is cut from 2 to 1 and matches the names that are
    // there.
    cases.push_back({oneOfTwo, 46,
                     complaint(prefix, static_cast<int>(oneOfTwo.size()) + 1, 1, ": execHosts[1]"),
                     [](const logRec &r) { EXPECT_EQ(r.eventLog.jobStartLog.numExHosts, 1); }});
    // The search includes the space, so that it finds a field that is just x; the + 1 then steps
    // over that space to the field's own column.
    const std::string badFlags = h + " 101 4 42 43 1.5 1 \"hostA\" \"pre\" \"post\" x";
    cases.push_back(
        {badFlags, 46, complaint(prefix, colOf(badFlags, " x") + 1, 1, ": jFlags"), nullptr});
    // A missing quoted text is reported at the last character of the line, a missing number or
    // host one column after it. Hence size() here and size() + 1 for the missing host above.
    const std::string noPost = h + " 101 4 42 43 1.5 1 \"hostA\" \"pre\"";
    cases.push_back({noPost, 46,
                     complaint(prefix, static_cast<int>(noPost.size()), 1, ": queuePostCmd"),
                     nullptr});
    evtest::runReaderCases(cases);
}

TEST(JobStartAcceptReader, IndexFromAbove30)
{
    const std::string prefix = "JOB_START_ACCEPT 5";
    const std::string bad = header("JOB_START_ACCEPT", "3.1") + " 101 x 43";
    // From 3.1 on the index is required: its absence is an error and isn't replaced by the 0 that
    // a 3.0 line gets. The 3.0 case carries a 7 at the end to show that it is ignored.
    const std::string noIdx = header("JOB_START_ACCEPT", "3.1") + " 101 42 43";
    evtest::runReaderCases({
        {header("JOB_START_ACCEPT", "3.0") + " 101 42 43 7", 0, "",
         [](const logRec &r) {
             const jobStartAcceptLog &p = r.eventLog.jobStartAcceptLog;
             EXPECT_EQ(p.jobPGid, 43);
             EXPECT_EQ(p.idx, 0);
         }},
        {header("JOB_START_ACCEPT", "3.1") + " 101 42 43 7", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobStartAcceptLog.idx, 7); }},
        {bad, 46, complaint(prefix, colOf(bad, "101"), 2, ": First 3 fields: jobId jobPid jobPGid"),
         nullptr},
        {noIdx, 46, complaint(prefix, static_cast<int>(noIdx.size()) + 1, 1, ": idx"), nullptr},
    });
}

TEST(JobExecuteReader, FieldsByVersionWithTheirDefaultsAndComplaints)
{
    const std::string full =
        " 101 500 42 \"/cwd\" \"/home\" \"alice\" 4242 3 \"info\" 60 \"ru\" 2 700";
    // The rows bracket each gate: jobPid between 2.2 and 3.0, idx, info and the run limit between
    // 3.0 and 6.0, the usage text and position between 6.0 and 6.1, the duration between 6.1 and
    // 6.2. The defaults differ: -1 for the run limit, INT_MAX for the duration, 0 or "" for the
    // rest.
    struct Gate {
        const char *version;
        int jobPid, idx;
        const char *info;
        int sla;
        const char *rusage;
        int position, duration;
    } gates[] = {
        {"6.2", 4242, 3, "info", 60, "ru", 2, 700},
        {"6.1", 4242, 3, "info", 60, "ru", 2, INT_MAX},
        {"6.0", 4242, 3, "info", 60, "", 0, INT_MAX},
        {"3.0", 4242, 0, "", -1, "", 0, INT_MAX},
        {"2.2", 0, 0, "", -1, "", 0, INT_MAX},
    };
    std::vector<ReaderCase> cases;
    for (const Gate &g : gates)
        cases.push_back({header("JOB_EXECUTE", g.version) + full, 0, "", [g](const logRec &r) {
                             const jobExecuteLog &p = r.eventLog.jobExecuteLog;
                             EXPECT_STREQ(p.execCwd, "/cwd");
                             EXPECT_STREQ(p.execHome, "/home");
                             EXPECT_STREQ(p.execUsername, "alice");
                             EXPECT_EQ(p.jobPid, g.jobPid);
                             EXPECT_EQ(p.idx, g.idx);
                             EXPECT_STREQ(p.additionalInfo, g.info);
                             EXPECT_EQ(p.SLAscaledRunLimit, g.sla);
                             EXPECT_STREQ(p.execRusage, g.rusage);
                             EXPECT_EQ(p.position, g.position);
                             EXPECT_EQ(p.duration4PreemptBackfill, g.duration);
                         }});
    const std::string prefix = "JOB_EXECUTE 5";
    // Fails at the second text. The working directory before it has already been stored, and it
    // stays in the record although the read failed.
    const std::string noHome = header("JOB_EXECUTE", "6.2") + " 101 500 42 \"/cwd\"";
    const std::string short3 = header("JOB_EXECUTE", "6.2") + " 101 500";
    cases.push_back(
        {noHome, 46, complaint(prefix, static_cast<int>(noHome.size()), 1, ": execHome"),
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.jobExecuteLog.execCwd, "/cwd"); }});
    cases.push_back(
        {short3, 46,
         complaint(prefix, colOf(short3, "101"), 3, ": First 3 fields: jobId execUid jobPGid"),
         nullptr});
    evtest::runReaderCases(cases);
}

// The 19 usage numbers, each equal to its place in the list, so a wrong value shows at once which
// field was taken instead: stime is 2, maxrss 3, exutime 19.
const char kUsage[] = " 1.000000 2.000000 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19";

TEST(JobStatusReader, FieldsByVersionAndTheHostUsageList)
{
    const std::string prefix = "JOB_STATUS 5";
    // A finished job, status 64, with ru 0 as the seventh field. The last three are the exit
    // status 3, the index 2 and the exit information 1. A 2.1 line takes none of them, a 3.0 line
    // only the status, a 6.0 line all three.
    const std::string base = " 101 64 0 0 1.5 1700 0 3 2 1";
    auto at = [&](const char *v, const std::string &rest) {
        return header("JOB_STATUS", v) + base + rest;
    };
    // 64 letters are already too many for a host name; the complaint points at the name itself, as
    // the first field of its entry.
    const std::string longHost(64, 'h');
    // Name, mem, swap: the x is the third field of the entry, and the column is that of the name.
    const std::string badEntry = at("8.0", " 1 hostA 100 x");
    // Announces one extension pair but gives only its name. The missing value is reported one
    // column after the end of the line.
    const std::string noExt = at("8.0", " 1 hostA 100 20 30 40 1 key");
    const std::string longName = at("8.0", " 1 " + longHost + " 100 20 30 40 0");
    const std::string badCount = at("8.0", " x");
    evtest::runReaderCases({
        // ru 0: straight from ru to exitStatus.
        {at("6.0", ""), 0, "",
         [](const logRec &r) {
             const jobStatusLog &p = r.eventLog.jobStatusLog;
             EXPECT_EQ(p.ru, 0);
             EXPECT_EQ(p.qzmRusage.utime, 0);
             EXPECT_EQ(p.exitStatus, 3);
             EXPECT_EQ(p.idx, 2);
             EXPECT_EQ(p.exitInfo, 1);
             EXPECT_EQ(p.endTime, 1700);
         }},
        {at("3.0", ""), 0, "",
         [](const logRec &r) {
             EXPECT_EQ(r.eventLog.jobStatusLog.exitStatus, 3);
             EXPECT_EQ(r.eventLog.jobStatusLog.idx, 0);
             EXPECT_EQ(r.eventLog.jobStatusLog.exitInfo, 0);
         }},
        {at("2.1", ""), 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobStatusLog.exitStatus, 0); }},
        {header("JOB_STATUS", "8.0") + " 101 64 0 0 1.5 1700 1" + kUsage + " 3 2 1 0", 0, "",
         [](const logRec &r) {
             EXPECT_DOUBLE_EQ(r.eventLog.jobStatusLog.qzmRusage.stime, 2);
             EXPECT_DOUBLE_EQ(r.eventLog.jobStatusLog.qzmRusage.exutime, 19);
             EXPECT_EQ(r.eventLog.jobStatusLog.exitStatus, 3);
         }},
        // From 8.0 and for a finished job only: the host usage list.
        {at("8.0", " 1 hostA 100 20 30 40 1 key val"), 0, "",
         [](const logRec &r) {
             // The order in this record is mem, swap, utime, stime. SBD_JOB_STATUS has the times
             // first, so the two lists can't be read by the same sequence of fields.
             const jobStatusLog &p = r.eventLog.jobStatusLog;
             ASSERT_EQ(p.numhRusage, 1);
             const HostRusage &h = p.hostRusage[0];
             EXPECT_STREQ(h.host, "hostA");
             EXPECT_EQ(h.mem, 100);
             EXPECT_EQ(h.swap, 20);
             EXPECT_EQ(h.utime, 30);
             EXPECT_EQ(h.stime, 40);
             ASSERT_EQ(h.ext.count, 1);
             EXPECT_STREQ(h.ext.entries[0].name, "key");
             EXPECT_STREQ(h.ext.entries[0].value, "val");
         }},
        {at("7.06", " 1 hostA 100 20 30 40 0"), 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobStatusLog.numhRusage, 0); }},
        {header("JOB_STATUS", "8.0") + " 101 4 0 0 1.5 1700 0 3 2 1 1 hostA", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobStatusLog.numhRusage, 0); }},
        {at("8.0", " 0"), 0, "", nullptr},
        // A count followed by nothing: no complaint.
        {at("8.0", " 1"), 46, prefix, nullptr},
        {badCount, 46, complaint(prefix, colOf(badCount, " x") + 1, 1, ": numhRusage"), nullptr},
        {badEntry, 46, complaint(prefix, colOf(badEntry, "hostA"), 3, ": host rusage"), nullptr},
        {noExt, 46,
         complaint(prefix, static_cast<int>(noExt.size()) + 1, 1, ": host rusage extend info"),
         nullptr},
        {longName, 46, complaint(prefix, colOf(longName, longHost), 1, ": host rusage"), nullptr},
    });
}

TEST(SbdJobStatusReader, SignalExitInfoAndHostUsageByVersion)
{
    const std::string prefix = "SBD_JOB_STATUS 5";
    // The twelve leading fields, ending with the index 3. The cases append the signal, the exit
    // information and the host list, in this order.
    const std::string base12 = " 101 64 1 2 4242 15 60 0 1 0 0 3";
    auto at = [&](const char *v, const std::string &rest) {
        return header("SBD_JOB_STATUS", v) + base12 + rest;
    };
    const std::string short12 = header("SBD_JOB_STATUS", "8.3") + " 101 64";
    // Used for lines that succeed and lines that fail alike: whether the list isn't read, is
    // missing, breaks off or has a name that is too long, the count must be 0. Only the last two
    // make the record an error.
    auto noUsage = [](const logRec &r) { EXPECT_EQ(r.eventLog.sbdJobStatusLog.numhRusage, 0); };
    evtest::runReaderCases({
        {at("5.0", " 9 7"), 0, "",
         [](const logRec &r) {
             const sbdJobStatusLog &p = r.eventLog.sbdJobStatusLog;
             EXPECT_EQ(p.actPeriod, 60);
             EXPECT_EQ(p.idx, 3);
             // The line does have a 9 in this place, but a 5.0 reader must not take it.
             EXPECT_EQ(p.sigValue, -65535);
             EXPECT_EQ(p.exitInfo, 0);
         }},
        {at("6.0", " 9 7"), 0, "",
         [](const logRec &r) {
             EXPECT_EQ(r.eventLog.sbdJobStatusLog.sigValue, 9);
             EXPECT_EQ(r.eventLog.sbdJobStatusLog.exitInfo, 0);
         }},
        {at("6.1", " 9 7"), 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.sbdJobStatusLog.exitInfo, 7); }},
        {at("8.0", " 9 7 1 hostA 30 40 100 20"), 0, "", noUsage},
        {at("8.3", " 9 7 1 hostA 30 40 100 20"), 0, "",
         [](const logRec &r) {
             // The list is read at 8.3 but not at 8.0, where JOB_STATUS already has its own. The
             // line gives 30 40 100 20, which is utime, stime, mem and swap.
             const sbdJobStatusLog &p = r.eventLog.sbdJobStatusLog;
             ASSERT_EQ(p.numhRusage, 1);
             EXPECT_STREQ(p.hostRusage[0].host, "hostA");
             EXPECT_EQ(p.hostRusage[0].utime, 30);
             EXPECT_EQ(p.hostRusage[0].stime, 40);
             EXPECT_EQ(p.hostRusage[0].mem, 100);
             EXPECT_EQ(p.hostRusage[0].swap, 20);
         }},
        // The line may end before the count, or the count not read: no usage, no complaint.
        {at("8.3", " 9 7"), 0, "", noUsage},
        {at("8.3", " 9 7 x"), 0, prefix, noUsage},
        {at("8.3", " 9 7 2 hostA 1 2 3 4 hostB 1"), 46, prefix, noUsage},
        {at("8.3", " 9 7 1 " + std::string(64, 'h') + " 1 2 3 4"), 46, prefix, noUsage},
        {short12, 46,
         complaint(prefix, colOf(short12, "101"), 3,
                   ": First 12 fields: jobId jStatus reasons subreasons actPid actValue "
                   "actPeriod actFlags actStatus actReasons actSubReasons idx"),
         nullptr},
    });
}

TEST(SbdUnreportedStatusReader, ProcessListsExitInfoAndHostUsage)
{
    const std::string prefix = "SBD_UNREPORTED_STATUS 5";
    // Unlike JOB_STATUS there is no ru in front of the usage numbers: they follow the seventh
    // field directly and can't be left out. Of the five numbers at the end, 9 is the signal and
    // the last, 3, the index.
    const std::string head = std::string(" 101 1 4242 4242 64 0 0") + kUsage +
                             " 500 0 \"/cwd\" \"/home\" \"alice\" 1 2 9 5 3";
    auto at = [&](const char *v, const std::string &rest) {
        return header("SBD_UNREPORTED_STATUS", v) + head + rest;
    };
    // After the four usage numbers come both counts, one process and no group, and only then the
    // process itself. Its third field, pgid, is the x.
    const std::string badPid = at("8.3", " 100 10 5 1 1 0 4242 1 x 4");
    // Breaks off after two of the 19 usage numbers, so the third is reported, at the column where
    // the first one stands.
    const std::string badUsage =
        header("SBD_UNREPORTED_STATUS", "8.3") + " 101 1 4242 4242 64 0 0 1 2";
    evtest::runReaderCases({
        // No processes, no groups: both arrays stay NULL and exitInfo comes next.
        {at("8.0", " 100 10 5 1 0 0 7 1 hostA 30 40 100 20"), 0, "",
         [](const logRec &r) {
             const sbdUnreportedStatusLog &p = r.eventLog.sbdUnreportedStatusLog;
             // With counts of 0 nothing is allocated, so the pointers may only be followed after a
             // look at npids and npgids. The next number on the line is then the exit information,
             // 7. The host list after it is ignored at 8.0.
             EXPECT_EQ(p.runRusage.pidInfo, nullptr);
             EXPECT_EQ(p.runRusage.pgid, nullptr);
             EXPECT_EQ(p.exitInfo, 7);
             EXPECT_EQ(p.numhRusage, 0);
             EXPECT_EQ(p.sigValue, 9);
             EXPECT_EQ(p.idx, 3);
             EXPECT_STREQ(p.execHome, "/home");
             EXPECT_DOUBLE_EQ(p.qzmRusage.maxrss, 3);
         }},
        {at("8.3", " 100 10 5 1 1 1 4242 1 4242 101 4242 7 1 hostA 30 40 100 20"), 0, "",
         [](const logRec &r) {
             // The same tail with one process and one group: 4242 1 4242 101 is pid, ppid, pgid
             // and jobid, the next 4242 is the group, and 7 the exit information. A wrong number
             // of fields per process would shift all that follows, down to the swap checked last.
             const sbdUnreportedStatusLog &p = r.eventLog.sbdUnreportedStatusLog;
             ASSERT_EQ(p.runRusage.npids, 1);
             EXPECT_EQ(p.runRusage.pidInfo[0].ppid, 1);
             EXPECT_EQ(p.runRusage.pidInfo[0].jobid, 101);
             ASSERT_EQ(p.runRusage.npgids, 1);
             EXPECT_EQ(p.runRusage.pgid[0], 4242);
             ASSERT_EQ(p.numhRusage, 1);
             EXPECT_EQ(p.hostRusage[0].swap, 20);
         }},
        {at("6.0", " 100 10 5 1 0 0 7"), 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.sbdUnreportedStatusLog.exitInfo, 0); }},
        {badPid, 46,
         complaint(prefix, colOf(badPid, "4242 1", colOf(badPid, " 1 0 ")), 3,
                   ": 4 fields: runRusage.pidInfo[0]: pid ppid pgid jobid"),
         nullptr},
        {badUsage, 46,
         complaint(prefix, colOf(badUsage, " 1 2") + 1, 3,
                   ": qzmRusage 19 fields: utime stime maxrss ixrss ismrss idrss isrss minflt "
                   "majflt nswap inblock oublock ioch msgsnd msgrcv nsignals nvcsw nivcsw exutime"),
         nullptr},
    });
}

TEST(JobExecute, OlderLinesGetTheirDefaults)
{
    // Complements the table above with a stored line that has no surplus fields: here the defaults
    // must come from the version, as there is nothing further on the line to skip.
    Rec r(golden("JOB_EXECUTE", "v3.0"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobExecuteLog &p = r.rec.eventLog.jobExecuteLog;
    EXPECT_EQ(p.jobPid, 4242);
    EXPECT_EQ(p.SLAscaledRunLimit, -1);
    EXPECT_EQ(p.duration4PreemptBackfill, INT_MAX);
    EXPECT_STREQ(p.execRusage, "");
}

} // namespace
