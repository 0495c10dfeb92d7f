// The optional attributes of a queue as {key, value} pairs in the order the portal receives
// them: queue texts, limits and actions, service partition, Brevaloom settings, default-queue
// indication, resource limits, run thresholds, scheduling policies, fairshare and priority
// factors.
#include <climits>
#include <cstring>

#include "bridge/wsconv.h"
#include "bridge/wsqueue.h"

namespace
{

// A text that carries a value: present and not the single blank.
bool isSet(const char *text)
{
    // An empty string counts as set here and would be sent with an empty value. Places that must
    // drop it use notEmpty or test the first character as well.
    return text != nullptr && strcmp(text, " ") != 0;
}

// Differs from isSet in two cases: "" is refused here, while a single blank passes.
bool notEmpty(const char *text)
{
    return text != nullptr && text[0] != '\0';
}

// True from 1 to INT_MAX - 1. Zero, negative numbers and INT_MAX count as no value, and the caller
// leaves the attribute out.
bool inRange(int value)
{
    return value > 0 && value < INT_MAX;
}

// Like inRange, but 0 is a real value: a limit of 0 is sent, while -1 and INT_MAX are not.
bool zeroOrMore(int value)
{
    return value >= 0 && value < INT_MAX;
}

// Keys are built in buffers of the same size as the numbers.
std::string keyText(const std::string &key)
{
    // Keeps WS_TEXT_SIZE - 1 characters, which leaves room for the terminator in such a buffer.
    // With a very long name it is the suffix at the end that gets cut.
    return key.size() < WS_TEXT_SIZE ? key : key.substr(0, WS_TEXT_SIZE - 1);
}

// Appends to a list it only refers to, so the list must outlive it. Keys and values are copied
// into strings. A value given to text() must not be null, which is why each record text is tested
// before the call.
struct Out {
    WsAttrList &list;
    void text(const char *key, const char *value) { list.emplace_back(key, value); }
    void num(const char *key, int value) { list.emplace_back(key, intText(value)); }
    void real(const char *key, float value) { list.emplace_back(key, floatText(value)); }
};

// Sends pairs in table order, with the reservation limit and time between two runs of texts; that
// position is the reason for having two arrays instead of one.
void optionalTexts(const queueInfoEnt *qp, Out &out)
{
    const std::pair<const char *, const char *> first[] = {
        {"runWindowTime", qp->runWindowTime},
        {"dispatchWindowTime", qp->dispatchWindowTime},
        {"defaultHostSpecification", qp->defaultHostSpecification},
        {"nqsQueues", qp->nqsQueues},
        {"queueAdministrators", qp->administrators},
        {"defaultExternalSchedule", qp->defaultExternalSchedule},
        {"mandatoryExternalSchedule", qp->mandatoryExternalSchedule},
        {"preExecutionCmd", qp->preExecutionCmd},
        {"postExecutionCmd", qp->postExecutionCmd},
        {"requeueExitValues", qp->requeueExitValues},
        {"resourceRequirement", qp->resourceRequirement},
        {"aceptResourceRequest", qp->aceptResourceRequest},
    };
    for (const auto &[key, value] : first)
        if (isSet(value))
            out.text(key, value);
    // Tested with notEmpty, so a single blank is sent and an empty text is not, the reverse of the
    // tables before and after it.
    if (notEmpty(qp->resourceReservationLimit))
        out.text("resourceReservationLimit", qp->resourceReservationLimit);
    // One field serves two meanings and the policy flag picks the key. With 600 in the field, the
    // flag sends it as maximumResourceReservationTime; without the flag it goes out as
    // maximumSlotReservationTime.
    if (inRange(qp->maxReservationTime))
        out.num((qp->policyFlags & QUEUE_POLICY_RESOURCE_RESERVE) ? "maximumResourceReservationTime"
                                                                  : "maximumSlotReservationTime",
                qp->maxReservationTime);
    const std::pair<const char *, const char *> second[] = {
        {"resumeThresholdConditions", qp->resumeThresholdConditions},
        {"stopThresholdConditions", qp->stopThresholdConditions},
        {"jobStarter", qp->jobStarter},
        {"sendJobsTo", qp->sendJobsTo},
        {"receiveJobsFrom", qp->receiveJobsFrom},
        {"preemption", qp->preemption},
    };
    for (const auto &[key, value] : second)
        if (isSet(value))
            out.text(key, value);
}

void checkpointAndSlots(const queueInfoEnt *qp, Out &out)
{
    if (qp->policyFlags & QUEUE_POLICY_CHKPNT) {
        if (isSet(qp->checkPointDirectory))
            out.text("checkPointDirectory", qp->checkPointDirectory);
        // A checkpointing queue gets a period pair in every case: a value below 1 or equal to
        // INT_MAX is sent as NONE, where the other numbers in this function are simply left out.
        if (qp->checkPointPeriod < 1 || qp->checkPointPeriod == INT_MAX)
            out.text("checkPointPeriod", "NONE");
        else
            out.num("checkPointPeriod", qp->checkPointPeriod);
    }
    if (qp->policyFlags & QUEUE_POLICY_RERUNNABLE)
        out.text("rerunnable", "yes");
    if (inRange(qp->chunkJobSize))
        out.num("chunkJobSize", qp->chunkJobSize);
    if (inRange(qp->slotShare))
        out.num("slotShare", qp->slotShare);
    // The pool's size and priority setting are sent only along with a pool name, even if the
    // record holds values for them.
    if (notEmpty(qp->slotPool)) {
        out.text("slotPool", qp->slotPool);
        if (inRange(qp->maxSlotsInPool))
            out.num("maxSlotsInPool", qp->maxSlotsInPool);
        // A negative number sends nothing, 1 sends Y, and 0 or any other positive number sends N.
        if (qp->usePriorityInPool >= 0)
            out.text("usePriorityInPool", qp->usePriorityInPool == 1 ? "Y" : "N");
    }
}

void warningsAndPreemption(const queueInfoEnt *qp, Out &out)
{
    // Blank and empty actions are both dropped. isSet must come first, as it rules out null before
    // the first character is read.
    if (isSet(qp->jobWarningAction) && qp->jobWarningAction[0] != '\0')
        out.text("jobWarningAction", qp->jobWarningAction);
    // The range test is on the undivided value and the division drops the remainder: 150 is sent
    // as 2, and 1 to 59 are sent as 0.
    if (inRange(qp->jobActionWarningTime))
        out.num("jobActionWarningTime", qp->jobActionWarningTime / 60);
    // The flag alone decides here; the number is sent without a range test.
    if (qp->policyFlags & QUEUE_POLICY_INTERRUPTIBLE_BACKFILL)
        out.num("minimalTimeForInterruptibleResourceUsage",
                qp->minimalTimeForInterruptibleResourceUsage);
    const std::pair<const char *, int> retries[] = {
        {"maxJobPreempt", qp->maxJobPreempt},
        {"maxPreExecRetry", qp->maxPreExecRetry},
        {"localMaxPreExecRetry", qp->localMaxPreExecRetry},
        {"maxJobRequeue", qp->maxJobRequeue},
    };
    for (const auto &[key, value] : retries)
        if (inRange(value))
            out.num(key, value);
    // 0 is sent for this interval and for the total time below, while the retry counts above need
    // at least 1.
    if (zeroOrMore(qp->noPreemptInterval))
        out.num("noPreemptInterval", qp->noPreemptInterval);
    if (zeroOrMore(qp->maxTotalTimePreempt))
        out.num("maxTotalTimePreempt", qp->maxTotalTimePreempt);
    // Has no upper bound, so INT_MAX is sent too; only negative values are left out.
    if (qp->preemptDelayTime >= 0)
        out.num("preemptDelayTime", qp->preemptDelayTime);
}

void actionsAndRemote(const queueInfoEnt *qp, Out &out)
{
    if (isSet(qp->suspendAction))
        out.text("suspend", qp->suspendAction);
    if (isSet(qp->resumeAction))
        out.text("resume", qp->resumeAction);
    if (isSet(qp->terminateAction))
        out.text("terminate", qp->terminateAction);
    // The order of the words is fixed and is not the index order: LOAD, index 5, comes last. The
    // other words bring their own trailing blank, so USER with LOAD gives "USER LOAD", and USER
    // alone gives "USER " with the blank kept.
    std::string when;
    if (qp->controlWords[4] != 0)
        when += "USER ";
    if (qp->controlWords[6] != 0)
        when += "PREEMPT ";
    if (qp->controlWords[7] != 0)
        when += "WINDOW ";
    if (qp->controlWords[5] != 0)
        when += "LOAD";
    if (!when.empty())
        out.text("terminateWhen", when.c_str());
    if (qp->policyFlags & QUEUE_POLICY_EXCL_RMTJOB)
        out.text("excludeRemoteJobs", "yes");
    const int remote = qp->maximumNumOfRemotePendingJobs;
    // Only the single blank means that no jobs are received; null counts as receiving, unlike in
    // isSet.
    const bool receives = qp->receiveJobsFrom == nullptr || strcmp(qp->receiveJobsFrom, " ") != 0;
    // A count from 0 to INT_MAX - 1 is sent only for a receiving queue, while INT_MAX is sent in
    // either case. So 5 with receiveJobsFrom " " is dropped.
    if ((zeroOrMore(remote) && receives) || remote == INT_MAX)
        out.num("maximumNumOfRemotePendingJobs", remote);
    if (notEmpty(qp->adminActionComment))
        out.text("adminActionComment", qp->adminActionComment);
    // Null counts as sending here, by the same rule as for receiving above.
    const bool sends = qp->sendJobsTo == nullptr || strcmp(qp->sendJobsTo, " ") != 0;
    if (qp->maxRschedTime > 0 && sends)
        out.num("maxRschedTime", qp->maxRschedTime);
}

// Compares with a margin instead of with exactly 0: 0.0 and 1e-10 count as zero, 0.01 and -0.5 do
// not.
bool isNearZero(float value)
{
    return value > -1e-9f && value < 1e-9f;
}

} // namespace

