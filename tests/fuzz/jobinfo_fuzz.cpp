// Fuzzes the job-information stream's decoders: the first byte picks the record, the second the
// reply's version. Records are decoded like the reader decodes them, into long-lived records
// that each decode overwrites. Every input must decode or fail within its bounds and release
// what it took; a decoded job is copied into jobInfoEnt, and whatever encodes again must decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_xdr.h"
#include "base/wire/framing.h"
#include "batch/api/hostrec.h"
#include "batch/api/jobrec.h"
#include "batch/api/submitrec.h"

namespace
{

// The reader's records: decoded over and over, fixed buffers given once.
struct Records {
    jobInfoReply reply{};
    jobInfoReply second{};
    jobInfoEnt ent{};
    jobInfoHead head{};
    submitReq req{};
    Records()
    {
        if (submitReqAllocFixed_(&reply.submit) != 0 || submitReqAllocFixed_(&second.submit) != 0 ||
            submitReqAllocFixed_(&req) != 0)
            __builtin_trap();
    }
};

Records &records()
{
    static Records r;
    return r;
}

// Encodes a decoded record; when it encodes, the encoding decodes into the other record.
template <class T>
void again(T *from, T *into, QZMHeader *hdr, int (*codec)(XDR *, T *, QZMHeader *), size_t cap)
{
    std::vector<char> out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!codec(&x, from, hdr))
        return;
    uint32_t n = XDR_GETPOS(&x);
    if (!decodeFrom(reinterpret_cast<const uint8_t *>(out.data()), n, into, hdr, codec))
        __builtin_trap();
}

void jobReply(const uint8_t *d, size_t n, QZMHeader *hdr)
{
    Records &r = records();
    if (!decodeFrom(d, n, &r.reply, hdr, xdr_jobInfoReply))
        return;
    if (jobInfoReplyToEnt_(&r.ent, &r.reply, hdr->version, n % 2) != 0)
        return;
    again(&r.reply, &r.second, hdr, xdr_jobInfoReply, 4 * n + 65536);
}

void fieldReply(const uint8_t *d, size_t n, QZMHeader *hdr)
{
    if (n < 1)
        return;
    // The field list: a count and that many indexes, 7 among them to be refused.
    int fields[8];
    int count = d[0] % 8;
    if (n < 1 + static_cast<size_t>(count))
        return;
    for (int i = 0; i < count; i++)
        fields[i] = d[1 + i] % 8;
    Records &r = records();
    jobInfoQueryReply rec{count, fields, &r.second};
    size_t skip = 1 + static_cast<size_t>(count);
    if (decodeFrom(d + skip, n - skip, &rec, hdr, xdr_jobInfoQueryReply))
        jobInfoReplyToEnt_(&r.ent, &r.second, hdr->version, 1);
}

void head(const uint8_t *d, size_t n, QZMHeader *hdr)
{
    Records &r = records();
    decodeFrom(d, n, &r.head, hdr, xdr_jobInfoHead);
    jobInfoHeadGroups pair{};
    decodeFrom(d, n, &pair, hdr, xdr_jobInfoHeadGroups);
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoHeadGroups>, &pair, hdr);
}

void submission(const uint8_t *d, size_t n, QZMHeader *hdr)
{
    Records &r = records();
    decodeFrom(d, n, &r.req, hdr, xdr_submitReq);
    submitReqFreeHeld_(&r.req);
    packSubmitReq pack{};
    decodeFrom(d, n, &pack, hdr, xdr_packSubmitReq);
    xdr_freeRecord(xdrCodecOf<xdr_packSubmitReq>, &pack, hdr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(data[1] % 25);
    const uint8_t *d = data + 2;
    size_t n = size - 2;
    switch (data[0] % 4) {
    case 0:
        jobReply(d, n, &hdr);
        break;
    case 1:
        fieldReply(d, n, &hdr);
        break;
    case 2:
        head(d, n, &hdr);
        break;
    default:
        submission(d, n, &hdr);
        break;
    }
    return 0;
}
