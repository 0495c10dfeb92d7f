// AES in its 32-bit table form (tables computed at compile time from the field arithmetic),
// the chaining context, buffer encryption with PKCS#7 padding and the printable scrambler.
#include "bridge/aescipher.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace
{

// Multiplies by 2 in the AES field: a bit shifted out of the top is folded back with 0x1B. So 0x57
// gives 0xAE, and 0x80 gives 0x1B.
constexpr uint8_t xtime(uint8_t b)
{
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) != 0 ? 0x1B : 0));
}

// Shift-and-add multiplication with XOR as the addition. For 0x57 times 0x13, bits 0, 1 and 4
// select 0x57, 0xAE and 0x07, whose XOR is 0xFE.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b != 0) {
        if ((b & 1) != 0)
            p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// Searches for each inverse by trial, which costs nothing at run time because the table is a
// compile-time constant. For x = 1 the inverse is 1, the rotations give 0x1F, and XOR with 0x63
// yields 0x7C.
constexpr std::array<uint8_t, 256> makeSbox()
{
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; x++) {
        // The multiplicative inverse, then the affine map.
        uint8_t inv = 0;
        // Zero has no inverse, so the loop is skipped and inv stays 0, which makes entry 0 equal
        // 0x63.
        for (int y = 1; y < 256 && x != 0; y++) {
            if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                inv = static_cast<uint8_t>(y);
                break;
            }
        }
        s[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                    rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

// The S-box is a permutation, so every slot is filled exactly once: entry 0x63 becomes 0.
constexpr std::array<uint8_t, 256> makeInvSbox()
{
    std::array<uint8_t, 256> r{};
    for (int x = 0; x < 256; x++)
        r[kSbox[x]] = static_cast<uint8_t>(x);
    return r;
}

constexpr std::array<uint8_t, 256> kInvSbox = makeInvSbox();

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(c) << 8) | d;
}

// The table builders ask for a rotation by 0, where the second shift would be by 32 bits, which is
// undefined.
constexpr uint32_t rotr32(uint32_t w, int n)
{
    return n == 0 ? w : (w >> n) | (w << (32 - n));
}

// Table k is table 0 rotated right by 8k bits: one column of MixColumns (or InvMixColumns)
// applied to the substituted byte.
constexpr std::array<std::array<uint32_t, 256>, 4> makeEnc()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; x++) {
        const uint8_t s = kSbox[x];
        // The column that a byte in row 0 contributes to MixColumns. For x = 0 the S-box gives
        // 0x63, so the word is 0xC66363A5, and table 1 holds 0xA5C66363 for row 1.
        const uint32_t w = word(gmul(s, 2), s, s, gmul(s, 3));
        for (int k = 0; k < 4; k++)
            t[k][x] = rotr32(w, 8 * k);
    }
    return t;
}

// The same construction with the inverse S-box and the InvMixColumns factors, so one lookup undoes
// the substitution and mixes the column.
constexpr std::array<std::array<uint32_t, 256>, 4> makeDec()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; x++) {
        const uint8_t s = kInvSbox[x];
        const uint32_t w = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
        for (int k = 0; k < 4; k++)
            t[k][x] = rotr32(w, 8 * k);
    }
    return t;
}

constexpr auto kTe = makeEnc();
constexpr auto kTd = makeDec();
// Each constant is the previous one doubled in the field, hence 0x1B after 0x80. A 128-bit key
// uses all ten; longer keys need fewer.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

// Reads the most significant byte first, whatever the host's byte order or the pointer's
// alignment. store32 is its inverse.
inline uint32_t load32(const uint8_t *p)
{
    return word(p[0], p[1], p[2], p[3]);
}

