// External message, attached data, CPU-profile and job resize lines; the control readers'
// name, host and count rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#endif

#include "batch/events/evfile.h"
#include "batch/events/hostlist.h"
#include "evtest_util.h"

namespace
{

using evtest::colOf;
using evtest::complaint;
using evtest::errText;
using evtest::golden;
using evtest::ReaderCase;
using evtest::Rec;
using evtest::writtenBy;

// Feeds hand-made and golden lines to the readers of message, data, profile, resize and control
// records, and pins down which are refused and with what complaint. header builds the start of a
// line with event time 5, which is why the expected texts begin with the type and 5. Tests append
// fields to it and pass tables of line, error number, error text and optional check to
// runReaderCases. The checks also look at records whose line was refused, so they fix what a half
// read record holds. Two tests write a record and read the result again.
std::string header(const char *type, const char *version)
{
    return std::string("\"") + type + "\" \"" + version + "\" 5";
}

// Copies the names into strings so that a whole list can be compared at once. A NULL entry becomes
// "(null)", since a std::string must not be built from a null pointer, and a count of zero or less
// gives an empty list.
std::vector<std::string> listOf(int count, char **names)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.emplace_back(names[i] != nullptr ? names[i] : "(null)");
    return out;
}

// A user id no account has.
constexpr const char *kNoSuchUid = "2000000123";

TEST(JobExternalMsgReader, UserNamesFromTheLineOrTheUserId)
{
    // The lengths 59 and 60 stand on both sides of the limit: the first name is accepted, the
    // second refused.
    const std::string name59(59, 'n');
    const std::string name60(60, 'n');
    // This line is complete up to the description and lacks just the user name, so the cases can
    // append a name of the length they need.
    const std::string v70 = header("JOB_EXT_MSG", "7.0") + " 101 0 2 500 1024 1700 1 \"d\"";
    // Five of the seven leading fields are present, so the complaint names field 6 and the column
    // where the group began, that of 101.
    const std::string shortLine = header("JOB_EXT_MSG", "7.0") + " 101 0 2 500 1024";
    std::vector<ReaderCase> cases = {
        {golden("JOB_EXT_MSG", "full-7.06"), 0, "",
         [](const logRec &r) {
             const jobExternalMsgLog &p = r.eventLog.jobExternalMsgLog;
             EXPECT_EQ(p.msgIdx, 2);
             EXPECT_EQ(p.userId, 500);
             EXPECT_EQ(p.dataSize, 1024);
             EXPECT_EQ(p.postTime, 1700003990);
             // The description comes back with plain quotes; in the line each quote inside a text
             // is doubled.
             EXPECT_STREQ(p.desc, "see \"log\"");
             EXPECT_STREQ(p.userName, "alice");
         }},
        // Above 4.0 the name must be on the line.
        {v70, 46, complaint("JOB_EXT_MSG 5", static_cast<int>(v70.size()), 1, ": userName"),
         nullptr},
        {v70 + " \"" + name59 + "\"", 0, "",
         [name59](const logRec &r) { EXPECT_EQ(r.eventLog.jobExternalMsgLog.userName, name59); }},
        {v70 + " \"" + name60 + "\"", 46,
         complaint("JOB_EXT_MSG 5", static_cast<int>(v70.size() + name60.size()) + 5, 1,
                   ": userName"),
         nullptr},
        {shortLine, 46,
         complaint("JOB_EXT_MSG 5", colOf(shortLine, "101"), 6,
                   ": First 7 fields: jobId idx msgIdx userId dataSize postTime dataStatus"),
         nullptr},
        // At 4.0 and below the name is the user id's; an id without one fails with 53.
        {header("JOB_EXT_MSG", "4.0") + " 101 0 2 " + kNoSuchUid + " 1024 1700 1 \"d\"", 53,
         "JOB_EXT_MSG 5", nullptr},
    };
#if !defined(_WIN32)
    // This case needs the account database to know the expected name, so it is added apart from
    // the table and not on Windows.
    cases.push_back({golden("JOB_EXT_MSG", "v4.0"), 0, "", [](const logRec &r) {
                         EXPECT_STREQ(r.eventLog.jobExternalMsgLog.userName, getpwuid(0)->pw_name);
                         EXPECT_STREQ(r.eventLog.jobExternalMsgLog.desc, "old");
                     }});
#endif
    evtest::runReaderCases(cases);
}

