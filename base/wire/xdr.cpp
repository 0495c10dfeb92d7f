// XDR memory streams and primitive codecs: big-endian, every item a multiple of four bytes.
#include "base/wire/xdr.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"

namespace
{

// Takes n bytes off the count. The count stays reduced on failure so that the stream keeps
// failing; it saturates instead of wrapping.
inline bool take(XDR *xdrs, uint32_t n)
{
    // 64-bit arithmetic keeps a large n from wrapping. With 6 bytes left, one word leaves 2 and
    // the next gives -2; from then on even a request for 0 bytes fails.
    int64_t left = static_cast<int64_t>(xdrs->x_handy) - n;
    if (left < 0) {
        xdrs->x_handy = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
        return false;
    }
    xdrs->x_handy = static_cast<int32_t>(left);
    return true;
}

inline uint32_t loadBig(const char *p)
{
    // Unsigned bytes, so that values from 0x80 up are not sign-extended. Going byte by byte works
    // at any alignment and on any host byte order.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

inline void storeBig(char *p, uint32_t v)
{
    auto *u = reinterpret_cast<unsigned char *>(p);
    u[0] = static_cast<unsigned char>(v >> 24);
    u[1] = static_cast<unsigned char>(v >> 16);
    u[2] = static_cast<unsigned char>(v >> 8);
    u[3] = static_cast<unsigned char>(v);
}

// On failure neither the position nor *value changes; only the count drops.
int memGetLong(XDR *xdrs, int32_t *value)
{
    if (!take(xdrs, 4))
        return 0;
    *value = static_cast<int32_t>(loadBig(xdrs->x_private));
    xdrs->x_private += 4;
    return 1;
}

int memPutLong(XDR *xdrs, const int32_t *value)
{
    if (!take(xdrs, 4))
        return 0;
    storeBig(xdrs->x_private, static_cast<uint32_t>(*value));
    xdrs->x_private += 4;
    return 1;
}

// Moves exactly len bytes; padding to four is left to xdr_opaque.
int memGetBytes(XDR *xdrs, char *dst, uint32_t len)
{
    if (!take(xdrs, len))
        return 0;
    memcpy(dst, xdrs->x_private, len);
    xdrs->x_private += len;
    return 1;
}

int memPutBytes(XDR *xdrs, const char *src, uint32_t len)
{
    if (!take(xdrs, len))
        return 0;
    memcpy(xdrs->x_private, src, len);
    xdrs->x_private += len;
    return 1;
}

uint32_t memGetPos(XDR *xdrs)
{
    return static_cast<uint32_t>(xdrs->x_private - xdrs->x_base);
}

int memSetPos(XDR *xdrs, uint32_t pos)
{
    // The end is where the count says it is, reduced count included.
    int64_t end = (xdrs->x_private - xdrs->x_base) + static_cast<int64_t>(xdrs->x_handy);
    if (static_cast<int64_t>(pos) > end)
        return 0;
    // Position plus count stays equal to end. At 40 with 60 left, end is 100, and moving to 16
    // leaves 84. This is what lets encodeMsg go back for the header and then forward again.
    xdrs->x_private = xdrs->x_base + pos;
    xdrs->x_handy = static_cast<int32_t>(end - pos);
    return 1;
}

// Gives direct access to len bytes, still in wire order, and steps over them. A refusal returns
// null and, unlike take, leaves the count as it was.
int32_t *memInline(XDR *xdrs, uint32_t len)
{
    if (static_cast<int64_t>(xdrs->x_handy) < static_cast<int64_t>(len))
        return nullptr;
    auto *p = reinterpret_cast<int32_t *>(xdrs->x_private);
    xdrs->x_private += len;
    xdrs->x_handy -= static_cast<int32_t>(len);
    return p;
}

void memDestroy(XDR *) {}

// The entries must follow the member order of xdr_ops. The table's address also serves as the mark
// of a memory stream.
const xdr_ops memOps = {memGetLong, memPutLong, memGetBytes, memPutBytes,
                        memGetPos,  memSetPos,  memInline,   memDestroy};

// Memory streams, the only kind there is, skip the call through the table; the effect on the
// stream is the same.
inline int putWord(XDR *xdrs, uint32_t w)
{
    if (xdrs->x_ops == &memOps) {
        if (!take(xdrs, 4))
            return 0;
        storeBig(xdrs->x_private, w);
        xdrs->x_private += 4;
        return 1;
    }
    int32_t v = static_cast<int32_t>(w);
    return xdrs->x_ops->x_putlong(xdrs, &v);
}

inline int getWord(XDR *xdrs, uint32_t *w)
{
    if (xdrs->x_ops == &memOps) {
        if (!take(xdrs, 4))
            return 0;
        *w = loadBig(xdrs->x_private);
        xdrs->x_private += 4;
        return 1;
    }
    int32_t v;
    if (!xdrs->x_ops->x_getlong(xdrs, &v))
        return 0;
    *w = static_cast<uint32_t>(v);
    return 1;
}

inline int putBytes(XDR *xdrs, const char *src, uint32_t len)
{
    return xdrs->x_ops == &memOps ? memPutBytes(xdrs, src, len)
                                  : xdrs->x_ops->x_putbytes(xdrs, src, len);
}

inline int getBytes(XDR *xdrs, char *dst, uint32_t len)
{
    return xdrs->x_ops == &memOps ? memGetBytes(xdrs, dst, len)
                                  : xdrs->x_ops->x_getbytes(xdrs, dst, len);
}

// One word in the stream's direction; free succeeds without touching anything.
inline int word(XDR *xdrs, uint32_t *w)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return putWord(xdrs, *w);
    case XDR_DECODE:
        return getWord(xdrs, w);
    // Succeeds without looking at x_ops, which is null in the stream xdr_free builds.
    case XDR_FREE:
        return 1;
    default:
        return 0;
    }
}

