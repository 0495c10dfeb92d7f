// The allocation and release events of the kernel daemon (messages 27 and 26, the latter in
// its short and long layouts), host/slot pairs, and the consumer and registration records.
#include <climits>

#include "orch/client/vemrec.h"
#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

// Encodes, decodes and releases these records with one body function per record, which visits the
// fields in stream order and looks at x_op where the directions differ. The public codecs run a
// body through inPlace on the caller's record, or through pointerCodec to return a new one. The
// free functions run the same body through releaseWith and then free the record itself. A field
// added to a body is therefore handled in all directions, but the matching size function has to be
// changed by hand.
int slotElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemHostSlot(x, static_cast<vemHostSlot *>(r), h);
}

int attrElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemAttrList(x, static_cast<vemAttrList *>(r), h);
}

// Handles its arrays by hand because two of them share one count and alternate in the stream,
// which countedArray does not cover.
int allocEventBody(XDR *x, vemAllocEvent *e, vemHeader *h)
{
    if (!xdr_vemString(x, &e->allocId) || !xdr_vemString(x, &e->consumer))
        return 0;
    // Releasing comes before the count is coded and tests each array on its own, since a failed
    // decode may have allocated just one of them.
    if (x->x_op == XDR_FREE) {
        for (int i = 0; i < e->hostCount; i++) {
            if (e->hosts != nullptr)
                xdr_vemHostSlot(x, &e->hosts[i], h);
            if (e->attrs != nullptr)
                xdr_vemAttrList(x, &e->attrs[i], h);
        }
        free(e->hosts);
        free(e->attrs);
        e->hosts = nullptr;
        e->attrs = nullptr;
        // With the count and pointers cleared, a second release finds nothing to do.
        e->hostCount = 0;
        return xdr_vemString(x, &e->text1);
    }
    int32_t n = e->hostCount;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE) {
        // The stored count stays 0 until elements are read, so that a release after a failure does
        // not walk arrays that are missing.
        e->hostCount = 0;
        // Refuses negative counts and those the stream cannot hold before any memory is asked for.
        if (n < 0 || (n > 0 && !countFits(x, n, 16)))
            return 0;
        if (n > 0) {
            e->hosts =
                static_cast<vemHostSlot *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemHostSlot)));
            e->attrs =
                static_cast<vemAttrList *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemAttrList)));
            // If one allocation worked, its array stays in the record for the release to free.
            if (e->hosts == nullptr || e->attrs == nullptr)
                return 0;
        }
    } else if (n > 0 && (e->hosts == nullptr || e->attrs == nullptr)) {
        return 0;
    }
    for (int i = 0; i < n; i++) {
        // Pair and list alternate; the count grows with what was read, for the release.
        if (x->x_op == XDR_DECODE)
            e->hostCount = i + 1;
        if (!xdr_vemLenRecord(x, &e->hosts[i], h, slotElem, nullptr) ||
            !xdr_vemLenRecord(x, &e->attrs[i], h, attrElem, nullptr))
            return 0;
    }
    return xdr_vemString(x, &e->text1);
}

int pairBare(XDR *x, vemHostSlot *p, vemHeader *)
{
    if (!xdr_vemString(x, &p->host))
        return 0;
    if (xdr_int(x, &p->slots))
        return 1;
    // A pair cut after its host keeps nothing.
    if (x->x_op == XDR_DECODE) {
        free(p->host);
        p->host = nullptr;
    }
    return 0;
}

// kind is coded before the pairs although it stands after them in the struct, so the struct cannot
// be used as a guide to the stream order.
int releaseEntryBody(XDR *x, vemReleaseEntry *e, vemHeader *h, bool longLayout)
{
    if (!xdr_vemString(x, &e->allocId) || !xdr_vemString(x, &e->text1) || !xdr_int(x, &e->kind))
        return 0;
    if (!countedArray(x, &e->pairCount, &e->pairs, h, 8, pairBare))
        return 0;
    if (!longLayout)
        return 1;
    return countedArray(x, &e->nameCount, &e->names, h, 4, textElem);
}

// Fixes the layout, because the array and record helpers take a codec without a layout argument.
int shortEntry(XDR *x, vemReleaseEntry *e, vemHeader *h)
{
    return releaseEntryBody(x, e, h, false);
}

int longEntry(XDR *x, vemReleaseEntry *e, vemHeader *h)
{
    return releaseEntryBody(x, e, h, true);
}

// In the long layout each entry is a record of its own, reached through a pointer.
int longEntryPtr(XDR *x, vemReleaseEntry **e, vemHeader *h)
{
    return pointerCodec(x, e, h, longEntry, noInit);
}

