// The remote execution server's wire: codecs, code tables, sequence numbers and the
// send-one-request and read-one-reply primitives.
#include "base/rexec/resproto.h"

#include <cstdlib>
#include <cstring>

#include "base/net/chandeadline.h"
#include "base/rexec/resio.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"

namespace
{

// Turns requests and replies into bytes and back, and moves them over a connection. A caller takes
// a number with resNextSeq_, sendResRequest_ stamps it into the header and encodes the body
// through a codec, and recvResReply_ reads the header first and then decodes, skips or leaves the
// body. The codecs run in encode, decode and free directions over the same structures, so field
// order must be the same in each. The counter and the current number are plain globals without a
// lock, so taking a number and sending with it must not be interleaved with another request.
int reqCounter = 0;
int curSeq = 0;

constexpr int kTermStateVersion = 0;
constexpr int kDariVersion = 3;
constexpr int kOptionVersion = 19;

bool tracing()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

int limitElem(XDR *xdrs, resRlimitWire *w, QZMHeader *)
{
    return xdr_fourUInts(xdrs, w->words);
}

// Stops at the first NULL, so a partly filled vector is released correctly, and clears the
// caller's pointer so a second call does nothing.
void freeVector(char **&v)
{
    if (v == nullptr)
        return;
    for (char **p = v; *p != nullptr; ++p)
        free(*p);
    free(v);
    v = nullptr;
}

// A NULL-terminated string vector: count word, then each string. A decode checks the count
// against what the stream holds before it allocates.
int stringVector(XDR *xdrs, char ***vp, bool fixDisplay)
{
    if (xdrs->x_op == XDR_FREE) {
        freeVector(*vp);
        return 1;
    }
    int32_t count = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        // A NULL vector is sent like an empty one, with a count of 0.
        for (char **p = *vp; p != nullptr && *p != nullptr; ++p)
            ++count;
        if (!xdr_int(xdrs, &count))
            return 0;
        for (int i = 0; i < count; ++i) {
            char *s = (*vp)[i];
            // Only the pointer used for sending is swapped; the caller's vector keeps its own
            // entry.
            if (fixDisplay && strncmp(s, "DISPLAY=", 8) == 0)
                s = fixDisplayEnv_(s);
            if (!xdr_var_string(xdrs, &s))
                return 0;
        }
        return 1;
    }
    *vp = nullptr;
    // Each string takes at least a four-byte length word, so 40 remaining bytes can hold no more
    // than 10 strings. A larger count is refused before it can size the allocation.
    if (!xdr_int(xdrs, &count) || count < 0 ||
        static_cast<uint32_t>(count) > xdrRemaining_(xdrs) / 4)
        return 0;
    // The extra zeroed slot ends the vector. It also gives freeVector a place to stop when a later
    // string fails to decode.
    auto **v = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (v == nullptr)
        return 0;
    for (int i = 0; i < count; ++i) {
        if (!xdr_var_string(xdrs, &v[i])) {
            freeVector(v);
            return 0;
        }
    }
    *vp = v;
    return 1;
}

// In these four tables the index is the bit number in the wire word and the entry is the local
// flag it turns on; a 0 entry drops the bit.
const uint32_t kInModes[13] = {0x1,  0x2,   0x4, 0x8,   0x10, 0x20, 0x40,
                               0x80, 0x100, 0,   0x200, 0,    0x400};
const uint32_t kOutModes[30] = {0x1, 0, 0x2, 0x10, 0x20, 0x40};
const uint32_t kCtlModes[12] = {0x8000, 0x800, 0x300,  0,      0x100,  0x200,
                                0x300,  0x400, 0x4000, 0x1000, 0x2000, 0};
const uint32_t kLocalModes[10] = {0x80, 0x100, 0, 0x8, 0x2, 0x4, 0x10, 0x80000000, 0x400000, 0x400};
const int kCcIndex[18] = {8, 9, 3, 5, 0, 1, 0, 0, 12, 13, 16, 17, 10, 0, 0, 0, 0, 0};

