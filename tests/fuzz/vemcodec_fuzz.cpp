// Fuzzes the orchestrator codec framework's decoders, the small generic bodies (a text, two
// texts in their own slots, a text with a block) and the kernel daemon's records that replies
// carry (parameters, pending releases, registration, host information, release events): the
// first byte picks the codec. Every input must decode or fail within its bounds; a failed
// decode is not released, as the client never does, so it must leave nothing allocated. What
// decodes must encode within its size bound and decode again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orch/client/vemgeneric.h"
#include "orch/client/vemrec.h"
#include "orch/foundation/vemcodec.h"
#include "tests/fuzz/fuzz_xdr.h"

namespace
{

using Bytes = std::vector<char>;

template <class T> Bytes encodeOf(T *rec, int (*codec)(XDR *, T *, vemHeader *), int bound)
{
    Bytes out(static_cast<size_t>(bound > 0 ? bound : 1));
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(bound), XDR_ENCODE);
    if (!codec(&x, rec, nullptr))
        __builtin_trap(); // whatever decodes must encode within its size bound
    out.resize(XDR_GETPOS(&x));
    return out;
}

template <class T> void release(T *rec, int (*codec)(XDR *, T *, vemHeader *))
{
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    codec(&fx, rec, nullptr);
}

template <class T>
void roundTrip(const uint8_t *data, size_t size, int (*codec)(XDR *, T *, vemHeader *),
               int (*sizeOf)(const T *))
{
    T rec{};
    if (!decodeFrom(data, size, [&](XDR *x) { return codec(x, &rec, nullptr); }))
        return;
    Bytes first = encodeOf(&rec, codec, sizeOf(&rec));
    T again{};
    if (!decodeFrom(first.data(), first.size(), [&](XDR *x) { return codec(x, &again, nullptr); }))
        __builtin_trap();
    if (encodeOf(&again, codec, sizeOf(&again)) != first)
        __builtin_trap();
    release(&rec, codec);
    release(&again, codec);
}

// Records with no encoder of their own or no size bound: decoded, then released.
template <class T>
void decodeOnly(const uint8_t *data, size_t size, int (*codec)(XDR *, T *, vemHeader *))
{
    T rec{};
    if (decodeFrom(data, size, [&](XDR *x) { return codec(x, &rec, nullptr); }))
        release(&rec, codec);
}

template <bool Ex> void releaseEvent(const uint8_t *data, size_t size)
{
    vemReleaseEvent *ev = nullptr;
    decodeFrom(data, size, [&](XDR *x) {
        ev = Ex ? xdr_vemReleaseEventEx(x, nullptr) : xdr_vemReleaseEvent(x, nullptr);
        return ev != nullptr;
    });
    Ex ? freeReleaseEventEx(ev) : freeReleaseEvent(ev);
}

int valueCodec(XDR *x, vemValue *v, vemHeader *)
{
    return xdr_vemValue(x, v);
}

int tokenCodec(XDR *x, vemToken *t, vemHeader *)
{
    return xdr_vemToken(x, t);
}

int namedInRecord(XDR *x, vemNamedValue *nv, vemHeader *h)
{
    return xdr_vemLenRecord(x, nv, h, vemElemOf<xdr_vemNamedValue>, nullptr);
}

int namedInRecordSize(const vemNamedValue *nv)
{
    return 4 + xdrsize_vemNamedValue(nv);
}

struct TwoSlots {
    char *first;
    char *second;
};

int twoSlotsCodec(XDR *x, TwoSlots *r, vemHeader *h)
{
    if (x->x_op != XDR_FREE)
        return xdr_vemTextPairSlots(x, &r->first, &r->second, h);
    free(r->first);
    free(r->second);
    r->first = r->second = nullptr;
    return 1;
}

int twoSlotsSize(const TwoSlots *r)
{
    return xdrsize_vemString(r->first) + xdrsize_vemString(r->second);
}

struct OneText {
    char *text;
};

int oneTextCodec(XDR *x, OneText *r, vemHeader *h)
{
    return xdr_vemText(x, &r->text, h);
}

int oneTextSize(const OneText *r)
{
    return xdrsize_vemReq111(r->text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *body = data + 1;
    size_t len = size - 1;
    switch (data[0] % 16) {
    case 0:
        roundTrip<vemAttrList>(body, len, xdr_vemAttrList, xdrsize_vemAttrList);
        break;
    case 1:
        roundTrip<vemValue>(body, len, valueCodec, xdrsize_vemValue);
        break;
    case 2:
        roundTrip<vemToken>(body, len, tokenCodec, xdrsize_vemToken);
        break;
    case 4:
        roundTrip<vemTextBlob>(body, len, xdr_vemTextBlob, xdrsize_vemTextBlob);
        break;
    case 5:
        roundTrip<TwoSlots>(body, len, twoSlotsCodec, twoSlotsSize);
        break;
    case 6:
        roundTrip<OneText>(body, len, oneTextCodec, oneTextSize);
        break;
    case 8:
        roundTrip<vemParamList>(body, len, xdr_vemParamList, xdrsize_vemParamList);
        break;
    case 9:
        roundTrip<vemParamEntry>(body, len, xdr_vemParamEntry, xdrsize_vemParamEntry);
        break;
    case 10:
        roundTrip<vemPendingReleases>(body, len, xdr_vemPendingReleases,
                                      xdrsize_vemPendingReleases);
        break;
    case 11:
        roundTrip<vemPendingReleases>(body, len, xdr_vemPendingReleasesEx,
                                      xdrsize_vemPendingReleasesEx);
        break;
    case 12:
        roundTrip<vemRegisterReq>(body, len, xdr_vemRegisterReq, xdrsize_vemRegisterReq);
        break;
    case 13:
        decodeOnly<vemHostInfoReply>(body, len, xdr_vemHostInfoReply);
        break;
    case 14:
        releaseEvent<false>(body, len);
        break;
    case 15:
        releaseEvent<true>(body, len);
        break;
    default:
        roundTrip<vemNamedValue>(body, len, namedInRecord, namedInRecordSize);
        break;
    }
    return 0;
}
