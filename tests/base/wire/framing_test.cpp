// Message framing: whole messages, body reads, array elements and record freeing.
#include <gtest/gtest.h>

#include <cstring>

#include "base/wire/framing.h"
#include "base/wire/xdrauth.h"
#include "base/runtime/errors.h"
#include "xdr_testutil.h"

namespace
{

struct Three {
    int32_t a, b, c;
};

// Stops at the first field that fails. A full body is three words, 12 bytes, which the lengths
// expected below rest on.
int xdr_three(XDR *x, Three *t, QZMHeader *)
{
    return xdr_int(x, &t->a) && xdr_int(x, &t->b) && xdr_int(x, &t->c);
}

class Framing : public ::testing::Test
{
  protected:
    // The strict settings outlive a test, so they are cleared on both sides; a "y" left behind
    // would make the plain 16-byte headers expected elsewhere come out longer.
    void SetUp() override { setStrictSettings(nullptr, nullptr); }
    void TearDown() override { setStrictSettings(nullptr, nullptr); }
};

TEST_F(Framing, MessageIsHeaderThenBody)
{
    Three body{1, 2, 3};
    QZMHeader h{};
    h.opCode = 6;
    Encoder e(64);
    ASSERT_EQ(xdr_encodeMsg(&e.x, &body, &h, xdrCodecOf<xdr_three>, 0, nullptr), 1);
    // The encoder works out the body length and stores it in the caller's header as well as on the
    // wire, where it is the third word (0x0C).
    EXPECT_EQ(h.length, 12);
    EXPECT_EQ(hexOf(e.bytes()), "00 06 00 00 18 00 00 00 00 00 00 0C 00 00 00 00 "
                                "00 00 00 01 00 00 00 02 00 00 00 03");

    // With XDR_KEEP_LENGTH the caller's 500 (0x1F4) goes out in bytes 8 to 11 although the body is
    // still 12 bytes: 16 + 12 = 28.
    h.length = 500;
    Encoder keep(64);
    ASSERT_EQ(avuEncodeMsg_(&keep.x, &body, &h, xdrCodecOf<xdr_three>, XDR_KEEP_LENGTH, nullptr),
              1);
    EXPECT_EQ(XDR_GETPOS(&keep.x), 28u);
    EXPECT_EQ(hexOf(Bytes(keep.buf.begin() + 8, keep.buf.begin() + 12)), "00 00 01 F4");
}

TEST_F(Framing, StrictMessageLeavesRoomForTheLongHeader)
{
    setStrictSettings("y", nullptr);
    Three body{1, 2, 3};
    QZMHeader h{};
    Encoder e(64);
    ASSERT_EQ(xdr_encodeMsg(&e.x, &body, &h, xdrCodecOf<xdr_three>, 0, nullptr), 1);
    // 24 bytes of header and 12 of body. The longer header is not counted in h.length.
    EXPECT_EQ(XDR_GETPOS(&e.x), 36u);
    EXPECT_EQ(h.length, 12);
}

TEST_F(Framing, AuthenticationRecordGoesBetweenHeaderAndBody)
{
    authRecord auth{};
    auth.uid = 500;
    auth.gid = 0;
    strcpy(auth.userName, "ann");
    auth.kind = AUTH_IDENT;
    auth.data.value = 5;
    Three body{9, 9, 9};
    QZMHeader h{};
    Encoder e(128);
    ASSERT_EQ(xdr_encodeMsg(&e.x, &body, &h, xdrCodecOf<xdr_three>, 0, &auth), 1);
    // The length covers the authentication record too: eight words, 32 bytes, then the 12 of the
    // body. The name "ann" takes two of those words, its length and three letters padded to four.
    EXPECT_EQ(h.length, 32 + 12);
    Bytes b = e.bytes();
    EXPECT_EQ(hexOf(Bytes(b.begin() + 16, b.begin() + 48)),
              "00 00 01 F4 00 00 00 00 00 00 00 03 61 6E 6E 00 00 00 00 01 "
              "00 00 00 08 00 00 00 05 00 00 00 01");
}

TEST_F(Framing, MessageFailsWhenAnyPartFails)
{
    Three body{1, 2, 3};
    QZMHeader h{};
    // 12 bytes cannot hold the 16-byte header; 20 hold it but leave room for only one of the three
    // integers. With a null body no codec is needed, so exactly 16 bytes are enough and the length
    // becomes 0.
    Encoder tiny(12);
    EXPECT_EQ(xdr_encodeMsg(&tiny.x, &body, &h, xdrCodecOf<xdr_three>, 0, nullptr), 0);
    Encoder shortBody(20);
    EXPECT_EQ(xdr_encodeMsg(&shortBody.x, &body, &h, xdrCodecOf<xdr_three>, 0, nullptr), 0);
    Encoder headerOnly(16);
    EXPECT_EQ(xdr_encodeMsg(&headerOnly.x, nullptr, &h, xdrCodecOf<xdr_three>, 0, nullptr), 1);
    EXPECT_EQ(h.length, 0);
}

Bytes lastWrite;
int shortBy = 0;
Bytes toRead;

// Records everything it was given, yet can claim to have sent less, which is how a partial send is
// played.
int recordWrite(QZ_SOCKET, const char *buf, int len)
{
    lastWrite.assign(buf, buf + len);
    return len - shortBy;
}

// Serves from the start of toRead each time and consumes nothing, so a test sets toRead again for
// different data. Returns less than asked when toRead is shorter.
int serveRead(QZ_SOCKET, char *buf, int len)
{
    int n = std::min(len, static_cast<int>(toRead.size()));
    memcpy(buf, toRead.data(), static_cast<size_t>(n));
    return n;
}

TEST_F(Framing, WriteMessage)
{
    Three body{4, 5, 6};
    QZMHeader h{};
    h.opCode = 1;
    char buf[64];
    shortBy = 0;
    ASSERT_EQ(avuWriteMsg_(7, buf, sizeof buf, &h, &body, recordWrite, xdrCodecOf<xdr_three>, 0),
              0);
    EXPECT_EQ(lastWrite.size(), 28u);
    qzerrno = 0;
    // The two failures differ: -1 with QZE_XDR when the message does not fit its buffer (16 + 12
    // into 20), -2 with QZE_MSG_SYS when the writer reports 25 of 28 bytes.
    EXPECT_EQ(avuWriteMsg_(7, buf, 20, &h, &body, recordWrite, xdrCodecOf<xdr_three>, 0), -1);
    EXPECT_EQ(qzerrno, QZE_XDR);
    shortBy = 3;
    EXPECT_EQ(avuWriteMsg_(7, buf, sizeof buf, &h, &body, recordWrite, xdrCodecOf<xdr_three>, 0),
              -2);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);
    shortBy = 0;
}

