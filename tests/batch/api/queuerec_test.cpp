// Queue records: round trips at every version gate with the values an older peer's record
// receives, byte vectors of older peers, the key/value part and the reply's storage.
#include <climits>

#include "batch/api/qzberr.h"
#include "batch/api/queuerec_internal.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

using Q = queueInfoEnt;

// Builds a reply around the given records and returns its bytes for a peer of that version. The
// number 3 for the bad queue is arbitrary but fixed, as the version test looks for it.
Bytes encodeReply(std::vector<queueInfoEnt *> queues, int32_t nIdx, int version)
{
    // The codec wants the records side by side in one array, so they are copied. The copies are
    // shallow and share their texts with the caller's records, which is why any pointer the
    // encoder changes has to be carried back afterwards.
    std::vector<queueInfoEnt> recs;
    for (queueInfoEnt *q : queues)
        recs.push_back(*q);
    queueInfoReply reply{};
    reply.numQueues = static_cast<int32_t>(recs.size());
    reply.badQueue = 3;
    reply.nIdx = nIdx;
    reply.queues = recs.data();
    Bytes out = encodeAt(xdr_queueInfoReply, &reply, version);
    // The encoder may change what it sends to an older peer; the caller's records follow.
    for (size_t i = 0; i < queues.size(); i++)
        *queues[i] = recs[i];
    return out;
}

// The reply starts empty, yet the records it comes back with live in storage that later decodes
// reuse. A result is therefore good only until the next decode or release, and a test must not
// hold two of them and expect different contents.
queueInfoReply decodeReply(const Bytes &in, int version)
{
    queueInfoReply reply{};
    // This has to be EXPECT and not ASSERT, because the fatal form cannot be used in a function
    // that returns a value.
    EXPECT_EQ(decodeAt(xdr_queueInfoReply, &reply, in, version), 1);
    return reply;
}

// Takes pointers to members so that a gate can name its texts in one list; contents are compared,
// not addresses, as the decoded record has storage of its own.
void expectTextsEqual(const Q &got, const Q &sent, std::initializer_list<char * Q::*> fields)
{
    for (auto f : fields)
        EXPECT_EQ(str(got.*f), str(sent.*f));
}

// Compares what a peer of any version sends, so it is valid whatever gates are open. The
// rescheduling time is missing on purpose from this list's view of the record: newer peers send it
// again, and the gate of version 8 checks it.
void expectBaseEqual(const Q &got, const Q &sent)
{
    EXPECT_STREQ(got.queueName, sent.queueName);
    EXPECT_STREQ(got.hostSpecification, sent.hostSpecification);
    for (auto f : queueBaseTextFields())
        EXPECT_EQ(str(got.*f), str(sent.*f));
    // Eleven limits belong to the base record. The entry at index 11 arrives with version 13 and
    // is checked by its own gate.
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(got.limits[i], sent.limits[i]) << i;
    // The loop below reads both records' threshold arrays up to this count, so a mismatch has to
    // end the helper here. It ends just the helper; the calling test goes on.
    ASSERT_EQ(got.nIdx, sent.nIdx);
    for (int i = 0; i < got.nIdx; i++) {
        EXPECT_EQ(got.loadSched[i], sent.loadSched[i]);
        EXPECT_EQ(got.loadStop[i], sent.loadStop[i]);
    }
    for (auto f : {&Q::priority, &Q::jlPerUser, &Q::policyFlags, &Q::status, &Q::maxNumJobSlots,
                   &Q::numJob, &Q::numPend, &Q::numRun, &Q::numSsusp, &Q::numUsusp,
                   &Q::migrationThreshold, &Q::acceptInterval, &Q::scheduleDelay,
                   &Q::processorsLimit, &Q::jlPerHost, &Q::numReserve, &Q::maxReservationTime})
        EXPECT_EQ(got.*f, sent.*f);
    EXPECT_EQ(got.nice, sent.nice);
    EXPECT_EQ(got.jlPerProcessor, sent.jlPerProcessor);
    // The word at index 25 is left out, as it does not travel before version 9.
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(got.controlWords[i], sent.controlWords[i]) << i;
}

// Used for the defaults that an older peer's record receives, where a group of fields shares one
// value.
void expectInts(const Q &got, int32_t value, std::initializer_list<int32_t Q::*> fields)
{
    for (auto f : fields)
        EXPECT_EQ(got.*f, value);
}

// The other record is the one sent when a gate is open, and the sentinel when the older peer's
// record must keep what it held before.
void expectSame(const Q &got, const Q &other, std::initializer_list<int32_t Q::*> fields)
{
    for (auto f : fields)
        EXPECT_EQ(got.*f, other.*f);
}

// One gate of the record: what a peer of that version or later carries, and what an older
// peer's record holds (the sentinel is what the reused record held before).
struct Gate {
    const char *what;
    // The lowest peer version that carries the fields; the comparison in the version test is
    // "greater than or equal".
    int version;
    std::function<void(const Q &got, const Q &sent)> carried;
    // The second argument is the record that filled the storage before, not the one sent. Gates
    // whose fields get fixed defaults ignore it.
    std::function<void(const Q &got, const Q &sentinel)> older;
};

