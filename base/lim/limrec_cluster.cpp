// LIM codecs of the cluster configuration, the cluster-information request and reply, the
// inline-table cluster record and the cluster-name list.
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/lim/limrec.h"
#include "base/lim/limrec_codec.h"
#include "base/wire/xdrtext.h"

using namespace limrec;

namespace
{

// Each constant is the first peer version that sends a field. The gates apply to decoding only:
// encoding writes every field whatever the peer's version is.
constexpr int kArchVersion = 8;
constexpr int kManagersVersion = 3;
constexpr int kResBitsVersion = 4;
constexpr int kInlineTableVersion = 5;
constexpr int kAuxValueVersion = 6;
constexpr int kTypeBitsVersion = 8;
constexpr int kAuxTextVersion = 9;
constexpr int kAuxNamesVersion = 11;

// Each store backs the last decoded result of its kind, so pointers taken from one result go stale
// when the next one is decoded.
DecodeStore resTableStore;
DecodeStore clusterTableStore;
// The records of the last cluster-information reply and how many of them to release.
clusterInfoRec *clusterRecs = nullptr;
// Set together with clusterRecs, and only after a whole reply has decoded. Both are reset before
// the next decode starts, so a failed decode leaves nothing here to release twice.
int32_t clusterRecCount = 0;

// A field that a peer before version from does not send: decoding gives it def.
int codeIntFrom(XDR *xdrs, int32_t *value, int version, int from, int32_t def)
{
    // Nothing is read from the stream for a missing field. With from = 6, a version 5 peer yields
    // def and the next codec continues at the same position.
    if (decoding(xdrs) && version < from) {
        *value = def;
        return 1;
    }
    return xdr_int(xdrs, value);
}

int codeTextFrom(XDR *xdrs, char *buf, uint32_t max, int version, int from)
{
    // The text counterpart of codeIntFrom: a missing text becomes empty. buf needs max + 1 bytes,
    // as for the other text fields.
    if (decoding(xdrs) && version < from) {
        buf[0] = '\0';
        return 1;
    }
    return codeText(xdrs, buf, max);
}

int codeBitsFrom(XDR *xdrs, int32_t *nBits, int32_t **bits, int32_t limit, int version, int from)
{
    // A missing vector becomes a zero count with a null pointer, which the release code can pass
    // to free. limit caps the count of a vector that is present.
    if (decoding(xdrs) && version < from) {
        *nBits = 0;
        *bits = nullptr;
        return 1;
    }
    return codeBitVector(xdrs, nBits, bits, limit);
}

void freeManagers(int32_t *nManagers, int32_t **ids, char ***names)
{
    // The names go first because releasing them needs the count, which is cleared only at the end.
    freeTextArray(names, *nManagers);
    free(*ids);
    *ids = nullptr;
    *nManagers = 0;
}

// The managers: their count, then per manager its name and id.
int codeManagers(XDR *xdrs, int32_t *nManagers, int32_t **ids, char ***names, int version)
{
    if (freeing(xdrs)) {
        freeManagers(nManagers, ids, names);
        return 1;
    }
    // Both pointers are cleared before the first read, so that an early failure cannot leave stale
    // addresses for the caller's cleanup to free.
    if (decoding(xdrs)) {
        *ids = nullptr;
        *names = nullptr;
        if (version < kManagersVersion) {
            *nManagers = 0;
            return 1;
        }
    }
    if (!xdr_int(xdrs, nManagers))
        return 0;
    const int32_t n = *nManagers;
    if (decoding(xdrs)) {
        bool idsOk, namesOk;
        // A manager takes at least 8 bytes on the wire, a text length word and an id. A count of
        // 1000 therefore needs 8000 bytes left in the stream, and this is checked before any
        // memory is allocated.
        if (!countFits(xdrs, n, 8))
            return 0;
        *ids = static_cast<int32_t *>(callocRecords(n, sizeof(int32_t), false, &idsOk));
        *names = static_cast<char **>(callocRecords(n, sizeof(char *), false, &namesOk));
        // The flags, not the pointers, report an allocation failure. One array may have succeeded
        // while the other failed, so both are freed.
        if (!idsOk || !namesOk) {
            free(*ids);
            free(*names);
            *ids = nullptr;
            *names = nullptr;
            return 0;
        }
    } else if (n > 0 && (*ids == nullptr || *names == nullptr)) {
        return 0;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!codeVarText(xdrs, &(*names)[i]) || !xdr_int(xdrs, &(*ids)[i])) {
            if (decoding(xdrs)) {
                // Entry i counts as decoded because its name may have been allocated before its id
                // failed: a failure at i = 2 releases three names. The local count keeps the
                // release away from the entries that were not reached.
                int32_t decoded = i + 1;
                freeManagers(&decoded, ids, names);
            }
            return 0;
        }
    }
    return 1;
}

