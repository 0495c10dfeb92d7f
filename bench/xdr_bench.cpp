// Encoding and decoding a realistic message mix with our XDR layer and with libtirpc's memory
// streams (loaded with dlopen, never linked: its xdr_* names are ours too). Both sides produce
// the same bytes, checked before timing; the closing lines give libtirpc's time over ours.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/rexec/xdrusage.h"

namespace
{

// ---------------------------------------------------------------- the records

constexpr int kJobs = 10;
// Capacity of JobRec::exHosts. xdr_benchJob refuses a count outside 0 to 8; the sample jobs use
// four.
constexpr int kMaxHosts = 8;
// Passed as npids while the data comes from pids[k], so it must equal the number of entries Mix
// lists there. kPairs has the same tie to pairs[k].
constexpr int kPids = 4;
constexpr int kPairs = 3;

// While encoding, the pointers borrow storage held by a Mix. After decoding they own heap memory,
// which xdr_freeRecord or freeJobTirpc must release, depending on which side decoded.
struct JobRec {
    int32_t jobId, status, reasons, subreasons, numProcessors;
    // Held in 64 bits but sent as one 32-bit word each, by xdr_time32 on our side and T::t32 on
    // the other.
    int64_t submitTime, startTime, endTime;
    char *user, *queue, *fromHost, *cwd, *command, *jobName;
    int32_t numExHosts;
    char *exHosts[kMaxHosts];
    qzmRusage ru;
    jRusage jr;
    PKVPList kv;
};

struct JobReply {
    int32_t count;
    JobRec jobs[kJobs];
};

// The names array has four slots, so xdr_benchReq checks numNames against 4 before it touches
// them.
struct InfoReq {
    int32_t options;
    int32_t numNames;
    char *names[4];
};

// ---------------------------------------------------------------- our codecs

int xdr_benchJob(XDR *x, JobRec *j, QZMHeader *h)
{
    // The order of these calls is the wire order. T::job must name the same fields in the same
    // sequence, or the byte comparison in main fails.
    if (!(xdr_int(x, &j->jobId) && xdr_int(x, &j->status) && xdr_int(x, &j->reasons) &&
          xdr_int(x, &j->subreasons) && xdr_int(x, &j->numProcessors) &&
          xdr_time32(x, &j->submitTime) && xdr_time32(x, &j->startTime) &&
          xdr_time32(x, &j->endTime) && xdr_var_string(x, &j->user) &&
          xdr_var_string(x, &j->queue) && xdr_var_string(x, &j->fromHost) &&
          xdr_var_string(x, &j->cwd) && xdr_var_string(x, &j->command) &&
          xdr_var_string(x, &j->jobName) && xdr_int(x, &j->numExHosts)))
        return 0;
    // When decoding, the count has just come off the wire, so it is checked before it is used to
    // fill exHosts: 8 passes, 9 and -1 are refused.
    if (j->numExHosts < 0 || j->numExHosts > kMaxHosts)
        return 0;
    return xdr_stringArray(x, j->exHosts, 64, j->numExHosts) && xdr_qzmRusage(x, &j->ru) &&
           xdr_jRusage(x, &j->jr, h) && xdr_PKVPList(x, &j->kv, h, nullptr);
}

int xdr_benchReply(XDR *x, JobReply *r, QZMHeader *h)
{
    // The short circuit reads the count first and then bounds it, so the loop below cannot run
    // past jobs[kJobs].
    if (!xdr_int(x, &r->count) || r->count < 0 || r->count > kJobs)
        return 0;
    for (int i = 0; i < r->count; i++) {
        // Each job travels as an array element with a length word in front, the form T::element
        // writes by hand.
        if (!xdr_arrayElement(x, &r->jobs[i], h, xdrElemOf<xdr_benchJob>, nullptr))
            return 0;
    }
    return 1;
}

// No field of the request depends on the header, so the parameter is unnamed; it stays to give the
// function the same shape as xdr_benchReply, which also goes through xdrCodecOf.
int xdr_benchReq(XDR *x, InfoReq *q, QZMHeader *)
{
    return xdr_int(x, &q->options) && xdr_int(x, &q->numNames) && q->numNames >= 0 &&
           q->numNames <= 4 && xdr_stringArray(x, q->names, 64, q->numNames);
}

// ---------------------------------------------------------------- libtirpc through dlsym

struct TXDR;
// A hand-written mirror of libtirpc's operations table. Calls go through the position of a slot,
// so the order must stay as it is and unused slots must remain; only getpostn and setpostn are
// called directly here.
struct TOps {
    int (*getlong)(TXDR *, long *);
    int (*putlong)(TXDR *, const long *);
    int (*getbytes)(TXDR *, char *, unsigned);
    int (*putbytes)(TXDR *, const char *, unsigned);
    unsigned (*getpostn)(TXDR *);
    int (*setpostn)(TXDR *, unsigned);
    int32_t *(*inlined)(TXDR *, unsigned);
    void (*destroy)(TXDR *);
    int (*control)(TXDR *, int, void *);
};
// Mirrors libtirpc's stream structure. The library's xdrmem_create fills storage that the caller
// declares with this type, so size and member order must match the library's.
struct TXDR {
    int x_op;
    const TOps *x_ops;
    char *x_public;
    void *x_private;
    char *x_base;
    unsigned x_handy;
};

// The pointers are null until load() succeeds, and every primitive in T calls through them, so
// main loads the library before anything else.
struct Tirpc {
    void (*create)(TXDR *, char *, unsigned, int) = nullptr;
    int (*xint)(TXDR *, int *) = nullptr;
    int (*xuint)(TXDR *, unsigned *) = nullptr;
    int (*xstring)(TXDR *, char **, unsigned) = nullptr;
    int (*xdouble)(TXDR *, double *) = nullptr;

