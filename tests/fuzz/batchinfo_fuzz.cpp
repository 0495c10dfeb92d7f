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
        fuzzRoundTrip<queueInfoReply, xdr_queueInfoReply>(d, n, &hdr,
                                                          version < 18   ? kDecodeOnly
                                                          : version < 24 ? kSameBytes
                                                                         : kSameLength,
                                                          nullptr);
        break;
    case 1:
        fuzzRoundTrip<batchHostInfoReply, xdr_batchHostInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 2:
        fuzzRoundTrip<userInfoReply, xdr_userInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 3:
        fuzzRoundTrip<groupInfoReply, xdr_groupInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 4:
        fuzzRoundTrip<computeUnitReply, xdr_computeUnitReply>(d, n, &hdr, kSameBytes, withUnitList);
        break;
    case 5:
        fuzzRoundTrip<hostInfoGroupReply, xdr_hostInfoGroupReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 6:
        fuzzRoundTrip<rmbCluInfoReply, xdr_rmbCluInfoReply>(d, n, &hdr, kSameBytes, nullptr);
        break;
    case 7:
        fuzzRoundTrip<rmbCluInfoReplyEx, xdr_rmbCluInfoReplyEx>(d, n, &hdr, kSameBytes, nullptr);
        break;
    default:
        fuzzRoundTrip<clusterNameList, xdr_rmbCluNameList>(d, n, &hdr, kSameBytes, nullptr);
        break;
    }
    return 0;
}
