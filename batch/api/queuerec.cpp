// The queue record and its share accounts on the wire, with every version gate and the values
// an older peer's record receives.
#include "batch/api/queuerec.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "base/wire/framing.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/queuerec_internal.h"

using namespace qzbrec;

namespace
{

using IntField = int32_t queueInfoEnt::*;
using FloatField = float queueInfoEnt::*;
using TextField = char *queueInfoEnt::*;

// Share accounts and factors take at least this much of the wire each.
constexpr uint64_t kShareAcctMinWire = 32;
// The minimum is an empty factor: the weight, limit and grace period take 12 bytes, and the name
// plus the two string pairs are five strings of at least 4 bytes each, so 12 + 20 = 32.
constexpr uint64_t kFactorMinWire = 32;
// Stands for "no limit" in the records of older peers: the preemption, retry and requeue maxima
// and maxSlotsInPool receive it when the peer's version does not carry them.
constexpr int kNoLimit = INT_MAX;

// The order of the list is the order on the wire, in both directions, so entries must not be
// rearranged. This overload hides the array version in qzbrec from unqualified calls in this
// namespace, which is why array fields are coded with an explicit qzbrec::codeInts.
int codeInts(XDR *xdrs, queueInfoEnt *qp, std::initializer_list<IntField> fields)
{
    for (IntField f : fields) {
        if (!xdr_int(xdrs, &(qp->*f)))
            return 0;
    }
    return 1;
}

int codeFloats(XDR *xdrs, queueInfoEnt *qp, std::initializer_list<FloatField> fields)
{
    for (FloatField f : fields) {
        if (!xdr_float(xdrs, &(qp->*f)))
            return 0;
    }
    return 1;
}

// Stops at the first text that fails. Texts decoded before it stay in the record, so after a
// failed decode the record's owner still has to release them, as releaseQueueTexts does.
int codeTexts(XDR *xdrs, queueInfoEnt *qp, std::initializer_list<TextField> fields)
{
    for (TextField f : fields) {
        if (!xdr_var_string(xdrs, &(qp->*f)))
            return 0;
    }
    return 1;
}

// Touches no stream: it fills in defaults for fields the peer did not send, so it cannot fail and
// the callers return 1 themselves.
void setInts(queueInfoEnt *qp, int32_t value, std::initializer_list<IntField> fields)
{
    for (IntField f : fields)
        qp->*f = value;
}

// A text an older peer's record receives; 0 when it cannot be had.
int setText(queueInfoEnt *qp, TextField f, const char *text)
{
    // The field is filled through putstr_ instead of pointing at the literal because
    // releaseQueueTexts later hands it to freeText. The old pointer is overwritten without a
    // release, which suits a record being decoded.
    qp->*f = putstr_(text);
    return qp->*f != nullptr;
}

// A field group that the encoder always writes and a decoder reads only from gate on; an
// older peer's record gets the defaults.
template <class Code, class Older>
int gated(XDR *xdrs, int version, int gate, Code code, Older older)
{
    // With version 7 and gate 8, an encode still runs code, while a decode runs older and takes
    // nothing from the stream. Since older never runs on an encode, it may overwrite pointers
    // without losing the caller's data.
    if (encoding(xdrs) || version >= gate)
        return code();
    return older();
}

// A field group on the wire in either direction only from gate on.
template <class Code, class Older> int gatedAny(int version, int gate, Code code, Older older)
{
    // Here older runs on encodes too, so a callback that changes the record must test the
    // direction itself, as those for adminActionComment and computeUnitExclusive do.
    return version >= gate ? code() : older();
}

// The fields every protocol version carries.
int codeBase(XDR *xdrs, queueInfoEnt *qp, int32_t nIdx)
{
    // The chain runs left to right and stops at the first failure, so its order is the wire
    // format. Only the first 11 limits and the first 25 control words travel here: the thread
    // limit follows in codeLimitExtension and controlWords[25] in the version 9 group. Inserting a
    // field here would shift everything after it for every peer.
    return codeBoundText(xdrs, qp->queueName, QZB_QUEUE_NAME_MAX) &&
           codeTexts(xdrs, qp,
                     {&queueInfoEnt::queueDescription, &queueInfoEnt::users, &queueInfoEnt::hosts,
                      &queueInfoEnt::runWindowTime}) &&
           codeBoundText(xdrs, qp->hostSpecification, QZB_HOST_SPEC_MAX) &&
           qzbrec::codeInts(xdrs, qp->limits, 11) &&
           codeFloatPairs(xdrs, qp->loadSched, qp->loadStop, nIdx) &&
           xdr_int(xdrs, &qp->priority) && xdr_short(xdrs, &qp->nice) &&
           xdr_int(xdrs, &qp->jlPerUser) && xdr_float(xdrs, &qp->jlPerProcessor) &&
           codeInts(xdrs, qp,
                    {&queueInfoEnt::policyFlags, &queueInfoEnt::status,
                     &queueInfoEnt::maxNumJobSlots, &queueInfoEnt::numJob, &queueInfoEnt::numPend,
                     &queueInfoEnt::numRun, &queueInfoEnt::numSsusp, &queueInfoEnt::numUsusp,
                     &queueInfoEnt::migrationThreshold, &queueInfoEnt::acceptInterval,
                     &queueInfoEnt::scheduleDelay}) &&
           codeTexts(xdrs, qp,
                     {&queueInfoEnt::dispatchWindowTime, &queueInfoEnt::nqsQueues,
                      &queueInfoEnt::userShares, &queueInfoEnt::defaultHostSpecification}) &&
           xdr_int(xdrs, &qp->processorsLimit) &&
           codeTexts(xdrs, qp,
                     {&queueInfoEnt::administrators, &queueInfoEnt::preExecutionCmd,
                      &queueInfoEnt::postExecutionCmd, &queueInfoEnt::requeueExitValues}) &&
           xdr_int(xdrs, &qp->jlPerHost) && xdr_var_string(xdrs, &qp->resourceRequirement) &&
           codeInts(xdrs, qp,
                    {&queueInfoEnt::numReserve, &queueInfoEnt::maxReservationTime,
                     &queueInfoEnt::maxRschedTime}) &&
           codeTexts(xdrs, qp,
                     {&queueInfoEnt::resumeThresholdConditions,
                      &queueInfoEnt::stopThresholdConditions, &queueInfoEnt::sendJobsTo,
                      &queueInfoEnt::receiveJobsFrom, &queueInfoEnt::jobStarter,
                      &queueInfoEnt::suspendAction, &queueInfoEnt::resumeAction,
                      &queueInfoEnt::terminateAction, &queueInfoEnt::preemption}) &&
           qzbrec::codeInts(xdrs, qp->controlWords, 25);
}

int codeShareAccts(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr)
{
    // The header goes along because each account checks the peer's version again for its
    // adjustment field.
    return codeCountedElements<shareAcctEnt, xdr_shareAcctEnt>(xdrs, hdr, &qp->numShareAccts,
                                                               &qp->shareAccts, kShareAcctMinWire);
}

// int count of further limit entries (12 sent); index 11 carries the thread limits, later
// indices one dropped word each.
int codeLimitExtension(XDR *xdrs, queueInfoEnt *qp)
{
    // The starting value is what an encode sends; a decode overwrites it with the peer's count.
    int32_t count = QZB_LIMIT_COUNT;
    if (!xdr_int(xdrs, &count))
        return 0;
    // A peer that counts 11 entries or fewer sends no thread limits, so nothing follows the count
    // and both thread fields keep the values they had.
    if (count <= QZB_LIMIT_THREAD)
        return 1;
    if (!xdr_int(xdrs, &qp->limits[QZB_LIMIT_THREAD]) ||
        !xdr_int(xdrs, &qp->defLimits[QZB_LIMIT_THREAD]))
        return 0;
    // A count of 12 leaves 0 further words and a count of 15 leaves 3 to be read and dropped. An
    // encode always sends 12, so the loop below never runs for it and the unset local is only ever
    // read into, never written out.
    int64_t further = int64_t{count} - QZB_LIMIT_COUNT;
    // Checked at 4 bytes a word before the loop, so that a huge count is refused at once instead
    // of being worked through word by word.
    if (!countFits(xdrs, further, 4))
        return 0;
    for (int64_t i = 0; i < further; i++) {
        int32_t dropped;
        if (!xdr_int(xdrs, &dropped))
            return 0;
    }
    return 1;
}

int codeFactors(XDR *xdrs, queueInfoEnt *qp)
{
    // On the wire the count is separated from its elements by queueGroup. After that come all the
    // factors, then for each index its sub-name pair and its text pair: two factors give f0, f1,
    // sub0, text0, sub1, text1.
    if (!xdr_int(xdrs, &qp->numFactors))
        return 0;
    // Keeps the count while the record's own is set to 0. If reading queueGroup or the check then
    // fails, the record shows no factors and null arrays, and releasing it is harmless.
    int32_t n = qp->numFactors;
    if (decoding(xdrs)) {
        // Nothing is allocated until the count has been checked.
        qp->numFactors = 0;
        qp->factors = nullptr;
        qp->factorSubNames = nullptr;
        qp->factorTexts = nullptr;
    }
    if (!xdr_var_string(xdrs, &qp->queueGroup))
        return 0;
    if (!countFits(xdrs, n, kFactorMinWire))
        return 0;
    if (decoding(xdrs)) {
        // The count is set before the allocations so that releaseQueueFactors can walk whichever
        // arrays were obtained if one of the three fails. Success is read from the flags, not from
        // the pointers.
        qp->numFactors = n;
        bool ok1, ok2, ok3;
        qp->factors = allocItems<queueFactorEnt>(n, &ok1);
        qp->factorSubNames = allocItems<stringPair>(n, &ok2);
        qp->factorTexts = allocItems<stringPair>(n, &ok3);
        if (!ok1 || !ok2 || !ok3) {
            releaseQueueFactors(qp);
            return 0;
        }
    } else if (n > 0 && (qp->factors == nullptr || qp->factorSubNames == nullptr ||
                         qp->factorTexts == nullptr)) {
        // Only a positive count needs the arrays; an encode with numFactors 0 passes with all
        // three null. The count and queueGroup are already in the stream when this fails.
        return 0;
    }
    // A failure in either loop leaves the arrays in the record with numFactors at n. Nothing is
    // released here; releaseQueueFactors, reached through releaseQueueTexts, does it later.
    for (int32_t i = 0; i < n; i++) {
        queueFactorEnt &f = qp->factors[i];
        if (!xdr_var_string(xdrs, &f.name) || !xdr_float(xdrs, &f.weight) ||
            !xdr_float(xdrs, &f.limit) || !xdr_int(xdrs, &f.gracePeriod))
            return 0;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!xdr_stringPair(xdrs, &qp->factorSubNames[i], nullptr) ||
            !xdr_stringPair(xdrs, &qp->factorTexts[i], nullptr))
            return 0;
    }
    return 1;
}

