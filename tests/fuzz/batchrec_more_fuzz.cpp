// Fuzzes the reply decoders of the parameter, reservation, limit, pool, class, counter-group,
// compact submission and further batch records: the first byte picks the decoder, the second
// the peer's version. Every input must decode or fail within its bounds and release what it
// took; a reply that decodes must encode, and its encoding must decode and encode again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/wire/framing.h"
#include "batch/api/classrec.h"
#include "batch/api/furtherrec.h"
#include "batch/api/limitrec.h"
#include "batch/api/paramrec.h"
#include "batch/api/poolrec.h"
#include "batch/api/rsvrec.h"
#include "batch/api/submitcompact.h"
#include "tests/fuzz/fuzz_xdr.h"

namespace
{

// Gives xdr_parameterInfo, which needs an extra list, the three-argument form that fuzzRoundTrip
// takes.
int params(XDR *x, parameterInfo *p, QZMHeader *hdr)
{
    // Static because the codec is called separately to decode and to free, and both calls must see
    // the same list.
    static PKVPList list; // released by the free pass
    return xdr_parameterInfo(x, p, &list, hdr);
}

// The record here is itself a pointer, so the codec receives the address of that pointer.
int execCmd(XDR *x, rsvExecCmd **cmd, QZMHeader *hdr)
{
    return xdr_rsvExecCmd(x, cmd, hdr);
}

// The arrays that these records leave to their holder.
void freeTextLists(jobTextList *l)
{
    // The null check covers a record whose count was set but whose array was not, as a decode that
    // stops early can leave it. Only each strs array is freed here, not the strings it points to.
    for (int32_t i = 0; l->ents != nullptr && i < l->numEnts; i++)
        free(l->ents[i].strs);
    free(l->ents);
}

void freeTriples(jobTripleList *l)
{
    free(l->ents);
}

// Frees the two arrays but not e, which belongs to the caller.
void freeStrEnt(jobStrEnt *e)
{
    free(e->itemStrs);
    free(e->itemInts);
}

// Does by hand what fuzzRoundTrip does for the other records, because this request needs buffers
// in place before decoding and several releases afterwards.
void compact(const char *data, size_t size, QZMHeader *hdr)
{
    submitReq req{};
    if (submitReqAllocFixed_(&req) != 0)
        return;
    // calloc makes both buffers start as empty strings of QZB_EXECCMD_SIZE bytes capacity.
    req.preExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
    req.postExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
    // If either allocation failed the decode is skipped, but the releases below still run, and
    // free accepts the null pointer.
    if (req.preExecCmd != nullptr && req.postExecCmd != nullptr)
        decodeFrom(data, size, &req, hdr, xdr_submitReqCompact);
    // What decoding attached goes first, then the held and fixed parts. The two command buffers
    // were allocated here and are freed last, so none of the earlier releases may free them.
    fuzzRelease<submitReq>(&req, hdr, xdr_submitReqCompact);
    submitReqFreeHeld_(&req);
    submitReqFreeFixed_(&req);
    free(req.preExecCmd);
    free(req.postExecCmd);
}

// For readers that return their record instead of filling one given to them. A non-null pointer
// becomes 1, the success value decodeFrom expects; the count is not used.
template <class R>
void reader(const char *data, size_t size, QZMHeader *hdr, R *(*read)(XDR *, int *, QZMHeader *))
{
    decodeFrom(data, size, [&](XDR *x) {
        int count = 0;
        return read(x, &count, hdr) != nullptr ? 1 : 0;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two bytes are needed to choose the decoder and the version; the body after them may be
    // empty.
    if (size < 2)
        return 0;
    QZMHeader hdr{};
    // Keeps the version within 0 to 24: a byte of 30 gives 5.
    int version = data[1] % 25;
    hdr.version = static_cast<uint8_t>(version);
    const char *d = reinterpret_cast<const char *>(data + 2);
    size_t n = size - 2;
    // A first byte of 40 gives 6, the guaranteed pool list. The default case is reached only by
    // remainder 16.
    switch (data[0] % 17) {
    case 0:
        // kDecodeOnly is for records whose encoding is not compared; kSameBytes below demands that
        // both encodings agree byte for byte.
        fuzzRoundTrip<parameterInfo, params>(d, n, &hdr, kDecodeOnly);
        break;
    case 1:
        fuzzRoundTrip<rsvInfoReply, xdr_rsvInfoReply>(d, n, &hdr, kDecodeOnly);
        break;
    case 2:
        fuzzRoundTrip<rsvPolicyReply, xdr_rsvPolicyReply>(d, n, &hdr, kSameBytes);
        break;
    case 3:
        fuzzRoundTrip<rsvExecCmd *, execCmd>(d, n, &hdr, kDecodeOnly);
        break;
    case 4:
        fuzzRoundTrip<rsvModReq, xdr_rsvModReq>(d, n, &hdr, kDecodeOnly);
        break;
    case 5:
        fuzzRoundTrip<limitInfoReply, xdr_limitInfoReply>(d, n, &hdr, kDecodeOnly);
        break;
    case 6:
        fuzzRoundTrip<guaranteedPoolList, xdr_guaranteedPoolList>(d, n, &hdr, kSameBytes);
        break;
    case 7:
        // This reader and the next return a pointer, so they cannot be passed to fuzzRoundTrip as
        // codecs.
        reader(d, n, &hdr, readCounterGroupReply);
        break;
    case 8:
        reader(d, n, &hdr, readClassReply);
        break;
    case 9:
        compact(d, n, &hdr);
        break;
    case 10:
        fuzzRoundTrip<jobNoteReply, xdr_jobNoteReply>(d, n, &hdr, kSameBytes);
        break;
    case 11:
        fuzzRoundTrip<statsRsvReply, xdr_statsRsvReply>(d, n, &hdr, kDecodeOnly);
        break;
    case 12:
        fuzzRoundTrip<quadStrList, xdr_quadStrList>(d, n, &hdr, kSameBytes);
        break;
    case 13:
        // The last argument releases arrays the codec leaves to the record's holder; without it
        // each decoded input would leak them. The next two cases do the same.
        fuzzRoundTrip<jobTextList, xdr_jobTextList>(d, n, &hdr, kDecodeOnly, nullptr,
                                                    freeTextLists);
        break;
    case 14:
        fuzzRoundTrip<jobTripleList, xdr_jobTripleList>(d, n, &hdr, kDecodeOnly, nullptr,
                                                        freeTriples);
        break;
    case 15:
        fuzzRoundTrip<jobStrEnt, xdr_jobStrEnt>(d, n, &hdr, kDecodeOnly, nullptr, freeStrEnt);
        break;
    default:
        fuzzRoundTrip<kindNameList, xdr_kindNameList>(d, n, &hdr, kSameBytes);
        break;
    }
    return 0;
}
