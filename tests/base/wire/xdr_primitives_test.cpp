// XDR memory streams and primitives: golden bytes, directions, limits and stream failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/wire/xdr.h"
#include "xdr_testutil.h"

namespace
{

// Each lambda owns a local of the right type and returns the codec's result, so one loop can run
// codecs with different argument types.
struct ScalarCase {
    const char *name;
    std::function<int(XDR *)> code;
    const char *wire;
};

TEST(XdrPrimitives, ScalarsEncodeToTheirWords)
{
    const ScalarCase cases[] = {
        {"int -2",
         [](XDR *x) {
             int32_t v = -2;
             return xdr_int(x, &v);
         },
         "FF FF FF FE"},
        {"long",
         [](XDR *x) {
             // Four distinct bytes show the order on the wire: most significant first. The type is
             // int32_t, so a long is one word whatever the platform's long is.
             int32_t v = 0x01020304;
             return xdr_long(x, &v);
         },
         "01 02 03 04"},
        {"enum",
         [](XDR *x) {
             int32_t v = 3;
             return xdr_enum(x, &v);
         },
         "00 00 00 03"},
        {"u_int",
         [](XDR *x) {
             uint32_t v = 0xDEADBEEF;
             return xdr_u_int(x, &v);
         },
         "DE AD BE EF"},
        {"u_long",
         [](XDR *x) {
             uint32_t v = 1;
             return xdr_u_long(x, &v);
         },
         "00 00 00 01"},
        {"short -2",
         [](XDR *x) {
             // Narrow signed values are widened with their sign: 0xFFFE becomes FF FF FF FE. The
             // unsigned short below has the same 16 bits but is filled with zeros.
             int16_t v = -2;
             return xdr_short(x, &v);
         },
         "FF FF FF FE"},
        {"u_short 65534",
         [](XDR *x) {
             uint16_t v = 65534;
             return xdr_u_short(x, &v);
         },
         "00 00 FF FE"},
        {"char 0x80",
         [](XDR *x) {
             char v = static_cast<char>(0x80);
             return xdr_char(x, &v);
         },
         "FF FF FF 80"},
        {"u_char 0x80",
         [](XDR *x) {
             // An unsigned char is widened as if it were signed, unlike u_short: 0x80 goes out as
             // FF FF FF 80, not 00 00 00 80. Changing the widening changes the bytes a peer
             // receives.
             unsigned char v = 0x80;
             return xdr_u_char(x, &v);
         },
         "FF FF FF 80"},
        {"u_char 0xFF",
         [](XDR *x) {
             unsigned char v = 0xFF;
             return xdr_u_char(x, &v);
         },
         "FF FF FF FF"},
        {"bool 7",
         [](XDR *x) {
             // Any nonzero value is written as 1, so the 7 itself does not survive.
             int v = 7;
             return xdr_bool(x, &v);
         },
         "00 00 00 01"},
        {"bool 0",
         [](XDR *x) {
             int v = 0;
             return xdr_bool(x, &v);
         },
         "00 00 00 00"},
        {"float 1.0",
         [](XDR *x) {
             float v = 1.0f;
             return xdr_float(x, &v);
         },
         "3F 80 00 00"},
        {"double 1.0",
         [](XDR *x) {
             // Eight bytes in IEEE 754 form, the word with sign and exponent first.
             double v = 1.0;
             return xdr_double(x, &v);
         },
         "3F F0 00 00 00 00 00 00"},
        {"double -2.5",
         [](XDR *x) {
             double v = -2.5;
             return xdr_double(x, &v);
         },
         "C0 04 00 00 00 00 00 00"},
    };
    for (const auto &c : cases) {
        Encoder e;
        EXPECT_EQ(c.code(&e.x), 1) << c.name;
        // The expected text goes through hexBytes and hexOf too, so both sides are compared in the
        // same spelling.
        EXPECT_EQ(hexOf(e.bytes()), hexOf(hexBytes(c.wire))) << c.name;
    }
}

TEST(XdrPrimitives, NarrowDecodersKeepTheLowBits)
{
    // The word is 0x0001FFFE. Both short decoders drop the upper half without failing; the 0xFFFE
    // left reads as -2 signed and 65534 unsigned.
    Bytes w = hexBytes("00 01 FF FE");
    {
        Decoder d(w);
        int16_t s = 0;
        ASSERT_EQ(xdr_short(&d.x, &s), 1);
        EXPECT_EQ(s, -2);
    }
    {
        Decoder d(w);
        uint16_t u = 0;
        ASSERT_EQ(xdr_u_short(&d.x, &u), 1);
        EXPECT_EQ(u, 0xFFFE);
    }
    {
        Decoder d(hexBytes("12 34 56 80"));
        char c = 0;
        ASSERT_EQ(xdr_char(&d.x, &c), 1);
        // Plain char may be signed, in which case 0x80 would compare as -128; the cast avoids
        // that.
        EXPECT_EQ(static_cast<unsigned char>(c), 0x80);
    }
    {
        Decoder d(hexBytes("00 00 00 05"));
        int b = 0;
        ASSERT_EQ(xdr_bool(&d.x, &b), 1);
        // Decoding normalizes as encoding does: a 5 on the wire arrives as 1.
        EXPECT_EQ(b, 1);
    }
}

TEST(XdrPrimitives, ScalarsRoundTrip)
{
    Encoder e;
    // The integer limits catch a lost sign or top bit. Floating values travel as their bits, so
    // exact equality is the right check after the round trip.
    int32_t i = INT32_MIN;
    uint32_t u = UINT32_MAX;
    float f = -0.125f;
    double d = 6.02214076e23;
    ASSERT_TRUE(xdr_int(&e.x, &i) && xdr_u_int(&e.x, &u) && xdr_float(&e.x, &f) &&
                xdr_double(&e.x, &d));
    Decoder dec(e.bytes());
    int32_t i2 = 0;
    uint32_t u2 = 0;
    float f2 = 0;
    double d2 = 0;
    ASSERT_TRUE(xdr_int(&dec.x, &i2) && xdr_u_int(&dec.x, &u2) && xdr_float(&dec.x, &f2) &&
                xdr_double(&dec.x, &d2));
    EXPECT_EQ(i2, i);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(d2, d);
    // Three words and one double: 4 + 4 + 4 + 8.
    EXPECT_EQ(dec.pos(), 20u);
}

TEST(XdrPrimitives, OpaquePadsToFourBytes)
{
    Encoder e;
    char five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(xdr_opaque(&e.x, five, 5), 1);
    // Opaque data has no length word, so the reader must know the 5. Three zero bytes fill up the
    // second word, and zero bytes of data write nothing at all.
    EXPECT_EQ(hexOf(e.bytes()), "01 02 03 04 05 00 00 00");
    Encoder zero;
    ASSERT_EQ(xdr_opaque(&zero.x, five, 0), 1);
    EXPECT_EQ(XDR_GETPOS(&zero.x), 0u);

    // The filler is deliberately not zero: it is stepped over unchecked, and must not be stored
    // since back has room for five bytes only.
    Decoder d(hexBytes("09 08 07 06 05 AA BB CC"));
    char back[5];
    ASSERT_EQ(xdr_opaque(&d.x, back, 5), 1);
    EXPECT_EQ(memcmp(back, "\x09\x08\x07\x06\x05", 5), 0);
    EXPECT_EQ(d.pos(), 8u);
}

TEST(XdrPrimitives, StringGoldenAndDecodes)
{
    Encoder e;
    char abc[] = "abc";
    char *p = abc;
    ASSERT_EQ(xdr_string(&e.x, &p, 40), 1);
    // The length is 3, without the terminator; the last 00 is filler up to the word boundary.
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 03 61 62 63 00");

    Decoder d(e.bytes());
    // A null pointer asks the decoder to allocate, and the caller then owns the string. xdr_free
    // runs the codec in the free direction, which releases it and sets the pointer back to null.
    char *got = nullptr;
    ASSERT_EQ(xdr_string(&d.x, &got, 40), 1);
    EXPECT_STREQ(got, "abc");
    EXPECT_EQ(xdr_free(xdrProcOf<xdr_wrapstring>, &got), 1);
    EXPECT_EQ(got, nullptr);

    // An empty string decodes into an allocated empty string, never null.
    Decoder empty(hexBytes("00 00 00 00"));
    char *none = nullptr;
    ASSERT_EQ(xdr_string(&empty.x, &none, 40), 1);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    free(none);
}

TEST(XdrPrimitives, StringAndBytesMaximumBindBothDirections)
{
    std::string text(41, 'x');
    char *p = text.data();
    Encoder e;
    // The maximum counts characters without the terminator: 41 is refused at 40 and accepted at
    // 41.
    EXPECT_EQ(xdr_string(&e.x, &p, 40), 0);

    Encoder ok;
    ASSERT_EQ(xdr_string(&ok.x, &p, 41), 1);
    Decoder d(ok.bytes());
    char *got = nullptr;
    EXPECT_EQ(xdr_string(&d.x, &got, 40), 0);
    // A refused decode leaves the pointer null, so the caller has nothing to release.
    EXPECT_EQ(got, nullptr);

    uint32_t len = 41;
    Encoder be;
    EXPECT_EQ(xdr_bytes(&be.x, &p, &len, 40), 0);
    Encoder bok;
    ASSERT_EQ(xdr_bytes(&bok.x, &p, &len, 41), 1);
    // Decoding checks the maximum too, so a caller's buffer of the maximum never overflows.
    Decoder bd(bok.bytes());
    char *bytes = nullptr;
    uint32_t blen = 0;
    EXPECT_EQ(xdr_bytes(&bd.x, &bytes, &blen, 40), 0);
    EXPECT_EQ(bytes, nullptr);
    // A fresh decoder starts again at the length word, where the refused call also began.
    Decoder bd2(bok.bytes());
    ASSERT_EQ(xdr_bytes(&bd2.x, &bytes, &blen, 41), 1);
    EXPECT_EQ(blen, 41u);
    // Compared by length, as the result of xdr_bytes is counted data and not promised to be a
    // terminated string.
    EXPECT_EQ(memcmp(bytes, text.data(), 41), 0);
    free(bytes);
}

TEST(XdrPrimitives, BytesIntoCallerBufferAndNetobj)
{
    Decoder d(hexBytes("00 00 00 02 AB CD 00 00"));
    char area[2];
    // A pointer that is not null makes the decoder fill the caller's memory instead of allocating.
    // The maximum is then the only guard for area, so it must be its real size; p stays unchanged
    // and must not be freed.
    char *p = area;
    uint32_t len = 0;
    ASSERT_EQ(xdr_bytes(&d.x, &p, &len, sizeof area), 1);
    EXPECT_EQ(p, area);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(static_cast<unsigned char>(area[1]), 0xCD);

    char data[] = {1, 2, 3};
    netobj n{3, data};
    Encoder e;
    ASSERT_EQ(xdr_netobj(&e.x, &n), 1);
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 03 01 02 03 00");
    // Bytes that are not there do not encode.
    char *missing = nullptr;
    uint32_t three = 3;
    Encoder ne;
    EXPECT_EQ(xdr_bytes(&ne.x, &missing, &three, 10), 0);

    std::vector<char> big(1025);
    netobj tooBig{1025, big.data()};
    // The stream has ample room, so the refusal comes from the netobj size limit, which 1025
    // exceeds, and not from a full buffer.
    Encoder e2(2048);
    EXPECT_EQ(xdr_netobj(&e2.x, &tooBig), 0);
}

TEST(XdrPrimitives, FailedWriteKeepsTheStreamFailing)
{
    char buf[3];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    int32_t v = 1;
    // A word needs four bytes and the buffer has three.
    EXPECT_EQ(xdr_int(&x, &v), 0);
    char none[1] = {0};
    // Zero bytes never touch the stream, so this succeeds even on a failed one and does not revive
    // it.
    EXPECT_EQ(xdr_opaque(&x, none, 0), 1);
    EXPECT_EQ(xdr_int(&x, &v), 0);
    char one = 'a';
    // One byte would have fitted into the three had the failed write not marked the stream as
    // full. Otherwise a later small item could go out after a missing one.
    EXPECT_EQ(xdr_opaque(&x, &one, 1), 0);
    XDR_DESTROY(&x);
}

TEST(XdrPrimitives, SetPositionAndInline)
{
    char buf[8];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // The end itself is a valid position with nothing left (x_handy is 0); one past it is refused
    // and the position stays.
    EXPECT_EQ(XDR_SETPOS(&x, 8), 1);
    EXPECT_EQ(x.x_handy, 0);
    EXPECT_EQ(XDR_SETPOS(&x, 9), 0);
    EXPECT_EQ(XDR_GETPOS(&x), 8u);
    // Back to the start: the whole buffer is usable again.
    ASSERT_EQ(XDR_SETPOS(&x, 0), 1);
    EXPECT_EQ(x.x_handy, 8);
    // Hands out a pointer straight into buf and moves the position past those bytes, so the caller
    // must fill them itself. Asking for 5 with 4 left gives null and moves nothing.
    int32_t *in = XDR_INLINE(&x, 4);
    EXPECT_EQ(reinterpret_cast<char *>(in), buf);
    EXPECT_EQ(XDR_GETPOS(&x), 4u);
    EXPECT_EQ(XDR_INLINE(&x, 5), nullptr);
    EXPECT_EQ(XDR_GETPOS(&x), 4u);
    EXPECT_EQ(xdrRemaining_(&x), 4u);
}

// Arms share one signature; each casts the untyped pointer back to the type its discriminant
// stands for, so table and caller must agree on it.
int armInt(XDR *x, void *p, uint32_t)
{
    return xdr_int(x, static_cast<int32_t *>(p));
}
int armString(XDR *x, void *p, uint32_t max)
{
    return xdr_string(x, static_cast<char **>(p), max);
}

TEST(XdrPrimitives, UnionPicksItsArm)
{
    // The null procedure ends the table, not the 0 beside it. The search runs until it meets that
    // entry, so a table without it would be read past its end.
    const xdr_discrim arms[] = {{1, armInt}, {2, armString}, {0, nullptr}};
    int32_t which = 1;
    int32_t value = 9;
    Encoder e;
    ASSERT_EQ(xdr_union(&e.x, &which, reinterpret_cast<char *>(&value), arms, nullptr), 1);
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 01 00 00 00 09");

    which = 7;
    Encoder none;
    EXPECT_EQ(xdr_union(&none.x, &which, reinterpret_cast<char *>(&value), arms, nullptr), 0);
    EXPECT_EQ(XDR_GETPOS(&none.x), 4u); // the discriminant went out first
    Encoder dflt;
    // 7 has no entry, so the default arm codes the value; without a default the same discriminant
    // fails above.
    EXPECT_EQ(xdr_union(&dflt.x, &which, reinterpret_cast<char *>(&value), arms, armInt), 1);
    EXPECT_EQ(hexOf(dflt.bytes()), "00 00 00 07 00 00 00 09");

    Decoder d(hexBytes("00 00 00 02 00 00 00 02 68 69 00 00"));
    char *text = nullptr;
    // which still holds 7 here: the decoder overwrites it with the 2 from the wire before choosing
    // the arm, and armString allocates the text because the pointer is null.
    ASSERT_EQ(xdr_union(&d.x, &which, reinterpret_cast<char *>(&text), arms, nullptr), 1);
    EXPECT_EQ(which, 2);
    EXPECT_STREQ(text, "hi");
    free(text);
}

TEST(XdrPrimitives, VectorStopsAtTheFirstFailure)
{
    int32_t v[3] = {1, 2, 3};
    Encoder e;
    // The element size is the step through memory. No count is written, so the reader must know
    // there are three elements.
    ASSERT_EQ(xdr_vector(&e.x, reinterpret_cast<char *>(v), 3, sizeof v[0], xdrProcOf<xdr_int>), 1);
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 01 00 00 00 02 00 00 00 03");
    // Room for two words only: the third element fails and so does the whole vector.
    Encoder small(8);
    EXPECT_EQ(xdr_vector(&small.x, reinterpret_cast<char *>(v), 3, sizeof v[0], xdrProcOf<xdr_int>),
              0);
}

TEST(XdrPrimitives, DirectionsOutsideTheThreeFail)
{
    char buf[16];
    XDR x;
    // 5 is none of encode, decode or free. The codecs must report failure rather than fall into
    // one of those branches.
    xdrmem_create(&x, buf, sizeof buf, 5);
    int32_t i = 0;
    uint32_t u = 0;
    int16_t s = 0;
    char c = 0;
    int b = 0;
    double d = 0;
    char *str = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(xdr_int(&x, &i), 0);
    EXPECT_EQ(xdr_u_int(&x, &u), 0);
    EXPECT_EQ(xdr_short(&x, &s), 0);
    EXPECT_EQ(xdr_char(&x, &c), 0);
    EXPECT_EQ(xdr_bool(&x, &b), 0);
    EXPECT_EQ(xdr_double(&x, &d), 0);
    EXPECT_EQ(xdr_opaque(&x, buf, 4), 0);
    EXPECT_EQ(xdr_bytes(&x, &str, &len, 10), 0);
    EXPECT_EQ(xdr_string(&x, &str, 10), 0);
    // These two succeed in any direction because they have nothing to transfer.
    EXPECT_EQ(xdr_void(&x, nullptr), 1);
    EXPECT_EQ(xdr_opaque(&x, buf, 0), 1);
}

TEST(XdrPrimitives, FreeDirectionLeavesScalarsAndReleasesHeap)
{
    // Freeing needs no buffer, only the operation. Scalars own no memory, so they report success
    // and keep their values.
    XDR x{};
    x.x_op = XDR_FREE;
    int32_t i = 42;
    double d = 2.0;
    EXPECT_EQ(xdr_int(&x, &i), 1);
    EXPECT_EQ(xdr_double(&x, &d), 1);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(d, 2.0);
    // Allocated with malloc because the codec releases it the way callers release decoded strings,
    // with free.
    char *s = static_cast<char *>(malloc(4));
    EXPECT_EQ(xdr_string(&x, &s, 3), 1);
    EXPECT_EQ(s, nullptr);
    char *nothing = nullptr;
    // Freeing a null pointer succeeds, so a record that was only partly decoded, or already freed,
    // can be passed again.
    EXPECT_EQ(xdr_string(&x, &nothing, 3), 1);
    char *bytes = static_cast<char *>(malloc(8));
    uint32_t len = 8;
    EXPECT_EQ(xdr_bytes(&x, &bytes, &len, 8), 1);
    EXPECT_EQ(bytes, nullptr);
}

TEST(XdrPrimitives, WrapstringRefusesTheLengthThatWraps)
{
    Decoder d(hexBytes("FF FF FF FF 61 62 63 64"));
    char *s = nullptr;
    // xdr_wrapstring takes no maximum from its caller. With one byte added for the terminator, a
    // 32-bit length of 0xFFFFFFFF wraps to 0, so it has to be refused before memory is sized from
    // it.
    EXPECT_EQ(xdr_wrapstring(&d.x, &s), 0);
    EXPECT_EQ(s, nullptr);
}

} // namespace
