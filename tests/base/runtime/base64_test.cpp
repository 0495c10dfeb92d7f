// Base64: encoding with its output-size rule and strict decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/base64.h"

namespace
{

// Checks encodeBase64_ and decodeBase64_ separately against fixed tables, then feeds the output of
// one to the other. Encoding returns the text length plus one for the terminator, decoding returns
// the number of bytes, and both return -1 on failure. Buffers are filled with marker bytes
// beforehand, so a missing terminator or a stray write becomes visible.
TEST(Base64, EncodeTable)
{
    struct Case {
        std::string data;
        const char *text;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"b", "Yg=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
        {"Man is", "TWFuIGlz"},
    };
    for (const Case &c : cases) {
        char out[64];
        memset(out, 'x', sizeof out);
        int n = encodeBase64_(c.data.data(), static_cast<int>(c.data.size()), out, sizeof out);
        // The count includes the terminator: "abc" becomes the four characters "YWJj" and returns
        // 5.
        EXPECT_EQ(n, static_cast<int>(strlen(c.text)) + 1) << c.text;
        EXPECT_STREQ(out, c.text);
    }
}

TEST(Base64, EncodeNeedsSixFreeBytesPerGroup)
{
    char out[16];
    struct Case {
        const char *data;
        // A group writes four characters but is started only with six bytes free. "abcd" has used
        // 4 when its second group starts, so it needs 10 in all: 9 fails, and 10 succeeds with a
        // result of 9.
        int outSize;
        int want;
    } cases[] = {
        {"abc", 5, -1}, {"abc", 6, 5}, {"abcd", 9, -1}, {"abcd", 10, 9}, {"a", 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encodeBase64_(c.data, static_cast<int>(strlen(c.data)), out, c.outSize), c.want)
            << c.data << " into " << c.outSize;
    EXPECT_EQ(encodeBase64_(nullptr, 3, out, sizeof out), -1);
    EXPECT_EQ(encodeBase64_("abc", 3, nullptr, 16), -1);
    EXPECT_EQ(encodeBase64_("abc", -1, out, sizeof out), -1);
}

TEST(Base64, DecodeTable)
{
    struct Case {
        const char *text;
        // In "YR==" the R is 17, binary 010001. One output byte uses only its top two bits, so the
        // remaining 0001 makes the text invalid, whereas Q (010000) leaves zeros.
        int want;          // result with a roomy output
        std::string bytes; // decoded bytes when want >= 0
    } cases[] = {
        {"YQ==", 1, "a"},
        {"YWI=", 2, "ab"},
        {"YWJj", 3, "abc"},
        {"YWJjZA==", 4, "abcd"},
        {"", 0, ""},
        {" Y W\nJ\tj\r\n ", 3, "abc"}, // blanks anywhere
        {"YQ= =", 1, "a"},
        {"YQ== \n", 1, "a"},
        {"AP/+gA==", 4, std::string("\x00\xff\xfe\x80", 4)},
        {"YQ=", -1, ""},   // one "=" after two characters
        {"YR==", -1, ""},  // non-zero leftover bits
        {"YWJ", -1, ""},   // incomplete last group
        {"Y===", -1, ""},  // "=" after one character
        {"=", -1, ""},     // "=" at a group's start
        {"YWJj=", -1, ""}, // "=" after a whole group
        {"YQ==x", -1, ""}, // only blanks after the padding
        {"YQ=x=", -1, ""},
        {"YWI==", -1, ""}, // one "=" too many
        {"YW*j", -1, ""},  // outside the alphabet
        {"YW-j", -1, ""},
    };
    for (const Case &c : cases) {
        char out[32];
        memset(out, 0x55, sizeof out);
        int n = decodeBase64_(c.text, out, sizeof out);
        EXPECT_EQ(n, c.want) << c.text;
        if (n >= 0) {
            // The length is passed explicitly because the decoded bytes may contain zeros and no
            // terminator follows them.
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << c.text;
        }
    }
    EXPECT_EQ(decodeBase64_(nullptr, nullptr, 0), -1);
}

TEST(Base64, DecodeCountsWithoutOutput)
{
    EXPECT_EQ(decodeBase64_("YWJjZA==", nullptr, 0), 4);
    // The leftover-bits check needs the output; without it only the count is given.
    EXPECT_EQ(decodeBase64_("YR==", nullptr, 0), 1);
    // Misplaced padding is still refused when no output is given.
    EXPECT_EQ(decodeBase64_("YQ=", nullptr, 0), -1);
}

TEST(Base64, DecodeNeverWritesPastTheOutput)
{
    struct Case {
        const char *text;
        // A padded group needs room for one byte more than it returns: "YWI=" yields 2 bytes but
        // needs 3, and "YQ==" yields 1 but needs 2.
        int outSize;
        int want;
    } cases[] = {
        {"YWJj", 3, 3}, {"YWJj", 2, -1}, {"YWI=", 3, 2},  {"YWI=", 2, -1}, // the padded group
        {"YQ==", 2, 1}, {"YQ==", 1, -1}, {"YQ==", 0, -1},                  // writes one more
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, 0x55, sizeof buf);
        // Decoding starts at buf + 1 so that a marker byte stands on both sides. With outSize 3
        // the output is buf[1] to buf[3], and buf[0] and buf[4] to buf[7] must stay 0x55.
        EXPECT_EQ(decodeBase64_(c.text, buf + 1, c.outSize), c.want)
            << c.text << " into " << c.outSize;
        EXPECT_EQ(buf[0], 0x55);
        for (int i = 1 + c.outSize; i < 8; i++)
            EXPECT_EQ(buf[i], 0x55) << c.text << " wrote byte " << i - 1;
    }
}

TEST(Base64, RoundTripOfEveryByteValue)
{
    char data[256];
    for (int i = 0; i < 256; i++)
        data[i] = static_cast<char>(i);
    // The lengths run 0, 37, 74 and so on up to 222. Divided by three they leave 0, 1 and 2 in
    // turn, so unpadded, "==" and "=" endings all occur.
    for (int len = 0; len <= 256; len += 37) {
        char text[400];
        int n = encodeBase64_(data, len, text, sizeof text);
        // Even length 0 returns 1, for the terminator. Stopping here keeps a failed encoding from
        // being decoded.
        ASSERT_GT(n, 0);
        char back[260];
        ASSERT_EQ(decodeBase64_(text, back, sizeof back), len);
        EXPECT_EQ(memcmp(back, data, static_cast<size_t>(len)), 0);
    }
}

} // namespace