// The order of the four groups is the order in which the pairs arrive. Like the other builders it
// only appends, so pairs already in the caller's list stay in front.
void queueTextAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr)
        return;
    Out out{list};
    optionalTexts(qp, out);
    checkpointAndSlots(qp, out);
    warningsAndPreemption(qp, out);
    actionsAndRemote(qp, out);
}

// Everything here hangs on the partition text: without it no lending setting or CPU number is
// sent.
void servicePartitionAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr || !isSet(qp->servicePartition))
        return;
    Out out{list};
    out.text("servicePartitionOfBrevaloom", qp->servicePartition);
    if (qp->hostReallocationWaitTime > 0)
        out.num("hostReallocationWaitTime", qp->hostReallocationWaitTime);
    // The two bits are independent: lendFlags 3 sends both pairs, 2 only borrowHosts. A clear bit
    // sends no pair at all, not a "disabled" one.
    if (qp->lendFlags & 0x1)
        out.text("lendHosts", "enabled");
    if (qp->lendFlags & 0x2)
        out.text("borrowHosts", "enabled");
    if (inRange(qp->maxCpuLend))
        out.num("maxCpuLend", qp->maxCpuLend);
    // These four go out without a range test once a partition is named, so zeros and negative
    // numbers are sent too.
    out.num("cpuProvisioningStatusRequired", qp->cpuProvisioningStatusRequired);
    out.num("cpuProvisioningStatusAllocated", qp->cpuProvisioningStatusAllocated);
    out.num("cpuProvisioningStatusBorrowed", qp->cpuProvisioningStatusBorrowed);
    out.num("cpuProvisioningStatusLent", qp->cpuProvisioningStatusLent);
}

