// The common message header: wire form, strict checking, header-only I/O, the joiner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "base/net/fixio.h"
#include "base/wire/header.h"
#include "base/runtime/errors.h"
#include "tests/base/wire/xdr_testutil.h"

namespace
{

// The fixed-length socket I/O goes straight into the header operations.
static_assert(std::is_same_v<decltype(&b_read_fix), qzReadFn>);
// The types must match exactly, so a change to either signature stops the build here instead of
// calling for a cast at each use.
static_assert(std::is_same_v<decltype(&b_write_fix), qzWriteFn>);

class Header : public ::testing::Test
{
  protected:
    // The choice between the short and the strict header outlasts a single call, so it is cleared
    // before and after each test; otherwise one test's setting would change another's header size.
    void SetUp() override { setStrictSettings(nullptr, nullptr); }
    void TearDown() override { setStrictSettings(nullptr, nullptr); }
};

Bytes encodeHeader(int (*codec)(XDR *, QZMHeader *), QZMHeader h)
{
    // Room for the larger, strict header; bytes() gives back just what the codec wrote, 16 bytes
    // in normal mode.
    Encoder e(QZM_HDR_SIZE_STRICT);
    EXPECT_EQ(codec(&e.x, &h), 1);
    return e.bytes();
}

TEST_F(Header, RequestGoldenBytesFromBothCodecs)
{
    QZMHeader h{};
    // 1024 is 0x0400, the leading 04 00. The fifth byte is 0x18, or 24, although the version field
    // here is 0.
    h.opCode = 1024;
    const char *golden = "04 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(hexOf(encodeHeader(xdr_QZMHeader, h)), golden);
    EXPECT_EQ(hexOf(encodeHeader(xdr_AVUHeader, h)), golden);
    EXPECT_EQ(getHdrSize_(), 16);
}

TEST_F(Header, EveryFieldTakesItsPlace)
{
    QZMHeader h{};
    // Distinct values show the place of each field: two bytes each for opCode and refCode, one
    // each for version and reserved8, two for reserved16, four each for length and reserved, 16 in
    // all. The length 300 is 0x012C.
    h.opCode = -1;
    h.refCode = 0x1234;
    h.version = 7; // always sent as 24
    h.reserved8 = 0x56;
    h.reserved16 = 0xFFFF;
    h.length = 300;
    h.reserved = -1;
    Bytes b = encodeHeader(xdr_QZMHeader, h);
    EXPECT_EQ(hexOf(b), "FF FF 12 34 18 56 FF FF 00 00 01 2C FF FF FF FF");

    Decoder d(b);
    QZMHeader back{};
    // Decoded by the other codec than the one that encoded, so the two must agree on the layout.
    ASSERT_EQ(xdr_AVUHeader(&d.x, &back), 1);
    EXPECT_EQ(back.opCode, -1);
    EXPECT_EQ(back.refCode, 0x1234);
    EXPECT_EQ(back.version, 24);
    EXPECT_EQ(back.reserved8, 0x56);
    EXPECT_EQ(back.reserved16, 0xFFFF);
    EXPECT_EQ(back.length, 300);
    EXPECT_EQ(back.reserved, -1);
}

TEST_F(Header, StrictHeaderCarriesExtraAndChecksum)
{
    setStrictSettings("y", nullptr);
    QZMHeader h{};
    h.opCode = 1;
    Bytes b = encodeHeader(xdr_AVUHeader, h);
    // Strict mode appends two four-byte words, extra and checksum. The only words that are not
    // zero are 0x00010000 (opCode 1) and 0x18000000 (version 24), and together they give the
    // checksum 0x18010000.
    EXPECT_EQ(hexOf(b), "00 01 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18 01 00 00");
    EXPECT_EQ(getHdrSize_(), 24);
    EXPECT_EQ(encodeHeader(xdr_QZMHeader, h), b);

    // The checksum function works on the header as it stands in memory, so the version is set to
    // 24 by hand to match what the codec sends.
    QZMHeader stored{};
    stored.opCode = 1;
    stored.version = 24;
    EXPECT_EQ(hdrChecksum_(&stored), 0x18010000);
    hdrSetChecksum_(&stored);
    EXPECT_EQ(hdrChecksumOk_(&stored), 1);

    Decoder d(b);
    QZMHeader back{};
    ASSERT_EQ(xdr_QZMHeader(&d.x, &back), 1);
    EXPECT_EQ(back.checksum, 0x18010000);
    EXPECT_EQ(d.pos(), 24u);
}

TEST_F(Header, AlteredChecksumFailsAndOnlyTheSecondCodecSaysSo)
{
    setStrictSettings("Y", nullptr);
    QZMHeader h{};
    h.opCode = 3;
    h.length = 12;
    h.extra = 77;
    Bytes b = encodeHeader(xdr_AVUHeader, h);
    // Byte 23 is the last byte of the checksum, which fills bytes 20 to 23; flipping one bit is
    // enough to make it wrong.
    b[23] ^= 1;
    const std::string message = "xdr_AVUHeader: Decode failed. Checksum validation failed.";
    {
        // Each codec gets a log capture of its own, so a message from one cannot be taken for the
        // other's.
        LogCapture log;
        Decoder d(b);
        QZMHeader back{};
        EXPECT_EQ(xdr_QZMHeader(&d.x, &back), 0);
        EXPECT_FALSE(log.has(message));
    }
    {
        LogCapture log;
        Decoder d(b);
        QZMHeader back{};
        EXPECT_EQ(xdr_AVUHeader(&d.x, &back), 0);
        EXPECT_TRUE(log.has(message));
    }
    // extra is covered too.
    b[23] ^= 1;
    // The flip above has put the checksum right again. Byte 19 is the last byte of extra, so 77
    // now reads as 76 and the checksum no longer fits.
    b[19] ^= 1;
    Decoder d(b);
    QZMHeader back{};
    EXPECT_EQ(xdr_QZMHeader(&d.x, &back), 0);
}

TEST_F(Header, StrictSwitchFromTheTwoSettings)
{
    // The first setting decides whenever it is set: "n" gives 16 bytes even if the second says
    // "y". The second counts only when the first is unset. In both, just the single letter "y" or
    // "Y" turns strict checking on; "yes" does not.
    struct Case {
        const char *strict;
        const char *secure;
        int size;
    } cases[] = {
        {nullptr, nullptr, 16}, {"y", nullptr, 24}, {"Y", "n", 24},   {nullptr, "Y", 24},
        {nullptr, "y", 24},     {"n", "y", 16},     {"yes", "y", 16}, {"", "y", 16},
        {nullptr, "yes", 16},   {nullptr, "N", 16},
    };
    for (const auto &c : cases) {
        setStrictSettings(c.strict, c.secure);
        EXPECT_EQ(getHdrSize_(), c.size)
            << (c.strict ? c.strict : "unset") << "/" << (c.secure ? c.secure : "unset");
        QZMHeader h{};
        Encoder e(24);
        ASSERT_EQ(xdr_QZMHeader(&e.x, &h), 1);
        // The encoder must write as many bytes as getHdrSize_ reports, or callers would send or
        // expect the wrong length.
        EXPECT_EQ(static_cast<int>(XDR_GETPOS(&e.x)), c.size);
    }
}

TEST_F(Header, SwitchDecisionIsLoggedUnderComm)
{
    ClassBits comm(LC_COMM);
    LogCapture log;
    setStrictSettings(nullptr, "y");
    // The decision is made, and logged, on the first use after the settings change; here the size
    // query triggers it, further down the second codec does.
    EXPECT_EQ(getHdrSize_(), 24);
    EXPECT_TRUE(log.has("QZM uses strict checking"));
    setStrictSettings(nullptr, nullptr);
    QZMHeader h{};
    Encoder e(24);
    ASSERT_EQ(xdr_AVUHeader(&e.x, &h), 1);
    EXPECT_TRUE(log.has("QZM uses normal communication"));
}

TEST_F(Header, FirstCodecRevisesWhenDebugClassesChangeSecondNever)
{
    QZMHeader h{};
    {
        // Encoding once with each codec settles both decisions at 16 bytes while the settings are
        // still unset. The buffer of 48 has room for two headers even in strict form.
        Encoder e(48);
        ASSERT_EQ(xdr_QZMHeader(&e.x, &h), 1);
        ASSERT_EQ(xdr_AVUHeader(&e.x, &h), 1);
    }
    // The configuration changes without the debug classes changing: both keep 16 bytes.
    setBaseParam(QZM_STRICT_CHECKING, "y");
    Encoder same(48);
    ASSERT_EQ(xdr_QZMHeader(&same.x, &h), 1);
    EXPECT_EQ(XDR_GETPOS(&same.x), 16u);

    // A re-read configuration changes the debug classes: xdr_QZMHeader decides again.
    ClassBits changed(static_cast<unsigned>(LogClassBits[0]) ^ LC_HPC);
    // The XOR above flips one class bit, so the value differs from the current one whatever that
    // was, and the first codec decides anew.
    Encoder first(48);
    ASSERT_EQ(xdr_QZMHeader(&first.x, &h), 1);
    EXPECT_EQ(XDR_GETPOS(&first.x), 24u);
    // The second codec and getHdrSize_ keep the earlier decision, so from here on the two codecs
    // write headers of different sizes.
    Encoder second(48);
    ASSERT_EQ(xdr_AVUHeader(&second.x, &h), 1);
    EXPECT_EQ(XDR_GETPOS(&second.x), 16u);
    EXPECT_EQ(getHdrSize_(), 16);
}

TEST_F(Header, VersionLoggedUnderXdrVersionClass)
{
    QZMHeader h{};
    h.opCode = 5;
    // Encoded before the class is switched on and the capture starts, so the lines found below
    // come from decoding.
    Bytes b = encodeHeader(xdr_QZMHeader, h);
    ClassBits version(LC_XDRVERSION);
    LogCapture log;
    Decoder d1(b);
    ASSERT_EQ(xdr_QZMHeader(&d1.x, &h), 1);
    Decoder d2(b);
    ASSERT_EQ(xdr_AVUHeader(&d2.x, &h), 1);
    EXPECT_TRUE(log.has("xdr_QZMHeader: XDR Version is 24"));
    EXPECT_TRUE(log.has("XDR Version of the operation(5) is 24"));
}

TEST_F(Header, HeaderTooBigForTheBufferFails)
{
    QZMHeader h{};
    Encoder e(12);
    // 12 bytes cannot hold the 16-byte header, and the codec must report that as 0. The same goes
    // for decoding from 12 bytes below.
    EXPECT_EQ(xdr_QZMHeader(&e.x, &h), 0);
    Decoder d(hexBytes("04 00 00 00 18 00 00 00 00 00 00 00"));
    EXPECT_EQ(xdr_AVUHeader(&d.x, &h), 0);
}

// A connection that records what is written and serves a fixed number of bytes.
struct FakeConn {
    Bytes written;
    Bytes toRead;
    // Lowers only the count that fakeWrite reports; the bytes are still recorded in full.
    int shortBy = 0;
};
// The read and write functions receive no context argument, so they reach the connection through
// this pointer. A test must point it at a live FakeConn before it passes either function on.
FakeConn *conn = nullptr;

int fakeWrite(QZ_SOCKET, const char *buf, int len)
{
    conn->written.assign(buf, buf + len);
    return len - conn->shortBy;
}

int fakeRead(QZ_SOCKET, char *buf, int len)
{
    // Serves at most what is stored and always starts from the first byte, so a second read gets
    // the same data again.
    int n = std::min(len, static_cast<int>(conn->toRead.size()));
    memcpy(buf, conn->toRead.data(), static_cast<size_t>(n));
    return n;
}

TEST_F(Header, HeaderOnlyWrites)
{
    FakeConn c;
    conn = &c;
    QZMHeader h{};
    h.opCode = 1024;
    // A header sent alone announces no body: the call sets the length to 0 in the caller's own
    // header, as the checks below show.
    h.length = 99;
    qzerrno = 0;
    EXPECT_EQ(writeHdrOnly_(3, &h, fakeWrite), 0);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(hexOf(c.written), "04 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00");
    // The write now reports 15 of 16 bytes, which gives -2 with a system error, as opposed to the
    // -1 used when encoding fails.
    c.shortBy = 1;
    EXPECT_EQ(avuWriteHdrOnly_(3, &h, fakeWrite), -2);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);

