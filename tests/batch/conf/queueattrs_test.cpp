// PREEMPTION rewrites, MAX_RESERVE_TIME, the yes/no queue keys and the member-list look-ups.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "base/port/port_identity.h"
#include "batch/api/qzberr.h"
#include "batch/conf/queueattrs.h"
#include "readers_fixture.h"

#if !defined(_WIN32)
#include <grp.h>
#include <unistd.h>
#endif

namespace
{

// Checks the queue attribute readers one call at a time against a small hand-built queue table,
// without reading a queue file. The fixture puts one queue between two of lower priority and one
// of higher priority, and the tests run the readers on that middle queue. A test passes in a key's
// text, then compares the return code, the fields and flag bits written to the queue, and the
// logged message. Queue, log and error number outlive a call, so they are put back wherever a
// check depends on a fresh start.
class QueueAttrs : public ReaderTest
{
  protected:
    void SetUp() override
    {
        // The base set-up has to come first because the queues are added to the tables it
        // prepares. With "mid" at 30, low1 (10) and low2 (20) are valid PREEMPTIVE targets and
        // high (50) is a valid PREEMPTABLE one.
        ReaderTest::SetUp();
        queue("low1", 10);
        queue("low2", 20);
        queue("high", 50);
        q_ = queue("mid", 30);
    }
    // The rewritten PREEMPTION ("<none>" when dropped) and the result.
    std::pair<int, std::string> preempt(const char *text)
    {
        // The checker may have replaced the string or set it to null, so the queue's current
        // pointer is what gets freed, never a saved one. Freeing null on the first call does
        // nothing.
        free(q_->preemption);
        q_->preemption = putstr_(text);
        q_->policyFlags = 0;
        clearLog();
        qzberrno = 0;
        const int rc = checkPreemptQueues(q_);
        return {rc, q_->preemption != nullptr ? q_->preemption : "<none>"};
    }
    queueInfoEnt *q_ = nullptr;
};

using Result = std::pair<int, std::string>;

// A keyword with a list is written back with two trailing blanks, a bare one with a single blank.
// A bad name costs only itself while another name survives: "nosuch low1" becomes "low1" with
// result 0. A list left with no valid name gives -1 and no PREEMPTION. Both keywords together give
// 0x8 | 0x40 = 0x48.
TEST_F(QueueAttrs, PreemptionRewrites)
{
    struct Case {
        const char *text;
        Result result;
        int bits;
        const char *message;
    } cases[] = {
        {"PREEMPTIVE[low1 low2]", {0, "PREEMPTIVE[low1 low2]  "}, 0x8, ""},
        {"PREEMPTIVE", {0, "PREEMPTIVE "}, 0x8, ""},
        {"PREEMPTABLE[high]", {0, "PREEMPTABLE[high]  "}, 0x40, ""},
        {"PREEMPTIVE[low1] PREEMPTABLE[high]",
         {0, "PREEMPTIVE[low1]  PREEMPTABLE[high]  "},
         0x48,
         ""},
        {"PREEMPTABLE[low1]",
         {-1, "<none>"},
         0,
         "copyPreemptionQueues: The priority of queue <low1> is <10>, which is equal to or less "
         "than <30> -- the priority of the preemptable queue <mid>; The queue name will be "
         "ignored."},
        {"XPREEMPTIVE",
         {0, "<none>"},
         0,
         "checkPreemptQueues: Invalid keyword <PREEMPTIVE> specified in <XPREEMPTIVE> for "
         "PREEMPTION in queue <mid>"},
        {"SOMETHING",
         {0, "<none>"},
         0,
         "checkPreemptQueues: No Valid options specified in <SOMETHING> for PREEMPTION in queue "
         "<mid>; ignored"},
        {"PREEMPTIVE[low1] PREEMPTIVE[low2]",
         {0, "PREEMPTIVE[low2]  "},
         0x8,
         "checkPreemptQueues: More than one <PREEMPTIVE> is specified in PREEMPTION for queue "
         "<mid>; Only last one will be used"},
        {"PREEMPTIVE[low1+2]", {0, "PREEMPTIVE[low1+2]  "}, 0x8, ""},
        {"PREEMPTIVE[low1+x low2]",
         {0, "PREEMPTIVE[low2]  "},
         0x8,
         "copyPreemptionQueues: Bad format queue name  <low1+x> in PREEMPTION for queue <mid>; "
         "ignored"},
        {"PREEMPTIVE[nosuch low1]",
         {0, "PREEMPTIVE[low1]  "},
         0x8,
         "copyPreemptionQueues: Bad queue name <nosuch> in PREEMPTION for queue <mid>; ignored"},
        {"PREEMPTIVE[high]",
         {-1, "<none>"},
         0,
         "which is equal to or greater than <30> -- the priority of the preemptive queue <mid>"},
        {"PREEMPTIVE[low1",
         {-1, "<none>"},
         0,
         "copyPreemptionQueues: Missing <]> in <PREEMPTION> specification for queue <mid>; The "
         "line will be ignored"},
    };
    for (const Case &c : cases) {
        // This call must stay ahead of the next two checks, which read the flags and the log it
        // leaves behind.
        EXPECT_EQ(preempt(c.text), c.result) << c.text;
        EXPECT_EQ(q_->policyFlags, c.bits) << c.text;
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.text << "\n" << logged();
        }
    }
    // The loop's log now belongs to its last row, so the failing text is run again. Besides the
    // reason given by copyPreemptionQueues, the caller logs a line of its own naming the whole
    // option.
    EXPECT_NE(preempt("PREEMPTABLE[low1]").first, 0);
    EXPECT_NE(logged().find("checkPreemptQueues: copyPreemptionQueues(PREEMPTABLE[low1]) failed."),
              std::string::npos);
}