void releaseRec(clusterInfoRec *rec)
{
    // Clearing the pointers and counts makes a second release harmless. That happens when a record
    // fails to decode, releases itself, and is then covered again by freeClusterInfoRecs_.
    free(rec->resBits);
    free(rec->typeBits);
    free(rec->modelBits);
    rec->resBits = rec->typeBits = rec->modelBits = nullptr;
    rec->nResBits = rec->nTypeBits = rec->nModelBits = 0;
    freeManagers(&rec->nManagers, &rec->managerIds, &rec->managerNames);
}

int codeClusterRec(XDR *xdrs, clusterInfoRec *rec, int version)
{
    // This chain is the wire order, which differs from the order of the struct members. The
    // version gates never decrease along it (3, 4, 6, 8, 8, 9, 11, 11), so an older peer's record
    // simply ends early: from version 5 the last field read is resBits and the rest take defaults.
    // A new field belongs at the end with a gate no lower than the last.
    return codeText(xdrs, rec->clusterName, QZ_NAME_MAX) &&
           codeText(xdrs, rec->masterName, QZ_HOSTNAME_MAX) &&
           codeText(xdrs, rec->auxName0, QZ_NAME_MAX) && xdr_int(xdrs, &rec->status) &&
           xdr_int(xdrs, &rec->numServers) && xdr_int(xdrs, &rec->numClients) &&
           xdr_int(xdrs, &rec->auxValue1) && xdr_int(xdrs, &rec->resMask) &&
           xdr_int(xdrs, &rec->typeMask) && xdr_int(xdrs, &rec->modelMask) &&
           xdr_int(xdrs, &rec->auxValue2) && xdr_int(xdrs, &rec->auxValue3) &&
           xdr_int(xdrs, &rec->auxValue4) &&
           codeManagers(xdrs, &rec->nManagers, &rec->managerIds, &rec->managerNames, version) &&
           codeBitsFrom(xdrs, &rec->nResBits, &rec->resBits, INT32_MAX, version, kResBitsVersion) &&
           codeIntFrom(xdrs, &rec->auxValue5, version, kAuxValueVersion, 0) &&
           codeBitsFrom(xdrs, &rec->nTypeBits, &rec->typeBits, QZ_MAXTYPES, version,
                        kTypeBitsVersion) &&
           codeBitsFrom(xdrs, &rec->nModelBits, &rec->modelBits, QZ_MAXMODELS, version,
                        kTypeBitsVersion) &&
           codeTextFrom(xdrs, rec->auxText, QZ_AUXTEXT_MAX, version, kAuxTextVersion) &&
           codeTextFrom(xdrs, rec->auxName1, QZ_NAME_MAX, version, kAuxNamesVersion) &&
           codeTextFrom(xdrs, rec->auxName2, QZ_NAME_MAX, version, kAuxNamesVersion);
}

// Adapts codeTable to the element signature of xdr_arrayElement and ties the decoded names to the
// store of the cluster replies.
int clusterTableElem(XDR *xdrs, void *table, QZMHeader *, void *)
{
    return codeTable(xdrs, static_cast<shortInfoTable *>(table), clusterTableStore);
}

// The bit vectors of a cluster select names of the reply's table: none may count past it.
bool bitsWithinTable(const clusterInfoRec *rec, const shortInfoTable *table)
{
    // The codec has already capped the counts at the array sizes, but this test is tighter: with 5
    // types in the table, a record with 6 type bits is refused although 128 would fit the array.
    return rec->nTypeBits <= table->nTypes && rec->nModelBits <= table->nModels;
}

