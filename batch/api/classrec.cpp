// The counter-group and class reply readers: whole reply bodies into process-wide storage, the
// class records' attachments, and the pool figures merged into them.
#include "batch/api/classrec.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "batch/api/classindex.h"
#include "batch/api/qzberr.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// The limit given to counter groups from peers below version 19, whose replies carry none.
constexpr int32_t kNoLimit = 2147483647;
// These counters come from peers of every version. The ones from index 8 up to CLASS_COUNTERS are
// on the wire only from version 19.
constexpr int kBaseCounters = 8;
// Smallest records on the wire: a counter group (two empty texts, eight counters) and a class
// record (an empty name, a float, three empty texts, eight counters, the term count, a float).
constexpr uint32_t kGroupWire = 40;
// With 4 bytes per item, the least a class record can take is 4 for the name, 4 for the float, 12
// for three texts, 32 for eight counters, 4 for the term count and 4 for the last float, 60 in
// all.
constexpr uint32_t kClassWire = 60;
// Five integers and an empty text, 4 bytes each. The optional value5 is not counted, because this
// must stay a lower bound.
constexpr uint32_t kTermWire = 24;
constexpr uint32_t kAttachWire = 8;

// The records of the latest reply of one kind. They belong to the store, so pointers given to a
// caller die when the same reader is called again.
template <class R> struct Store {
    R *recs = nullptr;
    int32_t count = 0;
};

Store<counterGroupEnt> &groups()
{
    static Store<counterGroupEnt> s;
    return s;
}

Store<classInfoEnt> &classes()
{
    static Store<classInfoEnt> s;
    return s;
}

// Also runs on a partly read reply, so records that were not reached must hold null texts; the
// array has to come zeroed from its allocation.
void releaseGroups()
{
    Store<counterGroupEnt> &s = groups();
    for (int32_t i = 0; s.recs != nullptr && i < s.count; i++) {
        counterGroupEnt &g = s.recs[i];
        for (char **t : {&g.groupText, &g.groupName, &g.groupText3, &g.groupText2})
            freeText(t);
    }
    free(s.recs);
    s = {};
}

// Also releases the pair, so a record is left with neither. Both are tested or freed as null,
// which makes a second call harmless.
void freeAttachment(classInfoEnt &c)
{
    if (c.attachment != nullptr) {
        freeText(&c.attachment->attachName);
        freeText(&c.attachment->attachText);
        freeText(&c.attachment->attachExtra);
        free(c.attachment);
        c.attachment = nullptr;
    }
    c.attachText = nullptr; // the attachment's own text, released with it
    free(c.attachPair);
    c.attachPair = nullptr;
}

void releaseClass(classInfoEnt &c)
{
    for (char **t : {&c.name, &c.text1, &c.text2, &c.text3, &c.text4})
        freeText(t);
    // Trusts numTerms to match the array, which is why readClass sets it back to 0 when it has no
    // array to go with it.
    for (int32_t k = 0; c.terms != nullptr && k < c.numTerms; k++)
        freeText(&c.terms[k].termText);
    free(c.terms);
    c.terms = nullptr;
    freeAttachment(c);
    // The figures own their texts, separately from the pool list they were merged from.
    for (int32_t k = 0; c.poolFigures != nullptr && k < c.numPoolFigures; k++) {
        freeText(&c.poolFigures[k].poolName);
        freeText(&c.poolFigures[k].poolText2);
    }
    free(c.poolFigures);
    c.poolFigures = nullptr;
    c.numPoolFigures = 0;
}

void releaseClasses()
{
    Store<classInfoEnt> &s = classes();
    for (int32_t i = 0; s.recs != nullptr && i < s.count; i++)
        releaseClass(s.recs[i]);
    free(s.recs);
    s = {};
}

// Codes the half-open range from..to, so 0 to 8 and then 8 to CLASS_COUNTERS cover the array
// without overlap.
bool codeCounters(XDR *x, int32_t *counters, int from, int to)
{
    for (int k = from; k < to; k++) {
        if (!codeInt(x, &counters[k]))
            return false;
    }
    return true;
}

// Reads as much as the peer's version sends. A version 16 group gets an empty groupText2 and no
// limit; version 18 sends groupText2 but still gets 2147483647 as its limit; from version 19 the
// limit, groupText3 and the remaining counters follow.
bool readGroup(XDR *x, counterGroupEnt &g, int v)
{
    if (!xdr_var_string(x, &g.groupName) || !xdr_var_string(x, &g.groupText) ||
        !codeCounters(x, g.counters, 0, kBaseCounters))
        return false;
    if (v < 17) {
        if (!setEmpty(&g.groupText2))
            return false;
    } else if (!xdr_var_string(x, &g.groupText2)) {
        return false;
    }
    if (v < 19) {
        g.limitValue = kNoLimit;
        return true;
    }
    return codeInt(x, &g.limitValue) && xdr_var_string(x, &g.groupText3) &&
           codeCounters(x, g.counters, kBaseCounters, CLASS_COUNTERS);
}

