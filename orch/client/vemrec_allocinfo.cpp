// Allocation records as the daemon reports them (one and a list, with the plain or extended
// description), the pending-release block of a registration reply, and one-word bodies.
#include <climits>

#include "orch/client/vemrec.h"
#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

// Picks the plain or extended spec codec at compile time and fits it to the callback shape that
// xdr_vemLenRecord takes. infoBody also calls it directly when releasing, where no length word is
// involved.
template <bool Ex> int specElem(XDR *x, void *r, vemHeader *h, void *)
{
    auto *s = static_cast<vemAllocSpec *>(r);
    return Ex ? xdr_vemAllocSpecEx(x, s, h) : xdr_vemAllocSpec(x, s, h);
}

int slotElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostSlot(x, static_cast<vemHostSlot *>(r), h);
}

int attrElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemAttrList(x, static_cast<vemAttrList *>(r), h);
}

// One body serves encoding, decoding and release, so the order of the calls is the wire order:
// three texts, the spec, the host count, the host slots, the attribute lists, the names. Ex
// changes nothing but the spec codec.
template <bool Ex> int infoBody(XDR *x, vemAllocInfo *a, vemHeader *h)
{
    if (!xdr_vemString(x, &a->allocId) || !xdr_vemString(x, &a->text1) ||
        !xdr_vemString(x, &a->text2))
        return 0;
    if (x->x_op == XDR_FREE) {
        // The spec is a block of its own: what it owns has to go first, because freeing the block
        // would lose the pointers inside it.
        if (a->spec != nullptr) {
            specElem<Ex>(x, a->spec, h, nullptr);
            free(a->spec);
            a->spec = nullptr;
        }
        // hostCount must keep its value until this loop ends, since it alone tells how many
        // elements may own storage.
        for (int i = 0; i < a->hostCount; i++) {
            if (a->hosts != nullptr)
                xdr_vemHostSlot(x, &a->hosts[i], h);
            if (a->attrs != nullptr)
                xdr_vemAttrList(x, &a->attrs[i], h);
        }
        free(a->hosts);
        free(a->attrs);
        a->hosts = nullptr;
        a->attrs = nullptr;
        // With null pointers and a count of 0, a second release finds no hosts to walk.
        a->hostCount = 0;
        return countedArray(x, &a->nameCount, &a->names, h, 4, textElem);
    }
    if (x->x_op == XDR_DECODE) {
        // An earlier spec is not released here, so the pointer being replaced must no longer own
        // anything.
        a->spec = static_cast<vemAllocSpec *>(vemCalloc_(1, sizeof(vemAllocSpec)));
        if (a->spec == nullptr)
            return 0;
    } else if (a->spec == nullptr) {
        // Encoding fails without a spec; none is substituted, unlike in xdr_vemContainerInfo. The
        // three texts are already in the stream by then, so output from a failed call is
        // incomplete.
        return 0;
    }
    if (!xdr_vemLenRecord(x, a->spec, h, specElem<Ex>, nullptr))
        return 0;
    // The count travels through a copy, so a->hostCount does not take the peer's number until both
    // arrays exist to back it.
    int32_t n = a->hostCount;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE) {
        // The peer's count is tested before it sizes an allocation: a negative one would turn into
        // a huge size_t, and a positive one has to pass countFits. Zero is valid and allocates
        // nothing.
        if (n < 0 || (n > 0 && !countFits(x, n, 16)))
            return 0;
        if (n > 0) {
            a->hosts =
                static_cast<vemHostSlot *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemHostSlot)));
            a->attrs =
                static_cast<vemAttrList *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemAttrList)));
            if (a->hosts == nullptr || a->attrs == nullptr)
                return 0;
            a->hostCount = n; // zeroed records: the release of a partial decode is safe
        }
    } else if (n > 0 && (a->hosts == nullptr || a->attrs == nullptr)) {
        return 0;
    }
    // Every pair first, then every attribute list.
    for (int i = 0; i < n; i++)
        if (!xdr_vemLenRecord(x, &a->hosts[i], h, slotElem, nullptr))
            return 0;
    // With n = 2 the stream holds slot 0, slot 1, list 0, list 1. Merging the two loops would
    // interleave them and change the wire format.
    for (int i = 0; i < n; i++)
        if (!xdr_vemLenRecord(x, &a->attrs[i], h, attrElem, nullptr))
            return 0;
    return countedArray(x, &a->nameCount, &a->names, h, 4, textElem);
}