const std::vector<Gate> &gates()
{
    // The table is built once and shared by every version run. Two rows may have the same version,
    // as 13 does, when their fields behave differently for an older peer: one row expects
    // defaults, the other the former contents.
    static const std::vector<Gate> g = {
        {"share accounts", 5,
         [](const Q &got, const Q &sent) {
             // Guards the indexing below. Inside a lambda the fatal check returns from the lambda
             // alone, so the remaining gates are still examined.
             ASSERT_EQ(got.numShareAccts, 2);
             for (int i = 0; i < 2; i++) {
                 EXPECT_STREQ(got.shareAccts[i].name, sent.shareAccts[i].name);
                 EXPECT_EQ(got.shareAccts[i].shares, sent.shareAccts[i].shares);
                 EXPECT_EQ(got.shareAccts[i].priority, sent.shareAccts[i].priority);
                 EXPECT_EQ(got.shareAccts[i].numStartJobs, sent.shareAccts[i].numStartJobs);
                 EXPECT_EQ(got.shareAccts[i].histCpuTime, sent.shareAccts[i].histCpuTime);
                 EXPECT_EQ(got.shareAccts[i].numReserveJobs, sent.shareAccts[i].numReserveJobs);
                 EXPECT_EQ(got.shareAccts[i].runTime, sent.shareAccts[i].runTime);
             }
         },
         [](const Q &got, const Q &) {
             EXPECT_EQ(got.numShareAccts, 0);
             EXPECT_EQ(got.shareAccts, nullptr);
         }},
        {"share account adjustment", 22,
         [](const Q &got, const Q &sent) {
             EXPECT_EQ(got.shareAccts[1].adjustment, sent.shareAccts[1].adjustment);
         },
         [](const Q &got, const Q &) {
             // Peers of versions 5 to 21 send accounts without an adjustment, which then reads as
             // 0. Below version 5 there are no accounts, and the index would go through a null
             // array.
             if (got.numShareAccts > 0) {
                 EXPECT_EQ(got.shareAccts[1].adjustment, 0.0f);
             }
         }},
        {"checkpoint", 6,
         [](const Q &got, const Q &sent) {
             EXPECT_EQ(str(got.checkPointDirectory), str(sent.checkPointDirectory));
             EXPECT_EQ(got.checkPointPeriod, sent.checkPointPeriod);
         },
         [](const Q &got, const Q &sentinel) {
             EXPECT_EQ(got.checkPointDirectory, nullptr); // released with the previous reply
             // The period is not cleared along with the directory: an older peer's record keeps
             // the old number, so a null directory is the sign that there is no checkpoint
             // setting.
             EXPECT_EQ(got.checkPointPeriod, sentinel.checkPointPeriod);
         }},
        {"default limits", 7,
         [](const Q &got, const Q &sent) {
             for (int i = 0; i < 11; i++)
                 EXPECT_EQ(got.defLimits[i], sent.defLimits[i]);
         },
         [](const Q &got, const Q &sentinel) {
             // No default is stored for these limits. The record shows what the previous reply
             // left in the reused storage.
             for (int i = 0; i < 11; i++)
                 EXPECT_EQ(got.defLimits[i], sentinel.defLimits[i]);
         }},
        {"chunk size, remote pending, rescheduling time", 8,
         [](const Q &got, const Q &sent) {
             expectSame(got, sent,
                        {&Q::chunkJobSize, &Q::maximumNumOfRemotePendingJobs, &Q::maxRschedTime});
         },
         [](const Q &got, const Q &) {
             // The rescheduling time is absent from this list because an older peer sends it among
             // the base words, so it is neither reset to 0 nor kept from the previous record.
             expectInts(got, 0, {&Q::chunkJobSize, &Q::maximumNumOfRemotePendingJobs});
         }},
        {"processor limits, last control word", 9,
         [](const Q &got, const Q &sent) {
             expectSame(got, sent, {&Q::minProcessorsLimit, &Q::defaultProcessorsLimit});
             EXPECT_EQ(got.controlWords[25], sent.controlWords[25]);
         },
         [](const Q &got, const Q &) {
             // The processor limits fall back to 1, not 0, while the control word that came with
             // the same version falls back to 0.
             expectInts(got, 1, {&Q::minProcessorsLimit, &Q::defaultProcessorsLimit});
             EXPECT_EQ(got.controlWords[25], 0);
         }},
        {"fair-share queues", 11,
         [](const Q &got, const Q &sent) { expectTextsEqual(got, sent, {&Q::fairShareQueues}); },
         [](const Q &got, const Q &) { EXPECT_EQ(str(got.fairShareQueues), ""); }},
        {"external scheduler options", 12,
         [](const Q &got, const Q &sent) {
             expectTextsEqual(got, sent,
                              {&Q::defaultExternalSchedule, &Q::mandatoryExternalSchedule});
         },
         [](const Q &got, const Q &) {
             // The default here is a single blank, unlike the empty text that the fair-share
             // queues and slot pool get. Code that tests for an empty string would take it for a
             // setting.
             EXPECT_EQ(str(got.defaultExternalSchedule), " ");
             EXPECT_EQ(str(got.mandatoryExternalSchedule), " ");
         }},
        {"slot pool, warning action", 13,
         [](const Q &got, const Q &sent) {
             expectSame(got, sent, {&Q::slotShare, &Q::jobActionWarningTime});
             expectTextsEqual(got, sent, {&Q::slotPool, &Q::jobWarningAction});
         },
         [](const Q &got, const Q &) {
             EXPECT_EQ(got.slotShare, 0);
             EXPECT_EQ(str(got.slotPool), "");
             EXPECT_EQ(str(got.jobWarningAction), "");
             // A time of 0 could be a real setting, so its absence is shown by -1.
             EXPECT_EQ(got.jobActionWarningTime, -1);
         }},
        {"thread limits, run thresholds, comment", 13,
         [](const Q &got, const Q &sent) {
             EXPECT_EQ(got.limits[11], sent.limits[11]);
             EXPECT_EQ(got.defLimits[11], sent.defLimits[11]);
             expectSame(got, sent,
                        {&Q::underRunThreshold, &Q::overRunThreshold, &Q::underRunJobs,
                         &Q::overRunJobs, &Q::idleJobs});
             EXPECT_EQ(got.idleThreshold, sent.idleThreshold);
             expectTextsEqual(got, sent, {&Q::adminActionComment});
         },
         [](const Q &got, const Q &sentinel) {
             // The numbers of this group keep their former values, yet the comment text becomes
             // null. Text pointers must not survive from the previous reply, whose texts have been
             // released.
             EXPECT_EQ(got.limits[11], sentinel.limits[11]);
             EXPECT_EQ(got.defLimits[11], sentinel.defLimits[11]);
             expectSame(got, sentinel,
                        {&Q::underRunThreshold, &Q::overRunThreshold, &Q::underRunJobs,
                         &Q::overRunJobs, &Q::idleJobs});
             EXPECT_EQ(got.adminActionComment, nullptr);
         }},
        {"accepted resource request", 14,
         [](const Q &got, const Q &sent) {
             expectTextsEqual(got, sent, {&Q::aceptResourceRequest});
         },
         [](const Q &got, const Q &) { EXPECT_EQ(str(got.aceptResourceRequest), ""); }},
        {"partition settings", 15,
         [](const Q &got, const Q &sent) {
             expectTextsEqual(got, sent,
                              {&Q::servicePartition, &Q::serviceInstancePreemptionPolicy});
             expectSame(got, sent,
                        {&Q::lendFlags, &Q::maxCpuLend, &Q::hostReallocationWaitTime,
                         &Q::cpuProvisioningStatusRequired, &Q::cpuProvisioningStatusAllocated,
                         &Q::cpuProvisioningStatusBorrowed, &Q::cpuProvisioningStatusLent,
                         &Q::jobSchedulingInterval, &Q::taskStopGracePeriod, &Q::minBVM, &Q::maxBVM,
                         &Q::numOfAllocSlots, &Q::extraInt1,
                         &Q::minimalTimeForInterruptibleResourceUsage});
         },
         [](const Q &got, const Q &) {
             EXPECT_EQ(str(got.servicePartition), "");
             EXPECT_EQ(str(got.serviceInstancePreemptionPolicy), "");
             // The partition settings do not share one default: the lend settings and the two
             // extra numbers become 0, the ones in the next group -1.
             expectInts(got, 0,
                        {&Q::lendFlags, &Q::maxCpuLend, &Q::extraInt1,
                         &Q::minimalTimeForInterruptibleResourceUsage});
             expectInts(got, -1,
                        {&Q::hostReallocationWaitTime, &Q::cpuProvisioningStatusRequired,
                         &Q::cpuProvisioningStatusAllocated, &Q::cpuProvisioningStatusBorrowed,
                         &Q::cpuProvisioningStatusLent, &Q::jobSchedulingInterval,
                         &Q::taskStopGracePeriod, &Q::minBVM, &Q::maxBVM, &Q::numOfAllocSlots});
         }},
        {"priority factors", 18,
         [](const Q &got, const Q &sent) {
             expectTextsEqual(got, sent, {&Q::queueGroup});
             // Both records hold two factors, and the arrays for sub-names and texts run parallel
             // to the factors, so this one count guards all three.
             ASSERT_EQ(got.numFactors, 2);
             for (int i = 0; i < 2; i++) {
                 EXPECT_STREQ(got.factors[i].name, sent.factors[i].name);
                 EXPECT_EQ(got.factors[i].weight, sent.factors[i].weight);
                 EXPECT_EQ(got.factors[i].limit, sent.factors[i].limit);
                 EXPECT_EQ(got.factors[i].gracePeriod, sent.factors[i].gracePeriod);
                 EXPECT_STREQ(got.factorSubNames[i].second, sent.factorSubNames[i].second);
                 EXPECT_STREQ(got.factorTexts[i].first, sent.factorTexts[i].first);
                 EXPECT_STREQ(got.factorTexts[i].second, sent.factorTexts[i].second);
             }
         },
         [](const Q &got, const Q &) {
             EXPECT_EQ(got.numFactors, 0);
             EXPECT_EQ(got.queueGroup, nullptr);
             EXPECT_EQ(got.factors, nullptr);
             EXPECT_EQ(got.factorTexts, nullptr);
         }},
        {"preemption and retry limits", 20,
         [](const Q &got, const Q &sent) {
             expectSame(
                 got, sent,
                 {&Q::maxJobPreempt, &Q::maxPreExecRetry, &Q::maxJobRequeue, &Q::usePamCreds});
         },
         [](const Q &got, const Q &) {
             // The limits become the largest int, meaning in effect no limit, whereas the flag
             // after them becomes -1 for not set.
             expectInts(got, INT_MAX, {&Q::maxJobPreempt, &Q::maxPreExecRetry, &Q::maxJobRequeue});
             EXPECT_EQ(got.usePamCreds, -1);
         }},
        {"local pre-execution retries", 21,
         [](const Q &got, const Q &sent) { expectSame(got, sent, {&Q::localMaxPreExecRetry}); },
         [](const Q &got, const Q &) { EXPECT_EQ(got.localMaxPreExecRetry, INT_MAX); }},
        {"compute-unit exclusivity", 22,
         [](const Q &got, const Q &sent) {
             expectSame(got, sent, {&Q::cuExclusive});
             expectTextsEqual(got, sent, {&Q::computeUnitExclusive});
         },
         [](const Q &got, const Q &) {
             // These are the same values that an encoder puts in its own record when it writes for
             // a peer below version 22.
             EXPECT_EQ(got.cuExclusive, -1);
             EXPECT_EQ(got.computeUnitExclusive, nullptr);
         }},
        {"resource reservation limit", 23,
         [](const Q &got, const Q &sent) {
             expectTextsEqual(got, sent, {&Q::resourceReservationLimit});
         },
         [](const Q &got, const Q &) { EXPECT_EQ(got.resourceReservationLimit, nullptr); }},
        {"fair-share factors, pool, preemption timing, second policy word", 24,
         [](const Q &got, const Q &sent) {
             for (auto f : {&Q::runTimeFactor, &Q::cpuTimeFactor, &Q::runJobFactor, &Q::histHours,
                            &Q::committedRunTimeFactor, &Q::fairshareAdjustmentFactor})
                 EXPECT_EQ(got.*f, sent.*f);
             expectSame(got, sent,
                        {&Q::runTimeDecay, &Q::enableHistRunTime, &Q::maxSlotsInPool,
                         &Q::usePriorityInPool, &Q::noPreemptInterval, &Q::maxTotalTimePreempt,
                         &Q::extraPolicyFlags, &Q::preemptDelayTime});
         },
         [](const Q &got, const Q &) {
             // The value -1.0f is exact in a float, so plain equality is enough.
             for (auto f : {&Q::runTimeFactor, &Q::cpuTimeFactor, &Q::runJobFactor, &Q::histHours,
                            &Q::committedRunTimeFactor, &Q::fairshareAdjustmentFactor})
                 EXPECT_EQ(got.*f, -1.0f);
             expectInts(got, -1,
                        {&Q::runTimeDecay, &Q::enableHistRunTime, &Q::usePriorityInPool,
                         &Q::noPreemptInterval, &Q::maxTotalTimePreempt, &Q::preemptDelayTime});
             // This one field of the pool settings falls back to the largest int and not to -1, so
             // it has a line apart from the group above.
             EXPECT_EQ(got.maxSlotsInPool, INT_MAX);
             EXPECT_EQ(got.extraPolicyFlags, 0);
         }},
    };
    return g;
}

