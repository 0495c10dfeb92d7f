// Base64 encoding and strict decoding.
#include "base/runtime/base64.h"

#include <cstring>

namespace
{

// Turns bytes into Base64 text and back. The encoder takes three bytes at a time and writes four
// characters; the decoder keeps its place within a group of four in a state counter and hands the
// bits to a Sink, which either stores them or merely advances the count. Decoding refuses foreign
// characters, missing or misplaced padding and leftover bits that are not zero.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int alphabetIndex(unsigned char c)
{
    // strchr would find the terminator of the alphabet for a NUL and give index 64.
    if (c == '\0')
        return -1;
    const char *hit = strchr(alphabet, c);
    return hit == nullptr ? -1 : static_cast<int>(hit - alphabet);
}

const unsigned char *skipBlanks(const unsigned char *p)
{
    while (isBlank(*p))
        p++;
    return p;
}

// Collects decoded bits; without an output buffer it only counts.
struct Sink {
    unsigned char *out;
    int size;
    int pos = 0;

    // With no buffer everything fits, so a counting pass takes the same path as a real one.
    bool fits(int index) const { return out == nullptr || index < size; }
    void set(int index, unsigned v)
    {
        if (out != nullptr)
            out[index] = static_cast<unsigned char>(v);
    }
    void merge(int index, unsigned v)
    {
        if (out != nullptr)
            out[index] = static_cast<unsigned char>(out[index] | v);
    }
};

} // namespace

extern "C" {

int encodeBase64_(const char *data, int length, char *out, int outSize)
{
    if (out == nullptr || length < 0 || (data == nullptr && length > 0))
        return -1;
    if (length == 0) {
        if (outSize >= 1)
            out[0] = '\0';
        return 1;
    }
    auto *in = reinterpret_cast<const unsigned char *>(data);
    int pos = 0;
    for (int i = 0; i < length; i += 3) {
        // Tested before each group, so a failure can leave earlier groups in out without a
        // terminator. Three bytes such as "Man" become "TWFu": 5 is returned, yet outSize must be
        // 6.
        if (outSize - pos < 6)
            return -1;
        int left = length - i;
        unsigned b0 = in[i];
        unsigned b1 = left > 1 ? in[i + 1] : 0;
        unsigned b2 = left > 2 ? in[i + 2] : 0;
        out[pos++] = alphabet[b0 >> 2];
        out[pos++] = alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        // One byte left gives two pads and two bytes give one: "M" alone is 0x4D, whose bits make
        // indexes 19 and 16, hence "TQ==".
        out[pos++] = left > 1 ? alphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : pad;
        out[pos++] = left > 2 ? alphabet[b2 & 0x3f] : pad;
    }
    out[pos] = '\0';
    return pos + 1;
}

int decodeBase64_(const char *text, char *out, int outSize)
{
    if (text == nullptr)
        return -1;
    Sink sink{reinterpret_cast<unsigned char *>(out), outSize};
    auto *p = reinterpret_cast<const unsigned char *>(text);
    int state = 0; // characters of the current group seen so far
    int &pos = sink.pos;

    for (; *p != '\0'; p++) {
        if (isBlank(*p))
            continue;
        if (*p == pad)
            break;
        int v = alphabetIndex(*p);
        if (v < 0)
            return -1;
        unsigned bits = static_cast<unsigned>(v);
        switch (state) {
        case 0:
            if (!sink.fits(pos))
                return -1;
            sink.set(pos, bits << 2);
            break;
        case 1:
            // This character completes one byte and begins the next, so the buffer needs room for
            // one byte more than is finished: "TQ==" yields one byte but needs outSize 2.
            if (!sink.fits(pos + 1))
                return -1;
            sink.merge(pos, bits >> 4);
            // set overwrites rather than merges, so old contents of out do not leak into the new
            // byte.
            sink.set(pos + 1, (bits & 0x0f) << 4);
            pos++;
            break;
        case 2:
            if (!sink.fits(pos + 1))
                return -1;
            sink.merge(pos, bits >> 2);
            sink.set(pos + 1, (bits & 0x03) << 6);
            pos++;
            break;
        default:
            if (!sink.fits(pos))
                return -1;
            sink.merge(pos, bits);
            pos++;
            break;
        }
        state = (state + 1) % 4;
    }

    // state is 0 after whole groups only, so "TQ" without its pads fails.
    if (*p != pad) // the text ended without padding: only whole groups
        return state == 0 ? pos : -1;

    // Padding: "==" after two characters of a group, "=" after three, then only blanks.
    if (state < 2)
        return -1;
    p++;
    if (state == 2) {
        p = skipBlanks(p);
        if (*p != pad)
            return -1;
        p++;
    }
    // Blanks may follow the padding, but more text or a third "=" is an error.
    if (*skipBlanks(p) != '\0')
        return -1;
    // The bits left over from the last group must be zero.
    if (out != nullptr && out[pos] != 0)
        return -1;
    // The count covers finished bytes only, and no terminator is promised after them.
    return pos;
}

} // extern "C"
