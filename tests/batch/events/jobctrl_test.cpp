// Job control records, and every golden line of the newest layout read and written back.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "evtest_util.h"

#if !defined(_WIN32)
#include <pwd.h>
#endif

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::ReadRecord;
using evtest::Rec;
using evtest::writtenBy;

// Puts control record lines through the event reader, checks the fields that come out, and writes
// some records back to compare their text. A Rec parses its line on construction and keeps both
// the return code and the record, so a test looks at rc first and then at the eventLog member that
// belongs to the line's type. A refused line shows as rc -1, with the reason in qzberrno and the
// text in errText. The grouping test also changes the global eventOptions around its write and
// puts the old value back.
TEST(GoldenLines, EveryLineOfTheNewestLayoutWritesBackAsItWasRead)
{
    evtest::UnitForLimits none(-1);
    int seen = 0;
    for (const auto &[key, line] : evtest::allGoldenLines()) {
        // An older line gets defaults for fields it lacks, so getting the same text back is asked
        // just of keys that hold "/full-".
        if (key.find("/full-") == std::string::npos)
            continue;
        seen++;
        Rec r(line);
        ASSERT_EQ(r.rc, 0) << key << ": " << errText();
        // Starting from -1 makes the check of rc below fail unless writtenBy stores the writer's
        // result here.
        int rc = -1;
        // The golden lines are kept without their line end, while the writer finishes a record
        // with one.
        EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); }, &rc), line + "\n")
            << key;
        EXPECT_EQ(rc, 0) << key;
    }
    // Without this floor the test would pass with nothing compared if the key filter stopped
    // matching.
    EXPECT_GE(seen, 30);
}

TEST(JobControl, NewestLinesCarryTheirFields)
{
    Rec sw(golden("JOB_SWITCH", "full-7.06"));
    ASSERT_EQ(sw.rc, 0);
    EXPECT_EQ(sw.rec.eventLog.jobSwitchLog.jobId, 101);
    EXPECT_STREQ(sw.rec.eventLog.jobSwitchLog.queue, "short");
    EXPECT_STREQ(sw.rec.eventLog.jobSwitchLog.userName, "alice");
    Rec un(golden("UNFULFILL", "full-7.06"));
    ASSERT_EQ(un.rc, 0);
    EXPECT_EQ(un.rec.eventLog.unfulfillLog.chkPeriod, 3600);
    EXPECT_EQ(un.rec.eventLog.unfulfillLog.notModified, 1);
    Rec mig(golden("MIG", "full-7.06"));
    ASSERT_EQ(mig.rc, 0);
    ASSERT_EQ(mig.rec.eventLog.migLog.numAskedHosts, 2);
    EXPECT_STREQ(mig.rec.eventLog.migLog.askedHosts[1], "hostB");
    Rec sig(golden("JOB_SIGACT", "full-7.06"));
    ASSERT_EQ(sig.rc, 0);
    EXPECT_STREQ(sig.rec.eventLog.jobSigactLog.signalSymbol, "SIG_CHKPNT");
    EXPECT_EQ(sig.rec.eventLog.jobSigactLog.actStatus, 1);
    Rec exc(golden("JOB_EXCEPTION", "full-7.06"));
    ASSERT_EQ(exc.rc, 0);
    EXPECT_EQ(exc.rec.eventLog.jobExceptionLog.timeEvent, 1700001100);
    Rec force(golden("JOB_FORCE", "full-7.06"));
    ASSERT_EQ(force.rc, 0);
    EXPECT_EQ(force.rec.eventLog.jobForceLog.numExecHosts, 2);
    EXPECT_STREQ(force.rec.eventLog.jobForceLog.forceText, "forced by admin");
}

