// The password cipher: FIPS-197 key expansions and block vectors, the chaining modes, the
// buffer form with its padding checks, the scrambler, RFC 4648 base64 and the password form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/aescipher.h"
#include "bridge/base64.h"
#include "bridge/hapassword.h"

namespace
{

// Turns pairs of hex digits into bytes: "2b7e" gives 0x2b, 0x7e. The loop needs both characters of
// a pair, so an odd last digit is dropped without a word. A pair that does not start with a hex
// digit makes std::stoi throw.
std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(const uint8_t *p, size_t n)
{
    std::string s;
    // Two digits and the terminator that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// One row serves two separate checks. The key belongs only to the schedule check with lastFour,
// while cipher is the result under the sequential key of the same length, not under this key.
struct ExpansionCase {
    const char *key;
    int bits;
    int rounds;
    const char *lastFour; // the last four words of the schedule (FIPS-197, Appendix A)
    const char *cipher;   // 00112233..eeff under the key 000102.. of that length (Appendix C)
};

const ExpansionCase kExpansions[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 128, 10, "d014f9a8c9ee2589e13f0cc8b6630ca6",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 192, 12,
     "e98ba06f448c773c8ecc720401002202", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 256, 14,
     "fe4890d1e6188d0b046df344706c631e", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesBlock, Fips197KeyExpansionAndVectors)
{
    const std::vector<uint8_t> plain = hex("00112233445566778899aabbccddeeff");
    const char *seqKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    for (const ExpansionCase &c : kExpansions) {
        SCOPED_TRACE(c.bits);
        // The longest schedule, for 256 bits, takes 4 * (14 + 1) = 60 words, so 64 are enough for
        // the three key lengths.
        uint32_t rk[64];
        const std::vector<uint8_t> key = hex(c.key);
        ASSERT_EQ(c.rounds, aes_setkey_enc(rk, key.data(), c.bits));
        char last[40];
        // One round key of four words for each round and one more for the start: 44, 52 or 60
        // words. The last four are therefore the last round key.
        const int n = 4 * (c.rounds + 1);
        snprintf(last, sizeof last, "%08x%08x%08x%08x", rk[n - 4], rk[n - 3], rk[n - 2], rk[n - 1]);
        EXPECT_STREQ(c.lastFour, last);
        // The first words are the key itself.
        char first[9];
        // Printing the word as a number and matching it with the key's first eight digits shows
        // the byte order: key byte 0 is the top byte of the word, whatever the machine's own
        // order.
        snprintf(first, sizeof first, "%08x", rk[0]);
        EXPECT_EQ(std::string(c.key, 8), first);

        // A hex digit holds four bits, so bits / 4 digits are taken from the sequence: 32, 48 or
        // 64 of them.
        const std::vector<uint8_t> k2 = hex(std::string(seqKey, c.bits / 4).c_str());
        uint32_t enc[64];
        uint32_t dec[64];
        ASSERT_EQ(c.rounds, aes_setkey_enc(enc, k2.data(), c.bits));
        // Decryption has a schedule of its own, so the two are kept in separate arrays and each
        // block function gets the one made for it.
        ASSERT_EQ(c.rounds, aes_setkey_dec(dec, k2.data(), c.bits));
        uint8_t out[16];
        uint8_t back[16];
        aes_encrypt_block(enc, c.rounds, plain.data(), out);
        EXPECT_EQ(c.cipher, hexOf(out, 16));
        aes_decrypt_block(dec, c.rounds, out, back);
        EXPECT_EQ(hexOf(plain.data(), 16), hexOf(back, 16));
    }
    uint32_t rk[64];
    const uint8_t key[32] = {};
    // A refused length is reported as 0 rounds, which no accepted length can give. The list has
    // 127, one off a good size, as well as 160, which lies between two good ones.
    for (int bits : {0, 64, 127, 160, 512})
        EXPECT_EQ(0, aes_setkey_enc(rk, key, bits)) << bits;
}

TEST(AesContext, OnlyAes128IsAccepted)
{
    const uint8_t key[32] = {1};
    const uint8_t iv[16] = {9, 9, 9};
    aes_context ctx;
    // Fills the context with a known pattern, so that fields a refused call leaves alone can be
    // told from those it writes.
    memset(&ctx, 0xAB, sizeof ctx);
    EXPECT_EQ(-1, aes_init(&ctx, key, 192));
    EXPECT_EQ(-1, aes_init(&ctx, key, 256));
    // The mode and the vector are taken before the key is refused; the schedules are not.
    EXPECT_EQ(-1, aes_init_mode(&ctx, key, 256, AES_MODE_OFB, iv));
    EXPECT_EQ(AES_MODE_OFB, ctx.mode);
    EXPECT_EQ(0, memcmp(ctx.iv, iv, 16));
    // Still the fill pattern from above, so the refused key never reached the encryption schedule.
    EXPECT_EQ(0xABABABABu, ctx.erk[0]);
    EXPECT_EQ(0, aes_init(&ctx, key, 128));
    // A context that was refused before can be set up again without clearing it; 128 bits give 10
    // rounds.
    EXPECT_EQ(10, ctx.nr);
}

TEST(AesContext, CbcAndOfbChaining)
{
    const std::vector<uint8_t> key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
    // NIST SP 800-38A, F.2.1 and F.4.1: the first two blocks.
    const std::vector<uint8_t> plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    aes_context enc;
    ASSERT_EQ(0, aes_init_mode(&enc, key.data(), 128, AES_MODE_CBC, iv.data()));
    uint8_t cipher[32];
    aes_encrypt(&enc, plain.data(), cipher);
    // The context carries the chain: after each block its vector is the cipher block just made,
    // which is mixed into the next one. Blocks must therefore be passed in order through one
    // context.
    EXPECT_EQ(0, memcmp(enc.iv, cipher, 16));
    aes_encrypt(&enc, plain.data() + 16, cipher + 16);
    EXPECT_EQ(0, memcmp(enc.iv, cipher + 16, 16));
    EXPECT_EQ("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2",
              hexOf(cipher, 32));

    // Decryption starts from the original vector. The context used for encrypting can't serve
    // here, because its vector has moved on to the last cipher block.
    aes_context dec;
    ASSERT_EQ(0, aes_init_mode(&dec, key.data(), 128, AES_MODE_CBC, iv.data()));
    uint8_t back[32];
    aes_decrypt(&dec, cipher, back);
    // When decrypting, the next vector is the cipher block that was read, not the plain text that
    // was written.
    EXPECT_EQ(0, memcmp(dec.iv, cipher, 16));
    // In place, as a caller may decrypt.
    memcpy(back + 16, cipher + 16, 16);
    // Input and output are the same memory, so the cipher block must be saved as the next vector
    // before the plain text overwrites it.
    aes_decrypt(&dec, back + 16, back + 16);
    EXPECT_EQ(hexOf(plain.data(), 32), hexOf(back, 32));

    aes_context o1;
    aes_context o2;
    ASSERT_EQ(0, aes_init_mode(&o1, key.data(), 128, AES_MODE_OFB, iv.data()));
    ASSERT_EQ(0, aes_init_mode(&o2, key.data(), 128, AES_MODE_OFB, iv.data()));
    uint8_t a[32];
    uint8_t b[32];
    aes_encrypt(&o1, plain.data(), a);
    aes_encrypt(&o1, plain.data() + 16, a + 16);
    // In OFB the cipher only makes a key stream that is XORed with the data, so encrypting and
    // decrypting are the same operation. Both contexts get the plain text here and must give the
    // same bytes.
    aes_decrypt(&o2, plain.data(), b);
    aes_decrypt(&o2, plain.data() + 16, b + 16);
    EXPECT_EQ(hexOf(a, 32), hexOf(b, 32));
    EXPECT_EQ("3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825", hexOf(a, 32));

    aes_context odd;
    // Setting up a context with mode 3 succeeds, yet encrypting and decrypting with it write
    // nothing: the output keeps its first byte 7 and the zeros after it.
    ASSERT_EQ(0, aes_init_mode(&odd, key.data(), 128, 3, iv.data()));
    uint8_t untouched[16] = {7};
    aes_encrypt(&odd, plain.data(), untouched);
    aes_decrypt(&odd, plain.data(), untouched);
    EXPECT_EQ(7, untouched[0]);
    EXPECT_EQ(0, untouched[1]);
}

// A buffer form made by hand from a vector, a plain text and a chosen last block.
std::vector<uint8_t> cbcForm(const uint8_t key[16], const std::vector<uint8_t> &padded)
{
    // The layout is the 16-byte vector followed by the cipher blocks. No padding is added here:
    // the caller supplies it, which is what lets a test build a wrong one. The size must be a
    // multiple of 16, because the loop below works on whole blocks.
    std::vector<uint8_t> out(16 + padded.size());
    for (int i = 0; i < 16; i++)
        out[i] = static_cast<uint8_t>(0xA0 + i);
    aes_context ctx;
    aes_init_mode(&ctx, key, 128, AES_MODE_CBC, out.data());
    for (size_t off = 0; off < padded.size(); off += 16)
        aes_encrypt(&ctx, padded.data() + off, out.data() + 16 + off);
    return out;
}

TEST(AesBuffer, SizesAndRoundTrip)
{
    const uint8_t key[16] = {0x10, 0x20, 0x30};
    const char text[] = "0123456789abcdefXYZ";
    // The lengths lie on both sides of the block size, with 0 for the empty text and 19 for a full
    // block and a partial one.
    for (int n : {0, 1, 15, 16, 17, 19}) {
        SCOPED_TRACE(n);
        uint8_t *out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(0,
                  aes_encrypt_buffer(reinterpret_cast<const uint8_t *>(text), n, &out, &len, key));
        // 16 bytes of vector plus the padded text. Padding adds at least one byte, so a full block
        // gains a whole block more: n = 15 gives 16 + 16 = 32, while n = 16 gives 16 + 32 = 48.
        EXPECT_EQ(16u + 16u * (static_cast<uint32_t>(n) / 16 + 1), len);
        uint8_t *plain = nullptr;
        // Starts at a value none of the cases can give, so the case n = 0 shows that the length is
        // really written.
        uint32_t plainLen = 99;
        ASSERT_EQ(0, aes_decrypt_buffer(out, len, &plain, &plainLen, key));
        EXPECT_EQ(static_cast<uint32_t>(n), plainLen);
        // The second string is built without a length, so it reads up to a zero byte. This passes
        // only if the plain text is terminated just after its plainLen bytes.
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
                  std::string(reinterpret_cast<char *>(plain)));
        // Both functions hand out memory that the caller releases with free.
        free(plain);
        free(out);
    }
    // Two encryptions of the same text differ: the vector is random.
    uint8_t *a = nullptr;
    uint8_t *b = nullptr;
    uint32_t la = 0;
    uint32_t lb = 0;
    ASSERT_EQ(0, aes_encrypt_buffer(reinterpret_cast<const uint8_t *>(text), 5, &a, &la, key));
    ASSERT_EQ(0, aes_encrypt_buffer(reinterpret_cast<const uint8_t *>(text), 5, &b, &lb, key));
    // Only the first 16 bytes, the vectors, are compared.
    EXPECT_NE(hexOf(a, 16), hexOf(b, 16));
    free(a);
    free(b);
}

TEST(AesBuffer, RefusesBadLengthsAndPadding)
{
    const uint8_t key[16] = {1, 2, 3};
    // A marker that is never dereferenced. It shows below that a refused length leaves the output
    // pointer as it was.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    uint32_t len = 7;
    uint8_t twenty[20] = {};
    // Length 0 has no room for the vector, and 20 is not a whole number of blocks; both give -2.
    EXPECT_EQ(-2, aes_decrypt_buffer(twenty, 0, &out, &len, key));
    EXPECT_EQ(-2, aes_decrypt_buffer(twenty, 20, &out, &len, key));
    EXPECT_EQ(reinterpret_cast<uint8_t *>(1), out);

    // The vector alone is the empty text.
    out = nullptr;
    // There is no cipher block and so no padding to check. The call still succeeds with length 0,
    // and its result is released like any other.
    ASSERT_EQ(0, aes_decrypt_buffer(twenty, 16, &out, &len, key));
    EXPECT_EQ(0u, len);
    free(out);

    // Describes the second of two plain text blocks, the one that holds the padding, and what
    // aes_decrypt_buffer must answer for it.
    struct PadCase {
        const char *name;
        int last;        // the last byte
        int fill;        // the other bytes of the block
        int wrongAt;     // an index in the block given a wrong value, or -1
        int result;      // of aes_decrypt_buffer
        uint32_t length; // of the plain text, when accepted
    };
    const PadCase cases[] = {
        {"pad 0", 0, 0, -1, -2, 0},
        {"pad 17", 17, 17, -1, -2, 0},
        {"whole block of 16", 16, 16, -1, 0, 16},
        // The byte-by-byte check: a pad of 16 with the other fifteen wrong is refused.
        {"16 with the rest wrong", 16, 0x41, -1, -2, 0},
        {"3, one pad byte wrong", 3, 0x41, 13, -2, 0},
        {"3 good", 3, 3, -1, 0, 16 + 13},
    };
    for (const PadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The first block is always 16 letters 'p'; the cases change only the second. That is why
        // the good pad of 3 leaves 16 + 13 = 29 bytes of text.
        std::vector<uint8_t> padded(32, 'p');
        // Writes a regular pad first: with 3, the indexes 13 to 15 get the value 3 and the rest
        // get 'q'. With 17 the limit is -1, so all sixteen bytes get 17.
        for (int i = 0; i < 16; i++)
            padded[16 + i] = static_cast<uint8_t>(i >= 16 - c.last ? c.last : 'q');
        // Overwrites all but the last byte. In the case of 16 with fill 0x41, the last byte still
        // claims a full block of padding while the fifteen before it disagree.
        if (c.fill != c.last)
            for (int i = 0; i < 15; i++)
                padded[16 + i] = static_cast<uint8_t>(c.fill);
        if (c.wrongAt >= 0)
            padded[16 + c.wrongAt] = 0x41;
        const std::vector<uint8_t> form = cbcForm(key, padded);
        out = nullptr;
        len = 0;
        EXPECT_EQ(c.result, aes_decrypt_buffer(form.data(), static_cast<uint32_t>(form.size()),
                                               &out, &len, key));
        if (c.result == 0)
            EXPECT_EQ(c.length, len);
        else
            EXPECT_EQ(nullptr, out);
        // After a refusal the pointer is still null, and free accepts that.
        free(out);
    }
}

// The scrambled text has two characters per byte of a text filled up to whole 16-byte blocks: 16
// characters give 32, and 17 need a second block and give 64. A full block gains no extra block,
// unlike in the buffer form.
TEST(AesScramble, LengthsAndRoundTrip)
{
    struct Case {
        std::string text;
        size_t length;
    };
    const Case cases[] = {
        {"", 0}, {"sixteen chars ok", 32}, {"seventeen chars!!", 64}, {"~ printable \x7f", 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char *s = aes_scramble(c.text.c_str());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.length, strlen(s));
        // The range 0x31 to 0x40 holds sixteen characters, '1' to '@', just enough for four bits
        // each.
        for (size_t i = 0; s[i] != '\0'; i++)
            EXPECT_TRUE(s[i] >= 0x31 && s[i] <= 0x40);
        // The empty text is left out of the round trip: it scrambles to an empty text, which
        // aes_unscramble answers with null, as checked below.
        if (c.length > 0) {
            char *back = aes_unscramble(s);
            ASSERT_NE(nullptr, back);
            EXPECT_EQ(c.text, back);
            free(back);
        }
        free(s);
    }
    // The two bytes just outside the accepted range: 0x1f is one below the blank, and 0x80 is one
    // above 0x7f, which the last case above accepts.
    EXPECT_EQ(nullptr, aes_scramble("bad\x1f"));
    EXPECT_EQ(nullptr, aes_scramble("bad\x80"));
    EXPECT_EQ(nullptr, aes_unscramble(""));
    EXPECT_EQ(nullptr, aes_unscramble("123"));
    // Characters outside the range are not checked, and nothing is read beyond the text.
    char *odd = aes_unscramble(std::string(32, '\xff').c_str());
    EXPECT_NE(nullptr, odd);
    free(odd);
}

TEST(Base64, Rfc4648Vectors)
{
    const char *vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto &v : vectors) {
        SCOPED_TRACE(v[0]);
        // Both directions take the length as a number and return the number of characters or bytes
        // written, so the empty vector must give 0 both ways.
        const int n = static_cast<int>(strlen(v[0]));
        char enc[16] = {};
        EXPECT_EQ(static_cast<int>(strlen(v[1])),
                  b64_encode(enc, reinterpret_cast<const uint8_t *>(v[0]), n));
        EXPECT_STREQ(v[1], enc);
        uint8_t dec[16] = {};
        EXPECT_EQ(n, b64_decode(dec, v[1], static_cast<int>(strlen(v[1]))));
        EXPECT_EQ(std::string(v[0]), std::string(reinterpret_cast<char *>(dec), n));
    }
    // Groups.
    const uint8_t in[3] = {0xFB, 0xFF, 0xBF};
    char out[4];
    EXPECT_EQ(4, b64_encode_group(in, out, 3));
    EXPECT_EQ("+/+/", std::string(out, 4));
    uint8_t back[3];
    EXPECT_EQ(3, b64_decode_group("+/+/", back));
    EXPECT_EQ(0, memcmp(in, back, 3));
    // The group decoder returns how many bytes it produced, one fewer for each "=" at the end.
    EXPECT_EQ(1, b64_decode_group("Zg==", back));
    EXPECT_EQ(2, b64_decode_group("Zm8=", back));
    // Missing characters at the end count as "=".
    uint8_t dec[8] = {};
    EXPECT_EQ(2, b64_decode(dec, "Zm8", 3));
    EXPECT_EQ(1, b64_decode(dec, "Zg", 2));
}