// The parameter is the peer version with which one run encodes and decodes.
class QueueVersions : public ::testing::TestWithParam<int>
{
};

} // namespace

// Every gate at every version the record knows: a peer of the gate's version or later carries
// the fields; an older peer's record holds the defaults, or what the reused record held.
TEST_P(QueueVersions, GatesAndOlderPeerValues)
{
    const int version = GetParam();
    // Three load indices give the threshold arrays some length, so an error in their order or in
    // the count can be noticed.
    const int32_t nIdx = 3;
    OwnedQueue sentinel(nIdx, 7);
    // The result is thrown away on purpose. Decoding at the newest version fills the reused
    // storage with the sentinel's values, which is where the fields that a gate leaves alone must
    // be found afterwards.
    decodeReply(encodeReply({&sentinel.q}, nIdx, QZM_HDR_VERSION), QZM_HDR_VERSION);

    // The second argument differs from the sentinel's, so that a value left over from the first
    // decode is not mistaken for one that was sent.
    OwnedQueue sent(nIdx, 2);
    // No other decode or release may come between this one and the sentinel's, or the "kept from
    // before" expectations would lose their base.
    queueInfoReply reply = decodeReply(encodeReply({&sent.q}, nIdx, version), version);
    // Fatal, because the next lines take the first record by index.
    ASSERT_EQ(reply.numQueues, 1);
    EXPECT_EQ(reply.badQueue, 3);
    ASSERT_EQ(reply.nIdx, nIdx);
    const Q &got = reply.queues[0];
    expectBaseEqual(got, sent.q);
    for (const Gate &g : gates()) {
        SCOPED_TRACE(g.what);
        // A peer of version 12, for instance, runs the carried check for gates up to 12 and the
        // older check from 13 on; both rows of version 13 then go the second way.
        if (version >= g.version)
            g.carried(got, sent.q);
        else
            g.older(got, sentinel.q);
    }
}

