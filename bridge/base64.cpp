// Base64 groups and streams; the decoder's table covers "+" to "z" and nothing is read or
// written outside it or the caller's buffers.
#include "bridge/base64.h"

namespace
{

// Turns bytes into Base64 text and back, three bytes to four characters at a time. The stream
// functions cut their input into groups, fill up a short last one and hand each to the group
// functions. Decoding looks characters up in a table built at compile time, and b64_decode checks
// a whole group before b64_decode_group sees it, because that function reads a bad character as
// zero bits.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kBad = 0xFF;
constexpr int kFirst = '+';
constexpr int kTableSize = 80; // '+' .. 'z'

struct DecodeTable {
    uint8_t v[kTableSize];
    constexpr DecodeTable() : v()
    {
        for (auto &x : v)
            x = kBad;
        for (int i = 0; i < 64; i++)
            v[kAlphabet[i] - kFirst] = static_cast<uint8_t>(i);
    }
};

constexpr DecodeTable kDecode;

uint8_t value(char c)
{
    // Bytes from 0x80 up give 85 or more and characters below "+" a negative index, so both fail
    // the range test.
    const int i = static_cast<unsigned char>(c) - kFirst;
    return i >= 0 && i < kTableSize ? kDecode.v[i] : kBad;
}

uint8_t bits(char c)
{
    const uint8_t v = value(c);
    return v == kBad ? 0 : v;
}

} // namespace

extern "C" {

// The single byte 0xFF gives index 63, then 3 << 4 = 48, then padding: "/w==". in[1] is read even
// when n is 1, so it must be zero there.
int b64_encode_group(const uint8_t in[3], char out[4], int n)
{
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
    out[2] = n < 2 ? '=' : kAlphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
    out[3] = n < 3 ? '=' : kAlphabet[in[2] & 0x3F];
    return 4;
}

int b64_decode_group(const char in[4], uint8_t out[3])
{
    out[0] = static_cast<uint8_t>((bits(in[0]) << 2) | (bits(in[1]) >> 4));
    if (in[2] == '=')
        return 1;
    out[1] = static_cast<uint8_t>((bits(in[1]) << 4) | (bits(in[2]) >> 2));
    if (in[3] == '=')
        return 2;
    out[2] = static_cast<uint8_t>((bits(in[2]) << 6) | bits(in[3]));
    return 3;
}

int b64_encode(char *out, const uint8_t *in, int n)
{
    int written = 0;
    for (int i = 0; i < n; i += 3) {
        uint8_t group[3] = {0, 0, 0};
        const int take = n - i < 3 ? n - i : 3;
        for (int k = 0; k < take; k++)
            group[k] = in[i + k];
        written += b64_encode_group(group, out + written, take);
    }
    return written;
}

// On -1 the groups before the bad one are already in out.
int b64_decode(uint8_t *out, const char *in, int n)
{
    if (n <= 0)
        return 0;
    int written = 0;
    for (int i = 0; i < n; i += 4) {
        char group[4] = {'=', '=', '=', '='};
        // A short tail keeps its "=" filling: "QQ" decodes like "QQ==" to the byte 0x41.
        const int take = n - i < 4 ? n - i : 4;
        for (int k = 0; k < take; k++)
            group[k] = in[i + k];
        const bool last = i + 4 >= n;
        // Two data characters at least; "=" only closes the last group, and nothing after it.
        if (value(group[0]) == kBad || value(group[1]) == kBad)
            return -1;
        if (group[2] == '=' ? group[3] != '=' : value(group[2]) == kBad)
            return -1;
        if (group[3] != '=' && value(group[3]) == kBad)
            return -1;
        if (group[3] == '=' && !last)
            return -1;
        written += b64_decode_group(group, out + written);
    }
    return written;
}

} // extern "C"
