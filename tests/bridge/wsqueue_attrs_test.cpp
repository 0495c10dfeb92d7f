// The optional attributes of a queue: the whole call list of a queue with every attribute set
// and of a minimal one, and the rules at their edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "bridge/wsqueue.h"
#include "tests/bridge/wsqueue_fixture.h"

namespace
{

using List = WsAttrList;
using wsfixture::FullQueue;
using wsfixture::MinimalQueue;

// Flattens the list to one key=value line per pair, so that a mismatch is reported as readable
// text. Order and repeated keys survive, which matters because the share keys occur once per share
// account.
std::string show(const List &list)
{
    std::string out;
    for (const auto &[k, v] : list)
        out += k + "=" + v + "\n";
    return out;
}

TEST(QueueAttributes, EveryAttributeSetGivesTheWholeListInOrder)
{
    FullQueue f;
    // The values come from the FullQueue fixture and must change with it. Its limits are numbered
    // by index, so 109 is default limit 9 (run time) and 211 is limit 11 (threads). Indices 6 and
    // 7 appear in neither group, and the thread limit has no default pair. The 90 set as warning
    // time reads 1. The fixture also fills fairShareQueues, yet no such pair is expected here; the
    // edge rules below show a queue that does send it.
    const List expected = {
        {"runWindowTime", "8:00-18:00"},
        {"dispatchWindowTime", "19:00-7:00"},
        {"defaultHostSpecification", "hostA"},
        {"nqsQueues", "nqs1@hostN"},
        {"queueAdministrators", "admin1 admin2"},
        {"defaultExternalSchedule", "defsched"},
        {"mandatoryExternalSchedule", "mandsched"},
        {"preExecutionCmd", "/bin/pre"},
        {"postExecutionCmd", "/bin/post"},
        {"requeueExitValues", "99 100"},
        {"resourceRequirement", "select[mem>100]"},
        {"aceptResourceRequest", "rusage[mem=10]"},
        {"resourceReservationLimit", "[1,4]"},
        {"maximumResourceReservationTime", "600"},
        {"resumeThresholdConditions", "ut<0.5"},
        {"stopThresholdConditions", "ut>0.9"},
        {"jobStarter", "/bin/starter"},
        {"sendJobsTo", "q@c2"},
        {"receiveJobsFrom", "c3"},
        {"preemption", "PREEMPTIVE[low]"},
        {"checkPointDirectory", "/ckpt"},
        {"checkPointPeriod", "30"},
        {"rerunnable", "yes"},
        {"chunkJobSize", "4"},
        {"slotShare", "50"},
        {"slotPool", "poolA"},
        {"maxSlotsInPool", "64"},
        {"usePriorityInPool", "Y"},
        {"jobWarningAction", "URG"},
        {"jobActionWarningTime", "1"},
        {"minimalTimeForInterruptibleResourceUsage", "5"},
        {"maxJobPreempt", "3"},
        {"maxPreExecRetry", "4"},
        {"localMaxPreExecRetry", "2"},
        {"maxJobRequeue", "6"},
        {"noPreemptInterval", "0"},
        {"maxTotalTimePreempt", "120"},
        {"preemptDelayTime", "15"},
        {"suspend", "SIGSTOP"},
        {"resume", "SIGCONT"},
        {"terminate", "SIGKILL"},
        {"terminateWhen", "USER PREEMPT WINDOW LOAD"},
        {"excludeRemoteJobs", "yes"},
        {"maximumNumOfRemotePendingJobs", "10"},
        {"adminActionComment", "maintenance"},
        {"maxRschedTime", "7"},
        {"servicePartitionOfBrevaloom", "sp1"},
        {"hostReallocationWaitTime", "11"},
        {"lendHosts", "enabled"},
        {"borrowHosts", "enabled"},
        {"maxCpuLend", "12"},
        {"cpuProvisioningStatusRequired", "13"},
        {"cpuProvisioningStatusAllocated", "14"},
        {"cpuProvisioningStatusBorrowed", "15"},
        {"cpuProvisioningStatusLent", "16"},
        {"jobSchedulingInterval", "21"},
        {"taskStopGracePeriod", "22"},
        {"minBVM", "23"},
        {"maxBVM", "24"},
        {"numOfAllocSlots", "25"},
        {"serviceInstancePreemptionPolicy", "spp"},
        {"defaultQueueIndication", "This is the default queue"},
        {"migrationThreshold", "31"},
        {"scheduleDelay", "32"},
        {"processorsLimit", "8"},
        {"runTimeDefLimit", "109"},
        {"cpuTimeDefLimit", "100"},
        {"stackDefLimit", "103"},
        {"fileSizeDefLimit", "101"},
        {"dataDefLimit", "102"},
        {"coreDefLimit", "104"},
        {"memDefLimit", "105"},
        {"swapDefLimit", "108"},
        {"processDefLimit", "110"},
        {"runTimeLimit", "209"},
        {"cpuTimeLimit", "200"},
        {"hostSpecification", "hostS"},
        {"stackLimit", "203"},
        {"fileSizeLimit", "201"},
        {"dataLimit", "202"},
        {"coreLimit", "204"},
        {"memLimit", "205"},
        {"swapLimit", "208"},
        {"processLimit", "210"},
        {"threadLimit", "211"},
        {"defaultProcessorsLimit", "2"},
        {"minProcessorsLimit", "1"},
        {"overRunThreshold", "41"},
        {"overRunJobs", "42"},
        {"underRunThreshold", "43"},
        {"underRunJobs", "44"},
        {"idleThreshold", "0.500000"},
        {"idleJobs", "45"},
        {"computeUnitExclusive", "cu1"},
        {"schedulingPolicies", "FAIRSHARE BACKFILL INTERRUPTIBLE_BACKFILL IGNORE_DEADLINE "
                               "EXCLUSIVE CU_EXCLUSIVE NO_INTERACTIVE ONLY_INTERACTIVE "
                               "RESOURCE_RESERVE APS_PRIORITY SLA_GUARANTEES_IGNORE"},
        {"dispatchOrder", "QUEUE"},
        {"userShares", "[u1,10] [default,1]"},
        {"shareInfoForUserGroup", "u1"},
        {"shareInfoForShares", "10"},
        {"shareInfoForPriority", "0.500000"},
        {"shareInfoForStarted", "2"},
        {"shareInfoForReserved", "1"},
        {"shareInfoForCpuTime", "100.500000"},
        {"shareInfoForRunTime", "300"},
        {"shareInfoForAdjust", "0.250000"},
        {"shareInfoForUserGroup", "default"},
        {"shareInfoForShares", "1"},
        {"shareInfoForPriority", "0.125000"},
        {"queueGroup", "grp"},
        {"fsFactorName", "Fair share"},
        {"fsWeightFactor", "1.500000"},
        {"fsLimitFactor", "2.500000"},
        {"fsGracePeriod", "60"},
        {"fsSubFactorNames", "fsa fsb"},
        {"waitFactorName", "WAIT"},
        {"waitWeightFactor", "0.500000"},
        {"waitLimitFactor", "1.000000"},
        {"waitGracePeriod", "0"},
    };
    // The second argument is the number of default queues; 1 selects the wording "This is the
    // default queue". Of the three share accounts the last has an empty name and sends nothing,
    // and "default" sends only group, shares and priority. Of the three factors RSRC, whose weight
    // is 0, sends nothing. WAIT finds no row in the text table, so its own name serves as its
    // text, and its null sub-names bring no pair.
    EXPECT_EQ(show(queueOptionalAttributeList(&f.q, 1)), show(expected));
    // The record is read, never changed: the factor names keep their case.
    EXPECT_STREQ(f.q.factors[0].name, "FS");
}

TEST(QueueAttributes, MinimalQueueSendsNothing)
{
    MinimalQueue m;
    // Fails as soon as the unset value of a field in MinimalQueue no longer matches what the list
    // builder treats as unset.
    EXPECT_EQ(show(queueOptionalAttributeList(&m.q, 0)), "");
    // A null record gives an empty list.
    EXPECT_TRUE(queueOptionalAttributeList(nullptr, 0).empty());
}

// One changed field of the minimal queue and the pairs it brings.
TEST(QueueAttributes, EdgeRules)
{
    // The change is a plain function pointer, so the lambdas in the table cannot capture. Whatever
    // they need must be static or a constant.
    struct Case {
        const char *what;
        void (*change)(queueInfoEnt &);
        int defaults;
        List expected;
    };
    // Static, so that the captureless lambdas below can name them, and arrays rather than literals
    // because the record's text fields are plain char pointers.
    static char cu1[] = "cu1", shares[] = "[a,1]", fsq[] = "q1", grp[] = "g", comment[] = " ";
    // The expected lists are exact, blanks included. Each scheduling policy is followed by a blank
    // except SLA_GUARANTEES_IGNORE, which comes last; in the same way USER keeps its blank and
    // LOAD has none. A pair may also hang on a second field: 3 remote pending jobs are dropped
    // without a receive list, while INT_MAX is sent even without one.
    const Case cases[] = {
        {"checkpoint period 0",
         [](queueInfoEnt &q) { q.policyFlags = 0x8000; },
         0,
         {{"checkPointPeriod", "NONE"}}},
        {"checkpoint period unlimited",
         [](queueInfoEnt &q) {
             // The flag alone makes the queue send a period. The row above leaves the period at
             // the fixture's 0, this one sets INT_MAX, and both read NONE.
             q.policyFlags = 0x8000;
             q.checkPointPeriod = INT_MAX;
         },
         0,
         {{"checkPointPeriod", "NONE"}}},
        {"slot reservation key",
         [](queueInfoEnt &q) { q.maxReservationTime = 5; },
         0,
         {{"maximumSlotReservationTime", "5"}}},
        {"warning time in whole minutes",
         [](queueInfoEnt &q) { q.jobActionWarningTime = 119; },
         0,
         {{"jobActionWarningTime", "1"}}},
        {"terminate when LOAD alone",
         [](queueInfoEnt &q) { q.controlWords[5] = 1; },
         0,
         {{"terminateWhen", "LOAD"}}},
        {"terminate when USER alone keeps its blank",
         [](queueInfoEnt &q) { q.controlWords[4] = 1; },
         0,
         {{"terminateWhen", "USER "}}},
        {"unlimited remote pending jobs",
         [](queueInfoEnt &q) { q.maximumNumOfRemotePendingJobs = INT_MAX; },
         0,
         {{"maximumNumOfRemotePendingJobs", "2147483647"}}},
        {"remote pending jobs need a receive list",
         [](queueInfoEnt &q) { q.maximumNumOfRemotePendingJobs = 3; },
         0,
         {}},
        {"rescheduling time needs a send list",
         [](queueInfoEnt &q) { q.maxRschedTime = 3; },
         0,
         {}},
        {"second default queue",
         [](queueInfoEnt &q) { q.policyFlags = 0x2; },
         2,
         {{"defaultQueueIndication", "This is one of the default queues"}}},
        {"exclusive with a compute-unit level",
         [](queueInfoEnt &q) {
             // The flag gives EXCLUSIVE and cuExclusive adds CU_EXCLUSIVE. The level name is sent
             // as a pair of its own, ahead of the policies.
             q.policyFlags = 0x1;
             q.cuExclusive = 1;
             q.computeUnitExclusive = cu1;
         },
         0,
         {{"computeUnitExclusive", "cu1"}, {"schedulingPolicies", "EXCLUSIVE CU_EXCLUSIVE "}}},
        {"SLA ignore alone",
         [](queueInfoEnt &q) { q.extraPolicyFlags = 1; },
         0,
         {{"schedulingPolicies", "SLA_GUARANTEES_IGNORE"}}},
        {"idle threshold alone sends all six",
         [](queueInfoEnt &q) { q.idleThreshold = 1.0f; },
         0,
         {{"overRunThreshold", "0"},
          {"overRunJobs", "0"},
          {"underRunThreshold", "0"},
          {"underRunJobs", "0"},
          {"idleThreshold", "1.000000"},
          {"idleJobs", "0"}}},
        {"fairshare queue list without absolute priority",
         [](queueInfoEnt &q) {
             // Only the fairshare bit is set here, without the 0x20000000 that FullQueue also
             // carries, and the queue list is sent ahead of the user shares.
             q.policyFlags = 0x4;
             q.userShares = shares;
             q.fairShareQueues = fsq;
         },
         0,
         {{"schedulingPolicies", "FAIRSHARE "},
          {"fairShareQueues", "q1"},
          {"userShares", "[a,1]"}}},
        {"fairshare needs user shares",
         [](queueInfoEnt &q) { q.policyFlags = 0x4; },
         0,
         {{"schedulingPolicies", "FAIRSHARE "}}},
        {"zero slot pool priority reads N",
         [](queueInfoEnt &q) {
             // The pool name replaces the fixture's empty text. The priority must be set to 0
             // explicitly, because the fixture's value for it is -1. The pool's slot maximum stays
             // 0 and brings no pair.
             q.slotPool = grp;
             q.usePriorityInPool = 0;
         },
         0,
         {{"slotPool", "g"}, {"usePriorityInPool", "N"}}},
        {"a blank comment is a comment",
         [](queueInfoEnt &q) { q.adminActionComment = comment; },
         0,
         {{"adminActionComment", " "}}},
        {"run time limit brings the host specification",
         [](queueInfoEnt &q) {
             // Index 9 is the run time limit. Zero is a real limit here, since INT_MAX is what
             // stands for none, so it is sent as 0.
             q.limits[9] = 0;
             q.hostSpecification = grp;
         },
         0,
         {{"runTimeLimit", "0"}, {"hostSpecification", "g"}}},
    };
    for (const Case &c : cases) {
        // A new record for every row, so that a field changed by one case cannot leak into the
        // next.
        MinimalQueue m;
        c.change(m.q);
        EXPECT_EQ(show(queueOptionalAttributeList(&m.q, c.defaults)), show(c.expected)) << c.what;
    }
}

TEST(QueueAttributes, FactorKeysAreCutTo199Characters)
{
    MinimalQueue m;
    // The factor below points into this string, and the record points to the factor, so both must
    // outlive the call.
    std::string longName(250, 'F');
    queueFactorEnt factor = {longName.data(), 1.0f, 1.0f, 1};
    // This bit makes the queue send a scheduling policy, which is why the factor's pairs start at
    // index 1 of the list. No text table is set; its pointer is still null from the fixture.
    m.q.policyFlags = 0x20000000;
    m.q.numFactors = 1;
    m.q.factors = &factor;
    const List list = queueOptionalAttributeList(&m.q, 0);
    // Asserted rather than expected, because the lines below index the first two pairs.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].first, "schedulingPolicies");
    // The key is the factor name in lower case plus a suffix such as FactorName. With 250
    // characters in the name the cut falls before the suffix, so only 199 letters remain. A key
    // this long no longer says which of the factor's attributes it is.
    EXPECT_EQ(list[1].first, std::string(199, 'f'));
    // The value is cut to the same length but keeps its upper case: 199 characters and the
    // terminator fill the 200 bytes.
    EXPECT_EQ(list[1].second, std::string(199, 'F')) << "no table row: the name, in 200 bytes";
}

} // namespace
