/* Small shared codecs: counted bytes, ticket text, 32- and 64-bit times and values, short
 * fixed byte fields, four-word groups. */
#ifndef QZ_COMM_XDRMISC_H
#define QZ_COMM_XDRMISC_H

#include <stdint.h>

#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct countedBytes {
    int32_t length;
    char *data; /* null when length is 0 */
} countedBytes;

#define KTEXT_DATA_SIZE 1252

typedef struct ktext {
    int32_t length;
    unsigned char dat[KTEXT_DATA_SIZE];
    int32_t mbz; /* decoding sets it to 0 */
} ktext;

int xdr_countedBytes(XDR *xdrs, countedBytes *cb);
int xdr_ktext(XDR *xdrs, ktext *kt);
int xdr_time32(XDR *xdrs, int64_t *t);
int xdr_int64(XDR *xdrs, int64_t *v);
int xdr_int64Clamp(XDR *xdrs, int32_t *v);
int xdr_opaque2(XDR *xdrs, char *field);
int xdr_opaque4(XDR *xdrs, char *field);
int xdr_smallBytes(XDR *xdrs, char **cpp, uint32_t *lenp);
int xdr_fourUInts(XDR *xdrs, uint32_t *words);
int xdr_floatAlias(XDR *xdrs, float *fp);
int xdrsize_fourInts(int flag);

QZ_END_DECLS

#endif
