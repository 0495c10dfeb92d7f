// JOB_FINISH: the reservation id in two places, the older layouts, CPU time and end time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch/events/evfile.h"
#include "batch/events/hostlist.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::Rec;
using evtest::writtenBy;

// Reads JOB_FINISH and TASK_FINISH lines of many versions and checks what each version fills in,
// what it leaves at a default and which complaint a damaged line gets. Most cases start from one
// golden line, "gates-8.3", which is marked with another version or has a piece replaced or cut
// off. The version in the line decides which fields the reader looks for. Some tests alter a
// record after reading it, write it and read the result, so strings and arrays put into a record
// must come from the C heap, as the record's own do.
TEST(JobFinish, NewestLineCarriesItsFields)
{
    Rec r(golden("JOB_FINISH", "full-8.3"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobFinishLog &p = r.rec.eventLog.jobFinishLog;
    // For a finish record the end time and the event time are the same moment, so a change to one
    // must keep the other in step.
    EXPECT_EQ(p.endTime, r.rec.eventTime);
    EXPECT_EQ(p.startTime, 1700000010);
    EXPECT_FLOAT_EQ(p.cpuTime, 12.75f);
    // The counts of hosts and usage entries are asserted and not just expected, because a wrong
    // usage count would make the index further down read outside the array.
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
    // A reservation id of 119 characters is the longest one still written in the early field; 120
    // is the first that moves to the later one.
    for (size_t len : {119u, 120u}) {
        const std::string id(len, 'r');
        // The second round frees the string the first one put here, so the record holds one owned
        // id at a time and its release stays valid.
        free(p.rsvId);
        p.rsvId = strdup(id.c_str());
        const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
        // Field 38 comes before the service class; field 55 after the notify value.
        const bool early = line.find("\"" + id + "\" \"\" 0 \"\" 0 \"\" -1") != std::string::npos;
        const bool late = line.find(" 0 \"\" 0 \"" + id + "\"") != std::string::npos;
        // Together the two checks demand that the id stands in one of the two places and not in
        // both.
        EXPECT_EQ(early, len < 120) << line;
        EXPECT_EQ(late, len >= 120) << line;
        Rec back(line);
        ASSERT_EQ(back.rc, 0) << errText();
        // Whichever field carried the id, a reader of the newest version delivers it in the same
        // member, rsvId.
        EXPECT_EQ(std::string(back.rec.eventLog.jobFinishLog.rsvId), id) << len;
        // A 7.04 reader does not know the later field.
        std::string old = line;
        // Changing the version alone is enough to make the reader follow the 7.04 layout; the rest
        // of the line stays as written.
        old.replace(old.find("\"8.3\""), 5, "\"7.04\"");
        Rec older(old);
        ASSERT_EQ(older.rc, 0) << errText();
        // With 119 characters the 7.04 reading still finds the id in the early field. With 120
        // that field is empty and the later one is not read, so the id comes out as "".
        EXPECT_EQ(std::string(older.rec.eventLog.jobFinishLog.rsvId), len < 120 ? id : "") << len;
    }
}

TEST(JobFinish, OldLinesGetTheirDefaults)
{
    Rec r(golden("JOB_FINISH", "v2.1"));
    ASSERT_EQ(r.rc, 0) << errText();
    const jobFinishLog &p = r.rec.eventLog.jobFinishLog;
    // Old lines have no maximum of their own, so the number of processors is used for it, not 0.
    EXPECT_EQ(p.maxNumProcessors, p.numProcessors);
    // For these two -1 means not given, which keeps it apart from a real value of 0.
    EXPECT_EQ(p.warningTimePeriod, -1);
    EXPECT_EQ(p.runtimeEstimation, -1);
    // Missing texts become empty strings and may be used without a check for NULL, but submitExt
    // below stays NULL.
    EXPECT_STREQ(p.mailUser, "");
    EXPECT_STREQ(p.jobDescription, "");
    EXPECT_EQ(p.submitExt, nullptr);
    EXPECT_EQ(p.cpuTime, 0.0f); // both CPU times -1
    EXPECT_EQ(p.endTime, 800000100);
}

using evtest::colOf;
using evtest::complaint;
using evtest::ReaderCase;

using evtest::atVersion;

// Changes the first place where the text occurs and returns a copy, since line is taken by value.
// The text must be there: otherwise find gives npos and std::string::replace throws
// std::out_of_range.
std::string replaced(std::string line, const std::string &what, const std::string &with)
{
    line.replace(line.find(what), what.size(), with);
    return line;
}

// Reads the same line under each version and compares every gated field with its value or its
// default. A field added at a new version needs a new gate here, and the levels after it move up
// by one.
TEST(JobFinishReader, EveryVersionGateWithItsDefaults)
{
    const std::string gates = golden("JOB_FINISH", "gates-8.3");
    // The version and the number of gates it passes: 2.2, 3.0, above 3.0, 4.0, above 5.0,
    // 6.0, above 6.0, 7.0, 7.02, 7.03, 7.04, 7.05, 7.06, 8.0, 8.3.
    const std::pair<const char *, int> versions[] = {
        {"2.1", 0},   {"2.5", 1},   {"3.0", 2},   {"3.1", 3},  {"4.0", 4},  {"5.0", 4},
        {"5.1", 5},   {"6.0", 6},   {"6.1", 7},   {"7.0", 8},  {"7.02", 9}, {"7.03", 10},
        {"7.04", 11}, {"7.05", 12}, {"7.06", 13}, {"8.0", 14}, {"8.3", 15},
    };
    std::vector<ReaderCase> cases;
    // The level counts the gates a version passes, so two versions can share one: 4.0 and 5.0 both
    // have 4, because the next gate opens above 5.0 and is first passed by 5.1.
    for (const auto &[version, level] : versions) {
        const std::string v = version;
        cases.push_back({atVersion(gates, version), 0, "", [v, level](const logRec &r) {
                             SCOPED_TRACE(v);
                             const jobFinishLog &p = r.eventLog.jobFinishLog;
                             // Gates count from 0, so a gate is passed when the level is greater
                             // than its number. Version 7.0 has level 8: it passes gate 7 and gets
                             // the app, but not gate 8, so postExecCmd is empty.
                             auto passed = [&](int gate) { return level > gate; };
                             // Gives the value from the line once the gate is passed and the empty
                             // string before, which is the default of the gated texts.
                             auto text = [&](int gate, const char *value) {
                                 return std::string(passed(gate) ? value : "");
                             };
                             EXPECT_EQ(p.endTime, 1700000100);
                             EXPECT_FLOAT_EQ(p.cpuTime, 3.0f);
                             EXPECT_EQ(p.startTime, 1700000010);
                             EXPECT_STREQ(p.fromHost, "hostA");
                             // The index below needs this count to be right, so the check stops
                             // here if it is not.
                             ASSERT_EQ(p.numAskedHosts, 1);
                             EXPECT_STREQ(p.askedHosts[0], "askA");
                             // Grouped hosts are expanded above 5.1 only.
                             EXPECT_EQ(p.numExHosts, v == "5.0" || v == "5.1" || v < "5" ? 2 : 3);
                             // The versions 2.1 and 2.5 lie on the two sides of gate 0: the first
                             // gets an empty text, the second "mail".
                             EXPECT_EQ(p.mailUser, text(0, "mail"));
                             EXPECT_EQ(p.projectName, text(0, "proj"));
                             EXPECT_EQ(p.exitStatus, passed(0) ? 3 : 0);
                             // Before its gate the maximum follows numProcessors, so the expected
                             // value is taken from the record and not written out.
                             EXPECT_EQ(p.maxNumProcessors, passed(1) ? 4 : p.numProcessors);
                             EXPECT_EQ(p.loginShell, text(1, "/bin/sh"));
                             EXPECT_EQ(p.timeEvent, text(2, "te"));
                             EXPECT_EQ(p.idx, passed(2) ? 5 : 0);
                             EXPECT_EQ(p.maxRSwap, passed(2) ? 7 : 0);
                             EXPECT_EQ(p.inFileSpool, text(3, "ins"));
                             EXPECT_EQ(p.commandSpool, text(3, "cms"));
                             // This is the early field of the reservation id. The later one
                             // belongs to 7.05, gate 11, which has no check in this list; the
                             // tests with long ids cover it.
                             EXPECT_EQ(p.rsvId, text(4, "rsv"));
                             EXPECT_EQ(p.sla, text(5, "sla"));
                             EXPECT_EQ(p.exceptMask, passed(5) ? 8 : 0);
                             EXPECT_EQ(p.additionalInfo, text(5, "ai"));
                             EXPECT_EQ(p.exitInfo, passed(5) ? 9 : 0);
                             EXPECT_EQ(p.warningAction, text(5, "wa"));
                             // Unlike the numbers around it, this one falls back to -1, as
                             // runtimeEstimation does, and not to 0.
                             EXPECT_EQ(p.warningTimePeriod, passed(5) ? 10 : -1);
                             EXPECT_EQ(p.chargedSAAP, text(5, "saap"));
                             EXPECT_EQ(p.licenseProject, text(6, "lic"));
                             EXPECT_EQ(p.app, text(7, "app"));
                             EXPECT_EQ(p.postExecCmd, text(8, "post"));
                             EXPECT_EQ(p.runtimeEstimation, passed(8) ? 11 : -1);
                             EXPECT_EQ(p.jgroup, text(8, "/grp"));
                             EXPECT_EQ(p.requeueEValues, text(9, "1 2"));
                             EXPECT_EQ(p.options2, passed(10) ? 12 : 0);
                             EXPECT_EQ(p.notifyCmd, text(10, "notify"));
                             EXPECT_EQ(p.valueAfterNotifyCmd, passed(10) ? 13 : 0);
                             EXPECT_EQ(p.jobDescription, text(12, "desc"));
                             // The extension is a separate allocation that exists only from 7.06
                             // on, so for older versions the pointer itself is checked.
                             if (passed(12)) {
                                 ASSERT_NE(p.submitExt, nullptr);
                                 ASSERT_EQ(p.submitExt->count, 1);
                                 EXPECT_EQ(p.submitExt->ids[0], 4);
                                 EXPECT_STREQ(p.submitExt->values[0], "v");
                             } else {
                                 EXPECT_EQ(p.submitExt, nullptr);
                             }
                             // Host usage starts with 8.0. Below that both the count and the
                             // pointer are empty, so a loop over the count never touches the
                             // array.
                             if (passed(13)) {
                                 ASSERT_EQ(p.numhRusage, 1);
                                 EXPECT_EQ(p.hostRusage[0].stime, 4);
                                 ASSERT_EQ(p.hostRusage[0].ext.count, 1);
                                 EXPECT_STREQ(p.hostRusage[0].ext.entries[0].value, "v");
                                 EXPECT_EQ(p.hostRusage[0].ext.entries[0].mask, 0);
                             } else {
                                 EXPECT_EQ(p.numhRusage, 0);
                                 EXPECT_EQ(p.hostRusage, nullptr);
                             }
                             EXPECT_EQ(p.runLimit, passed(14) ? 14 : 0);
                             EXPECT_EQ(p.options3, passed(14) ? 15 : 0);
                         }});
    }
    evtest::runReaderCases(cases);
}

TEST(JobFinishReader, ComplaintsNameTheFieldAndWhereItWent)
{
    const std::string gates = golden("JOB_FINISH", "gates-8.3");
    // A complaint starts with the record type and the event time, and this line's time is
    // 1700000100.
    const std::string prefix = "JOB_FINISH 1700000100";
    // The name is read first and then refused for its length, so the complaint gives the column of
    // the next field, the queue "normal". The empty queue and the long host below are reported in
    // the same way.
    const std::string longUser = replaced(gates, "\"alice\"", "\"" + std::string(60, 'u') + "\"");
    const std::string emptyQueue = replaced(gates, "\"normal\"", "\"\"");
    const std::string longHost =
        replaced(gates, "\"hostA\" \"/cwd\"", "\"" + std::string(64, 'h') + "\" \"/cwd\"");
    // Three characters are cut off, a space and the 15 of options3. The run limit before it has
    // been read by then and keeps its 14.
    const std::string noOptions3 = gates.substr(0, gates.size() - 3);
    const std::string badAsked = replaced(gates, " 1 \"askA\"", " x \"askA\"");
    // The line ends right after the count of 1, so the first name is missing. The record then has
    // numAskedHosts 0, the number of names really read.
    const std::string noAsked = gates.substr(0, gates.find(" \"askA\""));
    // Adding 4 to the position keeps " 1 k", a pair with its key but no value, which makes the
    // value the second field that fails.
    const std::string badExt = gates.substr(0, gates.find(" 1 k v") + 4);
    // A usage host of 64 characters does not fit; the complaint lists the whole group and points
    // at the start of the host name.
    const std::string badUsageHost =
        replaced(gates, " 1 hostA 1 2", " 1 " + std::string(64, 'h') + " 1 2");
    // An extension value of 512 characters is refused; substr(1) makes the 511 that are still
    // accepted.
    const std::string longWord = std::string(512, 'w');
    const std::string tooLongExt = replaced(gates, " k v ", " k " + longWord + " ");
    // The value after the notify command is no number here, and the complaint expected for it
    // carries the label options2.
    const std::string badNotifyValue = replaced(gates, "\"notify\" 13", "\"notify\" x");
    // A count that is no number gets a text of its own, different from the one for a broken pair.
    const std::string badExtCount = replaced(gates, "3 4 1 k v", "3 4 y k v");
    evtest::runReaderCases({
        {longUser, 46, complaint(prefix, colOf(longUser, "\"normal\""), 1, ": userName"), nullptr},
        {emptyQueue, 46, complaint(prefix, colOf(emptyQueue, "\"rr\""), 1, ": queue"), nullptr},
        {longHost, 46, complaint(prefix, colOf(longHost, "\"/cwd\""), 1, ": fromHost"), nullptr},
        {noOptions3, 46, complaint(prefix, static_cast<int>(noOptions3.size()) + 1, 1, " options3"),
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobFinishLog.runLimit, 14); }},
        {badAsked, 46, complaint(prefix, colOf(badAsked, " x \"askA\"") + 1, 1, ": numAskedHosts"),
         nullptr},
        {noAsked, 46, complaint(prefix, static_cast<int>(noAsked.size()), 1, ": askedHosts[0]"),
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobFinishLog.numAskedHosts, 0); }},
        {badExt, 46, complaint(prefix, static_cast<int>(badExt.size()), 2, " hostExtendInfo"),
         nullptr},
        {badExtCount, 46,
         complaint(prefix, colOf(badExtCount, " y k") + 1, 1, " number of hostExtendInfo"),
         nullptr},
        {badUsageHost, 46,
         complaint(prefix, colOf(badUsageHost, " 1 hhh") + 3, 1, " host name mem swap utime stime"),
         nullptr},
        {tooLongExt, 46, complaint(prefix, colOf(tooLongExt, " k w") + 1, 2, " hostExtendInfo"),
         nullptr},
        {replaced(gates, " k v ", " k " + longWord.substr(1) + " "), 0, "", nullptr},
        {badNotifyValue, 46,
         complaint(prefix, colOf(badNotifyValue, " x \"\"") + 1, 1, ": options2"), nullptr},
    });
}