    // Returns false if the library or one of the five symbols is absent. The handle is never
    // closed, which keeps the pointers valid until the process ends.
    bool load()
    {
        // RTLD_LOCAL keeps the library's xdr_* names from being used to resolve symbols elsewhere.
        // RTLD_NOW binds its functions at load, so no lazy binding falls inside a timed loop.
        void *lib = dlopen("libtirpc.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return false;
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "xdrmem_create"));
        xint = reinterpret_cast<decltype(xint)>(dlsym(lib, "xdr_int"));
        xuint = reinterpret_cast<decltype(xuint)>(dlsym(lib, "xdr_u_int"));
        xstring = reinterpret_cast<decltype(xstring)>(dlsym(lib, "xdr_string"));
        xdouble = reinterpret_cast<decltype(xdouble)>(dlsym(lib, "xdr_double"));
        return create && xint && xuint && xstring && xdouble;
    }
} tirpc;

// The same wire forms written with libtirpc's primitives.
struct T {
    TXDR *x;
    bool dec() const { return x->x_op == XDR_DECODE; }
    bool i(int32_t *v) const { return tirpc.xint(x, v); }
    bool u(uint32_t *v) const { return tirpc.xuint(x, v); }
    bool s(char **p, unsigned max = ~0u) const
    {
        // xdr_string allocates only when the pointer is null; otherwise it writes into the given
        // memory. The decoded reply is reused between passes and still holds freed pointers, so
        // they must be cleared here.
        if (dec())
            *p = nullptr;
        return tirpc.xstring(x, p, max);
    }
    // Only the low 32 bits travel, unsigned: 1700000100 survives, while 2^32 + 5 would come back
    // as 5.
    bool t32(int64_t *v) const
    {
        uint32_t w = static_cast<uint32_t>(*v);
        if (!u(&w))
            return false;
        if (dec())
            *v = w;
        return true;
    }
    // Frames a body with a length word that counts itself. A process entry of four integers
    // starting at 100 has its body at 104 to 120, so the length is 120 - 100 = 20.
    template <class F> bool element(F body) const
    {
        unsigned start = x->x_ops->getpostn(x);
        uint32_t len = 0;
        if (dec()) {
            if (!u(&len) || !body())
                return false;
            // The position comes from the stored length and not from where the body stopped, so
            // extra trailing fields in an element are skipped.
            return x->x_ops->setpostn(x, start + len);
        }
        // Leaves four bytes free for the length, which is not known until the body has been
        // written.
        if (!x->x_ops->setpostn(x, start + 4) || !body())
            return false;
        unsigned end = x->x_ops->getpostn(x);
        len = end - start;
        // Goes back to fill in the length, then returns to the end. Without the last step the next
        // item would overwrite this body.
        return x->x_ops->setpostn(x, start) && u(&len) && x->x_ops->setpostn(x, end);
    }
    // Moves only the count and, when decoding, allocates that many zeroed items; the caller then
    // loops over the elements. A count of zero or less gives a null pointer. When encoding, the
    // existing items are left alone.
    template <class A> bool array(int32_t *count, A **items) const
    {
        if (!i(count))
            return false;
        if (dec())
            *items = *count > 0 ? static_cast<A *>(calloc(static_cast<size_t>(*count), sizeof(A)))
                                : nullptr;
        return true;
    }
    // Does the work of xdr_benchJob in both directions; the stream's x_op decides whether fields
    // are read or written.
    bool job(JobRec *j) const
    {
        if (!(i(&j->jobId) && i(&j->status) && i(&j->reasons) && i(&j->subreasons) &&
              i(&j->numProcessors) && t32(&j->submitTime) && t32(&j->startTime) &&
              t32(&j->endTime) && s(&j->user) && s(&j->queue) && s(&j->fromHost) && s(&j->cwd) &&
              s(&j->command) && s(&j->jobName) && i(&j->numExHosts)))
            return false;
        for (int h = 0; h < j->numExHosts; h++) {
            if (!s(&j->exHosts[h], 64))
                return false;
        }
        // Walking the table of member pointers sends the doubles in table order, so a change to
        // that table changes the wire form on this side.
        for (double qzmRusage::*f : qzmRusageFields) {
            if (!tirpc.xdouble(x, &(j->ru.*f)))
                return false;
        }
        jRusage &r = j->jr;
        if (!(i(&r.mem) && i(&r.swap) && i(&r.utime) && i(&r.stime) && array(&r.npids, &r.pidInfo)))
            return false;
        for (int p = 0; p < r.npids; p++) {
            pidInfo &e = r.pidInfo[p];
            if (!element([&] { return i(&e.pid) && i(&e.ppid) && i(&e.pgid) && i(&e.jobid); }))
                return false;
        }
        if (!array(&r.npgids, &r.pgid))
            return false;
        for (int p = 0; p < r.npgids; p++) {
            if (!element([&] { return i(&r.pgid[p]); }))
                return false;
        }
        PKVPList &l = j->kv;
        if (!i(&l.count) || !s(&l.timeStamp))
            return false;
        // Zeroed memory matters: an entry whose mask lacks a bit never has that pointer set, and
        // freeJobTirpc passes it to free, which accepts null.
        if (dec())
            l.entries = static_cast<PKVP *>(calloc(static_cast<size_t>(l.count), sizeof(PKVP)));
        for (int k = 0; k < l.count; k++) {
            PKVP &e = l.entries[k];
            // Bit 0 says a value follows, bit 1 an extra string. The LICENSE pair has both and
            // gets 3, PREEMPT_DELAY has only a value and gets 1. When decoding, the mask is read
            // from the stream instead.
            if (!dec())
                e.mask = (e.value ? 1 : 0) | (e.extra ? 2 : 0);
            if (!element([&] {
                    return i(&e.mask) && s(&e.name) && (!(e.mask & 1) || s(&e.value)) &&
                           (!(e.mask & 2) || s(&e.extra));
                }))
                return false;
        }
        return true;
    }
    bool header(QZMHeader *h) const
    {
        // The first word packs opCode in the upper half and refCode in the lower, so opCode 2 with
        // refCode 0 gives 0x00020000. When decoding, these starting values are simply overwritten.
        uint32_t w[4] = {
            (static_cast<uint32_t>(static_cast<uint16_t>(h->opCode)) << 16) | h->refCode, 24u << 24,
            static_cast<uint32_t>(h->length), static_cast<uint32_t>(h->reserved)};
        for (uint32_t &v : w) {
            if (!u(&v))
                return false;
        }
        // Of the four words only opCode, version and length are stored back; refCode and reserved
        // are read past.
        if (dec()) {
            h->opCode = static_cast<int16_t>(w[0] >> 16);
            h->version = static_cast<uint8_t>(w[1] >> 24);
            h->length = static_cast<int32_t>(w[2]);
        }
        return true;
    }
    bool reply(JobReply *r) const
    {
        if (!i(&r->count))
            return false;
        for (int k = 0; k < r->count; k++) {
            if (!element([&] { return job(&r->jobs[k]); }))
                return false;
        }
        return true;
    }
    bool auth(authRecord *a) const
    {
        // xdr_string wants the address of a pointer, and userName is an array inside the record,
        // so a local pointer stands between them. This suits encoding only, because s() clears the
        // pointer when decoding.
        char *name = a->userName;
        a->options = 1;
        return i(&a->uid) && i(&a->gid) && s(&name, 40) && i(&a->kind) &&
               element([&] { return i(&a->data.value); }) && i(&a->options);
    }
    bool request(InfoReq *q) const
    {
        if (!(i(&q->options) && i(&q->numNames)))
            return false;
        for (int k = 0; k < q->numNames; k++) {
            if (!s(&q->names[k], 64))
                return false;
        }
        return true;
    }
    // Framing as xdr_encodeMsg does it: body first, header last.
    template <class F> bool message(QZMHeader *h, F body) const
    {
        // The header takes four words of four bytes, so the body starts at 16.
        if (!x->x_ops->setpostn(x, 16) || !body())
            return false;
        unsigned end = x->x_ops->getpostn(x);
        // The length leaves out the header: a message ending at 116 records 100.
        h->length = static_cast<int32_t>(end - 16);
        // The position is put back to the end so that encodeTirpc can read the message size from
        // it.
        return x->x_ops->setpostn(x, 0) && header(h) && x->x_ops->setpostn(x, end);
    }
};

