// Host information, host control and kernel parameter records, and the container and host
// state events.
#include <climits>

#include "orch/client/vemrec.h"
#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

// Adapts xdr_vemHostInfoEntry to the untyped callback that xdr_vemLenRecord takes. The extra
// pointer carries the reply because an entry can't be coded without the reply's attrCount.
int hostEntryElem(XDR *x, void *r, vemHeader *h, void *extra)
{
    return xdr_vemHostInfoEntry(x, static_cast<vemHostInfoEntry *>(r), h,
                                static_cast<vemHostInfoReply *>(extra));
}

int paramElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemParamEntry(x, static_cast<vemParamEntry *>(r), h);
}

// A free works on memory alone and has no length word to pass over, so it goes straight to the
// entry codec. Encode and decode wrap the entry in a length record.
int lenParam(XDR *x, vemParamEntry *e, vemHeader *h)
{
    if (x->x_op == XDR_FREE)
        return xdr_vemParamEntry(x, e, h);
    return xdr_vemLenRecord(x, e, h, paramElem, nullptr);
}

int containerStateBody(XDR *x, vemContainerStateEvent *e, vemHeader *)
{
    return xdr_vemString(x, &e->containerId) && xdr_enum(x, &e->state) &&
           xdr_vemString(x, &e->allocId) && xdr_vemString(x, &e->text1) && xdr_int(x, &e->word1) &&
           xdr_int(x, &e->word2);
}

int hostStateBody(XDR *x, vemHostStateEvent *e, vemHeader *)
{
    return xdr_vemString(x, &e->host) && xdr_enum(x, &e->state) && xdr_vemString(x, &e->allocId) &&
           xdr_vemString(x, &e->text1) && xdr_vemString(x, &e->text2) && xdr_int(x, &e->word1);
}

template <class R, class Body> R *decodeNew(XDR *x, vemHeader *h, Body body)
{
    R *r = nullptr;
    // Only a decode stream is accepted, since the point is to produce a new record. r starts null
    // and is handed out only when pointerCodec succeeds, so callers see either a complete record
    // or null.
    if (x == nullptr || x->x_op != XDR_DECODE || !pointerCodec(x, &r, h, body, noInit))
        return nullptr;
    return r;
}

// A name array with one null slot after the names.
int nameArray(XDR *x, int *count, char ***names, vemHeader *h)
{
    // The count is settled before the free. A positive count is trusted even across null slots,
    // while a count of 0 with an array present means walking to the null slot: {"a", "b", null}
    // with count 0 becomes 2, and both names are released.
    if (x->x_op == XDR_FREE && *names != nullptr) {
        int n = 0;
        while (n < *count || (*count == 0 && (*names)[n] != nullptr))
            n++;
        *count = n;
    }
    return countedArray(x, count, names, h, 4, textElem, 1);
}

} // namespace

