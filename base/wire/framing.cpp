// Message framing: body first behind room for the header, header written last.
#include "base/wire/framing.h"

#include "base/wire/xdrauth.h"
#include "base/runtime/errors.h"

namespace
{

// Both public encoders come through here and differ in the header codec they pass. The stream is
// first moved past the header's room, since the length is known only after the authentication
// record and body are encoded; then it goes back to 0 for the header. With a 16-byte header and 40
// bytes behind it, end is 56 and length 40.
int encodeMsg(XDR *xdrs, void *body, QZMHeader *hdr, xdrCodec codec, int flags, authRecord *auth,
              int (*hdrCodec)(XDR *, QZMHeader *))
{
    uint32_t hdrSize = static_cast<uint32_t>(getHdrSize_());
    if (!XDR_SETPOS(xdrs, hdrSize))
        return 0;
    // Set before the codecs run because they get this header and may choose fields by its version.
    hdr->version = QZM_HDR_VERSION;
    if (auth != nullptr && !xdr_authRecord(xdrs, auth, hdr))
        return 0;
    if (body != nullptr && !codec(xdrs, body, hdr))
        return 0;
    uint32_t end = XDR_GETPOS(xdrs);
    if (!(flags & XDR_KEEP_LENGTH))
        hdr->length = static_cast<int32_t>(end - hdrSize);
    if (!XDR_SETPOS(xdrs, 0) || !hdrCodec(xdrs, hdr))
        return 0;
    // Back to the message's end, so that XDR_GETPOS gives the full count to write, not the
    // header's size.
    return XDR_SETPOS(xdrs, end);
}

} // namespace

extern "C" {

int xdr_encodeMsg(XDR *xdrs, void *body, QZMHeader *hdr, xdrCodec codec, int flags,
                  authRecord *auth)
{
    return encodeMsg(xdrs, body, hdr, codec, flags, auth, xdr_QZMHeader);
}

int avuEncodeMsg_(XDR *xdrs, void *body, AVUHeader *hdr, xdrCodec codec, int flags,
                  authRecord *auth)
{
    return encodeMsg(xdrs, body, hdr, codec, flags, auth, xdr_AVUHeader);
}

int avuWriteMsg_(QZ_SOCKET s, char *buf, int bufSize, AVUHeader *hdr, void *body, qzWriteFn writeFn,
                 xdrCodec codec, int flags)
{
    XDR xdrs;
    // A negative size becomes an empty stream, in which the header's room cannot be reserved, so
    // encoding fails instead of running with a huge size.
    xdrmem_create(&xdrs, buf, bufSize > 0 ? static_cast<uint32_t>(bufSize) : 0, XDR_ENCODE);
    int ok = avuEncodeMsg_(&xdrs, body, hdr, codec, flags, nullptr);
    int count = static_cast<int>(XDR_GETPOS(&xdrs));
    XDR_DESTROY(&xdrs);
    return writeEncoded_(ok, s, buf, count, writeFn);
}

// The bytes land in buf but are decoded from xdrs, so the caller must have made that stream over
// buf. A null codec reads the body and leaves it undecoded.
int readDecodeBody_(QZ_SOCKET s, char *buf, QZMHeader *hdr, qzReadFn readFn, XDR *xdrs, void *body,
                    xdrCodec codec, authRecord *auth)
{
    // A negative length is a broken header, not a short read.
    if (hdr->length < 0) {
        qzerrno = QZE_XDR;
        return -1;
    }
    if (readFn(s, buf, hdr->length) != hdr->length) {
        qzerrno = QZE_MSG_SYS;
        return -2;
    }
    // Same order as encodeMsg wrote them: authentication record, then body.
    if ((auth != nullptr && !xdr_authRecord(xdrs, auth, hdr)) ||
        (codec != nullptr && !codec(xdrs, body, hdr))) {
        qzerrno = QZE_XDR;
        return -1;
    }
    return 0;
}

void xdr_freeRecord(xdrCodec codec, void *record, QZMHeader *hdr)
{
    // An empty stream is enough, as freeing moves no bytes. The codec's result is ignored, and the
    // record's own storage is not released here.
    XDR xdrs;
    xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
    codec(&xdrs, record, hdr);
    XDR_DESTROY(&xdrs);
}

int xdr_arrayElement(XDR *xdrs, void *element, QZMHeader *hdr, xdrElemCodec codec, void *extra)
{
    // Must come before XDR_GETPOS: the stream xdr_free makes has no operations table to call.
    if (xdrs->x_op == XDR_FREE)
        return codec(xdrs, element, hdr, extra);
    uint32_t start = XDR_GETPOS(xdrs);
    uint32_t len = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (!XDR_SETPOS(xdrs, start + 4))
            return 0;
    } else if (!xdr_u_int(xdrs, &len)) {
        return 0;
    }
    if (!codec(xdrs, element, hdr, extra))
        return 0;
    uint32_t end = XDR_GETPOS(xdrs);
    if (xdrs->x_op == XDR_ENCODE) {
        // The length includes its own word: start 100 and a 20-byte element give end 124 and
        // length 24, so start + len is the end again.
        len = end - start;
        return XDR_SETPOS(xdrs, start) && xdr_u_int(xdrs, &len) && XDR_SETPOS(xdrs, start + len);
    }
    // A length shorter than what was read would send the stream back over it.
    if (static_cast<uint64_t>(start) + len < end)
        return 0;
    // Skip what a newer peer added; a length past the buffer's end leaves the position here.
    if (static_cast<uint64_t>(start) + len <= UINT32_MAX)
        XDR_SETPOS(xdrs, start + len);
    return 1;
}
}