// Version 4 lies below every gate in the table, and each other value is the version of at least
// one gate. A gate with a new version needs its number added here, or its first carrying version
// is never tried.
INSTANTIATE_TEST_SUITE_P(Versions, QueueVersions,
                         ::testing::Values(4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 18, 20, 21, 22, 23,
                                           24));

namespace
{

// The words of a queue element that every version sends, as an older peer writes them.
void baseRows(Wire &w, int32_t nIdx, int32_t maxRschedTime)
{
    // The first text is the queue name and the sixth the host specification; the tests read them
    // back as "old" and "spec".
    w.s("old").s("description").s(" ").s(" ").s("").s("spec");
    w.ints(11, 2147483647);
    // The thresholds are interleaved, scheduling value first, then the stop value, index by index.
    // Index 1 gives 2 and 3.
    for (int i = 0; i < nIdx; i++)
        w.f(1.0f + i).f(2.0f + i);
    w.i(20).i(0).i(-1).f(-1.0f);                 // priority, nice, jlPerUser, jlPerProcessor
    w.i(0x4).i(0x7).ints(9, 0);                  // policyFlags, status, slots to migration
    w.strs(4, "").i(-1).strs(4, "").i(-1).s(""); // texts, processorsLimit, texts, jlPerHost, resReq
    w.i(0).i(0).i(maxRschedTime);                // numReserve, maxReservationTime, maxRschedTime
    // Just 25 control words: the last one is sent from version 9 on, and a builder for such a peer
    // has to add it after these rows.
    w.strs(9, "").ints(25, 0);
}

} // namespace