// false with *noMem set when the terms cannot be allocated.
bool readClass(XDR *x, classInfoEnt &c, int v, bool *noMem)
{
    if (!xdr_var_string(x, &c.name) || !codeFloat(x, &c.value1) || !xdr_var_string(x, &c.text1) ||
        !xdr_var_string(x, &c.text2) || !xdr_var_string(x, &c.text3) ||
        !codeCounters(x, c.counters, 0, kBaseCounters) || !codeInt(x, &c.numTerms) ||
        !codeFloat(x, &c.value2))
        return false;
    // Refuses a count that the rest of the stream cannot hold before memory is requested for it:
    // 100 terms need at least 2400 bytes.
    if (!countFits(x, c.numTerms, kTermWire)) {
        c.numTerms = 0;
        return false;
    }
    if (!allocItems(c.terms, c.numTerms)) {
        c.numTerms = 0;
        *noMem = true;
        return false;
    }
    for (int32_t k = 0; k < c.numTerms; k++) {
        classTerm &t = c.terms[k];
        if (!codeInt(x, &t.value1) || !codeInt(x, &t.kind) || !xdr_var_string(x, &t.termText) ||
            !codeInt(x, &t.value2) || !codeInt(x, &t.value3) || !codeInt(x, &t.value4))
            return false;
        // Only terms of kind 1 or 2 carry this fifth value, and only from version 15. Reading it
        // for another kind would shift everything behind it.
        if (v >= 15 && (t.kind == 1 || t.kind == 2) && !codeInt(x, &t.value5))
            return false;
    }
    // The later counters follow the terms on the wire and not the first eight, so this read cannot
    // be moved up.
    if (v >= 19 && !codeCounters(x, c.counters, kBaseCounters, CLASS_COUNTERS))
        return false;
    return v < 24 || (xdr_var_string(x, &c.text4) && codeInt(x, &c.value3));
}

// For an item whose texts have not yet passed to a record; after that, freeAttachment releases
// them.
void freeItem(classAttachment &a)
{
    freeText(&a.attachName);
    freeText(&a.attachText);
    freeText(&a.attachExtra);
}

// The frame of both readers: the previous reply released, the count read, the records
// allocated and read by readAll, the storage left empty on any failure.
template <class R, class ReadAll>
R *readReply(XDR *xdrs, int *count, Store<R> &s, void (*release)(), uint32_t minWire,
             ReadAll readAll)
{
    // Comes before anything is decoded, so the previous reply is gone even when this read fails.
    release();
    int32_t n = 0;
    *count = 0;
    if (!codeInt(xdrs, &n))
        return nullptr;
    *count = n;
    // An empty reply also returns null. Callers tell it from a failure by QZBE_NO_ERROR.
    if (n == 0) {
        qzberrno = QZBE_NO_ERROR;
        XDR_DESTROY(xdrs);
        return nullptr;
    }
    // The reading below reports its own error numbers, not one left by an earlier call.
    qzberrno = QZBE_NO_ERROR;
    int err = QZBE_XDR;
    bool ok = countFits(xdrs, n, minWire);
    if (ok && !allocItems(s.recs, n)) {
        qzberrno = QZBE_NO_MEM;
        XDR_DESTROY(xdrs);
        *count = 0;
        return nullptr;
    }
    if (ok) {
        // Set before the records are read, so that release() after a failure halfway also reaches
        // the texts already decoded.
        s.count = n;
        ok = readAll(s.recs, n, &err);
    }
    if (!ok) {
        qzberrno = err;
        release();
        *count = 0;
        return nullptr;
    }
    XDR_DESTROY(xdrs);
    return s.recs;
}

} // namespace

