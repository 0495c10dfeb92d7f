// Fuzzes the LIM record decoders: the first byte picks the codec, the second the peer's
// version. Every input must decode or fail within its bounds and release what it took; a record
// that decodes must encode, and its encoding must decode and encode again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_xdr.h"
#include "base/wire/framing.h"
#include "base/lim/limrec.h"

namespace
{

using Bytes = std::vector<char>;

template <class T>
Bytes encodeOf(T *rec, QZMHeader *hdr, int (*codec)(XDR *, T *, QZMHeader *), size_t cap)
{
    Bytes out(cap);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(cap), XDR_ENCODE);
    if (!codec(&x, rec, hdr))
        __builtin_trap(); // whatever decodes must encode
    out.resize(XDR_GETPOS(&x));
    return out;
}

// Decode, encode, decode the encoding, encode again: both encodings agree. The records are
// prepared by init (tables the caller supplies) and released in free direction.
template <class T, int (*Codec)(XDR *, T *, QZMHeader *)> struct Target {
    static void run(const char *data, size_t size, QZMHeader *hdr, void (*init)(T *))
    {
        static T first, second; // some records are large
        memset(&first, 0, sizeof first);
        if (init != nullptr)
            init(&first);
        if (!decodeFrom(data, size, &first, hdr, Codec)) {
            xdr_freeRecord(xdrCodecOf<Codec>, &first, hdr);
            return;
        }
        // Encoding adds at most the strings' terminator padding and defaults for missing parts.
        size_t cap = 2 * size + 4096;
        Bytes once = encodeOf(&first, hdr, Codec, cap);
        xdr_freeRecord(xdrCodecOf<Codec>, &first, hdr);
        memset(&second, 0, sizeof second);
        if (init != nullptr)
            init(&second);
        if (!decodeFrom(once.data(), once.size(), &second, hdr, Codec))
            __builtin_trap();
        Bytes twice = encodeOf(&second, hdr, Codec, cap);
        xdr_freeRecord(xdrCodecOf<Codec>, &second, hdr);
        if (once != twice)
            __builtin_trap();
    }
};

shortInfoTable tables[2];
int tableTurn = 0;

// Each decode gets its own zeroed table: the second decode must not write into the first's.
template <class R> void withTable(R *r)
{
    tableTurn ^= 1;
    memset(&tables[tableTurn], 0, sizeof tables[tableTurn]);
    r->table = &tables[tableTurn];
}

// Records whose encoding is not a fixed point of decode and encode (the address text, the
// inline table after a later field) are only decoded and released.
template <class T, int (*Codec)(XDR *, T *, QZMHeader *)>
void decodeOnly(const char *data, size_t size, QZMHeader *hdr)
{
    static T rec;
    memset(&rec, 0, sizeof rec);
    decodeFrom(data, size, &rec, hdr, Codec);
    xdr_freeRecord(xdrCodecOf<Codec>, &rec, hdr);
}

void hostInfo(const char *d, size_t n, QZMHeader *h)
{
    static shortInfoTable table;
    static hostInfoReply rec;
    memset(&table, 0, sizeof table);
    rec = hostInfoReply{};
    rec.table = &table;
    decodeFrom(d, n, &rec, h, xdr_hostInfoReply);
}

void hostChoice(const char *d, size_t n, QZMHeader *h)
{
    decodeOnly<hostInfoChoice, xdr_hostInfoChoice>(d, n, h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QZMHeader hdr{};
    hdr.version = static_cast<uint8_t>(data[1] % 25);
    const char *d = reinterpret_cast<const char *>(data + 2);
    size_t n = size - 2;
    switch (data[0] % 24) {
    case 0:
        Target<hostAddrRec, xdr_hostAddrRec>::run(d, n, &hdr, nullptr);
        break;
    case 1:
        Target<loadReq, xdr_loadReq>::run(d, n, &hdr, nullptr);
        break;
    case 2:
        Target<loadReply, xdr_loadReply>::run(d, n, &hdr, nullptr);
        break;
    case 3:
        Target<hostCountList, xdr_hostCountList>::run(d, n, &hdr, nullptr);
        break;
    case 4:
        Target<loadAdjReq, xdr_loadAdjReq>::run(d, n, &hdr, nullptr);
        break;
    case 5:
        Target<shortInfoTable, xdr_shortInfoTable>::run(d, n, &hdr, nullptr);
        break;
    case 6:
        hostInfo(d, n, &hdr);
        break;
    case 7:
        hostChoice(d, n, &hdr);
        break;
    case 8:
        Target<qzInfo, xdr_qzInfo>::run(d, n, &hdr, nullptr);
        break;
    case 9:
        Target<clusterInfoReq, xdr_clusterInfoReq>::run(d, n, &hdr, nullptr);
        break;
    case 10:
        Target<clusterInfoReply, xdr_clusterInfoReply>::run(d, n, &hdr,
                                                            withTable<clusterInfoReply>);
        break;
    case 11:
        decodeOnly<clusterInfoFull, xdr_clusterInfoFull>(d, n, &hdr);
        break;
    case 12:
        Target<clusterNameList, xdr_clusterNameList>::run(d, n, &hdr, nullptr);
        break;
    case 13:
        Target<sharedResReq, xdr_sharedResReq>::run(d, n, &hdr, nullptr);
        break;
    case 14:
        Target<sharedResReply, xdr_sharedResReply>::run(d, n, &hdr, nullptr);
        break;
    case 15:
        Target<limConfReply, xdr_limConfReply>::run(d, n, &hdr, nullptr);
        break;
    case 16:
        Target<nameList, xdr_nameList>::run(d, n, &hdr, nullptr);
        break;
    case 17:
        Target<nameQueryReply, xdr_nameQueryReply>::run(d, n, &hdr, nullptr);
        break;
    case 18:
        Target<intQueryReply, xdr_intQueryReply>::run(d, n, &hdr, nullptr);
        break;
    case 19:
        Target<limLiveConfReq, xdr_limLiveConfReq>::run(d, n, &hdr, nullptr);
        break;
    case 20:
        Target<afsTokenList, xdr_afstokens>::run(d, n, &hdr, nullptr);
        break;
    case 21:
        Target<userTimeRec, xdr_userTimeRec>::run(d, n, &hdr, nullptr);
        break;
    case 22:
        Target<loadVectorRec, xdr_loadVectorRec>::run(d, n, &hdr, nullptr);
        break;
    default:
        Target<stringListExt, xdr_stringListExt>::run(d, n, &hdr, nullptr);
        break;
    }
    return 0;
}
