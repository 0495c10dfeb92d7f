// Registration with the kernel daemon, reading and dispatching events, and the listener thread
// with its keep-alives and its hand-over to recovery.
#include "orch/client/vemevents.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemlogger.h"
#include "orch/foundation/vemalloc.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"

namespace
{

// Registering stores the daemon's view of the client on the handle and, when handlers were given,
// starts a listener thread. That thread takes queued events before reading the socket, hands each
// to dispatchVemEvent, which calls the handler and may update the client's backup copy, and probes
// a silent connection with keep-alives until it must call recover. h->lock covers the queue, the
// registration and the closing and recovering states; h->io covers the stream. Waiting for data
// holds neither, so requests can go on. Without handlers the program calls vem_waitevent and
// readVemEvent itself.
enum {
    kRegister = 4,
    kRegisterReply = 5,
    kRegisterEx = 129,
    kKeepAlive = 106,
    kKeepAliveReply = 107,
    kLimitMax = 35791394,
};

// Null selects the system time. It is atomic because the listener thread may read it while another
// thread sets it.
std::atomic<time_t (*)(void)> clockHook{nullptr};

int fail(int err)
{
    vemerrno = err;
    return -1;
}

// The handler table is freed by hand and cleared before the codec walks the record, since
// vem_register3 attached it and it did not come from decoding.
void freeRegistration(vemRegisterReq *r)
{
    if (r == nullptr)
        return;
    free(r->handlers);
    r->handlers = nullptr;
    xdr_vemFree(vemCodecOf<xdr_vemRegisterReq>, r, nullptr);
    free(r);
}

int regElem(XDR *x, void *r, vemHeader *h, void *)
{
    return xdr_vemRegisterReq(x, static_cast<vemRegisterReq *>(r), h);
}

// The reply of a registration: the record as the daemon keeps it, allocations, containers and,
// from version 4, the pending releases. 0, or -1 with nothing left allocated.
int decodeRegisterReply(char *body, const vemHeader &reply, int code, vemRegisterReq *reg,
                        vemAllocInfoList *allocs, vemContainerList *containers,
                        vemPendingReleases *pending)
{
    vemHeader hdr = reply;
    XDR x;
    xdrmem_create(&x, body, body != nullptr ? static_cast<uint32_t>(reply.length) : 0, XDR_DECODE);
    // Cleared before decoding, so that a failure in an early record leaves the later ones empty
    // for the frees below. The caller must pass reg already zeroed.
    memset(allocs, 0, sizeof *allocs);
    memset(containers, 0, sizeof *containers);
    if (pending != nullptr)
        memset(pending, 0, sizeof *pending);
    // The records follow one another in the body, so this order is part of the format; each starts
    // where the one before ended.
    bool ok = xdr_vemLenRecord(&x, reg, &hdr, regElem, nullptr) &&
              xdr_vemLenRecord(&x, allocs, &hdr, vemElemOf<xdr_vemAllocInfoList>, nullptr) &&
              xdr_vemLenRecord(&x, containers, &hdr, vemElemOf<xdr_vemContainerList>, nullptr);
    // An older daemon sends no pending releases, and the caller's list then stays empty. The
    // request code decides the layout, here and in the free below.
    if (ok && pending != nullptr && reply.version >= 4)
        ok = xdr_vemLenRecord(&x, pending, &hdr,
                              code == kRegisterEx ? vemElemOf<xdr_vemPendingReleasesEx>
                                                  : vemElemOf<xdr_vemPendingReleases>,
                              nullptr);
    XDR_DESTROY(&x);
    if (ok)
        return 0;
    // Releases the contents of reg but not reg itself, which vem_register3 then frees.
    xdr_vemFree(vemCodecOf<xdr_vemRegisterReq>, reg, &hdr);
    xdr_vemFree(vemCodecOf<xdr_vemAllocInfoList>, allocs, &hdr);
    xdr_vemFree(vemCodecOf<xdr_vemContainerList>, containers, &hdr);
    if (pending != nullptr)
        xdr_vemFree(code == kRegisterEx ? vemCodecOf<xdr_vemPendingReleasesEx>
                                        : vemCodecOf<xdr_vemPendingReleases>,
                    pending, &hdr);
    return -1;
}

int writeAll(vemHandle *h, const char *data, int n)
{
    return streamWriteFix(vemclient::stream(h), data, n, vemclient::readTimeoutMs(h->conn));
}

// A message's bytes within the read time-out; closing the handle ends the read early.
int readAll(vemHandle *h, char *data, int n)
{
    return streamReadFix(vemclient::stream(h), data, n, vemclient::readTimeoutMs(h->conn),
                         &h->closing);
}

// A limit of zero or less on the handle means the default.
int maxBody(const vemHandle *h)
{
    return h->maxBody > 0 ? h->maxBody : VEM_DEFAULT_MAX_BODY;
}

// Returns null both for a type it does not know and for a body that does not decode; readEventBody
// reports either as VEME_XDR.
void *decodeEventBody(vemHandle *h, int type, char *body, int length, vemHeader *hdr)
{
    XDR x;
    xdrmem_create(&x, body, static_cast<uint32_t>(length), XDR_DECODE);
    void *value = nullptr;
    switch (type) {
    case 1:
        value = xdr_vemAllocEventNew(&x, hdr);
        break;
    case 2:
        value = xdr_vemReleaseEvent(&x, hdr);
        break;
    case 6:
        value = xdr_vemReleaseEventEx(&x, hdr);
        break;
    case 3:
        value = xdr_vemContainerStateEventNew(&x, hdr);
        break;
    case 4:
        value = xdr_vemHostStateEventNew(&x, hdr);
        break;
    case 7:
        value = xdr_vemEvent210(&x, hdr);
        break;
    default:
        break;
    }
    XDR_DESTROY(&x);
    (void)h;
    return value;
}

// The body-less keep-alive; true when all 28 bytes went out.
bool sendKeepAlive(vemHandle *h)
{
    char msg[VEM_HEADER_SIZE];
    XDR x;
    xdrmem_create(&x, msg, sizeof msg, XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = kKeepAlive;
    int ok = xdr_vemEncodeMsg(&x, nullptr, &hdr, nullptr);
    XDR_DESTROY(&x);
    // Held for the write, so that the keep-alive cannot land inside another thread's message. The
    // listener already holds h->lock when it calls this, so the order of the locks is h->lock
    // first, then h->io.
    std::lock_guard<std::recursive_mutex> io(h->io);
    return ok && writeAll(h, msg, VEM_HEADER_SIZE) == VEM_HEADER_SIZE;
}

int readTimeoutSecs(const vemHandle *h)
{
    // Whole seconds, rounded down: 2500 ms counts as 2.
    return vemclient::readTimeoutMs(h->conn) / 1000;
}

// Whether a message has begun to arrive within ms. The session is looked at under the io lock;
// the wait on the socket is not, so requests go on meanwhile.
bool dataWithin(vemHandle *h, int ms)
{
    // The steady clock keeps the wait unaffected when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        QZ_SOCKET s;
        {
            std::lock_guard<std::recursive_mutex> io(h->io);
            // A broken connection also answers true, so that the caller goes on to the read and
            // gets the error at once. The stream is asked before the socket, because under TLS
            // bytes already taken off the socket would not show in a socket wait.
            if (h->broken || streamWaitData(vemclient::stream(h), 0) != 0)
                return true;
            s = h->sock;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || h->closing)
            return false;
        // A readable socket is not yet an answer: the loop asks the stream again, with the time
        // that is left, since another thread may have taken the bytes.
        if (sockWaitRead(s, static_cast<int>(left)) <= 0)
            return false;
    }
}

// The header and body of one message, the stream already held.
int readEventBody(vemHandle *h, vemEvent *ev)
{
    char raw[VEM_HEADER_SIZE];
    if (readAll(h, raw, VEM_HEADER_SIZE) != VEM_HEADER_SIZE)
        return fail(VEME_SOCKET);
    // A complete header proves that the daemon is alive, whatever its code, so the silence is
    // measured anew and an outstanding keep-alive counts as answered.
    h->lastIo = vemNow_();
    h->awaitingReply = 0;
    vemHeader hdr;
    XDR x;
    xdrmem_create(&x, raw, VEM_HEADER_SIZE, XDR_DECODE);
    int ok = xdr_vemHeader(&x, &hdr);
    XDR_DESTROY(&x);
    if (!ok)
        return fail(VEME_XDR);
    int type;
    switch (hdr.code) {
    case 26:
        // Code 26 has two layouts under one number. The flag set by registering with code 129
        // tells them apart.
        type = (h->regFlags & 2) != 0 ? 6 : 2;
        break;
    case 27:
        type = 1;
        break;
    case 51:
        type = 3;
        break;
    case 52:
        type = 4;
        break;
    case 210:
        type = 7;
        break;
    case kKeepAliveReply:
        // Marks a keep-alive reply for the caller and does not reach ev->type; in
        // dispatchVemEvent, -2 means something else, a release by the client itself.
        type = -2;
        break;
    default:
        return fail(VEME_BAD_MSG);
    }
    // Checked before any of the body is read. The unread body leaves the stream out of step, which
    // is why readEventMessage then marks the connection broken.
    if (hdr.length > maxBody(h))
        return fail(VEME_XDR);
    char *body = nullptr;
    if (hdr.length > 0) {
        // Grown with the bytes that come and paced by them, not sized by the header.
        int rc = streamReadBody(vemclient::stream(h), hdr.length, vemclient::readTimeoutMs(h->conn),
                                &body, &h->closing);
        if (rc != hdr.length)
            return fail(rc == -2 ? VEME_NO_MEM : VEME_SOCKET);
    }
    // A keep-alive reply's body, if any, is read so that the stream stays in step.
    if (type == -2) {
        free(body);
        return -2;
    }
    ev->type = type;
    // An event without a body is delivered with a null value, so handlers must be ready for null.
    if (body != nullptr) {
        ev->value = decodeEventBody(h, type, body, hdr.length, &hdr);
        free(body);
        if (ev->value == nullptr) {
            // Back to an empty event, so that the caller does not dispatch a type without its
            // record.
            ev->type = 0;
            return fail(VEME_XDR);
        }
    }
    return 0;
}

// Reads one message under the io lock: 0 with an event, -2 for a keep-alive reply, 1 when
// onlyWhenReady and nothing has arrived, -1 with vemerrno. A message cut part-way leaves the
// connection broken.
int readEventMessage(vemHandle *h, vemEvent *ev, bool onlyWhenReady)
{
    std::lock_guard<std::recursive_mutex> io(h->io);
    if (h->broken)
        return fail(VEME_SOCKET);
    // Asked again under the lock, because a request on another thread may have read the message
    // since dataWithin saw it. Without this the read would wait for nothing until its time-out,
    // and the connection would count as lost.
    if (onlyWhenReady && streamWaitData(vemclient::stream(h), 0) == 0)
        return 1;
    int rc = readEventBody(h, ev);
    // After a failure it is unknown where the next message starts, so the stream cannot be used
    // again as it is.
    if (rc == -1)
        h->broken = 1;
    return rc;
}

} // namespace