extern "C" {

// For a peer below version 18 this succeeds without consuming anything and leaves the pair
// untouched.
int xdr_classAttachPair(XDR *xdrs, int32_t *pair, QZMHeader *hdr)
{
    if (peerVersion(hdr) < 18)
        return 1;
    return codeInt(xdrs, &pair[0]) && codeInt(xdrs, &pair[1]) ? 1 : 0;
}

// The wire holds all items first and then one pair for each item, hence two passes. Items A, X, A
// with no class X give the owners A, none, A: the third item replaces the first, the second is
// dropped, and A keeps the third pair.
int xdr_classAttachments(XDR *xdrs, int numRecs, classInfoEnt *recs, QZMHeader *hdr)
{
    if (peerVersion(hdr) < 17)
        return 0;
    int32_t n = 0;
    if (!codeInt(xdrs, &n) || !countFits(xdrs, n, kAttachWire))
        return -1;
    // The record each item went to, in item order, for the pairs that follow.
    classInfoEnt **owners = nullptr;
    classidx::ByName index;
    try {
        // The keys are views of the records' own names, so those names must not be changed or
        // freed while the index is in use. The exception is caught here because it must not leave
        // a function with C linkage.
        index = classidx::byName(recs, numRecs, [](const classInfoEnt &) { return true; });
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    if (!allocItems(owners, n)) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    int rc = 0;
    for (int32_t i = 0; rc == 0 && i < n; i++) {
        classAttachment a{};
        if (!xdr_var_string(xdrs, &a.attachName) || !xdr_var_string(xdrs, &a.attachText) ||
            !codeInt(xdrs, &a.attachInt1) || !codeInt(xdrs, &a.attachInt2) ||
            !codeInt(xdrs, &a.attachInt3) || !xdr_var_string(xdrs, &a.attachExtra)) {
            freeItem(a);
            rc = -1;
            break;
        }
        const std::vector<classInfoEnt *> *named = classidx::find(index, a.attachName);
        // When several records share the name, only the first one gets the attachment.
        classInfoEnt *rec = named != nullptr ? named->front() : nullptr;
        // An item for an unknown class is no error. Its owner slot stays null, so the second pass
        // still knows that its pair has to be skipped.
        if (rec == nullptr) {
            freeItem(a);
            continue;
        }
        // The copy below hands the item's texts to the heap block, so from then on freeItem must
        // not be called for them.
        auto *held = static_cast<classAttachment *>(malloc(sizeof(classAttachment)));
        if (held == nullptr) {
            freeItem(a);
            qzberrno = QZBE_NO_MEM;
            rc = -1;
            break;
        }
        *held = a;
        freeAttachment(*rec); // a second item of the same name replaces the first
        rec->attachment = held;
        rec->attachText = held->attachText;
        owners[i] = rec;
    }
    for (int32_t i = 0; rc == 0 && i < n; i++) {
        // A pair without an owner is still decoded, into this scratch space, to keep the stream in
        // step for the next one.
        int32_t scratch[2] = {0, 0};
        int32_t *pair = scratch;
        // Without the version test, records from a version 17 peer would be given a pair of zeros
        // that was not sent.
        if (owners[i] != nullptr && peerVersion(hdr) >= 18) {
            pair = static_cast<int32_t *>(calloc(2, sizeof(int32_t)));
            if (pair == nullptr) {
                qzberrno = QZBE_NO_MEM;
                rc = -1;
                break;
            }
            // Two items of one name share an owner, so the pair from the earlier item is freed
            // before the later one takes its place.
            free(owners[i]->attachPair);
            owners[i]->attachPair = pair;
        }
        if (!xdr_arrayElement(xdrs, pair, hdr, xdrElemOf<xdr_classAttachPair>, nullptr))
            rc = -1;
    }
    // Only the array goes. The records belong to the store, and after a failure the reader's
    // release also frees what was already attached to them.
    free(owners);
    return rc;
}

counterGroupEnt *readCounterGroupReply(XDR *xdrs, int *count, QZMHeader *hdr)
{
    int v = peerVersion(hdr);
    return readReply(xdrs, count, groups(), releaseGroups, kGroupWire,
                     [&](counterGroupEnt *recs, int32_t n, int *) {
                         for (int32_t i = 0; i < n; i++) {
                             if (!readGroup(xdrs, recs[i], v))
                                 return false;
                         }
                         return true;
                     });
}

classInfoEnt *readClassReply(XDR *xdrs, int *count, QZMHeader *hdr)
{
    int v = peerVersion(hdr);
    return readReply(xdrs, count, classes(), releaseClasses, kClassWire,
                     [&](classInfoEnt *recs, int32_t n, int *err) {
                         bool noMem = false;
                         for (int32_t i = 0; i < n; i++) {
                             if (!readClass(xdrs, recs[i], v, &noMem)) {
                                 *err = noMem ? QZBE_NO_MEM : QZBE_XDR;
                                 return false;
                             }
                         }
                         // The test of qzberrno for lack of memory works because readReply cleared
                         // it before the reading began; an old value would otherwise be taken for
                         // this call's.
                         if (xdr_classAttachments(xdrs, n, recs, hdr) != 0) {
                             *err = qzberrno == QZBE_NO_MEM ? QZBE_NO_MEM : QZBE_XDR;
                             return false;
                         }
                         // A pool list that does not decode is no failure of the reply; one
                         // whose merge would multiply the reply's size is.
                         guaranteedPoolList pools{};
                         // When the list does not decode, the merge is skipped and merged is true,
                         // so the classes are returned without the pool figures.
                         bool merged =
                             !xdr_guaranteedPoolList(xdrs, &pools, hdr) ||
                             mergeGuaranteedPools(recs, n, pools.pools, pools.numPools) == 0;
                         // Freed whatever the outcome, including the part of a list that failed to
                         // decode.
                         freeGuaranteedPoolList(pools.pools, pools.numPools);
                         *err = QZBE_PROTOCOL;
                         return merged;
                     });
}
}
