/* The orchestrator's record codec framework: the message header, strings, tokens, 64-bit
 * integers (low word first), typed values, named-value lists, length-prefixed records,
 * messages assembled body first, and the size functions that bound an encoding from above.
 *
 * A codec is (stream, record, header[, extra]) -> 1 on success, 0 on failure, and runs in the
 * stream's direction: encode, decode or free. A failing decoder leaves its record empty. */
#ifndef QZ_ORCH_VEMCODEC_H
#define QZ_ORCH_VEMCODEC_H

#include <stdint.h>

#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Bytes of the header in front of every body, and the version this client sends. */
#define VEM_HEADER_SIZE 28
#define VEM_PROTOCOL_VERSION 5

typedef struct vemHeader {
    int32_t version;
    int32_t code;
    int32_t length; /* body bytes after the header */
    int32_t reserved3;
    int32_t error;
    int32_t reserved5;
    int32_t reserved6;
} vemHeader;

typedef struct vemToken {
    int length;
    char *data;
} vemToken;

/* Kinds of a vemValue. */
enum {
    VEM_VALUE_CHAR = 1,
    VEM_VALUE_UCHAR = 2,
    VEM_VALUE_SHORT = 3,
    VEM_VALUE_USHORT = 4,
    VEM_VALUE_INT = 5,
    VEM_VALUE_UINT = 6,
    VEM_VALUE_INT64 = 7,
    VEM_VALUE_UINT64 = 8,
    VEM_VALUE_FLOAT = 9,
    VEM_VALUE_DOUBLE = 10,
    VEM_VALUE_BOOL = 11,
    VEM_VALUE_TIME64 = 12,
    VEM_VALUE_STRING = 13
};

typedef struct vemValue {
    int kind;
    union {
        char c;
        unsigned char uc;
        int16_t s;
        uint16_t us;
        int32_t i;
        uint32_t ui;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        int b;
        int64_t t;
        char *str; /* heap */
    } v;
} vemValue;

typedef struct vemNamedValue {
    char *name;
    vemValue value;
} vemNamedValue;

typedef struct vemAttrList {
    int count;
    vemNamedValue *items;
} vemAttrList;

typedef int (*vemCodec)(XDR *xdrs, void *record, vemHeader *hdr);
typedef int (*vemElemCodec)(XDR *xdrs, void *record, vemHeader *hdr, void *extra);

int xdr_vemHeader(XDR *xdrs, vemHeader *hdr);
int xdr_vemString(XDR *xdrs, char **sp);
int xdr_vemToken(XDR *xdrs, vemToken *token);
int xdr_vemInt64(XDR *xdrs, int64_t *value);
int xdr_vemUInt64(XDR *xdrs, uint64_t *value);
int xdr_vemTime64(XDR *xdrs, int64_t *value);
int xdr_vemValue(XDR *xdrs, vemValue *value);
int xdr_vemNamedValue(XDR *xdrs, vemNamedValue *nv, vemHeader *hdr);
int xdr_vemAttrList(XDR *xdrs, vemAttrList *list, vemHeader *hdr);
/* A record framed by a length word counting from the word itself to the record's end. A
 * decoder resumes after the whole record, skipping fields it does not know; a length that is
 * shorter than what was read, negative or past the end fails. */
int xdr_vemLenRecord(XDR *xdrs, void *record, vemHeader *hdr, vemElemCodec codec, void *extra);
/* Encodes the body at byte 28, then the header (version 5, body length) at 0; the stream is
 * left at the body's end. */
int xdr_vemEncodeMsg(XDR *xdrs, void *body, vemHeader *hdr, vemCodec codec);
/* Runs the codec once in free direction over the record. */
int xdr_vemFree(vemCodec codec, void *record, vemHeader *hdr);

/* Upper bounds of encoded sizes. */
int xdrsize_vemString(const char *s);
int xdrsize_vemToken(const vemToken *token);
int xdrsize_vemValue(const vemValue *value);
int xdrsize_vemNamedValue(const vemNamedValue *nv);
int xdrsize_vemAttrList(const vemAttrList *list);
int xdrsize_vemPresent16(int present);
int xdrsize_vemPresent4(int present);

QZ_END_DECLS

#ifdef __cplusplus
/* Typed codecs in the framework's slots: vemCodecOf<xdr_x> and vemElemOf<xdr_x> forward to a
 * codec taking (stream, record[, header[, extra]]) with its own record type. */
namespace vemxdr
{
template <auto F> struct Forward;
template <class R, int (*F)(XDR *, R *)> struct Forward<F> {
    static int call(XDR *x, void *r, vemHeader *, void *) { return F(x, static_cast<R *>(r)); }
};
template <class R, int (*F)(XDR *, R *, vemHeader *)> struct Forward<F> {
    static int call(XDR *x, void *r, vemHeader *h, void *) { return F(x, static_cast<R *>(r), h); }
};
template <class R, class A, int (*F)(XDR *, R *, vemHeader *, A *)> struct Forward<F> {
    static int call(XDR *x, void *r, vemHeader *h, void *a)
    {
        return F(x, static_cast<R *>(r), h, static_cast<A *>(a));
    }
};
template <auto F> int codec(XDR *x, void *r, vemHeader *h)
{
    return Forward<F>::call(x, r, h, nullptr);
}
template <auto F> int elem(XDR *x, void *r, vemHeader *h, void *a)
{
    return Forward<F>::call(x, r, h, a);
}
} // namespace vemxdr

template <auto F> inline constexpr vemCodec vemCodecOf = &vemxdr::codec<F>;
template <auto F> inline constexpr vemElemCodec vemElemOf = &vemxdr::elem<F>;
#endif

#endif
