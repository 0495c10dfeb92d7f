// Activity descriptions, containers, and the container start and signal records with their
// replies.
#include <climits>
#include <initializer_list>

#include "orch/client/vemrec.h"
#include "orch/client/vemrec_util.h"
#include "orch/foundation/vemerror.h"

using namespace vemrec;

namespace
{

constexpr uint32_t kLimitPairBytes = 20; // length word and two 64-bit values

int limitElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemLimitPair(x, static_cast<vemLimitPair *>(r), h);
}

// Serves all three operations. Encoding writes exactly VEM_RLIMIT_COUNT limit pairs, while
// decoding accepts another number, so peers with different limit tables can still talk.
int specBody(XDR *x, vemActivitySpec *s, vemHeader *h)
{
    if (!xdr_vemString(x, &s->command) || !xdr_vemString(x, &s->jobController) ||
        !xdr_int(x, &s->controlWaitPeriod) || !xdr_vemString(x, &s->executionUser) ||
        !xdr_int(x, &s->umask) || !xdr_vemString(x, &s->auxText))
        return 0;
    if (!countedArray(x, &s->envCount, &s->env, h, 4, textElem))
        return 0;
    // The texts and the environment are done by now, and the limits are plain numbers inside the
    // record, so a release ends here.
    if (x->x_op == XDR_FREE)
        return 1;
    int32_t n = VEM_RLIMIT_COUNT;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_ENCODE) {
        for (int i = 0; i < VEM_RLIMIT_COUNT; i++)
            if (!xdr_vemLenRecord(x, &s->limits[i], h, limitElem, nullptr))
                return 0;
        return 1;
    }
    // The count comes from the peer, so it is tested against the stream before the loop trusts it.
    if (!countFits(x, n, kLimitPairBytes))
        return 0;
    // A peer with more limits than the record holds: the extra pairs are read and dropped.
    for (int i = 0; i < n; i++) {
        vemLimitPair extra{-1, -1};
        // Extra pairs must still be read, or the next field would start in the middle of the
        // limits. With fewer pairs than the record holds, the remaining ones keep the -1 that
        // specInit gave them.
        vemLimitPair *to = i < VEM_RLIMIT_COUNT ? &s->limits[i] : &extra;
        if (!xdr_vemLenRecord(x, to, h, limitElem, nullptr))
            return 0;
    }
    return 1;
}

void specInit(vemActivitySpec *s)
{
    initActivitySpec(s);
}

// Takes a pointer to the spec pointer, since decoding creates the spec and has to store its
// address in the owner's field.
int specElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemActivitySpec(x, static_cast<vemActivitySpec **>(r), h);
}

// The wire order is three texts, the spec, flags, text4, the data length, the data bytes and, from
// header version 5 on, word1.
int startReqBody(XDR *x, vemContainerStartReq *r, vemHeader *h)
{
    if (!xdr_vemString(x, &r->text1) || !xdr_vemString(x, &r->text2) ||
        !xdr_vemString(x, &r->text3))
        return 0;
    // A request cannot be encoded without a spec. The texts before it have already been written,
    // so the stream is incomplete after this failure.
    if (x->x_op == XDR_ENCODE && r->spec == nullptr)
        return 0;
    if (!xdr_vemLenRecord(x, &r->spec, h, specElem, nullptr))
        return 0;
    if (!xdr_int(x, &r->flags) || !xdr_vemString(x, &r->text4) || !xdr_int(x, &r->dataLen))
        return 0;
    // data is freed whatever dataLen says; a null pointer is fine for free.
    if (x->x_op == XDR_FREE) {
        free(r->data);
        r->data = nullptr;
        return 1;
    }
    if (r->dataLen > 0) {
        if (x->x_op == XDR_DECODE) {
            // The length is compared with what the stream still holds before it sizes the
            // allocation, so a bad length fails here and not after a large malloc.
            if (static_cast<uint32_t>(r->dataLen) > xdrRemaining_(x))
                return 0;
            r->data = static_cast<char *>(vemMalloc_(static_cast<size_t>(r->dataLen)));
            if (r->data == nullptr)
                return 0;
        } else if (r->data == nullptr) {
            return 0;
        }
        // XDR pads opaque data to a multiple of four: 5 data bytes take 8 in the stream. A dataLen
        // of 0 or less sends no bytes at all.
        if (!xdr_opaque(x, r->data, static_cast<uint32_t>(r->dataLen)))
            return 0;
    }
    // Without a header, or with version 4, the record ends before word1 and the field is not
    // touched. Both sides must work with the same version, or this word is missing or left over.
    if (h != nullptr && h->version >= 5)
        return xdr_int(x, &r->word1);
    return 1;
}