// Lets the list codecs reach the single-record codec: lenInfo hands this to xdr_vemLenRecord,
// which works on one record inside its length word.
template <bool Ex> int infoElem(XDR *x, void *r, vemHeader *h, void *)
{
    auto *a = static_cast<vemAllocInfo *>(r);
    return Ex ? xdr_vemAllocInfoEx(x, a, h) : xdr_vemAllocInfo(x, a, h);
}

// A release has no stream and so no length word to handle; it goes straight to the record codec.
template <bool Ex> int lenInfo(XDR *x, vemAllocInfo *a, vemHeader *h)
{
    if (x->x_op == XDR_FREE)
        return infoElem<Ex>(x, a, h, nullptr);
    return xdr_vemLenRecord(x, a, h, infoElem<Ex>, nullptr);
}

// Carries a count, then each entry followed by its word from entryWords. The entries pointer has
// two shapes: with Ex an array of pointers to separately allocated entries, without it one array
// of entries. A block must therefore be decoded, sized and released with the same Ex.
template <bool Ex> int pendingBody(XDR *x, vemPendingReleases *p, vemHeader *h)
{
    // Releases the first upTo entries and both arrays. The number comes from the caller because
    // p->count is still 0 during a decode, and a private XDR_FREE stream is needed because the
    // failure paths arrive with x set to decode.
    auto freeAll = [&](int upTo) {
        XDR fx;
        xdrmem_create(&fx, nullptr, 0, XDR_FREE);
        for (int i = 0; i < upTo && p->entries != nullptr; i++) {
            if (Ex) {
                auto **e = static_cast<vemReleaseEntry **>(p->entries);
                if (e[i] != nullptr)
                    xdr_vemReleaseEntryEx(&fx, e[i], h);
                free(e[i]);
            } else {
                xdr_vemReleaseEntry(&fx, &static_cast<vemReleaseEntry *>(p->entries)[i], h);
            }
        }
        XDR_DESTROY(&fx);
        free(p->entries);
        free(p->entryWords);
        p->entries = nullptr;
        p->entryWords = nullptr;
        p->count = 0;
    };
    if (x->x_op == XDR_FREE) {
        freeAll(p->count);
        return 1;
    }
    int32_t n = p->count;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE) {
        // Old contents are forgotten, not freed. The count stays 0 until the last entry has been
        // read, so a failed decode does not announce entries that are gone.
        p->count = 0;
        p->entries = nullptr;
        p->entryWords = nullptr;
        if (n == 0)
            return 1;
        if (n < 0 || !countFits(x, n, 16))
            return 0;
        p->entries =
            vemCalloc_(static_cast<size_t>(n), Ex ? sizeof(void *) : sizeof(vemReleaseEntry));
        p->entryWords = static_cast<int *>(vemCalloc_(static_cast<size_t>(n), sizeof(int)));
        if (p->entries == nullptr || p->entryWords == nullptr) {
            // One of the two arrays may exist; passing 0 frees it without walking any entry.
            freeAll(0);
            return 0;
        }
    } else if (n > 0 && (p->entries == nullptr || p->entryWords == nullptr)) {
        return 0;
    }
    for (int i = 0; i < n; i++) {
        vemReleaseEntry *e = nullptr;
        if (Ex) {
            auto **arr = static_cast<vemReleaseEntry **>(p->entries);
            if (x->x_op == XDR_DECODE && (arr[i] = static_cast<vemReleaseEntry *>(
                                              vemCalloc_(1, sizeof(vemReleaseEntry)))) == nullptr) {
                // Slot i is still null, so only the entries before it need releasing: running out
                // of memory at i = 2 releases entries 0 and 1.
                freeAll(i);
                return 0;
            }
            e = arr[i];
        } else {
            e = &static_cast<vemReleaseEntry *>(p->entries)[i];
        }
        int ok = e != nullptr &&
                 (Ex ? xdr_vemReleaseEntryEx(x, e, h) : xdr_vemReleaseEntry(x, e, h)) &&
                 xdr_int(x, &p->entryWords[i]);
        if (!ok) {
            // Entry i too: whole, when only its word was missing, or what it kept of itself.
            if (x->x_op == XDR_DECODE)
                freeAll(i + 1);
            return 0;
        }
    }
    if (x->x_op == XDR_DECODE)
        p->count = n;
    return 1;
}