inline void store32(uint8_t *p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

// Bytes count from the most significant end: byte 1 of 0x11223344 is 0x22.
inline uint8_t b(uint32_t w, int n)
{
    return static_cast<uint8_t>(w >> (24 - 8 * n));
}

uint32_t subWord(uint32_t w)
{
    return word(kSbox[b(w, 0)], kSbox[b(w, 1)], kSbox[b(w, 2)], kSbox[b(w, 3)]);
}

// InvMixColumns of a round-key word: the decryption tables undo the S-box, so apply it first.
uint32_t invMixWord(uint32_t w)
{
    return kTd[0][kSbox[b(w, 0)]] ^ kTd[1][kSbox[b(w, 1)]] ^ kTd[2][kSbox[b(w, 2)]] ^
           kTd[3][kSbox[b(w, 3)]];
}

// One block through nr rounds: column c of a round takes byte j of column (c + step * j) mod 4
// (step 1 shifts rows left for encryption, 3 shifts them right for decryption).
void cryptBlock(const std::array<std::array<uint32_t, 256>, 4> &t,
                const std::array<uint8_t, 256> &box, int step, const uint32_t *rk, int nr,
                const uint8_t in[16], uint8_t out[16])
{
    // Two arrays are needed, because each new column reads bytes from all four old ones. The input
    // is loaded in full before anything is stored, so in and out may be the same block.
    uint32_t s[4];
    uint32_t n[4];
    for (int c = 0; c < 4; c++)
        s[c] = load32(in + 4 * c) ^ rk[c];
    // Only rounds 1 to nr - 1 use the mixing tables. The mask wraps the column number: when
    // decrypting, row 1 of column 2 comes from (2 + 3) & 3 = 1.
    for (int r = 1; r < nr; r++) {
        for (int c = 0; c < 4; c++)
            n[c] = t[0][b(s[c], 0)] ^ t[1][b(s[(c + step) & 3], 1)] ^
                   t[2][b(s[(c + 2 * step) & 3], 2)] ^ t[3][b(s[(c + 3 * step) & 3], 3)] ^
                   rk[4 * r + c];
        memcpy(s, n, sizeof s);
    }
    // The last round has no column mixing, so it takes plain bytes from the S-box and the last
    // four key words, 40 to 43 for ten rounds.
    for (int c = 0; c < 4; c++)
        store32(out + 4 * c,
                word(box[b(s[c], 0)], box[b(s[(c + step) & 3], 1)],
                     box[b(s[(c + 2 * step) & 3], 2)], box[b(s[(c + 3 * step) & 3], 3)]) ^
                    rk[4 * nr + c]);
}

void xor16(uint8_t *dst, const uint8_t *a, const uint8_t *c)
{
    for (int i = 0; i < 16; i++)
        dst[i] = static_cast<uint8_t>(a[i] ^ c[i]);
}

// A context for the 16-byte key in CBC mode; its schedules are wiped when it goes.
class CbcContext
{
  public:
    CbcContext(const uint8_t key[16], const uint8_t iv[16])
    {
        aes_init_mode(&ctx_, key, 128, AES_MODE_CBC, iv);
    }
    ~CbcContext() { aes_wipe(&ctx_, sizeof ctx_); }
    // Copying is disabled so that no second copy of the key schedules is made through this class.
    CbcContext(const CbcContext &) = delete;
    CbcContext &operator=(const CbcContext &) = delete;
    aes_context *get() { return &ctx_; }

  private:
    aes_context ctx_;
};

// The scrambler's fixed key and vector: an obfuscation shared by every producer of scrambled
// text, not a secret.
constexpr uint8_t kScrambleKey[16] = {0x5a, 0x3c, 0x91, 0x07, 0xe4, 0x28, 0xb6, 0x4d,
                                      0x13, 0xf0, 0x7e, 0xa2, 0x69, 0xc5, 0x8b, 0x2f};
constexpr uint8_t kScrambleIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                     0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
// Lies below 0x20, the lowest character aes_scramble accepts, so it cannot occur in the text and
// aes_unscramble can cut at the first one.
constexpr uint8_t kScrambleFill = 0x1C;

} // namespace

extern "C" {

void aes_wipe(void *p, size_t n)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores when the
    // memory is not read again, as just before a free.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- > 0)
        *v++ = 0;
}