// xdr_int does nothing and succeeds on a release, so the same chain also serves to free the text.
int startReplyBody(XDR *x, vemContainerStartReply *r, vemHeader *)
{
    return xdr_vemString(x, &r->containerId) && xdr_int(x, &r->word1) && xdr_int(x, &r->word2) &&
           xdr_int(x, &r->word3);
}

int signalReqBody(XDR *x, vemContainerSignalReq *r, vemHeader *)
{
    return xdr_vemString(x, &r->containerId) && xdr_int(x, &r->signal) && xdr_int(x, &r->flags);
}

int boxBody(XDR *x, vemBoxedText *b, vemHeader *)
{
    return xdr_vemString(x, &b->text);
}

int procEntryElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemProcEntry(x, static_cast<vemProcEntry *>(r), h);
}

int wordElem(XDR *x, void *r, vemHeader *, void *)
{
    return xdr_int(x, static_cast<int32_t *>(r));
}

int procBlockElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemProcBlock(x, static_cast<vemProcBlock *>(r), h);
}

int usageElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemUsage(x, static_cast<vemUsage *>(r), h);
}

int containerElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemContainerInfo(x, static_cast<vemContainerInfo *>(r), h);
}

// Releasing skips the length word and clears the container in place; the block holding the items
// is not freed here.
int lenContainer(XDR *x, vemContainerInfo *c, vemHeader *h)
{
    if (x->x_op == XDR_FREE) {
        clearContainerInfo(c);
        return 1;
    }
    return xdr_vemLenRecord(x, c, h, containerElem, nullptr);
}

} // namespace

