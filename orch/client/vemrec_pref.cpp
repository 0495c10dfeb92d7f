// Host preferences in their short and long forms, and the allocation request, modify
// and release requests that carry them.
#include <climits>

#include "orch/client/vemrec.h"
#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

int prefEntryBody(XDR *x, vemHostPrefEntry *e, vemHeader *)
{
    return xdr_vemString(x, &e->text) && xdr_int(x, &e->word1) && xdr_int(x, &e->word2);
}

// The elements are pointers to entries, so the untyped argument is a pointer to a pointer. This
// lets the codec allocate the entry on decode.
int prefEntryElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostPrefEntry(x, static_cast<vemHostPrefEntry **>(r), h);
}

int lenPrefEntry(XDR *x, vemHostPrefEntry **e, vemHeader *h)
{
    // A free has no length word to handle, so it bypasses the length record.
    if (x->x_op == XDR_FREE)
        return xdr_vemHostPrefEntry(x, e, h);
    return xdr_vemLenRecord(x, e, h, prefEntryElem, nullptr);
}

int prefShortBody(XDR *x, vemHostPref *p, vemHeader *)
{
    return xdr_int(x, &p->number) && xdr_vemString(x, &p->text1) && xdr_vemString(x, &p->text2) &&
           xdr_int(x, &p->word1);
}

int prefLongBody(XDR *x, vemHostPref *p, vemHeader *h)
{
    // The long form is the short form with the entry list appended. Any change to prefShortBody
    // therefore changes both wire forms.
    return prefShortBody(x, p, h) &&
           countedArray(x, &p->entryCount, &p->entries, h, 16, lenPrefEntry);
}

int shortElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostPref(x, static_cast<vemHostPref **>(r), h);
}

int longElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostPrefLong(x, static_cast<vemHostPref **>(r), h);
}

// The preference list of a record: a count and each preference, length-prefixed or bare, in
// the short or the long form.
int prefList(XDR *x, int *count, vemHostPref ***prefs, vemHeader *h, bool longForm, bool prefixed)
{
    auto one = [&](XDR *xx, vemHostPref **p, vemHeader *hh) {
        // Freeing ignores the prefix, as there is none in memory. Otherwise the two switches are
        // independent: long and prefixed goes through longElem in a length record, short and bare
        // goes straight to xdr_vemHostPref.
        if (xx->x_op == XDR_FREE || !prefixed)
            return longForm ? xdr_vemHostPrefLong(xx, p, hh) : xdr_vemHostPref(xx, p, hh);
        return xdr_vemLenRecord(xx, p, hh, longForm ? longElem : shortElem, nullptr);
    };
    return countedArray(x, count, prefs, h, 8, one);
}

void freePrefs(int *count, vemHostPref ***prefs)
{
    // A private free stream with no buffer is enough, since releasing moves no bytes. The null
    // header goes with it.
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    // Free needs no form: the long free releases what a short record holds too.
    prefList(&fx, count, prefs, nullptr, true, false);
    XDR_DESTROY(&fx);
}

int allocSpecBody(XDR *x, vemAllocSpec *s, vemHeader *h, bool extended)
{
    if (!xdr_vemString(x, &s->consumerId) || !xdr_vemString(x, &s->resourceGroup) ||
        !xdr_vemString(x, &s->resourceRequirement) || !xdr_vemString(x, &s->auxText))
        return 0;
    // The flags aren't consulted when freeing, so preferences are released even if bit 8 was
    // cleared after they were attached. The numbers are zeroed to leave an empty record.
    if (x->x_op == XDR_FREE) {
        freePrefs(&s->prefCount, &s->prefs);
        s->minCount = s->maxCount = s->flags = s->word1 = 0;
        return 1;
    }
    if (!xdr_int(x, &s->minCount) || !xdr_int(x, &s->maxCount) || !xdr_int(x, &s->flags) ||
        !xdr_int(x, &s->word1))
        return 0;
    // Bit 8 says whether a preference list follows. With it clear the record ends at word1, and an
    // encode leaves out any preferences held in memory.
    if ((s->flags & 8) == 0)
        return 1;
    // The long form needs both the extended codec and bit 0x20. Flags of 0x28 give long
    // preferences through extendedSpec but short ones through plainSpec, while 0x20 alone gives no
    // list at all. Here each preference is length-prefixed in either form.
    return prefList(x, &s->prefCount, &s->prefs, h, extended && (s->flags & 0x20) != 0, true);
}