TEST_F(Framing, ReadBodyDecodesAuthenticationThenBody)
{
    authRecord auth{};
    strcpy(auth.userName, "bob");
    auth.kind = AUTH_ZADAZ;
    char cred[] = "token";
    auth.data.authBase.len = 5;
    auth.data.authBase.bytes = cred;
    Three body{7, 8, 9};
    QZMHeader h{};
    Encoder e(256);
    ASSERT_EQ(xdr_encodeMsg(&e.x, &body, &h, xdrCodecOf<xdr_three>, 0, &auth), 1);
    Bytes msg = e.bytes();
    // The header is taken as already read, so only what follows its 16 bytes is served. h.length
    // was set by the encoder and sizes the buffer exactly.
    toRead.assign(msg.begin() + 16, msg.end());

    std::vector<char> buf(static_cast<size_t>(h.length));
    XDR x;
    // The stream is laid over buf while it is still empty; readDecodeBody_ fills buf and then
    // decodes through x, so both must name the same memory.
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
    authRecord gotAuth{};
    Three got{};
    ASSERT_EQ(
        readDecodeBody_(1, buf.data(), &h, serveRead, &x, &got, xdrCodecOf<xdr_three>, &gotAuth),
        0);
    EXPECT_STREQ(gotAuth.userName, "bob");
    EXPECT_EQ(gotAuth.data.authBase.len, 5);
    // Six bytes compared for a length of five: the decoded credential carries a terminating zero
    // after its data.
    EXPECT_EQ(memcmp(gotAuth.data.authBase.bytes, "token", 6), 0);
    EXPECT_EQ(got.c, 9);
    // The decoded credential is heap memory owned by gotAuth; freeing the record also clears the
    // pointer. The one in auth is a local array and must not be freed this way.
    xdr_freeRecord(xdrCodecOf<xdr_authRecord>, &gotAuth, &h);
    EXPECT_EQ(gotAuth.data.authBase.bytes, nullptr);

    // One byte short of h.length counts as a failed read (-2), not a failed decode (-1). The
    // stream is made anew because the decode above moved its position.
    toRead.resize(toRead.size() - 1);
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
    qzerrno = 0;
    EXPECT_EQ(
        readDecodeBody_(1, buf.data(), &h, serveRead, &x, &got, xdrCodecOf<xdr_three>, nullptr),
        -2);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);

    // The header promised 8 bytes; the body needs 12.
    QZMHeader eight = h;
    eight.length = 8;
    toRead = hexBytes("00 00 00 01 00 00 00 02");
    xdrmem_create(&x, buf.data(), 8, XDR_DECODE);
    EXPECT_EQ(
        readDecodeBody_(1, buf.data(), &eight, serveRead, &x, &got, xdrCodecOf<xdr_three>, nullptr),
        -1);
    EXPECT_EQ(qzerrno, QZE_XDR);

    QZMHeader negative = h;
    negative.length = -4;
    qzerrno = 0;
    EXPECT_EQ(readDecodeBody_(1, buf.data(), &negative, serveRead, &x, &got, xdrCodecOf<xdr_three>,
                              nullptr),
              -1);
    EXPECT_EQ(qzerrno, QZE_XDR);
}