inline uint32_t padOf(uint32_t n)
{
    // 5 gives 3, 8 gives 0; the outer mask turns the 4 of an exact multiple into 0.
    return (4 - (n & 3)) & 3;
}

void logOutOfMemory()
{
    qz_logMsg(LOG_ERR, "xdr_string: out of memory");
}

// A wire length needs its bytes and padding still in the stream.
inline bool fits(const XDR *xdrs, uint32_t len)
{
    // The sum is 64 bits wide, as 0xFFFFFFFF plus its padding of 1 would otherwise wrap to 0 and
    // appear to fit.
    return static_cast<uint64_t>(len) + padOf(len) <= xdrRemaining_(xdrs);
}

} // namespace

extern "C" {

void xdrmem_create(XDR *xdrs, char *buf, uint32_t size, int op)
{
    xdrs->x_op = op;
    xdrs->x_ops = &memOps;
    xdrs->x_private = buf;
    xdrs->x_base = buf;
    // The count is signed so that it can go negative after an overrun, hence the cap.
    xdrs->x_handy = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

uint32_t xdrRemaining_(const XDR *xdrs)
{
    // Only a memory stream's count is understood here; any other stream reports the maximum, so
    // this check hardly limits its lengths.
    if (xdrs->x_ops != &memOps)
        return UINT32_MAX;
    return xdrs->x_handy > 0 ? static_cast<uint32_t>(xdrs->x_handy) : 0;
}

int xdr_void(XDR *, void *)
{
    return 1;
}

int xdr_int(XDR *xdrs, int32_t *ip)
{
    return word(xdrs, reinterpret_cast<uint32_t *>(ip));
}
// Four bytes on the wire whatever the platform's long is, the same as xdr_int.
int xdr_long(XDR *xdrs, int32_t *lp)
{
    return word(xdrs, reinterpret_cast<uint32_t *>(lp));
}
int xdr_enum(XDR *xdrs, int32_t *ep)
{
    return word(xdrs, reinterpret_cast<uint32_t *>(ep));
}
int xdr_u_int(XDR *xdrs, uint32_t *up)
{
    return word(xdrs, up);
}
int xdr_u_long(XDR *xdrs, uint32_t *up)
{
    return word(xdrs, up);
}

int xdr_short(XDR *xdrs, int16_t *sp)
{
    // Sign-extended to a full word: -2 travels as 0xFFFFFFFE. Decoding keeps the low 16 bits and
    // does not check the upper ones.
    uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(*sp));
    if (!word(xdrs, &w))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *sp = static_cast<int16_t>(w & 0xFFFF);
    return 1;
}

int xdr_u_short(XDR *xdrs, uint16_t *usp)
{
    // Zero-extended, unlike xdr_short: 65535 travels as 0x0000FFFF.
    uint32_t w = *usp;
    if (!word(xdrs, &w))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *usp = static_cast<uint16_t>(w & 0xFFFF);
    return 1;
}

// Both byte codecs send the byte sign-extended, as peers expect.
int xdr_char(XDR *xdrs, char *cp)
{
    // The signed char step gives the same word whether or not plain char is signed: byte 200
    // travels as 0xFFFFFFC8, and its low 8 bits restore 200.
    uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*cp)));
    if (!word(xdrs, &w))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        *cp = static_cast<char>(w & 0xFF);
    return 1;
}