int plainSpec(XDR *x, vemAllocSpec *s, vemHeader *h)
{
    return allocSpecBody(x, s, h, false);
}

int extendedSpec(XDR *x, vemAllocSpec *s, vemHeader *h)
{
    return allocSpecBody(x, s, h, true);
}

int modBody(XDR *x, vemAllocModReq *r, vemHeader *h)
{
    if (!xdr_vemString(x, &r->allocId))
        return 0;
    if (x->x_op == XDR_FREE) {
        freePrefs(&r->prefCount, &r->prefs);
        return 1;
    }
    if (!xdr_int(x, &r->minCount) || !xdr_int(x, &r->maxCount) || !xdr_int(x, &r->flags))
        return 0;
    if ((r->flags & 8) == 0)
        return 1;
    // One bit sets both the form and the prefix: flags of 0x18 mean long, length-prefixed
    // preferences, and 0x08 means short, bare ones. This differs from allocSpecBody, where short
    // preferences are prefixed too.
    bool longForm = (r->flags & 0x10) != 0;
    return prefList(x, &r->prefCount, &r->prefs, h, longForm, longForm);
}

int slotElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostSlot(x, static_cast<vemHostSlot *>(r), h);
}

int lenSlot(XDR *x, vemHostSlot *s, vemHeader *h)
{
    if (x->x_op == XDR_FREE)
        return xdr_vemHostSlot(x, s, h);
    return xdr_vemLenRecord(x, s, h, slotElem, nullptr);
}

int releaseBody(XDR *x, vemReleaseReq *r, vemHeader *h)
{
    if (!xdr_vemString(x, &r->allocId))
        return 0;
    if (x->x_op == XDR_FREE) {
        countedArray(x, &r->hostCount, &r->hosts, h, 12, lenSlot);
        freePrefs(&r->prefCount, &r->prefs);
        return 1;
    }
    // The count comes before the flags on the wire but counts the pairs after them.
    int32_t n = r->hostCount;
    if (!xdr_int(x, &n) || !xdr_int(x, &r->flags))
        return 0;
    if (x->x_op == XDR_ENCODE) {
        // A positive count without a hosts array fails here, after the count and flags have been
        // written.
        for (int i = 0; i < n; i++)
            if (r->hosts == nullptr || !lenSlot(x, &r->hosts[i], h))
                return 0;
    } else {
        // hostCount restarts at 0 and rises only after a slot decodes. If the second of 3 slots
        // fails it stays at 1, so it never covers a slot that wasn't fully read.
        r->hostCount = 0;
        // A negative count must be refused before the cast to size_t, which would turn it into a
        // huge one. Zero is valid and skips the allocation.
        if (n < 0 || (n > 0 && !countFits(x, n, 12)))
            return 0;
        if (n > 0) {
            r->hosts =
                static_cast<vemHostSlot *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemHostSlot)));
            if (r->hosts == nullptr)
                return 0;
        }
        for (int i = 0; i < n; i++) {
            if (!lenSlot(x, &r->hosts[i], h))
                return 0;
            r->hostCount = i + 1;
        }
    }
    if ((r->flags & 8) == 0)
        return 1;
    // The pairs are always present, but preferences follow only with bit 8, and always short and
    // without a length prefix.
    return prefList(x, &r->prefCount, &r->prefs, h, false, false);
}

long long prefShortSize(const vemHostPref *p)
{
    return p == nullptr ? 0 : t(p->text1) + t(p->text2) + 8;
}

} // namespace

