// Byte vectors of the record tests: big-endian words, and a codec run over a buffer to encode
// or over given bytes to decode, under a header of the given version.
#ifndef QZ_TESTS_ORCH_CLIENT_WIREBYTES_H
#define QZ_TESTS_ORCH_CLIENT_WIREBYTES_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "orch/foundation/vemcodec.h"

using Bytes = std::vector<unsigned char>;

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes out;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<unsigned char>(w >> s));
    return out;
}

template <class F> Bytes encodeWith(F &&body, int version = VEM_PROTOCOL_VERSION)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    vemHeader h{};
    h.version = version;
    EXPECT_TRUE(body(&x, &h));
    Bytes out(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

template <class F> bool decodeWith(Bytes bytes, F &&body, int version = VEM_PROTOCOL_VERSION)
{
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                  XDR_DECODE);
    vemHeader h{};
    h.version = version;
    bool ok = body(&x, &h);
    XDR_DESTROY(&x);
    return ok;
}

#endif