// Releases what xdr_string and calloc allocated for one decoded job. The pointers are not reset;
// the next decode overwrites them before use.
void freeJobTirpc(JobRec *j)
{
    for (char *p : {j->user, j->queue, j->fromHost, j->cwd, j->command, j->jobName})
        free(p);
    for (int h = 0; h < j->numExHosts; h++)
        free(j->exHosts[h]);
    free(j->jr.pidInfo);
    free(j->jr.pgid);
    // The strings of each entry must go before the entries array that holds their pointers.
    for (int k = 0; k < j->kv.count; k++) {
        free(j->kv.entries[k].name);
        free(j->kv.entries[k].value);
        free(j->kv.entries[k].extra);
    }
    free(j->kv.entries);
    free(j->kv.timeStamp);
}

// ---------------------------------------------------------------- the mix

struct Mix {
    // The reply and request hold raw pointers into the vectors below, so a Mix must stay where it
    // was built: a copy would still point into the original.
    JobReply reply{};
    authRecord auth{};
    InfoReq req{};
    std::vector<std::string> texts;
    std::vector<pidInfo> pids[kJobs];
    std::vector<int32_t> pgids[kJobs];
    std::vector<PKVP> pairs[kJobs];

    // Stores the string and returns a pointer to its characters, valid for as long as the texts
    // vector does not reallocate.
    char *text(std::string t)
    {
        texts.push_back(std::move(t));
        return texts.back().data();
    }