// A version-4 peer's record as that peer writes it, nothing after the words every version has.
TEST(QueueRecord, Version4PeerBytes)
{
    Wire w;
    // The reply opens with the number of queues, the bad queue and the number of load indices. The
    // last of these must agree with the count given to baseRows, as the decoder sizes the
    // thresholds by it.
    w.i(1).i(0).i(2).elem([](Wire &e) { baseRows(e, 2, 77); });
    queueInfoReply reply = decodeReply(w.b, 4);
    ASSERT_EQ(reply.numQueues, 1);
    const Q &q = reply.queues[0];
    EXPECT_STREQ(q.queueName, "old");
    EXPECT_STREQ(q.hostSpecification, "spec");
    EXPECT_EQ(q.loadSched[1], 2.0f);
    EXPECT_EQ(q.loadStop[1], 3.0f);
    // From here the fields were not in the bytes at all; the values are the defaults of the closed
    // gates, the two blanks among them.
    EXPECT_EQ(q.numShareAccts, 0);
    EXPECT_EQ(q.chunkJobSize, 0);
    EXPECT_EQ(q.minProcessorsLimit, 1);
    EXPECT_EQ(q.defaultProcessorsLimit, 1);
    EXPECT_STREQ(q.defaultExternalSchedule, " ");
    EXPECT_STREQ(q.mandatoryExternalSchedule, " ");
    EXPECT_EQ(q.maxJobPreempt, INT_MAX);
    EXPECT_EQ(q.fairshareAdjustmentFactor, -1.0f);
    EXPECT_EQ(q.preemptDelayTime, -1);
    // The rescheduling time sent with every version stays.
    EXPECT_EQ(q.maxRschedTime, 77);
}

// A version-8 peer sends the rescheduling time a second time; the second copy is kept.
TEST(QueueRecord, Version8PeerSendsReschedulingTimeTwice)
{
    Wire w;
    // With no load indices the thresholds vanish from the element, which keeps the later words
    // easy to follow.
    w.i(1).i(0).i(0).elem([](Wire &e) {
        // The 5 is the first copy of the rescheduling time. The later 9 must replace it.
        baseRows(e, 0, 5);
        e.i(0);            // no share accounts
        e.s("/chk").i(60); // checkpoint
        e.ints(11, 9);     // default limits
        e.i(4).i(8).i(9);  // chunk size, remote pending, rescheduling time again
    });
    queueInfoReply reply = decodeReply(w.b, 8);
    ASSERT_EQ(reply.numQueues, 1);
    EXPECT_EQ(reply.queues[0].maxRschedTime, 9);
    EXPECT_EQ(reply.queues[0].chunkJobSize, 4);
    EXPECT_EQ(reply.queues[0].maximumNumOfRemotePendingJobs, 8);
    EXPECT_STREQ(reply.queues[0].checkPointDirectory, "/chk");
}

