// Fuzzes the decoders of what the service controller and the kernel daemon send a registered
// client: service lists at every header version, notices, restart bodies, group and request-12
// replies, consumer slot lists. Every input must decode or fail within its bounds and release
// what it took; a decoded service list must encode within its size bound and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orch/client/avuscrec.h"
#include "orch/client/vemallocreq.h"
#include "orch/client/vemgeneric.h"
#include "tests/fuzz/fuzz_xdr.h"

namespace
{

using Bytes = std::vector<char>;

Bytes encodeList(avuscServiceList *l, vemHeader *h)
{
    Bytes out(static_cast<size_t>(xdrsize_avuscServiceList(l)) + 1);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
    if (!xdr_avuscServiceList(&x, l, h))
        __builtin_trap(); // whatever decodes must encode within its size bound
    out.resize(XDR_GETPOS(&x));
    return out;
}

void serviceList(const uint8_t *data, size_t size, int version)
{
    vemHeader h{};
    h.version = version;
    avuscServiceList l{};
    if (!decodeFrom(data, size, [&](XDR *x) { return xdr_avuscServiceList(x, &l, &h); })) {
        if (l.count != 0 || l.items != nullptr)
            __builtin_trap(); // a failed decode keeps nothing
        return;
    }
    Bytes first = encodeList(&l, &h);
    avuscServiceList again{};
    if (!decodeFrom(first.data(), first.size(),
                    [&](XDR *x) { return xdr_avuscServiceList(x, &again, &h); }))
        __builtin_trap();
    if (encodeList(&again, &h) != first)
        __builtin_trap();
    avusc_freeservicelist(&l);
    avusc_freeservicelist(&again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t *body = data + 2;
    size_t len = size - 2;
    vemHeader h{};
    h.version = 1 + data[1] % 5;
    switch (data[0] % 6) {
    case 0:
        serviceList(body, len, h.version);
        break;
    case 1: {
        avuscNotice21 n{};
        decodeFrom(body, len, [&](XDR *x) { return xdr_avuscNotice21(x, &n, &h); });
        clearNotice21(&n);
        break;
    }
    case 2: {
        avuscInstanceCtl c{};
        int mode = 0;
        decodeFrom(body, len, [&](XDR *x) { return xdr_avuscInstanceCtl(x, &c, &mode, &h); });
        clearInstanceCtl(&c);
        break;
    }
    case 3: {
        int count = 0;
        vemGroupInfo *g = nullptr;
        decodeFrom(body, len, [&](XDR *x) {
            g = xdr_vemGroupInfoList(x, &count, &h);
            return g != nullptr;
        });
        freeGroupList(g, count > 0 ? count : 1);
        break;
    }
    case 4: {
        int count = 0;
        vemReply13Entry *e = nullptr;
        decodeFrom(body, len, [&](XDR *x) {
            e = xdr_vemReply13(x, &count, &h);
            return e != nullptr;
        });
        freeReply13(e, count);
        break;
    }
    default: {
        int count = 0;
        vemNameSlotList *l = nullptr;
        if (decodeFrom(body, len,
                       [&](XDR *x) { return xdr_vemNameSlotListArray(x, &l, &count, &h); }))
            freeNameSlotListArray(&l, count);
        break;
    }
    }
    return 0;
}
