// Job usage query and reply, job signal and job text requests, remote-cluster reply sizes.
#include "batch/api/usagerec.h"

#include <cstdlib>
#include <cstring>

#include "batch/api/qzbcodec_small.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Codes the job usage query and its reply, job signal requests and job text requests, and computes
// buffer sizes for the usage and remote-cluster records. The usage decoders zero the record, read
// a count, check it against the bytes left and then fill an array, which they release again on
// failure. The signal and text codecs send the job number early and the index later, because the
// index depends on the peer's version. The free functions for usage records need neither a stream
// nor a header.
constexpr int kThreadsVersion = 13;
constexpr int kIndexVersion = 8;
constexpr int kSigOptionVersion = 24;
// Smallest usage element: length word, two id words, value, time and an empty usage.
constexpr uint32_t kUsageElement = 16;

// Leaves count 0 and no array, so a second call does nothing. Names not reached by a failed decode
// are null in the zeroed array.
void releaseNames(jobUsageQuery *q)
{
    for (int i = 0; q->names != nullptr && i < q->count; i++)
        free(q->names[i]);
    free(q->names);
    q->names = nullptr;
    q->count = 0;
}

// upTo bounds the entries to visit, which during a decode is less than count. Each entry is its
// own allocation and owns two arrays inside its usage.
void releaseEntries(jobUsageReply *r, int upTo)
{
    for (int i = 0; r->entries != nullptr && i < upTo; i++) {
        jobUsageEnt *e = r->entries[i];
        if (e == nullptr)
            continue;
        free(e->rusage.pidInfo);
        free(e->rusage.pgid);
        free(e);
    }
    free(r->entries);
    r->entries = nullptr;
    r->count = 0;
}

// Decides whether a time and flags follow on the wire. Both ends work it out from the signal value
// alone, so that value has to travel before them.
bool specialSignal(int sig)
{
    return sig == SIG_CHKPNT || sig == SIG_DELETE_JOB || sig == SIG_SPECIAL_27;
}

int namedSize(int count, const namedCount *entries)
{
    int size = 0;
    // A missing name still takes 12 bytes; one of 4 characters takes 12 + 4 = 16, as round4 rounds
    // 5 down.
    for (int i = 0; entries != nullptr && i < count; i++)
        size += 12 + round4(static_cast<int>(textLen(entries[i].name)) + 1);
    return size;
}

} // namespace