// A version-13 peer with a limit extension of 14 entries: two words after entry 11 are read
// and dropped, and the fields after them are read in place.
TEST(QueueRecord, Version13LimitExtensionOfFourteen)
{
    Wire w;
    w.i(1).i(0).i(0).elem([](Wire &e) {
        baseRows(e, 0, 5);
        e.i(0).s("").i(0).ints(11, 0);      // share accounts, checkpoint, default limits
        // The three zeros are the version-8 numbers. The two ones are the processor limits and the
        // 0 after them the last control word.
        e.ints(3, 0).ints(2, 1).i(0);       // versions 8 and 9
        e.s("").s(" ").s(" ").i(0).s("");   // versions 11 to 13
        // The count 14 stands for entries up to index 13. The words 111 and 222 go to index 11 of
        // the limits and of the default limits, and -5 and -6 belong to entries that the record
        // has no room for.
        e.i(14).i(111).i(222).i(-5).i(-6);  // limit extension
        e.i(1).i(2).f(0.5f).i(3).i(4).i(5); // run thresholds
        e.s("warn").i(30).s("comment");
    });
    queueInfoReply reply = decodeReply(w.b, 13);
    ASSERT_EQ(reply.numQueues, 1);
    const Q &q = reply.queues[0];
    EXPECT_EQ(q.limits[11], 111);
    EXPECT_EQ(q.defLimits[11], 222);
    // Had the two surplus words not been consumed, this would read -5 and every later field would
    // be shifted.
    EXPECT_EQ(q.underRunThreshold, 1);
    EXPECT_EQ(q.idleJobs, 5);
    // The warning action comes after the run thresholds, although the slot pool of the same
    // version came before the limit extension.
    EXPECT_STREQ(q.jobWarningAction, "warn");
    EXPECT_EQ(q.jobActionWarningTime, 30);
    EXPECT_STREQ(q.adminActionComment, "comment");
}

namespace
{

// A key/value part: count, time stamp, the entries as elements.
Bytes keyValuePart(const std::vector<std::pair<std::string, const char *>> &entries)
{
    Wire w;
    // The stamp has the 25 characters of ctime's form, newline included. The decoded delay does
    // not depend on it.
    w.i(static_cast<int32_t>(entries.size())).s("Mon Jan  1 00:00:00 2024\n");
    for (const auto &[key, value] : entries) {
        w.elem([&](Wire &e) {
            // The flag tells the decoder whether a value text follows. Without a value nothing
            // takes its place, not even an empty text.
            e.i(value != nullptr ? 1 : 0).s(key);
            if (value != nullptr)
                e.s(value);
        });
    }
    return w.b;
}

int32_t decodedDelay(const Bytes &part, int version)
{
    queueInfoEnt q{};
    // The preset is neither a value in the tests nor the default, so a result of -1 shows that the
    // decoder stored it.
    q.preemptDelayTime = 12345;
    EXPECT_EQ(decodeAt(xdr_postQZM80_queueInfoEnt, &q, part, version), 1);
    return q.preemptDelayTime;
}

} // namespace

TEST(QueueKeyValuePart, DelayFromTheLastPreemptDelayEntry)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, const char *>> entries;
        int32_t delay;
    };
    // When no entry supplies a usable delay the result is -1, whether the list is empty, the key
    // is spelled in another case or the value is missing. With the key present twice, 30 is stored
    // first and then replaced by 45.
    const Case cases[] = {
        {"two entries: the last wins", {{"PREEMPT_DELAY", "30"}, {"PREEMPT_DELAY", "45"}}, 45},
        {"other keys only", {{"OTHER", "5"}}, -1},
        {"no entries", {}, -1},
        {"key among others", {{"A", "1"}, {"PREEMPT_DELAY", "7"}, {"B", "2"}}, 7},
        {"entry without a value", {{"PREEMPT_DELAY", nullptr}}, -1},
        {"key compared exactly", {{"preempt_delay", "9"}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Version 24 is needed here: for an older peer the part is not read, and every row would
        // give -1.
        EXPECT_EQ(decodedDelay(keyValuePart(c.entries), 24), c.delay);
    }
}

TEST(QueueKeyValuePart, OlderPeersCarryNothing)
{
    queueInfoEnt q{};
    q.preemptDelayTime = 88;
    // Below version 24 the encoder succeeds and writes not a single byte, not even a count of
    // zero.
    EXPECT_TRUE(encodeAt(xdr_postQZM80_queueInfoEnt, &q, 23).empty());
    // Also the encoder's record says that no delay went out.
    EXPECT_EQ(q.preemptDelayTime, -1);
    // The empty input would be too short for a count, so success here means that the decoder did
    // not try to read one.
    EXPECT_EQ(decodedDelay({}, 23), -1);
}

TEST(QueueKeyValuePart, EncodesOneEntryAndItsSize)
{
    queueInfoEnt q{};
    q.preemptDelayTime = 600;
    // The bytes are 4 for the count, 32 for the time stamp, 4 for the flag, 20 for the key and 8
    // for "600", with another 4 for the element that wraps the entry: 72 in all.
    Bytes part = encodeAt(xdr_postQZM80_queueInfoEnt, &q, 24);
    // The estimate: 4 + S(25-character time) 32 + 8 + S("PREEMPT_DELAY") 20 + 8 + S("600") 12;
    // it covers the 72 bytes sent.
    EXPECT_EQ(part.size(), 72u);
    EXPECT_EQ(xdrsize_postQZM80_queueInfoEnt(&q), 84);
    PKVPList list{};
    // The list codec takes a fourth argument that decodeAt does not pass, so the lambda supplies
    // null for it.
    Codec<PKVPList> listCodec = [](XDR *x, PKVPList *l, QZMHeader *h) {
        return xdr_PKVPList(x, l, h, nullptr);
    };
    // Reading the part with the general list codec shows that it is an ordinary pair list and no
    // format of its own.
    ASSERT_EQ(decodeAt(listCodec, &list, part, 24), 1);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].name, "PREEMPT_DELAY");
    EXPECT_STREQ(list.entries[0].value, "600");
    // ctime's text with its newline.
    EXPECT_EQ(strlen(list.timeStamp), 25u);
    EXPECT_EQ(list.timeStamp[24], '\n');
    // The decoder allocated the entries and texts, so the list is released through its codec.
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &list, nullptr);
}

