// Helpers of the batch record tests: a builder of wire bytes written out by hand, encode and
// decode through a record codec at a peer version, and records filled with heap texts.
#ifndef QZ_TESTS_BATCH_API_BATCHREC_TESTUTIL_H
#define QZ_TESTS_BATCH_API_BATCHREC_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/wire/framing.h"
#include "tests/base/wire/xdr_testutil.h"
#include "batch/api/clusterrec.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

namespace batchrec
{

// Big-endian words, padded strings and length-prefixed elements, as a peer would send them.
struct Wire {
    Bytes b;
    Wire &i(int32_t v)
    {
        uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(u >> shift));
        return *this;
    }
    Wire &f(float v)
    {
        int32_t w;
        memcpy(&w, &v, 4);
        return i(w);
    }
    Wire &s(const std::string &t)
    {
        i(static_cast<int32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    Wire &ints(int n, int32_t v)
    {
        for (int k = 0; k < n; k++)
            i(v);
        return *this;
    }
    Wire &strs(int n, const std::string &t)
    {
        for (int k = 0; k < n; k++)
            s(t);
        return *this;
    }
    // The length word counts itself and the element's body.
    Wire &elem(const std::function<void(Wire &)> &body)
    {
        Wire inner;
        body(inner);
        i(static_cast<int32_t>(inner.b.size() + 4));
        b.insert(b.end(), inner.b.begin(), inner.b.end());
        return *this;
    }
};

template <class R> using Codec = int (*)(XDR *, R *, QZMHeader *);

// The record encoded for a peer of that version; the encode must succeed.
template <class R> Bytes encodeAt(Codec<R> codec, R *rec, int version, size_t cap = 1 << 22)
{
    Encoder e(cap);
    QZMHeader h = peer(version);
    EXPECT_EQ(codec(&e.x, rec, &h), 1);
    return e.bytes();
}

// A decode over a heap copy of exactly the input.
template <class R> int decodeAt(Codec<R> codec, R *rec, const Bytes &in, int version)
{
    Decoder d(in);
    QZMHeader h = peer(version);
    return codec(&d.x, rec, &h);
}

template <class R> void freeAt(Codec<R> codec, R *rec, int version)
{
    QZMHeader h = peer(version);
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, rec, &h);
}

inline char *dup(const std::string &t)
{
    return strdup(t.c_str());
}

inline std::string str(const char *t)
{
    return t == nullptr ? std::string("<null>") : std::string(t);
}

// A queue record with a heap text in every text field and distinct numbers; the destructor
// releases what the record owns (the encoder may have released some of it already).
struct OwnedQueue {
    queueInfoEnt q{};
    char name[QZB_QUEUE_NAME_MAX + 1] = {};
    char spec[QZB_HOST_SPEC_MAX + 1] = {};
    std::vector<float> sched, stop;
    OwnedQueue(int nIdx, int seed);
    ~OwnedQueue();
    OwnedQueue(const OwnedQueue &) = delete;
    OwnedQueue &operator=(const OwnedQueue &) = delete;
};

// The text fields that every version carries, and all text fields of the record.
std::vector<char * queueInfoEnt::*> queueBaseTextFields();
std::vector<char * queueInfoEnt::*> queueTextFields();

// A host record over its own buffers and arrays.
struct OwnedHost {
    hostInfoEnt h{};
    char name[QZB_HOST_NAME_MAX + 1] = {};
    char windows[QZB_WINDOWS_MAX + 1] = {};
    std::vector<int32_t> schedBits, stopBits;
    std::vector<float> real, sched, stop, used;
    OwnedHost(int nIdx, int seed);
    ~OwnedHost() { free(h.adminActionComment); }
    OwnedHost(const OwnedHost &) = delete;
    OwnedHost &operator=(const OwnedHost &) = delete;
};

} // namespace batchrec

#endif