// Returns the number of rounds, or 0 for an unsupported key length. The schedule takes 44, 52 or
// 60 words, so 64 is enough for each length.
int aes_setkey_enc(uint32_t rk[64], const uint8_t *key, int keyBits)
{
    int nk;
    switch (keyBits) {
    case 128:
    case 192:
    case 256:
        nk = keyBits / 32;
        break;
    default:
        return 0;
    }
    const int nr = nk + 6;
    const int total = 4 * (nr + 1);
    for (int i = 0; i < nk; i++)
        rk[i] = load32(key + 4 * i);
    for (int i = nk; i < total; i++) {
        uint32_t temp = rk[i - 1];
        // Rotating right by 24 is the key schedule's rotation left by one byte. With four key
        // words this happens at i = 4, 8 up to 40, using constants 0 to 9. Only 256-bit keys take
        // the extra substitution halfway between.
        if (i % nk == 0)
            temp = subWord(rotr32(temp, 24)) ^ kRcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        rk[i] = rk[i - nk] ^ temp;
    }
    return nr;
}

// cryptBlock mixes columns before it adds the round key in both directions. For decryption that
// order works only if the inner round keys have gone through InvMixColumns too.
int aes_setkey_dec(uint32_t rk[64], const uint8_t *key, int keyBits)
{
    uint32_t enc[64];
    const int nr = aes_setkey_enc(enc, key, keyBits);
    if (nr == 0)
        return 0;
    // Round nr first; InvMixColumns on every round key but the first and the last.
    for (int r = 0; r <= nr; r++) {
        for (int c = 0; c < 4; c++) {
            // With ten rounds, r = 0 takes words 40 to 43 of the encryption schedule and r = 10
            // takes words 0 to 3.
            const uint32_t w = enc[4 * (nr - r) + c];
            rk[4 * r + c] = (r == 0 || r == nr) ? w : invMixWord(w);
        }
    }
    aes_wipe(enc, sizeof enc);
    return nr;
}

void aes_encrypt_block(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16])
{
    cryptBlock(kTe, kSbox, 1, rk, nr, in, out);
}

// Expects the schedule from aes_setkey_dec; the encryption schedule has the wrong order and
// unmixed keys.
void aes_decrypt_block(const uint32_t *rk, int nr, const uint8_t in[16], uint8_t out[16])
{
    cryptBlock(kTd, kInvSbox, 3, rk, nr, in, out);
}

int aes_init(aes_context *ctx, const uint8_t *key, int keyBits)
{
    // This system uses 128-bit keys throughout; any other length is refused.
    if (ctx == nullptr || key == nullptr || keyBits != 128)
        return -1;
    // Both schedules are prepared, because the mode decides which one is needed: OFB decryption,
    // for one, runs on the encryption schedule.
    ctx->nr = aes_setkey_enc(ctx->erk, key, keyBits);
    aes_setkey_dec(ctx->drk, key, keyBits);
    return 0;
}

int aes_init_mode(aes_context *ctx, const uint8_t *key, int keyBits, int mode, const uint8_t iv[16])
{
    if (ctx == nullptr)
        return -1;
    ctx->mode = static_cast<uint8_t>(mode);
    // A missing vector means sixteen zero bytes. The vector is copied, so the caller's buffer may
    // change or go afterwards.
    if (iv != nullptr)
        memcpy(ctx->iv, iv, 16);
    else
        memset(ctx->iv, 0, 16);
    return aes_init(ctx, key, keyBits);
}

// Ignores the context's mode and leaves its vector alone, so it does not disturb a chain in
// progress.
void aes_encrypt_ecb(const aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
    aes_encrypt_block(ctx->erk, ctx->nr, in, out);
}

void aes_decrypt_ecb(const aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
    aes_decrypt_block(ctx->drk, ctx->nr, in, out);
}