TEST(Base64, MalformedInputIsRefusedWithinBounds)
{
    // Characters below '+', above 'z' and inside the range but outside the alphabet; "=" in
    // the middle; a lone character; "=" before a data character.
    const char *bad[] = {"Zm9v!A==", "Zm9v\x7f",  "Zm9v\xff\xfe",    "Zm:v", "Zg==Zg==", "Z",
                         "Z=g=",     "Zm9v YmFy", "\x01\x02\x03\x04"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        uint8_t out[16] = {};
        // One bad character refuses the whole input, even after good groups: "Zm9v!A==" gives -1
        // and not the three bytes of its first group.
        EXPECT_EQ(-1, b64_decode(out, text, static_cast<int>(strlen(text))));
    }
}

TEST(PasswordForm, DecryptsAndRefuses)
{
    const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    // Made with the openssl command: vector 000102..0f, "secret-Passw0rd", AES-128-CBC.
    const std::vector<uint8_t> form =
        hex("000102030405060708090a0b0c0d0e0f73223ad1103937f75d54eba7fd580344");
    // The 32 bytes of the form become 44 characters. The zeros left in the array end the text.
    char text[64] = {};
    b64_encode(text, form.data(), static_cast<int>(form.size()));
    // On success the caller owns the returned text and frees it; each refusal below returns null.
    char *password = decrypt_password(text, key);
    ASSERT_NE(nullptr, password);
    EXPECT_STREQ("secret-Passw0rd", password);
    free(password);

    // Round trip through the buffer form, non-ASCII bytes included.
    const char plain[] = "p\xc3\xa4ss w\xc3\xb6rd";
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, aes_encrypt_buffer(reinterpret_cast<const uint8_t *>(plain),
                                    static_cast<int32_t>(strlen(plain)), &buf, &len, key));
    // Base64 makes four characters of every three bytes begun. The 11 bytes of text pad to one
    // block, so len is 32 and the size 4 * (34 / 3) = 44.
    std::string encoded(4 * ((len + 2) / 3), '\0');
    b64_encode(encoded.data(), buf, static_cast<int>(len));
    free(buf);
    password = decrypt_password(encoded.c_str(), key);
    ASSERT_NE(nullptr, password);
    EXPECT_STREQ(plain, password);
    free(password);

    // The vector alone gives the empty text.
    char vectorOnly[32] = {};
    // Encodes just the first 16 bytes of the form, which become 24 characters.
    b64_encode(vectorOnly, form.data(), 16);
    password = decrypt_password(vectorOnly, key);
    ASSERT_NE(nullptr, password);
    EXPECT_STREQ("", password);
    free(password);

    uint8_t other[16];
    memcpy(other, key, 16);
    // A single changed key bit turns the last block into unrelated bytes, so the wrong key shows
    // up as bad padding.
    other[15] ^= 1;
    EXPECT_EQ(nullptr, decrypt_password(nullptr, key));
    EXPECT_EQ(nullptr, decrypt_password("", key));
    EXPECT_EQ(nullptr, decrypt_password("not base64 at all!", key));
    EXPECT_EQ(nullptr, decrypt_password("Zm9vYmFy", key)); // 6 bytes: no whole block
    EXPECT_EQ(nullptr, decrypt_password(text, other));     // the padding check fails
    // A length that is no multiple of 4 is decoded within its buffer.
    std::string cut(text);
    // 44 characters become 42. The last group then has only two characters and gives one byte, so
    // 10 * 3 + 1 = 31 bytes come out, which is no whole number of blocks.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(nullptr, decrypt_password(cut.c_str(), key));
}

} // namespace