// Applies only to queues with QUEUE_POLICY_ONLINE. The five numbers are then sent unfiltered, so a
// 0 or an INT_MAX is passed on as well.
void brevaloomQueueAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr || (qp->policyFlags & QUEUE_POLICY_ONLINE) == 0)
        return;
    Out out{list};
    out.num("jobSchedulingInterval", qp->jobSchedulingInterval);
    out.num("taskStopGracePeriod", qp->taskStopGracePeriod);
    out.num("minBVM", qp->minBVM);
    out.num("maxBVM", qp->maxBVM);
    out.num("numOfAllocSlots", qp->numOfAllocSlots);
    if (isSet(qp->serviceInstancePreemptionPolicy))
        out.text("serviceInstancePreemptionPolicy", qp->serviceInstancePreemptionPolicy);
}

// defaultQueues matters only if this record has the default flag itself, and the caller has
// already counted it in. 1 picks the single-queue wording, any other number the "one of" wording.
void queueDefaultAttributes(const queueInfoEnt *qp, int defaultQueues, WsAttrList &list)
{
    if (qp == nullptr)
        return;
    Out out{list};
    if (qp->policyFlags & QUEUE_POLICY_DEFAULT)
        out.text("defaultQueueIndication", defaultQueues == 1
                                               ? "This is the default queue"
                                               : "This is one of the default queues");
    if (inRange(qp->migrationThreshold))
        out.num("migrationThreshold", qp->migrationThreshold);
    if (inRange(qp->scheduleDelay))
        out.num("scheduleDelay", qp->scheduleDelay);
}

void queueLimitAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr)
        return;
    Out out{list};
    // Both arrays are indexed by the same QZB_LIMIT_ constants; defaults go out under DefLimit
    // keys and maxima under plain Limit keys.
    const int *def = qp->defLimits;
    const int *max = qp->limits;
    if (inRange(qp->processorsLimit))
        out.num("processorsLimit", qp->processorsLimit);
    // Default run time, CPU time and stack must be at least 1, while the defaults in the table
    // below accept 0. So a default core limit of 0 is sent, but a default run time of 0 is not.
    if (inRange(def[QZB_LIMIT_RUN]))
        out.num("runTimeDefLimit", def[QZB_LIMIT_RUN]);
    if (inRange(def[QZB_LIMIT_CPU]))
        out.num("cpuTimeDefLimit", def[QZB_LIMIT_CPU]);
    if (inRange(def[QZB_LIMIT_STACK]))
        out.num("stackDefLimit", def[QZB_LIMIT_STACK]);
    const std::pair<const char *, int> defaults[] = {
        {"fileSizeDefLimit", def[QZB_LIMIT_FSIZE]}, {"dataDefLimit", def[QZB_LIMIT_DATA]},
        {"coreDefLimit", def[QZB_LIMIT_CORE]},      {"memDefLimit", def[QZB_LIMIT_RSS]},
        {"swapDefLimit", def[QZB_LIMIT_SWAP]},      {"processDefLimit", def[QZB_LIMIT_PROCESS]},
    };
    for (const auto &[key, value] : defaults)
        if (zeroOrMore(value))
            out.num(key, value);
    // Records whether a maximum run or CPU time was sent, since the host specification goes out
    // only with one of them. Default limits alone do not count.
    bool timeLimit = false;
    if (zeroOrMore(max[QZB_LIMIT_RUN])) {
        out.num("runTimeLimit", max[QZB_LIMIT_RUN]);
        timeLimit = true;
    }
    if (zeroOrMore(max[QZB_LIMIT_CPU])) {
        out.num("cpuTimeLimit", max[QZB_LIMIT_CPU]);
        timeLimit = true;
    }
    if (timeLimit && isSet(qp->hostSpecification))
        out.text("hostSpecification", qp->hostSpecification);
    // The last two rows are record fields of their own, not entries of limits, but follow the same
    // rule: 0 is sent, negative numbers and INT_MAX are not.
    const std::pair<const char *, int> maxima[] = {
        {"stackLimit", max[QZB_LIMIT_STACK]},
        {"fileSizeLimit", max[QZB_LIMIT_FSIZE]},
        {"dataLimit", max[QZB_LIMIT_DATA]},
        {"coreLimit", max[QZB_LIMIT_CORE]},
        {"memLimit", max[QZB_LIMIT_RSS]},
        {"swapLimit", max[QZB_LIMIT_SWAP]},
        {"processLimit", max[QZB_LIMIT_PROCESS]},
        {"threadLimit", max[QZB_LIMIT_THREAD]},
        {"defaultProcessorsLimit", qp->defaultProcessorsLimit},
        {"minProcessorsLimit", qp->minProcessorsLimit},
    };
    for (const auto &[key, value] : maxima)
        if (zeroOrMore(value))
            out.num(key, value);
}

