// Records filled for the batch record tests.
#include "batchrec_testutil.h"

#include "batch/api/queuerec_internal.h"

namespace batchrec
{

// Fills queue and host records with predictable values, mostly from running counters, so that a
// codec which drops or swaps fields produces a visible difference. Lists of member pointers give
// the queue's text fields a fixed order, from which OwnedQueue numbers its texts. Names and load
// arrays live inside the wrapper objects and the records point at them, whereas the other texts
// and the share and factor arrays come from the heap. A record is therefore usable only while its
// wrapper exists.
std::vector<char * queueInfoEnt::*> queueBaseTextFields()
{
    using Q = queueInfoEnt;
    return {&Q::queueDescription,
            &Q::users,
            &Q::hosts,
            &Q::runWindowTime,
            &Q::dispatchWindowTime,
            &Q::nqsQueues,
            &Q::userShares,
            &Q::defaultHostSpecification,
            &Q::administrators,
            &Q::preExecutionCmd,
            &Q::postExecutionCmd,
            &Q::requeueExitValues,
            &Q::resourceRequirement,
            &Q::resumeThresholdConditions,
            &Q::stopThresholdConditions,
            &Q::sendJobsTo,
            &Q::receiveJobsFrom,
            &Q::jobStarter,
            &Q::suspendAction,
            &Q::resumeAction,
            &Q::terminateAction,
            &Q::preemption};
}

// The base fields come first and the others follow, so an index means the same in both lists. The
// position becomes part of the text: entry 28 is adminActionComment and entry 32 queueGroup. The
// malformed-reply cases search for such texts, so a field inserted in the middle shifts their
// markers.
std::vector<char * queueInfoEnt::*> queueTextFields()
{
    using Q = queueInfoEnt;
    std::vector<char *Q::*> all = queueBaseTextFields();
    all.insert(all.end(), {&Q::checkPointDirectory, &Q::fairShareQueues,
                           &Q::defaultExternalSchedule, &Q::mandatoryExternalSchedule, &Q::slotPool,
                           &Q::jobWarningAction, &Q::adminActionComment, &Q::aceptResourceRequest,
                           &Q::servicePartition, &Q::serviceInstancePreemptionPolicy,
                           &Q::queueGroup, &Q::computeUnitExclusive, &Q::resourceReservationLimit});
    return all;
}

OwnedQueue::OwnedQueue(int nIdx, int seed) : sched(nIdx), stop(nIdx)
{
    snprintf(name, sizeof name, "queue%d", seed);
    snprintf(spec, sizeof spec, "spec%d", seed);
    // From here on the record points into this object, so it must not outlive it.
    q.queueName = name;
    q.hostSpecification = spec;
    // With seed 1 the texts run from text1-0 for queueDescription to text1-34 for
    // resourceReservationLimit.
    int k = 0;
    for (auto f : queueTextFields())
        q.*f = dup("text" + std::to_string(seed) + "-" + std::to_string(k++));
    q.nIdx = nIdx;
    for (int i = 0; i < nIdx; i++) {
        // Halves and quarters are exact in binary, so decoded values can be compared for equality.
        // Seed 1 at index 1 gives 1.5 here and 101.25 for the stop value.
        sched[i] = seed + i * 0.5f;
        stop[i] = seed + i * 0.25f + 100;
    }
    q.loadSched = sched.data();
    q.loadStop = stop.data();
    // Every int and float field a number of its own: walk the record's numbers by position.
    int32_t v = seed * 1000;
    // Returns the current number and then steps on: seed 1 gives priority 1000, nice 1001,
    // jlPerUser 1002 and jlPerProcessor 1003.5. Adding a field shifts every number after it.
    auto next = [&v] { return v++; };
    q.priority = next();
    // This field has 16 bits, so the seed may be at most 32: 32001 still fits below 32767, 33001
    // does not.
    q.nice = static_cast<int16_t>(next());
    q.jlPerUser = next();
    q.jlPerProcessor = static_cast<float>(next()) + 0.5f;
    for (int32_t &l : q.limits)
        l = next();
    for (int32_t *p : {&q.policyFlags,
                       &q.status,
                       &q.maxNumJobSlots,
                       &q.numJob,
                       &q.numPend,
                       &q.numRun,
                       &q.numSsusp,
                       &q.numUsusp,
                       &q.migrationThreshold,
                       &q.scheduleDelay,
                       &q.acceptInterval,
                       &q.processorsLimit,
                       &q.jlPerHost,
                       &q.numReserve,
                       &q.maxReservationTime,
                       &q.maxRschedTime,
                       &q.checkPointPeriod,
                       &q.maximumNumOfRemotePendingJobs,
                       &q.chunkJobSize,
                       &q.minProcessorsLimit,
                       &q.defaultProcessorsLimit,
                       &q.slotShare,
                       &q.underRunThreshold,
                       &q.overRunThreshold,
                       &q.underRunJobs,
                       &q.overRunJobs,
                       &q.idleJobs,
                       &q.jobActionWarningTime,
                       &q.lendFlags,
                       &q.maxCpuLend,
                       &q.hostReallocationWaitTime,
                       &q.cpuProvisioningStatusRequired,
                       &q.cpuProvisioningStatusAllocated,
                       &q.cpuProvisioningStatusBorrowed,
                       &q.cpuProvisioningStatusLent,
                       &q.jobSchedulingInterval,
                       &q.taskStopGracePeriod,
                       &q.minBVM,
                       &q.maxBVM,
                       &q.numOfAllocSlots,
                       &q.extraInt1,
                       &q.minimalTimeForInterruptibleResourceUsage,
                       &q.maxJobPreempt,
                       &q.maxPreExecRetry,
                       &q.localMaxPreExecRetry,
                       &q.maxJobRequeue,
                       &q.usePamCreds,
                       &q.cuExclusive,
                       &q.runTimeDecay,
                       &q.enableHistRunTime,
                       &q.maxSlotsInPool,
                       &q.usePriorityInPool,
                       &q.noPreemptInterval,
                       &q.maxTotalTimePreempt,
                       &q.extraPolicyFlags,
                       &q.preemptDelayTime})
        *p = next();
    for (int32_t &c : q.controlWords)
        c = next();
    for (int32_t &l : q.defLimits)
        l = next();
    // The added quarter gives each value a fraction, which would be lost if a codec carried the
    // field as an integer.
    for (float *p : {&q.idleThreshold, &q.runTimeFactor, &q.cpuTimeFactor, &q.runJobFactor,
                     &q.histHours, &q.committedRunTimeFactor, &q.fairshareAdjustmentFactor})
        *p = static_cast<float>(next()) + 0.25f;
    q.numShareAccts = 2;
    // Unlike the load arrays, these entries have no owner in the wrapper; they are left to the
    // release call in the destructor.
    q.shareAccts = static_cast<shareAcctEnt *>(calloc(2, sizeof(shareAcctEnt)));
    for (int i = 0; i < 2; i++) {
        shareAcctEnt &a = q.shareAccts[i];
        a.name = dup("acct" + std::to_string(i));
        a.shares = next();
        a.priority = 1.5f + i;
        a.numStartJobs = next();
        a.histCpuTime = 2.5f + i;
        a.numReserveJobs = next();
        a.runTime = next();
        a.adjustment = 0.75f + i;
    }
    q.numFactors = 2;
    q.factors = static_cast<queueFactorEnt *>(calloc(2, sizeof(queueFactorEnt)));
    q.factorSubNames = static_cast<stringPair *>(calloc(2, sizeof(stringPair)));
    q.factorTexts = static_cast<stringPair *>(calloc(2, sizeof(stringPair)));
    for (int i = 0; i < 2; i++) {
        std::string n = "factor" + std::to_string(i);
        // Each of the three arrays gets its own copy of the factor name, so that freeing one entry
        // does not leave another with a dangling pointer. The shared name is also what links the
        // entries.
        q.factors[i] = {dup(n), 0.5f * (i + 1), 10.0f * (i + 1), next()};
        q.factorSubNames[i] = {dup(n), dup(n + "-sub")};
        q.factorTexts[i] = {dup(n), dup(n + "-text")};
    }
}

OwnedQueue::~OwnedQueue()
{
    // Covers the heap part of the record. The name and specification buffers and the load vectors
    // are members and go with the object.
    qzbrec::releaseQueueTexts(&q);
}

// The bit arrays get one 32-bit word for every 32 indices plus one more, so there is at least one
// word even for zero indices: 2 indices give 1 word, 32 give 2.
OwnedHost::OwnedHost(int nIdx, int seed)
    : schedBits(nIdx / 32 + 1), stopBits(nIdx / 32 + 1), real(nIdx), sched(nIdx), stop(nIdx),
      used(nIdx)
{
    snprintf(name, sizeof name, "host%d", seed);
    snprintf(windows, sizeof windows, "8:00-18:00 w%d", seed);
    h.hostName = name;
    h.dispatchWindows = windows;
    h.nIdx = nIdx;
    for (size_t i = 0; i < schedBits.size(); i++) {
        // The two arrays mirror each other in sign, so a mix-up shows and negative words are
        // exercised too: seed 1 gives 16 and -16, then 17 and -17.
        schedBits[i] = seed * 16 + static_cast<int32_t>(i);
        stopBits[i] = -seed * 16 - static_cast<int32_t>(i);
    }
    for (int i = 0; i < nIdx; i++) {
        // The four arrays differ only in their step, so at index 0 they all equal the seed. They
        // can be told apart from index 1 on, where seed 1 gives 1.125, 1.25, 1.5 and 1.75.
        real[i] = seed + i * 0.125f;
        sched[i] = seed + i * 0.25f;
        stop[i] = seed + i * 0.5f;
        used[i] = seed + i * 0.75f;
    }
    h.loadSchedBits = schedBits.data();
    h.loadStopBits = stopBits.data();
    h.realLoad = real.data();
    h.loadSched = sched.data();
    h.loadStop = stop.data();
    h.loadUsed = used.data();
    // One counter numbers the status, the nine integers and then the floats. With seed 1 the first
    // float is 110, the value LoggedFailures searches for, so a field added before the floats
    // moves that marker.
    int32_t v = seed * 100;
    h.status = v++;
    h.cpuFactor = 1.5f * seed;
    for (int32_t *p : {&h.jlPerUser, &h.numSlots, &h.numJobs, &h.numRun, &h.numSsusp, &h.numUsusp,
                       &h.migrationThreshold, &h.attrWord, &h.numReserved})
        *p = v++;
    for (float &f : h.extraFloatsA)
        f = static_cast<float>(v++);
    h.maxAvail = static_cast<float>(v++);
    for (float &f : h.extraFloatsB)
        f = static_cast<float>(v++);
    // The host cases find this text by its beginning, "closed for", so that part of the wording
    // has to stay.
    h.adminActionComment = dup("closed for maintenance " + std::to_string(seed));
}

} // namespace batchrec
