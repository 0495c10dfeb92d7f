// The batch host record and the host reply with its process-wide storage; the host reply that
// carries the group list as well.
#include "batch/api/hostrec.h"

#include <cstdlib>

#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"
#include "base/runtime/log.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/qzberr.h"

using namespace qzbrec;

namespace
{

// A host element takes at least its length word, the name, CPU factor and windows words, nine
// ints, then per bit word two ints and per load index two floats.
constexpr uint64_t kHostMinWire = 52;
constexpr size_t kNameBuf = QZB_HOST_NAME_MAX + 1;
// One buffer per host holds both texts: the name at offset 0, the windows at kNameBuf, each with
// room for its terminator.
constexpr size_t kTextsBuf = kNameBuf + QZB_WINDOWS_MAX + 1;

inline int32_t bitWords(int32_t nIdx)
{
    // At least one word, and one more at each multiple of 32: 0 and 31 give 1, 32 gives 2.
    // Allocation, the wire-size check and the codec all use this count, so they must change
    // together.
    return nIdx / 32 + 1;
}

int logFailed(const char *call)
{
    // Returns 0 so that a codec can log and fail in one return statement.
    qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_hostInfoEnt", call);
    return 0;
}

// The decoded hosts live here until the next decode of a host reply, with the arrays every
// decode allocates anew.
struct HostStore : ReplyStore<hostInfoEnt> {
    float *used = nullptr;
    float *real = nullptr;
    int32_t *schedBits = nullptr;
    int32_t *stopBits = nullptr;
};

HostStore &store()
{
    static HostStore s;
    return s;
}

void releaseRecords(HostStore &s)
{
    // The comments are separate heap texts, so they go before the records that point to them.
    for (int32_t i = 0; i < s.count; i++)
        freeText(&s.recs[i].adminActionComment);
    s.releaseRecords();
}

void releasePerDecode(HostStore &s)
{
    free(s.used);
    free(s.real);
    free(s.schedBits);
    free(s.stopBits);
    // Cleared because prepareStore and releaseStore may both come here for the same store.
    s.used = nullptr;
    s.real = nullptr;
    s.schedBits = nullptr;
    s.stopBits = nullptr;
}

bool prepareStore(HostStore &s, int32_t n, int32_t nIdx)
{
    // Only a store that must grow drops its records. Otherwise they are reused, and
    // xdr_hostInfoEnt frees each old comment as it decodes over it.
    if (s.count < n)
        releaseRecords(s);
    if (!s.reserveRecords(n, kTextsBuf, [](hostInfoEnt &h, char *buf) {
            h.hostName = buf;
            h.dispatchWindows = buf + kNameBuf;
        }))
        return false;
    if (n == 0)
        return true;
    // Widened before multiplying: 70000 hosts with 40000 indices would overflow 32 bits.
    int64_t floats = int64_t{n} * nIdx;
    if (!s.reserveFloats(floats))
        return false;
    releasePerDecode(s);
    bool ok[4];
    s.used = allocItems<float>(floats, &ok[0]);
    s.real = allocItems<float>(floats, &ok[1]);
    s.schedBits = allocItems<int32_t>(int64_t{n} * bitWords(nIdx), &ok[2]);
    s.stopBits = allocItems<int32_t>(int64_t{n} * bitWords(nIdx), &ok[3]);
    // All four allocations are tried before the test, so one release covers whichever of them
    // succeeded.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3]) {
        releasePerDecode(s);
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        hostInfoEnt &h = s.recs[i];
        // Each host gets its own slice of the shared arrays. With 40 indices, host 3 starts at
        // float 120 and, at two bit words per host, at word 6.
        int64_t at = int64_t{i} * nIdx;
        h.loadSched = s.schedOf(i, nIdx);
        h.loadStop = s.stopOf(i, nIdx);
        h.loadUsed = nIdx > 0 ? s.used + at : nullptr;
        h.realLoad = nIdx > 0 ? s.real + at : nullptr;
        h.loadSchedBits = s.schedBits + int64_t{i} * bitWords(nIdx);
        h.loadStopBits = s.stopBits + int64_t{i} * bitWords(nIdx);
    }
    return true;
}

