// The orchestrator's record codec framework over the base library's XDR memory streams.
#include "orch/foundation/vemcodec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemalloc_internal.h"

namespace
{

// Only the upper end is clamped, so callers must pass a value that is not negative.
int clampSize(long long n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// A record's own free direction, on a stream that reads nothing.
void freeThrough(vemElemCodec codec, void *record, vemHeader *hdr, void *extra)
{
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    codec(&fx, record, hdr, extra);
    XDR_DESTROY(&fx);
}

// Fits the three-argument codec into the element slot by dropping the extra argument.
int namedValueElem(XDR *xdrs, void *record, vemHeader *hdr, void *)
{
    return xdr_vemNamedValue(xdrs, static_cast<vemNamedValue *>(record), hdr);
}

// The smallest length-prefixed named value: length word, empty name, kind and one word.
constexpr uint32_t minNamedValueBytes = 16;

} // namespace

extern "C" {

// Seven words of four bytes make up VEM_HEADER_SIZE, 28. Their order is the wire layout, and the
// chain stops at the first word that fails.
int xdr_vemHeader(XDR *xdrs, vemHeader *hdr)
{
    if (xdrs == nullptr || hdr == nullptr)
        return 0;
    return xdr_int(xdrs, &hdr->version) && xdr_int(xdrs, &hdr->code) &&
           xdr_int(xdrs, &hdr->length) && xdr_int(xdrs, &hdr->reserved3) &&
           xdr_int(xdrs, &hdr->error) && xdr_int(xdrs, &hdr->reserved5) &&
           xdr_int(xdrs, &hdr->reserved6);
}

// Decoding overwrites the pointer without freeing it, so a text already held must be released
// first. A decoded text belongs to the record and goes away in free direction.
int xdr_vemString(XDR *xdrs, char **sp)
{
    if (xdrs == nullptr || sp == nullptr)
        return 0;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // A null text travels as the empty one.
        char *text = *sp != nullptr ? *sp : const_cast<char *>("");
        return xdr_string(xdrs, &text, static_cast<uint32_t>(strlen(text)) + 1);
    }
    case XDR_DECODE:
        // The primitive checks the wire length against the stream before it allocates.
        *sp = nullptr;
        if (xdr_string(xdrs, sp, UINT32_MAX - 1))
            return 1;
        // The pointer was nulled before the read, so this releases either what the primitive
        // allocated or nothing.
        free(*sp);
        *sp = nullptr;
        return 0;
    case XDR_FREE:
        free(*sp);
        *sp = nullptr;
        return 1;
    default:
        return 0;
    }
}

// The length travels twice: once as a word of its own and once as the count in front of the bytes.
// Five bytes of data therefore take 4 + 4 + 8 = 16 bytes with padding.
int xdr_vemToken(XDR *xdrs, vemToken *token)
{
    if (xdrs == nullptr || token == nullptr)
        return 0;
    auto clear = [token] {
        free(token->data);
        token->data = nullptr;
        token->length = 0;
    };
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // Past this check the length can be used as the unsigned byte count and limit below.
        if (token->length < 0)
            return 0;
        int32_t length = token->length;
        uint32_t size = static_cast<uint32_t>(token->length);
        return xdr_int(xdrs, &length) && xdr_bytes(xdrs, &token->data, &size, size);
    }
    case XDR_DECODE: {
        token->data = nullptr;
        int32_t length = 0;
        // The length is compared with the bytes left before anything is allocated, so a short
        // message cannot ask for a huge buffer.
        if (!xdr_int(xdrs, &length) || length < 0 ||
            static_cast<uint32_t>(length) > xdrRemaining_(xdrs)) {
            clear();
            return 0;
        }
        if (length > 0) {
            // The buffer is handed to xdr_bytes ready made, which fills it instead of allocating
            // one. A length of 0 skips this and leaves data null.
            token->data = static_cast<char *>(vemMalloc_(static_cast<size_t>(length)));
            if (token->data == nullptr) {
                clear();
                return 0;
            }
        }
        // The bytes' own length word may not claim more than was allocated.
        uint32_t size = 0;
        if (!xdr_bytes(xdrs, &token->data, &size, static_cast<uint32_t>(length))) {
            clear();
            return 0;
        }
        // The second count wins. If the first word says 8 and the bytes' own count says 5, the
        // buffer holds 8 bytes but the token's length is 5.
        token->length = static_cast<int>(size);
        return 1;
    }
    case XDR_FREE:
        clear();
        return 1;
    default:
        return 0;
    }
}