TEST(JobAttaDataAndCpuProfileReaders, FieldsAndTheirComplaints)
{
    // The data status is the last field here, so the reader finds no file name and must refuse the
    // line.
    const std::string noFile = header("JOB_ATTA_DATA", "7.06") + " 101 3 2 2048 1";
    // Holds the partition name alone; the cases add one to three counts after it.
    const std::string cpu = header("CPUPROFILE_STATUS", "7.06") + " \"sp1\"";
    evtest::runReaderCases({
        {golden("JOB_ATTA_DATA", "full-7.06"), 0, "",
         [](const logRec &r) {
             EXPECT_STREQ(r.eventLog.jobExternalMsgLog.fileName, "/tmp/data file.txt");
             EXPECT_EQ(r.eventLog.jobExternalMsgLog.dataStatus, 1);
         }},
        {noFile, 46, complaint("JOB_ATTA_DATA 5", static_cast<int>(noFile.size()), 1, ": fileName"),
         nullptr},
        {golden("CPUPROFILE_STATUS", "full-7.06"), 0, "",
         [](const logRec &r) {
             const cpuProfileStatusLog &p = r.eventLog.cpuProfileStatusLog;
             EXPECT_STREQ(p.servicePartition, "sp1");
             EXPECT_EQ(p.slotsRequired, 8);
             EXPECT_EQ(p.slotsAllocated, 6);
             EXPECT_EQ(p.slotsLent, 1);
             EXPECT_EQ(p.slotsBorrowed, 3);
         }},
        {golden("CPUPROFILE_STATUS", "required-only"), 0, "",
         [](const logRec &r) {
             const cpuProfileStatusLog &p = r.eventLog.cpuProfileStatusLog;
             // The "required-only" line is accepted with 8 slots allocated and none lent or
             // borrowed. That leniency does not reach a line that breaks off later: with "8 6" or
             // "8 6 1" after the partition the record is refused, the first of them at field 3,
             // slotsLent.
             EXPECT_EQ(p.slotsAllocated, 8);
             EXPECT_EQ(p.slotsLent, 0);
             EXPECT_EQ(p.slotsBorrowed, 0);
         }},
        {cpu + " 8 6", 46,
         complaint("CPUPROFILE_STATUS 5", colOf(cpu, "\"sp1\"") + 6, 3,
                   ": slotsRequired slotsAllocated slotsLent slotsBorrowed"),
         nullptr},
        {cpu + " 8 6 1", 46, "", nullptr},
        {header("CPUPROFILE_STATUS", "7.06") + " \"\" 8", 46,
         "CPUPROFILE_STATUS 5 offset[33:1]: servicePartition", nullptr},
    });
}