void releaseStore(HostStore &s)
{
    releaseRecords(s);
    releasePerDecode(s);
    s.releaseFloats();
}

int decodeHosts(XDR *xdrs, batchHostInfoReply *reply, QZMHeader *hdr)
{
    int32_t n = reply->numHosts;
    int32_t nIdx = reply->nIdx;
    // Checked before anything is allocated, so a count the stream cannot hold is refused early.
    // With 11 indices a host needs at least 52 + 8 + 88 = 148 bytes. The negative test on nIdx
    // comes first because the sizes are then cast to unsigned.
    if (n < 0 || nIdx < 0 ||
        !countFits(xdrs, n, kHostMinWire + 8 * uint64_t(bitWords(nIdx)) + 8 * uint64_t(nIdx))) {
        reply->numHosts = 0;
        return 0;
    }
    HostStore &s = store();
    if (!prepareStore(s, n, nIdx)) {
        reply->numHosts = 0;
        qzberrno = QZBE_NO_MEM;
        return 0;
    }
    reply->hosts = n > 0 ? s.recs : nullptr;
    for (int32_t i = 0; i < n; i++) {
        if (!xdr_arrayElement(xdrs, &s.recs[i], hdr, xdrElemOf<xdr_hostInfoEnt>, &reply->nIdx))
            return 0;
    }
    return 1;
}

} // namespace