template <bool Ex> int infoSize(const vemAllocInfo *a)
{
    if (a == nullptr)
        return 0;
    long long n = t(a->allocId) + t(a->text1) + t(a->text2) +
                  (Ex ? xdrsize_vemAllocSpecEx(a->spec) : xdrsize_vemAllocSpec(a->spec)) + 8;
    // Each host adds 12 fixed bytes besides its name and its attribute list.
    for (int i = 0; i < a->hostCount; i++)
        n += t(a->hosts[i].host) + 4 + xdrsize_vemAttrList(&a->attrs[i]) + 8;
    n += 4;
    for (int i = 0; a->names != nullptr && i < a->nameCount; i++)
        n += t(a->names[i]);
    return clampSize(n);
}

template <bool Ex> int listSize(const vemAllocInfoList *l)
{
    return countedListSize(l, [](const vemAllocInfo *a) { return infoSize<Ex>(a); });
}

template <bool Ex> int pendingSize(const vemPendingReleases *p)
{
    if (p == nullptr)
        return 0;
    // The count word plus one entry word per entry: three entries give 4 + 12 = 16 before the
    // entries themselves. The sum is kept in long long so that clampSize sees the true total.
    long long n = 4 + 4LL * p->count;
    for (int i = 0; p->entries != nullptr && i < p->count; i++)
        n += Ex ? xdrsize_vemReleaseEntryEx(static_cast<vemReleaseEntry **>(p->entries)[i])
                : xdrsize_vemReleaseEntry(&static_cast<vemReleaseEntry *>(p->entries)[i]);
    return clampSize(n);
}

} // namespace

extern "C" {

int xdr_vemAllocInfo(XDR *xdrs, vemAllocInfo *info, vemHeader *hdr)
{
    return inPlace(xdrs, info, hdr, infoBody<false>);
}

int xdr_vemAllocInfoEx(XDR *xdrs, vemAllocInfo *info, vemHeader *hdr)
{
    return inPlace(xdrs, info, hdr, infoBody<true>);
}

int xdr_vemAllocInfoList(XDR *xdrs, vemAllocInfoList *list, vemHeader *hdr)
{
    if (xdrs == nullptr || list == nullptr)
        return 0;
    return countedArray(xdrs, &list->count, &list->items, hdr, 8, lenInfo<false>);
}

int xdr_vemAllocInfoListEx(XDR *xdrs, vemAllocInfoList *list, vemHeader *hdr)
{
    if (xdrs == nullptr || list == nullptr)
        return 0;
    return countedArray(xdrs, &list->count, &list->items, hdr, 8, lenInfo<true>);
}

// pendingBody undoes its own failed decode, so this entry point only has to test the pointers.
int xdr_vemPendingReleases(XDR *xdrs, vemPendingReleases *p, vemHeader *hdr)
{
    return xdrs != nullptr && p != nullptr && pendingBody<false>(xdrs, p, hdr);
}

int xdr_vemPendingReleasesEx(XDR *xdrs, vemPendingReleases *p, vemHeader *hdr)
{
    return xdrs != nullptr && p != nullptr && pendingBody<true>(xdrs, p, hdr);
}

int xdr_vemWord(XDR *xdrs, int *word, vemHeader *)
{
    if (xdrs == nullptr || word == nullptr)
        return 0;
    // Cleared first, so a read that fails leaves 0 and not the caller's old value.
    if (xdrs->x_op == XDR_DECODE)
        *word = 0;
    return xdr_int(xdrs, word);
}

// Returns a heap word that the caller must free. Null stands alike for a stream that is not
// decoding, for lack of memory and for a failed read.
int *xdr_vemEvent210(XDR *xdrs, vemHeader *hdr)
{
    if (xdrs == nullptr || xdrs->x_op != XDR_DECODE)
        return nullptr;
    auto *w = static_cast<int *>(vemCalloc_(1, sizeof(int)));
    if (w != nullptr && !xdr_vemWord(xdrs, w, hdr)) {
        free(w);
        w = nullptr;
    }
    return w;
}

int xdrsize_vemAllocInfo(const vemAllocInfo *info)
{
    return infoSize<false>(info);
}

int xdrsize_vemAllocInfoEx(const vemAllocInfo *info)
{
    return infoSize<true>(info);
}

int xdrsize_vemAllocInfoList(const vemAllocInfoList *list)
{
    return listSize<false>(list);
}

int xdrsize_vemAllocInfoListEx(const vemAllocInfoList *list)
{
    return listSize<true>(list);
}

int xdrsize_vemPendingReleases(const vemPendingReleases *p)
{
    return pendingSize<false>(p);
}

int xdrsize_vemPendingReleasesEx(const vemPendingReleases *p)
{
    return pendingSize<true>(p);
}
}