    Mix()
    {
        // Short strings keep their characters inside the string object, so growing the vector
        // would leave earlier pointers dangling. Ten jobs of 18 texts plus two request names make
        // 182, well within 512.
        texts.reserve(512);
        reply.count = kJobs;
        for (int k = 0; k < kJobs; k++) {
            JobRec &j = reply.jobs[k];
            j.jobId = 100000 + k;
            j.status = 4;
            j.reasons = 0;
            j.subreasons = k;
            j.numProcessors = 8;
            j.submitTime = 1700000000 + k;
            j.startTime = 1700000100 + k;
            j.endTime = 0;
            j.user = text("user" + std::to_string(k % 3));
            j.queue = text("normal");
            j.fromHost = text("submit-host-01.cluster.example");
            j.cwd = text("/home/user/projects/simulation/run-" + std::to_string(k));
            j.command = text("mpirun -np 8 ./solver --input case" + std::to_string(k) +
                             ".dat --output result.dat");
            j.jobName = text("sim-" + std::to_string(k));
            j.numExHosts = 4;
            for (int h = 0; h < 4; h++)
                j.exHosts[h] = text("node" + std::to_string(10 + h));
            initQzmRusage_(&j.ru);
            j.ru.utime = 12.5 * k;
            j.ru.stime = 0.75;
            j.ru.maxrss = 204800;
            pids[k] = {{1000, 1, 1000, j.jobId},
                       {1001, 1000, 1000, j.jobId},
                       {1002, 1000, 1000, j.jobId},
                       {1003, 1000, 1000, j.jobId}};
            pgids[k] = {1000};
            // The data pointers are taken after the vectors are filled; assigning to pids[k] or
            // pgids[k] later could invalidate them.
            j.jr = {1024, 2048, 12, 1, kPids, pids[k].data(), 1, pgids[k].data(), 4};
            // The leading zeros are masks, which T::job works out from the pointers when it
            // encodes.
            pairs[k] = {{0, text("PREEMPT_DELAY"), text("30"), nullptr},
                        {0, text("JOB_GROUP"), text("/proj/sim"), nullptr},
                        {0, text("LICENSE"), text("solver"), text("2")}};
            j.kv = {kPairs, text("Mon Jan  1 00:00:00 2024"), pairs[k].data()};
        }
        auth.uid = 1000;
        strcpy(auth.userName, "user0");
        auth.kind = AUTH_IDENT;
        auth.data.value = 0;
        req.options = 0x10;
        req.numNames = 2;
        req.names[0] = text("normal");
        req.names[1] = text("priority");
    }
};