// Versions 5 to 13.
int codeGatedEarly(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr, int v)
{
    // Used where an older peer's record gets no default: the fields keep what the caller had put
    // there, so they must hold sensible values before a decode.
    auto ok = [] { return 1; };
    // The version 13 fields are split into several groups because their rules differ and their
    // wire order is fixed. An encode for a version 12 peer still writes slotShare, slotPool and
    // the warning fields, but leaves out the limit extension, the thresholds and the administrator
    // comment.
    return gated(
               xdrs, v, 5, [&] { return codeShareAccts(xdrs, qp, hdr); },
               [&] {
                   // Set without releasing an earlier array, so a record must own no share
                   // accounts when it is decoded into.
                   qp->numShareAccts = 0;
                   qp->shareAccts = nullptr;
                   return 1;
               }) &&
           gated(
               xdrs, v, 6,
               [&] {
                   // Below version 6 the directory pointer is left as the caller set it, and
                   // releaseQueueEntryParts later frees it, so it must be null or owned before the
                   // decode.
                   return xdr_var_string(xdrs, &qp->checkPointDirectory) &&
                          xdr_int(xdrs, &qp->checkPointPeriod);
               },
               ok) &&
           gatedAny(
               v, 7, [&] { return qzbrec::codeInts(xdrs, qp->defLimits, 11); }, ok) &&
           // The third word repeats maxRschedTime; an older peer's first copy stays.
           gated(
               xdrs, v, 8,
               [&] {
                   return codeInts(xdrs, qp,
                                   {&queueInfoEnt::chunkJobSize,
                                    &queueInfoEnt::maximumNumOfRemotePendingJobs,
                                    &queueInfoEnt::maxRschedTime});
               },
               [&] {
                   // maxRschedTime is left out on purpose: codeBase has already decoded it, and a
                   // zero here would wipe that value.
                   setInts(
                       qp, 0,
                       {&queueInfoEnt::chunkJobSize, &queueInfoEnt::maximumNumOfRemotePendingJobs});
                   return 1;
               }) &&
           gated(
               xdrs, v, 9,
               [&] {
                   // Index 25 completes the control words, whose first 25 were coded in codeBase.
                   return codeInts(xdrs, qp,
                                   {&queueInfoEnt::minProcessorsLimit,
                                    &queueInfoEnt::defaultProcessorsLimit}) &&
                          xdr_int(xdrs, &qp->controlWords[25]);
               },
               [&] {
                   // These two default to 1, not to 0 like the fields of the version 8 group.
                   setInts(
                       qp, 1,
                       {&queueInfoEnt::minProcessorsLimit, &queueInfoEnt::defaultProcessorsLimit});
                   qp->controlWords[25] = 0;
                   return 1;
               }) &&
           gated(
               xdrs, v, 11, [&] { return xdr_var_string(xdrs, &qp->fairShareQueues); },
               [&] { return setText(qp, &queueInfoEnt::fairShareQueues, ""); }) &&
           gated(
               xdrs, v, 12,
               [&] {
                   return codeTexts(xdrs, qp,
                                    {&queueInfoEnt::defaultExternalSchedule,
                                     &queueInfoEnt::mandatoryExternalSchedule});
               },
               [&] {
                   // The default is a single space, not the empty text used for fairShareQueues
                   // and slotPool, so a test for an empty string does not recognise it.
                   return setText(qp, &queueInfoEnt::defaultExternalSchedule, " ") &&
                          setText(qp, &queueInfoEnt::mandatoryExternalSchedule, " ");
               }) &&
           gated(
               xdrs, v, 13,
               [&] { return xdr_int(xdrs, &qp->slotShare) && xdr_var_string(xdrs, &qp->slotPool); },
               [&] {
                   qp->slotShare = 0;
                   return setText(qp, &queueInfoEnt::slotPool, "");
               }) &&
           gatedAny(
               v, 13, [&] { return codeLimitExtension(xdrs, qp); }, ok) &&
           gatedAny(
               v, 13,
               [&] {
                   return codeInts(xdrs, qp,
                                   {&queueInfoEnt::underRunThreshold,
                                    &queueInfoEnt::overRunThreshold}) &&
                          xdr_float(xdrs, &qp->idleThreshold) &&
                          codeInts(xdrs, qp,
                                   {&queueInfoEnt::underRunJobs, &queueInfoEnt::overRunJobs,
                                    &queueInfoEnt::idleJobs});
               },
               ok) &&
           gated(
               xdrs, v, 13,
               [&] {
                   return xdr_var_string(xdrs, &qp->jobWarningAction) &&
                          xdr_int(xdrs, &qp->jobActionWarningTime);
               },
               [&] {
                   qp->jobActionWarningTime = -1;
                   return setText(qp, &queueInfoEnt::jobWarningAction, "");
               }) &&
           gatedAny(
               v, 13,
               [&] {
                   // Failures of the other groups are returned silently; this one is also logged.
                   if (xdr_var_string(xdrs, &qp->adminActionComment))
                       return 1;
                   qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_queueInfoEnt", " xdr_var_string");
                   return 0;
               },
               [&] {
                   // On an encode the text still belongs to the caller's record, and clearing the
                   // pointer would lose it. On a decode the null keeps a stale pointer from being
                   // freed later.
                   if (decoding(xdrs))
                       qp->adminActionComment = nullptr;
                   return 1;
               });
}

