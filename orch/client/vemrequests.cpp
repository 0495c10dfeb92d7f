// Container and host requests of the kernel daemon: list (sorted), start and signal
// containers, close or open a host, look a kernel parameter up, and ask for host information.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemrecfree.h"
#include "orch/client/vemreq_internal.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemsignal.h"

using namespace vemreq;

namespace
{

// Each request goes through the same steps: check the arguments, encode the body into a Message,
// send it and wait for the reply code (request code plus one), decode the reply and free its raw
// body. Start and signal requests can instead be queued while the handle is in chunk mode. Host
// information has a second path for recovery, which reads messages itself and sets events aside
// until its reply comes. Failures return -1 and leave the cause in vemerrno.
int specCodec(XDR *x, void *r, vemHeader *h)
{
    return xdr_vemContainerStartReq(x, static_cast<vemContainerStartReq **>(r), h);
}

// Takes the address of a record pointer, which starts null, so the caller must release the decoded
// record afterwards.
int startReplyCodec(XDR *x, void *r, vemHeader *h)
{
    return xdr_vemContainerStartReply(x, static_cast<vemContainerStartReply **>(r), h);
}

int signalCodec(XDR *x, void *r, vemHeader *h)
{
    return xdr_vemContainerSignalReq(x, static_cast<vemContainerSignalReq **>(r), h);
}

int boxCodec(XDR *x, void *r, vemHeader *h)
{
    return xdr_vemBoxedText(x, static_cast<vemBoxedText **>(r), h);
}

// In chunk mode the encoded request joins the thread's chunk instead of being sent.
bool queuedInChunk(vemHandle *h, Message &m, vemChunkDecoder decode, const void *tag, int replyCode,
                   int *result)
{
    if (!vem_inchunk(h))
        return false;
    *result = -1;
    // The result stays -1 even when queueing works: vemerrno 118 is what tells the caller that the
    // request was queued. The queue then owns the buffer, so release() keeps the destructor of m
    // from freeing it. When queueing fails, m still owns the buffer and frees it.
    if (chunkQueue(h, m.buf, m.len, decode, 118, tag, replyCode) == 0) {
        m.release();
        vemerrno = 118;
    }
    return true;
}

// Runs on a queued start's reply: the container id becomes the entry's result value, or the entry
// gets VEME_XDR.
int startDecoder(vemChunkEntry *e, vemHeader *hdr)
{
    XDR x;
    xdrmem_create(&x, e->replyBody, static_cast<uint32_t>(e->replyLength), XDR_DECODE);
    vemContainerStartReply *r = nullptr;
    int ok = xdr_vemContainerStartReply(&x, &r, hdr);
    XDR_DESTROY(&x);
    // The id is copied because the record is freed next. A missing id becomes "", so a null value
    // after a good decode can only mean that strdup failed.
    if (ok)
        e->result->value = strdup(r->containerId != nullptr ? r->containerId : "");
    freeContainerStartReply(r);
    if (!ok || e->result->value == nullptr) {
        e->result->error = VEME_XDR;
        return -1;
    }
    return 0;
}

// A soft limit of -1 passes and -2 is refused; only the soft value is looked at.
bool limitsValid(const vemActivitySpec *spec)
{
    for (const vemLimitPair &p : spec->limits)
        if (p.soft < -1)
            return false;
    return true;
}

// Returns the number of hosts and hands the decoded arrays to the caller, or returns -1. The
// recovery flag changes only how the reply is fetched; request and decoding are the same.
int hostInfo(vemHandle *h, vemHostQuery *query, vemHostInfoEntry **entries, char ***attrNames,
             bool recovery)
{
    if (h == nullptr || query == nullptr || entries == nullptr || attrNames == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // The host count starts at 0 and is found by walking to the null that ends the names, so two
    // names and a null give 2. A null list leaves it 0.
    vemHostInfoReq req{query->selector, 0, query->hostNames};
    while (req.hostNames != nullptr && req.hostNames[req.hostCount] != nullptr)
        req.hostCount++;
    Message m;
    if (!encode(m, 35, &req, vemCodecOf<xdr_vemHostInfoReq>, xdrsize_vemHostInfoReq(&req)))
        return -1;
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    if (recovery) {
        // Recovery keeps requests out itself: no lock, and every other message is an event.
        auto due = vemclient::replyDue(h);
        // The first pass sends the request and reads one message; later passes only read, all
        // against the one deadline taken before sending, so a stream of events can't extend the
        // wait.
        bool first = true;
        for (;;) {
            if ((first ? callvemkd_helper(h, m.buf, m.len, &reply, &body)
                       : vemclient::readNextBefore(h, due, &reply, &body)) < 0)
                return -1;
            first = false;
            if (reply.code == 36)
                break;
            // Any code but 36 is queued as an event. The body is then freed and nulled so that the
            // next read starts with no old pointer.
            queueVemEvent(h, &reply, body);
            free(body);
            body = nullptr;
        }
        // This path bypasses exchange(), so the reply's error word has to be checked here.
        if (reply.error != 0) {
            free(body);
            vemerrno = reply.error;
            return -1;
        }
    } else if (exchange(h, m, 36, &reply, &body) < 0) {
        return -1;
    }
    vemHostInfoReply r{};
    bool ok = decodeReply(body, &reply, &r, vemCodecOf<xdr_vemHostInfoReply>);
    free(body);
    if (!ok)
        return -1;
    *entries = r.entries;
    *attrNames = r.attrNames;
    return r.hostCount;
}

} // namespace

extern "C" {

// Has the signature qsort needs and passes the addresses of the two id fields on to
// compareIdByLength.
int compareContainerIds(const void *a, const void *b)
{
    return compareIdByLength(&static_cast<const vemContainerInfo *>(a)->id,
                             &static_cast<const vemContainerInfo *>(b)->id);
}

int vem_querycontainers(vemHandle *h, vemContainerList *list)
{
    if (h == nullptr || list == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    Message m;
    // The request has no body, so there is no codec and the size is 0: only the header is sent.
    if (!encode(m, 18, nullptr, nullptr, 0))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (exchange(h, m, 19, &reply, &body) < 0)
        return -1;
    // Whatever the caller's list held is overwritten without being freed; decoding starts from an
    // empty list.
    list->count = 0;
    list->items = nullptr;
    bool ok = decodeReply(body, &reply, list, vemCodecOf<xdr_vemContainerList>);
    free(body);
    if (!ok)
        return -1;
    // Zero or one item needs no sorting, and an empty list may have no array to pass.
    if (list->count > 1)
        qsort(list->items, static_cast<size_t>(list->count), sizeof(vemContainerInfo),
              compareContainerIds);
    return 0;
}

// Returns 0 with a new string in *containerId, which the caller frees. In chunk mode it returns -1
// with vemerrno 118 and leaves *containerId alone, as the id arrives later through startDecoder.
// text3 may be null.
int vem_startcontainer(vemHandle *h, vemContainerStartReq *req, char **containerId)
{
    if (h == nullptr || req == nullptr || req->text1 == nullptr || req->text2 == nullptr ||
        req->spec == nullptr || req->spec->command == nullptr || req->spec->command[0] == '\0' ||
        containerId == nullptr || !limitsValid(req->spec)) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // Only these fields travel: the rest of the caller's record never reaches the wire.
    vemContainerStartReq copy{};
    copy.text1 = req->text1;
    copy.text2 = req->text2;
    copy.text3 = req->text3;
    copy.spec = req->spec;
    copy.flags = req->flags;
    vemActivitySpec *spec = req->spec;
    // A named job controller, or flag bit 1, needs a positive wait period: 0 becomes 120, while 30
    // stays. This writes to the caller's own spec, which the copy shares, and must come before
    // encoding.
    if (spec->jobController != nullptr && spec->jobController[0] != '\0' &&
        spec->controlWaitPeriod <= 0)
        spec->controlWaitPeriod = 120;
    if ((copy.flags & 1) != 0 && spec->controlWaitPeriod <= 0)
        spec->controlWaitPeriod = 120;
    // The codec expects the address of a pointer to the record, hence the extra variable.
    vemContainerStartReq *body = &copy;
    Message m;
    if (!encode(m, 14, &body, specCodec, xdrsize_vemContainerStartReq(&copy)))
        return -1;
    int queued = 0;
    if (queuedInChunk(h, m, startDecoder, reinterpret_cast<const void *>(&vem_startcontainer), 15,
                      &queued))
        return queued;
    vemHeader reply;
    char *got = nullptr;
    if (exchange(h, m, 15, &reply, &got) < 0)
        return -1;
    vemContainerStartReply *r = nullptr;
    bool ok = decodeReply(got, &reply, &r, startReplyCodec);
    free(got);
    if (!ok)
        return -1;
    *containerId = r->containerId != nullptr ? strdup(r->containerId) : strdup("");
    // The record can go only after its id has been copied.
    freeContainerStartReply(r);
    if (*containerId == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    return 0;
}

int vem_signalcontainer(vemHandle *h, vemContainerSignalReq *req)
{
    if (h == nullptr || req == nullptr || req->containerId == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // The signal is converted to its wire number in a local copy, so the caller's request isn't
    // changed.
    vemContainerSignalReq copy{req->containerId, sigToWireNum(req->signal), req->flags};
    vemContainerSignalReq *body = &copy;
    Message m;
    if (!encode(m, 16, &body, signalCodec, xdrsize_vemContainerSignalReq(&copy)))
        return -1;
    int queued = 0;
    // There is no decoder, since a signal's reply carries no value for the caller.
    if (queuedInChunk(h, m, nullptr, reinterpret_cast<const void *>(&vem_signalcontainer), 17,
                      &queued))
        return queued;
    vemHeader reply;
    char *got = nullptr;
    if (exchange(h, m, 17, &reply, &got) < 0)
        return -1;
    vemBoxedText *box = nullptr;
    // The reply text is decoded only to check that it is well formed, then dropped.
    bool ok = decodeReply(got, &reply, &box, boxCodec);
    free(got);
    freeContainerSignalReply(box);
    return ok ? 0 : -1;
}

int vem_hostcontrol(vemHandle *h, vemHostCtl *ctl)
{
    if (h == nullptr || ctl == nullptr || ctl->host == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    Message m;
    if (!encode(m, 43, ctl, vemCodecOf<xdr_vemHostCtl>, xdrsize_vemHostCtl(ctl)))
        return -1;
    vemHeader reply;
    char *got = nullptr;
    int n = exchange(h, m, 44, &reply, &got);
    // Only the error word matters, so the body is freed undecoded. After an error reply exchange()
    // has already nulled it, and free(nullptr) does nothing.
    free(got);
    return n < 0 ? -1 : 0;
}

int vem_getparams(vemHandle *h, const char *name, vemParamEntry **entries)
{
    if (h == nullptr || entries == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // Codecs take non-const pointers because they serve both directions; encoding only reads the
    // text.
    char *text = const_cast<char *>(name);
    Message m;
    // Without captures the lambda converts to the plain function pointer that encode() takes.
    auto stringCodec = [](XDR *x, void *r, vemHeader *) {
        return xdr_vemString(x, static_cast<char **>(r));
    };
    if (!encode(m, 49, &text, stringCodec, xdrsize_vemString(name)))
        return -1;
    vemHeader reply;
    char *got = nullptr;
    if (exchange(h, m, 50, &reply, &got) < 0)
        return -1;
    vemParamList list{};
    bool ok = decodeReply(got, &reply, &list, vemCodecOf<xdr_vemParamList>);
    free(got);
    if (!ok)
        return -1;
    *entries = list.items;
    return list.count;
}

// The ordinary call, going through the request loop.
int vem_gethostinfo(vemHandle *h, vemHostQuery *query, vemHostInfoEntry **entries,
                    char ***attrNames)
{
    return hostInfo(h, query, entries, attrNames, false);
}

// The same query for use during recovery, when the request loop is bypassed.
int getHostInfo(vemHandle *h, vemHostQuery *query, vemHostInfoEntry **entries, char ***attrNames)
{
    return hostInfo(h, query, entries, attrNames, true);
}
}