int xdr_vemUInt64(XDR *xdrs, uint64_t *value)
{
    if (xdrs == nullptr || value == nullptr)
        return 0;
    // Low word first, unlike the standard hyper.
    uint32_t low = static_cast<uint32_t>(*value);
    // For 0x0000000100000002 the word 2 goes out first, then 1. Decoding puts them back together
    // the same way.
    uint32_t high = static_cast<uint32_t>(*value >> 32);
    if (!xdr_u_int(xdrs, &low) || !xdr_u_int(xdrs, &high))
        return 0;
    // Only decoding writes the result back, and only once both words were read, so a failed read
    // leaves the value as it was.
    if (xdrs->x_op == XDR_DECODE)
        *value = (uint64_t{high} << 32) | low;
    return 1;
}

// The bits travel unchanged through the unsigned codec, so -1 becomes two words of 0xFFFFFFFF. The
// check for a null stream is left to that codec.
int xdr_vemInt64(XDR *xdrs, int64_t *value)
{
    if (value == nullptr)
        return 0;
    uint64_t u = static_cast<uint64_t>(*value);
    if (!xdr_vemUInt64(xdrs, &u))
        return 0;
    *value = static_cast<int64_t>(u);
    return 1;
}

int xdr_vemTime64(XDR *xdrs, int64_t *value)
{
    return xdr_vemInt64(xdrs, value);
}

// The kind goes first and selects the one union member that follows, so the kind must match the
// member in use before encoding or freeing.
int xdr_vemValue(XDR *xdrs, vemValue *value)
{
    if (xdrs == nullptr || value == nullptr)
        return 0;
    int32_t kind = value->kind;
    if (!xdr_enum(xdrs, &kind))
        return 0;
    if (xdrs->x_op == XDR_DECODE) {
        value->kind = kind;
        // Clearing the whole union first keeps old bytes from surviving beside a narrow member
        // such as a char.
        memset(&value->v, 0, sizeof value->v);
    }
    int ok;
    switch (kind) {
    case VEM_VALUE_CHAR:
        ok = xdr_char(xdrs, &value->v.c);
        break;
    case VEM_VALUE_UCHAR:
        ok = xdr_u_char(xdrs, &value->v.uc);
        break;
    case VEM_VALUE_SHORT:
        ok = xdr_short(xdrs, &value->v.s);
        break;
    case VEM_VALUE_USHORT:
        ok = xdr_u_short(xdrs, &value->v.us);
        break;
    case VEM_VALUE_INT:
        ok = xdr_int(xdrs, &value->v.i);
        break;
    case VEM_VALUE_UINT:
        ok = xdr_u_int(xdrs, &value->v.ui);
        break;
    case VEM_VALUE_INT64:
        ok = xdr_vemInt64(xdrs, &value->v.i64);
        break;
    case VEM_VALUE_UINT64:
        ok = xdr_vemUInt64(xdrs, &value->v.u64);
        break;
    case VEM_VALUE_FLOAT:
        ok = xdr_float(xdrs, &value->v.f);
        break;
    case VEM_VALUE_DOUBLE:
        ok = xdr_double(xdrs, &value->v.d);
        break;
    case VEM_VALUE_BOOL:
        ok = xdr_bool(xdrs, &value->v.b);
        break;
    case VEM_VALUE_TIME64:
        ok = xdr_vemTime64(xdrs, &value->v.t);
        break;
    case VEM_VALUE_STRING:
        ok = xdr_vemString(xdrs, &value->v.str);
        break;
    default:
        // An unknown kind fails in every direction, free included. That covers the kind 0 which a
        // failed decode leaves behind.
        ok = 0;
        break;
    }
    // Zeroing the string pointer here loses no memory, because xdr_vemString has already freed its
    // text when it fails.
    if (!ok && xdrs->x_op == XDR_DECODE) {
        value->kind = 0;
        memset(&value->v, 0, sizeof value->v);
    }
    return ok;
}

int xdr_vemNamedValue(XDR *xdrs, vemNamedValue *nv, vemHeader *)
{
    if (xdrs == nullptr || nv == nullptr)
        return 0;
    if (!xdr_vemString(xdrs, &nv->name))
        return 0;
    if (!xdr_vemValue(xdrs, &nv->value)) {
        // Only a decoder owns the name it has just read. When encoding fails, the name is still
        // the caller's and must not be freed.
        if (xdrs->x_op == XDR_DECODE) {
            free(nv->name);
            nv->name = nullptr;
        }
        return 0;
    }
    return 1;
}