// Versions 14 to 18.
int codeGatedMiddle(XDR *xdrs, queueInfoEnt *qp, int v)
{
    return gated(
               xdrs, v, 14, [&] { return xdr_var_string(xdrs, &qp->aceptResourceRequest); },
               [&] { return setText(qp, &queueInfoEnt::aceptResourceRequest, ""); }) &&
           gated(
               xdrs, v, 15,
               [&] {
                   return xdr_var_string(xdrs, &qp->servicePartition) &&
                          codeInts(xdrs, qp,
                                   {&queueInfoEnt::lendFlags, &queueInfoEnt::maxCpuLend,
                                    &queueInfoEnt::hostReallocationWaitTime,
                                    &queueInfoEnt::cpuProvisioningStatusRequired,
                                    &queueInfoEnt::cpuProvisioningStatusAllocated,
                                    &queueInfoEnt::cpuProvisioningStatusBorrowed,
                                    &queueInfoEnt::cpuProvisioningStatusLent}) &&
                          codeInts(xdrs, qp,
                                   {&queueInfoEnt::jobSchedulingInterval,
                                    &queueInfoEnt::taskStopGracePeriod, &queueInfoEnt::minBVM,
                                    &queueInfoEnt::maxBVM, &queueInfoEnt::numOfAllocSlots}) &&
                          xdr_var_string(xdrs, &qp->serviceInstancePreemptionPolicy) &&
                          xdr_int(xdrs, &qp->extraInt1) &&
                          xdr_int(xdrs, &qp->minimalTimeForInterruptibleResourceUsage);
               },
               [&] {
                   // The defaults are split by value: these four start at 0, while the wait time,
                   // the provisioning states, the intervals and the counts below get -1.
                   setInts(qp, 0,
                           {&queueInfoEnt::lendFlags, &queueInfoEnt::maxCpuLend,
                            &queueInfoEnt::extraInt1,
                            &queueInfoEnt::minimalTimeForInterruptibleResourceUsage});
                   setInts(qp, -1,
                           {&queueInfoEnt::hostReallocationWaitTime,
                            &queueInfoEnt::cpuProvisioningStatusRequired,
                            &queueInfoEnt::cpuProvisioningStatusAllocated,
                            &queueInfoEnt::cpuProvisioningStatusBorrowed,
                            &queueInfoEnt::cpuProvisioningStatusLent,
                            &queueInfoEnt::jobSchedulingInterval,
                            &queueInfoEnt::taskStopGracePeriod, &queueInfoEnt::minBVM,
                            &queueInfoEnt::maxBVM, &queueInfoEnt::numOfAllocSlots});
                   return setText(qp, &queueInfoEnt::servicePartition, "") &&
                          setText(qp, &queueInfoEnt::serviceInstancePreemptionPolicy, "");
               }) &&
           gated(
               xdrs, v, 18, [&] { return codeFactors(xdrs, qp); },
               [&] {
                   // Leaves the same state as a decoded count of 0, except that queueGroup is null
                   // and not an empty text, so readers must allow for null.
                   qp->numFactors = 0;
                   qp->queueGroup = nullptr;
                   qp->factors = nullptr;
                   qp->factorSubNames = nullptr;
                   qp->factorTexts = nullptr;
                   return 1;
               });
}

