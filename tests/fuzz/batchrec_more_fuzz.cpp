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

#include "base/comm/framing.h"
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

template <class T> using Codec = int (*)(XDR *, T *, QZMHeader *);

template <class T> void release(T *rec, QZMHeader *hdr, Codec<T> codec)
{
    XDR x{};
    x.x_op = XDR_FREE;
    codec(&x, rec, hdr);
}

template <class T> std::vector<char> encodeOf(T *rec, QZMHeader *hdr, Codec<T> codec, size_t cap)
{
    std::vector<char> out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!codec(&x, rec, hdr))
        __builtin_trap(); // whatever decodes must encode
    out.resize(XDR_GETPOS(&x));
    return out;
}

// Decode and release (after releases what the holder owns); with twice, the round trip.
template <class T, int (*C)(XDR *, T *, QZMHeader *)>
void run(const char *data, size_t size, QZMHeader *hdr, bool twice, void (*after)(T *) = nullptr)
{
    T first{};
    int ok = decodeFrom<T>(data, size, &first, hdr, C);
    if (!ok || !twice) {
        release<T>(&first, hdr, C);
        if (after != nullptr)
            after(&first);
        return;
    }
    size_t cap = 8 * size + 65536;
    std::vector<char> once = encodeOf<T>(&first, hdr, C, cap);
    release<T>(&first, hdr, C);
    T second{};
    if (!decodeFrom<T>(once.data(), once.size(), &second, hdr, C))
        __builtin_trap();
    std::vector<char> again = encodeOf<T>(&second, hdr, C, cap);
    release<T>(&second, hdr, C);
    if (once != again)
        __builtin_trap();
}

int params(XDR *x, parameterInfo *p, QZMHeader *hdr)
{
    static PKVPList list; // released by the free pass
    return xdr_parameterInfo(x, p, &list, hdr);
}

int execCmd(XDR *x, rsvExecCmd **cmd, QZMHeader *hdr)
{
    return xdr_rsvExecCmd(x, cmd, hdr);
}

// The arrays that these records leave to their holder.
void freeTextLists(jobTextList *l)
{
    for (int32_t i = 0; l->ents != nullptr && i < l->numEnts; i++)
        free(l->ents[i].strs);
    free(l->ents);
}

void freeTriples(jobTripleList *l)
{
    free(l->ents);
}

void freeStrEnt(jobStrEnt *e)
{
    free(e->itemStrs);
    free(e->itemInts);
}

void compact(const char *data, size_t size, QZMHeader *hdr)
{
    submitReq req{};
    if (submitReqAllocFixed_(&req) != 0)
        return;
    req.preExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
    req.postExecCmd = static_cast<char *>(calloc(QZB_EXECCMD_SIZE, 1));
    if (req.preExecCmd != nullptr && req.postExecCmd != nullptr)
        decodeFrom(data, size, &req, hdr, xdr_submitReqCompact);
    release<submitReq>(&req, hdr, xdr_submitReqCompact);
    submitReqFreeHeld_(&req);
    submitReqFreeFixed_(&req);
    free(req.preExecCmd);
    free(req.postExecCmd);
}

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
    if (size < 2)
        return 0;
    QZMHeader hdr{};
    int version = data[1] % 25;
    hdr.version = static_cast<uint8_t>(version);
    const char *d = reinterpret_cast<const char *>(data + 2);
    size_t n = size - 2;
    switch (data[0] % 17) {
    case 0:
        run<parameterInfo, params>(d, n, &hdr, false);
        break;
    case 1:
        run<rsvInfoReply, xdr_rsvInfoReply>(d, n, &hdr, false);
        break;
    case 2:
        run<rsvPolicyReply, xdr_rsvPolicyReply>(d, n, &hdr, true);
        break;
    case 3:
        run<rsvExecCmd *, execCmd>(d, n, &hdr, false);
        break;
    case 4:
        run<rsvModReq, xdr_rsvModReq>(d, n, &hdr, false);
        break;
    case 5:
        run<limitInfoReply, xdr_limitInfoReply>(d, n, &hdr, false);
        break;
    case 6:
        run<guaranteedPoolList, xdr_guaranteedPoolList>(d, n, &hdr, true);
        break;
    case 7:
        reader(d, n, &hdr, readCounterGroupReply);
        break;
    case 8:
        reader(d, n, &hdr, readClassReply);
        break;
    case 9:
        compact(d, n, &hdr);
        break;
    case 10:
        run<jobNoteReply, xdr_jobNoteReply>(d, n, &hdr, true);
        break;
    case 11:
        run<statsRsvReply, xdr_statsRsvReply>(d, n, &hdr, false);
        break;
    case 12:
        run<quadStrList, xdr_quadStrList>(d, n, &hdr, true);
        break;
    case 13:
        run<jobTextList, xdr_jobTextList>(d, n, &hdr, false, freeTextLists);
        break;
    case 14:
        run<jobTripleList, xdr_jobTripleList>(d, n, &hdr, false, freeTriples);
        break;
    case 15:
        run<jobStrEnt, xdr_jobStrEnt>(d, n, &hdr, false, freeStrEnt);
        break;
    default:
        run<kindNameList, xdr_kindNameList>(d, n, &hdr, true);
        break;
    }
    return 0;
}