extern "C" {

int xdr_jobUsageQuery(XDR *xdrs, jobUsageQuery *query, QZMHeader *hdr)
{
    if (xdrs == nullptr || query == nullptr || hdr == nullptr)
        return 0;
    if (freeing(xdrs)) {
        releaseNames(query);
        return 1;
    }
    // The old contents are overwritten, not freed, so a query decoded earlier must be released
    // before it is reused.
    if (decoding(xdrs))
        memset(query, 0, sizeof *query);
    if (!xdr_int(xdrs, &query->count))
        return 0;
    // At 8 bytes a name, a count too large for the rest of the stream fails here and becomes 0.
    if (!prepareItems(xdrs, query->count, query->names, 8))
        return 0;
    for (int i = 0; i < query->count; i++) {
        if (!xdr_arrayElement(xdrs, &query->names[i], hdr, xdrElemOf<xdr_var_string>, nullptr)) {
            if (decoding(xdrs))
                releaseNames(query);
            return 0;
        }
    }
    return 1;
}

int xdrsize_jobUsageQuery(const jobUsageQuery *query)
{
    if (query == nullptr)
        return 0;
    // One name of 5 characters gives 4 + 12 + 4 = 20.
    int size = 4;
    for (int i = 0; query->names != nullptr && i < query->count; i++)
        size +=
            12 + (query->names[i] != nullptr ? round4(static_cast<int>(strlen(query->names[i])) + 1)
                                             : 0);
    return size;
}

void freeJobUsageQuery(jobUsageQuery *query)
{
    if (query != nullptr)
        releaseNames(query);
}

int xdr_jobUsageEnt(XDR *xdrs, jobUsageEnt *ent, QZMHeader *hdr)
{
    if (xdrs == nullptr || ent == nullptr || hdr == nullptr)
        return 0;
    // The usage holds the entry's only heap memory, so its own free pass is enough.
    if (freeing(xdrs))
        return xdr_jRusage(xdrs, &ent->rusage, hdr);
    if (decoding(xdrs))
        memset(ent, 0, sizeof *ent);
    // The index travels at every version here.
    JobIdHalves id(xdrs, &ent->jobId);
    if (!id.number_(xdrs) || !id.index_(xdrs, nullptr, 0) || !xdr_int(xdrs, &ent->usageValue) ||
        !xdr_time32(xdrs, &ent->usageTime) || !xdr_jRusage(xdrs, &ent->rusage, hdr))
        return 0;
    // Only the decode is gated; an encode writes the thread count whatever the peer's version.
    if (decoding(xdrs) && peerVersion(hdr) < kThreadsVersion) {
        ent->rusage.nthreads = 0;
        return 1;
    }
    return xdr_int(xdrs, &ent->rusage.nthreads);
}

int xdr_jobUsageReply(XDR *xdrs, jobUsageReply *reply, QZMHeader *hdr)
{
    if (xdrs == nullptr || reply == nullptr || hdr == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeJobUsageReply(reply);
        return 1;
    }
    if (decoding(xdrs))
        memset(reply, 0, sizeof *reply);
    if (!xdr_int(xdrs, &reply->count))
        return 0;
    if (!prepareItems(xdrs, reply->count, reply->entries, kUsageElement))
        return 0;
    for (int i = 0; i < reply->count; i++) {
        if (decoding(xdrs)) {
            reply->entries[i] = static_cast<jobUsageEnt *>(calloc(1, sizeof(jobUsageEnt)));
            if (reply->entries[i] == nullptr) {
                // Entry i was not allocated, so the release stops before it.
                releaseEntries(reply, i);
                return 0;
            }
        } else if (reply->entries[i] == nullptr) {
            return 0;
        }
        if (!xdr_arrayElement(xdrs, reply->entries[i], hdr, xdrElemOf<xdr_jobUsageEnt>, nullptr)) {
            if (decoding(xdrs))
                releaseEntries(reply, i + 1);
            return 0;
        }
    }
    return 1;
}

int xdrsize_jobUsageReply(const jobUsageReply *reply)
{
    if (reply == nullptr)
        return 0;
    int size = 4;
    for (int i = 0; reply->entries != nullptr && i < reply->count; i++) {
        const jobUsageEnt *e = reply->entries[i];
        // Two processes and one process group add 52 + 40 + 8 = 100 bytes. A null entry adds
        // nothing, though the encoder refuses it.
        if (e != nullptr)
            size += 52 + 20 * e->rusage.npids + 8 * e->rusage.npgids;
    }
    return size;
}

void freeJobUsageReply(jobUsageReply *reply)
{
    if (reply != nullptr)
        releaseEntries(reply, reply->count);
}

int xdr_jobSignalReq(XDR *xdrs, jobSignalReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    JobIdHalves id(xdrs, &req->jobId);
    if (!xdr_int(xdrs, &req->sigValue) || !id.number_(xdrs))
        return 0;
    // Signal -3 carries time and flags between the number and the index; signal 9 does not, and a
    // decode then leaves both fields unchanged.
    if (specialSignal(req->sigValue) &&
        (!xdr_time32(xdrs, &req->sigTime) || !xdr_int(xdrs, &req->sigFlags)))
        return 0;
    if (!id.index_(xdrs, hdr, kIndexVersion))
        return 0;
    // Below version 24 the call succeeds without touching sigOption.
    return peerVersion(hdr) < kSigOptionVersion || xdr_int(xdrs, &req->sigOption);
}

int xdr_jobTextReq(XDR *xdrs, jobTextReq *req, QZMHeader *hdr)
{
    jobTextHead *head = req->head;
    // The head is required in the free pass as well, because two of the texts hang from it.
    if (head == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&head->text1);
        freeText(&head->text2);
        freeText(&req->text);
        return 1;
    }
    if (decoding(xdrs)) {
        // With a null pointer xdr_string allocates the text; otherwise it would write into
        // whatever the caller's pointer names.
        head->text1 = nullptr;
        head->text2 = nullptr;
    }
    JobIdHalves id(xdrs, &head->jobId);
    // valueB travels before valueA, unlike their order in the struct. The index comes last and
    // joins the halves, so a decode sets jobId only once all other fields were read.
    return xdr_int(xdrs, &head->valueB) && xdr_int(xdrs, &head->valueA) && id.number_(xdrs) &&
           xdr_int(xdrs, &head->valueC) && xdr_string(xdrs, &head->text1, JOBTEXT_MAX) &&
           xdr_string(xdrs, &head->text2, JOBTEXT_MAX) && xdr_var_string(xdrs, &req->text) &&
           id.index_(xdrs, hdr, kIndexVersion);
}

int xdrsize_rmbCluInfoReply(const rmbCluInfoReply *reply)
{
    if (reply == nullptr)
        return 0;
    // The count adds its 100 bytes per cluster even when the array is null. One cluster with 2
    // items and no pairs gives 116 + 288 + 100 = 504.
    int size = 16 + 100 * reply->numClusters;
    for (int i = 0; reply->clusters != nullptr && i < reply->numClusters; i++) {
        const rmbCluInfoEnt &c = reply->clusters[i];
        size += 144 * c.numItems;
        for (int j = 0; c.pairs != nullptr && j < c.numPairs; j++)
            size += xdrsize_stringPair(&c.pairs[j]) + 4;
    }
    return size + 100;
}

int xdrsize_rmbCluExtra(const rmbCluExtra *extra)
{
    if (extra == nullptr)
        return 0;
    int s = 4 + 4 + namedSize(extra->numNamedA, extra->namedA) + 4 +
            namedSize(extra->numNamedB, extra->namedB);
    // Both lists empty give 12, returned as 16.
    return round4(s) + 4;
}

int xdrsize_rmbCluInfoReplyEx(const rmbCluInfoReplyEx *reply)
{
    if (reply == nullptr)
        return 0;
    // Each part brings its own spare bytes: with no clusters and no names this is 116 + 16 = 132.
    return xdrsize_rmbCluInfoReply(&reply->reply) + xdrsize_rmbCluExtra(&reply->extra);
}
}
