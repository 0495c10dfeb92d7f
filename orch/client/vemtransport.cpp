// The kernel-daemon transport: one message out and one in over a handle's connection (plain
// or TLS), the request loop that waits for the expected reply under the handle lock, and the
// queue of messages that arrived unasked.
#include <cstdlib>
#include <cstring>

#include "base/net/chandeadline.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"

namespace
{

enum {
    kErrorReply = 110,
    kReleaseEvent = 26,
    kAllocEvent = 27,
    kContainerStateEvent = 51,
    kHostStateEvent = 52,
};

int writeAll(vemHandle *h, const char *data, int n)
{
    return streamWriteFix(vemclient::stream(h), data, n, vemclient::readTimeoutMs(h->conn));
}

// Every read of a reply, however the peer sends or stops, ends within the read time-out.
int readAll(vemHandle *h, char *data, int n)
{
    return streamReadFix(vemclient::stream(h), data, n, vemclient::readTimeoutMs(h->conn));
}

// Queues the event, which the queue then owns; 0, or -1 when it could not (the event freed).
int pushEvent(vemHandle *h, vemEvent ev)
{
    try {
        h->events.push_back(ev);
    } catch (...) {
        freeVemEvent(&ev);
        return -1;
    }
    return 0;
}

// callvemkd_helper with the wait for the message's start given.
int exchange(vemHandle *h, const char *msg, int len, vemHeader *hdr, char **body, int waitMs)
{
    if (h == nullptr || hdr == nullptr || body == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    *body = nullptr;
    std::lock_guard<std::recursive_mutex> io(h->io);
    if (msg != nullptr && len > 0) {
        if (writeAll(h, msg, len) != len) {
            vemerrno = VEME_SOCKET;
            return -1;
        }
        h->awaitingReply = 1;
        h->lastIo = vemNow_();
    }
    int ready = streamWaitData(vemclient::stream(h), waitMs);
    if (ready <= 0) {
        vemerrno = ready == 0 ? VEME_TIMEOUT : VEME_SOCKET;
        return -1;
    }
    char raw[VEM_HEADER_SIZE];
    if (readAll(h, raw, VEM_HEADER_SIZE) != VEM_HEADER_SIZE) {
        vemerrno = VEME_SOCKET;
        return -1;
    }
    XDR x;
    xdrmem_create(&x, raw, VEM_HEADER_SIZE, XDR_DECODE);
    int ok = xdr_vemHeader(&x, hdr);
    XDR_DESTROY(&x);
    if (!ok) {
        vemerrno = VEME_XDR;
        return -1;
    }
    if (hdr->length > 0) {
        // A length from the wire never sizes an allocation beyond the configured limit.
        if (hdr->length > vemclient::bodyLimit(h->maxBody)) {
            vemerrno = VEME_XDR;
            return -1;
        }
        // The buffer grows with the bytes that come, paced by them: a length alone costs
        // neither memory nor time.
        int rc = streamReadBody(vemclient::stream(h), hdr->length,
                                vemclient::readTimeoutMs(h->conn), body);
        if (rc != hdr->length) {
            vemerrno = rc == -2 ? VEME_NO_MEM : VEME_SOCKET;
            return -1;
        }
    }
    h->awaitingReply = 0;
    h->lastIo = vemNow_();
    return hdr->length > 0 ? hdr->length : 0;
}

} // namespace

int vemclient::bodyLimit(int maxBody)
{
    return maxBody > 0 ? maxBody : VEM_DEFAULT_MAX_BODY;
}

long long vemclient::requestBoundMs(const vemConnParams *c, int maxBody)
{
    // The send, the wait for the first message and its header each take at most the read
    // time-out; messages that come unasked are read only until the reply is due, one read
    // time-out after the send began; and the last body is paced by what arrives: its read
    // time-out and the floor rate's time for the largest body accepted.
    const long long read = readTimeoutMs(c);
    const long long body =
        (static_cast<long long>(bodyLimit(maxBody)) * 1000 + CHAN_FLOOR_RATE - 1) / CHAN_FLOOR_RATE;
    return 4 * read + body;
}

int vemclient::readNextBefore(vemHandle *h, std::chrono::steady_clock::time_point due,
                              vemHeader *hdr, char **body)
{
    // Checked on every message: a daemon that never lets the socket run dry must not put the
    // reply off beyond its bound.
    if (std::chrono::steady_clock::now() >= due) {
        if (body != nullptr)
            *body = nullptr;
        vemerrno = VEME_TIMEOUT;
        return -1;
    }
    return exchange(h, nullptr, 0, hdr, body, msLeftUntil(due));
}

extern "C" {

void initVemHeader(vemHeader *hdr)
{
    if (hdr == nullptr)
        return;
    memset(hdr, 0, sizeof *hdr);
    hdr->version = VEM_PROTOCOL_VERSION;
}

int callvemkd_helper(vemHandle *h, const char *msg, int len, vemHeader *hdr, char **body)
{
    return exchange(h, msg, len, hdr, body, h != nullptr ? vemclient::readTimeoutMs(h->conn) : 0);
}

int callvemkd(vemHandle *h, const char *msg, int len, vemHeader *hdr, char **body, int expectedCode)
{
    if (h == nullptr || hdr == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    if (body != nullptr)
        *body = nullptr;
    VemLockGuard hold(&h->lock);
    if (h->recovering) {
        vemerrno = VEME_RECOVERING;
        return -1;
    }
    // The listener may be reading a message: its turn ends within the read time-out.
    std::lock_guard<std::recursive_mutex> io(h->io);
    if (h->broken) {
        vemerrno = VEME_SOCKET;
        return -1;
    }
    // Messages that come unasked meanwhile never put the reply off beyond one read time-out.
    auto due = vemclient::replyDue(h);
    bool first = true;
    for (;;) {
        char *got = nullptr;
        int n = first ? callvemkd_helper(h, msg, len, hdr, &got)
                      : vemclient::readNextBefore(h, due, hdr, &got);
        first = false;
        if (n < 0) {
            // Anything but a clean header leaves the stream at an unknown place.
            h->broken = 1;
            return -1;
        }
        if (hdr->code == kErrorReply) {
            free(got);
            vemerrno = hdr->error;
            return -1;
        }
        if (hdr->code == expectedCode || (expectedCode == 71 && hdr->code == 205)) {
            if (body != nullptr)
                *body = got;
            else
                free(got);
            if (hdr->error == 0 || (hdr->error == 18 && expectedCode == 48))
                (void)queueOwnReleaseEvent(h, msg, len, expectedCode);
            return n;
        }
        queueVemEvent(h, hdr, got);
        free(got);
    }
}

int decodeVemEvent(vemHandle *h, vemEvent *ev, const vemHeader *hdr, char *body)
{
    if (h == nullptr || ev == nullptr || hdr == nullptr)
        return -1;
    XDR x;
    xdrmem_create(&x, body,
                  body != nullptr && hdr->length > 0 ? static_cast<uint32_t>(hdr->length) : 0,
                  XDR_DECODE);
    vemHeader copy = *hdr;
    ev->value = nullptr;
    switch (hdr->code) {
    case kAllocEvent:
        ev->type = 1;
        ev->value = xdr_vemAllocEventNew(&x, &copy);
        break;
    case kReleaseEvent:
        // The layout the handle registered for.
        if ((h->regFlags & 2) != 0) {
            ev->type = 6;
            ev->value = xdr_vemReleaseEventEx(&x, &copy);
        } else {
            ev->type = 2;
            ev->value = xdr_vemReleaseEvent(&x, &copy);
        }
        break;
    case kContainerStateEvent:
        ev->type = 3;
        ev->value = xdr_vemContainerStateEventNew(&x, &copy);
        break;
    case kHostStateEvent:
        ev->type = 4;
        ev->value = xdr_vemHostStateEventNew(&x, &copy);
        break;
    default:
        break;
    }
    XDR_DESTROY(&x);
    return ev->value != nullptr ? 0 : -1;
}

int queueVemEvent(vemHandle *h, const vemHeader *hdr, char *body)
{
    vemEvent ev{};
    if (decodeVemEvent(h, &ev, hdr, body) != 0)
        return -1;
    return pushEvent(h, ev);
}

int queueOwnReleaseEvent(vemHandle *h, const char *msg, int len, int replyCode)
{
    // Only a registered handle keeps a recovery record for these to correct.
    if (h == nullptr || h->handlers == nullptr || (replyCode != 11 && replyCode != 48))
        return 0;
    if (msg == nullptr || len < VEM_HEADER_SIZE)
        return -1;
    const bool ext = (h->regFlags & 2) != 0;
    auto *entry = static_cast<vemReleaseEntry *>(calloc(1, sizeof(vemReleaseEntry)));
    auto *rel = static_cast<vemReleaseEvent *>(calloc(1, sizeof(vemReleaseEvent)));
    void **slot = ext ? static_cast<void **>(calloc(1, sizeof(void *))) : nullptr;
    if (entry == nullptr || rel == nullptr || (ext && slot == nullptr)) {
        free(entry);
        free(rel);
        free(slot);
        return -1;
    }
    XDR x;
    xdrmem_create(&x, const_cast<char *>(msg) + VEM_HEADER_SIZE,
                  static_cast<uint32_t>(len - VEM_HEADER_SIZE), XDR_DECODE);
    vemHeader hdr{};
    initVemHeader(&hdr);
    bool ok = false;
    bool skip = false;
    if (replyCode == 11) {
        ok = xdr_vemString(&x, &entry->allocId) != 0;
        entry->kind = 1;
    } else {
        vemReleaseReq req{};
        ok = xdr_vemReleaseReq(&x, &req, &hdr) != 0;
        if (ok && (req.flags & 0x20) != 0) {
            skip = true;
        } else if (ok) {
            // The entry takes over the id and the pairs; the rest is freed with the request.
            entry->allocId = req.allocId;
            entry->pairCount = req.hostCount;
            entry->pairs = req.hosts;
            entry->kind = 0;
            req.allocId = nullptr;
            req.hosts = nullptr;
            req.hostCount = 0;
        }
        xdr_vemFree(reinterpret_cast<vemCodec>(xdr_vemReleaseReq), &req, &hdr);
    }
    XDR_DESTROY(&x);
    // The event owns the entry from here, so one free releases everything.
    rel->count = 1;
    if (ext) {
        slot[0] = entry;
        rel->entries = slot;
    } else {
        rel->entries = entry;
    }
    if (!ok || skip) {
        ext ? freeReleaseEventEx(rel) : freeReleaseEvent(rel);
        return ok ? 0 : -1;
    }
    return pushEvent(h, vemEvent{ext ? -2 : -1, rel});
}

int vemTakeEvent_(vemHandle *h, vemEvent *ev)
{
    if (h == nullptr || ev == nullptr)
        return -1;
    VemLockGuard hold(&h->lock);
    if (h->events.empty())
        return -1;
    *ev = h->events.front();
    h->events.pop_front();
    return 0;
}

void freeVemEvent(vemEvent *ev)
{
    if (ev == nullptr)
        return;
    switch (ev->type) {
    case 1:
        freeAllocEvent(static_cast<vemAllocEvent *>(ev->value));
        break;
    case 2:
    case 6:
    case -1:
    case -2:
        if (ev->type == 6 || ev->type == -2)
            freeReleaseEventEx(static_cast<vemReleaseEvent *>(ev->value));
        else
            freeReleaseEvent(static_cast<vemReleaseEvent *>(ev->value));
        break;
    case 3:
        freeContainerStateEvent(static_cast<vemContainerStateEvent *>(ev->value));
        break;
    case 4:
        freeHostStateEvent(static_cast<vemHostStateEvent *>(ev->value));
        break;
    default:
        free(ev->value);
        break;
    }
    ev->value = nullptr;
}
}