TEST(JobExternalMsg, WrittenAndReadBack)
{
    Rec r(golden("JOB_EXT_MSG", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    // The description see "log" is written with its inner quotes doubled and then quoted as a
    // whole. Its last inner quote and the closing quote together make the three in a row before
    // the user name. Reading back must undo exactly this.
    EXPECT_NE(line.find(" \"see \"\"log\"\"\" \"alice\"\n"), std::string::npos) << line;
    Rec back(line);
    ASSERT_EQ(back.rc, 0) << errText();
    EXPECT_STREQ(back.rec.eventLog.jobExternalMsgLog.desc, "see \"log\"");
}

// The cases cover how a host list is counted, cut short and expanded. A start record with no hosts
// and a resize record whose second list is empty are refused with just type and time as error
// text. Extra fields after a complete JOB_RESIZE_NOTIFY_DONE line do no harm.
TEST(JobResizeReaders, HostListsCountsAndComplaints)
{
    // Three hosts are announced, but hostC has no quotes, so reading stops at index 2 of the list.
    const std::string release = header("JOB_RESIZE_RELEASE", "7.06") +
                                " 101 0 9 4 500 \"alice\" \"n.sh\" 3 \"hostA\" \"hostB\" hostC";
    // Five of the six fields are there; the status is missing, which makes the complaint name
    // field 6.
    const std::string accept5 = header("JOB_RESIZE_NOTIFY_ACCEPT", "7.06") + " 101 0 7 4343 4343";
    // A user name of 60 characters is refused after it has been read, so the expected column is
    // that of the field behind it, the first 1 of " 1 1 2".
    const std::string resize60 = header("JOB_RESIZE", "7.06") + " 101 0 1700 500 \"" +
                                 std::string(60, 'u') + "\" 1 1 2 1 \"h\" 1 \"h\"";
    evtest::runReaderCases({
        {golden("JOB_RESIZE_NOTIFY_START", "full-7.06"), 0, "",
         [](const logRec &r) {
             const jobResizeNotifyStartLog &p = r.eventLog.jobResizeNotifyStartLog;
             EXPECT_EQ(p.notifyId, 7);
             EXPECT_EQ(listOf(p.numResizeHosts, p.resizeHosts),
                       (std::vector<std::string>{"hostA", "hostB"}));
         }},
        // No host: refused with a log line, the error text only the prefix.
        {header("JOB_RESIZE_NOTIFY_START", "7.06") + " 101 0 7 0", 46, "JOB_RESIZE_NOTIFY_START 5",
         nullptr},
        {release, 46,
         complaint("JOB_RESIZE_RELEASE 5", colOf(release, "hostC"), 1, ": resizeHosts[2]"),
         [](const logRec &r) {
             // After the refusal the count is 2 and not the announced 3, so it covers just the
             // names that were read and the list can be walked or freed by it.
             const jobResizeReleaseLog &p = r.eventLog.jobResizeReleaseLog;
             EXPECT_EQ(listOf(p.numResizeHosts, p.resizeHosts),
                       (std::vector<std::string>{"hostA", "hostB"}));
             EXPECT_STREQ(p.resizeNotifyCmd, "n.sh");
         }},
        {accept5, 46,
         complaint("JOB_RESIZE_NOTIFY_ACCEPT 5", colOf(accept5, "101"), 6,
                   ": jodId idx notifyId, resizeNotifyCmdPid resizeNotifyCmdPGid status"),
         nullptr},
        {golden("JOB_RESIZE_NOTIFY_DONE", "full-7.06") + " 99 trailing", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.jobResizeNotifyDoneLog.status, 1); }},
        {golden("JOB_RESIZE_CANCEL", "full-7.06"), 0, "",
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.jobResizeCancelLog.userName, "alice"); }},
        {golden("JOB_RESIZE", "v7.0-grouped"), 0, "",
         [](const logRec &r) {
             // A group in the line becomes one entry per host here, so numExecHosts counts hosts
             // and not the entries of the line.
             const jobResizeLog &p = r.eventLog.jobResizeLog;
             EXPECT_EQ(listOf(p.numExecHosts, p.execHosts),
                       (std::vector<std::string>{"hostA", "hostA"}));
             EXPECT_EQ(p.startTime, 1500000010);
             EXPECT_EQ(p.lastResizeFinishTime, 1500004350);
         }},
        {evtest::atVersion(golden("JOB_RESIZE", "v7.0-grouped"), "5.1"), 0, "",
         [](const logRec &r) {
             // The same line marked as 5.1 keeps "2*hostA" as one literal name, because groups are
             // expanded for later versions only.
             EXPECT_EQ(
                 listOf(r.eventLog.jobResizeLog.numExecHosts, r.eventLog.jobResizeLog.execHosts),
                 (std::vector<std::string>{"2*hostA"}));
         }},
        {resize60, 46, complaint("JOB_RESIZE 5", colOf(resize60, " 1 1 2") + 1, 1, ": userName"),
         nullptr},
        {header("JOB_RESIZE", "7.06") + " 101 0 1700 500 \"u\" 1 1 2 1 \"h\" 0", 46, "JOB_RESIZE 5",
         nullptr},
    });
}