TEST(JobFinish, ALongReservationIdWrittenInItsLaterFieldAndReadBack)
{
    Rec r(golden("JOB_FINISH", "gates-8.3"));
    ASSERT_EQ(r.rc, 0) << errText();
    const std::string id(150, 'r');
    free(r.rec.eventLog.jobFinishLog.rsvId);
    r.rec.eventLog.jobFinishLog.rsvId = strdup(id.c_str());
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    // The early field stays in its place as an empty text between "cms" and "sla", so the fields
    // behind it do not shift.
    EXPECT_NE(line.find("\"ins\" \"cms\" \"\" \"sla\""), std::string::npos) << line;
    // The id follows the 13, the value after the notify command, and comes before the description.
    EXPECT_NE(line.find(" 13 \"" + id + "\" \"desc\""), std::string::npos) << line;
    Rec back(line);
    ASSERT_EQ(back.rc, 0) << errText();
    EXPECT_EQ(std::string(back.rec.eventLog.jobFinishLog.rsvId), id);
    // options3 is the last field of the line, so its right value shows that the long id did not
    // move anything after it.
    EXPECT_EQ(back.rec.eventLog.jobFinishLog.options3, 15);
    // Every gate passes the same fields back.
    EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &back.rec); }), line);
}

TEST(JobFinish, AccountingFileLinesReadOneByOne)
{
    evtest::TempFile acct;
    const std::string job = golden("JOB_FINISH", "gates-8.3");
    const std::string task = golden("TASK_FINISH", "full-7.06");
    // The lambda gives 0 when fputs succeeds, and that is what append has to hand back for the
    // assertion to hold.
    ASSERT_EQ(acct.append([&](FILE *f) {
        // Written by a Windows host: CRLF line ends.
        return fputs((job + "\r\n" + golden("JOB_FINISH", "v2.1") + "\r\n" + task + "\r\n").c_str(),
                     f) < 0;
    }),
              0);
    // Binary mode matters on Windows, where text mode would remove the carriage returns before the
    // reader sees them.
    FILE *fp = fopen(acct.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    // The reader moves this number on with each line, so after three records it must be 3.
    int lineNum = 0;
    logRec *rec = qzb_geteventrec(fp, &lineNum, nullptr, 0);
    ASSERT_NE(rec, nullptr) << errText();
    EXPECT_EQ(rec->eventLog.jobFinishLog.options3, 15);
    rec = qzb_geteventrec(fp, &lineNum, nullptr, 0);
    ASSERT_NE(rec, nullptr) << errText();
    // The second line has the oldest layout, so one file may mix versions: each line is read by
    // the version it carries.
    EXPECT_EQ(rec->eventLog.jobFinishLog.jobId, 7);
    rec = qzb_geteventrec(fp, &lineNum, nullptr, 0);
    ASSERT_NE(rec, nullptr) << errText();
    EXPECT_EQ(rec->type, EVENT_TASK_FINISH);
    EXPECT_EQ(rec->eventLog.taskFinishLog.taskExitReason, 2);
    EXPECT_EQ(lineNum, 3);
    // The end of the file gives NULL just as a bad line would. A caller tells them apart by
    // qzberrno, which is 47 here, while the damaged lines in these tests give 46.
    EXPECT_EQ(qzb_geteventrec(fp, &lineNum, nullptr, 0), nullptr);
    EXPECT_EQ(qzberrno, 47);
    fclose(fp);
}

// A task line shares the layout of a job line up to the application profile and then goes on with
// its own fields. At 7.0 these are required, so a line that ends before them is refused. The user
// name must not be empty, which the last case checks, although the queue may be.
TEST(TaskFinishReader, TheJobsFieldsUpToTheProfileThenTheTasks)
{
    const std::string full = golden("TASK_FINISH", "full-7.06");
    const std::string noTask = golden("TASK_FINISH", "v7.0-no-task");
    const std::string prefix7 = "TASK_FINISH 1500000100";
    // Cut before the name, the line still holds the task's id and index, so the complaint is about
    // the name alone.
    const std::string noName = full.substr(0, full.find(" \"task "));
    // The last character, the exit reason, becomes x. It is the second field of its group, and the
    // task name read before it stays in the record.
    const std::string badOptions = full.substr(0, full.size() - 1) + "x";
    evtest::runReaderCases({
        {full, 0, "",
         [](const logRec &r) {
             const taskFinishLog &p = r.eventLog.taskFinishLog;
             EXPECT_STREQ(p.queue, ""); // a task's queue name may be empty
             EXPECT_EQ(p.endTime, 1700000100);
             EXPECT_FLOAT_EQ(p.cpuTime, 12.75f);
             EXPECT_STREQ(p.app, "app1");
             EXPECT_EQ(p.taskId, 3);
             EXPECT_EQ(p.taskIdx, 1);
             EXPECT_STREQ(p.taskName, "task \"one\"");
             EXPECT_EQ(p.taskOptions, 0);
             EXPECT_EQ(p.taskExitReason, 2);
             // What follows the profile in a job's line is not a task's.
             EXPECT_EQ(p.postExecCmd, nullptr);
             // For a task this member stays 0 and the texts beside it NULL, whereas a job line too
             // old to have them yields -1 and empty strings.
             EXPECT_EQ(p.runtimeEstimation, 0);
             EXPECT_EQ(p.jobDescription, nullptr);
         }},
        {golden("TASK_FINISH", "v6.1"), 0, "",
         [](const logRec &r) {
             const taskFinishLog &p = r.eventLog.taskFinishLog;
             EXPECT_STREQ(p.licenseProject, "lic");
             // A 6.1 line comes before the profile and the task fields. The profile becomes an
             // empty text, but the task name stays NULL, so the two must be tested differently.
             EXPECT_STREQ(p.app, "");
             EXPECT_EQ(p.taskId, 0);
             EXPECT_EQ(p.taskName, nullptr);
             EXPECT_FLOAT_EQ(p.cpuTime, 0.0f); // both CPU times -1
         }},
        {noTask, 46, complaint(prefix7, static_cast<int>(noTask.size()) + 1, 1, ": taskId taskIdx"),
         nullptr},
        {noName, 46,
         complaint("TASK_FINISH 1700000100", static_cast<int>(noName.size()), 1, ": taskName"),
         nullptr},
        {badOptions, 46,
         complaint("TASK_FINISH 1700000100", colOf(badOptions, " 0 x") + 1, 2,
                   ": taskOptions taskExitReason"),
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.taskFinishLog.taskName, "task \"one\""); }},
        {replaced(full, "\"alice\" \"\"", "\"\" \"\""), 46, "", nullptr},
    });
}

