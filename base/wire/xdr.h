/* XDR streams over memory buffers and the primitive codecs every protocol is built from.
 * Our own stream record and names: nothing here comes from a system RPC header. */
#ifndef QZ_COMM_XDR_H
#define QZ_COMM_XDR_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Directions of a stream. */
enum { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

typedef struct XDR XDR;
struct QZMHeader;

/* The stream's operations, in this order. */
struct xdr_ops {
    int (*x_getlong)(XDR *xdrs, int32_t *value);
    int (*x_putlong)(XDR *xdrs, const int32_t *value);
    int (*x_getbytes)(XDR *xdrs, char *dst, uint32_t len);
    int (*x_putbytes)(XDR *xdrs, const char *src, uint32_t len);
    uint32_t (*x_getpostn)(XDR *xdrs);
    int (*x_setpostn)(XDR *xdrs, uint32_t pos);
    int32_t *(*x_inline)(XDR *xdrs, uint32_t len);
    void (*x_destroy)(XDR *xdrs);
};

struct XDR {
    int x_op;
    const struct xdr_ops *x_ops;
    void *x_public;
    char *x_private; /* current position */
    char *x_base;    /* start of the buffer */
    int32_t x_handy; /* bytes left; negative once a read or write ran past the end */
};

#define XDR_GETPOS(xdrs) ((*(xdrs)->x_ops->x_getpostn)(xdrs))
#define XDR_SETPOS(xdrs, pos) ((*(xdrs)->x_ops->x_setpostn)((xdrs), (pos)))
#define XDR_INLINE(xdrs, len) ((*(xdrs)->x_ops->x_inline)((xdrs), (len)))
#define XDR_DESTROY(xdrs)                                                                          \
    do {                                                                                           \
        if ((xdrs)->x_ops != NULL && (xdrs)->x_ops->x_destroy != NULL)                             \
            (*(xdrs)->x_ops->x_destroy)(xdrs);                                                     \
    } while (0)

/* Codec shapes. A primitive or plain codec: (stream, value). */
typedef int (*xdrproc_t)(XDR *xdrs, void *value);
/* A union arm: (stream, value, maximum); xdr_union passes 0xFFFFFFFF. */
typedef int (*xdrArmProc)(XDR *xdrs, void *value, uint32_t maximum);
/* A record codec: (stream, record, peer header). */
typedef int (*xdrCodec)(XDR *xdrs, void *record, struct QZMHeader *hdr);
/* An array element's codec: (stream, element, peer header, extra argument). */
typedef int (*xdrElemCodec)(XDR *xdrs, void *element, struct QZMHeader *hdr, void *extra);

struct xdr_discrim {
    int32_t value;
    xdrArmProc proc; /* null ends the table */
};

typedef struct netobj {
    uint32_t n_len;
    char *n_bytes;
} netobj;

/* The stream never owns the buffer. A size above 2 GiB is taken as 2 GiB. */
void xdrmem_create(XDR *xdrs, char *buf, uint32_t size, int op);
/* Bytes a read may still take from the stream (0 once it ran past the end); decoders check
 * wire lengths and counts against it before allocating. */
uint32_t xdrRemaining_(const XDR *xdrs);

int xdr_void(XDR *xdrs, void *unused);
int xdr_int(XDR *xdrs, int32_t *ip);
int xdr_long(XDR *xdrs, int32_t *lp);
int xdr_enum(XDR *xdrs, int32_t *ep);
int xdr_u_int(XDR *xdrs, uint32_t *up);
int xdr_u_long(XDR *xdrs, uint32_t *up);
int xdr_short(XDR *xdrs, int16_t *sp);
int xdr_u_short(XDR *xdrs, uint16_t *usp);
int xdr_char(XDR *xdrs, char *cp);
int xdr_u_char(XDR *xdrs, unsigned char *cp);
int xdr_bool(XDR *xdrs, int *bp);
int xdr_float(XDR *xdrs, float *fp);
int xdr_double(XDR *xdrs, double *dp);
int xdr_opaque(XDR *xdrs, char *cp, uint32_t cnt);
/* Decoding into a buffer the caller supplied (*cpp not null) relies on maximum being no
 * larger than that buffer: the maximum binds decoding as well as encoding. */
int xdr_bytes(XDR *xdrs, char **cpp, uint32_t *sizep, uint32_t maximum);
int xdr_netobj(XDR *xdrs, netobj *np);
/* Decoding into storage the caller supplied (*cpp not null) needs maximum + 1 bytes there. */
int xdr_string(XDR *xdrs, char **cpp, uint32_t maximum);
int xdr_wrapstring(XDR *xdrs, char **cpp);
int xdr_union(XDR *xdrs, int32_t *dscmp, char *unp, const struct xdr_discrim *choices,
              xdrArmProc dfault);
int xdr_vector(XDR *xdrs, char *basep, uint32_t nelem, uint32_t elemsize, xdrproc_t elproc);
/* Runs the codec in free direction on a stream that has only its direction set. */
int xdr_free(xdrproc_t proc, void *objp);

QZ_END_DECLS

#ifdef __cplusplus
/* Typed codecs in the generic slots: xdrProcOf<xdr_int>, xdrCodecOf<xdr_jRusage>,
 * xdrElemOf<xdr_pidInfo> give functions of the slot's exact type that forward to the typed
 * codec, passing as many of (stream, value, header, extra) as it takes. No function is ever
 * called through a pointer of another type. */
namespace qzxdr
{
template <auto F> struct Forward;
template <class R, int (*F)(XDR *, R *)> struct Forward<F> {
    static int call(XDR *x, void *r, struct QZMHeader *, void *)
    {
        return F(x, static_cast<R *>(r));
    }
};
template <class R, int (*F)(XDR *, R *, struct QZMHeader *)> struct Forward<F> {
    static int call(XDR *x, void *r, struct QZMHeader *h, void *)
    {
        return F(x, static_cast<R *>(r), h);
    }
};
template <class R, class A, int (*F)(XDR *, R *, struct QZMHeader *, A *)> struct Forward<F> {
    static int call(XDR *x, void *r, struct QZMHeader *h, void *a)
    {
        return F(x, static_cast<R *>(r), h, static_cast<A *>(a));
    }
};
template <auto F> int proc(XDR *x, void *r)
{
    return Forward<F>::call(x, r, nullptr, nullptr);
}
template <auto F> int codec(XDR *x, void *r, struct QZMHeader *h)
{
    return Forward<F>::call(x, r, h, nullptr);
}
template <auto F> int elem(XDR *x, void *r, struct QZMHeader *h, void *a)
{
    return Forward<F>::call(x, r, h, a);
}
} // namespace qzxdr

template <auto F> inline constexpr xdrproc_t xdrProcOf = &qzxdr::proc<F>;
template <auto F> inline constexpr xdrCodec xdrCodecOf = &qzxdr::codec<F>;
template <auto F> inline constexpr xdrElemCodec xdrElemOf = &qzxdr::elem<F>;
#endif

#endif
