// Cluster event records: administrator control, daemon start and end, load indices, log
// switch, data logging, calendars and job groups.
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

// Parses stored event lines and checks the fields they yield, for the newest format and for older
// ones. A Rec reads its line on construction and holds the return code and the record, while
// errText() gives the text of a failure. The later tests alter a good line in one place, so that a
// refusal can be put down to that change alone.
TEST(ClusterEvents, NewestLinesCarryTheirFields)
{
    Rec q(golden("QUEUE_CTRL", "full-7.06"));
    ASSERT_EQ(q.rc, 0) << errText();
    // The line itself carries the inner quotes doubled; the reader gives them back single.
    EXPECT_STREQ(q.rec.eventLog.queueCtrlLog.message, "closed for \"maintenance\"");
    Rec hg(golden("EVENT_HGHOST_CTRL", "full-7.06"));
    ASSERT_EQ(hg.rc, 0) << errText();
    EXPECT_STREQ(hg.rec.eventLog.hgHostCtrlLog.grpname, "linux_hosts");
    Rec start(golden("MBD_START", "full-7.06"));
    ASSERT_EQ(start.rc, 0) << errText();
    EXPECT_STREQ(start.rec.eventLog.mbdStartLog.cluster, "c1");
    EXPECT_EQ(start.rec.eventLog.mbdStartLog.numQueues, 5);
    Rec li(golden("LOAD_INDEX", "full-7.06"));
    ASSERT_EQ(li.rc, 0) << errText();
    // The count is asserted first, because the third name is read next.
    ASSERT_EQ(li.rec.eventLog.loadIndexLog.nIdx, 3);
    EXPECT_STREQ(li.rec.eventLog.loadIndexLog.name[2], "mem");
    Rec sw(golden("LOG_SWITCH", "full-7.06"));
    ASSERT_EQ(sw.rc, 0) << errText();
    EXPECT_EQ(sw.rec.eventLog.logSwitchLog.lastJobId, 4711);
    Rec dl(golden("DATA_LOGGING", "full-7.06"));
    ASSERT_EQ(dl.rc, 0) << errText();
    // The number equals 2200000000 less 2 to the power of 32, and the reader hands on the negative
    // value unchanged.
    EXPECT_EQ(dl.rec.eventLog.dataLoggingLog.tempTimeStamp, -2094967296LL); // 2039, as written
    std::string calendar = golden("CAL_NEW", "full-7.06");
    // Position 0 is the opening quote and CAL_NEW has 7 characters, so only the type changes and
    // the fields of the new-calendar line are read as a deletion.
    calendar.replace(1, 7, "CAL_DELETE");
    Rec cal(calendar);
    ASSERT_EQ(cal.rc, 0) << errText();
    EXPECT_EQ(cal.rec.type, EVENT_CAL_DELETE);
    EXPECT_STREQ(cal.rec.eventLog.calendarLog.calExpr, "*:*:1-5");
    Rec ga(golden("GRP_ADD", "full-7.06"));
    ASSERT_EQ(ga.rc, 0) << errText();
    EXPECT_STREQ(ga.rec.eventLog.grpAddLog.sla, "gold");
    EXPECT_EQ(ga.rec.eventLog.grpAddLog.maxJLimit, 10);
    Rec gc(golden("GRP_CTRL", "full-7.06"));
    ASSERT_EQ(gc.rc, 0) << errText();
    EXPECT_EQ(gc.rec.eventLog.grpCtrlLog.ctrlOp, 2);
    EXPECT_STREQ(gc.rec.eventLog.grpCtrlLog.groupSpec, "/proj/a");
}

TEST(ClusterEvents, OlderLinesGetTheirDefaults)
{
    Rec q21(golden("QUEUE_CTRL", "v2.1-root"));
    // The oldest line gets -1 as its user number and an empty message, not a null one.
    EXPECT_EQ(q21.rec.eventLog.queueCtrlLog.userId, -1);
    EXPECT_STREQ(q21.rec.eventLog.queueCtrlLog.message, "");
    Rec q50(golden("QUEUE_CTRL", "v5.0"));
    ASSERT_EQ(q50.rc, 0) << errText();
    EXPECT_STREQ(q50.rec.eventLog.queueCtrlLog.userName, "alice");
    EXPECT_STREQ(q50.rec.eventLog.queueCtrlLog.message, "");
    Rec die(golden("MBD_DIE", "v5.0"));
    ASSERT_EQ(die.rc, 0) << errText();
    EXPECT_EQ(die.rec.eventLog.mbdDieLog.numRemoveJobs, 3);
    Rec g702(golden("GRP_ADD", "v7.02"));
    ASSERT_EQ(g702.rc, 0) << errText();
    EXPECT_EQ(g702.rec.eventLog.grpAddLog.maxJLimit, 10);
    EXPECT_EQ(g702.rec.eventLog.grpAddLog.tailValue, 1);
    Rec g701(golden("GRP_ADD", "v7.01"));
    ASSERT_EQ(g701.rc, 0) << errText();
    // The 7.02 line above yields 10, while the 7.01 line gets INT_MAX, which stands for no limit
    // given.
    EXPECT_EQ(g701.rec.eventLog.grpAddLog.maxJLimit, INT_MAX);
    EXPECT_EQ(g701.rec.eventLog.grpAddLog.tailValue, 1);
}

TEST(ClusterEvents, MessagesAndNamesAreCheckedAgainstTheirArrays)
{
    std::string line = golden("QUEUE_CTRL", "full-7.06");
    // Spelled with the quotes doubled, as in the line; otherwise find would not match and replace
    // would throw.
    const std::string message = "closed for \"\"maintenance\"\"";
    // 511 characters are the most the message can hold; the same line with 512 is refused with
    // error 46 and the field's name.
    line.replace(line.find(message), message.size(), std::string(511, 'm'));
    Rec ok(line);
    EXPECT_EQ(ok.rc, 0) << errText();
    line.replace(line.find(std::string(511, 'm')), 511, std::string(512, 'm'));
    Rec tooLong(line);
    EXPECT_EQ(tooLong.rc, -1);
    EXPECT_EQ(qzberrno, 46);
    EXPECT_NE(errText().find(": message"), std::string::npos) << errText();

    std::string emptyUser = golden("GRP_CTRL", "full-7.06");
    // Replaces the 7 characters of the quoted name by an empty pair of quotes: the field is still
    // there, but an empty user name is refused.
    emptyUser.replace(emptyUser.find("\"alice\""), 7, "\"\"");
    Rec empty(emptyUser);
    EXPECT_EQ(empty.rc, -1);
    EXPECT_NE(errText().find(": userName"), std::string::npos) << errText();
}

TEST(ClusterEvents, GroupErrorTextsAndTheSilentLastNumber)
{
    Rec status("\"GRP_STATUS\" \"7.06\" 5 \"/g\" 2");
    EXPECT_EQ(status.rc, -1);
    // The line is 28 characters long and ends after one number where two are wanted, and the text
    // names both fields of the pair.
    EXPECT_EQ(errText(), "GRP_STATUS 5 offset[28:2]: status oldStatus");
    std::string line = golden("GRP_ADD", "full-7.06");
    // The last " 1" is the line's final number, so everything before it still reads well.
    line.replace(line.rfind(" 1"), 2, " x");
    Rec tail(line);
    EXPECT_EQ(tail.rc, -1);
    EXPECT_EQ(qzberrno, 46);
    // A bad last number gives only the type and time, with no offset or field name, though the
    // error number is still 46.
    EXPECT_EQ(errText(), "GRP_ADD 1700002900");
}

} // namespace