int releaseEventBody(XDR *x, vemReleaseEvent *e, vemHeader *h, bool longLayout)
{
    // The same void pointer is viewed as an array of pointers or as an array of records, so
    // longLayout must match the way the event was filled.
    bool ok = longLayout
                  ? countedArray(x, &e->count, reinterpret_cast<vemReleaseEntry ***>(&e->entries),
                                 h, 16, longEntryPtr)
                  : countedArray(x, &e->count, reinterpret_cast<vemReleaseEntry **>(&e->entries), h,
                                 16, shortEntry);
    return ok && xdr_vemString(x, &e->text1) && xdr_int(x, &e->word1);
}

int shortEvent(XDR *x, vemReleaseEvent *e, vemHeader *h)
{
    return releaseEventBody(x, e, h, false);
}

int longEvent(XDR *x, vemReleaseEvent *e, vemHeader *h)
{
    return releaseEventBody(x, e, h, true);
}

int consumerBody(XDR *x, vemConsumerInfo *c, vemHeader *h)
{
    return xdr_vemString(x, &c->name) && countedArray(x, &c->count1, &c->list1, h, 4, textElem) &&
           countedArray(x, &c->count2, &c->list2, h, 4, textElem) &&
           countedArray(x, &c->count3, &c->list3, h, 4, textElem) && xdr_vemString(x, &c->text1) &&
           xdr_int(x, &c->word1) && xdr_int(x, &c->word2);
}

// Decoding allocates the four words, encoding requires them, and releasing frees them after the
// plain part.
int consumerExBody(XDR *x, vemConsumerInfo *c, vemHeader *h)
{
    if (!consumerBody(x, c, h))
        return 0;
    if (x->x_op == XDR_FREE) {
        free(c->ext);
        c->ext = nullptr;
        return 1;
    }
    if (x->x_op == XDR_DECODE) {
        c->ext = static_cast<int *>(vemCalloc_(4, sizeof(int)));
        if (c->ext == nullptr)
            return 0;
    } else if (c->ext == nullptr) {
        return 0;
    }
    for (int i = 0; i < 4; i++)
        if (!xdr_int(x, &c->ext[i]))
            return 0;
    return 1;
}

// A null array counts as empty whatever its count. The 64-bit sum leaves limiting to clampSize in
// the callers.
long long textsSize(int count, char **texts)
{
    long long n = 0;
    for (int i = 0; texts != nullptr && i < count; i++)
        n += t(texts[i]);
    return n;
}

} // namespace