// Sends all six pairs or none: one usable threshold is enough for the full set. With
// overRunThreshold 30 and the other two unusable, those two are still sent with whatever they
// hold.
void runThresholdAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr)
        return;
    // The idle threshold counts when it is above 0 and at most 1: 0.5 and 1.0 do, 0 and 1.5 do
    // not.
    if (!inRange(qp->overRunThreshold) && !inRange(qp->underRunThreshold) &&
        !(qp->idleThreshold > 0.0f && qp->idleThreshold <= 1.0f))
        return;
    Out out{list};
    out.num("overRunThreshold", qp->overRunThreshold);
    out.num("overRunJobs", qp->overRunJobs);
    out.num("underRunThreshold", qp->underRunThreshold);
    out.num("underRunJobs", qp->underRunJobs);
    out.real("idleThreshold", qp->idleThreshold);
    out.num("idleJobs", qp->idleJobs);
}

void schedulingPolicyAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr)
        return;
    const int flags = qp->policyFlags;
    // Must contain every policyFlags bit tested below. A policy missing from the mask would be
    // lost for a queue that has no other policy.
    const int anyPolicy = QUEUE_POLICY_EXCLUSIVE | QUEUE_POLICY_FAIRSHARE | QUEUE_POLICY_BACKFILL |
                          QUEUE_POLICY_NO_INTERACTIVE | QUEUE_POLICY_ONLY_INTERACTIVE |
                          QUEUE_POLICY_IGNORE_DEADLINE | QUEUE_POLICY_RESOURCE_RESERVE |
                          QUEUE_POLICY_INTERRUPTIBLE_BACKFILL | QUEUE_POLICY_APS_PRIORITY;
    // Comes from extraPolicyFlags, a separate word, so it cannot be part of the mask and is tested
    // on its own.
    const bool slaIgnore = (qp->extraPolicyFlags & QUEUE_POLICY2_SLA_GUARANTEES_IGNORE) != 0;
    if ((flags & anyPolicy) == 0 && !slaIgnore)
        return;
    Out out{list};
    // The words are joined in a fixed order, each with a trailing blank except
    // SLA_GUARANTEES_IGNORE. Fairshare with backfill gives "FAIRSHARE BACKFILL ", the final blank
    // included.
    std::string policy;
    if (flags & QUEUE_POLICY_FAIRSHARE)
        policy += "FAIRSHARE ";
    if (flags & QUEUE_POLICY_BACKFILL)
        policy += "BACKFILL ";
    if (flags & QUEUE_POLICY_INTERRUPTIBLE_BACKFILL)
        policy += "INTERRUPTIBLE_BACKFILL ";
    if (flags & QUEUE_POLICY_IGNORE_DEADLINE)
        policy += "IGNORE_DEADLINE ";
    if (flags & QUEUE_POLICY_EXCLUSIVE) {
        policy += "EXCLUSIVE ";
        // Looked at only for an exclusive queue. computeUnitExclusive is added to the list at
        // once, so it comes before the schedulingPolicies pair, which is added when all words are
        // collected.
        if (qp->cuExclusive > 0) {
            policy += "CU_EXCLUSIVE ";
            if (notEmpty(qp->computeUnitExclusive))
                out.text("computeUnitExclusive", qp->computeUnitExclusive);
        }
    }
    if (flags & QUEUE_POLICY_NO_INTERACTIVE)
        policy += "NO_INTERACTIVE ";
    if (flags & QUEUE_POLICY_ONLY_INTERACTIVE)
        policy += "ONLY_INTERACTIVE ";
    if (flags & QUEUE_POLICY_RESOURCE_RESERVE)
        policy += "RESOURCE_RESERVE ";
    if (flags & QUEUE_POLICY_APS_PRIORITY)
        policy += "APS_PRIORITY ";
    if (slaIgnore)
        policy += "SLA_GUARANTEES_IGNORE";
    out.text("schedulingPolicies", policy.c_str());
}

