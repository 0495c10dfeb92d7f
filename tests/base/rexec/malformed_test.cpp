// Malformed input for every decoder: each fails and never reads or writes out of bounds (the
// input sits in a heap block of exactly its size, so AddressSanitizer sees any overrun).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/wire/framing.h"
#include "base/wire/xdrauth.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/rexec/xdrusage.h"
#include "tests/base/wire/xdr_testutil.h"

namespace
{

// One row of the table: the input is hex text that hexBytes turns into raw bytes, and the name is
// printed when the row's expectation fails. A callback returns the codec's own result, where 0
// means refused, and must release memory even then, since a codec may have allocated before it hit
// the bad part.
struct BadInput {
    const char *name;
    const char *wire;
    std::function<int(XDR *)> decode; // decodes, releases what it got, returns the result
};

// The null pointer asks xdr_string to allocate the text itself. The free runs after a failure too:
// it does nothing on a pointer still null and releases a buffer that was allocated before the data
// ran out.
int decodeString(XDR *x, uint32_t max)
{
    char *s = nullptr;
    int ok = xdr_string(x, &s, max);
    free(s);
    return ok;
}

// Like decodeString, but for counted bytes, whose length comes back separately and which have no
// terminator.
int decodeBytes(XDR *x, uint32_t max)
{
    char *b = nullptr;
    uint32_t len = 0;
    int ok = xdr_bytes(x, &b, &len, max);
    free(b);
    return ok;
}

// The record starts zeroed because the release also runs after a failed decode and must find null,
// not garbage, in fields the decoder never reached. The rows give the two credential lengths in
// both orders, 8 then 4 and 4 then 8, so bounding just one of them by the other is not enough to
// pass.
int authRec(XDR *x)
{
    QZMHeader h = peer(24);
    authRecord a{};
    int ok = xdr_authRecord(x, &a, &h);
    xdr_freeRecord(xdrCodecOf<xdr_authRecord>, &a, &h);
    return ok;
}

// The release is handed whatever the failed decode left in the list, so the codec must leave count
// and pointer consistent even when the wire claims 7FFFFFFF entries, or FFFFFFFF, which is -1 as a
// signed count.
int pkvpList(XDR *x)
{
    QZMHeader h = peer(24);
    PKVPList l{};
    int ok = xdr_PKVPList(x, &l, &h, nullptr);
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, &l, &h);
    return ok;
}

// Decoding goes through xdr_jRusageEx, the release through the xdr_jRusage codec, so both must
// agree on who owns the arrays. The group count 40000000 is picked at a wrap: times 4 it is 2^32,
// which is 0 in 32-bit arithmetic.
int jobUsage(XDR *x)
{
    QZMHeader h = peer(24);
    jRusage u{};
    int ok = xdr_jRusageEx(x, &u, &h);
    xdr_freeRecord(xdrCodecOf<xdr_jRusage>, &u, &h);
    return ok;
}

// The count is zeroed first because idValueTab_free runs even when the decode stops before it has
// read a count; the rest of the table is left unset.
int idTab(XDR *x)
{
    idValueTab t;
    t.count = 0;
    int ok = xdr_idValueTab(x, &t);
    idValueTab_free(&t);
    return ok;
}

// The buffer holds the maximum plus one byte for the terminator: with maximum 4 it has 5 bytes, so
// a 5-character text, needing 6, must be refused. The vector owns it, so nothing is freed here.
int fixedEx(XDR *x, int32_t maximum)
{
    QZMHeader h = peer(24);
    std::vector<char> area(static_cast<size_t>(maximum) + 1);
    fixedString fs{area.data(), maximum};
    return xdr_fixedStringEx(x, &fs, &h);
}

// The struct starts zeroed because xdr_free runs the same codec again in free mode, also after a
// failure, and must then see a null pointer. FFFFFFF0 is -16 when read as a signed length.
int counted(XDR *x)
{
    countedBytes c{};
    int ok = xdr_countedBytes(x, &c);
    xdr_free(xdrProcOf<xdr_countedBytes>, &c);
    return ok;
}

