/* The common message header of the base and batch protocols, its strict-checking form and the
 * operations that send, encode and read a header alone. */
#ifndef QZ_COMM_HEADER_H
#define QZ_COMM_HEADER_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/sockcompat.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct QZMHeader {
    int16_t opCode;      /* request code; on a reply the server's result */
    uint16_t refCode;    /* sender's reference, echoed by the server */
    uint8_t version;     /* 24 in everything we send; the peer's version once decoded */
    uint8_t reserved8;   /* 0 when we send */
    uint16_t reserved16; /* 0 unless the protocol puts a value there */
    int32_t length;      /* body length in bytes */
    int32_t reserved;    /* the request's own word */
    int32_t extra;       /* strict checking only: sent as held, covered by the checksum */
    int32_t checksum;    /* strict checking only */
} QZMHeader;
typedef QZMHeader AVUHeader;

#define QZM_HDR_VERSION 24
#define QZM_HDR_SIZE 16
#define QZM_HDR_SIZE_STRICT 24

/* The version that gates a codec's later fields: the peer's, or ours without a header. */
static inline int hdrPeerVersion_(const QZMHeader *hdr)
{
    return hdr != NULL ? hdr->version : QZM_HDR_VERSION;
}

/* Connection I/O handed to the header and message operations, shaped as the fixed-length
 * socket I/O: (socket, buffer, count) returning the count transferred. */
typedef int (*qzReadFn)(QZ_SOCKET s, char *buf, int len);
typedef int (*qzWriteFn)(QZ_SOCKET s, const char *buf, int len);

/* 24 with strict checking, 16 without; decided once per process. */
int getHdrSize_(void);

int xdr_QZMHeader(XDR *xdrs, QZMHeader *hdr);
int xdr_AVUHeader(XDR *xdrs, AVUHeader *hdr);

/* Checksum of the words as sent: (word1 ^ word3) | (word0 ^ word2 ^ extra). Both codecs use
 * the same computation. */
int32_t hdrChecksum_(const QZMHeader *hdr);
void hdrSetChecksum_(QZMHeader *hdr);
int hdrChecksumOk_(const QZMHeader *hdr);

/* Header-only messages; 0, -1 with qzerrno 1 (encoding), -2 with qzerrno 2 (short write). */
int writeHdrOnly_(QZ_SOCKET s, QZMHeader *hdr, qzWriteFn writeFn);
int avuWriteHdrOnly_(QZ_SOCKET s, AVUHeader *hdr, qzWriteFn writeFn);
/* Hands count encoded bytes to writeFn: 0, -1 with qzerrno 1 when encoded is 0, -2 with
 * qzerrno 2 when another count was written. */
int writeEncoded_(int encoded, QZ_SOCKET s, const char *buf, int count, qzWriteFn writeFn);
/* The encoded header into dst (getHdrSize_() bytes); 1, or 0 with qzerrno 1. */
int encodeHdrToBuf_(char *dst, QZMHeader *hdr);
int avuEncodeHdrToBuf_(char *dst, AVUHeader *hdr);
/* Reads getHdrSize_() bytes into buf and decodes them from xdrs (made over buf by the caller);
 * 0, -2 with qzerrno 2 (short read), -1 with qzerrno 1 (does not decode). */
int readDecodeHdr_(QZ_SOCKET s, char *buf, qzReadFn readFn, XDR *xdrs, AVUHeader *hdr);

/* Version 24, every other field 0 except opCode, extra and checksum: resetQZMHeader_ for the
 * batch and remote execution roads, resetAVUHeader_ for the LIM's; they do the same. */
void resetQZMHeader_(QZMHeader *hdr);
void resetAVUHeader_(AVUHeader *hdr);

/* The first argc words joined by blanks, at most 127 characters; static storage. */
char *joinArgv_(int argc, char **argv);

/* Forgets the strict-checking decisions and the header size so that the next use decides them
 * again from the configuration (for a re-read configuration and for tests). */
void hdrForgetSwitch_(void);

QZ_END_DECLS

#endif