TEST(JobControl, OlderLinesGetTheirDefaults)
{
    // This line's user name has to come from the account database, as user id 0. On Windows
    // neither rc nor the name is checked, but idx and position still are.
    Rec move(golden("JOB_MOVE", "v3.0-root"));
#if !defined(_WIN32)
    ASSERT_EQ(move.rc, 0) << errText();
    const passwd *pw = getpwuid(0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(move.rec.eventLog.jobMoveLog.userName, pw->pw_name);
#endif
    EXPECT_EQ(move.rec.eventLog.jobMoveLog.idx, 0);
    EXPECT_EQ(move.rec.eventLog.jobMoveLog.position, 2);

    // A switch record whose user has no name is refused with 53, whereas the signal record below
    // is accepted with the name "unknown".
    Rec unknown(golden("JOB_SWITCH", "v4.0-unknown"));
    EXPECT_EQ(unknown.rc, -1);
    EXPECT_EQ(qzberrno, 53);

    Rec signal(golden("JOB_SIGNAL", "v3.0-system"));
    ASSERT_EQ(signal.rc, 0) << errText();
    EXPECT_STREQ(signal.rec.eventLog.jobSignalLog.userName, "unknown");
    EXPECT_EQ(signal.rec.eventLog.jobSignalLog.idx, 0);
    EXPECT_STREQ(signal.rec.eventLog.jobSignalLog.signalSymbol, "TERM");

    Rec un(golden("UNFULFILL", "v3.0"));
    ASSERT_EQ(un.rc, 0);
    EXPECT_EQ(un.rec.eventLog.unfulfillLog.idx, 0);

    // A 2.1 line has no user id: -1, whose name no lookup gives.
    Rec mig(golden("MIG", "v2.1"));
    EXPECT_EQ(mig.rec.eventLog.migLog.userId, -1);
    EXPECT_EQ(mig.rec.eventLog.migLog.numAskedHosts, 1);

    Rec v42(golden("JOB_FORCE", "v4.2"));
    ASSERT_EQ(v42.rc, 0) << errText();
    // A missing text and the "v4.3-empty" line both end as NULL, so users of forceText must allow
    // for NULL.
    EXPECT_EQ(v42.rec.eventLog.jobForceLog.forceText, nullptr);
    Rec empty(golden("JOB_FORCE", "v4.3-empty"));
    ASSERT_EQ(empty.rc, 0) << errText();
    EXPECT_EQ(empty.rec.eventLog.jobForceLog.forceText, nullptr);
}

TEST(JobControl, ForceTextLongerThan512IsRefusedWithoutErrorText)
{
    std::string line = golden("JOB_FORCE", "full-7.06");
    // The 15 is the length of "forced by admin"; 513 is the first length refused, and the 512 put
    // in further down is still accepted.
    line.replace(line.find("forced by admin"), 15, std::string(513, 't'));
    Rec r(line);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(qzberrno, 46);
    // The text stops after type and time, without the offset part that a field complaint carries.
    EXPECT_EQ(errText(), "JOB_FORCE 1700001300");
    line.replace(line.find(std::string(513, 't')), 513, std::string(512, 't'));
    Rec ok(line);
    EXPECT_EQ(ok.rc, 0);
}

TEST(JobControl, ForceHostsAreGroupedAndExpanded)
{
    const int saved = eventOptions;
    setEventOptions(2);
    Rec r(golden("JOB_FORCE", "full-7.06"));
    ASSERT_EQ(r.rc, 0);
    char *hosts[3] = {const_cast<char *>("h1"), const_cast<char *>("h1"), const_cast<char *>("h2")};
    jobForceLog &p = r.rec.eventLog.jobForceLog;
    // The borrowed array lives on the stack and holds string literals, so the record's own array
    // and count go back before the record is released.
    char **own = p.execHosts;
    const int ownCount = p.numExecHosts;
    p.execHosts = hosts;
    p.numExecHosts = 3;
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    p.execHosts = own;
    p.numExecHosts = ownCount;
    eventOptions = saved;
    // Three hosts h1, h1, h2 are written as two entries, and the count in front is that of the
    // entries, 2. Reading back expands "2*h1", which gives three hosts again.
    EXPECT_NE(line.find(" 0 0 2 \"2*h1\" \"h2\" \"alice\""), std::string::npos) << line;
    Rec back(line);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.rec.eventLog.jobForceLog.numExecHosts, 3);
    EXPECT_STREQ(back.rec.eventLog.jobForceLog.execHosts[1], "h1");
}

// In offset[a:b], a is the column, counted from 1, where the failing group of fields starts, and b
// is the field in that group that could not be read. In the JOB_MOVE line the group starts at
// column 21 and x is its third field, hence [21:3]. Host names are read one at a time, so b is 1
// there. The count of 300 is refused before a name is read, so that text has no index.
TEST(JobControl, GroupErrorTexts)
{
    struct Case {
        std::string line;
        std::string err;
    } cases[] = {
        {"\"JOB_MOVE\" \"7.06\" 5 1 2 x", "JOB_MOVE 5 offset[21:3]: First 4 fields: userId "
                                          "jobId position base"},
        {"\"JOB_CLEAN\" \"7.06\" 5 1", "JOB_CLEAN 5 offset[22:2]: jobId idx"},
        {"\"CHKPNT\" \"7.06\" 5 1 2", "CHKPNT 5 offset[19:3]: First 5 fields: jobId period pid "
                                      "ok flags"},
        {"\"MIG\" \"7.06\" 5 1 2 \"a\" 5 0", "MIG 5 offset[24:1]: askedHosts[1]"},
        {"\"MIG\" \"7.06\" 5 1 2 \"a\"", "MIG 5 offset[23:1]: askedHosts[1]"},
        {"\"MIG\" \"7.06\" 5 1 300 \"a\"", "MIG 5 offset[22:1] askedHosts"}, // cannot hold 300
    };
    for (const Case &c : cases) {
        Rec r(c.line);
        EXPECT_EQ(r.rc, -1) << c.line;
        EXPECT_EQ(errText(), c.err) << c.line;
    }
}

} // namespace
