// Remote-cluster records: the cluster names of request 24, the remote-cluster reply with its
// process-wide storage and the extended part that peers of version 11 and later send.
#include "batch/api/clusterrec.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"
#include "base/runtime/log.h"

using namespace qzbrec;

namespace
{

// Elements and names take at least their length words and their fixed words.
constexpr uint64_t kNameMinWire = 4;
// The element's length word, two string length words and two ints: 5 * 4 = 20 bytes for an item
// with empty names.
constexpr uint64_t kItemMinWire = 20;
constexpr uint64_t kPairMinWire = 12;
// Element length word, name length word and item count. The pair count is left out because peers
// before version 17 do not send it.
constexpr uint64_t kClusterMinWire = 12;
constexpr uint64_t kNamedMinWire = 12;
constexpr int kPairsVersion = 17;
constexpr int kExtraVersion = 11;

// The names of the last decoded request.
struct NameStore {
    char **names = nullptr;
    int32_t count = 0;
};

// The clusters of the last decoded reply.
struct ClusterStore {
    rmbCluInfoEnt *recs = nullptr;
    int32_t count = 0;
};

NameStore &nameStore()
{
    static NameStore s;
    return s;
}

ClusterStore &clusterStore()
{
    static ClusterStore s;
    return s;
}

// Resets the pointer and the count together, so calling it on an empty store, or twice in a row,
// does nothing.
void releaseNames()
{
    NameStore &s = nameStore();
    for (int32_t i = 0; s.names != nullptr && i < s.count; i++)
        freeText(&s.names[i]);
    free(s.names);
    s.names = nullptr;
    s.count = 0;
}

void releaseClusters()
{
    ClusterStore &s = clusterStore();
    // The free branch of xdr_rmbCluInfoEnt returns before it looks at the header, so a zeroed
    // stream with x_op set and a null header are enough. A change that reads hdr earlier there
    // would break this call.
    XDR release{};
    release.x_op = XDR_FREE;
    for (int32_t i = 0; s.recs != nullptr && i < s.count; i++)
        xdr_rmbCluInfoEnt(&release, &s.recs[i], nullptr);
    free(s.recs);
    s.recs = nullptr;
    s.count = 0;
}

void releasePairs(rmbCluInfoEnt *ent)
{
    for (int32_t i = 0; ent->pairs != nullptr && i < ent->numPairs; i++) {
        freeText(&ent->pairs[i].first);
        freeText(&ent->pairs[i].second);
    }
    free(ent->pairs);
    ent->pairs = nullptr;
    ent->numPairs = 0;
}

void releaseItems(rmbCluInfoEnt *ent)
{
    for (int32_t i = 0; ent->items != nullptr && i < ent->numItems; i++) {
        freeText(&ent->items[i].name1);
        freeText(&ent->items[i].name2);
    }
    free(ent->items);
    ent->items = nullptr;
    ent->numItems = 0;
}

void releaseNamed(int32_t *count, namedCount **entries)
{
    for (int32_t i = 0; *entries != nullptr && i < *count; i++)
        freeText(&(*entries)[i].name);
    free(*entries);
    *entries = nullptr;
    *count = 0;
}

// Codes the pairs as the last part of a cluster. Running out of memory is logged, other failures
// are silent; both return 0.
int codePairs(XDR *xdrs, rmbCluInfoEnt *ent, QZMHeader *hdr)
{
    bool allocFailed = false;
    if (codeCountedElements<stringPair, xdr_stringPair>(xdrs, hdr, &ent->numPairs, &ent->pairs,
                                                        kPairMinWire, true, &allocFailed))
        return 1;
    if (allocFailed)
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_rmbCluInfoEnt", "calloc");
    // Pairs read so far are dropped on a failed decode, while on encode they belong to the caller
    // and stay. The cluster's name and items are left for whoever releases the whole record.
    if (decoding(xdrs))
        releasePairs(ent);
    return 0;
}

} // namespace