int xdr_vemAttrList(XDR *xdrs, vemAttrList *list, vemHeader *hdr)
{
    if (xdrs == nullptr || list == nullptr)
        return 0;
    if (xdrs->x_op == XDR_FREE) {
        // Element results are ignored, so one that reports failure, for example over its kind,
        // does not keep the rest or the array from being freed. Resetting the fields afterwards
        // makes a second free harmless.
        for (int i = 0; i < list->count && list->items != nullptr; i++)
            xdr_vemLenRecord(xdrs, &list->items[i], hdr, namedValueElem, nullptr);
        free(list->items);
        list->items = nullptr;
        list->count = 0;
        return 1;
    }
    int32_t count = list->count;
    if (!xdr_int(xdrs, &count))
        return 0;
    if (xdrs->x_op == XDR_ENCODE) {
        // A negative count passes this test, writes its word and no elements. The decoder reads
        // any count of zero or less as an empty list.
        if (count > 0 && list->items == nullptr)
            return 0;
        for (int i = 0; i < count; i++) {
            if (!xdr_vemLenRecord(xdrs, &list->items[i], hdr, namedValueElem, nullptr))
                return 0;
        }
        return 1;
    }
    // The fields are emptied before the first early return, so each failure below leaves a list
    // that can be freed.
    list->count = 0;
    list->items = nullptr;
    if (count <= 0)
        return 1;
    // A wire count is never trusted further than the bytes that could carry it.
    if (static_cast<uint32_t>(count) > xdrRemaining_(xdrs) / minNamedValueBytes)
        return 0;
    // The check above bounds this allocation by the input: with 40 bytes left, 40 / 16 allows 2
    // elements and a count of 3 is refused.
    auto *items =
        static_cast<vemNamedValue *>(vemCalloc_(static_cast<size_t>(count), sizeof(vemNamedValue)));
    if (items == nullptr)
        return 0;
    list->items = items;
    for (int i = 0; i < count; i++) {
        if (!xdr_vemLenRecord(xdrs, &items[i], hdr, namedValueElem, nullptr)) {
            // Only the elements decoded in full are released.
            list->count = i;
            // The given stream is in decode direction, so a separate free stream is needed to
            // reach the free branch above. If the element at index 2 fails, elements 0 and 1 are
            // released, then the array, and the list ends up null with count 0.
            freeThrough([](XDR *x, void *r, vemHeader *h,
                           void *) { return xdr_vemAttrList(x, static_cast<vemAttrList *>(r), h); },
                        list, hdr, nullptr);
            return 0;
        }
        list->count = i + 1;
    }
    return 1;
}

// Encoding leaves a gap for the length, writes the record and then goes back to fill the gap. A
// record starting at 28 with 12 bytes of content runs from 32 to 44, gets the length 16 at 28, and
// leaves the stream at 44.
int xdr_vemLenRecord(XDR *xdrs, void *record, vemHeader *hdr, vemElemCodec codec, void *extra)
{
    if (xdrs == nullptr || codec == nullptr)
        return 0;
    // Free mode reads nothing: the length is taken as 0 and the stream stays where it is.
    if (xdrs->x_op == XDR_FREE)
        return codec(xdrs, record, hdr, extra);
    uint32_t start = XDR_GETPOS(xdrs);
    if (xdrs->x_op == XDR_ENCODE) {
        // The first test keeps start + 4 from wrapping around to a small position.
        if (start > UINT32_MAX - 4 || !XDR_SETPOS(xdrs, start + 4))
            return 0;
        if (!codec(xdrs, record, hdr, extra))
            return 0;
        uint32_t end = XDR_GETPOS(xdrs);
        if (end - start > static_cast<uint32_t>(INT32_MAX))
            return 0;
        int32_t length = static_cast<int32_t>(end - start);
        // The last step returns to the record's end; without it the next item would overwrite this
        // record's content.
        return XDR_SETPOS(xdrs, start) && xdr_int(xdrs, &length) && XDR_SETPOS(xdrs, end);
    }
    if (xdrs->x_op != XDR_DECODE)
        return 0;
    int32_t length = 0;
    if (!xdr_int(xdrs, &length))
        return 0;
    // The length covers its own word; it may not reach past the end of what was received.
    if (length < 4 || static_cast<uint32_t>(length) - 4 > xdrRemaining_(xdrs))
        return 0;
    // A codec that fails must have emptied the record itself, because nothing is released here.
    if (!codec(xdrs, record, hdr, extra))
        return 0;
    // The record may not have read more than its length claims, and the stream never moves
    // backwards.
    uint32_t consumed = XDR_GETPOS(xdrs) - start;
    // The codec reads against the end of the stream, not of the record, so an overrun shows only
    // now. With length 24 and 16 bytes consumed, the stream moves on over the 8 unread bytes.
    if (consumed > static_cast<uint32_t>(length) ||
        !XDR_SETPOS(xdrs, start + static_cast<uint32_t>(length))) {
        // The codec succeeded, so the record may own memory that the caller, seeing a failure,
        // would not release.
        freeThrough(codec, record, hdr, extra);
        return 0;
    }
    return 1;
}