TEST(JobResize, HostListsWrittenCondensed)
{
    Rec r(golden("JOB_RESIZE", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    jobResizeLog &p = r.rec.eventLog.jobResizeLog;
    // The record owns its names as C heap strings, so the old one is freed and the new one comes
    // from strdup.
    free(p.execHosts[1]);
    p.execHosts[1] = strdup("hostA");
    // The flags are global to the process. They are put back right after the write, so that the
    // reading below and later tests run with the old value.
    const int saved = eventLogFlags;
    setEventLogFlags(2);
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    eventLogFlags = saved;
    // The execution hosts are now hostA, hostA, hostC. The writer joins equal neighbours, which
    // makes two entries, "2*hostA" and "hostC", with 2 in front; the second list has one host and
    // stays as it was.
    EXPECT_NE(line.find(" 2 \"2*hostA\" \"hostC\" 1 \"hostC\"\n"), std::string::npos) << line;
    Rec back(line);
    ASSERT_EQ(back.rc, 0) << errText();
    // Expanding the two entries gives three hosts again, so condensing loses nothing.
    EXPECT_EQ(back.rec.eventLog.jobResizeLog.numExecHosts, 3);
}

// The readers differ in what they tolerate, and the cases hold those differences fixed. A negative
// count fails with 55 for MIG and LOAD_INDEX, but JOB_FORWARD takes it as no hosts. An empty host
// is accepted in HOST_CTRL while an empty user name is not. A queue message may have 511
// characters but not 512, and the second text of MBD_START 39 but not 40. A negative checkpoint
// period is kept as it is.
TEST(ControlReaders, NamesHostsAndCounts)
{
    // At 60 characters the queue name is one that gets refused, and the complaint points at the 0
    // behind it.
    const std::string longQueue =
        header("JOB_SWITCH", "7.06") + " 500 101 \"" + std::string(60, 'q') + "\" 0 \"alice\"";
    // The line has an empty user name in its last place, which is refused although the field
    // itself is present.
    const std::string noIdxName = header("JOB_SIGNAL", "4.2") + " 101 500 1 \"TERM\" 0 \"\"";
    const std::string longCluster =
        header("JOB_OCCUPY_REQ", "7.06") + " 101 500 1 " + std::string(1024, 'c') + " 5 0 0 \"a\"";
    // The source is the last field, so the complaint is about a destination that is not there.
    const std::string msgNoDest = header("JOB_MSG", "7.06") + " 500 101 1 0 \"src\"";
    // Three of four numbers are given, so the port is reported as field 4 of the group that starts
    // at 101.
    const std::string attr3 = header("JOB_ATTR_SET", "7.06") + " 101 0 500";
    evtest::runReaderCases({
        {header("MIG", "7.06") + " 101 0 500 0 \"alice\"", 0, "",
         [](const logRec &r) {
             // With a count of 0 no array is made and the pointer stays NULL, so code must go by
             // the count before it touches askedHosts.
             EXPECT_EQ(r.eventLog.migLog.askedHosts, nullptr);
             EXPECT_EQ(r.eventLog.migLog.userId, 500);
         }},
        {header("MIG", "7.06") + " 101 -1 500 0 \"alice\"", 55, "", nullptr},
        {header("JOB_SWITCH", "7.06") + " 500 101 \"\" 0 \"alice\"", 46, "", nullptr},
        {longQueue, 46,
         complaint("JOB_SWITCH 5", colOf(longQueue, " 0 \"alice\"") + 1, 1, ": queue"), nullptr},
        {header("JOB_SWITCH", "7.06") + " 500 101 \"q\" 0 \"\"", 46, "", nullptr},
        {header("JOB_SWITCH", "7.06") + " 500", 46,
         "JOB_SWITCH 5 offset[23:2]: First 2 fields: userId jobId", nullptr},
        {header("JOB_REQUEUE", "3.0") + " 101", 0, "", nullptr},
        {header("JOB_CLEAN", "3.0") + " 101", 46, "JOB_CLEAN 5 offset[21:2]: jobId idx", nullptr},
        {header("CHKPNT", "7.06") + " 101 -5 4242 1 0 0", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.chkpntLog.period, -5); }},
        {header("HOST_CTRL", "7.06") + " 1 \"\" 500 \"alice\" \"\"", 0, "",
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.hostCtrlLog.host, ""); }},
        {header("HOST_CTRL", "7.06") + " 1 \"h\" 500 \"\" \"\"", 46, "", nullptr},
        {header("QUEUE_CTRL", "5.0") + " 1 \"q\" 500 \"alice\" \"msg\"", 0, "",
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.queueCtrlLog.message, ""); }},
        {header("QUEUE_CTRL", "7.06") + " 1 \"q\" 500 \"alice\" \"" + std::string(511, 'm') + "\"",
         0, "", nullptr},
        {header("QUEUE_CTRL", "7.06") + " 1 \"q\" 500 \"alice\" \"" + std::string(512, 'm') + "\"",
         46, "", nullptr},
        {header("LOAD_INDEX", "7.06") + " 0", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.loadIndexLog.name, nullptr); }},
        {header("LOAD_INDEX", "7.06") + " -2", 55, "", nullptr},
        {header("LOAD_INDEX", "7.06") + " 3 \"r15s\" \"r1m\"", 46,
         "LOAD_INDEX 5 offset[36:1]: name[i]",
         [](const logRec &r) {
             const loadIndexLog &p = r.eventLog.loadIndexLog;
             // Unlike the release record's host list, this count is not cut down to what was read:
             // it stays 3 with two names present. Code that walks name must therefore expect NULL
             // entries when the line was refused.
             ASSERT_EQ(p.nIdx, 3); // the count stays; the name not read is NULL
             EXPECT_STREQ(p.name[1], "r1m");
             EXPECT_EQ(p.name[2], nullptr);
         }},
        {header("MBD_START", "7.06") + " \"\" \"" + std::string(39, 'c') + "\" 10 3", 0, "",
         [](const logRec &r) { EXPECT_STREQ(r.eventLog.mbdStartLog.master, ""); }},
        {header("MBD_START", "7.06") + " \"m\" \"" + std::string(40, 'c') + "\" 10 3", 46, "",
         nullptr},
        {header("JOB_FORWARD", "4.0") + " 101 -3 \"c2\" 7 9", 0, "",
         [](const logRec &r) {
             // The count of -3 is turned into 0 and no host is read, so the next field is taken as
             // the cluster "c2" and 7 as idx. A 4.0 line leaves jobRmtAttr at 0.
             EXPECT_EQ(r.eventLog.jobForwardLog.numReserHosts, 0);
             EXPECT_EQ(r.eventLog.jobForwardLog.reserHosts, nullptr);
             EXPECT_EQ(r.eventLog.jobForwardLog.idx, 7);
             EXPECT_EQ(r.eventLog.jobForwardLog.jobRmtAttr, 0);
         }},
        {header("DATA_LOGGING", "7.06") + " -1", 0, "",
         [](const logRec &r) { EXPECT_EQ(r.eventLog.dataLoggingLog.tempTimeStamp, -1); }},
        {noIdxName, 46,
         complaint("JOB_SIGNAL 5", static_cast<int>(noIdxName.size()) + 2, 1, ": userName"),
         nullptr},
        {msgNoDest, 46, complaint("JOB_MSG 5", static_cast<int>(msgNoDest.size()), 1, ": dest"),
         nullptr},
        {attr3, 46, complaint("JOB_ATTR_SET 5", colOf(attr3, "101"), 4, ": jobId idx uid port"),
         nullptr},
        {header("JOB_OCCUPY_REQ", "7.06") + " 101 500 2 c1 4294967297 1 h1 c2 7 0 0 \"alice\"", 0,
         "",
         [](const logRec &r) {
             // The line holds two requests one after the other: c1 with job 4294967297 and one
             // host, h1, then c2 with job 7 and no host. The host count of each tells the reader
             // where the next one starts.
             const jobOccupyReqLog &p = r.eventLog.jobOccupyReqLog;
             auto *first = static_cast<occupyReq *>(ptrListNth_(0, p.occupyRequests));
             auto *second = static_cast<occupyReq *>(ptrListNth_(1, p.occupyRequests));
             ASSERT_NE(first, nullptr);
             ASSERT_NE(second, nullptr);
             // This is 2 to the power of 32 plus 1, which a 32 bit field would cut down to 1.
             EXPECT_EQ(first->execJid, 4294967297LL);
             // The job id stands once in the line, before the requests, and is found again in the
             // entry.
             EXPECT_EQ(first->jobId, 101);
             EXPECT_STREQ(second->execCluster, "c2");
             // The comparison gives 0 for a match and 1 otherwise, and NULL arguments count as no
             // match, not as equal.
             EXPECT_EQ(cmpOccupyReq(const_cast<char *>("c2"), second, 1), 0);
             EXPECT_EQ(cmpOccupyReq(const_cast<char *>("c2"), first, 1), 1);
             EXPECT_EQ(cmpOccupyReq(nullptr, nullptr, 0), 1);
         }},
        // Failing half way: the list and the entry read so far are released with the record.
        {longCluster, 46, "", nullptr},
        {header("JOB_OCCUPY_REQ", "7.06") + " 101 500 2 c1 5 2 h1 h2 c2 7 3 h3", 46, "", nullptr},
    });
}

} // namespace