// Versions 20 to 24.
int codeGatedLate(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr, int v)
{
    return gated(
               xdrs, v, 20,
               [&] {
                   return codeInts(xdrs, qp,
                                   {&queueInfoEnt::maxJobPreempt, &queueInfoEnt::maxPreExecRetry,
                                    &queueInfoEnt::maxJobRequeue, &queueInfoEnt::usePamCreds});
               },
               [&] {
                   setInts(qp, kNoLimit,
                           {&queueInfoEnt::maxJobPreempt, &queueInfoEnt::maxPreExecRetry,
                            &queueInfoEnt::maxJobRequeue});
                   qp->usePamCreds = -1;
                   return 1;
               }) &&
           gated(
               xdrs, v, 21, [&] { return xdr_int(xdrs, &qp->localMaxPreExecRetry); },
               [&] {
                   qp->localMaxPreExecRetry = kNoLimit;
                   return 1;
               }) &&
           gatedAny(
               v, 22,
               [&] {
                   return xdr_int(xdrs, &qp->cuExclusive) &&
                          xdr_varStringOrEmpty(xdrs, &qp->computeUnitExclusive);
               },
               // Also when encoding for an older peer: the record then says what it sent.
               [&] {
                   // An encode for a version 21 peer therefore changes the caller's record:
                   // encoding the same record afterwards for a version 22 peer sends -1 and no
                   // text.
                   qp->cuExclusive = -1;
                   // Only an encode frees the text, since the record owns it then. On a decode the
                   // pointer may never have been set and is simply overwritten.
                   if (encoding(xdrs))
                       freeText(&qp->computeUnitExclusive);
                   qp->computeUnitExclusive = nullptr;
                   return 1;
               }) &&
           gated(
               xdrs, v, 23,
               [&] { return xdr_varStringOrEmpty(xdrs, &qp->resourceReservationLimit); },
               [&] {
                   qp->resourceReservationLimit = nullptr;
                   return 1;
               }) &&
           gated(
               xdrs, v, 24,
               [&] {
                   return codeFloats(xdrs, qp,
                                     {&queueInfoEnt::runTimeFactor, &queueInfoEnt::cpuTimeFactor,
                                      &queueInfoEnt::runJobFactor, &queueInfoEnt::histHours,
                                      &queueInfoEnt::committedRunTimeFactor,
                                      &queueInfoEnt::fairshareAdjustmentFactor}) &&
                          codeInts(xdrs, qp,
                                   {&queueInfoEnt::runTimeDecay, &queueInfoEnt::enableHistRunTime,
                                    &queueInfoEnt::maxSlotsInPool, &queueInfoEnt::usePriorityInPool,
                                    &queueInfoEnt::noPreemptInterval,
                                    &queueInfoEnt::maxTotalTimePreempt,
                                    &queueInfoEnt::extraPolicyFlags});
               },
               [&] {
                   // All six factors use -1 as the default, so a reader can tell an older peer's
                   // record from one that carries a factor of 0.
                   for (FloatField f : {&queueInfoEnt::runTimeFactor, &queueInfoEnt::cpuTimeFactor,
                                        &queueInfoEnt::runJobFactor, &queueInfoEnt::histHours,
                                        &queueInfoEnt::committedRunTimeFactor,
                                        &queueInfoEnt::fairshareAdjustmentFactor})
                       qp->*f = -1.0f;
                   setInts(qp, -1,
                           {&queueInfoEnt::runTimeDecay, &queueInfoEnt::enableHistRunTime,
                            &queueInfoEnt::usePriorityInPool, &queueInfoEnt::noPreemptInterval,
                            &queueInfoEnt::maxTotalTimePreempt});
                   // Kept out of the -1 list above because it is a maximum, and -1 would compare
                   // as smaller than every slot count.
                   qp->maxSlotsInPool = kNoLimit;
                   // A flag word has to default to 0: -1 would set all of its bits.
                   qp->extraPolicyFlags = 0;
                   return 1;
               }) &&
           xdr_postQZM80_queueInfoEnt(xdrs, qp, hdr);
}

} // namespace