int decodeClusters(XDR *xdrs, clusterInfoReply *reply, QZMHeader *hdr)
{
    // A cluster is at least its length word, three name lengths and ten values.
    bool ok;
    // These are 14 words of 4 bytes, or 56. Fields that depend on the peer's version are not
    // counted, since an old peer leaves them out.
    if (!countFits(xdrs, reply->nClusters, 56))
        return 0;
    auto *recs = static_cast<clusterInfoRec *>(
        callocRecords(reply->nClusters, sizeof(clusterInfoRec), false, &ok));
    if (!ok)
        return 0;
    for (int32_t i = 0; i < reply->nClusters; i++) {
        if (!xdr_arrayElement(xdrs, &recs[i], hdr, xdrElemOf<xdr_clusterInfoRec>, nullptr) ||
            !bitsWithinTable(&recs[i], reply->table)) {
            // Record i is included because it may have decoded completely and failed only the
            // table check. If its own decoding failed, it is already empty.
            freeClusterInfoRecs_(recs, i + 1);
            return 0;
        }
    }
    // The reply and the process-wide pointer now share one array. It is published only here, so a
    // failed decode never exposes a partial list.
    reply->clusters = recs;
    clusterRecs = recs;
    clusterRecCount = reply->nClusters;
    return 1;
}

} // namespace

extern "C" {

int xdr_resItemInfo(XDR *xdrs, resItemInfo *item, QZMHeader *)
{
    // All members are inline, so there is nothing to release.
    if (freeing(xdrs))
        return 1;
    return codeText(xdrs, item->name, QZ_NAME_MAX) &&
           codeText(xdrs, item->description, QZ_RESDESC_MAX) && xdr_enum(xdrs, &item->valueType) &&
           xdr_enum(xdrs, &item->orderType) && xdr_int(xdrs, &item->flags) &&
           xdr_int(xdrs, &item->interval);
}

int xdr_qzInfo(XDR *xdrs, qzInfo *info, QZMHeader *hdr)
{
    // The resource table belongs to resTableStore and the rest is inline, so a release has nothing
    // to do.
    if (freeing(xdrs))
        return 1;
    if (!xdr_int(xdrs, &info->nRes))
        return 0;
    if (decoding(xdrs)) {
        // A resource row is at least its length word, two text lengths and four values.
        info->resTable = nullptr;
        // The minimum row is 7 words of 4 bytes, or 28.
        if (!countFits(xdrs, info->nRes, 28))
            return 0;
        // The size is computed in 64 bits so that a large count cannot wrap to a small allocation.
        info->resTable = static_cast<resItemInfo *>(
            resTableStore.renew(static_cast<uint64_t>(info->nRes) * sizeof(resItemInfo)));
        if (info->resTable == nullptr)
            return 0;
    } else if (info->nRes < 0 || (info->nRes > 0 && info->resTable == nullptr)) {
        return 0;
    }
    for (int32_t i = 0; i < info->nRes; i++) {
        if (!xdr_arrayElement(xdrs, &info->resTable[i], hdr, xdrElemOf<xdr_resItemInfo>, nullptr))
            return 0;
    }
    // The count is checked before the loop uses it as an index. Exactly 128 is accepted, because
    // the last row written is then 127; the model count below follows the same pattern.
    if (!xdr_int(xdrs, &info->nTypes) || info->nTypes < 0 || info->nTypes > QZ_MAXTYPES)
        return 0;
    for (int32_t i = 0; i < info->nTypes; i++) {
        if (!codeText(xdrs, info->hostTypes[i], QZ_NAME_MAX))
            return 0;
    }
    if (!xdr_int(xdrs, &info->nModels) || info->nModels < 0 || info->nModels > QZ_MAXMODELS)
        return 0;
    for (int32_t i = 0; i < info->nModels; i++) {
        if (!codeText(xdrs, info->hostModels[i], QZ_NAME_MAX))
            return 0;
    }
    // The first numIndices rows of the table are the load indices.
    if (!xdr_int(xdrs, &info->numUserIndices) || !xdr_int(xdrs, &info->numIndices) ||
        info->numIndices < 0 || info->numIndices > info->nRes || info->numUserIndices < 0 ||
        info->numUserIndices > info->numIndices)
        return 0;
    // The factors travel after the index counts, not beside the model names, so this loop cannot
    // be merged with the one that codes the names.
    for (int32_t i = 0; i < info->nModels; i++) {
        if (!xdr_float(xdrs, &info->cpuFactors[i]))
            return 0;
    }
    // Older peers end the record here. The defaults fill all the rows, not just the first nModels,
    // so no row keeps data from an earlier use of the record.
    if (decoding(xdrs) && peerVersion(hdr) < kArchVersion) {
        for (int32_t i = 0; i < QZ_MAXMODELS; i++) {
            info->hostArchs[i][0] = '\0';
            info->modelRefs[i] = 1;
        }
        return 1;
    }
    // All the architecture texts come first on the wire, then all the references, which is why
    // there are two loops.
    for (int32_t i = 0; i < info->nModels; i++) {
        if (!codeText(xdrs, info->hostArchs[i], QZ_ARCH_MAX))
            return 0;
    }
    for (int32_t i = 0; i < info->nModels; i++) {
        if (!xdr_int(xdrs, &info->modelRefs[i]))
            return 0;
    }
    return 1;
}

int xdr_clusterInfoReq(XDR *xdrs, clusterInfoReq *req, QZMHeader *)
{
    // The names are released through codeTextArray, which still needs req->count.
    if (freeing(xdrs)) {
        free(req->resReq);
        req->resReq = nullptr;
        return codeTextArray(xdrs, &req->clusterNames, req->count, QZ_NAME_MAX, false);
    }
    // On decoding, xdr_string allocates the text only when the pointer is null; otherwise it would
    // write into whatever the pointer addresses.
    if (decoding(xdrs)) {
        req->resReq = nullptr;
        req->clusterNames = nullptr;
    }
    if (xdr_string(xdrs, &req->resReq, QZ_RESREQ_MAX) && xdr_int(xdrs, &req->count) &&
        xdr_int(xdrs, &req->options) &&
        codeTextArray(xdrs, &req->clusterNames, req->count, QZ_NAME_MAX, false))
        return 1;
    // The requirement text may already be allocated when a later field fails.
    if (decoding(xdrs)) {
        free(req->resReq);
        req->resReq = nullptr;
    }
    return 0;
}

int xdr_clusterInfoRec(XDR *xdrs, clusterInfoRec *rec, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseRec(rec);
        return 1;
    }
    // The old pointers are dropped without being freed, so a record that still owns vectors must
    // be released before it is decoded into again.
    if (decoding(xdrs)) {
        rec->resBits = rec->typeBits = rec->modelBits = nullptr;
        rec->nResBits = rec->nTypeBits = rec->nModelBits = 0;
        rec->managerIds = nullptr;
        rec->managerNames = nullptr;
        rec->nManagers = 0;
    }
    if (codeClusterRec(xdrs, rec, peerVersion(hdr)))
        return 1;
    if (decoding(xdrs))
        releaseRec(rec);
    return 0;
}