    char dst[24] = {};
    h.opCode = 2;
    EXPECT_EQ(avuEncodeHdrToBuf_(dst, &h), 1);
    EXPECT_EQ(hexOf(Bytes(dst, dst + 16)), "00 02 00 00 18 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(encodeHdrToBuf_(dst, &h), 1);
}

TEST_F(Header, FirstCodecStrictWhileSizeSaysNormalFailsToEncode)
{
    QZMHeader h{};
    // This query fixes the size at 16 first. The changed setting and class bits then make only the
    // first codec switch to 24 bytes, which do not fit into the 16 allowed.
    EXPECT_EQ(getHdrSize_(), 16);
    setBaseParam(QZM_STRICT_CHECKING, "y");
    ClassBits changed(static_cast<unsigned>(LogClassBits[0]) ^ LC_HPC);
    FakeConn c;
    conn = &c;
    qzerrno = 0;
    EXPECT_EQ(writeHdrOnly_(3, &h, fakeWrite), -1);
    EXPECT_EQ(qzerrno, QZE_XDR);
    char dst[24];
    qzerrno = 0;
    // dst itself has 24 bytes, so the failure shows that the limit comes from the agreed header
    // size and not from the array.
    EXPECT_EQ(encodeHdrToBuf_(dst, &h), 0);
    EXPECT_EQ(qzerrno, QZE_XDR);
}

TEST_F(Header, ReadDecodeHeader)
{
    FakeConn c;
    conn = &c;
    c.toRead = hexBytes("00 07 00 09 18 00 00 00 00 00 00 20 00 00 00 00");
    char buf[24];
    XDR x;
    // The stream lies over the same buffer that the read fills, so the bytes are in place once
    // decoding starts.
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    QZMHeader h{};
    ASSERT_EQ(readDecodeHdr_(1, buf, fakeRead, &x, &h), 0);
    EXPECT_EQ(h.opCode, 7);
    EXPECT_EQ(h.refCode, 9);
    EXPECT_EQ(h.length, 32);

    // Only 10 of the 16 header bytes can be delivered, so the call must stop with -2 and not
    // decode a half-filled buffer.
    c.toRead.resize(10);
    ClassBits comm(LC_COMM);
    LogCapture log;
    // Decoding moved the stream forward, so it is set up again from the start of the buffer.
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    qzerrno = 0;
    EXPECT_EQ(readDecodeHdr_(1, buf, fakeRead, &x, &h), -2);
    EXPECT_EQ(qzerrno, QZE_MSG_SYS);
    EXPECT_TRUE(log.has("readDecodeHdr_: read only 10 bytes"));
}

TEST_F(Header, ReadDecodeHeaderWithBadChecksum)
{
    setStrictSettings("y", nullptr);
    FakeConn c;
    conn = &c;
    // A full 24 bytes with the checksum one too high, 0x18010001 for 0x18010000. The read itself
    // succeeds, so the result is the decoding error -1 and not -2.
    c.toRead = hexBytes("00 01 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18 01 00 01");
    char buf[24];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    QZMHeader h{};
    qzerrno = 0;
    EXPECT_EQ(readDecodeHdr_(1, buf, fakeRead, &x, &h), -1);
    EXPECT_EQ(qzerrno, QZE_XDR);
}

TEST_F(Header, ResetKeepsOperationExtraAndChecksum)
{
    // The batch and remote execution roads' reset and the LIM road's do the same.
    for (auto reset : {resetQZMHeader_, resetAVUHeader_}) {
        QZMHeader h;
        // The pattern makes untouched fields stand out: what the reset leaves alone still reads
        // 0x5A5A5A5A. opCode gets its own value after the fill, so that it can be checked as well.
        memset(&h, 0x5A, sizeof h);
        h.opCode = 33;
        reset(&h);
        EXPECT_EQ(h.opCode, 33);
        EXPECT_EQ(h.version, 24);
        EXPECT_EQ(h.refCode, 0);
        EXPECT_EQ(h.reserved8, 0);
        EXPECT_EQ(h.reserved16, 0);
        EXPECT_EQ(h.length, 0);
        EXPECT_EQ(h.reserved, 0);
        EXPECT_EQ(h.extra, 0x5A5A5A5A);
        EXPECT_EQ(h.checksum, 0x5A5A5A5A);
    }
}

TEST(JoinArgv, JoinsWithBlanksAndCutsAt127)
{
    char a[] = "ls", b[] = "-l", c[] = "/tmp";
    char *args[] = {a, b, c};
    EXPECT_STREQ(joinArgv_(3, args), "ls -l /tmp");
    EXPECT_STREQ(joinArgv_(2, args), "ls -l");
    EXPECT_STREQ(joinArgv_(0, args), "");
    // A negative count is treated like 0 and gives an empty string, without touching the array.
    EXPECT_STREQ(joinArgv_(-1, args), "");

    // The whole would be 99 + 1 + 100 = 200 characters. Cut at 127, it keeps all of the first
    // word, the blank and 27 characters of the second.
    std::string w1(99, 'a'), w2(100, 'b');
    char *longArgs[] = {w1.data(), w2.data()};
    std::string joined = w1 + " " + w2;
    EXPECT_EQ(std::string(joinArgv_(2, longArgs)), joined.substr(0, 127));

    // A null argument adds no text, but the blanks around it stay, hence two blanks in a row.
    char *withNull[] = {a, nullptr, c};
    EXPECT_STREQ(joinArgv_(3, withNull), "ls  /tmp");
}

} // namespace