time_t vemNow_()
{
    time_t (*hook)(void) = clockHook.load();
    return hook != nullptr ? hook() : time(nullptr);
}

// h->handlers points into the registration and is freed with it, so both pointers are cleared
// together. The callers in vem_register3 hold h->lock.
void vemDropRegistration_(vemHandle *h)
{
    if (h == nullptr)
        return;
    freeRegistration(h->registration);
    h->registration = nullptr;
    h->handlers = nullptr;
    delete h->recoverData;
    h->recoverData = nullptr;
}

extern "C" {

void vemSetClockForTests_(time_t (*now)(void))
{
    clockHook = now;
}

// Sends the registration, decodes the reply into the caller's lists, keeps the daemon's record on
// the handle and starts the listener if req has handlers. A null pending leaves that part of the
// reply unread.
int vem_register3(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                  vemContainerList *containers, vemPendingReleases *pending, int code)
{
    if (h == nullptr || req == nullptr || allocs == nullptr || containers == nullptr ||
        (code != kRegister && code != kRegisterEx))
        return fail(VEME_BAD_ARGS);
    {
        VemLockGuard hold(&h->lock);
        // A handle carries one registration at a time; the old one must be dropped before a new
        // one is made.
        if (h->registration != nullptr)
            return fail(VEME_BAD_ARGS);
    }
    // The limit is looked at only when flag 2 is set.
    if ((req->flags & 2) != 0 && (req->limit < 0 || req->limit > kLimitMax))
        return fail(VEME_BAD_RANGE);
    // A listener left from an ended registration has been told to stop: wait for it.
    if (h->listener != nullptr) {
        threadJoin(h->listener, nullptr);
        h->listener = nullptr;
    }
    // Follows the join, as the old thread could still have been working on this copy.
    delete h->recoverData;
    h->recoverData = nullptr;
    // Set before the request goes out, so that a code 26 read after it is decoded in the long
    // layout.
    if (code == kRegisterEx)
        h->regFlags |= 2;
    long long size = static_cast<long long>(xdrsize_vemRegisterReq(req)) + VEM_HEADER_SIZE;
    char *msg = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(size)));
    if (msg == nullptr)
        return fail(VEME_NO_MEM);
    XDR x;
    xdrmem_create(&x, msg, static_cast<uint32_t>(size), XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = code;
    int ok = xdr_vemEncodeMsg(&x, req, &hdr, vemCodecOf<xdr_vemRegisterReq>);
    // The number of bytes really written is what gets sent, not the size reserved.
    int len = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    if (!ok) {
        free(msg);
        return fail(VEME_XDR);
    }
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    int n = callvemkd(h, msg, len, &reply, &body, kRegisterReply);
    free(msg);
    if (n < 0)
        return -1;
    if (reply.error != 0) {
        free(body);
        return fail(reply.error);
    }
    // Must come zeroed: decodeRegisterReply clears the lists before decoding, but not this record.
    auto *reg =
        static_cast<vemRegisterReq *>(logCalloc(1, sizeof(vemRegisterReq), "vem_register3"));
    if (reg == nullptr) {
        free(body);
        return fail(VEME_NO_MEM);
    }
    int rc = decodeRegisterReply(body, reply, code, reg, allocs, containers, pending);
    free(body);
    if (rc != 0) {
        // The contents were already released by decodeRegisterReply, so plain free is enough here,
        // while the later failures need freeRegistration.
        free(reg);
        return fail(VEME_XDR);
    }
    const auto *given = static_cast<const vemEventHandlers *>(req->handlers);
    if (given != nullptr) {
        // Copied, so the caller's table may go away after the call.
        auto *copy = static_cast<vemEventHandlers *>(vemCalloc_(1, sizeof(vemEventHandlers)));
        if (copy == nullptr) {
            freeRegistration(reg);
            return fail(VEME_NO_MEM);
        }
        *copy = *given;
        // The short registration gets its releases as type 2 and the long one as type 6, so this
        // handler has no use here. The type 7 handler is likewise kept only if flag 8 was asked
        // for.
        if (code != kRegisterEx)
            copy->onReleaseEx = nullptr;
        if ((req->flags & 8) == 0)
            copy->onType7 = nullptr;
        reg->handlers = copy;
    }
    // A caller that gave no name gets the one in the daemon's reply, as a heap copy in req.
    if (req->name == nullptr && reg->name != nullptr &&
        (req->name = strdup(reg->name)) == nullptr) {
        freeRegistration(reg);
        return fail(VEME_NO_MEM);
    }
    {
        VemLockGuard hold(&h->lock);
        h->registration = reg;
        h->handlers = reg->handlers;
        // No handlers means no listener and no backup copy: the program reads its events itself.
        if (reg->handlers == nullptr)
            return 0;
        // Reset before the thread starts, because eventListener returns at once when it finds this
        // set.
        h->closing = 0;
    }
    h->recoverData = new (std::nothrow) vemRecoverData;
    // The backup copy has to be ready before the listener runs, since the first event may already
    // change it.
    if (h->recoverData == nullptr || initRecoverData(h, allocs, containers) != 0) {
        VemLockGuard hold(&h->lock);
        vemDropRegistration_(h);
        return fail(VEME_NO_MEM);
    }
    if (threadCreate(&h->listener, eventListener, h) != 0) {
        h->listener = nullptr;
        // Takes back what was stored above, so that the handle can be registered again.
        VemLockGuard hold(&h->lock);
        vemDropRegistration_(h);
        return fail(VEME_THREAD);
    }
    return 0;
}

