// Fuzzes the header and shared record decoders: every input must decode or fail within its
// bounds, and what decodes must encode, decode again and encode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_xdr.h"
#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/rexec/xdrusage.h"
#include "base/env/confenv.h"

namespace
{

using Bytes = std::vector<char>;

// One decode over a heap block of exactly the input's size.
template <class Encode> Bytes encodeTo(size_t cap, Encode encode)
{
    // The stream cannot grow past cap, so an encoder that needs more room fails and traps.
    // Afterwards the buffer is cut to the bytes written, so that comparing two results ignores the
    // unused tail.
    Bytes out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!encode(&x))
        __builtin_trap(); // a decoded record must encode within twice its input
    out.resize(XDR_GETPOS(&x));
    return out;
}

// decode, encode, decode again, encode again: the two encodings agree.
template <class T> struct Codec {
    // One function serves both directions; the operation set in the XDR stream decides whether it
    // decodes or encodes.
    int (*code)(XDR *, T *, QZMHeader *);
    // Runs on a zeroed record before any decoding, for records that must point at storage of their
    // own.
    void (*prepare)(T *);
    // Runs on both records whatever the outcome, so it must cope with a record that is still
    // zeroed or was only partly decoded.
    void (*release)(T *, QZMHeader *);
};

// The first encoding is compared with the second and not with the input, so a decoder may accept
// several forms of one value as long as its own output is stable. A failed decode is a normal
// result and goes straight to the releases.
template <class T> void roundTrip(const uint8_t *data, size_t size, QZMHeader *h, Codec<T> c)
{
    T first{}, second{};
    c.prepare(&first);
    c.prepare(&second);
    int ok = decodeFrom(data, size, [&](XDR *x) { return c.code(x, &first, h); });
    if (ok) {
        // An input of 10 bytes gets 1044; the fixed 1024 leaves room for short inputs whose
        // encoding has a minimum size.
        size_t cap = 2 * size + 1024;
        Bytes once = encodeTo(cap, [&](XDR *x) { return c.code(x, &first, h); });
        if (!decodeFrom(reinterpret_cast<const uint8_t *>(once.data()), once.size(),
                        [&](XDR *x) { return c.code(x, &second, h); }))
            __builtin_trap();
        Bytes twice = encodeTo(cap, [&](XDR *x) { return c.code(x, &second, h); });
        if (once != twice)
            __builtin_trap();
    }
    c.release(&first, h);
    c.release(&second, h);
}

template <class T> void nothing(T *) {}
// The codec is a template argument, so each instance is a plain function pointer that fits
// Codec::release while xdr_freeRecord still learns which codec to free with.
template <class T, int (*F)(XDR *, T *, QZMHeader *)> void freeWith(T *rec, QZMHeader *h)
{
    xdr_freeRecord(xdrCodecOf<F>, rec, h);
}
// For codecs whose records are given no cleanup here; if such a codec began to allocate, its case
// would need a real release.
template <class T> void leave(T *, QZMHeader *) {}

// Plain codecs (stream, value) as record codecs.
template <class T, int (*F)(XDR *, T *)> int plain(XDR *x, T *v, QZMHeader *)
{
    return F(x, v);
}

// The first header is the record under test; the unnamed one is the context that roundTrip hands
// to each codec, not needed here.
int header(XDR *x, QZMHeader *h, QZMHeader *)
{
    return xdr_AVUHeader(x, h);
}
int headerQzm(XDR *x, QZMHeader *h, QZMHeader *)
{
    return xdr_QZMHeader(x, h);
}
int elementList(XDR *x, PKVPList *l, QZMHeader *h)
{
    return xdr_PKVPList(x, l, h, nullptr);
}

struct FixedArea {
    char area[300];
    fixedString fs;
};
void fixedPrepare(FixedArea *f)
{
    // fs points into the same object, so each record has to be prepared in place and a copied one
    // would still point at the original's area. The length given is one less than the area's 300
    // bytes.
    f->fs = {f->area, 299};
}
int fixedEx(XDR *x, FixedArea *f, QZMHeader *h)
{
    return xdr_fixedStringEx(x, &f->fs, h);
}
int fixedPlain(XDR *x, FixedArea *f, QZMHeader *)
{
    return xdr_fixedString(x, &f->fs);
}

struct Strings {
    char *s[4];
};
int stringArray(XDR *x, Strings *s, QZMHeader *)
{
    // The 4 has to match the size of Strings::s, or the codec would run past the array or leave
    // slots unused.
    return xdr_stringArray(x, s->s, 100, 4);
}
void stringsFree(Strings *s, QZMHeader *)
{
    // After a decode that failed partway, the slots not reached are still null from the zeroed
    // record, and free accepts null.
    for (char *&p : s->s) {
        free(p);
        p = nullptr;
    }
}

struct Text {
    char *s;
};
int varString(XDR *x, Text *t, QZMHeader *)
{
    return xdr_var_string(x, &t->s);
}
void textFree(Text *t, QZMHeader *)
{
    free(t->s);
}

void tabFree(idValueTab *t, QZMHeader *)
{
    idValueTab_free(t);
}

struct Small {
    char *b;
    uint32_t len;
};
int smallBytes(XDR *x, Small *s, QZMHeader *)
{
    return xdr_smallBytes(x, &s->b, &s->len);
}
void smallFree(Small *s, QZMHeader *)
{
    free(s->b);
}

