// The shape every kernel-daemon request shares: the body encoded behind a version-5 header,
// the exchange through the request loop with its reply's error word, and the reply decoded.
#ifndef QZ_ORCH_CLIENT_VEMREQ_INTERNAL_H
#define QZ_ORCH_CLIENT_VEMREQ_INTERNAL_H

#include <climits>
#include <cstdlib>

#include "orch/client/vemhandle_internal.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"

namespace vemreq
{

// A request message: the body encoded at byte 28, the header in front of it.
struct Message {
    char *buf = nullptr;
    int len = 0;
    ~Message() { free(buf); }
    char *release()
    {
        char *b = buf;
        buf = nullptr;
        return b;
    }
};

inline bool encode(Message &m, int code, void *body, vemCodec codec, long long bodySize)
{
    if (bodySize < 0 || bodySize > INT_MAX - VEM_HEADER_SIZE) {
        vemerrno = VEME_BAD_ARGS;
        return false;
    }
    int size = static_cast<int>(bodySize) + VEM_HEADER_SIZE;
    m.buf = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(size)));
    if (m.buf == nullptr) {
        vemerrno = VEME_NO_MEM;
        return false;
    }
    XDR x;
    xdrmem_create(&x, m.buf, static_cast<uint32_t>(size), XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = code;
    int ok = xdr_vemEncodeMsg(&x, body, &hdr, codec);
    m.len = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    if (!ok)
        vemerrno = VEME_XDR;
    return ok != 0;
}

// Sends the message and waits for its reply; the reply header's error word fails the call.
// The body length, with the body in *body (the caller frees it), or -1.
inline int exchange(vemHandle *h, const Message &m, int replyCode, vemHeader *reply, char **body)
{
    initVemHeader(reply);
    int n = callvemkd(h, m.buf, m.len, reply, body, replyCode);
    if (n < 0)
        return -1;
    if (reply->error != 0) {
        free(*body);
        *body = nullptr;
        vemerrno = reply->error;
        return -1;
    }
    return n;
}

// Decodes a reply body with its codec; false with error 3.
template <class R> bool decodeReply(char *body, vemHeader *reply, R *record, vemCodec codec)
{
    XDR x;
    xdrmem_create(&x, body, body != nullptr ? static_cast<uint32_t>(reply->length) : 0, XDR_DECODE);
    int ok = codec(&x, record, reply);
    XDR_DESTROY(&x);
    if (!ok)
        vemerrno = VEME_XDR;
    return ok != 0;
}

} // namespace vemreq

#endif