// The arguments are the text, the keyword's offset and its length. In "x]PREEMPTIVE[a]" the
// keyword fills positions 2 to 11, and its neighbours "]" and "[" are accepted, as are the two
// ends of the text. A letter on either side, as in "aPREEMPTIVE", gives -1.
TEST_F(QueueAttrs, KeywordBounds)
{
    EXPECT_EQ(checkKeywordBounds("PREEMPTIVE", 0, 10), 0);
    EXPECT_EQ(checkKeywordBounds("x]PREEMPTIVE[a]", 2, 10), 0);
    EXPECT_EQ(checkKeywordBounds("a PREEMPTIVEx", 2, 10), -1);
    EXPECT_EQ(checkKeywordBounds("aPREEMPTIVE", 1, 10), -1);
}

// Two kinds of failure leave different values. A number out of range resets the time to INT_MAX,
// while a syntax error leaves the field as it was. The upper limit 2147483646 is INT_MAX - 1, so
// an accepted time can never equal the reset value.
TEST_F(QueueAttrs, MaxReserveTime)
{
    struct Case {
        const char *key;
        const char *value;
        int rc;
        int minutes;
        int bits;
        const char *message;
    } cases[] = {
        {"RESOURCE_RESERVE", "MAX_RESERVE_TIME[20] BACKFILL", 0, 20, 0x1000080, ""},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[20]", 0, 20, 0, ""},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[20 ]", 0, 20, 0, ""},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[0]", -1, INT_MAX, 0,
         "getReserve: File qzb.queues in section Queue ending at line 40: Value <0> of "
         "MAX_RESERVE_TIME for queue <mid> is not an integer between 1 and 2147483646, inclusive; "
         "ignored."},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[99999999999999999999]", -1, INT_MAX, 0,
         "Value <99999999999999999999> of MAX_RESERVE_TIME for queue <mid> is not an integer"},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[20 x]", -1, 7, 0,
         "getReserve: File qzb.queues in section Queue ending at line 40: MAX_RESERVE_TIME is "
         "specified without ']';ignoring SLOT_RESERVE"},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME[20x]", -1, 7, 0,
         "MAX_RESERVE_TIME is specified without ']'; ignoring SLOT_RESERVE"},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME 20", -1, 7, 0,
         "MAX_RESERVE_TIME <MAX_RESERVE_TIME 20> is specified without '['; ignoring SLOT_RESERVE"},
        {"SLOT_RESERVE", "MAX_RESERVE_TIME  ", -1, 7, 0,
         "you must specify a time period for MAX_RESERVE_TIME; ignoring SLOT_RESERVE"},
        {"SLOT_RESERVE", "BACKFILL", -1, 7, 0,
         "You must specify keyword MAX_RESERVE_TIME; ignoring BACKFILL"},
    };
    for (const Case &c : cases) {
        // The row only borrows the literal through the cast, so getReserve must not write into the
        // value text.
        ConfKeyRow row{c.key, const_cast<char *>(c.value), 0};
        q_->policyFlags = 0;
        // 7 appears in no row's text, so finding it afterwards proves the field was not touched.
        q_->maxReservationTime = 7;
        clearLog();
        qzberrno = 0;
        EXPECT_EQ(getReserve(&row, q_, "qzb.queues", 40), c.rc) << c.value;
        EXPECT_EQ(q_->maxReservationTime, c.minutes) << c.value;
        EXPECT_EQ(q_->policyFlags, c.bits) << c.value;
        EXPECT_EQ(qzberrno, c.rc == 0 ? 0 : 98) << c.value;
        if (c.message[0] != '\0') {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.value << "\n" << logged();
        }
    }
}