extern "C" {

int xdr_vemHostSlot(XDR *xdrs, vemHostSlot *slot, vemHeader *hdr)
{
    // Tested here since x_op is read before inPlace gets control.
    if (xdrs == nullptr || slot == nullptr)
        return 0;
    // pairBare releases the host but leaves the number as it was, so it is reset here.
    if (xdrs->x_op == XDR_FREE)
        slot->slots = 0;
    return inPlace(xdrs, slot, hdr, pairBare);
}

int xdr_vemAllocEvent(XDR *xdrs, vemAllocEvent *ev, vemHeader *hdr)
{
    return inPlace(xdrs, ev, hdr, allocEventBody);
}

// The null stream is tested first because x_op is read from it next. The event returned belongs to
// the caller.
vemAllocEvent *xdr_vemAllocEventNew(XDR *xdrs, vemHeader *hdr)
{
    vemAllocEvent *ev = nullptr;
    if (xdrs == nullptr || xdrs->x_op != XDR_DECODE ||
        !pointerCodec(xdrs, &ev, hdr, allocEventBody, noInit))
        return nullptr;
    return ev;
}

int xdr_vemReleaseEntry(XDR *xdrs, vemReleaseEntry *entry, vemHeader *hdr)
{
    return inPlace(xdrs, entry, hdr, shortEntry);
}

int xdr_vemReleaseEntryEx(XDR *xdrs, vemReleaseEntry *entry, vemHeader *hdr)
{
    return inPlace(xdrs, entry, hdr, longEntry);
}

// Builds flat entries, so the result must go to freeReleaseEvent.
vemReleaseEvent *xdr_vemReleaseEvent(XDR *xdrs, vemHeader *hdr)
{
    vemReleaseEvent *ev = nullptr;
    if (xdrs == nullptr || xdrs->x_op != XDR_DECODE ||
        !pointerCodec(xdrs, &ev, hdr, shortEvent, noInit))
        return nullptr;
    return ev;
}

// Builds separately allocated entries, so the result must go to freeReleaseEventEx.
vemReleaseEvent *xdr_vemReleaseEventEx(XDR *xdrs, vemHeader *hdr)
{
    vemReleaseEvent *ev = nullptr;
    if (xdrs == nullptr || xdrs->x_op != XDR_DECODE ||
        !pointerCodec(xdrs, &ev, hdr, longEvent, noInit))
        return nullptr;
    return ev;
}

int xdr_vemConsumerInfo(XDR *xdrs, vemConsumerInfo *info, vemHeader *hdr)
{
    return inPlace(xdrs, info, hdr, consumerBody);
}

int xdr_vemConsumerInfoEx(XDR *xdrs, vemConsumerInfo *info, vemHeader *hdr)
{
    return inPlace(xdrs, info, hdr, consumerExBody);
}

int xdr_vemRegisterReq(XDR *xdrs, vemRegisterReq *req, vemHeader *)
{
    if (xdrs == nullptr || req == nullptr)
        return 0;
    // Nothing has been read before the name, so a failure here leaves nothing to undo.
    if (!xdr_vemString(xdrs, &req->name))
        return 0;
    bool ok = xdr_vemString(xdrs, &req->text);
    if (ok && xdrs->x_op == XDR_FREE) {
        // Dropped and not freed, because the record does not own the handlers.
        req->handlers = nullptr;
        req->flags = 0;
        req->limit = 0;
        return 1;
    }
    ok = ok && xdr_int(xdrs, &req->flags) && xdr_int(xdrs, &req->limit);
    // A failed decode keeps none of the texts it read (a failed text is null already).
    if (!ok && xdrs->x_op == XDR_DECODE) {
        free(req->name);
        free(req->text);
        req->name = nullptr;
        req->text = nullptr;
    }
    return ok ? 1 : 0;
}

int xdrsize_vemHostSlot(const vemHostSlot *s)
{
    return s == nullptr ? 0 : t(s->host) + 4;
}

int xdrsize_vemAllocEvent(const vemAllocEvent *e)
{
    if (e == nullptr)
        return 0;
    // The 4 is the host count. The loop reads both arrays without a test, so each must hold
    // hostCount elements.
    long long n = t(e->allocId) + t(e->consumer) + t(e->text1) + 4;
    for (int i = 0; i < e->hostCount; i++)
        n += t(e->hosts[i].host) + 4 + xdrsize_vemAttrList(&e->attrs[i]) + 8;
    return clampSize(n);
}

int xdrsize_vemReleaseEntry(const vemReleaseEntry *e)
{
    if (e == nullptr)
        return 0;
    // The 8 is two words of four bytes, kind and the pair count.
    long long n = t(e->allocId) + t(e->text1) + 8;
    for (int i = 0; i < e->pairCount; i++)
        n += t(e->pairs[i].host) + 4;
    return clampSize(n);
}

int xdrsize_vemReleaseEntryEx(const vemReleaseEntry *e)
{
    if (e == nullptr)
        return 0;
    // Adds four bytes for the name count and then the names; 4LL makes the sum 64-bit before it is
    // limited.
    return clampSize(xdrsize_vemReleaseEntry(e) + 4LL + textsSize(e->nameCount, e->names));
}

int xdrsize_vemConsumerInfo(const vemConsumerInfo *c)
{
    if (c == nullptr)
        return 0;
    // The 20 is five words of four bytes: three list counts, word1 and word2.
    return clampSize(t(c->name) + 20LL + textsSize(c->count1, c->list1) +
                     textsSize(c->count2, c->list2) + textsSize(c->count3, c->list3) + t(c->text1));
}

int xdrsize_vemConsumerInfoEx(const vemConsumerInfo *c)
{
    return c == nullptr ? 0 : clampSize(xdrsize_vemConsumerInfo(c) + 16LL);
}

int xdrsize_vemRegisterReq(const vemRegisterReq *r)
{
    // flags and limit take 8 of the 16 bytes; the rest is spare, as this is an upper bound.
    return r == nullptr ? 0 : t(r->name) + t(r->text) + 16;
}

void freeAllocEvent(vemAllocEvent *ev)
{
    if (ev == nullptr)
        return;
    // Releases what the event holds; the record itself is freed separately on the next line.
    releaseWith(allocEventBody, ev, nullptr);
    free(ev);
}

void freeReleaseEvent(vemReleaseEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(shortEvent, ev, nullptr);
    free(ev);
}

// Frees the pointed-to entries as well as the array of pointers, so it must not be given a short
// event.
void freeReleaseEventEx(vemReleaseEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(longEvent, ev, nullptr);
    free(ev);
}
}
