// LIM codecs of the master location, the load and host-information requests, the load reply
// with its per-host load vectors, and the host-count records.
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrmisc.h"
#include "base/runtime/errors.h"

using namespace limrec;

namespace
{

// Codes load requests, load replies and host-count records. A load reply starts with its two
// counts, from which layOutLoadReply sizes one block for records, status words, values and names;
// the element codec then fills those places without allocating. That block, the index-name array
// and the host-count entries are process-wide, so a later decode of the same kind overwrites or
// frees what an earlier one returned. Only the host names of a load request belong to the caller
// and are released by the free direction.
constexpr int kFlagsVersion = 5;
constexpr int kFlags2Version = 13;
constexpr uint64_t kIndexNameBytes = QZ_NAME_MAX + 1;

// The load reply's block and its index-name array, which only grows.
DecodeStore loadStore;
// Shared by all decoded load replies: each decode rewrites its slots, and growing it may move it,
// so a pointer taken from an earlier reply must not be kept.
char **indexNames = nullptr;
int32_t indexNamesRoom = 0;

// The entry arrays of the two host-count records.
DecodeStore countListStore;
DecodeStore adjustStore;

// 11 indices give 2 words and 40 give 3. Both peers must agree, since the number is not sent.
int32_t statusWordsSent(int32_t nIndices)
{
    return nIndices / 32 + 2;
}

// The extra slot holds the null that ends the list, so 11 indices need 12 slots.
bool growIndexNames(int32_t nIndices)
{
    if (nIndices + 1 <= indexNamesRoom)
        return true;
    // The result goes into a local first: when realloc fails, the old array and its recorded room
    // remain valid.
    auto *grown = static_cast<char **>(
        realloc(indexNames, (static_cast<size_t>(nIndices) + 1) * sizeof(char *)));
    if (grown == nullptr)
        return false;
    indexNames = grown;
    indexNamesRoom = nIndices + 1;
    return true;
}

// Carves the decoded load reply's block: records, status words, load values, index names.
bool layOutLoadReply(loadReply *reply)
{
    const uint64_t hosts = static_cast<uint64_t>(reply->nHosts);
    const uint64_t n = static_cast<uint64_t>(reply->nIndices);
    // One word more than statusWordsSent codes, so a decoded host's last status word stays zero.
    const uint64_t statusWords = n / 32 + 3;
    const uint64_t recBytes = hosts * sizeof(hostLoad);
    const uint64_t statusBytes = hosts * statusWords * sizeof(int32_t);
    // Room for one row of values beyond the hosts. With 2 hosts and 11 indices, the status words
    // take 2 * 3 * 4 = 24 bytes and the values 3 * 11 * 4 = 132.
    const uint64_t valueBytes = (hosts + 1) * n * sizeof(float);
    const uint64_t nameBytes = n * kIndexNameBytes;
    auto *block =
        static_cast<char *>(loadStore.renew(recBytes + statusBytes + valueBytes + nameBytes));
    if (block == nullptr || !growIndexNames(reply->nIndices))
        return false;
    reply->hostLoads = reinterpret_cast<hostLoad *>(block);
    auto *status = reinterpret_cast<int32_t *>(block + recBytes);
    auto *values = reinterpret_cast<float *>(block + recBytes + statusBytes);
    char *names = block + recBytes + statusBytes + valueBytes;
    for (uint64_t i = 0; i < hosts; i++) {
        reply->hostLoads[i].status = status + i * statusWords;
        // Rows lie back to back: with 11 indices, host 1 starts at float 11.
        reply->hostLoads[i].li = values + i * n;
    }
    for (uint64_t i = 0; i < n; i++)
        indexNames[i] = names + i * kIndexNameBytes;
    indexNames[n] = nullptr;
    reply->indexNames = indexNames;
    return true;
}

// The entries of a host-count record: decoded into store's array of count entries.
int codeCountEntries(XDR *xdrs, hostCountEntry **entries, int32_t count, QZMHeader *hdr,
                     DecodeStore &store, bool noteNoMem)
{
    if (decoding(xdrs)) {
        // The previous record's entries are gone from here on, even if this decode fails.
        store.release();
        *entries = nullptr;
        // An entry is at least its length word, a name length and the count.
        if (!countFits(xdrs, count, 12))
            return 0;
        if (count > 0) {
            *entries = static_cast<hostCountEntry *>(
                store.renew(static_cast<uint64_t>(count) * sizeof(hostCountEntry)));
            if (*entries == nullptr) {
                if (noteNoMem)
                    qzerrno = QZE_NO_MEM;
                return 0;
            }
        }
    } else if (count > 0 && *entries == nullptr) {
        return !encoding(xdrs);
    }
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_arrayElement(xdrs, &(*entries)[i], hdr, xdrElemOf<xdr_hostCountEntry>, nullptr))
            return 0;
    }
    return 1;
}

} // namespace

