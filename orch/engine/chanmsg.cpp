// Message assembly: header, then exactly the announced body, into one buffer per message that
// grows as the body arrives.
#include "orch/engine/chanmsg.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/engine/chanengine.h"
#include "orch/engine/chanengine_internal.h"
#include "orch/foundation/vemlog.h"

namespace
{

// What a body buffer starts with: a peer gets memory by sending bytes, not by announcing them.
constexpr int kFirstRoom = 64 * 1024;

bool encodeHeader(char *out, int code, int length, int error)
{
    vemHeader hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.version = VEM_PROTOCOL_VERSION;
    hdr.code = code;
    hdr.length = length;
    hdr.error = error;
    XDR x;
    xdrmem_create(&x, out, VEM_HEADER_SIZE, XDR_ENCODE);
    bool ok = xdr_vemHeader(&x, &hdr) != 0;
    XDR_DESTROY(&x);
    return ok;
}

} // namespace

extern "C" {

void chanMsgReset_(chanMsgAssembly *a)
{
    free(a->buf);
    a->buf = nullptr;
    a->total = VEM_HEADER_SIZE;
    a->done = 0;
    a->room = 0;
}

char *chanMsgTarget_(chanMsgAssembly *a, int *room)
{
    if (a->total < VEM_HEADER_SIZE)
        a->total = VEM_HEADER_SIZE;
    if (a->buf == nullptr) {
        *room = a->total - a->done;
        return a->header + a->done;
    }
    *room = a->room - a->done;
    return a->buf + a->done;
}

int chanMsgAdd_(chanMsgAssembly *a, int n, int maxBody, char **msg, int *len)
{
    *msg = nullptr;
    *len = 0;
    if (a->total < VEM_HEADER_SIZE)
        a->total = VEM_HEADER_SIZE;
    int fits = (a->buf != nullptr ? a->room : a->total) - a->done;
    if (n < 0 || n > fits) {
        vem_log(LOG_ERR, "nCompleteBytes > nTotalBytes");
        return -1;
    }
    a->done += n;
    if (a->buf == nullptr) {
        if (a->done < VEM_HEADER_SIZE)
            return 1;
        vemHeader hdr;
        XDR x;
        xdrmem_create(&x, a->header, VEM_HEADER_SIZE, XDR_DECODE);
        int ok = xdr_vemHeader(&x, &hdr);
        XDR_DESTROY(&x);
        if (!ok) {
            CHAN_COMM("xdr_header failed.");
            return -1;
        }
        CHAN_COMM("hdr.len = %d", hdr.length);
        // The length comes from the peer: it never sizes a buffer beyond the limit, and the
        // limit leaves room for the header.
        if (hdr.length < 0 || hdr.length > maxBody || hdr.length > INT_MAX - VEM_HEADER_SIZE)
            return -1;
        int first = VEM_HEADER_SIZE + (hdr.length < kFirstRoom ? hdr.length : kFirstRoom);
        a->buf = static_cast<char *>(malloc(static_cast<size_t>(first)));
        if (a->buf == nullptr)
            return -1;
        memcpy(a->buf, a->header, VEM_HEADER_SIZE);
        a->room = first;
        a->total = hdr.length + VEM_HEADER_SIZE;
    }
    if (a->done < a->total && a->done == a->room) {
        // Full but not whole: double, never past the announced end.
        int grown = a->room <= a->total - a->room ? a->room * 2 : a->total;
        auto *more = static_cast<char *>(realloc(a->buf, static_cast<size_t>(grown)));
        if (more == nullptr)
            return -1;
        a->buf = more;
        a->room = grown;
    }
    if (a->done < a->total)
        return 1;
    *msg = a->buf;
    *len = a->total;
    a->buf = nullptr;
    a->total = VEM_HEADER_SIZE;
    a->done = 0;
    a->room = 0;
    return 1;
}

char *chanMsgHeaderOnly_(int code, int error, int *len)
{
    char *buf = static_cast<char *>(malloc(VEM_HEADER_SIZE));
    if (buf == nullptr || !encodeHeader(buf, code, 0, error)) {
        free(buf);
        return nullptr;
    }
    *len = VEM_HEADER_SIZE;
    return buf;
}

char *chanMsgJoin_(int code, dlist *chunks, int *len)
{
    long long sum = 0;
    for (dlistElem *e = chunks->ring.forw; e != &chunks->ring; e = e->forw) {
        auto *item = reinterpret_cast<chanMsgItem *>(e);
        if (item->len - item->offset > 0)
            sum += item->len - item->offset;
    }
    if (sum > INT_MAX - VEM_HEADER_SIZE)
        return nullptr;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(sum) + VEM_HEADER_SIZE));
    if (buf == nullptr || !encodeHeader(buf, code, static_cast<int>(sum), 0)) {
        free(buf);
        return nullptr;
    }
    char *at = buf + VEM_HEADER_SIZE;
    for (dlistElem *e = chunks->ring.forw; e != &chunks->ring; e = e->forw) {
        auto *item = reinterpret_cast<chanMsgItem *>(e);
        if (item->len - item->offset > 0) {
            memcpy(at, item->buf + item->offset, static_cast<size_t>(item->len - item->offset));
            at += item->len - item->offset;
        }
    }
    *len = static_cast<int>(sum) + VEM_HEADER_SIZE;
    return buf;
}
}