// With kOutModes, word 0x5 has bits 0 and 2 set and gives 0x1 | 0x2 = 0x3. Bits from n upward are
// ignored, so n must not exceed the table's length.
uint32_t bitMap(uint32_t word, const uint32_t *table, int n)
{
    uint32_t out = 0;
    for (int i = 0; i < n; ++i)
        if (word & (1u << i))
            out |= table[i];
    return out;
}

// Wire error numbers of the file server, index = wire number.
int rfTable(int i)
{
    if (i <= 25 || (i >= 27 && i <= 34))
        return i;
    if (i == 26)
        return 0;
    // Wire numbers 35 to 62 land here, so 35 becomes 10035.
    if (i <= 62)
        return i + 10000;
    // Covers 63 (38) to 71 (40). The index is not checked here, so callers must keep i below
    // kRfTableSize.
    static const int tail[] = {38, 10064, 10065, 41, 10070, 10071, 36, 39, 40};
    return tail[i - 63];
}
constexpr int kRfTableSize = 72;

} // namespace

extern "C" {

// Returns the counter's value before the step, so the first number after a reset to 0 is 0. When
// the counter reaches 0xffff the call returns 10 and the next one 11, which keeps every number
// within the header's 16-bit refCode.
int resNextSeq_(void)
{
    if (reqCounter >= 0xffff) {
        curSeq = 10;
        reqCounter = 11;
    } else {
        curSeq = reqCounter++;
    }
    return curSeq;
}

int resCurSeq_(void)
{
    return curSeq;
}

// Changes the number that the next request carries without moving the counter, so resNextSeq_ goes
// on where it was.
void resSetCurSeq_(int seq)
{
    curSeq = seq;
}

void resSeqReset_(int counter)
{
    reqCounter = counter;
    curSeq = 0;
}

// Uses the current sequence number as it stands; a request that needs its own must call
// resNextSeq_ first. A result of -1 means encoding failed and nothing was written, while -2 means
// the write failed and part of the message may already be on the connection.
int sendResRequest_(QZ_SOCKET s, int code, int arg, void *body, char *buf, int bufSize,
                    xdrCodec codec, qzWriteFn writeFn, authRecord *auth)
{
    QZMHeader hdr{};
    hdr.version = QZM_HDR_VERSION;
    hdr.opCode = static_cast<int16_t>(code);
    hdr.refCode = static_cast<uint16_t>(curSeq);
    // A request without a body carries arg in the length field, and XDR_KEEP_LENGTH asks the
    // encoder to leave it there. With a body, arg is not used.
    if (body == nullptr)
        hdr.length = arg;
    XDR xdrs;
    xdrmem_create(&xdrs, buf, bufSize > 0 ? static_cast<uint32_t>(bufSize) : 0, XDR_ENCODE);
    int ok = xdr_encodeMsg(&xdrs, body, &hdr, codec, body == nullptr ? XDR_KEEP_LENGTH : 0, auth);
    int count = static_cast<int>(XDR_GETPOS(&xdrs));
    XDR_DESTROY(&xdrs);
    if (!ok) {
        qzerrno = QZE_XDR;
        return -1;
    }
    if (writeFn(s, buf, count) != count) {
        qzerrno = QZE_MSG_SYS;
        return -2;
    }
    return 0;
}

// Success only means that a reply was read: the caller must still look at hdr->opCode, which is
// negative when the server reported a failure.
int recvResReply_(QZ_SOCKET s, char *buf, int bufSize, QZMHeader *hdr, void *body, xdrCodec codec,
                  qzReadFn readFn)
{
    XDR xdrs;
    xdrmem_create(&xdrs, buf, bufSize > 0 ? static_cast<uint32_t>(bufSize) : 0, XDR_DECODE);
    int cc = readDecodeHdr_(s, buf, readFn, &xdrs, hdr);
    // Without a codec a success's length may be no body at all (a count, a position): the
    // caller reads what follows. A failure's body is read off here whoever asked.
    if (cc < 0 || hdr->length == 0 || (body == nullptr && hdr->opCode >= 0)) {
        XDR_DESTROY(&xdrs);
        return cc;
    }
    if (hdr->opCode < 0 || hdr->length < 0 || hdr->length > bufSize) {
        // Read it off so the next message starts where it should; a failure's body is not
        // decoded (the caller goes by the result), a success's that does not fit is refused.
        XDR_DESTROY(&xdrs);
        if (resSkipBody_(s, buf, bufSize, hdr->length) != 0)
            return -2;
        if (hdr->opCode < 0)
            return 0;
        qzerrno = QZE_XDR;
        return -1;
    }
    // The body is read into the same buffer as the header was, from its start, which is why its
    // length was compared with the whole of bufSize.
    XDR_SETPOS(&xdrs, 0);
    cc = readDecodeBody_(s, buf, hdr, readFn, &xdrs, body, codec, nullptr);
    XDR_DESTROY(&xdrs);
    return cc;
}

int resSkipBody_(QZ_SOCKET s, char *buf, int bufSize, int n)
{
    // Paced by what arrives: each wait has the time-out, the whole the time-out plus the floor
    // rate's time for the bytes received. The length the server announced buys it no time.
    chanPace pace;
    chanPaceStart_(&pace, resTimeoutMs_(), 0);
    // With a 4096-byte buffer, 10000 bytes go in pieces of 4096, 4096 and 1808. A negative n reads
    // nothing and succeeds.
    for (int left = n; left > 0;) {
        const int k = left < bufSize ? left : bufSize;
        // An empty buffer gives k = 0 and must fail here, since left would never shrink.
        if (k <= 0 || sockReadPaced_(s, buf, k, &pace) != k) {
            qzerrno = QZE_MSG_SYS;
            return -1;
        }
        left -= k;
    }
    return 0;
}

// Looks the reply up in the pairs and otherwise adds 10000, so 15 gives 54 and 99 gives 10099. The
// result is also stored in qzerrno, which a reply of 0 therefore clears.
int resReplyToErrno_(int reply)
{
    static const int map[][2] = {{0, 0},    {2, 28},  {3, 29},  {4, 30},   {5, 31},   {6, 33},
                                 {7, 34},   {8, 35},  {9, 36},  {10, 37},  {11, 37},  {12, 38},
                                 {13, 39},  {15, 54}, {16, 43}, {17, 44},  {18, 52},  {19, 55},
                                 {21, 57},  {23, 88}, {24, 91}, {32, 103}, {33, 104}, {34, 106},
                                 {35, 105}, {36, 92}, {37, 87}};
    int err = reply + 10000;
    for (const auto &m : map)
        if (m[0] == reply)
            err = m[1];
    qzerrno = err;
    return err;
}

// Numbers outside the table pass through unchanged, which also keeps the index given to rfTable in
// range.
int rfErrnoFromWire_(int wire)
{
    if (wire < 0 || wire >= kRfTableSize)
        return wire;
    return rfTable(wire);
}

// Searches the table backwards and takes the lowest wire number that fits: 10035 gives 35, and 38
// gives 63. A local number below 72 that the table lacks becomes 0, because sent as it is it would
// be read as another error; 35, for one, would come back as 10035. Larger unknown numbers go out
// unchanged.
int rfErrnoToWire_(int local)
{
    if (local < 0)
        return local;
    for (int i = 0; i < kRfTableSize; ++i)
        if (rfTable(i) == local)
            return i;
    return local < kRfTableSize ? 0 : local;
}

int xdr_resConnectReq(XDR *xdrs, resConnectReq *req, QZMHeader *hdr)
{
    if (!xdr_afstokens(xdrs, &req->tokens, hdr))
        return 0;
    // Encoding writes every field, whereas decoding reads only those that the peer's header
    // version includes. A field the peer did not send is set to zero or NULL, so the caller never
    // sees leftovers.
    if (xdrs->x_op == XDR_ENCODE || hdrPeerVersion_(hdr) >= kDariVersion) {
        if (!xdr_countedBytes(xdrs, &req->dariOut))
            return 0;
    } else if (xdrs->x_op == XDR_DECODE) {
        req->dariOut.length = 0;
        req->dariOut.data = nullptr;
    }
    if (xdrs->x_op == XDR_ENCODE || hdrPeerVersion_(hdr) >= kOptionVersion)
        return xdr_int(xdrs, &req->option);
    if (xdrs->x_op == XDR_DECODE)
        req->option = 0;
    return 1;
}

int xdr_resCmdReq(XDR *xdrs, resCmdReq *req, QZMHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE) {
        freeVector(req->argv);
        return 1;
    }
    if (!xdr_opaque2(xdrs, req->port) || !xdr_int(xdrs, &req->taskId) ||
        !xdr_int(xdrs, &req->mask) || !xdr_int(xdrs, &req->hook) || !xdr_int(xdrs, &req->options))
        return 0;
    // xdr_string gets a pointer to the array in the request, so a decode fills it in place and
    // allocates nothing for it.
    char *cwd = req->cwd;
    if (xdrs->x_op == XDR_DECODE) {
        memset(req->cwd, 0, sizeof req->cwd);
        req->argv = nullptr;
    }
    // A failed stringVector has already released what it allocated, so a plain return is enough
    // here; later failures must go through fail.
    if (!xdr_string(xdrs, &cwd, RES_CWD_MAX) || !stringVector(xdrs, &req->argv, false))
        return 0;
    int32_t n = RES_NLIMITS;
    if (!xdr_int(xdrs, &n))
        goto fail;
    // The count comes from the peer and is forced into the range of the array: -1 becomes 0, and
    // 20 becomes 12.
    if (xdrs->x_op == XDR_DECODE && (n < 0 || n > RES_NLIMITS))
        n = n < 0 ? 0 : RES_NLIMITS;
    for (int i = 0; i < n; ++i)
        if (!xdr_arrayElement(xdrs, &req->limits[i], hdr, xdrElemOf<limitElem>, nullptr))
            goto fail;
    return 1;
fail:
    // Only a decode owns argv. During an encode it belongs to the caller and must survive the
    // failure.
    if (xdrs->x_op == XDR_DECODE)
        freeVector(req->argv);
    return 0;
}

