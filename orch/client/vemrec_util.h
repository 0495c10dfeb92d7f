// Helpers shared by the record codecs: counted arrays checked against the bytes that remain,
// the free direction run over a record, and pointer records made and released by their codec.
#ifndef QZ_ORCH_CLIENT_VEMREC_UTIL_H
#define QZ_ORCH_CLIENT_VEMREC_UTIL_H

#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemcodec.h"

namespace vemrec
{

inline int t(const char *s)
{
    return xdrsize_vemString(s);
}

// A wire count is believed only as far as the bytes left could carry that many elements.
inline bool countFits(XDR *xdrs, int32_t count, uint32_t minBytes)
{
    return count >= 0 && static_cast<uint32_t>(count) <= xdrRemaining_(xdrs) / minBytes;
}

// Runs body over the record in the free direction.
template <class R, class F> void releaseWith(F body, R *record, vemHeader *hdr)
{
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    body(&fx, record, hdr);
    XDR_DESTROY(&fx);
}

// A record behind a pointer: decoding makes it (zeroed, then init), a failure releases what
// was decoded and leaves the pointer alone; free releases the record and clears the pointer.
template <class R, class Body, class Init>
int pointerCodec(XDR *xdrs, R **rp, vemHeader *hdr, Body body, Init init)
{
    if (xdrs == nullptr || rp == nullptr)
        return 0;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return *rp != nullptr && body(xdrs, *rp, hdr);
    case XDR_DECODE: {
        auto *r = static_cast<R *>(vemCalloc_(1, sizeof(R)));
        if (r == nullptr)
            return 0;
        init(r);
        if (!body(xdrs, r, hdr)) {
            releaseWith(body, r, hdr);
            free(r);
            return 0;
        }
        *rp = r;
        return 1;
    }
    case XDR_FREE:
        if (*rp != nullptr) {
            body(xdrs, *rp, hdr);
            free(*rp);
            *rp = nullptr;
        }
        return 1;
    default:
        return 0;
    }
}

inline void noInit(void *) {}

// count then that many elements through elem (each in place); decoding allocates the array
// (plus extra zeroed slots), a failure releases the elements decoded, the one cut part-way
// included, and fails.
template <class E, class Elem>
int countedArray(XDR *xdrs, int *count, E **items, vemHeader *hdr, uint32_t minBytes, Elem elem,
                 int extraSlots = 0)
{
    if (xdrs->x_op == XDR_FREE) {
        if (*items != nullptr)
            for (int i = 0; i < *count; i++)
                elem(xdrs, &(*items)[i], hdr);
        free(*items);
        *items = nullptr;
        *count = 0;
        return 1;
    }
    int32_t n = *count;
    if (!xdr_int(xdrs, &n))
        return 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (n > 0 && *items == nullptr)
            return 0;
        for (int i = 0; i < n; i++)
            if (!elem(xdrs, &(*items)[i], hdr))
                return 0;
        return 1;
    }
    *count = 0;
    *items = nullptr;
    if (n <= 0)
        return n == 0;
    if (!countFits(xdrs, n, minBytes))
        return 0;
    auto *arr = static_cast<E *>(vemCalloc_(static_cast<size_t>(n) + extraSlots, sizeof(E)));
    if (arr == nullptr)
        return 0;
    *items = arr;
    for (int i = 0; i < n; i++) {
        if (!elem(xdrs, &arr[i], hdr)) {
            XDR fx;
            xdrmem_create(&fx, nullptr, 0, XDR_FREE);
            for (int j = 0; j <= i; j++)
                elem(&fx, &arr[j], hdr);
            XDR_DESTROY(&fx);
            free(arr);
            *items = nullptr;
            return 0;
        }
    }
    *count = n;
    return 1;
}

// An in-place record: decoding clears it first, a failed decode releases what it read.
template <class R, class Body> int inPlace(XDR *x, R *r, vemHeader *h, Body body)
{
    if (x == nullptr || r == nullptr)
        return 0;
    if (x->x_op == XDR_DECODE)
        memset(r, 0, sizeof *r);
    if (body(x, r, h))
        return 1;
    if (x->x_op == XDR_DECODE)
        releaseWith(body, r, h);
    return 0;
}

inline int clampSize(long long n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The bound of a counted list of length-prefixed items: 4 for the count, each item and its
// length word.
template <class L, class F> int countedListSize(const L *l, F itemSize)
{
    if (l == nullptr)
        return 0;
    if (l->count <= 0)
        return 4;
    long long n = 4;
    for (int i = 0; i < l->count; i++)
        n += static_cast<long long>(itemSize(&l->items[i])) + 4;
    return clampSize(n);
}

inline int textElem(XDR *xdrs, char **text, vemHeader *)
{
    return xdr_vemString(xdrs, text);
}

} // namespace vemrec

#endif
