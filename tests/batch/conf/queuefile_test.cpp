// The queue file reader: the section loop over a whole file, the key table and the checks of
// the identity, limit, requirement and partition keys.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "batch/api/qzberr.h"
#include "queuefile_fixture.h"

namespace
{

// Runs queue file text through read() and checks the returned queueConf, qzberrno and the captured
// log together. A bad section or key costs just that section or value: the read still returns a
// configuration, with 98 in qzberrno. The CPU_REQ and RES_REQ conflict instead gives a null result
// and 97. A later read reuses the record of the earlier one, so values must be checked before
// reading again.
TEST_F(QueueFile, WholeFileKeepsGoodSectionsAndSkipsTheRest)
{
    queueConf *c = read(fixture());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qzberrno, 98);
    ASSERT_EQ(c->numQueues, 3);
    const std::string log = logged();
    EXPECT_NE(log.find("Duplicate queue name <normal>; ignoring section"), std::string::npos);
    EXPECT_NE(log.find("Vertical Queue section not implented yet"), std::string::npos);
    EXPECT_NE(log.find("Empty queue section"), std::string::npos);
    EXPECT_NE(log.find("Invalid section name <Host>; ignoring section"), std::string::npos);

    const queueInfoEnt *n = queue(c, "normal");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->priority, 30);
    EXPECT_EQ(n->nice, -32766);
    EXPECT_EQ(n->jlPerUser, 0);
    EXPECT_FLOAT_EQ(n->jlPerProcessor, 0.5f);
    // The file gives a default of 2000 against a maximum of 1000; the clash is logged and the
    // default is lowered to the maximum, so both end at 1000.
    EXPECT_EQ(n->limits[5], 1000);
    EXPECT_EQ(n->defLimits[5], 1000);
    EXPECT_EQ(n->defLimits[2], 10);
    EXPECT_EQ(n->limits[2], 20);
    EXPECT_EQ(n->limits[4], 0);
    EXPECT_EQ(n->limits[1], INT_MAX);
    EXPECT_STREQ(n->users, " ");
    EXPECT_STREQ(n->administrators, "alice");
    EXPECT_STREQ(n->queueDescription, "For normal low priority jobs");
    EXPECT_NE(strstr(n->resourceRequirement, "||"), nullptr);
    EXPECT_NE(log.find("The default MEMLIMIT 2000 should not be greater than the max 1000"),
              std::string::npos);
    EXPECT_NE(log.find("FILELIMIT value <0> is not an integer between 0 and 2147483647"),
              std::string::npos);

    const queueInfoEnt *o = queue(c, "online");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->priority, 1);
    EXPECT_NE(o->policyFlags & 0x8000000, 0);
    EXPECT_EQ(o->minBVM, 1);
    EXPECT_EQ(o->maxBVM, 1);
    EXPECT_EQ(o->jobSchedulingInterval, 500);
    EXPECT_EQ(o->taskStopGracePeriod, 250);
    EXPECT_STREQ(o->serviceInstancePreemptionPolicy, "RANDOM");

    const queueInfoEnt *b = queue(c, "batch");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->policyFlags & 0x4000000, 0);
    // INT_MAX marks a value that was never set, which differs from the real zeros in minBVM and
    // maxBVM below.
    EXPECT_EQ(b->priority, INT_MAX);
    EXPECT_EQ(b->jobSchedulingInterval, INT_MAX);
    EXPECT_EQ(b->taskStopGracePeriod, INT_MAX);
    EXPECT_EQ(b->minBVM, 0);
    EXPECT_EQ(b->maxBVM, 0);
    EXPECT_EQ(b->hostReallocationWaitTime, 60);
    EXPECT_EQ(b->lendFlags, 0x1);
    EXPECT_NE(log.find("For Non Zephra service partition<batch>"), std::string::npos);
}

TEST_F(QueueFile, CpuReqWithResReqFailsTheWholeRead)
{
    const char *both = "Begin Queue\nQUEUE_NAME = a\nRES_REQ = mem>1\nCPU_REQ = 2\nEnd Queue\n";
    EXPECT_EQ(read(both), nullptr);
    EXPECT_EQ(qzberrno, 97);
    EXPECT_NE(logged().find("CPU_REQ cannot coexist with REQ_REQ"), std::string::npos);
    // An empty RES_REQ does not count.
    queueConf *c = read("Begin Queue\nQUEUE_NAME = a\nRES_REQ = -\nCPU_REQ = 2\nEnd Queue\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numQueues, 1);
    // The text of CPU_REQ ends up in servicePartition, still as a string.
    EXPECT_STREQ(c->queues[0].servicePartition, "2");
}

TEST_F(QueueFile, QueueNamesAndRepeatedReads)
{
    // These two lengths straddle the limit: 59 characters is the longest name kept, and 60 loses
    // the section.
    const std::string n59(59, 'q'), n60(60, 'q');
    struct {
        std::string name;
        int kept;
    } cases[] = {{n59, 1}, {n60, 0}, {"default", 0}, {"Default", 1}};
    // The reserved name is matched by case, so "default" is dropped and "Default" stays. A dropped
    // section still leaves a non-null configuration with no queues.
    for (const auto &tc : cases) {
        queueConf *c = read("Begin Queue\nQUEUE_NAME = " + tc.name + "\nEnd Queue\n");
        ASSERT_NE(c, nullptr) << tc.name;
        EXPECT_EQ(c->numQueues, tc.kept) << tc.name;
    }
    queueConf *first = read("Begin Queue\nQUEUE_NAME = a\nEnd Queue\n");
    queueConf *second = read("# none\n");
    // Both reads return the same pointer, so the second has overwritten what the first delivered.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->numQueues, 0);
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(QueueFile, SecondsToMillisecondsNeverOverflow)
{
    // 3000000 seconds would be 3000000000 milliseconds, above INT_MAX (2147483647). The value is
    // refused and the field stays unset instead of wrapping to a negative interval.
    queueConf *c = read("Begin Queue\nQUEUE_NAME = o\nPARTITION_TYPE = online\n"
                        "JOB_SCHEDULING_INTERVAL = 3000000\nEnd Queue\n");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->numQueues, 1);
    EXPECT_EQ(c->queues[0].jobSchedulingInterval, INT_MAX);
    EXPECT_NE(logged().find("JOB_SCHEDULING_INTERVAL value <3000000> is not positive"),
              std::string::npos);
}

} // namespace