TEST(QueueKeyValuePart, NoRecord)
{
    LogCapture log;
    PKVPList list{};
    qzberrno = 0;
    // Converting reports a missing record by -1, while the size function below returns 0 for it;
    // both set the same error.
    EXPECT_EQ(convertPost80_queueParamsToPKVPs(nullptr, &list), -1);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    // The error is cleared so that the size call has to set it anew.
    qzberrno = 0;
    EXPECT_EQ(xdrsize_postQZM80_queueInfoEnt(nullptr), 0);
    EXPECT_EQ(qzberrno, QZBE_BAD_ARG);
    EXPECT_TRUE(log.has("xdrsize_postQZM80_queueInfoEnt: translatePost80_queueParamsToPKVPs() "
                        "failed."));
}

// An encoder for a peer before version 22 sends no compute-unit exclusivity and its record
// says so.
TEST(QueueRecord, EncodingForAnOlderPeerClearsExclusivity)
{
    OwnedQueue q(0, 1);
    // Version 21 is the last one without the field. The change becomes visible in q because
    // encodeReply copies the records back after encoding.
    encodeReply({&q.q}, 0, 21);
    EXPECT_EQ(q.q.cuExclusive, -1);
    EXPECT_EQ(q.q.computeUnitExclusive, nullptr);
}

TEST(QueueRecord, ShareAccountAdjustmentFromVersion22)
{
    // In order: name, shares, priority, started jobs, historical CPU time, reserved jobs, run time
    // and adjustment.
    shareAcctEnt a{dup("u1"), 10, 1.5f, 2, 3.5f, 4, 5, 0.25f};
    for (int version : {21, 22}) {
        shareAcctEnt got{};
        Bytes b = encodeAt(xdr_shareAcctEnt, &a, version);
        // The size is the same for both versions: 8 for the name and 4 for each of seven numbers
        // make 36. The encoder thus writes the adjustment for version 21 as well.
        EXPECT_EQ(b.size(), 36u);
        // For version 21 the final word, the adjustment, is cut off. The decode succeeds on the
        // shorter bytes only if it does not ask for that word.
        Bytes prefix = version >= 22 ? b : Bytes(b.begin(), b.end() - 4);
        ASSERT_EQ(decodeAt(xdr_shareAcctEnt, &got, prefix, version), 1);
        EXPECT_STREQ(got.name, "u1");
        EXPECT_EQ(got.numStartJobs, 2);
        EXPECT_EQ(got.priority, 1.5f);
        EXPECT_EQ(got.runTime, 5);
        // The older peer's record gets 0, not the value 0.25 of the encoded account.
        EXPECT_EQ(got.adjustment, version >= 22 ? 0.25f : 0.0f);
        free(got.name);
    }
    free(a.name);
}

// A reply of no queues: no records and the float arrays untouched.
TEST(QueueReply, NoQueues)
{
    Wire w;
    // The number of load indices is 5 although no record follows; the reply keeps it as sent.
    w.i(0).i(0).i(5);
    queueInfoReply reply = decodeReply(w.b, 24);
    EXPECT_EQ(reply.numQueues, 0);
    EXPECT_EQ(reply.nIdx, 5);
    EXPECT_EQ(reply.queues, nullptr);
}