extern "C" {

int xdr_vemHostPrefEntry(XDR *xdrs, vemHostPrefEntry **entry, vemHeader *hdr)
{
    return pointerCodec(xdrs, entry, hdr, prefEntryBody, noInit);
}

int xdr_vemHostPref(XDR *xdrs, vemHostPref **pref, vemHeader *hdr)
{
    // A free takes the long body, so entries attached to the preference are released even through
    // the short codec. Encode and decode leave entries untouched.
    if (xdrs != nullptr && xdrs->x_op == XDR_FREE)
        return pointerCodec(xdrs, pref, hdr, prefLongBody, noInit);
    return pointerCodec(xdrs, pref, hdr, prefShortBody, noInit);
}

int xdr_vemHostPrefLong(XDR *xdrs, vemHostPref **pref, vemHeader *hdr)
{
    return pointerCodec(xdrs, pref, hdr, prefLongBody, noInit);
}

int xdr_vemAllocSpec(XDR *xdrs, vemAllocSpec *spec, vemHeader *hdr)
{
    return inPlace(xdrs, spec, hdr, plainSpec);
}

// Differs from xdr_vemAllocSpec only in honouring bit 0x20. Writer and reader must use the same
// one of the two when that bit and bit 8 are set, or the preference layouts won't match.
int xdr_vemAllocSpecEx(XDR *xdrs, vemAllocSpec *spec, vemHeader *hdr)
{
    return inPlace(xdrs, spec, hdr, extendedSpec);
}

int xdr_vemAllocModReq(XDR *xdrs, vemAllocModReq *req, vemHeader *hdr)
{
    if (xdrs == nullptr || req == nullptr)
        return 0;
    if (modBody(xdrs, req, hdr))
        return 1;
    // Releasing runs over the whole record, even when allocId was the first thing to fail. The
    // pointers and prefCount must therefore be zeroed or valid before a decode. A failed encode
    // leaves the caller's request alone.
    if (xdrs->x_op == XDR_DECODE)
        releaseWith(modBody, req, hdr);
    return 0;
}

int xdr_vemReleaseReq(XDR *xdrs, vemReleaseReq *req, vemHeader *hdr)
{
    return inPlace(xdrs, req, hdr, releaseBody);
}

int xdrsize_vemHostPref(const vemHostPref *p)
{
    return p == nullptr ? 0 : t(p->text1) + t(p->text2) + 16;
}

int xdrsize_vemHostPrefLong(const vemHostPref *p)
{
    if (p == nullptr)
        return 0;
    long long n = t(p->text1) + t(p->text2) + 12;
    // A null entry still adds 4; a present one adds its text plus 12.
    for (int i = 0; p->entries != nullptr && i < p->entryCount; i++)
        n += (p->entries[i] != nullptr ? t(p->entries[i]->text) + 8 : 0) + 4;
    return clampSize(n);
}

int xdrsize_vemAllocSpec(const vemAllocSpec *s)
{
    if (s == nullptr)
        return 0;
    long long n =
        t(s->consumerId) + t(s->resourceGroup) + t(s->resourceRequirement) + t(s->auxText) + 20;
    // Preferences are counted whenever the array is present, without looking at bit 8, so the
    // result can exceed what allocSpecBody writes.
    for (int i = 0; s->prefs != nullptr && i < s->prefCount; i++)
        n += 4 + prefShortSize(s->prefs[i]);
    return clampSize(n);
}

int xdrsize_vemAllocSpecEx(const vemAllocSpec *s)
{
    // Without bit 0x20 the extended codec writes short preferences too, so the plain size applies.
    // That function also handles the null spec.
    if (s == nullptr || (s->flags & 0x20) == 0)
        return xdrsize_vemAllocSpec(s);
    long long n =
        t(s->consumerId) + t(s->resourceGroup) + t(s->resourceRequirement) + t(s->auxText) + 20;
    for (int i = 0; s->prefs != nullptr && i < s->prefCount; i++)
        n += 4 + (s->prefs[i] != nullptr ? xdrsize_vemHostPrefLong(s->prefs[i]) : 0);
    return clampSize(n);
}

int xdrsize_vemAllocModReq(const vemAllocModReq *r)
{
    if (r == nullptr)
        return 0;
    long long n = t(r->allocId) + 16;
    // Only long preferences get the extra 4, in step with modBody, which length-prefixes that form
    // and leaves the short one bare.
    for (int i = 0; r->prefs != nullptr && i < r->prefCount; i++)
        n += (r->flags & 0x10) != 0
                 ? 4 + (r->prefs[i] != nullptr ? xdrsize_vemHostPrefLong(r->prefs[i]) : 0)
                 : prefShortSize(r->prefs[i]);
    return clampSize(n);
}

int xdrsize_vemReleaseReq(const vemReleaseReq *r)
{
    if (r == nullptr)
        return 0;
    long long n = t(r->allocId) + 12;
    for (int i = 0; r->hosts != nullptr && i < r->hostCount; i++)
        n += t(r->hosts[i].host) + 4 + 4;
    // No extra 4 per preference here, because releaseBody writes them bare.
    for (int i = 0; r->prefs != nullptr && i < r->prefCount; i++)
        n += prefShortSize(r->prefs[i]);
    return clampSize(n);
}
}