int xdr_u_char(XDR *xdrs, unsigned char *cp)
{
    return xdr_char(xdrs, reinterpret_cast<char *>(cp));
}

int xdr_bool(XDR *xdrs, int *bp)
{
    uint32_t w = *bp != 0 ? 1 : 0;
    if (!word(xdrs, &w))
        return 0;
    // Any non-zero word from the peer becomes 1.
    if (xdrs->x_op == XDR_DECODE)
        *bp = w != 0 ? 1 : 0;
    return 1;
}

int xdr_float(XDR *xdrs, float *fp)
{
    uint32_t w;
    // Copies the bit pattern; a conversion would change the value.
    memcpy(&w, fp, 4);
    if (!word(xdrs, &w))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        memcpy(fp, &w, 4);
    return 1;
}

int xdr_double(XDR *xdrs, double *dp)
{
    uint64_t bits;
    memcpy(&bits, dp, 8);
    // The high word goes first: 1.0 travels as 0x3FF00000, then 0. *dp is written only once both
    // halves have been read.
    uint32_t hi = static_cast<uint32_t>(bits >> 32);
    uint32_t lo = static_cast<uint32_t>(bits);
    if (!word(xdrs, &hi) || !word(xdrs, &lo))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        bits = (uint64_t{hi} << 32) | lo;
        memcpy(dp, &bits, 8);
    }
    return 1;
}

int xdr_opaque(XDR *xdrs, char *cp, uint32_t cnt)
{
    static const char zeros[4] = {0, 0, 0, 0};
    // Comes before the null test, so an empty item may have a null pointer.
    if (cnt == 0)
        return 1;
    if (cp == nullptr && xdrs->x_op != XDR_FREE)
        return 0;
    uint32_t pad = padOf(cnt);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (!putBytes(xdrs, cp, cnt))
            return 0;
        // Zero bytes fill up to a multiple of four: 5 bytes of data take 8 in the stream.
        return pad == 0 || putBytes(xdrs, zeros, pad);
    case XDR_DECODE: {
        if (!getBytes(xdrs, cp, cnt))
            return 0;
        // The padding must be present but its content is discarded unchecked.
        char scratch[4];
        return pad == 0 || getBytes(xdrs, scratch, pad);
    }
    case XDR_FREE:
        return 1;
    default:
        return 0;
    }
}

int xdr_bytes(XDR *xdrs, char **cpp, uint32_t *sizep, uint32_t maximum)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        // Clearing the pointer afterwards makes a second free of the same record harmless for this
        // field.
        free(*cpp);
        *cpp = nullptr;
        return 1;
    case XDR_ENCODE:
        if (!putWord(xdrs, *sizep) || *sizep > maximum)
            return 0;
        return xdr_opaque(xdrs, *cpp, *sizep);
    case XDR_DECODE: {
        uint32_t len;
        // All three tests come before any allocation, so a forged or damaged length cannot request
        // more memory than the stream has bytes to back.
        if (!getWord(xdrs, &len) || len > maximum || !fits(xdrs, len))
            return 0;
        *sizep = len;
        // Nothing is allocated for length 0: *cpp keeps its value, null included, so readers must
        // go by *sizep.
        if (len == 0)
            return 1;
        // A null pointer asks for allocation, and any other is taken as the caller's buffer; an
        // uninitialised pointer would be written through. Allocated memory is released by the same
        // codec in free direction.
        if (*cpp == nullptr) {
            *cpp = static_cast<char *>(malloc(len));
            if (*cpp == nullptr) {
                logOutOfMemory();
                return 0;
            }
        }
        return xdr_opaque(xdrs, *cpp, len);
    }
    default:
        return 0;
    }
}

