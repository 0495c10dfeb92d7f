// Writing event lines: no field can start a second record, and a failed write leaves no half
// line behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "batch/events/eventrec.h"
#include "evtest_util.h"

namespace
{

using evtest::TempFile;
using evtest::writtenBy;

// Lets string literals stand in the records' char * fields. The texts stay read-only and are not
// heap memory, so a record built this way must not reach a function that edits or frees its texts.
char *text(const char *t)
{
    return const_cast<char *>(t);
}

// Gives a modify record whose named texts are filled and whose other fields are zero or null. The
// tests change one field of it, so a result can be put down to that field. The record owns nothing
// and may be copied freely.
jobModLog smallModify()
{
    jobModLog p{};
    p.jobIdStr = text("7");
    p.userName = text("u");
    p.subHomeDir = text("/h");
    p.jobFile = text("f");
    p.fromHost = text("h");
    p.cwd = text("/");
    return p;
}

TEST(EventWrite, LineBreaksInsideATextAreRefusedAndNothingIsWritten)
{
    // The file starts with a line of its own, so the comparison at the end shows both that the
    // nine refused writes added no byte and that they left earlier records alone.
    TempFile file;
    ASSERT_EQ(file.append([](FILE *f) { return fputs("before\n", f) < 0 ? -1 : 0; }), 0);
    // A line feed alone, a carriage return alone, and a text of nothing but the pair: each must be
    // refused by itself.
    for (const char *bad : {"two\nlines", "cr\rhere", "\r\n"}) {
        jobModLog p = smallModify();
        p.cwd = text(bad);
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobModify2(f, &p); }), 35) << bad;
        jobModLog q = smallModify();
        // The option bit goes with the job name, so the bad text now sits in an optional field
        // while cwd is good again.
        q.options = QZB_SUB_JOB_NAME;
        q.jobName = text(bad);
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobModify2(f, &q); }), 35) << bad;
        jobNewLog n{};
        strcpy(n.userName, "u");
        n.numAskedHosts = 1;
        // The array has one element to match numAskedHosts, and it lives on the stack until the
        // write is done.
        char *hosts[1] = {text(bad)};
        n.askedHosts = hosts;
        EXPECT_EQ(file.append([&](FILE *f) { return writeJobNew(f, &n); }), 35) << bad;
    }
    EXPECT_EQ(file.contents(), "before\n");
}