int xdr_clusterInfoReply(XDR *xdrs, clusterInfoReply *reply, QZMHeader *hdr)
{
    // Decoded records stay owned by clusterRecs until the next decode, so a release through the
    // codec leaves them alone.
    if (freeing(xdrs))
        return 1;
    if (decoding(xdrs)) {
        // Decoding a new reply invalidates the records of the previous one, even if the new decode
        // then fails.
        freeClusterInfoRecs_(clusterRecs, clusterRecCount);
        clusterRecs = nullptr;
        clusterRecCount = 0;
        reply->clusters = nullptr;
    }
    // The caller must supply the table. It is coded ahead of the records because decodeClusters
    // checks their bit counts against it.
    if (!xdr_int(xdrs, &reply->nClusters) || reply->nClusters < 0 || reply->table == nullptr ||
        !xdr_arrayElement(xdrs, reply->table, hdr, clusterTableElem, nullptr))
        return 0;
    if (decoding(xdrs))
        return decodeClusters(xdrs, reply, hdr);
    if (reply->nClusters > 0 && reply->clusters == nullptr)
        return 0;
    for (int32_t i = 0; i < reply->nClusters; i++) {
        if (!xdr_arrayElement(xdrs, &reply->clusters[i], hdr, xdrElemOf<xdr_clusterInfoRec>,
                              nullptr))
            return 0;
    }
    return 1;
}