extern "C" {

int xdr_rmbCluNameList(XDR *xdrs, clusterNameList *list, QZMHeader *)
{
    if (list == nullptr)
        return 0;
    // Frees the process-wide names, not what list->names points to, so freeing one list also ends
    // the names that the latest decode handed out through another list.
    if (freeing(xdrs)) {
        releaseNames();
        list->names = nullptr;
        list->count = 0;
        return 1;
    }
    if (!xdr_int(xdrs, &list->count))
        return 0;
    if (decoding(xdrs)) {
        list->names = nullptr;
        if (!countFits(xdrs, list->count, kNameMinWire)) {
            list->count = 0;
            return 0;
        }
        // A decoded count of 0 leaves list->names null and does not touch the store; earlier names
        // stay there until a non-empty decode or a free.
        if (list->count > 0) {
            releaseNames();
            bool ok;
            NameStore &s = nameStore();
            s.names = allocItems<char *>(list->count, &ok);
            if (!ok) {
                list->count = 0;
                return 0;
            }
            // The store takes the count before the first name is read. A decode that fails at name
            // 3 of 5 therefore leaves its names in the store, where the next release finds them.
            s.count = list->count;
            list->names = s.names;
        }
    } else if (list->count < 0 || (list->count > 0 && list->names == nullptr)) {
        return 0;
    }
    for (int32_t i = 0; i < list->count; i++) {
        if (!xdr_var_string(xdrs, &list->names[i]))
            return 0;
    }
    return 1;
}

int xdr_rmbCluItem(XDR *xdrs, rmbCluItem *item, QZMHeader *)
{
    if (item == nullptr)
        return 0;
    return xdr_var_string(xdrs, &item->name1) && xdr_var_string(xdrs, &item->name2) &&
           xdr_int(xdrs, &item->value1) && xdr_int(xdrs, &item->value2);
}

int xdr_rmbCluInfoEnt(XDR *xdrs, rmbCluInfoEnt *ent, QZMHeader *hdr)
{
    if (ent == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeText(&ent->clusterName);
        releaseItems(ent);
        releasePairs(ent);
        return 1;
    }
    if (!xdr_var_string(xdrs, &ent->clusterName) ||
        !codeCountedElements<rmbCluItem, xdr_rmbCluItem>(xdrs, hdr, &ent->numItems, &ent->items,
                                                         kItemMinWire, true))
        return 0;
    // The version matters to a decode alone: encoding writes the pairs whatever the peer's version
    // is.
    if (encoding(xdrs) || hdrPeerVersion_(hdr) >= kPairsVersion)
        return codePairs(xdrs, ent, hdr);
    // An older peer sent nothing here; cleared fields let releasePairs walk the record later
    // without touching stale pointers.
    ent->numPairs = 0;
    ent->pairs = nullptr;
    return 1;
}

int xdr_rmbCluInfoReply(XDR *xdrs, rmbCluInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (!encoding(xdrs)) {
        // Runs before the new count is read, so pointers from the previous reply are dead even
        // when this decode fails. Encoding must skip it, since the clusters being sent may be the
        // stored ones.
        releaseClusters();
        reply->clusters = nullptr;
        if (freeing(xdrs)) {
            reply->numClusters = 0;
            return 1;
        }
    }
    if (!xdr_int(xdrs, &reply->numClusters))
        return 0;
    if (decoding(xdrs)) {
        ClusterStore &s = clusterStore();
        bool ok = countFits(xdrs, reply->numClusters, kClusterMinWire);
        // Allocation is tried once the count has passed the size check. Either failure ends in the
        // branch below, which reports no clusters to the caller.
        if (ok)
            s.recs = allocItems<rmbCluInfoEnt>(reply->numClusters, &ok);
        if (!ok) {
            reply->numClusters = 0;
            return 0;
        }
        // Set before the elements are decoded, so that after a failure partway the next
        // releaseClusters still walks the whole array.
        s.count = reply->numClusters;
        reply->clusters = s.recs;
    } else if (reply->numClusters < 0 || (reply->numClusters > 0 && reply->clusters == nullptr)) {
        return 0;
    }
    for (int32_t i = 0; i < reply->numClusters; i++) {
        if (!xdr_arrayElement(xdrs, &reply->clusters[i], hdr, xdrElemOf<xdr_rmbCluInfoEnt>,
                              nullptr))
            return 0;
    }
    return 1;
}

int xdr_namedCount(XDR *xdrs, namedCount *entry, QZMHeader *)
{
    if (entry == nullptr)
        return 0;
    return xdr_var_string(xdrs, &entry->name) && xdr_int(xdrs, &entry->count);
}

int xdr_rmbCluExtra(XDR *xdrs, rmbCluExtra *extra, QZMHeader *hdr)
{
    if (extra == nullptr)
        return 0;
    if (freeing(xdrs)) {
        releaseNamed(&extra->numNamedA, &extra->namedA);
        releaseNamed(&extra->numNamedB, &extra->namedB);
        return 1;
    }
    // Zeroed before the version test, so an older peer's record comes out as value 0 with two
    // empty lists and can be freed like a full one.
    if (decoding(xdrs))
        memset(extra, 0, sizeof *extra);
    if (hdrPeerVersion_(hdr) < kExtraVersion)
        return 1;
    // The order is the wire order. If list B fails, list A is not released here, so the caller
    // still has to run the free direction on the record after a 0.
    return xdr_int(xdrs, &extra->extraValue) &&
           codeCountedElements<namedCount, xdr_namedCount>(xdrs, hdr, &extra->numNamedA,
                                                           &extra->namedA, kNamedMinWire, true) &&
           codeCountedElements<namedCount, xdr_namedCount>(xdrs, hdr, &extra->numNamedB,
                                                           &extra->namedB, kNamedMinWire, true);
}

int xdr_rmbCluInfoReplyEx(XDR *xdrs, rmbCluInfoReplyEx *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    // A failed reply leaves an extended part that a free can still walk.
    if (decoding(xdrs))
        memset(&reply->extra, 0, sizeof reply->extra);
    // In the free direction the first call returns 1, so the chain goes on to the extended part.
    // The clusters freed are the process-wide ones; the named counts are the record's own.
    return xdr_rmbCluInfoReply(xdrs, &reply->reply, hdr) &&
           xdr_rmbCluExtra(xdrs, &reply->extra, hdr);
}
}