int vem_registerEx(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                   vemContainerList *containers, vemPendingReleases *pending)
{
    return vem_register3(h, req, allocs, containers, pending, kRegisterEx);
}

int vem_register2(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                  vemContainerList *containers, vemPendingReleases *pending)
{
    return vem_register3(h, req, allocs, containers, pending, kRegister);
}

int vem_register(vemHandle *h, vemRegisterReq *req, vemAllocInfoList *allocs,
                 vemContainerList *containers)
{
    return vem_register3(h, req, allocs, containers, nullptr, kRegister);
}

// Returns 1 when an event is queued or the stream has something to read, 0 when the time runs out,
// and -1 for a null handle. A 1 can also stand for a broken connection or a keep-alive reply,
// which show up in the read that follows.
int vem_waitevent(vemHandle *h, int timeoutMs)
{
    if (h == nullptr)
        return fail(VEME_BAD_ARGS);
    {
        VemLockGuard hold(&h->lock);
        // Queued events have already left the socket, so waiting there would miss them.
        if (!h->events.empty())
            return 1;
    }
    // No wait without bound: a negative time-out takes the handle's read time-out.
    int ms = timeoutMs >= 0 ? timeoutMs : vemclient::readTimeoutMs(h->conn);
    return dataWithin(h, ms) ? 1 : 0;
}