// Shared by the 4-byte and the 2-byte codec. Records start zeroed, so bytes that a codec does not
// touch are equal in both.
struct Four {
    char f[4];
};
int opaque4(XDR *x, Four *f, QZMHeader *)
{
    return xdr_opaque4(x, f->f);
}
int opaque2(XDR *x, Four *f, QZMHeader *)
{
    return xdr_opaque2(x, f->f);
}

// A whole body as readDecodeBody_ sees it: authentication record, then a key/value list.
void message(const uint8_t *data, size_t size, QZMHeader *h)
{
    // Only bounds and leaks are tested here, so the result is ignored. If the authentication
    // record fails, the list is not decoded, but both are released all the same: list is then
    // still zeroed, and auth may hold parts read before the failure.
    decodeFrom(data, size, [&](XDR *x) {
        authRecord auth{};
        PKVPList list{};
        int ok = xdr_authRecord(x, &auth, h) && xdr_PKVPList(x, &list, h, nullptr);
        xdr_freeRecord(xdrCodecOf<xdr_authRecord>, &auth, h);
        xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &list, h);
        return ok;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two bytes are taken off the front, the selector and the header version; with fewer, size
    // would wrap below zero.
    if (size < 2)
        return 0;
    uint8_t which = data[0];
    QZMHeader h{};
    h.version = data[1];
    // The strict switch follows the top bit of the selector.
    static int strict = -1;
    // strict starts at -1, which neither 0 nor 1 equals, so the first input always sets the
    // parameter. Later inputs touch it only when the bit changes. The value is a strdup copy
    // because the next change frees it.
    if ((which >> 7) != strict) {
        strict = which >> 7;
        free(baseConfParams[QZM_STRICT_CHECKING].value);
        baseConfParams[QZM_STRICT_CHECKING].value = strdup(strict ? "y" : "n");
        // Comes after the new value is stored, so that header code looking the switch up again
        // finds the new setting.
        hdrForgetSwitch_();
    }
    data += 2;
    size -= 2;
    // A first byte of 0x83 turns strict checking on and leaves 3, the PKVPList case. Remainders
    // run from 0 to 21, and only 21 reaches the default.
    switch ((which & 0x7F) % 22) {
    case 0:
        roundTrip<QZMHeader>(data, size, &h, {header, nothing, leave});
        break;
    case 1:
        roundTrip<QZMHeader>(data, size, &h, {headerQzm, nothing, leave});
        break;
    case 2:
        roundTrip<authRecord>(data, size, &h,
                              {xdr_authRecord, nothing, freeWith<authRecord, xdr_authRecord>});
        break;
    case 3:
        roundTrip<PKVPList>(data, size, &h,
                            {elementList, nothing, freeWith<PKVPList, elementList>});
        break;
    case 4:
        // xdr_jRusageEx does the decoding and encoding while xdr_jRusage does the freeing, so the
        // two must agree on what a jRusage owns.
        roundTrip<jRusage>(data, size, &h,
                           {xdr_jRusageEx, nothing, freeWith<jRusage, xdr_jRusage>});
        break;
    case 5:
        roundTrip<qzmRusage>(data, size, &h, {plain<qzmRusage, xdr_qzmRusage>, nothing, leave});
        break;
    case 6:
        roundTrip<qzFileStat>(data, size, &h, {plain<qzFileStat, xdr_stat>, nothing, leave});
        break;
    case 7:
        roundTrip<FixedArea>(data, size, &h, {fixedEx, fixedPrepare, leave});
        break;
    case 8:
        roundTrip<FixedArea>(data, size, &h, {fixedPlain, fixedPrepare, leave});
        break;
    case 9:
        roundTrip<idValueTab>(data, size, &h,
                              {plain<idValueTab, xdr_idValueTab>, nothing, tabFree});
        break;
    case 10:
        roundTrip<Strings>(data, size, &h, {stringArray, nothing, stringsFree});
        break;
    case 11:
        roundTrip<Text>(data, size, &h, {varString, nothing, textFree});
        break;
    case 12:
        // This release goes through xdr_free, which takes a stream procedure without a header,
        // hence the lambda in place of freeWith.
        roundTrip<countedBytes>(
            data, size, &h,
            {plain<countedBytes, xdr_countedBytes>, nothing,
             [](countedBytes *c, QZMHeader *) { xdr_free(xdrProcOf<xdr_countedBytes>, c); }});
        break;
    case 13:
        roundTrip<ktext>(data, size, &h, {plain<ktext, xdr_ktext>, nothing, leave});
        break;
    case 14:
        roundTrip<textRecord>(data, size, &h, {xdr_textRecord, nothing, leave});
        break;
    case 15:
        roundTrip<Small>(data, size, &h, {smallBytes, nothing, smallFree});
        break;
    case 16:
        roundTrip<Four>(data, size, &h, {opaque4, nothing, leave});
        break;
    case 17:
        roundTrip<Four>(data, size, &h, {opaque2, nothing, leave});
        break;
    case 18:
        roundTrip<int64_t>(data, size, &h, {plain<int64_t, xdr_int64>, nothing, leave});
        break;
    case 19:
        roundTrip<int32_t>(data, size, &h, {plain<int32_t, xdr_int64Clamp>, nothing, leave});
        break;
    case 20:
        roundTrip<int64_t>(data, size, &h, {plain<int64_t, xdr_time32>, nothing, leave});
        break;
    default:
        message(data, size, &h);
        break;
    }
    return 0;
}
