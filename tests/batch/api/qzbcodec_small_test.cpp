// The shared small codecs: a string sent empty when missing, the pair of strings and its size,
// the threshold-array pair.
#include "batch/api/qzbcodec_small.h"
#include "batchrec_testutil.h"

using namespace batchrec;

// A null string and an empty one look alike on the wire, so null does not survive a round trip.
// Encoding writes the zero length word and leaves the caller's pointer null.
TEST(VarStringOrEmpty, NullTravelsAsTheEmptyString)
{
    char *text = nullptr;
    Encoder e(16);
    ASSERT_EQ(xdr_varStringOrEmpty(&e.x, &text), 1);
    EXPECT_EQ(hexOf(e.bytes()), "00 00 00 00");
    EXPECT_EQ(text, nullptr);
    Decoder d(e.bytes());
    // Decoding starts from the same null pointer, so the codec has to supply the storage; the
    // XDR_FREE pass below releases it and nulls the pointer.
    ASSERT_EQ(xdr_varStringOrEmpty(&d.x, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    XDR f{};
    f.x_op = XDR_FREE;
    EXPECT_EQ(xdr_varStringOrEmpty(&f, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(xdr_varStringOrEmpty(&e.x, nullptr), 0);
}

TEST(StringPair, CodecAndSize)
{
    stringPair pair{dup("abc"), dup("abcd")};
    Bytes bytes = encodeAt(xdr_stringPair, &pair, 24);
    // Each string is a four-byte length, its bytes and zero padding to a multiple of four: "abc"
    // takes 4+3+1 bytes, "abcd" takes 4+4 with no padding.
    EXPECT_EQ(hexOf(bytes), "00 00 00 03 61 62 63 00 00 00 00 04 61 62 63 64");
    stringPair got{};
    ASSERT_EQ(decodeAt(xdr_stringPair, &got, bytes, 24), 1);
    EXPECT_STREQ(got.first, "abc");
    EXPECT_STREQ(got.second, "abcd");
    freeAt(xdr_stringPair, &got, 24);
    EXPECT_EQ(got.first, nullptr);
    EXPECT_EQ(got.second, nullptr);
    EXPECT_EQ(xdr_stringPair(nullptr, nullptr, nullptr), 0);

    struct Case {
        const char *first;
        const char *second;
        int size;
    };
    // The size is not the encoded length: "abc" with "abcd" encodes to 16 bytes but counts as 24.
    // A null string counts like an empty one.
    const Case cases[] = {
        {nullptr, nullptr, 16}, {"", "", 16},         {"abc", "abcd", 24},
        {"ab", nullptr, 16},    {"abcdefg", "x", 24},
    };
    for (const Case &c : cases) {
        stringPair p{const_cast<char *>(c.first), const_cast<char *>(c.second)};
        EXPECT_EQ(xdrsize_stringPair(&p), c.size) << str(c.first) << "/" << str(c.second);
    }
    EXPECT_EQ(xdrsize_stringPair(nullptr), 0);
    free(pair.first);
    free(pair.second);
}

TEST(GrowFloatPair, FreshZeroedArrays)
{
    float *a = nullptr;
    float *b = nullptr;
    // The nonsense start value shows that the old capacity is overwritten, not added to.
    int capacity = -7;
    ASSERT_EQ(growFloatPair(&a, &b, &capacity, 3), 0);
    EXPECT_EQ(capacity, 3);
    // This mark must be gone after the next call, because growing does not carry old contents
    // over.
    a[2] = 1.0f;
    ASSERT_EQ(growFloatPair(&a, &b, &capacity, 5), 0);
    EXPECT_EQ(capacity, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(a[i], 0.0f);
        EXPECT_EQ(b[i], 0.0f);
    }
    // A negative count fails, yet it still drops the old arrays and zeroes the capacity. A count
    // of zero succeeds with null pointers, so null alone does not mean failure.
    EXPECT_EQ(growFloatPair(&a, &b, &capacity, -1), -1);
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(growFloatPair(&a, &b, &capacity, 0), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}