TEST(TaskFinish, WrittenWithEmptyTextsForMissingOnesAndHostsCondensed)
{
    Rec r(golden("TASK_FINISH", "v6.1"));
    ASSERT_EQ(r.rc, 0) << errText();
    taskFinishLog &p = r.rec.eventLog.taskFinishLog;
    // Setting the text to NULL checks that the writer puts "" for it and does not drop the field,
    // which would shift the ones behind.
    free(p.additionalInfo);
    p.additionalInfo = nullptr;
    ASSERT_EQ(p.taskName, nullptr);
    // The old array is freed with its old count, so this has to come before numExHosts is changed.
    freeStrArray(p.numExHosts, p.execHosts);
    p.numExHosts = 8;
    // The array and each name are allocated separately because the record releases both.
    p.execHosts = static_cast<char **>(calloc(8, sizeof(char *)));
    for (int i = 0; i < 8; i++)
        p.execHosts[i] = strdup("hostA");
    p.taskId = 4;
    const int saved = eventLogFlags;
    setEventLogFlags(2);
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    eventLogFlags = saved;
    // Eight equal hosts shrink to one entry, so the count in front of "8*hostA" is 1.
    EXPECT_NE(line.find(" 0 1 \"8*hostA\" 64 1.0 "), std::string::npos) << line;
    // The first "" is the missing additionalInfo, then come 0, "" and -1 for the exit info and the
    // warning pair. After "lic" and the empty profile follow the task's fields: id 4, index 0, an
    // empty name and two zeros.
    EXPECT_NE(line.find(" \"\" 0 \"\" -1 \"\" \"lic\" \"\" 4 0 \"\" 0 0\n"), std::string::npos)
        << line;
    // Under 6.1 the reader would not look for the task fields, so the line is marked 7.0 before it
    // is read back.
    Rec back(atVersion(line, "7.0"));
    ASSERT_EQ(back.rc, 0) << errText();
    ASSERT_EQ(back.rec.eventLog.taskFinishLog.numExHosts, 8);
    EXPECT_STREQ(back.rec.eventLog.taskFinishLog.execHosts[7], "hostA");
    // The name was NULL when written and returns as an empty text, so a round trip does not keep
    // that difference.
    EXPECT_STREQ(back.rec.eventLog.taskFinishLog.taskName, "");
}

} // namespace