// The body goes first because its length is known only once it is written. The caller's version
// and length are overwritten; the other header fields are sent as the caller set them.
int xdr_vemEncodeMsg(XDR *xdrs, void *body, vemHeader *hdr, vemCodec codec)
{
    if (xdrs == nullptr || hdr == nullptr || xdrs->x_op != XDR_ENCODE)
        return 0;
    if (!XDR_SETPOS(xdrs, VEM_HEADER_SIZE))
        return 0;
    hdr->version = VEM_PROTOCOL_VERSION;
    // A null body gives a message of the header alone with length 0, while a body without a codec
    // is an error.
    if (body != nullptr && (codec == nullptr || !codec(xdrs, body, hdr)))
        return 0;
    uint32_t end = XDR_GETPOS(xdrs);
    // A body ending at position 100 gives the length 72.
    hdr->length = static_cast<int32_t>(end - VEM_HEADER_SIZE);
    return XDR_SETPOS(xdrs, 0) && xdr_vemHeader(xdrs, hdr) && XDR_SETPOS(xdrs, end);
}

// What gets released is up to the codec, and its result is passed on. This function does not free
// the record structure itself.
int xdr_vemFree(vemCodec codec, void *record, vemHeader *hdr)
{
    if (codec == nullptr)
        return 0;
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    int rc = codec(&fx, record, hdr);
    XDR_DESTROY(&fx);
    return rc;
}

// Rounding the text and its terminator down to a multiple of 4 and adding 8 covers the length word
// and the padding. "abcd" gives (5 & ~3) + 8 = 12, and null gives 8 like the empty text it is sent
// as.
int xdrsize_vemString(const char *s)
{
    if (s == nullptr)
        return 8;
    return clampSize(static_cast<long long>((strlen(s) + 1) & ~size_t{3}) + 8);
}

// Two length words plus padded data: 5 bytes give 4 + 12 = 16, which is exact, and 4 bytes also
// give 16, which is 4 more than needed.
int xdrsize_vemToken(const vemToken *token)
{
    if (token == nullptr)
        return 0;
    int length = token->length > 0 ? token->length : 0;
    return clampSize(static_cast<long long>(length & ~3) + 12);
}

// Four bytes for the kind plus the member. Types narrower than a word still take a full word on
// the wire, and a float is counted as 12 although it needs only 8.
int xdrsize_vemValue(const vemValue *value)
{
    if (value == nullptr)
        return 0;
    switch (value->kind) {
    case VEM_VALUE_INT64:
    case VEM_VALUE_UINT64:
    case VEM_VALUE_FLOAT:
    case VEM_VALUE_DOUBLE:
    case VEM_VALUE_TIME64:
        return 12;
    case VEM_VALUE_STRING:
        // Null counts as the empty text: 8 for the string plus 4 for the kind.
        return value->v.str == nullptr ? 12 : xdrsize_vemString(value->v.str) + 4;
    case VEM_VALUE_CHAR:
    case VEM_VALUE_UCHAR:
    case VEM_VALUE_SHORT:
    case VEM_VALUE_USHORT:
    case VEM_VALUE_INT:
    case VEM_VALUE_UINT:
    case VEM_VALUE_BOOL:
        return 8;
    default:
        return 4;
    }
}

int xdrsize_vemNamedValue(const vemNamedValue *nv)
{
    if (nv == nullptr)
        return 0;
    // The sum is formed in 64 bits, since two sizes already clamped to INT_MAX would overflow an
    // int.
    return clampSize(static_cast<long long>(xdrsize_vemString(nv->name)) +
                     xdrsize_vemValue(&nv->value));
}

// One word for the count, then for each element a length word and its own bound. A single int
// named "abc" gives 4 + 4 + 12 + 8 = 28.
int xdrsize_vemAttrList(const vemAttrList *list)
{
    if (list == nullptr || list->count <= 0 || list->items == nullptr)
        return 4;
    long long size = 4;
    for (int i = 0; i < list->count; i++)
        size += 4 + xdrsize_vemNamedValue(&list->items[i]);
    return clampSize(size);
}

// Any non-zero flag counts as present, not just 1.
int xdrsize_vemPresent16(int present)
{
    return present != 0 ? 16 : 0;
}

int xdrsize_vemPresent4(int present)
{
    return present != 0 ? 4 : 0;
}
}