// Handles one block and, in the chained modes, leaves the value for the next block in ctx->iv.
// Blocks must therefore be passed in order, and a new message needs its vector set again.
void aes_encrypt(aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
    uint8_t t[16];
    switch (ctx->mode) {
    case AES_MODE_ECB:
        aes_encrypt_block(ctx->erk, ctx->nr, in, out);
        break;
    case AES_MODE_CBC:
        xor16(t, ctx->iv, in);
        aes_encrypt_block(ctx->erk, ctx->nr, t, out);
        memcpy(ctx->iv, out, 16);
        break;
    case AES_MODE_OFB:
        // The keystream depends only on the vector and the key. It is saved for the next block
        // before the data is mixed in.
        aes_encrypt_block(ctx->erk, ctx->nr, ctx->iv, t);
        memcpy(ctx->iv, t, 16);
        xor16(out, t, in);
        break;
    default:
        break;
    }
}

void aes_decrypt(aes_context *ctx, const uint8_t in[16], uint8_t out[16])
{
    uint8_t t[16];
    uint8_t saved[16];
    switch (ctx->mode) {
    case AES_MODE_ECB:
        aes_decrypt_block(ctx->drk, ctx->nr, in, out);
        break;
    case AES_MODE_CBC:
        memcpy(saved, in, 16); // in and out may be the same block
        aes_decrypt_block(ctx->drk, ctx->nr, in, t);
        xor16(out, t, ctx->iv);
        // The vector may change only after the XOR above has used the previous ciphertext block.
        memcpy(ctx->iv, saved, 16);
        break;
    case AES_MODE_OFB:
        // OFB XORs the same keystream in both directions, so encrypting again restores the text.
        aes_encrypt(ctx, in, out);
        break;
    default:
        break;
    }
}

int aes_encrypt_buffer(const uint8_t *in, int32_t n, uint8_t **out, uint32_t *outLen,
                       const uint8_t key[16])
{
    // The output can exceed the input by up to 32 bytes, so the upper limit on n keeps the size
    // within a signed 32-bit range.
    if (out == nullptr || outLen == nullptr || key == nullptr || n < 0 ||
        (n > 0 && in == nullptr) || n > INT32_MAX - 32)
        return -1;
    // One block for the vector, then the padded text, which always gains 1 to 16 bytes: n = 0
    // gives 32, and both n = 16 and n = 20 give 48.
    const uint32_t size = 16 + 16 * (static_cast<uint32_t>(n) / 16 + 1);
    auto *buf = static_cast<uint8_t *>(malloc(size));
    if (buf == nullptr)
        return -1;
    if (random_fill(buf, 16) != 16) {
        free(buf);
        return -1;
    }
    // The random block at the front of the output is the vector. The context copies it, so
    // chaining does not alter the one being sent.
    CbcContext ctx(key, buf);
    const int32_t whole = n / 16;
    for (int32_t i = 0; i < whole; i++)
        aes_encrypt(ctx.get(), in + 16 * i, buf + 16 + 16 * i);
    uint8_t last[16];
    const int r = n % 16;
    // The test also keeps memcpy away from a null input when n is 0.
    if (r > 0)
        memcpy(last, in + 16 * whole, static_cast<size_t>(r));
    // Each pad byte holds the pad length: 4 leftover bytes get twelve of 0x0C, and none left over
    // gives a full block of 0x10.
    memset(last + r, 16 - r, static_cast<size_t>(16 - r));
    aes_encrypt(ctx.get(), last, buf + 16 + 16 * whole);
    aes_wipe(last, sizeof last);
    *out = buf;
    *outLen = size;
    return 0;
}