// Returns 0 with an event whose value the caller must free, -2 for a keep-alive reply with the
// event left empty, or -1.
int readVemEvent(vemHandle *h, vemEvent *ev)
{
    if (h == nullptr || ev == nullptr)
        return fail(VEME_BAD_ARGS);
    ev->type = 0;
    ev->value = nullptr;
    {
        VemLockGuard hold(&h->lock);
        if (!h->events.empty()) {
            *ev = h->events.front();
            h->events.pop_front();
            return 0;
        }
    }
    // Blocks for up to the read time-out, and a time-out here counts as a failed read that marks
    // the connection broken. Callers that can't be sure of data should use vem_waitevent first.
    return readEventMessage(h, ev, false);
}

// The client's copy is changed under the handle lock, so that whoever reads it sees it whole;
// the handlers run without it.
int dispatchVemEvent(vemHandle *h, int type, void *record)
{
    if (h == nullptr)
        return -1;
    vemEventHandlers slots{};
    {
        VemLockGuard hold(&h->lock);
        if (h->registration == nullptr || h->handlers == nullptr)
            return -1;
        // A copy, so that the handlers can be called after the lock is let go.
        slots = *static_cast<vemEventHandlers *>(h->handlers);
    }
    switch (type) {
    case 1:
        // The handler runs first and the backup copy follows from the same record, so a handler
        // must not free or keep it; the listener frees it after the dispatch.
        if (slots.onAllocation != nullptr)
            slots.onAllocation(static_cast<vemAllocEvent *>(record));
        if (record != nullptr) {
            VemLockGuard hold(&h->lock);
            addAllocBackup(h, static_cast<vemAllocEvent *>(record));
        }
        break;
    case 2:
        // Releases of types 2 and 6 go to the handler alone; the backup copy is not changed here.
        if (slots.onRelease != nullptr)
            slots.onRelease(static_cast<vemReleaseEvent *>(record));
        break;
    case 3:
        if (slots.onContainerState != nullptr)
            slots.onContainerState(static_cast<vemContainerStateEvent *>(record));
        if (record != nullptr) {
            VemLockGuard hold(&h->lock);
            containerStateChgBackup(h, static_cast<vemContainerStateEvent *>(record));
        }
        break;
    case 4:
        if (slots.onHostState != nullptr)
            slots.onHostState(static_cast<vemHostStateEvent *>(record));
        if (record != nullptr) {
            VemLockGuard hold(&h->lock);
            hostStateChgBackup(h, static_cast<vemHostStateEvent *>(record));
        }
        break;
    case 6:
        if (slots.onReleaseEx != nullptr)
            slots.onReleaseEx(static_cast<vemReleaseEvent *>(record));
        break;
    case 7:
        if (slots.onType7 != nullptr)
            slots.onType7(static_cast<int *>(record));
        break;
    case -1:
    case -2:
        // The client's own releases, queued by queueOwnReleaseEvent, change the backup copy
        // without calling a handler.
        if (record != nullptr) {
            VemLockGuard hold(&h->lock);
            applyOwnRelease(h, static_cast<vemReleaseEvent *>(record), type == -2);
        }
        break;
    default:
        break;
    }
    return 0;
}

