// Decoding fuzz input the way a peer's bytes arrive: from a heap block of exactly its size, so
// AddressSanitizer sees any read past the end.
#ifndef QZ_TESTS_FUZZ_XDR_H
#define QZ_TESTS_FUZZ_XDR_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

#endif