TEST_F(QueueAttrs, YesNoKeys)
{
    int line = 12;
    auto apply = [&](const char *value, int bit = Q_ATTRIB_BACKFILL) {
        ConfKeyRow row{"BACKFILL", const_cast<char *>(value), 0};
        addBinaryAttributes("qzb.queues", &line, q_, &row, bit, "BACKFILL");
    };
    apply("YES");
    EXPECT_EQ(q_->policyFlags, Q_ATTRIB_BACKFILL);
    // The flags are not reset between these calls. The bit set by YES is gone afterwards, so an
    // unrecognised value switches the attribute off instead of keeping the earlier setting.
    apply("maybe");
    EXPECT_EQ(q_->policyFlags, 0);
    EXPECT_NE(logged().find("addBinaryAttributes: File qzb.queues in section Queue ending at line "
                            "12: BACKFILL value <maybe> is not one of 'Y', 'y', 'n' or 'N'; "
                            "ignored"),
              std::string::npos);
    apply("y");
    apply("No");
    EXPECT_EQ(q_->policyFlags, 0);
    apply(nullptr);
    EXPECT_EQ(q_->policyFlags, 0);
    // On an NQS queue the key is refused even with a valid value, and the NQS bit itself survives.
    q_->policyFlags = Q_ATTRIB_NQS;
    apply("y");
    EXPECT_EQ(q_->policyFlags, Q_ATTRIB_NQS);
    EXPECT_NE(logged().find("BACKFILL cannot be specified for an NQS queue; ignored"),
              std::string::npos);
    // Starting again from a zero word lets the last check show that the addBinaryAttributes3 call
    // sets its bit in extraPolicyFlags and leaves policyFlags alone.
    q_->policyFlags = 0;
    ConfKeyRow sla{"SLA_GUARANTEES_IGNORE", const_cast<char *>("y"), 0};
    addBinaryAttributes3("qzb.queues", &line, q_, &sla, Q_ATTRIB3_SLA_GUARANTEES_IGNORE,
                         "SLA_GUARANTEES_IGNORE");
    EXPECT_EQ(q_->extraPolicyFlags, Q_ATTRIB3_SLA_GUARANTEES_IGNORE);
    EXPECT_EQ(q_->policyFlags, 0);
}

TEST_F(QueueAttrs, MemberListLookUps)
{
    clusterHosts({"hosta.example.com", "hostb"});
    EXPECT_EQ(getHostServerKind("hosta"), 0);
    // Two different non-zero kinds show that the stored number is returned, not just a yes or no.
    clusterConfCopy.hosts[0].isServer = 1;
    clusterConfCopy.hosts[1].isServer = 2;
    // Names match without regard to case, and a domain may be missing on either side: "HOSTA"
    // finds hosta.example.com, and hostb.example.com finds "hostb". An unknown or null name gives
    // 0, the same as a known host that is no server.
    EXPECT_EQ(getHostServerKind("HOSTA"), 1);
    EXPECT_EQ(getHostServerKind("hostb.example.com"), 2);
    EXPECT_EQ(getHostServerKind("hostc"), 0);
    EXPECT_EQ(getHostServerKind(nullptr), 0);

    // A group whose member is "all" counts as "all" too. The first "all" raises the counter to 1
    // and is accepted, so the group that follows is the repeat and gives -1.
    hostGroup("everything", "all");
    int seen = 0;
    EXPECT_EQ(checkRepeatedAll("hosta", &seen), 0);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(checkRepeatedAll("all", &seen), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(checkRepeatedAll("everything", &seen), -1);

    char *members[] = {const_cast<char *>("u1"), const_cast<char *>("u2"), nullptr};
    // The empty braces zero the fields that are not assigned below, so the copy does not read
    // indeterminate pointers.
    struct group g {
    };
    g.gr_name = const_cast<char *>("grp");
    g.gr_gid = 42;
    g.gr_mem = members;
    struct group *copy = copyUnixGrp(&g);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->gr_name, "grp");
    EXPECT_EQ(copy->gr_gid, 42);
    EXPECT_STREQ(copy->gr_mem[1], "u2");
    EXPECT_EQ(copy->gr_mem[2], nullptr);
    // Only the copy may be released this way, since g points at literals and a local array.
    freeUnixGrp(copy);
#if !defined(_WIN32)
    // The process's group id may have no entry in the group database, in which case there is no
    // name to look up.
    if (struct group *own = getgrgid(getgid())) {
        // getgrgid may return static storage that a later group look-up overwrites, so the name is
        // copied before it is passed on.
        EXPECT_NE(getUnixGrp(std::string(own->gr_name).c_str()), nullptr);
    }
#endif
    EXPECT_EQ(getUnixGrp(nullptr), nullptr);
}

} // namespace