int xdr_resEnvList(XDR *xdrs, char ***env, QZMHeader *)
{
    return stringVector(xdrs, env, true);
}

int xdr_resTermState(XDR *xdrs, resTermState *ts, QZMHeader *)
{
    if (xdrs->x_op == XDR_DECODE) {
        uint32_t w[5];
        for (uint32_t &x : w)
            if (!xdr_u_int(xdrs, &x))
                return 0;
        ts->iflag = bitMap(w[0], kInModes, 13);
        ts->oflag = bitMap(w[1], kOutModes, 30);
        ts->cflag = bitMap(w[2], kCtlModes, 12);
        ts->lflag = bitMap(w[3], kLocalModes, 10);
        // Slots that no wire character reaches, such as cc[2], keep 0xff. Only the first 20 of the
        // RES_NCC entries are set.
        for (int i = 0; i < 20; ++i)
            ts->cc[i] = 0xff;
        for (int i = 0; i < 18; ++i) {
            char c;
            if (!xdr_char(xdrs, &c))
                return 0;
            // The first wire character goes to cc[8], the second to cc[9].
            ts->cc[kCcIndex[i]] = static_cast<unsigned char>(c);
        }
    } else if (xdrs->x_op == XDR_FREE) {
        return 1;
    }
    (void)kTermStateVersion;
    return xdr_u_short(xdrs, &ts->rows) && xdr_u_short(xdrs, &ts->cols) &&
           xdr_u_short(xdrs, &ts->xpixel) && xdr_u_short(xdrs, &ts->ypixel);
}