unsigned eventListener(void *handle)
{
    auto *h = static_cast<vemHandle *>(handle);
    std::string name;
    vemEventHandlers slots{};
    {
        VemLockGuard hold(&h->lock);
        if (h->closing || h->handlers == nullptr)
            return 0;
        // Handlers and name are copied once, so the disconnect and reconnect calls below do not
        // depend on the registration still being there.
        slots = *static_cast<vemEventHandlers *>(h->handlers);
        if (h->registration->name != nullptr)
            name = h->registration->name;
        // The silence is counted from the start of the thread, not from some earlier exchange.
        h->lastIo = vemNow_();
        h->awaitingReply = 0;
    }
    for (;;) {
        vemEvent ev{};
        bool queued = false;
        {
            VemLockGuard hold(&h->lock);
            if (h->closing)
                return 0;
            // One event per pass, with the lock released before dispatching, since
            // dispatchVemEvent takes it again and handlers may run long.
            if (!h->events.empty()) {
                ev = h->events.front();
                h->events.pop_front();
                queued = true;
            }
        }
        if (queued) {
            dispatchVemEvent(h, ev.type, ev.value);
            freeVemEvent(&ev);
            continue;
        }
        // The wait and the read run outside the handle lock: requests go on meanwhile, and a
        // message that stops part-way costs at most the read time-out.
        bool lost = false;
        // Waiting in slices of one second bounds how long a quiet connection can delay noticing
        // that the handle is closing or that a keep-alive is due.
        if (dataWithin(h, 1000)) {
            if (h->closing)
                return 0;
            int rc = readEventMessage(h, &ev, true);
            if (rc == 0) {
                dispatchVemEvent(h, ev.type, ev.value);
                freeVemEvent(&ev);
                continue;
            }
            // Nothing yet (a request took it, or it was no data), or a keep-alive reply.
            if (rc == 1 || rc == -2)
                continue;
            lost = true;
        }
        mutexLock(&h->lock);
        if (h->closing) {
            mutexUnlock(&h->lock);
            return 0;
        }
        if (!lost) {
            // With a read time-out of 30 s, 30 s of silence send a keep-alive and restart the
            // count. Another 30 s without a message find awaitingReply still set and go on to
            // recovery, about 60 s after the last sign of life.
            if (vemNow_() - h->lastIo < readTimeoutSecs(h)) {
                mutexUnlock(&h->lock);
                continue;
            }
            if (!h->awaitingReply && sendKeepAlive(h)) {
                h->lastIo = vemNow_();
                h->awaitingReply = 1;
                mutexUnlock(&h->lock);
                continue;
            }
        }
        // Here the connection is lost: a failed or cut read, or a keep-alive that went
        // unanswered for a whole read time-out or could not be sent.
        h->recovering = 1;
        mutexUnlock(&h->lock);
        // Called without the lock, so the handler may use the handle.
        if (slots.onDisconnect != nullptr)
            slots.onDisconnect(name.c_str());
        int result = recover(h);
        bool closing;
        {
            VemLockGuard hold(&h->lock);
            h->recovering = 0;
            closing = h->closing != 0;
            // The time spent in recovery must not count as silence on the new connection.
            h->lastIo = vemNow_();
            h->awaitingReply = 0;
        }
        // Closing comes before the result: a handle closed during recovery ends the thread without
        // a further handler call.
        if (closing)
            return 0;
        if (result != 0) {
            if (slots.onRecoverFailed != nullptr)
                slots.onRecoverFailed(name.c_str(), result);
            // Failed recovery ends the thread, so no more events are dispatched from it.
            return 0;
        }
        if (slots.onReconnect != nullptr)
            slots.onReconnect(name.c_str());
    }
}
}