TEST(EventWrite, FlattenedTextsLoseTheirBreaksInTheLineOnly)
{
    jobNewLog n{};
    strcpy(n.userName, "u");
    // One break lies between words and one at the end. Both are dropped with no blank in their
    // place, which gives line1line2.
    n.command = text("line1\r\nline2\n");
    n.resReq = text("select[\nmem>1]");
    int rc = -1;
    const std::string line = writtenBy([&](FILE *f) { return writeJobNew(f, &n); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(line.find(" \"line1line2\" "), std::string::npos) << line;
    EXPECT_NE(line.find(" \"select[mem>1]\" "), std::string::npos) << line;
    // The first line feed is also the last character, so the record takes exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The record keeps its breaks: flattening may not happen in place, and here the text is a
    // literal that must not be written to.
    EXPECT_STREQ(n.command, "line1\r\nline2\n");
}

TEST(EventWrite, MissingPartOrFileIsAnError)
{
    jobModLog p = smallModify();
    // A good record without a file gives the same 54 as a failed write. With both missing the next
    // call gives 35, so the missing record is what gets reported.
    EXPECT_EQ(writeJobModify2(nullptr, &p), 54);
    EXPECT_EQ(writeJobNew(nullptr, nullptr), 35);
}

TEST(EventWrite, TimesAfter2038AreWrittenAsTheirLow32Bits)
{
    const int64_t in2040 = 2208988800LL; // 2040-01-01
    // 2208988800 - 4294967296 = -2085978496, the same 32 bits read as a signed int. The leading
    // blank makes the search match from the start of a field.
    const std::string low = " -2085978496";
    struct Case {
        int type;
        std::function<void(logRec &)> set;
    } cases[] = {
        {EVENT_JOB_CLEAN, [&](logRec &r) { r.eventTime = in2040; }}, // the header's time
        {EVENT_JOB_NEW, [&](logRec &r) { r.eventLog.jobNewLog.submitTime = in2040; }},
        {EVENT_JOB_NEW, [&](logRec &r) { r.eventLog.jobNewLog.beginTime = in2040; }},
        {EVENT_JOB_NEW, [&](logRec &r) { r.eventLog.jobNewLog.termTime = in2040; }},
        {EVENT_JOB_MODIFY2, [&](logRec &r) { r.eventLog.jobModLog.submitTime = in2040; }},
        {EVENT_JOB_STATUS, [&](logRec &r) { r.eventLog.jobStatusLog.endTime = in2040; }},
        {EVENT_SBD_JOB_STATUS, [&](logRec &r) { r.eventLog.sbdJobStatusLog.actPeriod = in2040; }},
        {EVENT_JOB_FINISH, [&](logRec &r) { r.eventLog.jobFinishLog.startTime = in2040; }},
        {EVENT_CHKPNT, [&](logRec &r) { r.eventLog.chkpntLog.period = in2040; }},
        {EVENT_UNFULFILL, [&](logRec &r) { r.eventLog.unfulfillLog.chkPeriod = in2040; }},
        {EVENT_JOB_EXCEPTION, [&](logRec &r) { r.eventLog.jobExceptionLog.timeEvent = in2040; }},
        {EVENT_JOB_EXT_MSG, [&](logRec &r) { r.eventLog.jobExternalMsgLog.postTime = in2040; }},
        {EVENT_DATA_LOGGING, [&](logRec &r) { r.eventLog.dataLoggingLog.tempTimeStamp = in2040; }},
        {EVENT_GRP_ADD, [&](logRec &r) { r.eventLog.grpAddLog.submitTime = in2040; }},
        {EVENT_ADRSV_FINISH, [&](logRec &r) { r.eventLog.rsvFinishLog.duration = in2040; }},
        {EVENT_JOB_RESIZE,
         [&](logRec &r) { r.eventLog.jobResizeLog.lastResizeStartTime = in2040; }},
    };
    for (const Case &c : cases) {
        logRec r{};
        strcpy(r.version, "8.3");
        r.type = c.type;
        // A small header time, so that the value searched for can only come from the field under
        // test; the first case overwrites it on purpose.
        r.eventTime = 1;
        if (c.type == EVENT_JOB_NEW)
            strcpy(r.eventLog.jobNewLog.userName, "u");
        if (c.type == EVENT_JOB_MODIFY2)
            r.eventLog.jobModLog = smallModify();
        // Must come after the smallModify() assignment, which replaces the whole jobModLog and
        // would wipe out the time set here.
        c.set(r);
        int rc = -1;
        const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r); }, &rc);
        EXPECT_EQ(rc, 0) << c.type << ": " << qzberrno;
        const size_t at = line.find(low);
        ASSERT_NE(at, std::string::npos) << line;
        // The number has to end here; otherwise the match could be the front of a longer one.
        EXPECT_TRUE(line[at + low.size()] == ' ' || line[at + low.size()] == '\n') << line;
        EXPECT_EQ(line.find("2208988800"), std::string::npos) << line;
        // Read back sign-extended, as a line of 2040 always was.
        if (c.type == EVENT_JOB_CLEAN) {
            logRec back{};
            ASSERT_EQ(qzb_readeventrecord(line.c_str(), &back), 0);
            EXPECT_EQ(back.eventTime, -2085978496LL);
        }
    }
}

#if !defined(_WIN32)
TEST(EventWrite, AFullDeviceIsReported)
{
    // On Linux this device opens normally but fails each write for lack of space. A short line
    // fits in the stdio buffer, so the writer must flush before it returns to be able to report
    // 54.
    FILE *f = fopen("/dev/full", "w");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    jobModLog p = smallModify();
    EXPECT_EQ(writeJobModify2(f, &p), 54);
    fclose(f);
}

TEST(EventWrite, AWriteCutShortLeavesTheFileAsItWas)
{
    // A child process with a file-size limit just past what the file holds: the line cannot
    // be written whole, and the file must end where it did.
    TempFile file;
    ASSERT_EQ(file.append([](FILE *f) { return fputs("first line\n", f) < 0 ? -1 : 0; }), 0);
    // The limit is set in a child because it holds for the whole process and would hit the later
    // tests too.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write past the limit fail
        // with an error that the writer can return.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            // The file holds 11 bytes, so 9 more fit, while the cwd alone has 39. Part of the line
            // can therefore reach the file and has to be taken back.
            20, 20
        };
        setrlimit(RLIMIT_FSIZE, &lim);
        jobModLog p = smallModify();
        p.cwd = text("/a/directory/name/longer/than/the/limit");
        const int rc = file.append([&](FILE *f) { return writeJobModify2(f, &p); });
        // Leaves without running the destructor of TempFile, which would remove the file the
        // parent still has to read. The exit status carries the result across.
        _exit(rc == 54 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file.contents(), "first line\n");
}
#endif

} // namespace