int xdr_resSmallReq3(XDR *xdrs, int32_t *ints, QZMHeader *)
{
    return xdr_int(xdrs, &ints[0]) && xdr_int(xdrs, &ints[1]) && xdr_int(xdrs, &ints[2]);
}

int xdr_resSmallReq2(XDR *xdrs, int32_t *ints, QZMHeader *)
{
    return xdr_int(xdrs, &ints[0]) && xdr_int(xdrs, &ints[1]);
}

int xdr_resPath256(XDR *xdrs, char *path, QZMHeader *)
{
    // The path lives in the caller's buffer, so there is nothing to release, and xdr_string must
    // not be given the chance to free it.
    if (xdrs->x_op == XDR_FREE)
        return 1;
    if (xdrs->x_op == XDR_DECODE)
        memset(path, 0, RES_PATH_MAX + 1);
    return xdr_string(xdrs, &path, RES_PATH_MAX);
}

// Splits each 32-bit limit into a low and a high word: 1024 becomes 1024 and 0. Unlimited becomes
// the largest signed 64-bit value, all ones low and 0x7fffffff high.
void rlimitEncode_(resRlimitWire *wire, const resLocalRlimit *local, int index)
{
    auto put = [](int32_t v, uint32_t &lo, uint32_t &hi) {
        if (v == RES_RLIM_INFINITY) {
            lo = 0xffffffffu;
            hi = 0x7fffffffu;
        } else {
            lo = static_cast<uint32_t>(v);
            hi = 0;
        }
    };
    put(local->cur, wire->words[0], wire->words[1]);
    put(local->max, wire->words[2], wire->words[3]);
    if (tracing())
        qz_logMsg(LOG_DEBUG3,
                  "rlimitEncode_: limit %d rlim_cur %ld %x rlim_max %ld %x curl %d %x curh %d %x "
                  "maxl %d %x maxh %d %x rlim_inf %d %x\r",
                  index, static_cast<long>(local->cur), local->cur, static_cast<long>(local->max),
                  local->max, wire->words[0], wire->words[0], wire->words[1], wire->words[1],
                  wire->words[2], wire->words[2], wire->words[3], wire->words[3], RES_RLIM_INFINITY,
                  RES_RLIM_INFINITY);
}

