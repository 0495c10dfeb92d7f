// Decoding the batch information replies a large cluster sends: 1000 queues and 10000 hosts.
// "Reused" decodes into the storage the previous decode left (the steady state of a repeated
// query); "Cold" releases the storage first, as the first query of a process does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

namespace
{

// Builds one encoded queue reply and one encoded host reply, then times how long the XDR codecs
// take to decode them. The fill functions set up records, the body functions encode them with the
// same codecs that decodeLoop later runs in the other direction, and four thin benchmarks differ
// only in body, codec and the cold flag. Each timed decode starts from an empty reply, so storage
// that carries over between decodes is held behind the codec, and it is released through the codec
// as well.
constexpr int kQueues = 1000;
constexpr int kHosts = 10000;
// Goes into nIdx of every record and into the reply header, and also sizes the float arrays the
// records point at, so all of these must change together.
constexpr int32_t kLoadIndices = 20;

// The copy comes from malloc, so the body functions can release each text with free().
char *text(const std::string &t)
{
    return strdup(t.c_str());
}

// Every text of a queue record that the wire carries.
std::vector<char **> queueTexts(queueInfoEnt &q)
{
    // Returns the addresses of the fields, not their values, so one list serves both fillQueue,
    // which sets the texts, and queueBody, which frees them. A text added to the record belongs
    // here, or it is neither given a filler nor freed. The name and host specification are left
    // out because they are fixed-size buffers handled separately.
    return {&q.queueDescription,
            &q.users,
            &q.hosts,
            &q.runWindowTime,
            &q.dispatchWindowTime,
            &q.nqsQueues,
            &q.userShares,
            &q.defaultHostSpecification,
            &q.administrators,
            &q.preExecutionCmd,
            &q.postExecutionCmd,
            &q.requeueExitValues,
            &q.resourceRequirement,
            &q.resumeThresholdConditions,
            &q.stopThresholdConditions,
            &q.sendJobsTo,
            &q.receiveJobsFrom,
            &q.jobStarter,
            &q.suspendAction,
            &q.resumeAction,
            &q.terminateAction,
            &q.preemption,
            &q.checkPointDirectory,
            &q.fairShareQueues,
            &q.defaultExternalSchedule,
            &q.mandatoryExternalSchedule,
            &q.slotPool,
            &q.jobWarningAction,
            &q.adminActionComment,
            &q.aceptResourceRequest,
            &q.servicePartition,
            &q.serviceInstancePreemptionPolicy,
            &q.queueGroup,
            &q.computeUnitExclusive,
            &q.resourceReservationLimit};
}

// One queue as a busy cluster configures it; every text the wire carries is set.
void fillQueue(queueInfoEnt &q, int i, std::vector<float> &thresholds)
{
    q.queueName = static_cast<char *>(calloc(QZB_QUEUE_NAME_MAX + 1, 1));
    q.hostSpecification = static_cast<char *>(calloc(QZB_HOST_SPEC_MAX + 1, 1));
    snprintf(q.queueName, QZB_QUEUE_NAME_MAX + 1, "queue_%04d", i);
    snprintf(q.hostSpecification, QZB_HOST_SPEC_MAX + 1, "hostspec%d", i % 7);
    q.queueDescription = text("Queue for jobs of the project group " + std::to_string(i % 40));
    q.users = text("group" + std::to_string(i % 9) + " alice bob carol");
    q.hosts = text("hgroup" + std::to_string(i % 13) + " host0001 host0002");
    q.resourceRequirement = text("select[type==any] rusage[mem=1024]");
    // Only texts that are still null get the one-space filler, so the four set above keep their
    // values. This relies on the record starting out zeroed, which the vector in queueBody
    // provides.
    for (char **t : queueTexts(q)) {
        if (*t == nullptr)
            *t = text(" ");
    }
    q.nIdx = kLoadIndices;
    // Both pointers borrow the caller's array, which all the queues share. It must outlive the
    // encoding and must not be freed with the record.
    q.loadSched = thresholds.data();
    q.loadStop = thresholds.data();
    for (int32_t &l : q.limits)
        l = 2147483647;
    for (int32_t &l : q.defLimits)
        l = 2147483647;
    q.priority = i % 100;
    q.numJob = i * 3;
    q.numPend = i;
    q.numRun = 2 * i;
    // Has to equal the length allocated on the next line, because queueBody uses it as the bound
    // when it frees the account names.
    q.numShareAccts = 2;
    q.shareAccts = static_cast<shareAcctEnt *>(calloc(2, sizeof(shareAcctEnt)));
    q.shareAccts[0].name = text("default");
    q.shareAccts[1].name = text("group" + std::to_string(i % 9));
    q.preemptDelayTime = 30;
}

// The host name, windows and comment are heap blocks that hostBody frees. The bit and load arrays
// are borrowed from the caller and shared by every host.
void fillHost(hostInfoEnt &h, int i, std::vector<int32_t> &bits, std::vector<float> &loads)
{
    h.hostName = static_cast<char *>(calloc(QZB_HOST_NAME_MAX + 1, 1));
    h.dispatchWindows = static_cast<char *>(calloc(QZB_WINDOWS_MAX + 1, 1));
    snprintf(h.hostName, QZB_HOST_NAME_MAX + 1, "node%05d.cluster.example", i);
    snprintf(h.dispatchWindows, QZB_WINDOWS_MAX + 1, "%s", i % 10 == 0 ? "8:00-18:00" : "");
    h.nIdx = kLoadIndices;
    h.loadSchedBits = bits.data();
    h.loadStopBits = bits.data();
    h.realLoad = h.loadSched = h.loadStop = h.loadUsed = loads.data();
    h.cpuFactor = 1.0f + static_cast<float>(i % 4);
    h.numSlots = 16;
    // The remainder runs from 0 to 16, so no host has more jobs than its 16 slots: host 16 is full
    // and host 17 is empty again.
    h.numJobs = i % 17;
    h.numRun = i % 17;
    h.adminActionComment = text(i % 50 == 0 ? "drained for maintenance" : "");
}

// The encoded body of a reply; its records are released once encoded.
std::vector<char> queueBody()
{
    std::vector<float> thresholds(kLoadIndices, 1.5f);
    std::vector<queueInfoEnt> recs(kQueues);
    for (int i = 0; i < kQueues; i++)
        fillQueue(recs[i], i, thresholds);
    queueInfoReply reply{0, kQueues, kLoadIndices, recs.data()};
    // Room for the whole encoding: 16 MiB is about 16 KB for each of the 1000 queues. The codec's
    // result is checked below, and a failed encoding ends the program instead of leaving a short
    // body to be timed.
    std::vector<char> buf(16 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    if (!xdr_queueInfoReply(&x, &reply, &hdr))
        abort();
    // Cuts the buffer to the bytes actually written, so the decoder's limit and the reported body
    // size are those of the real reply.
    buf.resize(XDR_GETPOS(&x));
    for (queueInfoEnt &q : recs) {
        free(q.queueName);
        free(q.hostSpecification);
        // Undoes what fillQueue allocated. The threshold pointers are skipped because the local
        // vector owns that array.
        for (char **t : queueTexts(q))
            free(*t);
        for (int i = 0; i < q.numShareAccts; i++)
            free(q.shareAccts[i].name);
        free(q.shareAccts);
    }
    return buf;
}

// Follows the same steps as queueBody, with 64 MiB for 10000 hosts, or about 6.7 KB each.
std::vector<char> hostBody()
{
    // One bit per load index in 32-bit words: 20 / 32 + 1 gives a single word, and 0x5 sets bits 0
    // and 2 in it.
    std::vector<int32_t> bits(kLoadIndices / 32 + 1, 0x5);
    std::vector<float> loads(kLoadIndices, 0.25f);
    std::vector<hostInfoEnt> recs(kHosts);
    for (int i = 0; i < kHosts; i++)
        fillHost(recs[i], i, bits, loads);
    batchHostInfoReply reply{0, kHosts, kLoadIndices, recs.data(), 0};
    std::vector<char> buf(64 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    if (!xdr_batchHostInfoReply(&x, &reply, &hdr))
        abort();
    buf.resize(XDR_GETPOS(&x));
    for (hostInfoEnt &h : recs) {
        free(h.hostName);
        free(h.dispatchWindows);
        free(h.adminActionComment);
    }
    return buf;
}

// Runs the codec in XDR_FREE mode on an empty reply. Nothing hangs from that reply, so what goes
// is the storage kept from earlier decodes.
template <class R> void releaseReply(int (*codec)(XDR *, R *, QZMHeader *))
{
    R reply{};
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, &reply, nullptr);
}

// The body is copied first because xdrmem_create takes a writable pointer while the cached body is
// const. The copy is made once, before the timed loop.
template <class R>
void decodeLoop(benchmark::State &state, const std::vector<char> &body,
                int (*codec)(XDR *, R *, QZMHeader *), int records, bool cold)
{
    std::vector<char> buf(body);
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    for (auto _ : state) {
        if (cold) {
            // The clock stops during the release, so a cold iteration is charged for decoding into
            // fresh storage but not for freeing the old.
            state.PauseTiming();
            releaseReply(codec);
            state.ResumeTiming();
        }
        // The stream is created anew as well, since a decode leaves it positioned at the end of
        // the body.
        R reply{};
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
        if (!codec(&x, &reply, &hdr))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(reply);
    }
    // Leaves no storage behind for the next benchmark. A reused run therefore allocates in its
    // first iteration, and its later ones find the storage in place.
    releaseReply(codec);
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
    state.counters["body_bytes"] = static_cast<double>(buf.size());
}

// Encoded on the first call and kept for the process. The benchmarks call this while passing
// arguments to decodeLoop, so the encoding falls outside the timed loop, and repeated runs share
// one body.
const std::vector<char> &queues()
{
    static const std::vector<char> b = queueBody();
    return b;
}

const std::vector<char> &hosts()
{
    static const std::vector<char> b = hostBody();
    return b;
}

void QueueReply1000Reused(benchmark::State &state)
{
    decodeLoop(state, queues(), xdr_queueInfoReply, kQueues, false);
}
// Differs from the reused variant only in the flag, so the gap between the two times is the cost
// of obtaining the storage again.
void QueueReply1000Cold(benchmark::State &state)
{
    decodeLoop(state, queues(), xdr_queueInfoReply, kQueues, true);
}
void HostReply10000Reused(benchmark::State &state)
{
    decodeLoop(state, hosts(), xdr_batchHostInfoReply, kHosts, false);
}
void HostReply10000Cold(benchmark::State &state)
{
    decodeLoop(state, hosts(), xdr_batchHostInfoReply, kHosts, true);
}

} // namespace

BENCHMARK(QueueReply1000Reused)->Unit(benchmark::kMicrosecond);
BENCHMARK(QueueReply1000Cold)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostReply10000Reused)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostReply10000Cold)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
