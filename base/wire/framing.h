/* Message framing: header, optional authentication record and body in one buffer; reading a
 * body back; freeing what a decode allocated; length-prefixed array elements. */
#ifndef QZ_COMM_FRAMING_H
#define QZ_COMM_FRAMING_H

#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

struct authRecord;

/* Flag bit 0: keep the caller's header length. */
#define XDR_KEEP_LENGTH 0x1

/* Frames one request into an encode stream; the stream ends at the message's end. 1 or 0. */
int xdr_encodeMsg(XDR *xdrs, void *body, QZMHeader *hdr, xdrCodec codec, int flags,
                  struct authRecord *auth);
int avuEncodeMsg_(XDR *xdrs, void *body, AVUHeader *hdr, xdrCodec codec, int flags,
                  struct authRecord *auth);
/* Frames into buf and writes it; 0, -1 with qzerrno 1, -2 with qzerrno 2. */
int avuWriteMsg_(QZ_SOCKET s, char *buf, int bufSize, AVUHeader *hdr, void *body, qzWriteFn writeFn,
                 xdrCodec codec, int flags);
/* Reads hdr->length bytes into buf (which must hold them) and decodes the optional
 * authentication record and the body from xdrs; 0, -2 with qzerrno 2, -1 with qzerrno 1. */
int readDecodeBody_(QZ_SOCKET s, char *buf, QZMHeader *hdr, qzReadFn readFn, XDR *xdrs, void *body,
                    xdrCodec codec, struct authRecord *auth);
/* Releases what a decode of the record allocated. */
void xdr_freeRecord(xdrCodec codec, void *record, QZMHeader *hdr);
/* An element behind a length word that counts itself, so a newer peer's additions are
 * skipped. 1 or 0. */
int xdr_arrayElement(XDR *xdrs, void *element, QZMHeader *hdr, xdrElemCodec codec, void *extra);

QZ_END_DECLS

#endif