// A wire value that does not fit 31 bits becomes unlimited; low 0 with high 1, which is
// 4294967296, is one such value.
void rlimitDecode_(const resRlimitWire *wire, resLocalRlimit *local, int index)
{
    auto get = [](uint32_t lo, uint32_t hi) -> int32_t {
        if ((lo == 0xffffffffu && hi == 0x7fffffffu) || hi > 0 || (lo & 0x80000000u))
            return RES_RLIM_INFINITY;
        return static_cast<int32_t>(lo);
    };
    local->cur = get(wire->words[0], wire->words[1]);
    local->max = get(wire->words[2], wire->words[3]);
    if (tracing())
        qz_logMsg(LOG_DEBUG3,
                  "rlimitDecode_: limit %d rlim_cur %ld %x rlim_max %ld %x curl %d %x curh %d %x "
                  "maxl %d %x maxh %d %x rlim_inf %d %x\r",
                  index, static_cast<long>(local->cur), local->cur, static_cast<long>(local->max),
                  local->max, wire->words[0], wire->words[0], wire->words[1], wire->words[1],
                  wire->words[2], wire->words[2], wire->words[3], wire->words[3], RES_RLIM_INFINITY,
                  RES_RLIM_INFINITY);
}

// The offset counts from the end of the header, so 0 is the first byte of the body.
int xdrSetPosAfterHdr_(XDR *xdrs, int offset)
{
    XDR_SETPOS(xdrs, static_cast<uint32_t>(getHdrSize_() + offset));
    return 1;
}
}