extern "C" {

int xdr_hostInfoEnt(XDR *xdrs, hostInfoEnt *hp, QZMHeader *hdr, int32_t *nIdx)
{
    if (hp == nullptr)
        return 0;
    // Only the comment is freed here; the name, windows and load arrays belong to whoever supplied
    // them, which for a decoded reply is the store.
    if (freeing(xdrs)) {
        freeText(&hp->adminActionComment);
        return 1;
    }
    // The caller's index count wins over the record's own, and decoding stores it in the record.
    // The load arrays must hold that many floats, and the bit arrays bitWords(n) words.
    int32_t n = nIdx != nullptr ? *nIdx : hp->nIdx;
    if (n < 0 || !countFits(xdrs, n, 8))
        return 0;
    if (decoding(xdrs)) {
        // Decoding writes into text buffers that must already be attached; prepareStore does this
        // for replies.
        if (hp->hostName == nullptr || hp->dispatchWindows == nullptr)
            return 0;
        hp->hostName[0] = '\0';
        hp->dispatchWindows[0] = '\0';
        freeText(&hp->adminActionComment);
        hp->nIdx = n;
    }
    int v = hdrPeerVersion_(hdr);
    if (!codeBoundText(xdrs, hp->hostName, QZB_HOST_NAME_MAX) || !xdr_float(xdrs, &hp->cpuFactor) ||
        !codeBoundText(xdrs, hp->dispatchWindows, QZB_WINDOWS_MAX) ||
        !xdr_int(xdrs, &hp->jlPerUser) || !xdr_int(xdrs, &hp->numSlots) ||
        !xdr_int(xdrs, &hp->numJobs) || !xdr_int(xdrs, &hp->numRun) ||
        !xdr_int(xdrs, &hp->numSsusp) || !xdr_int(xdrs, &hp->numUsusp) ||
        !xdr_int(xdrs, &hp->status) || !xdr_int(xdrs, &hp->attrWord) ||
        !xdr_int(xdrs, &hp->migrationThreshold) ||
        !codeIntPairs(xdrs, hp->loadSchedBits, hp->loadStopBits, bitWords(n)) ||
        !codeFloatPairs(xdrs, hp->loadSched, hp->loadStop, n))
        return 0;
    // Encoding writes these fields whatever the peer's version; only decoding skips them for peers
    // below 4, and then the slices set by prepareStore are replaced with null.
    if (encoding(xdrs) || v >= 4) {
        if (!codeFloatPairs(xdrs, hp->loadUsed, hp->realLoad, n) ||
            !xdr_int(xdrs, &hp->numReserved))
            return 0;
    } else {
        hp->loadUsed = nullptr;
        hp->realLoad = nullptr;
        hp->numReserved = 0;
    }
    if ((encoding(xdrs) || v >= 11) &&
        (!codeFloats(xdrs, hp->extraFloatsA, 4) || !xdr_float(xdrs, &hp->maxAvail)))
        return logFailed(" xdr_float");
    // Unlike the two tests above, this one also applies to encoding: for a version 12 peer the
    // record ends here in both directions.
    if (v < 13)
        return 1;
    if (!codeFloats(xdrs, hp->extraFloatsB, 2))
        return logFailed(" xdr_float");
    if (!xdr_var_string(xdrs, &hp->adminActionComment))
        return logFailed(" xdr_var_string");
    return 1;
}

int xdr_batchHostInfoReply(XDR *xdrs, batchHostInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // This frees the process-wide store, not just this reply's share, so the hosts of any
        // other decoded reply become invalid too.
        releaseStore(store());
        reply->hosts = nullptr;
        reply->numHosts = 0;
        return 1;
    }
    if (!xdr_int(xdrs, &reply->numHosts) || !xdr_int(xdrs, &reply->badHost) ||
        !xdr_int(xdrs, &reply->nIdx))
        return 0;
    if (decoding(xdrs)) {
        if (!decodeHosts(xdrs, reply, hdr))
            return 0;
    } else {
        if (reply->numHosts < 0 || (reply->numHosts > 0 && reply->hosts == nullptr))
            return 0;
        for (int32_t i = 0; i < reply->numHosts; i++) {
            // Every host is encoded with the reply's nIdx, not its own, so its arrays must be at
            // least that long.
            if (!xdr_arrayElement(xdrs, &reply->hosts[i], hdr, xdrElemOf<xdr_hostInfoEnt>,
                                  &reply->nIdx))
                return 0;
        }
    }
    if (encoding(xdrs) || hdrPeerVersion_(hdr) >= 5)
        return xdr_int(xdrs, &reply->flags);
    reply->flags = 0;
    return 1;
}

int xdr_hostInfoGroupReply(XDR *xdrs, hostInfoGroupReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // Contents go before the containers that lead to them. The containers are passed to
        // free(), so they must come from the heap, as those made by decoding do.
        if (reply->hostReply != nullptr)
            xdr_batchHostInfoReply(xdrs, reply->hostReply, hdr);
        if (reply->groupList != nullptr)
            xdr_groupInfoReply(xdrs, reply->groupList, hdr);
        free(reply->hostReply);
        free(reply->groupList);
        reply->hostReply = nullptr;
        reply->groupList = nullptr;
        return 1;
    }
    // Decoding overwrites both pointers with new containers, so a reply used before must be
    // released first.
    if (decoding(xdrs)) {
        bool ok1, ok2;
        reply->hostReply = allocItems<batchHostInfoReply>(1, &ok1);
        reply->groupList = allocItems<groupInfoReply>(1, &ok2);
        if (!ok1 || !ok2) {
            free(reply->hostReply);
            free(reply->groupList);
            reply->hostReply = nullptr;
            reply->groupList = nullptr;
            return 0;
        }
    } else if (reply->hostReply == nullptr || reply->groupList == nullptr) {
        return 0;
    }
    // Hosts precede groups on the wire, and a failure in the hosts leaves the groups unread. Both
    // containers stay allocated after a failed decode until a freeing pass releases them.
    return xdr_batchHostInfoReply(xdrs, reply->hostReply, hdr) &&
           xdr_groupInfoReply(xdrs, reply->groupList, hdr);
}
}
