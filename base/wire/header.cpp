// The common message header: codecs, the strict-checking switch and header-only I/O.
#include "base/wire/header.h"

#include <cstring>

#include "base/env/confenv.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

// The switch as xdr_QZMHeader decided it, with the debug-class word at that decision.
int qzmStrict = 0;
int qzmDecided = 0;
int qzmClassWord = 0;
// The switch as xdr_AVUHeader decided it; getHdrSize_ shares it.
int avuStrict = 0;
int avuDecided = 0;
// 0 means not computed yet.
int hdrSize = 0;

// The second parameter is consulted only when the first has no value at all; an "n" in the first
// settles it as off.
int decideStrict()
{
    const char *v = baseConfParams[QZM_STRICT_CHECKING].value;
    if (v == nullptr)
        v = baseConfParams[QZM_SECURE_COMM].value;
    // Exactly one letter turns checking on: "y" or "Y" does, "yes" does not.
    int on = v != nullptr && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
    if (LogClassBits[0] & LC_COMM)
        qz_logMsg(LOG_DEBUG, on ? "QZM uses strict checking" : "QZM uses normal communication");
    return on;
}

// Decides again whenever the debug-class word differs from the one stored, which also reads the
// configuration afresh.
int qzmIsStrict()
{
    if (!qzmDecided || LogClassBits[0] != qzmClassWord) {
        qzmStrict = decideStrict();
        qzmClassWord = LogClassBits[0];
        qzmDecided = 1;
    }
    return qzmStrict;
}

// Unlike qzmIsStrict, keeps its answer when the debug classes change; it holds until
// hdrForgetSwitch_, and so does the size derived from it.
int avuIsStrict()
{
    if (!avuDecided) {
        avuStrict = decideStrict();
        avuDecided = 1;
    }
    return avuStrict;
}

// The first four header words as values in host order, shared by the encoder and the checksum so
// that both see the same packing.
struct Words {
    uint32_t w[4];
};

Words wordsOf(const QZMHeader *hdr)
{
    Words s;
    // The cast through uint16_t keeps a negative opCode inside the upper half. opCode 5 with
    // refCode 7 gives 0x00050007; opCode -1 gives 0xFFFF0007.
    s.w[0] = (static_cast<uint32_t>(static_cast<uint16_t>(hdr->opCode)) << 16) | hdr->refCode;
    s.w[1] = (uint32_t{hdr->version} << 24) | (uint32_t{hdr->reserved8} << 16) | hdr->reserved16;
    s.w[2] = static_cast<uint32_t>(hdr->length);
    s.w[3] = static_cast<uint32_t>(hdr->reserved);
    return s;
}

enum class Checksum { Quiet, Logged };

// Both codecs: the same bytes, differing in their switch and in reporting a bad checksum.
int codeHeader(XDR *xdrs, QZMHeader *hdr, int strict, Checksum report)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (xdrs->x_op == XDR_ENCODE) {
        // Overwrites the caller's version, and must precede wordsOf, which packs it into the
        // second word.
        hdr->version = QZM_HDR_VERSION;
        Words s = wordsOf(hdr);
        for (uint32_t &w : s.w) {
            if (!xdr_u_int(xdrs, &w))
                return 0;
        }
        // Without strict checking the header ends after 16 bytes; extra and checksum are neither
        // sent nor changed.
        if (!strict)
            return 1;
        // The version and every other covered field must be final by now, or the peer's
        // recomputation would differ.
        hdrSetChecksum_(hdr);
        return xdr_int(xdrs, &hdr->extra) && xdr_int(xdrs, &hdr->checksum);
    }
    if (xdrs->x_op != XDR_DECODE)
        return 0;
    Words s;
    for (uint32_t &w : s.w) {
        if (!xdr_u_int(xdrs, &w))
            return 0;
    }
    // Undoes the packing in wordsOf; the signed cast brings 0xFFFF back as -1.
    hdr->opCode = static_cast<int16_t>(s.w[0] >> 16);
    hdr->refCode = static_cast<uint16_t>(s.w[0] & 0xFFFF);
    hdr->version = static_cast<uint8_t>(s.w[1] >> 24);
    hdr->reserved8 = static_cast<uint8_t>((s.w[1] >> 16) & 0xFF);
    hdr->reserved16 = static_cast<uint16_t>(s.w[1] & 0xFFFF);
    hdr->length = static_cast<int32_t>(s.w[2]);
    hdr->reserved = static_cast<int32_t>(s.w[3]);
    if (LogClassBits[0] & LC_XDRVERSION) {
        if (report == Checksum::Logged)
            qz_logMsg(LOG_DEBUG, "XDR Version of the operation(%d) is %d", hdr->opCode,
                      hdr->version);
        else
            qz_logMsg(LOG_DEBUG, "%s: XDR Version is %d", "xdr_QZMHeader", hdr->version);
    }
    if (!strict)
        return 1;
    if (!xdr_int(xdrs, &hdr->extra) || !xdr_int(xdrs, &hdr->checksum))
        return 0;
    // The fields are already stored when this test fails, so after a 0 return hdr holds the
    // rejected values.
    if (hdrChecksumOk_(hdr))
        return 1;
    if (report == Checksum::Logged)
        qz_logMsg(LOG_ERR, "%s: Decode failed. Checksum validation failed.", "xdr_AVUHeader");
    return 0;
}