// Bounds every stream here, so a message that outgrows it makes the encoder fail and abort.
constexpr size_t kBuf = 16384;

// Request (header, authentication record, query) and reply (header, ten jobs); returns the
// bytes of both.
size_t encodeOurs(Mix &m, char *reqBuf, char *repBuf)
{
    XDR x;
    QZMHeader h{};
    h.opCode = 2;
    xdrmem_create(&x, reqBuf, kBuf, XDR_ENCODE);
    if (!xdr_encodeMsg(&x, &m.req, &h, xdrCodecOf<xdr_benchReq>, 0, &m.auth))
        abort();
    // Read now because the same stream object is set up again for the reply.
    size_t n = XDR_GETPOS(&x);
    QZMHeader r{};
    xdrmem_create(&x, repBuf, kBuf, XDR_ENCODE);
    // A null authentication record: only the request carries one.
    if (!xdr_encodeMsg(&x, &m.reply, &r, xdrCodecOf<xdr_benchReply>, 0, nullptr))
        abort();
    return n + XDR_GETPOS(&x);
}

// Must build the same two messages as encodeOurs, with the same opCode and the same order of
// authentication and query.
size_t encodeTirpc(Mix &m, char *reqBuf, char *repBuf)
{
    TXDR x;
    T t{&x};
    QZMHeader h{};
    h.opCode = 2;
    tirpc.create(&x, reqBuf, kBuf, XDR_ENCODE);
    if (!t.message(&h, [&] { return t.auth(&m.auth) && t.request(&m.req); }))
        abort();
    size_t n = x.x_ops->getpostn(&x);
    QZMHeader r{};
    tirpc.create(&x, repBuf, kBuf, XDR_ENCODE);
    if (!t.message(&r, [&] { return t.reply(&m.reply); }))
        abort();
    return n + x.x_ops->getpostn(&x);
}

void decodeOurs(char *reqBuf, char *repBuf)
{
    XDR x;
    QZMHeader h{};
    authRecord auth{};
    InfoReq req{};
    xdrmem_create(&x, reqBuf, kBuf, XDR_DECODE);
    if (!xdr_AVUHeader(&x, &h) || !xdr_authRecord(&x, &auth, &h) || !xdr_benchReq(&x, &req, &h))
        abort();
    xdr_freeRecord(xdrCodecOf<xdr_benchReq>, &req, &h);
    // Static, so the large record is zeroed once and not on each pass. decodeTirpc does the same,
    // which keeps the two timings comparable.
    static JobReply reply;
    xdrmem_create(&x, repBuf, kBuf, XDR_DECODE);
    if (!xdr_AVUHeader(&x, &h) || !xdr_benchReply(&x, &reply, &h))
        abort();
    benchmark::DoNotOptimize(reply.jobs[kJobs - 1].kv.entries);
    // Freeing is part of the timed work on both sides, since each decode allocates its strings and
    // lists.
    for (int k = 0; k < reply.count; k++)
        xdr_freeRecord(xdrCodecOf<xdr_benchJob>, &reply.jobs[k], &h);
}