int xdr_netobj(XDR *xdrs, netobj *np)
{
    // The limit of 1024 bytes applies to encoding and decoding alike.
    return xdr_bytes(xdrs, &np->n_bytes, &np->n_len, 1024);
}

int xdr_string(XDR *xdrs, char **cpp, uint32_t maximum)
{
    char *sp = *cpp;
    uint32_t size = 0;
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(sp);
        *cpp = nullptr;
        return 1;
    case XDR_ENCODE:
        // A null string cannot be encoded; an empty one can, as a single length word of 0.
        if (sp == nullptr)
            return 0;
        size = static_cast<uint32_t>(strlen(sp));
        if (!putWord(xdrs, size) || size > maximum)
            return 0;
        return xdr_opaque(xdrs, sp, size);
    case XDR_DECODE:
        // size + 1 must not wrap, and the bytes must be there before anything is allocated.
        if (!getWord(xdrs, &size) || size > maximum || size == UINT32_MAX || !fits(xdrs, size))
            return 0;
        if (sp == nullptr) {
            // One byte more than the wire length, for the terminator, which is not sent. "hello"
            // needs 6 bytes here and 12 in the stream: 4 for the length, 5 of text, 3 of padding.
            sp = static_cast<char *>(malloc(size_t{size} + 1));
            if (sp == nullptr) {
                logOutOfMemory();
                return 0;
            }
            *cpp = sp;
        }
        // The terminator lies just behind the bytes read next, so they do not overwrite it.
        sp[size] = '\0';
        return xdr_opaque(xdrs, sp, size);
    default:
        return 0;
    }
}

int xdr_wrapstring(XDR *xdrs, char **cpp)
{
    // With no limit of its own, this suits decoding into a null *cpp; storage supplied by the
    // caller could be smaller than the string.
    return xdr_string(xdrs, cpp, UINT32_MAX) ? 1 : 0;
}

int xdr_union(XDR *xdrs, int32_t *dscmp, char *unp, const xdr_discrim *choices, xdrArmProc dfault)
{
    // Coded first because it picks the arm: when decoding, *dscmp holds the peer's value from here
    // on; when freeing, it is the value in memory.
    if (!xdr_enum(xdrs, dscmp))
        return 0;
    // The first match wins, and the table must end with a null proc or the search runs past it.
    for (; choices->proc != nullptr; choices++) {
        if (choices->value == *dscmp)
            return choices->proc(xdrs, unp, UINT32_MAX);
    }
    // An unlisted value fails when there is no default arm.
    return dfault != nullptr ? dfault(xdrs, unp, UINT32_MAX) : 0;
}

// No count travels with the elements, so both sides must know nelem. elemsize is the step in
// memory, not the wire size. A failure leaves the earlier elements already processed.
int xdr_vector(XDR *xdrs, char *basep, uint32_t nelem, uint32_t elemsize, xdrproc_t elproc)
{
    char *p = basep;
    for (uint32_t i = 0; i < nelem; i++, p += elemsize) {
        if (!elproc(xdrs, p))
            return 0;
    }
    return 1;
}

int xdr_free(xdrproc_t proc, void *objp)
{
    // All members start as zero, so there is neither buffer nor operations table; a codec run this
    // way must not use XDR_GETPOS or XDR_SETPOS when freeing.
    XDR x{};
    x.x_op = XDR_FREE;
    return proc(&x, objp);
}
}

// The sanitizers' runtime carries XDR interceptors of the same names as these primitives, with no
// C library's XDR behind them; programs name this symbol so that the linker always takes ours.
extern "C" const int qzXdrPrimitives_ = 1;