// The ticket sits in its own heap block rather than on the stack, so a write past its end hits the
// block's boundary. Its contents start undefined; the codec may not rely on them.
int ticket(XDR *x)
{
    ktext *kt = static_cast<ktext *>(malloc(sizeof(ktext)));
    int ok = xdr_ktext(x, kt);
    free(kt);
    return ok;
}

int textRec(XDR *x)
{
    QZMHeader h = peer(24);
    textRecord r{};
    return xdr_textRecord(x, &r, &h);
}

// Many rows break one rule and keep the rest valid, so that a particular check has to catch them.
// Keep that when adding a row: a text that is both too long and cut off would pass with either
// check gone.
const BadInput kBadInputs[] = {
    // primitives
    {"int truncated", "00 00 00",
     [](XDR *x) {
         int32_t v;
         return xdr_int(x, &v);
     }},
    {"double truncated", "3F F0 00 00",
     [](XDR *x) {
         double v;
         return xdr_double(x, &v);
     }},
    {"empty input", "",
     [](XDR *x) {
         uint32_t v;
         return xdr_u_int(x, &v);
     }},
    {"opaque padding missing", "01 02 03 04 05 00",
     [](XDR *x) {
         // Five opaque bytes take 8 on the wire, as XDR pads to a multiple of four. Six are
         // present, so the data is complete and just the padding is short.
         char b[5];
         return xdr_opaque(x, b, 5);
     }},
    {"string truncated", "00 00 00 05 61 62", [](XDR *x) { return decodeString(x, 100); }},
    {"string longer than the rest", "00 00 10 00 61 62 63 64",
     [](XDR *x) { return decodeString(x, UINT32_MAX); }},
    {"string length FFFFFFFF", "FF FF FF FF 61 62 63 64",
     [](XDR *x) { return decodeString(x, UINT32_MAX); }},
    {"string above maximum", "00 00 00 04 61 62 63 64", [](XDR *x) { return decodeString(x, 3); }},
    {"string into a buffer of maximum + 1", "00 00 00 05 61 62 63 64 65 00 00 00",
     [](XDR *x) {
         // A non-null pointer makes xdr_string fill the caller's buffer. Maximum 4 plus terminator
         // is exactly 5 bytes, while the wire brings 5 characters. The block is freed through
         // area, which stays valid whatever happens to p.
         char *area = static_cast<char *>(malloc(5));
         char *p = area;
         int ok = xdr_string(x, &p, 4);
         free(area);
         return ok;
     }},
    {"bytes longer than the rest", "7F FF FF FF 00",
     [](XDR *x) { return decodeBytes(x, UINT32_MAX); }},
    {"bytes length FFFFFFFF", "FF FF FF FF 00 00 00 00",
     [](XDR *x) { return decodeBytes(x, UINT32_MAX); }},
    {"bytes above maximum", "00 00 00 05 01 02 03 04 05 00 00 00",
     [](XDR *x) { return decodeBytes(x, 4); }},
    {"bytes into a buffer of the maximum", "00 00 00 03 01 02 03 00",
     [](XDR *x) {
         // Bytes carry no terminator, so the buffer is exactly the maximum of 2; the wire
         // announces 3.
         char *area = static_cast<char *>(malloc(2));
         char *p = area;
         uint32_t len = 0;
         int ok = xdr_bytes(x, &p, &len, 2);
         free(area);
         return ok;
     }},
    {"netobj above 1024", "00 00 04 01 00 00 00 00",
     [](XDR *x) {
         // Hex 401 is 1025, one above the limit.
         netobj n{0, nullptr};
         int ok = xdr_netobj(x, &n);
         free(n.n_bytes);
         return ok;
     }},
    {"wrapstring truncated", "00 00 00 08 61 62 63 64",
     [](XDR *x) {
         char *s = nullptr;
         int ok = xdr_wrapstring(x, &s);
         free(s);
         return ok;
     }},
    // header and framing
    {"header truncated", "04 00 00 00 18 00 00 00 00 00 00 00",
     [](XDR *x) {
         QZMHeader h;
         return xdr_AVUHeader(x, &h);
     }},
    {"element length zero", "00 00 00 00 00 00 00 07",
     [](XDR *x) {
         int32_t v;
         return xdr_arrayElement(x, &v, nullptr, xdrElemOf<xdr_int>, nullptr);
     }},
    {"element truncated", "00 00 00 08 00 00",
     [](XDR *x) {
         int32_t v;
         return xdr_arrayElement(x, &v, nullptr, xdrElemOf<xdr_int>, nullptr);
     }},
    // authentication record
    {"auth truncated in name", "00 00 00 01 00 00 00 02 00 00 00 03 6A 6F", authRec},
    {"auth name of 40",
     "00 00 00 01 00 00 00 02 00 00 00 28 "
     "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 "
     "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 "
     "00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 01",
     authRec},
    {"auth credential longer than the rest",
     "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 7F FF FF FF 7F FF FF FF", authRec},
    {"auth credential negative",
     "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 FF FF FF FC 00 00 00 04", authRec},
    {"auth credential lengths disagree",
     "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 08 00 00 00 04 "
     "61 62 63 64 65 66 67 68 00 00 00 01",
     authRec},
    {"auth credential second length larger",
     "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 08 "
     "61 62 63 64 65 66 67 68 00 00 00 01",
     authRec},
    {"auth value element truncated",
     "00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 08 00 00", authRec},
    // texts
    {"var_string length FFFFFFFF", "FF FF FF FF",
     [](XDR *x) {
         char *s = nullptr;
         int ok = xdr_var_string(x, &s);
         free(s);
         return ok;
     }},
    {"var_string longer than the rest", "00 00 00 09 61 62 63 64",
     [](XDR *x) {
         char *s = nullptr;
         int ok = xdr_var_string(x, &s);
         free(s);
         return ok;
     }},
    {"string array short of its count", "00 00 00 01 61 00 00 00",
     [](XDR *x) {
         // The first string, length 1 with its padding, is complete after 8 bytes. The count of 2
         // then asks for a second one, and the input has ended.
         char *a[2] = {};
         return xdr_stringArray(x, a, 64, 2);
     }},
    {"fixed string above maximum", "00 00 00 05 61 62 63 64 65 00 00 00",
     [](XDR *x) {
         std::vector<char> area(5);
         fixedString fs{area.data(), 4};
         return xdr_fixedString(x, &fs);
     }},
    {"fixed string ex table count 31", "00 00 00 00 00 00 00 1F",
     [](XDR *x) { return fixedEx(x, 16); }},
    {"fixed string ex table count negative", "00 00 00 00 FF FF FF FF",
     [](XDR *x) { return fixedEx(x, 16); }},
    {"fixed string ex long text over the buffer",
     "00 00 00 00 00 00 00 01 00 00 00 14 00 00 00 05 61 62 63 64 65 00 00 00",
     [](XDR *x) { return fixedEx(x, 4); }},
    {"overflow table count 31", "00 00 00 1F", idTab},
    {"overflow table count huge", "7F FF FF FF 00 00 00 01", idTab},
    {"overflow table truncated entry", "00 00 00 02 00 00 00 14 00 00 00 01 61 00 00 00 00 00",
     idTab},
    {"text record name above 64", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41",
     textRec},
    // key/value lists
    {"key/value count huge", "7F FF FF FF 00 00 00 00", pkvpList},
    {"key/value count negative", "FF FF FF FF 00 00 00 00", pkvpList},
    {"key/value entry truncated", "00 00 00 01 00 00 00 00 00 00 00 14 00 00 00 01 00 00 00 01 41",
     pkvpList},
    {"key/value element shorter than its entry",
     "00 00 00 01 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 01 41 00 00 00", pkvpList},
    // usage
    {"job usage process count huge", "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 7F FF FF FF",
     jobUsage},
    {"job usage process count negative",
     "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 FF FF FF FF", jobUsage},
    {"job usage group count huge",
     "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 00 40 00 00 00 00 00 00 08",
     jobUsage},
    {"job usage element truncated",
     "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 01 00 00 00 14 00 00 00 01",
     jobUsage},
    {"usage record truncated", "3F F0 00 00 00 00 00 00 3F F0",
     [](XDR *x) {
         // Ten bytes are no multiple of four, so the input ends inside a unit.
         qzmRusage r;
         return xdr_qzmRusage(x, &r);
     }},
    {"file status truncated", "00 00 00 01 00 00 00 02",
     [](XDR *x) {
         qzFileStat s;
         return xdr_stat(x, &s);
     }},
    // small codecs
    {"counted bytes longer than the rest", "7F FF FF FF 7F FF FF FF", counted},
    {"counted bytes negative", "FF FF FF F0 00 00 00 00", counted},
    {"counted bytes lengths disagree", "00 00 00 04 00 00 00 02 61 62 00 00", counted},
    {"counted bytes second length larger", "00 00 00 02 00 00 00 04 61 62 63 64", counted},
    {"ticket over its area", "00 00 04 E5 00 00 04 E5", ticket},
    {"ticket negative", "FF FF FF FF 00 00 00 00", ticket},
    {"ticket lengths disagree", "00 00 00 04 00 00 00 02 61 62 00 00", ticket},
    {"two-byte field given three", "00 00 00 03 01 02 03 00",
     [](XDR *x) {
         char *f = static_cast<char *>(malloc(2));
         int ok = xdr_opaque2(x, f);
         free(f);
         return ok;
     }},
    {"four-byte field given FFFFFFFF", "FF FF FF FF 01 02 03 04",
     [](XDR *x) {
         // Rounding FFFFFFFF up to a multiple of four wraps to 0 in 32 bits, so the length must be
         // compared before it is padded.
         char *f = static_cast<char *>(malloc(4));
         int ok = xdr_opaque4(x, f);
         free(f);
         return ok;
     }},
    {"small bytes above 65", "00 00 00 42",
     [](XDR *x) {
         // Hex 42 is 66, one above the limit.
         char *b = nullptr;
         uint32_t len = 0;
         int ok = xdr_smallBytes(x, &b, &len);
         free(b);
         return ok;
     }},
    {"time truncated", "00 00",
     [](XDR *x) {
         int64_t t;
         return xdr_time32(x, &t);
     }},
    {"64-bit value truncated", "00 00 00 01",
     [](XDR *x) {
         // One whole word is present, so a decoder that took it for the full value would wrongly
         // succeed.
         int64_t t;
         return xdr_int64(x, &t);
     }},
    {"clamped value truncated", "00 00 00 01 00",
     [](XDR *x) {
         int32_t v;
         return xdr_int64Clamp(x, &v);
     }},
};

// Runs the table row by row. EXPECT rather than ASSERT lets the remaining rows run after a
// failure, and the name tells which one it was.
TEST(Malformed, EveryDecoderFailsWithinBounds)
{
    testing::internal::CaptureStderr(); // the ticket codec reports to stderr by design
    for (const auto &c : kBadInputs) {
        // A new decoder per row, so no read position or state carries over from the previous
        // failed decode.
        Decoder d(hexBytes(c.wire));
        EXPECT_EQ(c.decode(&d.x), 0) << c.name;
    }
    // Ends the capture and drops the text, so the messages are not checked. GoogleTest allows one
    // stderr capture at a time; left open, it would break the next test that starts one.
    testing::internal::GetCapturedStderr();
}

// The strict settings outlive the call that makes them, so the test resets them at its end. The
// check in between is an EXPECT for that reason: a failing ASSERT would return early and leave
// strict mode on for later tests.
TEST(Malformed, StrictHeaderTruncatedBeforeItsChecksum)
{
    setStrictSettings("y", nullptr);
    Decoder d(hexBytes("00 01 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    QZMHeader h;
    EXPECT_EQ(xdr_QZMHeader(&d.x, &h), 0);
    setStrictSettings(nullptr, nullptr);
}

} // namespace