int writeHdr(QZ_SOCKET s, QZMHeader *hdr, qzWriteFn writeFn, int (*codec)(XDR *, QZMHeader *))
{
    char buf[QZM_HDR_SIZE_STRICT];
    int size = getHdrSize_();
    XDR xdrs;
    // No body follows a header sent alone, so whatever length the caller left is cleared, in the
    // caller's header too.
    hdr->length = 0;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    int ok = codec(&xdrs, hdr);
    XDR_DESTROY(&xdrs);
    return writeEncoded_(ok, s, buf, size, writeFn);
}

// Encodes into a local buffer first, so dst stays untouched on failure. Unlike writeHdr it sends
// hdr->length as the caller set it.
int encodeHdr(char *dst, QZMHeader *hdr, int (*codec)(XDR *, QZMHeader *))
{
    char buf[QZM_HDR_SIZE_STRICT];
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(getHdrSize_()), XDR_ENCODE);
    int ok = codec(&xdrs, hdr);
    uint32_t used = XDR_GETPOS(&xdrs);
    XDR_DESTROY(&xdrs);
    if (!ok) {
        qzerrno = QZE_XDR;
        return 0;
    }
    memcpy(dst, buf, used);
    return 1;
}

} // namespace

extern "C" {

int getHdrSize_(void)
{
    if (hdrSize == 0)
        hdrSize = avuIsStrict() ? QZM_HDR_SIZE_STRICT : QZM_HDR_SIZE;
    return hdrSize;
}

int writeEncoded_(int encoded, QZ_SOCKET s, const char *buf, int count, qzWriteFn writeFn)
{
    // Tested before writing, so a failed encode sends nothing and its count is not used.
    if (!encoded) {
        qzerrno = QZE_XDR;
        return -1;
    }
    if (writeFn(s, buf, count) != count) {
        qzerrno = QZE_MSG_SYS;
        return -2;
    }
    return 0;
}

// The size must be cleared with the decisions: a remembered 16 would leave too little room once
// xdr_AVUHeader started writing 24 bytes.
void hdrForgetSwitch_(void)
{
    qzmDecided = 0;
    avuDecided = 0;
    hdrSize = 0;
}

int32_t hdrChecksum_(const QZMHeader *hdr)
{
    Words s = wordsOf(hdr);
    // For opCode 5, refCode 7, version 24, length 40 and the rest 0: 0x18000000 | (0x00050007 ^
    // 0x28) = 0x1805002F.
    return static_cast<int32_t>((s.w[1] ^ s.w[3]) |
                                (s.w[0] ^ s.w[2] ^ static_cast<uint32_t>(hdr->extra)));
}

void hdrSetChecksum_(QZMHeader *hdr)
{
    hdr->checksum = hdrChecksum_(hdr);
}

int hdrChecksumOk_(const QZMHeader *hdr)
{
    return hdr->checksum == hdrChecksum_(hdr);
}

int xdr_QZMHeader(XDR *xdrs, QZMHeader *hdr)
{
    // Returns before the switch is consulted, so freeing neither reads the configuration nor logs.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    return codeHeader(xdrs, hdr, qzmIsStrict(), Checksum::Quiet);
}

int xdr_AVUHeader(XDR *xdrs, AVUHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    return codeHeader(xdrs, hdr, avuIsStrict(), Checksum::Logged);
}

int writeHdrOnly_(QZ_SOCKET s, QZMHeader *hdr, qzWriteFn writeFn)
{
    return writeHdr(s, hdr, writeFn, xdr_QZMHeader);
}

int avuWriteHdrOnly_(QZ_SOCKET s, AVUHeader *hdr, qzWriteFn writeFn)
{
    return writeHdr(s, hdr, writeFn, xdr_AVUHeader);
}

int encodeHdrToBuf_(char *dst, QZMHeader *hdr)
{
    return encodeHdr(dst, hdr, xdr_QZMHeader);
}

int avuEncodeHdrToBuf_(char *dst, AVUHeader *hdr)
{
    return encodeHdr(dst, hdr, xdr_AVUHeader);
}

// The size read and xdr_AVUHeader follow the same switch, so the bytes fetched are the bytes
// decoded. The stream must stand at the start of buf.
int readDecodeHdr_(QZ_SOCKET s, char *buf, qzReadFn readFn, XDR *xdrs, AVUHeader *hdr)
{
    int size = getHdrSize_();
    int got = readFn(s, buf, size);
    if (got != size) {
        if (LogClassBits[0] & LC_COMM)
            qz_logMsg(LOG_DEBUG2, "%s: read only %d bytes", "readDecodeHdr_", got);
        qzerrno = QZE_MSG_SYS;
        return -2;
    }
    if (!xdr_AVUHeader(xdrs, hdr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    return 0;
}

// extra keeps its old value, yet strict encoding sends it, so a caller starting from a fresh
// header has to set it.
void resetQZMHeader_(QZMHeader *hdr)
{
    hdr->version = QZM_HDR_VERSION;
    hdr->refCode = 0;
    hdr->reserved8 = 0;
    hdr->reserved16 = 0;
    hdr->length = 0;
    hdr->reserved = 0;
}

void resetAVUHeader_(AVUHeader *hdr)
{
    resetQZMHeader_(hdr);
}

char *joinArgv_(int argc, char **argv)
{
    // One buffer serves every call, so the next call overwrites the text returned before.
    static char joined[128];
    size_t used = 0;
    // One byte is held back for the terminator; both loops stop at this limit and cut the text
    // there.
    const size_t room = sizeof joined - 1;
    for (int i = 0; i < argc && used < room; i++) {
        if (i > 0)
            joined[used++] = ' ';
        // A null word counts as empty but still gets its separating blank.
        for (const char *p = argv[i] != nullptr ? argv[i] : ""; *p != '\0' && used < room; p++)
            joined[used++] = *p;
    }
    joined[used] = '\0';
    return joined;
}
}