namespace qzbrec
{

// Frees the names, then the array, and resets both arguments, so a second call does nothing. A
// null array is accepted whatever the count says.
void releaseShareAccts(int32_t *count, shareAcctEnt **accts)
{
    for (int32_t i = 0; *accts != nullptr && i < *count; i++)
        freeText(&(*accts)[i].name);
    free(*accts);
    *accts = nullptr;
    *count = 0;
}

void releaseQueueFactors(queueInfoEnt *qp)
{
    // Without any array the count is not trusted, and the loop is skipped. Otherwise each array is
    // tested separately inside it, because codeFactors calls this when only some of the three
    // could be allocated.
    bool any =
        qp->factors != nullptr || qp->factorSubNames != nullptr || qp->factorTexts != nullptr;
    for (int32_t i = 0; any && i < qp->numFactors; i++) {
        if (qp->factors != nullptr)
            freeText(&qp->factors[i].name);
        for (stringPair *pairs : {qp->factorSubNames, qp->factorTexts}) {
            if (pairs != nullptr) {
                freeText(&pairs[i].first);
                freeText(&pairs[i].second);
            }
        }
    }
    free(qp->factors);
    free(qp->factorSubNames);
    free(qp->factorTexts);
    qp->factors = nullptr;
    qp->factorSubNames = nullptr;
    qp->factorTexts = nullptr;
    qp->numFactors = 0;
}

// This is all that the freeing mode of xdr_queueInfoEnt releases. The other texts and the factors
// stay until releaseQueueTexts is called.
void releaseQueueEntryParts(queueInfoEnt *qp)
{
    releaseShareAccts(&qp->numShareAccts, &qp->shareAccts);
    freeText(&qp->checkPointDirectory);
    freeText(&qp->computeUnitExclusive);
    freeText(&qp->resourceReservationLimit);
}

// The texts the record owns besides its factors and the entry parts.
const TextField kOwnedTexts[] = {&queueInfoEnt::queueDescription,
                                 &queueInfoEnt::users,
                                 &queueInfoEnt::hosts,
                                 &queueInfoEnt::runWindowTime,
                                 &queueInfoEnt::dispatchWindowTime,
                                 &queueInfoEnt::nqsQueues,
                                 &queueInfoEnt::userShares,
                                 &queueInfoEnt::defaultHostSpecification,
                                 &queueInfoEnt::administrators,
                                 &queueInfoEnt::preExecutionCmd,
                                 &queueInfoEnt::postExecutionCmd,
                                 &queueInfoEnt::requeueExitValues,
                                 &queueInfoEnt::resourceRequirement,
                                 &queueInfoEnt::resumeThresholdConditions,
                                 &queueInfoEnt::stopThresholdConditions,
                                 &queueInfoEnt::sendJobsTo,
                                 &queueInfoEnt::receiveJobsFrom,
                                 &queueInfoEnt::jobStarter,
                                 &queueInfoEnt::suspendAction,
                                 &queueInfoEnt::resumeAction,
                                 &queueInfoEnt::terminateAction,
                                 &queueInfoEnt::preemption,
                                 &queueInfoEnt::fairShareQueues,
                                 &queueInfoEnt::defaultExternalSchedule,
                                 &queueInfoEnt::mandatoryExternalSchedule,
                                 &queueInfoEnt::slotPool,
                                 &queueInfoEnt::jobWarningAction,
                                 &queueInfoEnt::adminActionComment,
                                 &queueInfoEnt::aceptResourceRequest,
                                 &queueInfoEnt::servicePartition,
                                 &queueInfoEnt::serviceInstancePreemptionPolicy,
                                 &queueInfoEnt::queueGroup};

// Releases the record's contents but not the record, nor queueName and hostSpecification, which
// are buffers the caller supplied for decoding.
void releaseQueueTexts(queueInfoEnt *qp)
{
    for (TextField f : kOwnedTexts)
        freeText(&(qp->*f));
    freeText(&qp->hostsText); // the readers' own text: never on the wire
    releaseQueueFactors(qp);
    releaseQueueEntryParts(qp);
}

// Walks the same table as releaseQueueTexts, so a text added there is both freed and counted.
// Names inside share accounts and factors are not included, and a caller that needs them must add
// them.
int queueTextsSize(const queueInfoEnt *qp)
{
    int size = 0;
    for (TextField f : kOwnedTexts)
        size += xdrsize_string(qp->*f);
    // These five are on the wire but not in the table: two are the caller's buffers and three are
    // freed by releaseQueueEntryParts.
    for (TextField f : {&queueInfoEnt::queueName, &queueInfoEnt::hostSpecification,
                        &queueInfoEnt::checkPointDirectory, &queueInfoEnt::computeUnitExclusive,
                        &queueInfoEnt::resourceReservationLimit})
        size += xdrsize_string(qp->*f);
    return size;
}

} // namespace qzbrec