int xdr_clusterInfoFull(XDR *xdrs, clusterInfoFull *rec, QZMHeader *hdr)
{
    const int version = peerVersion(hdr);
    if (freeing(xdrs)) {
        // The table's name block is not freed here, since it lives in storage shared by decodes.
        // Only what this record owns is released.
        free(rec->resBits);
        free(rec->typeBits);
        free(rec->modelBits);
        rec->resBits = rec->typeBits = rec->modelBits = nullptr;
        freeTextArray(&rec->typeNames, rec->nTypeNames);
        return codeManagers(xdrs, &rec->nManagers, &rec->managerIds, &rec->managerNames, version);
    }
    if (decoding(xdrs)) {
        rec->resBits = rec->typeBits = rec->modelBits = nullptr;
        rec->managerIds = nullptr;
        rec->managerNames = nullptr;
        rec->typeNames = nullptr;
        rec->nManagers = 0;
    }
    // The start matches the cluster record, except that nTypeNames is the eighth of the ten
    // values.
    bool ok =
        codeText(xdrs, rec->clusterName, QZ_NAME_MAX) &&
        codeText(xdrs, rec->masterName, QZ_HOSTNAME_MAX) &&
        codeText(xdrs, rec->auxName0, QZ_NAME_MAX) && xdr_int(xdrs, &rec->status) &&
        xdr_int(xdrs, &rec->numServers) && xdr_int(xdrs, &rec->numClients) &&
        xdr_int(xdrs, &rec->auxValue1) && xdr_int(xdrs, &rec->resMask) &&
        xdr_int(xdrs, &rec->typeMask) && xdr_int(xdrs, &rec->modelMask) &&
        xdr_int(xdrs, &rec->nTypeNames) && xdr_int(xdrs, &rec->auxValue2) &&
        xdr_int(xdrs, &rec->auxValue3) &&
        codeManagers(xdrs, &rec->nManagers, &rec->managerIds, &rec->managerNames, version) &&
        codeBitsFrom(xdrs, &rec->nResBits, &rec->resBits, INT32_MAX, version, kResBitsVersion) &&
        codeIntFrom(xdrs, &rec->auxValue5, version, kAuxValueVersion, 0);
    // The table is gated at 5 although it follows auxValue5, gated at 6: a version 5 peer sends
    // the table but not the value. Before version 5 typeNames stays null while nTypeNames keeps
    // the received number, so test the pointer and not the count.
    if (ok && decoding(xdrs) && version < kInlineTableVersion) {
        memset(&rec->table, 0, sizeof rec->table);
    } else if (ok) {
        ok = xdr_shortInfoTable(xdrs, &rec->table, hdr) &&
             codeTextArray(xdrs, &rec->typeNames, rec->nTypeNames, QZ_NAME_MAX, false);
    }
    ok = ok &&
         codeBitsFrom(xdrs, &rec->nTypeBits, &rec->typeBits, QZ_MAXTYPES, version,
                      kTypeBitsVersion) &&
         codeBitsFrom(xdrs, &rec->nModelBits, &rec->modelBits, QZ_MAXMODELS, version,
                      kTypeBitsVersion) &&
         codeTextFrom(xdrs, rec->auxName1, QZ_NAME_MAX, version, kAuxTextVersion) &&
         codeTextFrom(xdrs, rec->auxName2, QZ_NAME_MAX, version, kAuxNamesVersion);
    // The partial record is released by calling this codec again with a temporary stream. Only
    // x_op needs setting, because the freeing branch reads and writes no data.
    if (!ok && decoding(xdrs)) {
        XDR release{};
        release.x_op = XDR_FREE;
        xdr_clusterInfoFull(&release, rec, hdr);
    }
    return ok ? 1 : 0;
}

int xdr_clusterNameList(XDR *xdrs, clusterNameList *list, QZMHeader *)
{
    if (freeing(xdrs)) {
        // The count is cleared only afterwards, because the release needs it.
        codeTextArray(xdrs, &list->names, list->count, QZ_NAME_MAX, false);
        list->count = 0;
        return 1;
    }
    // The order matters: the array codec receives the count by value, so the count must have been
    // decoded first.
    return xdr_int(xdrs, &list->count) &&
           codeTextArray(xdrs, &list->names, list->count, QZ_NAME_MAX, false);
}

void freeClusterInfoRecs_(clusterInfoRec *recs, int count)
{
    // A null array is normal here: the first reply decoded in a process has no predecessor to
    // release.
    if (recs == nullptr)
        return;
    for (int i = 0; i < count; i++)
        releaseRec(&recs[i]);
    free(recs);
}
}
