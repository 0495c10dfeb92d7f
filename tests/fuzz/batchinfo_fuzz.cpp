// Fuzzes the batch information reply decoders: the first byte picks the reply, the second the
// peer's version. Every input must decode or fail within its bounds and release what it took;
// a reply that decodes must encode, and its encoding must decode and encode again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_xdr.h"
#include "base/wire/framing.h"
#include "batch/api/clusterrec.h"
#include "batch/api/hostrec.h"
#include "batch/api/queuerec.h"

namespace
{

using Bytes = std::vector<char>;

template <class T> using Codec = int (*)(XDR *, T *, QZMHeader *);

template <class T> Bytes encodeOf(T *rec, QZMHeader *hdr, Codec<T> codec, size_t cap)
{
    Bytes out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!codec(&x, rec, hdr))
        __builtin_trap(); // whatever decodes must encode
    out.resize(XDR_GETPOS(&x));
    return out;
}

template <class T> void release(T *rec, QZMHeader *hdr, Codec<T> codec)
{
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, rec, hdr);
}

enum Check {
    kDecodeOnly, // the decoded record need not encode (texts an older peer leaves unset)
    kSameLength, // the encodings may differ in a time stamp
    kSameBytes,
};

// Decode, encode, decode the encoding, encode again. Records start from prepare's state.
template <class T, int (*C)(XDR *, T *, QZMHeader *)>
void run(const char *data, size_t size, QZMHeader *hdr, Check check, void (*prepare)(T *))
{
    T first{};
    if (prepare != nullptr)
        prepare(&first);
    if (!decodeFrom<T>(data, size, &first, hdr, C) || check == kDecodeOnly) {
        release<T>(&first, hdr, C);
        return;
    }
    // Older peers' records grow by the fields the encoder always writes.
    size_t cap = 8 * size + 65536;
    Bytes once = encodeOf<T>(&first, hdr, C, cap);
    release<T>(&first, hdr, C);
    T second{};
    if (prepare != nullptr)
        prepare(&second);
    if (!decodeFrom<T>(once.data(), once.size(), &second, hdr, C))
        __builtin_trap();
    Bytes twice = encodeOf<T>(&second, hdr, C, cap);
    release<T>(&second, hdr, C);
    if (check == kSameBytes ? once != twice : once.size() != twice.size())
        __builtin_trap();
}

groupInfoReply unitLists[2];
int unitTurn = 0;

void withUnitList(computeUnitReply *r)
{
    unitTurn ^= 1;
    unitLists[unitTurn] = groupInfoReply{};
    r->groupList = &unitLists[unitTurn];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QZMHeader hdr{};
    int version = data[1] % 25;
    hdr.version = static_cast<uint8_t>(version);
    const char *d = reinterpret_cast<const char *>(data + 2);
    size_t n = size - 2;
    switch (data[0] % 9) {
    case 0:
        // Before version 18 a decoded queue lacks texts that every encoding carries; from 24
        // on the key/value part carries the time of encoding.
        run<queueInfoReply, xdr_queueInfoReply>(d, n, &hdr,
                                                version < 18   ? kDecodeOnly
                                                : version < 24 ? kSameBytes
                                                               : kSameLength,
                                                nullptr);
        break;
    case 1:
        run<batchHostInfoReply, xdr_batchHostInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 2:
        run<userInfoReply, xdr_userInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 3:
        run<groupInfoReply, xdr_groupInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 4:
        run<computeUnitReply, xdr_computeUnitReply>(d, n, &hdr, kSameBytes, withUnitList);
        break;
    case 5:
        run<hostInfoGroupReply, xdr_hostInfoGroupReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 6:
        run<rmbCluInfoReply, xdr_rmbCluInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 7:
        run<rmbCluInfoReplyEx, xdr_rmbCluInfoReplyEx>(d, n, &hdr, kSameBytes, nullptr);
        break;
    default:
        run<clusterNameList, xdr_rmbCluNameList>(d, n, &hdr, kSameBytes, nullptr);
        break;
    }
    return 0;
}