// Decodes of the same size reuse the record array and the threshold arrays; a larger reply
// replaces them, and every record points at its own slice.
TEST(QueueReply, StorageIsReusedAndGrown)
{
    // Four load indices for every queue, so each record needs a slice of four floats in either
    // threshold array.
    OwnedQueue a(4, 1), b(4, 2), c(4, 3);
    Bytes two = encodeReply({&a.q, &b.q}, 4, 24);
    queueInfoReply first = decodeReply(two, 24);
    // The addresses are kept to be compared with those of the next decode. After the larger reply
    // further down they must not be used any more.
    queueInfoEnt *records = first.queues;
    float *sched = records[0].loadSched;
    queueInfoReply again = decodeReply(two, 24);
    EXPECT_EQ(again.queues, records);
    EXPECT_EQ(again.queues[0].loadSched, sched);
    // The slices lie one after another in a single block: the second record starts four floats
    // after the first.
    EXPECT_EQ(again.queues[1].loadSched, sched + 4);
    // Three records do not fit the storage made for two, so both the record array and the
    // threshold arrays have to be made anew.
    queueInfoReply three = decodeReply(encodeReply({&a.q, &b.q, &c.q}, 4, 24), 24);
    ASSERT_EQ(three.numQueues, 3);
    for (int i = 0; i < 3; i++) {
        const OwnedQueue &sent = i == 0 ? a : i == 1 ? b : c;
        // The full comparison includes the thresholds, so slices that overlapped after the growth
        // would show up as wrong values in one of the records.
        expectBaseEqual(three.queues[i], sent.q);
    }
}

// The record codec's free releases what it owns and clears it, so that the reply's release
// that follows finds nothing to free twice.
TEST(QueueReply, EntryFreeThenReplyFree)
{
    OwnedQueue a(2, 1);
    queueInfoReply reply = decodeReply(encodeReply({&a.q}, 2, 24), 24);
    ASSERT_EQ(reply.numQueues, 1);
    QZMHeader h = peer(24);
    XDR x{};
    // The release follows the codec's usual path with the operation set to XDR_FREE; header and
    // index count are still passed, as the codec takes them in every direction.
    x.x_op = XDR_FREE;
    EXPECT_EQ(xdr_queueInfoEnt(&x, &reply.queues[0], &h, &reply.nIdx), 1);
    EXPECT_EQ(reply.queues[0].shareAccts, nullptr);
    EXPECT_EQ(reply.queues[0].numShareAccts, 0);
    EXPECT_EQ(reply.queues[0].checkPointDirectory, nullptr);
    EXPECT_EQ(reply.queues[0].computeUnitExclusive, nullptr);
    EXPECT_EQ(reply.queues[0].resourceReservationLimit, nullptr);
    // The base texts belong to the reply's release. Freeing them here as well would make the later
    // release free them twice.
    EXPECT_STREQ(reply.queues[0].users, a.q.users); // not the entry codec's to free
    // A second release of the same entry must succeed and find null pointers and zero counts.
    EXPECT_EQ(xdr_queueInfoEnt(&x, &reply.queues[0], &h, &reply.nIdx), 1);
    // Now the rest goes: the record array, the thresholds and the base texts. The reply is reset
    // so that it does not point at released storage.
    freeAt(xdr_queueInfoReply, &reply, 24);
    EXPECT_EQ(reply.queues, nullptr);
    EXPECT_EQ(reply.numQueues, 0);
    // A decode after the release builds new storage.
    queueInfoReply next = decodeReply(encodeReply({&a.q}, 2, 24), 24);
    expectBaseEqual(next.queues[0], a.q);
}

// Queue names and hostSpec texts of the longest length fit their buffers.
TEST(QueueRecord, LongestNamesFitTheirBuffers)
{
    OwnedQueue a(0, 1);
    // The limits count characters without the terminator, so a buffer needs one byte more than the
    // constant; size() + 1 below copies that terminator.
    std::string name(QZB_QUEUE_NAME_MAX, 'q');
    std::string spec(QZB_HOST_SPEC_MAX, 's');
    memcpy(a.name, name.c_str(), name.size() + 1);
    memcpy(a.spec, spec.c_str(), spec.size() + 1);
    // Storage of exactly one queue, so that a text past its buffer is past the block.
    queueInfoReply released{};
    // An empty reply is enough to release the storage of former decodes, because the codec keeps
    // hold of it and does not find it through the reply.
    freeAt(xdr_queueInfoReply, &released, 24);
    queueInfoReply reply = decodeReply(encodeReply({&a.q}, 0, 24), 24);
    EXPECT_EQ(std::string(reply.queues[0].queueName), name);
    EXPECT_EQ(std::string(reply.queues[0].hostSpecification), spec);
}

TEST(QueueRecord, AMissingTextDoesNotEncode)
{
    OwnedQueue a(0, 1);
    free(a.q.users);
    // The pointer is set to null after the free, both to make the text missing and to keep the
    // owner from releasing it again.
    a.q.users = nullptr;
    queueInfoReply reply{1, 1, 0, &a.q};
    // The buffer is as large as a plain reply could need, so the expected 0 comes from the missing
    // text and not from a full stream.
    Encoder e(65536);
    QZMHeader h = peer(24);
    EXPECT_EQ(xdr_queueInfoReply(&e.x, &reply, &h), 0);
}