// Needs both the fairshare flag and a share text. The account pairs repeat the same keys for each
// account, so their order carries the meaning: a shareInfoForUserGroup pair opens the next
// account.
void fairshareAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr || (qp->policyFlags & QUEUE_POLICY_FAIRSHARE) == 0 || !isSet(qp->userShares))
        return;
    Out out{list};
    if (isSet(qp->fairShareQueues)) {
        // A queue that also has APS_PRIORITY leaves out fairShareQueues, but its dispatchOrder can
        // still be sent.
        if ((qp->policyFlags & QUEUE_POLICY_APS_PRIORITY) == 0)
            out.text("fairShareQueues", qp->fairShareQueues);
        if (qp->policyFlags & QUEUE_POLICY_FS_QUEUE_ORDER)
            out.text("dispatchOrder", "QUEUE");
    }
    out.text("userShares", qp->userShares);
    for (int i = 0; qp->shareAccts != nullptr && i < qp->numShareAccts; i++) {
        const shareAcctEnt &acct = qp->shareAccts[i];
        // An account without a name is skipped whole; its numbers would otherwise be read as
        // belonging to the account before it.
        if (!notEmpty(acct.name))
            continue;
        out.text("shareInfoForUserGroup", acct.name);
        out.num("shareInfoForShares", acct.shares);
        out.real("shareInfoForPriority", acct.priority);
        // The account named "default" ends after name, shares and priority; its job counts, times
        // and adjustment are not sent.
        if (strcmp(acct.name, "default") == 0)
            continue;
        out.num("shareInfoForStarted", acct.numStartJobs);
        out.num("shareInfoForReserved", acct.numReserveJobs);
        out.real("shareInfoForCpuTime", acct.histCpuTime);
        out.num("shareInfoForRunTime", acct.runTime);
        out.real("shareInfoForAdjust", acct.adjustment);
    }
}

// Sends four pairs per factor, and a fifth when sub-factor names are found. Each key is the
// lower-cased factor name plus a suffix, so pairs of different factors stay apart as long as their
// names differ in more than case.
void priorityFactorAttributes(const queueInfoEnt *qp, WsAttrList &list)
{
    if (qp == nullptr || (qp->policyFlags & QUEUE_POLICY_APS_PRIORITY) == 0)
        return;
    Out out{list};
    if (isSet(qp->queueGroup))
        out.text("queueGroup", qp->queueGroup);
    for (int i = 0; qp->factors != nullptr && i < qp->numFactors; i++) {
        const queueFactorEnt &factor = qp->factors[i];
        // A factor without a name has nothing to build keys from, and one with a weight of about
        // zero is left out with all its pairs.
        if (factor.name == nullptr || isNearZero(factor.weight))
            continue;
        char prefix[WS_TEXT_SIZE];
        // The name is copied, cut to the buffer if need be, because lowerCaseText works in place;
        // the record's own spelling is still needed for the two lookups below.
        snprintf(prefix, sizeof prefix, "%s", factor.name);
        lowerCaseText(prefix);
        const std::string p = prefix;
        char display[WS_TEXT_SIZE];
        translateName(display, factor.name, sizeof display, qp->factorTexts, qp->numFactors);
        list.emplace_back(keyText(p + "FactorName"), display);
        list.emplace_back(keyText(p + "WeightFactor"), floatText(factor.weight));
        list.emplace_back(keyText(p + "LimitFactor"), floatText(factor.limit));
        list.emplace_back(keyText(p + "GracePeriod"), intText(factor.gracePeriod));
        // Searches with the original name, not the prefix. A negative row sends no pair, and
        // neither does a null text, from which no string may be built.
        const int row = findNameRow(factor.name, qp->factorSubNames, qp->numFactors);
        if (row >= 0 && qp->factorSubNames[row].second != nullptr)
            list.emplace_back(keyText(p + "SubFactorNames"), qp->factorSubNames[row].second);
    }
}

// Gives the full list without any Java call. The order must stay that of
// setQueueOptionalAttributes. A null record gives an empty list, because each part returns at
// once.
WsAttrList queueOptionalAttributeList(const queueInfoEnt *qp, int defaultQueues)
{
    WsAttrList list;
    queueTextAttributes(qp, list);
    servicePartitionAttributes(qp, list);
    brevaloomQueueAttributes(qp, list);
    queueDefaultAttributes(qp, defaultQueues, list);
    queueLimitAttributes(qp, list);
    runThresholdAttributes(qp, list);
    schedulingPolicyAttributes(qp, list);
    fairshareAttributes(qp, list);
    priorityFactorAttributes(qp, list);
    return list;
}
