// Small shared codecs: counted bytes, ticket text, times, 64-bit values, short byte fields.
#include "base/wire/xdrmisc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kSmallBytesMax = 65;

// Bytes whose length travels twice, once before them as a word and once inside the counted
// bytes; on decoding both must agree. Data is null for storage the codec allocates.
int codeTwiceCounted(XDR *xdrs, char **data, uint32_t len)
{
    uint32_t sent = len;
    return xdr_bytes(xdrs, data, &sent, len) && sent == len;
}

// A short fixed field as counted bytes of its own size.
int codeFixedField(XDR *xdrs, char *field, uint32_t size)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (xdrs->x_op == XDR_DECODE)
        memset(field, 0, size);
    uint32_t len = size;
    return xdr_bytes(xdrs, &field, &len, size);
}

} // namespace

extern "C" {

int xdr_countedBytes(XDR *xdrs, countedBytes *cb)
{
    if (xdrs->x_op == XDR_FREE) {
        if (cb->length != 0)
            free(cb->data);
        cb->data = nullptr;
        return 1;
    }
    if (xdrs->x_op == XDR_DECODE)
        cb->data = nullptr;
    if (!xdr_int(xdrs, &cb->length) || cb->length < 0)
        return 0;
    if (cb->length == 0) {
        cb->data = nullptr;
        return 1;
    }
    if (codeTwiceCounted(xdrs, &cb->data, static_cast<uint32_t>(cb->length)))
        return 1;
    if (xdrs->x_op == XDR_DECODE) {
        free(cb->data);
        cb->data = nullptr;
    }
    return 0;
}

int xdr_ktext(XDR *xdrs, ktext *kt)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    // The data area is fixed: a longer length would run past it either way.
    bool ok = xdr_int(xdrs, &kt->length) && kt->length >= 0 && kt->length <= KTEXT_DATA_SIZE;
    if (ok && kt->length != 0) {
        char *p = reinterpret_cast<char *>(kt->dat);
        ok = codeTwiceCounted(xdrs, &p, static_cast<uint32_t>(kt->length));
    }
    if (!ok) {
        fprintf(stderr, "xdr_ktext: failed length %d\n", kt->length);
        return 0;
    }
    if (xdrs->x_op == XDR_DECODE)
        kt->mbz = 0;
    return 1;
}

int xdr_time32(XDR *xdrs, int64_t *t)
{
    uint32_t w = static_cast<uint32_t>(*t);
    if (!xdr_u_int(xdrs, &w))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *t = w;
    return 1;
}

int xdr_int64(XDR *xdrs, int64_t *v)
{
    if (xdrs == nullptr || v == nullptr)
        return 0;
    uint64_t u = static_cast<uint64_t>(*v);
    uint32_t lo = static_cast<uint32_t>(u);
    uint32_t hi = static_cast<uint32_t>(u >> 32);
    if (!xdr_u_int(xdrs, &lo) || !xdr_u_int(xdrs, &hi))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *v = static_cast<int64_t>((uint64_t{hi} << 32) | lo);
    return 1;
}

int xdr_int64Clamp(XDR *xdrs, int32_t *v)
{
    int64_t wide = *v;
    uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(wide) >> 32);
    uint32_t lo = static_cast<uint32_t>(wide);
    if (!xdr_u_int(xdrs, &hi) || !xdr_u_int(xdrs, &lo))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        wide = static_cast<int64_t>((uint64_t{hi} << 32) | lo);
        *v = wide > INT32_MAX   ? INT32_MAX
             : wide < INT32_MIN ? INT32_MIN
                                : static_cast<int32_t>(wide);
    }
    return 1;
}

int xdr_opaque2(XDR *xdrs, char *field)
{
    return codeFixedField(xdrs, field, 2);
}

int xdr_opaque4(XDR *xdrs, char *field)
{
    return codeFixedField(xdrs, field, 4);
}

int xdr_smallBytes(XDR *xdrs, char **cpp, uint32_t *lenp)
{
    return xdr_bytes(xdrs, cpp, lenp, kSmallBytesMax);
}

int xdr_fourUInts(XDR *xdrs, uint32_t *words)
{
    for (int i = 0; i < 4; i++) {
        if (!xdr_u_int(xdrs, &words[i]))
            return 0;
    }
    return 1;
}

int xdr_floatAlias(XDR *xdrs, float *fp)
{
    return xdr_float(xdrs, fp);
}

int xdrsize_fourInts(int flag)
{
    return flag ? 16 : 0;
}
}