TEST_F(Framing, ArrayElementCountsItsOwnLength)
{
    int32_t seven = 7;
    Encoder e;
    ASSERT_EQ(xdr_arrayElement(&e.x, &seven, nullptr, xdrElemOf<xdr_int>, nullptr), 1);
    // The length word counts itself: 4 + 4 = 8.
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 08 00 00 00 07");

    // A newer peer's element of 16 bytes: the rest is skipped.
    Decoder d(hexBytes("00 00 00 10 00 00 00 07 AA AA AA AA BB BB BB BB 00 00 00 2A"));
    int32_t v = 0;
    ASSERT_EQ(xdr_arrayElement(&d.x, &v, nullptr, xdrElemOf<xdr_int>, nullptr), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(d.pos(), 16u);
    // The next read starts 16 bytes from the element's start, past the eight unknown ones, and
    // finds 0x2A.
    ASSERT_EQ(xdr_int(&d.x, &v), 1);
    EXPECT_EQ(v, 42);
}

TEST_F(Framing, ArrayElementLengthsThatLie)
{
    int32_t v = 0;
    // Shorter than what the element read: refused rather than read again.
    for (const char *wire :
         {"00 00 00 00 00 00 00 07", "00 00 00 04 00 00 00 07", "00 00 00 07 00 00 00 07"}) {
        // An element with one integer takes 8 bytes, so 7 is the largest length that must be
        // refused.
        Decoder d(hexBytes(wire));
        EXPECT_EQ(xdr_arrayElement(&d.x, &v, nullptr, xdrElemOf<xdr_int>, nullptr), 0) << wire;
    }
    // Past the buffer: the element decodes and the position stays after it.
    Decoder past(hexBytes("00 00 01 00 00 00 00 07"));
    ASSERT_EQ(xdr_arrayElement(&past.x, &v, nullptr, xdrElemOf<xdr_int>, nullptr), 1);
    EXPECT_EQ(past.pos(), 8u);
    Decoder huge(hexBytes("FF FF FF FF 00 00 00 07"));
    // Taken as a signed number this length would be -1 and refused as too short; it is treated as
    // large and accepted like the 256 above.
    ASSERT_EQ(xdr_arrayElement(&huge.x, &v, nullptr, xdrElemOf<xdr_int>, nullptr), 1);
    EXPECT_EQ(huge.pos(), 8u);
}

int sawExtra = 0;
int xdr_withExtra(XDR *x, int32_t *v, QZMHeader *h, int *extra)
{
    // Adds both inputs so that one number proves both arrived: 100 from extra and 24 from the
    // header's version.
    sawExtra = *extra + (h != nullptr ? h->version : 0);
    return xdr_int(x, v);
}

TEST_F(Framing, ArrayElementPassesHeaderAndExtra)
{
    int32_t v = 1;
    int extra = 100;
    QZMHeader h = peer(24);
    Encoder e;
    ASSERT_EQ(xdr_arrayElement(&e.x, &v, &h, xdrElemOf<xdr_withExtra>, &extra), 1);
    EXPECT_EQ(sawExtra, 124);
    // Six bytes hold the length word but not the value after it, and the element's failure comes
    // back as 0.
    Encoder tiny(6);
    EXPECT_EQ(xdr_arrayElement(&tiny.x, &v, &h, xdrElemOf<xdr_withExtra>, &extra), 0);
}

} // namespace