extern "C" {

int xdr_shareAcctEnt(XDR *xdrs, shareAcctEnt *acct, QZMHeader *hdr)
{
    if (acct == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // Only the name is released; the account itself is an element of an array that
        // releaseShareAccts frees.
        freeText(&acct->name);
        return 1;
    }
    if (!xdr_var_string(xdrs, &acct->name) || !xdr_int(xdrs, &acct->shares) ||
        !xdr_int(xdrs, &acct->numStartJobs) || !xdr_float(xdrs, &acct->priority) ||
        !xdr_float(xdrs, &acct->histCpuTime) || !xdr_int(xdrs, &acct->numReserveJobs) ||
        !xdr_int(xdrs, &acct->runTime))
        return 0;
    // An encode writes the adjustment whatever the peer's version. A decode from version 21 stops
    // after runTime and sets it to 0, since reading on would swallow the first word of the next
    // item.
    if (encoding(xdrs) || hdrPeerVersion_(hdr) >= 22)
        return xdr_float(xdrs, &acct->adjustment);
    acct->adjustment = 0.0f;
    return 1;
}

int xdr_queueInfoEnt(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr, int32_t *nIdx)
{
    if (qp == nullptr)
        return 0;
    if (freeing(xdrs)) {
        releaseQueueEntryParts(qp);
        return 1;
    }
    // A caller can pass one index count for the record; without it, the record's own count is
    // used, which must then be set even before a decode.
    int32_t n = nIdx != nullptr ? *nIdx : qp->nIdx;
    // Each load index takes two floats, one for loadSched and one for loadStop, so 11 indices need
    // 88 bytes.
    if (n < 0 || !countFits(xdrs, n, 8))
        return 0;
    if (decoding(xdrs)) {
        // Both texts are decoded into buffers the caller provides, so a missing one is refused
        // before anything is read.
        if (qp->queueName == nullptr || qp->hostSpecification == nullptr)
            return 0;
        // Emptied first so that a decode failing early leaves two readable strings and not old
        // contents.
        qp->queueName[0] = '\0';
        qp->hostSpecification[0] = '\0';
        // Only these four texts are cleared in advance. The other owned texts keep the caller's
        // pointers until their turn comes, so a record should be zeroed before decoding if it may
        // be released after a failure.
        qp->suspendAction = nullptr;
        qp->resumeAction = nullptr;
        qp->terminateAction = nullptr;
        qp->jobWarningAction = nullptr;
        qp->jobActionWarningTime = -1;
        qp->nIdx = n;
    }
    int v = hdrPeerVersion_(hdr);
    // The groups run in rising version order, each starting where the one before left the stream.
    // On failure the record stays partly filled, and its owner has to release it.
    return codeBase(xdrs, qp, n) && codeGatedEarly(xdrs, qp, hdr, v) &&
           codeGatedMiddle(xdrs, qp, v) && codeGatedLate(xdrs, qp, hdr, v);
}
}