extern "C" {

int xdr_hostAddrRec(XDR *xdrs, hostAddrRec *rec, QZMHeader *)
{
    if (freeing(xdrs))
        return 1;
    return codeText(xdrs, rec->hostName, QZ_HOSTNAME_MAX) && xdr_opaque4(xdrs, rec->addr) &&
           xdr_opaque2(xdrs, rec->port);
}

// The array is sized by numPrefs, not numHosts, and freeing uses the same field, so numPrefs must
// still hold the decoded count at that time.
int xdr_loadReq(XDR *xdrs, loadReq *req, QZMHeader *)
{
    if (freeing(xdrs))
        return codeTextArray(xdrs, &req->hostNames, req->numPrefs, QZ_HOSTNAME_MAX, false);
    // Cleared first, so that a failure in an earlier field leaves nothing for a later free to
    // follow.
    if (decoding(xdrs))
        req->hostNames = nullptr;
    return xdr_enum(xdrs, &req->ofWhat) && xdr_int(xdrs, &req->options) &&
           codeText(xdrs, req->spareName, QZ_NAME_MAX) && xdr_int(xdrs, &req->numHosts) &&
           codeText(xdrs, req->resReq, QZ_RESREQ_MAX) && xdr_int(xdrs, &req->numPrefs) &&
           codeTextArray(xdrs, &req->hostNames, req->numPrefs, QZ_HOSTNAME_MAX, false);
}

// Fills or sends vectors that the caller has already attached to the record; n comes from the
// reply, because the element does not carry it.
int xdr_hostLoad(XDR *xdrs, hostLoad *load, QZMHeader *, int32_t *nIndices)
{
    if (freeing(xdrs))
        return 1;
    if (nIndices == nullptr || *nIndices < 0)
        return 0;
    const int32_t n = *nIndices;
    // The vectors live in the reply's storage; there is nothing to code them from or into.
    if (load->status == nullptr || (n > 0 && load->li == nullptr))
        return 0;
    if (!codeText(xdrs, load->hostName, QZ_HOSTNAME_MAX) ||
        !codeWords(xdrs, load->status, statusWordsSent(n)))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        if (!xdr_float(xdrs, &load->li[i]))
            return 0;
    }
    return 1;
}

int xdr_loadReply(XDR *xdrs, loadReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    if (!xdr_int(xdrs, &reply->nHosts) || !xdr_int(xdrs, &reply->nIndices))
        return 0;
    const int32_t n = reply->nIndices;
    if (decoding(xdrs)) {
        reply->hostLoads = nullptr;
        reply->indexNames = nullptr;
        // Each host is at least its length word, a name length, its status words and values.
        uint64_t perHost = 8 + 4 * static_cast<uint64_t>(statusWordsSent(n)) + 4 * uint64_t(n);
        // n is checked first: a negative n makes perHost meaningless, but the short circuit then
        // keeps it from being used. With 11 indices a host needs at least 8 + 8 + 44 = 60 bytes.
        if (!countFits(xdrs, n, 4) || !countFits(xdrs, reply->nHosts, perHost) ||
            !layOutLoadReply(reply)) {
            loadStore.release();
            return 0;
        }
    } else if (n < 0 || reply->nHosts < 0 || (n > 0 && reply->indexNames == nullptr) ||
               (reply->nHosts > 0 && reply->hostLoads == nullptr)) {
        return 0;
    }
    bool ok = true;
    for (int32_t i = 0; ok && i < n; i++)
        ok = codeText(xdrs, reply->indexNames[i], QZ_NAME_MAX);
    int32_t nIndices = n;
    for (int32_t i = 0; ok && i < reply->nHosts; i++)
        ok = xdr_arrayElement(xdrs, &reply->hostLoads[i], hdr, xdrElemOf<xdr_hostLoad>, &nIndices);
    const int version = peerVersion(hdr);
    // Both flag words are always encoded. When decoding, a version 4 peer gives 0 for both,
    // version 5 to 12 only flags, and 13 onwards both.
    if (ok && decoding(xdrs) && version < kFlagsVersion)
        reply->flags = 0;
    else if (ok)
        ok = xdr_int(xdrs, &reply->flags);
    if (ok && decoding(xdrs) && version < kFlags2Version)
        reply->flags2 = 0;
    else if (ok)
        ok = xdr_u_int(xdrs, &reply->flags2);
    // The pointers are cleared along with the block they point into. The index-name array itself
    // is kept for the next decode.
    if (!ok && decoding(xdrs)) {
        loadStore.release();
        reply->hostLoads = nullptr;
        reply->indexNames = nullptr;
    }
    return ok ? 1 : 0;
}

int xdr_hostCountEntry(XDR *xdrs, hostCountEntry *entry, QZMHeader *)
{
    if (freeing(xdrs))
        return 1;
    return codeText(xdrs, entry->hostName, QZ_HOSTNAME_MAX) && xdr_int(xdrs, &entry->count);
}

// Has a store separate from xdr_loadAdjReq, so decoding one kind of record leaves the entries of
// the other valid.
int xdr_hostCountList(XDR *xdrs, hostCountList *list, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    return xdr_int(xdrs, &list->count) &&
           codeCountEntries(xdrs, &list->entries, list->count, hdr, countListStore, false);
}

int xdr_loadAdjReq(XDR *xdrs, loadAdjReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    // The text lies between the count and the entries on the wire, which is why codeCountEntries
    // is handed a count already coded. Here a failed allocation also sets qzerrno.
    return xdr_int(xdrs, &req->count) && codeText(xdrs, req->resReq, QZ_RESREQ_MAX) &&
           codeCountEntries(xdrs, &req->entries, req->count, hdr, adjustStore, true);
}
}
