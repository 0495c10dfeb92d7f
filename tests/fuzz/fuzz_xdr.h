// Decoding fuzz input the way a peer's bytes arrive: from a heap block of exactly its size, so
// AddressSanitizer sees any read past the end.
#ifndef QZ_TESTS_FUZZ_XDR_H
#define QZ_TESTS_FUZZ_XDR_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/wire/header.h"
#include "base/wire/xdr.h"

template <class Decode> int decodeFrom(const void *data, size_t size, Decode decode)
{
    char *buf = static_cast<char *>(malloc(size == 0 ? 1 : size));
    if (size != 0)
        memcpy(buf, data, size);
    XDR x;
    xdrmem_create(&x, buf, static_cast<uint32_t>(size), XDR_DECODE);
    int ok = decode(&x);
    free(buf);
    return ok;
}

template <class T>
int decodeFrom(const void *data, size_t size, T *rec, QZMHeader *hdr,
               int (*codec)(XDR *, T *, QZMHeader *))
{
    return decodeFrom(data, size, [&](XDR *x) { return codec(x, rec, hdr); });
}

template <class T> using FuzzCodec = int (*)(XDR *, T *, QZMHeader *);

template <class T>
std::vector<char> fuzzEncode(T *rec, QZMHeader *hdr, FuzzCodec<T> codec, size_t cap)
{
    std::vector<char> out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!codec(&x, rec, hdr))
        __builtin_trap(); // whatever decodes must encode
    out.resize(XDR_GETPOS(&x));
    return out;
}

template <class T> void fuzzRelease(T *rec, QZMHeader *hdr, FuzzCodec<T> codec)
{
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, rec, hdr);
}

enum FuzzCheck {
    kDecodeOnly, // the decoded record need not encode (texts an older peer leaves unset)
    kSameLength, // the encodings may differ in a time stamp
    kSameBytes,
};

// Decode, encode, decode the encoding, encode again. Records start from prepare's state;
// after releases what a record leaves to its holder once its free pass has run.
template <class T, int (*C)(XDR *, T *, QZMHeader *)>
void fuzzRoundTrip(const char *data, size_t size, QZMHeader *hdr, FuzzCheck check,
                   void (*prepare)(T *) = nullptr, void (*after)(T *) = nullptr)
{
    T first{};
    if (prepare != nullptr)
        prepare(&first);
    if (!decodeFrom<T>(data, size, &first, hdr, C) || check == kDecodeOnly) {
        fuzzRelease<T>(&first, hdr, C);
        if (after != nullptr)
            after(&first);
        return;
    }
    // Older peers' records grow by the fields the encoder always writes.
    size_t cap = 8 * size + 65536;
    std::vector<char> once = fuzzEncode<T>(&first, hdr, C, cap);
    fuzzRelease<T>(&first, hdr, C);
    if (after != nullptr)
        after(&first);
    T second{};
    if (prepare != nullptr)
        prepare(&second);
    if (!decodeFrom<T>(once.data(), once.size(), &second, hdr, C))
        __builtin_trap();
    std::vector<char> twice = fuzzEncode<T>(&second, hdr, C, cap);
    fuzzRelease<T>(&second, hdr, C);
    if (after != nullptr)
        after(&second);
    if (check == kSameBytes ? once != twice : once.size() != twice.size())
        __builtin_trap();
}

#endif
