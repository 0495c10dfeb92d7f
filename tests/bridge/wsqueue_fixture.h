// Queue records for the tests of the web-services model: one with nothing optional set and
// one with every attribute of every table set.
#ifndef QZ_TESTS_BRIDGE_WSQUEUE_FIXTURE_H
#define QZ_TESTS_BRIDGE_WSQUEUE_FIXTURE_H

#include <climits>
#include <cstring>

#include "batch/api/queuerec.h"

namespace wsfixture
{

// A queue with nothing optional set.
struct MinimalQueue {
    // Its text pointers lead into the two arrays below, in the same object. A copied MinimalQueue
    // would still point into the original, so use it in place and keep it alive as long as the
    // record is read.
    queueInfoEnt q;
    // The unset value of most text fields is a single blank, not an empty string.
    char blank[2] = " ";
    char empty[1] = "";
    MinimalQueue()
    {
        // Must come first, since it wipes the whole record. Fields not named below keep 0 or null,
        // among them the policy flags, the checkpoint period, and the factor and share account
        // pointers.
        memset(&q, 0, sizeof q);
        for (char **text : {&q.runWindowTime,
                            &q.dispatchWindowTime,
                            &q.defaultHostSpecification,
                            &q.nqsQueues,
                            &q.administrators,
                            &q.defaultExternalSchedule,
                            &q.mandatoryExternalSchedule,
                            &q.preExecutionCmd,
                            &q.postExecutionCmd,
                            &q.requeueExitValues,
                            &q.resourceRequirement,
                            &q.aceptResourceRequest,
                            &q.resumeThresholdConditions,
                            &q.stopThresholdConditions,
                            &q.jobStarter,
                            &q.sendJobsTo,
                            &q.receiveJobsFrom,
                            &q.preemption,
                            &q.checkPointDirectory,
                            &q.jobWarningAction,
                            &q.suspendAction,
                            &q.resumeAction,
                            &q.terminateAction,
                            &q.servicePartition,
                            &q.serviceInstancePreemptionPolicy,
                            &q.userShares,
                            &q.fairShareQueues,
                            &q.queueGroup,
                            &q.hostSpecification,
                            &q.users,
                            &q.hosts})
            *text = blank;
        // For these four a blank is not the unset value: a comment of " " is sent as a comment, so
        // they start out empty.
        for (char **text : {&q.resourceReservationLimit, &q.slotPool, &q.adminActionComment,
                            &q.computeUnitExclusive})
            *text = empty;
        // INT_MAX stands for no limit, in both the limits and the default limits. Zero would be
        // sent as a limit of 0.
        for (int i = 0; i < QZB_LIMIT_COUNT; i++)
            q.limits[i] = q.defLimits[i] = INT_MAX;
        q.maxReservationTime = q.chunkJobSize = q.slotShare = INT_MAX;
        // For these counts and times -1 means unset, which leaves 0 free as a value to send, as
        // FullQueue does with noPreemptInterval.
        q.maxJobPreempt = q.maxPreExecRetry = q.localMaxPreExecRetry = q.maxJobRequeue = -1;
        q.noPreemptInterval = q.maxTotalTimePreempt = -1;
        q.preemptDelayTime = -1;
        // Not INT_MAX: that value means unlimited here and is sent.
        q.maximumNumOfRemotePendingJobs = -1;
        q.processorsLimit = q.defaultProcessorsLimit = q.minProcessorsLimit = -1;
        q.migrationThreshold = q.scheduleDelay = INT_MAX;
        // Neither yes nor no; 0 would read N once a slot pool is named.
        q.usePriorityInPool = -1;
        // The record's text fields are plain char pointers, so literals need the cast. They must
        // not be written through.
        q.queueName = const_cast<char *>("minimal");
        q.queueDescription = empty;
        q.maxNumJobSlots = q.jlPerUser = q.jlPerHost = INT_MAX;
        // 2^31, the float nearest to INT_MAX, which a float cannot hold exactly.
        q.jlPerProcessor = 2147483648.0f;
        // Replaces the blank the loop above gave this field, so it has to stay after the loop.
        q.users = empty;
    }
};

// A queue with every attribute of every table set.
struct FullQueue : MinimalQueue {
    // The record points into these arrays, so the rule against copying holds for this type too.
    // The base constructor has already filled every unset value by the time the body below runs.
    shareAcctEnt accts[3];
    queueFactorEnt factors[3];
    stringPair subNames[3];
    stringPair texts[3];
    // One threshold more than the probe cluster's eleven load indices.
    float sched[12] = {0.5f, 3.0e9f, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7.25f};
    // The second entries of the two arrays are the odd ones: 3.0e9 lies beyond the 2^31 bound of
    // the threshold text, and -1 is an ordinary negative. The last entries, 7.25 and 8.25, differ
    // from their neighbours so that the extra threshold can be recognised.
    float stop[12] = {1.0f, -1.0f, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8.25f};
    FullQueue()
    {
        q.queueName = const_cast<char *>("full");
        q.queueDescription = const_cast<char *>("every attribute");
        q.priority = 40;
        q.nice = -5;
        q.maxNumJobSlots = 100;
        q.jlPerUser = 10;
        q.jlPerProcessor = 2.5f;
        q.jlPerHost = 3;
        q.numJob = 9;
        q.numPend = 4;
        q.numRun = 3;
        q.numSsusp = 1;
        q.numUsusp = 1;
        q.numReserve = 2;
        q.acceptInterval = -1;
        // Back to a blank, where the base constructor left an empty text.
        q.users = blank;
        q.hosts = const_cast<char *>("hosta hostb");
        // All three low bits, which the queue status text reads as openActive.
        q.status = 7;
        // Must match the length of sched and stop, as both are passed as bare pointers.
        q.nIdx = 12;
        q.loadSched = sched;
        q.loadStop = stop;
        // Several attributes depend on these bits as well as on their own fields: 0x2 brings the
        // default queue indication, 0x4 the fairshare data, 0x8000 the checkpoint period and
        // 0x20000000 the factors.
        q.policyFlags = 0x1 | 0x2 | 0x4 | 0x80 | 0x800 | 0x1000 | 0x4000 | 0x8000 | 0x10000 |
                        0x20000 | 0x1000000 | 0x2000000 | 0x8000000 | 0x10000000 | 0x20000000;
        q.extraPolicyFlags = 0x1;
        q.runWindowTime = const_cast<char *>("8:00-18:00");
        q.dispatchWindowTime = const_cast<char *>("19:00-7:00");
        q.defaultHostSpecification = const_cast<char *>("hostA");
        q.nqsQueues = const_cast<char *>("nqs1@hostN");
        q.administrators = const_cast<char *>("admin1 admin2");
        q.defaultExternalSchedule = const_cast<char *>("defsched");
        q.mandatoryExternalSchedule = const_cast<char *>("mandsched");
        q.preExecutionCmd = const_cast<char *>("/bin/pre");
        q.postExecutionCmd = const_cast<char *>("/bin/post");
        q.requeueExitValues = const_cast<char *>("99 100");
        q.resourceRequirement = const_cast<char *>("select[mem>100]");
        q.aceptResourceRequest = const_cast<char *>("rusage[mem=10]");
        q.resourceReservationLimit = const_cast<char *>("[1,4]");
        q.maxReservationTime = 600;
        q.resumeThresholdConditions = const_cast<char *>("ut<0.5");
        q.stopThresholdConditions = const_cast<char *>("ut>0.9");
        q.jobStarter = const_cast<char *>("/bin/starter");
        q.sendJobsTo = const_cast<char *>("q@c2");
        q.receiveJobsFrom = const_cast<char *>("c3");
        q.preemption = const_cast<char *>("PREEMPTIVE[low]");
        q.checkPointDirectory = const_cast<char *>("/ckpt");
        q.checkPointPeriod = 30;
        q.chunkJobSize = 4;
        q.slotShare = 50;
        q.slotPool = const_cast<char *>("poolA");
        q.maxSlotsInPool = 64;
        q.usePriorityInPool = 1;
        q.jobWarningAction = const_cast<char *>("URG");
        // Seconds, sent as whole minutes: 90 / 60 gives 1.
        q.jobActionWarningTime = 90;
        q.minimalTimeForInterruptibleResourceUsage = 5;
        q.maxJobPreempt = 3;
        q.maxPreExecRetry = 4;
        q.localMaxPreExecRetry = 2;
        q.maxJobRequeue = 6;
        // A set value, since unset is -1; it must appear in the list as 0.
        q.noPreemptInterval = 0;
        q.maxTotalTimePreempt = 120;
        q.preemptDelayTime = 15;
        q.suspendAction = const_cast<char *>("SIGSTOP");
        q.resumeAction = const_cast<char *>("SIGCONT");
        q.terminateAction = const_cast<char *>("SIGKILL");
        // Words 4 to 7 each add one word to terminateWhen. The text does not follow the index
        // order: word 5 is LOAD, which comes last.
        for (int i = 4; i <= 7; i++)
            q.controlWords[i] = 1;
        // Sent only because receiveJobsFrom is set above; in the same way maxRschedTime below
        // depends on sendJobsTo.
        q.maximumNumOfRemotePendingJobs = 10;
        q.adminActionComment = const_cast<char *>("maintenance");
        q.maxRschedTime = 7;
        q.servicePartition = const_cast<char *>("sp1");
        q.hostReallocationWaitTime = 11;
        // Both low bits are set, and the list shows lending and borrowing as enabled.
        q.lendFlags = 3;
        q.maxCpuLend = 12;
        q.cpuProvisioningStatusRequired = 13;
        q.cpuProvisioningStatusAllocated = 14;
        q.cpuProvisioningStatusBorrowed = 15;
        q.cpuProvisioningStatusLent = 16;
        q.jobSchedulingInterval = 21;
        q.taskStopGracePeriod = 22;
        q.minBVM = 23;
        q.maxBVM = 24;
        q.numOfAllocSlots = 25;
        q.serviceInstancePreemptionPolicy = const_cast<char *>("spp");
        q.migrationThreshold = 31;
        q.scheduleDelay = 32;
        q.processorsLimit = 8;
        // Every slot gets a number of its own, so a limit read from the wrong index or the wrong
        // array shows up in the text: run time, index 9, is 109 as default and 209 as limit.
        for (int i = 0; i < QZB_LIMIT_COUNT; i++) {
            q.defLimits[i] = 100 + i;
            q.limits[i] = 200 + i;
        }
        q.hostSpecification = const_cast<char *>("hostS");
        q.defaultProcessorsLimit = 2;
        q.minProcessorsLimit = 1;
        q.overRunThreshold = 41;
        q.overRunJobs = 42;
        q.underRunThreshold = 43;
        q.underRunJobs = 44;
        // Like the other fractions in this record, 0.5 is exact in binary, so its six decimals
        // come out without rounding.
        q.idleThreshold = 0.5f;
        q.idleJobs = 45;
        q.cuExclusive = 1;
        q.computeUnitExclusive = const_cast<char *>("cu1");
        q.userShares = const_cast<char *>("[u1,10] [default,1]");
        q.fairShareQueues = const_cast<char *>("q1 q2");
        // The order is name, shares, priority, started, CPU time, reserved, run time, adjustment.
        // The attribute list sends reserved ahead of CPU time.
        accts[0] = {const_cast<char *>("u1"), 10, 0.5f, 2, 100.5f, 1, 300, 0.25f};
        // The nines must not turn up in the attribute list, which takes only the name, shares and
        // priority of this account.
        accts[1] = {const_cast<char *>("default"), 1, 0.125f, 9, 9.0f, 9, 9, 9.0f};
        // Counted in numShareAccts, but the empty name keeps it out of the attribute list.
        accts[2] = {const_cast<char *>(""), 5, 1.0f, 1, 1.0f, 1, 1, 1.0f};
        q.numShareAccts = 3;
        q.shareAccts = accts;
        q.queueGroup = const_cast<char *>("grp");
        factors[0] = {const_cast<char *>("FS"), 1.5f, 2.5f, 60};
        // The weight of 0 sets this factor apart. It has a sub-name and a text, and still no pair
        // of it is expected.
        factors[1] = {const_cast<char *>("RSRC"), 0.0f, 1.0f, 1};
        // A grace period of 0 does not suppress the factor; it is sent as 0.
        factors[2] = {const_cast<char *>("WAIT"), 0.5f, 1.0f, 0};
        subNames[0] = {const_cast<char *>("FS"), const_cast<char *>("fsa fsb")};
        subNames[1] = {const_cast<char *>("RSRC"), const_cast<char *>("mem")};
        subNames[2] = {const_cast<char *>("WAIT"), nullptr};
        texts[0] = {const_cast<char *>("FS"), const_cast<char *>("Fair share")};
        texts[1] = {const_cast<char *>("RSRC"), const_cast<char *>("Resource")};
        // The empty name ends the table, so the text beside it is not used and WAIT has no
        // translation.
        texts[2] = {const_cast<char *>(""), const_cast<char *>("never read")};
        // Each of the three tables has this many rows; neither the sub-names nor the texts are
        // given a count of their own.
        q.numFactors = 3;
        q.factors = factors;
        q.factorSubNames = subNames;
        q.factorTexts = texts;
    }
};

} // namespace wsfixture

#endif