void decodeTirpc(char *reqBuf, char *repBuf)
{
    TXDR x;
    T t{&x};
    QZMHeader h{};
    authRecord auth{};
    InfoReq req{};
    tirpc.create(&x, reqBuf, kBuf, XDR_DECODE);
    // Points at the array in the record so that xdr_string fills it in place. T::auth cannot be
    // used here, as its s() call would clear the pointer and allocate a new string.
    char *name = auth.userName;
    if (!t.header(&h) || !t.i(&auth.uid) || !t.i(&auth.gid) || !tirpc.xstring(&x, &name, 39) ||
        !t.i(&auth.kind) || !t.element([&] { return t.i(&auth.data.value); }) ||
        !t.i(&auth.options) || !t.request(&req))
        abort();
    for (int k = 0; k < req.numNames; k++)
        free(req.names[k]);
    static JobReply reply;
    tirpc.create(&x, repBuf, kBuf, XDR_DECODE);
    if (!t.header(&h) || !t.reply(&reply))
        abort();
    benchmark::DoNotOptimize(reply.jobs[kJobs - 1].kv.entries);
    for (int k = 0; k < reply.count; k++)
        freeJobTirpc(&reply.jobs[k]);
}

struct Buffers {
    std::vector<char> req = std::vector<char>(kBuf), rep = std::vector<char>(kBuf);
};

void BM_EncodeOurs(benchmark::State &state)
{
    // Built before the loop, so neither the sample data nor the buffers count in the timing.
    Mix m;
    Buffers b;
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeOurs(m, b.req.data(), b.rep.data()));
}

void BM_EncodeTirpc(benchmark::State &state)
{
    Mix m;
    Buffers b;
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeTirpc(m, b.req.data(), b.rep.data()));
}

void BM_DecodeOurs(benchmark::State &state)
{
    Mix m;
    Buffers b;
    encodeOurs(m, b.req.data(), b.rep.data());
    for (auto _ : state)
        decodeOurs(b.req.data(), b.rep.data());
}

void BM_DecodeTirpc(benchmark::State &state)
{
    Mix m;
    Buffers b;
    // Our encoder supplies the input for this side too; main has already shown that the bytes are
    // identical.
    encodeOurs(m, b.req.data(), b.rep.data());
    for (auto _ : state)
        decodeTirpc(b.req.data(), b.rep.data());
}

// Finalize builds these names from "BM_", the direction and "Ours" or "Tirpc", so renaming one
// drops its ratio. It also prints nanoseconds, the default unit, so no other Unit should be set
// here.
BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeTirpc);
BENCHMARK(BM_DecodeOurs);
BENCHMARK(BM_DecodeTirpc);

// The console report, then libtirpc's time over ours for each direction.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // One figure per benchmark: the mean when repetitions were asked for.
        for (const Run &r : runs) {
            // With repetitions, the mean arrives after the single runs and replaces their figure
            // under the same function name.
            if ((r.run_type == Run::RT_Iteration && r.iterations > 0) ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean"))
                ns_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char *dir : {"Encode", "Decode"}) {
            // Looking up a benchmark that was filtered out inserts 0, and the test below then
            // skips the line. With 800 ns for ours and 1200 ns for libtirpc the ratio printed is
            // 1.50.
            double ours = ns_[std::string("BM_") + dir + "Ours"];
            double theirs = ns_[std::string("BM_") + dir + "Tirpc"];
            if (ours > 0 && theirs > 0)
                printf(
                    "%s: libtirpc/ours = %.2f (ours %.0f ns, libtirpc %.0f ns per message mix)\n",
                    dir, theirs / ours, ours, theirs);
        }
    }

  private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char **argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own xdr_* interceptors capture libtirpc's internal calls; time a release
    // build instead.
    fprintf(stderr, "xdr_bench: not comparable in a sanitizer build\n");
    return 0;
#endif
    if (!tirpc.load()) {
        fprintf(stderr, "xdr_bench: libtirpc.so.3 not found (Debian's libtirpc3)\n");
        return 1;
    }
    // Both sides must write the very same bytes, or the comparison means nothing.
    Mix m;
    // The vectors start zero-filled, so comparing them whole also covers the unused bytes after
    // each message.
    std::vector<char> r1(kBuf), q1(kBuf), r2(kBuf), q2(kBuf);
    size_t n1 = encodeOurs(m, q1.data(), r1.data());
    size_t n2 = encodeTirpc(m, q2.data(), r2.data());
    if (n1 != n2 || q1 != q2 || r1 != r2) {
        fprintf(stderr, "xdr_bench: the two encodings differ (%zu and %zu bytes)\n", n1, n2);
        return 1;
    }
    // One trial decode before timing: if libtirpc cannot read these bytes, it aborts here.
    decodeTirpc(q1.data(), r1.data());
    printf("message mix: %zu bytes (a request with authentication, a reply of %d jobs)\n", n1,
           kJobs);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