extern "C" {

// The result belongs to the caller, who gives it back through freeActivitySpec. On failure
// vemerrno tells the reason.
vemActivitySpec *newActivitySpec(void)
{
    auto *s = static_cast<vemActivitySpec *>(vemCalloc_(1, sizeof(vemActivitySpec)));
    if (s == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    initActivitySpec(s);
    return s;
}

// Overwrites the pointers without freeing them, so it is meant for a spec that owns nothing yet.
// Limits become -1, since a zero would be a real limit.
void initActivitySpec(vemActivitySpec *spec)
{
    if (spec == nullptr)
        return;
    memset(spec, 0, sizeof *spec);
    for (vemLimitPair &p : spec->limits)
        p.soft = p.hard = -1;
}

// Runs the body codec in release mode for the contents and then frees the block itself, so the
// spec must come from the heap, as the one from newActivitySpec does.
void freeActivitySpec(vemActivitySpec *spec)
{
    if (spec == nullptr)
        return;
    releaseWith(specBody, spec, nullptr);
    free(spec);
}

int xdr_vemLimitPair(XDR *xdrs, vemLimitPair *pair, vemHeader *)
{
    if (xdrs == nullptr || pair == nullptr)
        return 0;
    return xdr_vemInt64(xdrs, &pair->soft) && xdr_vemInt64(xdrs, &pair->hard);
}

int xdr_vemActivitySpec(XDR *xdrs, vemActivitySpec **spec, vemHeader *hdr)
{
    // Decoding makes a spec with every limit unlimited, as newActivitySpec does.
    return pointerCodec(xdrs, spec, hdr, specBody, specInit);
}

// Like the codecs that follow, it works on a pointer to the record pointer; the body function
// gives the field order and noInit stands where the spec codec passes its limit defaults.
int xdr_vemContainerStartReq(XDR *xdrs, vemContainerStartReq **req, vemHeader *hdr)
{
    return pointerCodec(xdrs, req, hdr, startReqBody, noInit);
}

int xdr_vemContainerStartReply(XDR *xdrs, vemContainerStartReply **reply, vemHeader *hdr)
{
    return pointerCodec(xdrs, reply, hdr, startReplyBody, noInit);
}

int xdr_vemContainerSignalReq(XDR *xdrs, vemContainerSignalReq **req, vemHeader *hdr)
{
    return pointerCodec(xdrs, req, hdr, signalReqBody, noInit);
}

int xdr_vemBoxedText(XDR *xdrs, vemBoxedText **box, vemHeader *hdr)
{
    return pointerCodec(xdrs, box, hdr, boxBody, noInit);
}

int xdr_vemProcEntry(XDR *xdrs, vemProcEntry *e, vemHeader *)
{
    if (xdrs == nullptr || e == nullptr)
        return 0;
    return xdr_int(xdrs, &e->word1) && xdr_int(xdrs, &e->word2) && xdr_int(xdrs, &e->word3) &&
           xdr_int(xdrs, &e->word4);
}

// Carries five words, then the entries, then the values, each element inside its own length word.
// Elements are plain numbers, which is why the two lambdas have nothing to do on a release.
int xdr_vemProcBlock(XDR *xdrs, vemProcBlock *b, vemHeader *hdr)
{
    if (xdrs == nullptr || b == nullptr)
        return 0;
    auto entry = [](XDR *x, vemProcEntry *e, vemHeader *h) {
        return x->x_op == XDR_FREE ? 1 : xdr_vemLenRecord(x, e, h, procEntryElem, nullptr);
    };
    auto value = [](XDR *x, int *w, vemHeader *h) {
        return x->x_op == XDR_FREE ? 1 : xdr_vemLenRecord(x, w, h, wordElem, nullptr);
    };
    if (!xdr_int(xdrs, &b->word1) || !xdr_int(xdrs, &b->word2) || !xdr_int(xdrs, &b->word3) ||
        !xdr_int(xdrs, &b->word4) || !xdr_int(xdrs, &b->word5))
        return 0;
    if (!countedArray(xdrs, &b->entryCount, &b->entries, hdr, 20, entry))
        return 0;
    if (!countedArray(xdrs, &b->valueCount, &b->values, hdr, 8, value)) {
        releaseWith(
            [&](XDR *x, vemProcBlock *r, vemHeader *h) {
                return countedArray(x, &r->entryCount, &r->entries, h, 20, entry);
            },
            b, hdr);
        return 0;
    }
    return 1;
}

int xdr_vemUsage(XDR *xdrs, vemUsage *u, vemHeader *)
{
    if (xdrs == nullptr || u == nullptr)
        return 0;
    for (double &d : u->values)
        if (!xdr_double(xdrs, &d))
            return 0;
    return 1;
}

int xdr_vemContainerInfo(XDR *xdrs, vemContainerInfo *c, vemHeader *hdr)
{
    if (xdrs == nullptr || c == nullptr)
        return 0;
    if (xdrs->x_op == XDR_FREE) {
        clearContainerInfo(c);
        return 1;
    }
    // Previous contents are dropped without being freed. Starting from zero is what lets the
    // failure path below clear the record from whatever point decoding reached.
    if (xdrs->x_op == XDR_DECODE)
        memset(c, 0, sizeof *c);
    bool ok = xdr_vemString(xdrs, &c->id) && xdr_int(xdrs, &c->state) &&
              xdr_vemString(xdrs, &c->text1) && xdr_vemString(xdrs, &c->allocId) &&
              xdr_vemString(xdrs, &c->text2) && xdr_vemTime64(xdrs, &c->startTime) &&
              xdr_vemTime64(xdrs, &c->time2) && xdr_vemString(xdrs, &c->host);
    // A container without a spec travels with an unlimited one.
    vemActivitySpec *fallback = nullptr;
    vemActivitySpec **specp = &c->spec;
    // The substitute is used for encoding only, and through specp, so c->spec itself stays null
    // and the caller's record does not gain a spec.
    if (ok && xdrs->x_op == XDR_ENCODE && c->spec == nullptr) {
        fallback = newActivitySpec();
        specp = &fallback;
    }
    // A null spec pointer is refused only when encoding, where it means that newActivitySpec
    // failed. When decoding it is the normal starting state, as the codec creates the spec.
    ok = ok && (xdrs->x_op != XDR_ENCODE || *specp != nullptr) &&
         xdr_vemLenRecord(xdrs, specp, hdr, specElem, nullptr);
    // The substitute has been written by now or was never made; freeing null does nothing.
    freeActivitySpec(fallback);
    ok = ok && xdr_int(xdrs, &c->word1) && xdr_int(xdrs, &c->word2) &&
         xdr_vemString(xdrs, &c->text3) && xdr_int(xdrs, &c->word3) && xdr_int(xdrs, &c->word4) &&
         xdr_int(xdrs, &c->pid) && xdr_int(xdrs, &c->word5) && xdr_int(xdrs, &c->word6) &&
         xdr_int(xdrs, &c->word7) &&
         xdr_vemLenRecord(xdrs, &c->procBlock, hdr, procBlockElem, nullptr) &&
         xdr_vemLenRecord(xdrs, &c->usage, hdr, usageElem, nullptr) &&
         xdr_vemString(xdrs, &c->text4);
    if (!ok && xdrs->x_op == XDR_DECODE)
        clearContainerInfo(c);
    return ok ? 1 : 0;
}

int xdr_vemContainerList(XDR *xdrs, vemContainerList *list, vemHeader *hdr)
{
    if (xdrs == nullptr || list == nullptr)
        return 0;
    // freeContainerInfoList leaves list->count as it was, so the count must not be used after a
    // release.
    if (xdrs->x_op == XDR_FREE) {
        freeContainerInfoList(list);
        return 1;
    }
    return countedArray(xdrs, &list->count, &list->items, hdr, 8, lenContainer);
}

int xdrsize_vemActivitySpec(const vemActivitySpec *s)
{
    if (s == nullptr)
        return 0;
    long long n = t(s->command) + t(s->jobController) + t(s->executionUser) + t(s->auxText) + 12;
    for (int i = 0; i < s->envCount && s->env != nullptr; i++)
        n += t(s->env[i]);
    // One count word and eight pairs of 20 bytes: 4 + 160 = 164. The eight has to match the number
    // of pairs specBody writes, VEM_RLIMIT_COUNT.
    n += 4 + 8 * 20;
    return clampSize(n);
}

int xdrsize_vemContainerStartReq(const vemContainerStartReq *r)
{
    if (r == nullptr)
        return 0;
    // A negative dataLen counts as 0, matching startReqBody, which sends no bytes for it.
    long long n = t(r->text1) + t(r->text2) + t(r->text3) +
                  static_cast<long long>(xdrsize_vemActivitySpec(r->spec)) + t(r->text4) +
                  (r->dataLen > 0 ? r->dataLen : 0) + 24;
    return clampSize(n);
}

// Reads the start of the record as a char pointer, so it fits only records whose first member is
// their text.
int xdrsize_vemTextPlus16(const void *record)
{
    return record == nullptr ? 0 : t(*static_cast<char *const *>(record)) + 16;
}

// Relies on containerId staying the first member of vemContainerSignalReq; moving it would make
// the size function read another field as a pointer.
int xdrsize_vemContainerSignalReq(const vemContainerSignalReq *r)
{
    return xdrsize_vemTextPlus16(r);
}

int xdrsize_vemContainerStartReply(const vemContainerStartReply *r)
{
    return r == nullptr ? 0 : t(r->containerId) + 20;
}

int xdrsize_vemBoxedText(const vemBoxedText *b)
{
    return b == nullptr ? 0 : t(b->text);
}

int xdrsize_vemProcBlock(const vemProcBlock *b)
{
    if (b == nullptr)
        return 0;
    // 28 covers the five words and the two counts. An entry takes 20 bytes, its length word and
    // four words, and a value takes 8. Two entries and three values give 24 + 28 + 40 = 92.
    return 8 * b->valueCount + (b->entryCount > 0 ? 28 + 20 * b->entryCount : 28);
}

// A container without a spec travels with an empty one.
static int specSize(const vemActivitySpec *spec)
{
    // The encoder's substitute has limits of -1 where this one has zeros, but the size does not
    // depend on limit values, so both measure the same.
    static const vemActivitySpec empty{};
    return xdrsize_vemActivitySpec(spec != nullptr ? spec : &empty);
}

int xdrsize_vemContainerInfo(const vemContainerInfo *c)
{
    if (c == nullptr)
        return 0;
    return t(c->id) + t(c->allocId) + t(c->text4) + t(c->text1) + t(c->text2) + t(c->host) +
           specSize(c->spec) + t(c->text3) + 216 + xdrsize_vemProcBlock(&c->procBlock);
}

int xdrsize_vemContainerList(const vemContainerList *l)
{
    return countedListSize(l, xdrsize_vemContainerInfo);
}

// The codec gets the address of this function's own parameter, so the caller's pointer is not
// reset and must not be used afterwards.
void freeContainerStartReq(vemContainerStartReq *req)
{
    releaseWith(xdr_vemContainerStartReq, &req, nullptr);
}

void freeContainerStartReply(vemContainerStartReply *reply)
{
    releaseWith(xdr_vemContainerStartReply, &reply, nullptr);
}

void freeBoxedText(vemBoxedText *box)
{
    releaseWith(xdr_vemBoxedText, &box, nullptr);
}

void freeContainerSignalReply(vemBoxedText *box)
{
    freeBoxedText(box);
}

// Frees what the container owns and keeps the container. Pointers become null, so clearing twice
// is harmless, but numbers stay, the procBlock counts among them: refill the record before sizing
// or encoding it.
void clearContainerInfo(vemContainerInfo *c)
{
    if (c == nullptr)
        return;
    for (char **text :
         {&c->id, &c->text1, &c->allocId, &c->text2, &c->host, &c->text3, &c->text4}) {
        free(*text);
        *text = nullptr;
    }
    freeActivitySpec(c->spec);
    c->spec = nullptr;
    free(c->procBlock.entries);
    c->procBlock.entries = nullptr;
    free(c->procBlock.values);
    c->procBlock.values = nullptr;
}

// Frees the items and what they own; the list structure stays with the caller.
void freeContainerInfoList(vemContainerList *list)
{
    if (list == nullptr || list->items == nullptr)
        return;
    for (int i = 0; i < list->count; i++)
        clearContainerInfo(&list->items[i]);
    free(list->items);
    list->items = nullptr;
}
}