extern "C" {

int xdr_vemHostInfoReq(XDR *xdrs, vemHostInfoReq *req, vemHeader *hdr)
{
    if (xdrs == nullptr || req == nullptr)
        return 0;
    if (!xdr_vemString(xdrs, &req->selector))
        return 0;
    return nameArray(xdrs, &req->hostCount, &req->hostNames, hdr);
}

// An entry doesn't carry its own number of values: it comes from reply->attrCount. The attribute
// names must therefore be decoded before any entry, and attrCount must stay unchanged until the
// last entry is freed.
int xdr_vemHostInfoEntry(XDR *xdrs, vemHostInfoEntry *e, vemHeader *, vemHostInfoReply *reply)
{
    if (xdrs == nullptr || e == nullptr || reply == nullptr)
        return 0;
    int n = reply->attrCount;
    if (xdrs->x_op == XDR_FREE) {
        free(e->host);
        e->host = nullptr;
        // Each value may own memory, so the values are released before the array that holds them.
        // Both pointers are then nulled, so a second free of the same entry finds nothing to
        // release.
        if (e->values != nullptr)
            for (int i = 0; i < n; i++)
                xdr_vemValue(xdrs, &e->values[i]);
        free(e->values);
        e->values = nullptr;
        return 1;
    }
    // A failed decode keeps neither the host nor any value.
    auto dropHost = [xdrs, e] {
        // On encode the host belongs to the caller and must survive the failure, so only a decode
        // lets go of it.
        if (xdrs->x_op == XDR_DECODE) {
            free(e->host);
            e->host = nullptr;
        }
        return 0;
    };
    if (!xdr_vemString(xdrs, &e->host))
        return 0;
    if (!xdr_int(xdrs, &e->state))
        return dropHost();
    if (n <= 0)
        return 1;
    if (xdrs->x_op == XDR_DECODE) {
        // attrCount is checked against the stream before it sizes the allocation, and a count that
        // fails the check costs no memory.
        if (!countFits(xdrs, n, 8))
            return dropHost();
        e->values = static_cast<vemValue *>(vemCalloc_(static_cast<size_t>(n), sizeof(vemValue)));
        if (e->values == nullptr)
            return dropHost();
    } else if (e->values == nullptr) {
        // An encode with a positive attrCount must supply values. The host and state have already
        // gone to the stream by now, so the caller can't use what was written.
        return 0;
    }
    for (int i = 0; i < n; i++)
        if (!xdr_vemValue(xdrs, &e->values[i])) {
            if (xdrs->x_op == XDR_DECODE) {
                // xdrs is a decode stream and can't release anything, so a separate free stream
                // does it. It needs no buffer because no bytes move. If value 2 fails, values 0
                // and 1 are released here, and xdr_vemValue is relied on to leave nothing behind
                // in value 2.
                XDR fx;
                xdrmem_create(&fx, nullptr, 0, XDR_FREE);
                for (int j = 0; j < i; j++)
                    xdr_vemValue(&fx, &e->values[j]);
                XDR_DESTROY(&fx);
                free(e->values);
                e->values = nullptr;
            }
            return dropHost();
        }
    return 1;
}

int xdr_vemHostInfoReply(XDR *xdrs, vemHostInfoReply *r, vemHeader *hdr)
{
    if (xdrs == nullptr || r == nullptr)
        return 0;
    // Binds the reply into the element codec so that each entry can reach attrCount, and skips the
    // length record when freeing.
    auto entry = [r](XDR *x, vemHostInfoEntry *e, vemHeader *h) {
        if (x->x_op == XDR_FREE)
            return xdr_vemHostInfoEntry(x, e, h, r);
        return xdr_vemLenRecord(x, e, h, hostEntryElem, r);
    };
    if (xdrs->x_op == XDR_FREE) {
        // Entries go before names: each entry reads attrCount to know how many values to release,
        // and nameArray may rewrite that count.
        countedArray(xdrs, &r->hostCount, &r->entries, hdr, 8, entry);
        nameArray(xdrs, &r->attrCount, &r->attrNames, hdr);
        return 1;
    }
    if (!nameArray(xdrs, &r->attrCount, &r->attrNames, hdr))
        return 0;
    if (!countedArray(xdrs, &r->hostCount, &r->entries, hdr, 12, entry, 1)) {
        // The names were decoded in full before the entries failed, so they are released here. A
        // failed encode leaves the caller's reply as it was.
        if (xdrs->x_op == XDR_DECODE)
            releaseWith(
                [](XDR *x, vemHostInfoReply *rr, vemHeader *h) {
                    return nameArray(x, &rr->attrCount, &rr->attrNames, h);
                },
                r, hdr);
        return 0;
    }
    return 1;
}

int xdr_vemHostCtl(XDR *xdrs, vemHostCtl *c, vemHeader *)
{
    if (xdrs == nullptr || c == nullptr)
        return 0;
    return xdr_vemString(xdrs, &c->host) && xdr_int(xdrs, &c->option) &&
           xdr_vemString(xdrs, &c->action);
}

int xdr_vemParamEntry(XDR *xdrs, vemParamEntry *e, vemHeader *)
{
    if (xdrs == nullptr || e == nullptr)
        return 0;
    char **texts[] = {&e->text1, &e->text2, &e->assignment};
    // The index records how far the loop got. If assignment fails at i = 2 during a decode, text1
    // and text2 are freed and nulled; during an encode the inner loop doesn't run and the caller
    // keeps its texts.
    for (size_t i = 0; i < 3; i++) {
        if (xdr_vemString(xdrs, texts[i]))
            continue;
        // A failed decode keeps none of the texts read before the one that failed.
        for (size_t j = 0; j < i && xdrs->x_op == XDR_DECODE; j++) {
            free(*texts[j]);
            *texts[j] = nullptr;
        }
        return 0;
    }
    return 1;
}

int xdr_vemParamList(XDR *xdrs, vemParamList *l, vemHeader *hdr)
{
    // A null header is refused even on a free stream. Code without a header releases a list
    // through freeParamList instead.
    if (xdrs == nullptr || l == nullptr || hdr == nullptr)
        return 0;
    return countedArray(xdrs, &l->count, &l->items, hdr, 8, lenParam);
}

int xdr_vemContainerStateEvent(XDR *xdrs, vemContainerStateEvent *ev, vemHeader *hdr)
{
    return inPlace(xdrs, ev, hdr, containerStateBody);
}

// Uses the same body as the in-place codec, so both read the same wire form. The result is owned
// by the caller and goes back through freeContainerStateEvent.
vemContainerStateEvent *xdr_vemContainerStateEventNew(XDR *xdrs, vemHeader *hdr)
{
    return decodeNew<vemContainerStateEvent>(xdrs, hdr, containerStateBody);
}

int xdr_vemHostStateEvent(XDR *xdrs, vemHostStateEvent *ev, vemHeader *hdr)
{
    return inPlace(xdrs, ev, hdr, hostStateBody);
}

vemHostStateEvent *xdr_vemHostStateEventNew(XDR *xdrs, vemHeader *hdr)
{
    return decodeNew<vemHostStateEvent>(xdrs, hdr, hostStateBody);
}

int xdrsize_vemHostInfoReply(const vemHostInfoReply *r)
{
    if (r == nullptr)
        return 0;
    // Summed in 64 bits and clamped at the end, so large counts don't overflow an int on the way.
    // With 3 attributes and 2 hosts the loops add 3 names, 2 hosts and 6 values to the starting 8.
    long long n = 8;
    for (int i = 0; r->attrNames != nullptr && i < r->attrCount; i++)
        n += t(r->attrNames[i]);
    for (int i = 0; r->entries != nullptr && i < r->hostCount; i++) {
        // The host's length word and state: a text's size alone leaves no room for both.
        n += t(r->entries[i].host) + 8;
        for (int j = 0; r->entries[i].values != nullptr && j < r->attrCount; j++)
            n += xdrsize_vemValue(&r->entries[i].values[j]);
    }
    return clampSize(n);
}

int xdrsize_vemHostInfoReq(const vemHostInfoReq *r)
{
    if (r == nullptr)
        return 0;
    long long n = t(r->selector) + 4;
    // The walk stops at the null slot and doesn't consult hostCount, so hostNames must be
    // null-terminated even when the count is set.
    for (int i = 0; r->hostNames != nullptr && r->hostNames[i] != nullptr; i++)
        n += t(r->hostNames[i]);
    return clampSize(n);
}

int xdrsize_vemHostCtl(const vemHostCtl *c)
{
    return c == nullptr ? 0 : t(c->host) + t(c->action) + 12;
}

int xdrsize_vemParamEntry(const vemParamEntry *e)
{
    return e == nullptr ? 0 : t(e->text1) + t(e->text2) + t(e->assignment) + 8;
}

int xdrsize_vemParamList(const vemParamList *l)
{
    return countedListSize(
        l, [](const vemParamEntry *e) { return t(e->text1) + t(e->text2) + t(e->assignment); });
}

int xdrsize_vemContainerStateEvent(const vemContainerStateEvent *e)
{
    return e == nullptr ? 0 : t(e->containerId) + t(e->allocId) + t(e->text1) + 20;
}

int xdrsize_vemHostStateEvent(const vemHostStateEvent *e)
{
    return e == nullptr ? 0 : t(e->host) + t(e->allocId) + t(e->text1) + t(e->text2) + 16;
}

// Releases the texts but not the entry itself, which lets it serve entries that sit inside an
// array. The null header is fine because xdr_vemParamEntry doesn't use one.
void clearParamEntry(vemParamEntry *e)
{
    if (e == nullptr)
        return;
    releaseWith(xdr_vemParamEntry, e, nullptr);
}

void freeParamEntries(vemParamEntry **entries, int count)
{
    if (entries == nullptr || *entries == nullptr)
        return;
    // Texts first, then the array that points to them. The count arrives by value, so a caller
    // that keeps one must reset it, as freeParamList does.
    for (int i = 0; i < count; i++)
        clearParamEntry(&(*entries)[i]);
    free(*entries);
    *entries = nullptr;
}

void freeParamList(vemParamList *l)
{
    if (l == nullptr)
        return;
    freeParamEntries(&l->items, l->count);
    l->count = 0;
}

// Frees the event as well as its strings, so it suits heap events such as those from
// xdr_vemContainerStateEventNew, not one on the stack or inside another record. The caller's
// pointer is stale afterwards.
void freeContainerStateEvent(vemContainerStateEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(containerStateBody, ev, nullptr);
    free(ev);
}

// Same ownership rule as freeContainerStateEvent: the event itself must come from the heap.
void freeHostStateEvent(vemHostStateEvent *ev)
{
    if (ev == nullptr)
        return;
    releaseWith(hostStateBody, ev, nullptr);
    free(ev);
}
}