int aes_decrypt_buffer(const uint8_t *in, uint32_t n, uint8_t **out, uint32_t *outLen,
                       const uint8_t key[16])
{
    if (out == nullptr || outLen == nullptr || key == nullptr)
        return -1;
    // Input of the wrong shape gives -2, as bad padding does below; -1 stands for bad arguments or
    // no memory. The outputs are set only on success, and the caller then owns the buffer.
    if (in == nullptr || n == 0 || n % 16 != 0)
        return -2;
    // One byte more for the terminator callers put after the text.
    auto *buf = static_cast<uint8_t *>(malloc(n - 16 + 1));
    if (buf == nullptr)
        return -1;
    // A vector with nothing after it counts as empty text and needs no padding.
    if (n == 16) {
        buf[0] = 0;
        *out = buf;
        *outLen = 0;
        return 0;
    }
    CbcContext ctx(key, in);
    for (uint32_t off = 16; off < n; off += 16)
        aes_decrypt(ctx.get(), in + off, buf + off - 16);
    // At least one block was decrypted, so reading the last byte and up to 16 pad bytes stays
    // inside the buffer. For 48 bytes of input with a pad of 12, the text is 32 - 12 = 20 bytes.
    const uint32_t plainLen = n - 16;
    const uint8_t pad = buf[plainLen - 1];
    // Every pad byte must hold the pad length.
    bool good = pad >= 1 && pad <= 16;
    for (uint32_t i = 0; good && i < pad; i++)
        good = buf[plainLen - 1 - i] == pad;
    if (!good) {
        aes_wipe(buf, plainLen);
        free(buf);
        return -2;
    }
    buf[plainLen - pad] = 0;
    *out = buf;
    *outLen = plainLen - pad;
    return 0;
}

// Key and vector are fixed, so equal texts give equal results. The caller frees the returned
// string; null means a null or unacceptable text, or no memory.
char *aes_scramble(const char *text)
{
    if (text == nullptr)
        return nullptr;
    const size_t len = strlen(text);
    for (size_t i = 0; i < len; i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7F)
            return nullptr;
    }
    // Rounds up to whole blocks: 5 becomes 16, while 16 stays 16 and gets no fill at all. Every
    // byte then becomes two characters.
    const size_t padded = (len + 15) / 16 * 16;
    auto *result = static_cast<char *>(malloc(2 * padded + 1));
    if (result == nullptr)
        return nullptr;
    CbcContext ctx(kScrambleKey, kScrambleIv);
    for (size_t off = 0; off < padded; off += 16) {
        uint8_t block[16];
        uint8_t cipher[16];
        const size_t take = len - off < 16 ? len - off : 16;
        memcpy(block, text + off, take);
        memset(block + take, kScrambleFill, 16 - take);
        aes_encrypt(ctx.get(), block, cipher);
        for (int i = 0; i < 16; i++) {
            // The low half goes first, each half shifted into the range 0x31 to 0x40 so that the
            // result is printable. A byte of 0xA7 becomes 0x38 and then 0x3B.
            result[2 * (off + i)] = static_cast<char>((cipher[i] & 0x0F) + 0x31);
            result[2 * (off + i) + 1] = static_cast<char>((cipher[i] >> 4) + 0x31);
        }
    }
    result[2 * padded] = '\0';
    return result;
}

char *aes_unscramble(const char *text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = strlen(text);
    // A block of 16 bytes takes 32 characters, so any other multiple, or an empty string, is
    // refused.
    if (n == 0 || n % 32 != 0)
        return nullptr;
    auto *result = static_cast<char *>(malloc(n / 2 + 1));
    if (result == nullptr)
        return nullptr;
    CbcContext ctx(kScrambleKey, kScrambleIv);
    for (size_t off = 0; off < n / 2; off += 16) {
        uint8_t cipher[16];
        for (int i = 0; i < 16; i++) {
            const auto c0 = static_cast<unsigned char>(text[2 * (off + i)]);
            const auto c1 = static_cast<unsigned char>(text[2 * (off + i) + 1]);
            // Puts the halves back in the same order: 0x38 and 0x3B give 7 and 10, hence 0xA7.
            cipher[i] = static_cast<uint8_t>((c0 - 0x31) | ((c1 - 0x31) << 4));
        }
        aes_decrypt(ctx.get(), cipher, reinterpret_cast<uint8_t *>(result) + off);
    }
    // The terminator has to be in place before strchr runs, because a text that fills its last
    // block contains no fill byte to stop at.
    result[n / 2] = '\0';
    char *fill = strchr(result, kScrambleFill);
    if (fill != nullptr)
        *fill = '\0';
    return result;
}

} // extern "C"
