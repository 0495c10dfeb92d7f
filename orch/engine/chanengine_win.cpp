// The channel engine's Windows half: overlapped sockets on one completion port, listeners
// that accept through AcceptEx, synchronous and asynchronous opens, and the worker thread that
// runs all socket I/O and reports to the polling thread through the in-queue.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/net/sockaddr.h"
#include "base/net/sockplat.h"
#include "orch/engine/chanengine_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/net/clientchan.h"
#include "orch/net/clientchan_plat.h"
#include "orch/net/tls.h"
#include "orch/net/tlsmem.h"

// Sockets are driven by one worker thread waiting on one completion port. Callers hand it work
// through the out-queue and it answers through the in-queue, so the reads and writes of a started
// context are run by the worker alone. An accepted socket goes to the in-queue, gets a channel in
// _chanAccept_ and comes back as a start operation that posts the first read; sends wait in
// pending until the write context is idle. A close shuts the socket first, and the context is
// freed once its posted I/O has ended. Opening or listening needs a successful chanInit first.
struct chanIoCtx {
    OVERLAPPED ov;
    char *buf; // the buffer being written
    // With done, the progress of a write: the bytes from done up to total are still to go out.
    // Both are set back to 0 before the next buffer is taken.
    int total;
    WSABUF target;
    WSABUF raw;
    int done;
    // A CHAN_IO value that also tells who holds this struct: under ACCEPT, READ or WRITE the
    // system may still use ov and the buffers, so it must not be freed; under IDLE or DEAD it may
    // be.
    int op;
    // The socket an outstanding AcceptEx will fill, owned here until inQueueMsgAccept takes it;
    // INVALID_SOCKET otherwise.
    SOCKET acceptSock;
    int cleared;
    chanMsgAssembly msg; // the message being read, with its 28-byte header area
    char *rawBuf;        // TLS: raw bytes from the socket
    // Room for the two address areas AcceptEx writes, local then remote: 2 * 144 = 288 bytes.
    char acceptBuf[288];
};

namespace
{

// Bytes asked for by one TLS read. A TLS record can be larger, so it may take several reads before
// the session yields any plaintext.
constexpr int rawSize = 1024;
// AcceptEx wants each address area 16 bytes larger than the largest address: 128 for a
// sockaddr_storage plus 16 is 144.
constexpr DWORD acceptAddrSize = 144;
// Longest sleep on the port before the out-queue and the accept retries are looked at again.
// Queueing an operation does not wake the port, so an idle worker picks up a send within about 5
// ms.
constexpr DWORD workerWaitMs = 5;

HANDLE iocp = nullptr;
HANDLE worker = nullptr;
// Both pointers are fetched at run time by lookupAcceptEx and stay null until the first listener
// is made.
LPFN_ACCEPTEX acceptEx = nullptr;
LPFN_GETACCEPTEXSOCKADDRS getAcceptExSockaddrs = nullptr;
int lookupOnce = 0;
vemCritSec lookupLock;
// Contexts tied to the port. ctxLock guards the list because caller threads add to it when they
// listen or open, while the worker adds on accept and removes on free.
dlist *ctxList = nullptr;
vemCritSec ctxLock;

// Listeners whose next accept could not be posted; the worker tries again each round.
std::vector<PER_SOCKET_CONTEXT *> acceptRetries;

// The buffer must hold at least 64 bytes.
const char *text(const struct sockaddr *sa, char *buf)
{
    return sockPeerText(sa, buf, 64);
}

// A null I/O context counts as ended: a listener has no write context, and an accepted socket has
// neither until startReads.
bool idleOrDead(const chanIoCtx *io)
{
    return io == nullptr || io->op == CHAN_IO_IDLE || io->op == CHAN_IO_DEAD;
}

// Memory comes zeroed, so a context that was only partly set up can still go through IOCtxtFree.
chanIoCtx *IOCtxtAlloc(int op)
{
    auto *io = static_cast<chanIoCtx *>(calloc(1, sizeof(chanIoCtx)));
    if (io == nullptr) {
        vem_log(LOG_ERR, "%s: HeapAlloc failed: %d", "IOCtxtAlloc()",
                static_cast<int>(GetLastError()));
        return nullptr;
    }
    io->op = op;
    // Zero is not INVALID_SOCKET: without this line IOCtxtFree would try to close handle 0.
    io->acceptSock = INVALID_SOCKET;
    chanMsgReset_(&io->msg);
    return io;
}

// No operation may be outstanding, since the system would go on writing to the freed OVERLAPPED
// and buffers.
void IOCtxtFree(chanIoCtx *io)
{
    if (io == nullptr)
        return;
    free(io->buf);
    chanMsgReset_(&io->msg);
    free(io->rawBuf);
    if (io->acceptSock != INVALID_SOCKET)
        closesocket(io->acceptSock);
    free(io);
}

// On failure the socket stays with the caller, who must close it. The read and write contexts stay
// null here and are made later, when the socket's role is known.
PER_SOCKET_CONTEXT *CtxtAllocate(SOCKET s)
{
    auto *ctx = static_cast<PER_SOCKET_CONTEXT *>(calloc(1, sizeof(PER_SOCKET_CONTEXT)));
    if (ctx != nullptr)
        ctx->pending = dlistCreate("pending");
    if (ctx == nullptr || ctx->pending == nullptr) {
        vem_log(LOG_ERR, "HeapAlloc PER_SOCKET_CONTEXT Failed: %d",
                static_cast<int>(GetLastError()));
        free(ctx);
        return nullptr;
    }
    ctx->sock = s;
    return ctx;
}

// Neither closes the socket nor takes the context off the global list; whoever calls this has
// dealt with both, or never got that far.
void CtxtFree(PER_SOCKET_CONTEXT *ctx)
{
    // The cast holds because links is the first member of chanQueueItem, so the list element and
    // the item share an address.
    while (auto *item = reinterpret_cast<chanQueueItem *>(dlistPopHead(ctx->pending)))
        chanQueueItemFree_(item);
    dlistDestroy(ctx->pending, nullptr);
    IOCtxtFree(ctx->readCtx);
    IOCtxtFree(ctx->writeCtx);
    free(ctx);
}

// Closing also makes outstanding operations complete with a failure, and those completions are
// what later lets checkAndFreeContext free the context.
void closeCtxSocket(PER_SOCKET_CONTEXT *ctx)
{
    if (ctx->sock == INVALID_SOCKET)
        return;
    // An outgoing socket may hold a port of the configured range, which a bare closesocket would
    // not give back.
    if (ctx->outgoing)
        chanCloseSocket_(ctx->sock);
    else
        closesocket(ctx->sock);
    // Makes a second call do nothing; the system may already have given the old handle value to
    // another socket.
    ctx->sock = INVALID_SOCKET;
}

// Associates the context's socket with the completion port and lists the context.
bool associate(PER_SOCKET_CONTEXT *ctx)
{
    // The context's address is the completion key that WorkerThread casts back, so the context
    // must stay where it is for as long as a completion can arrive.
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(ctx->sock), iocp,
                               reinterpret_cast<ULONG_PTR>(ctx), 0) == nullptr) {
        vem_log(LOG_ERR, "CreateIoCompletionPort: %d", static_cast<int>(GetLastError()));
        return false;
    }
    VemLockGuard hold(&ctxLock);
    dlistAppend(ctxList, &ctx->links);
    // Tells checkAndFreeContext that there is a list entry to remove; a context that never reached
    // the port has none.
    ctx->inList = 1;
    CHAN_TRACE("UpdateCompletionPort: Socket(%d) added to IOCP", static_cast<int>(ctx->sock));
    return true;
}

// On null the socket is still open and still the caller's to close.
PER_SOCKET_CONTEXT *UpdateCompletionPort(SOCKET s)
{
    PER_SOCKET_CONTEXT *ctx = CtxtAllocate(s);
    if (ctx == nullptr)
        return nullptr;
    if (!associate(ctx)) {
        // Nothing has been posted on the socket yet, so the context can go directly without
        // waiting for completions.
        CtxtFree(ctx);
        return nullptr;
    }
    return ctx;
}

// Reports a broken connection to the polling thread. After a close the channel has no use for an
// error, so a closed context reports nothing.
void errorEvent(PER_SOCKET_CONTEXT *ctx)
{
    if (!ctx->closed)
        chanInQueue_(CHAN_IN_ERROR, nullptr, 0, ctx, ctx->chan);
}

// A closed context whose I/O has all ended is freed, and its channel may be released.
void checkAndFreeContext(PER_SOCKET_CONTEXT *ctx)
{
    // Callers must not touch ctx after this function, since it may be gone. With a read and a
    // write both outstanding at close, the first completion stops here and the second one frees.
    if (!ctx->closed || !idleOrDead(ctx->readCtx) || !idleOrDead(ctx->writeCtx))
        return;
    CHAN_TRACE("checkAndFreeContext called.");
    // The polling thread may reuse the channel once it sees this item, so it is sent only when the
    // worker has no more I/O for it. A context without a channel, such as an accepted one nobody
    // took, sends nothing.
    if (ctx->chan != nullptr && chanInQueue_(CHAN_IN_FREED, nullptr, 0, ctx, ctx->chan) != 0)
        vem_log(LOG_ERR, "%s: no memory to release chan(%d)", "checkAndFreeContext()",
                ctx->chan->index);
    if (ctx->inList) {
        VemLockGuard hold(&ctxLock);
        dlistRemove(ctxList, &ctx->links);
    }
    // A listener closed while it waits for a retry is idle and gets freed at once; left in this
    // vector, the next round would post an accept on freed memory.
    acceptRetries.erase(std::remove(acceptRetries.begin(), acceptRetries.end(), ctx),
                        acceptRetries.end());
    CtxtFree(ctx);
}

SOCKET overlappedSocket(int family)
{
    // The overlapped flag lets reads, writes and accepts return at once and report through the
    // port.
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET)
        sockRawNoInherit_(s);
    return s;
}

// Linger on with a time of 0 makes closesocket abortive: unsent data is dropped, the peer sees a
// reset and no TIME_WAIT remains. Data must therefore have gone out before a channel is closed.
void lingerOff(SOCKET s, bool log)
{
    struct linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l) != 0 &&
        log)
        vem_log(LOG_ERR, "setsockopt(SO_LINGER): %d", WSAGetLastError());
}

// ---- reads ----

int PostRead(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io)
{
    // Returns 1 when the read is pending, 0 when it finished at once and -1 on failure. Both 1 and
    // 0 lead to a completion on the port, so the data is handled in completeIo and not here.
    if (ctx->closed)
        return -1;
    memset(&io->ov, 0, sizeof io->ov);
    int room = 0;
    // The read lands directly in the message being assembled, so plain connections need no second
    // buffer or copy.
    io->target.buf = chanMsgTarget_(&io->msg, &room);
    io->target.len = static_cast<ULONG>(room);
    // If the call below fails, op stays READ although no completion will come. Callers must then
    // set DEAD, or the context would never count as ended and could not be freed.
    io->op = CHAN_IO_READ;
    DWORD flags = 0;
    if (WSARecv(ctx->sock, &io->target, 1, nullptr, &flags, &io->ov, nullptr) == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSA_IO_PENDING) {
            CHAN_TRACE("WSARecv sock(%d) failed: %d", static_cast<int>(ctx->sock), err);
            return -1;
        }
        CHAN_TRACE("PostRead issued for sock(%d).", static_cast<int>(ctx->sock));
        return 1;
    }
    CHAN_TRACE("PostRead issued for sock(%d).", static_cast<int>(ctx->sock));
    return 0;
}

// The TLS counterpart of PostRead, with the same results and the same duty on failure. The bytes
// are ciphertext, so they go to rawBuf and reach the message assembly only through chanTlsFeed_.
int SSLPostRead(PER_SOCKET_CONTEXT *ctx)
{
    chanIoCtx *io = ctx->readCtx;
    if (ctx->closed || io->rawBuf == nullptr)
        return -1;
    memset(&io->ov, 0, sizeof io->ov);
    io->raw.buf = io->rawBuf;
    io->raw.len = rawSize;
    io->op = CHAN_IO_READ;
    DWORD flags = 0;
    if (WSARecv(ctx->sock, &io->raw, 1, nullptr, &flags, &io->ov, nullptr) == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSA_IO_PENDING) {
            CHAN_TRACE("WSARecv sock(%d) failed: %d", static_cast<int>(ctx->sock), err);
            return -1;
        }
        CHAN_TRACE("SSLPostRead issued for sock(%d).", static_cast<int>(ctx->sock));
        return 1;
    }
    CHAN_TRACE("SSLPostRead issued for sock(%d).", static_cast<int>(ctx->sock));
    return 0;
}

// Takes ownership of msg: it passes to the in-queue, or is freed here on failure, so callers must
// not free it either way. The signature fits the deliver callback of chanTlsFeed_, with the
// context as arg.
int deliverMsg(void *arg, char *msg, int len)
{
    auto *ctx = static_cast<PER_SOCKET_CONTEXT *>(arg);
    if (chanInQueue_(CHAN_IN_MSG, msg, len, ctx, ctx->chan) != 0) {
        free(msg);
        return -1;
    }
    CHAN_TRACE("msg recieved for %d bytes.", len);
    return 0;
}

// Gives 1 both when a message was completed and when more bytes are needed; -1 means the
// connection cannot go on.
int inQueueMsgIn(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io, int n)
{
    if (ctx->closed)
        return -1;
    char *msg = nullptr;
    int len = 0;
    // msg stays null until header and body are whole. The configured body limit goes in here, so
    // that a length sent by the peer is held against it.
    if (chanMsgAdd_(&io->msg, n, chanEng.maxBody, &msg, &len) < 0)
        return -1;
    if (msg != nullptr && deliverMsg(ctx, msg, len) < 0)
        return -1;
    return 1;
}

// ---- writes ----

int PostWrite(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io)
{
    memset(&io->ov, 0, sizeof io->ov);
    // The system reads from this buffer until the completion arrives, so it stays in io->buf and
    // is released by the step that handles the completion.
    io->target.buf = io->buf + io->done;
    io->target.len = static_cast<ULONG>(io->total - io->done);
    io->op = CHAN_IO_WRITE;
    if (WSASend(ctx->sock, &io->target, 1, nullptr, 0, &io->ov, nullptr) == SOCKET_ERROR) {
        int err = WSAGetLastError();
        if (err != WSA_IO_PENDING) {
            CHAN_COMM("WSASend failed: %d", err);
            return -1;
        }
        CHAN_TRACE("PostWrite issued for sock(%d).", static_cast<int>(ctx->sock));
        return 1;
    }
    // Immediate success still puts a completion on the port; freeing or advancing here would
    // handle the same write twice.
    CHAN_COMM("WSASend finish immediately");
    return 0;
}

// Ends the write in progress and starts the next pending buffer; -1 when the write in progress
// was short or the next cannot be posted.
int WriteDone(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io)
{
    // Also called by startWrite on an idle context, where there is no write to end and the code
    // falls through to the next pending buffer.
    if (io->op == CHAN_IO_DEAD)
        return 0;
    // If 100 bytes were posted and 60 reported, done is 60 and the connection is given up, because
    // a following message would land in the middle of this one.
    if (io->op == CHAN_IO_WRITE && io->done < io->total) {
        CHAN_COMM("write less than ask.");
        return -1;
    }
    free(io->buf);
    io->buf = nullptr;
    io->total = io->done = 0;
    io->op = CHAN_IO_IDLE;
    // Buffers still pending on a closed context are freed with it by CtxtFree.
    if (ctx->closed)
        return 0;
    for (;;) {
        auto *item = reinterpret_cast<chanQueueItem *>(dlistPopHead(ctx->pending));
        if (item == nullptr)
            return 0;
        io->buf = item->buf;
        io->total = item->len;
        // The buffer has moved to the I/O context; without this, freeing the item would free what
        // is about to be sent.
        item->buf = nullptr;
        chanQueueItemFree_(item);
        // Nothing to send: a zero-byte completion would read as a closed socket.
        if (io->total <= 0) {
            free(io->buf);
            io->buf = nullptr;
            io->total = 0;
            continue;
        }
        if (ctx->chan != nullptr)
            ctx->chan->stamps[CHAN_STEP_POST_WRITE] = chanNowUs_();
        return PostWrite(ctx, io) < 0 ? -1 : 0;
    }
}

// Moves a TLS connection's output on by one write: it ends the previous write, feeds plaintext to
// the session and posts whatever the session produced. Returns 1 even when there was nothing to
// send, leaving the context idle. The completion of each write leads back here, until the session
// has no output left.
int SSLPostWrite(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io)
{
    chanRecord *chan = ctx->chan;
    if (ctx->closed || io->op == CHAN_IO_DEAD || chan == nullptr)
        return -1;
    if (io->op == CHAN_IO_WRITE && io->done < io->total) {
        CHAN_COMM("write less than ask.");
        return -1;
    }
    // During the handshake no plaintext is encrypted: sends stay in pending, and only the
    // session's own handshake bytes go out.
    if ((chan->tlsState & CHAN_TLS_HANDSHAKE) == 0 && SSLEncryptPending(ctx) != 1)
        return -1;
    free(io->buf);
    io->buf = nullptr;
    io->total = io->done = 0;
    io->op = CHAN_IO_IDLE;
    char *out = nullptr;
    int len = 0;
    if (chanTlsTakeOutput_(chan->tlsObj, &out, &len) < 0)
        return -1;
    // The context stays IDLE here, so the next send or the next received bytes can start a write
    // again.
    if (len == 0)
        return 1;
    io->buf = out;
    io->total = len;
    return PostWrite(ctx, io) < 0 ? -1 : 1;
}

// Decrypts n raw bytes, which may yield no message or several, and then gives the session a chance
// to answer.
int inQueueSSLMsgIn(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io, int n)
{
    chanRecord *chan = ctx->chan;
    if (ctx->closed || chan == nullptr)
        return -1;
    if (chanTlsFeed_(ctx, &io->msg, io->rawBuf, n, deliverMsg, ctx) < 0)
        return -1;
    // Received bytes can leave handshake output in the session, or finish the handshake and so
    // release pending sends. If a write is already in progress its completion picks this up, since
    // a context carries one write at a time.
    if (ctx->writeCtx != nullptr && ctx->writeCtx->op == CHAN_IO_IDLE)
        return SSLPostWrite(ctx, ctx->writeCtx) < 0 ? -1 : 1;
    return 1;
}

// ---- accepts ----

bool lookupAcceptEx(SOCKET s)
{
    // Listeners may be set up on any thread, so the first one fetches the functions under the lock
    // and later ones find them ready.
    initLockOnce(&lookupOnce, &lookupLock);
    VemLockGuard hold(&lookupLock);
    if (acceptEx != nullptr && getAcceptExSockaddrs != nullptr)
        return true;
    GUID acceptId = WSAID_ACCEPTEX;
    GUID addrsId = WSAID_GETACCEPTEXSOCKADDRS;
    DWORD bytes = 0;
    LPFN_ACCEPTEX a = nullptr;
    LPFN_GETACCEPTEXSOCKADDRS g = nullptr;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &acceptId, sizeof acceptId, &a, sizeof a,
                 &bytes, nullptr, nullptr) != 0 ||
        WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &addrsId, sizeof addrsId, &g, sizeof g,
                 &bytes, nullptr, nullptr) != 0) {
        vem_log(LOG_ERR, "failed to get address of AcceptEx");
        return false;
    }
    // Stored only when both lookups worked, so the pair is never left half set.
    acceptEx = a;
    getAcceptExSockaddrs = g;
    return true;
}

// Posts a single accept on a listener, whose read context carries it. Results are as for PostRead,
// except that a failure leaves the context IDLE, so that the accept can be tried again or the
// closed listener freed. lookupAcceptEx must have succeeded before.
int PostAccept(PER_SOCKET_CONTEXT *ctx)
{
    chanIoCtx *io = ctx->readCtx;
    // AcceptEx needs a socket of the listener's own family, which is the one that was really bound
    // and not always the one first asked for.
    SOCKET s = overlappedSocket(ctx->family);
    if (s == INVALID_SOCKET) {
        vem_log(LOG_ERR, "failed to create new accept socket");
        io->op = CHAN_IO_IDLE;
        return -1;
    }
    lingerOff(s, false);
    io->acceptSock = s;
    memset(&io->ov, 0, sizeof io->ov);
    io->op = CHAN_IO_ACCEPT;
    DWORD bytes = 0;
    // A receive length of 0 makes the accept complete on connection; otherwise a client that
    // connects and stays silent would hold up the listener.
    BOOL ok =
        acceptEx(ctx->sock, s, io->acceptBuf, 0, acceptAddrSize, acceptAddrSize, &bytes, &io->ov);
    CHAN_COMM("AcceptEx initiated");
    if (ok)
        return 0;
    int err = WSAGetLastError();
    if (err == ERROR_IO_PENDING)
        return 1;
    vem_log(LOG_ERR, "AcceptEx Failed: %d", err);
    closesocket(s);
    io->acceptSock = INVALID_SOCKET;
    io->op = CHAN_IO_IDLE;
    return -1;
}

// Turns a finished accept into a context and reports it. No read is posted yet: that waits until
// _chanAccept_ has found a channel for it.
void inQueueMsgAccept(PER_SOCKET_CONTEXT *listenCtx, chanIoCtx *io)
{
    SOCKET s = io->acceptSock;
    // Ownership moves to the local variable first, so neither IOCtxtFree nor the next PostAccept
    // can meet this handle again.
    io->acceptSock = INVALID_SOCKET;
    // Until this option is set, a socket from AcceptEx does not take on the listener's properties,
    // and calls such as getpeername fail on it.
    if (setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<const char *>(&listenCtx->sock), sizeof listenCtx->sock) != 0) {
        vem_log(LOG_ERR, "setsockopt(SO_UPDATE_ACCEPT_CONTEXT) failed to update accept socket");
        closesocket(s);
        return;
    }
    PER_SOCKET_CONTEXT *ctx = UpdateCompletionPort(s);
    if (ctx == nullptr) {
        vem_log(LOG_ERR, "failed to update accept socket to IOCP");
        closesocket(s);
        return;
    }
    struct sockaddr *local = nullptr;
    struct sockaddr *remote = nullptr;
    int localLen = 0;
    int remoteLen = 0;
    // The addresses lie inside acceptBuf, so they are copied out here, before completeAccept posts
    // the next accept over the same buffer.
    getAcceptExSockaddrs(io->acceptBuf, 0, acceptAddrSize, acceptAddrSize, &local, &localLen,
                         &remote, &remoteLen);
    if (remote != nullptr && remoteLen > 0)
        memcpy(&ctx->peer, remote,
               std::min<size_t>(static_cast<size_t>(remoteLen), sizeof ctx->peer));
    if (CHAN_TRACE_ON()) {
        char l[64], r[64];
        CHAN_TRACE("Accept local(%s) from remote(%s) socket(%d)", text(local, l), text(remote, r),
                   static_cast<int>(s));
    }
    // The item names the listener's channel, as the new context has none. If it cannot be queued
    // nobody else knows the context, and with no I/O posted it is freed on the spot.
    if (chanInQueue_(CHAN_IN_ACCEPTED, nullptr, 0, ctx, listenCtx->chan) != 0) {
        ctx->closed = 1;
        closeCtxSocket(ctx);
        checkAndFreeContext(ctx);
    }
}

// ---- the worker ----

void startReads(PER_SOCKET_CONTEXT *ctx)
{
    chanRecord *chan = ctx->chan;
    // A second start must not replace contexts the system may be using.
    if (ctx->closed || ctx->readCtx != nullptr)
        return;
    ctx->readCtx = IOCtxtAlloc(CHAN_IO_IDLE);
    ctx->writeCtx = IOCtxtAlloc(CHAN_IO_IDLE);
    bool tls = chan != nullptr && chan->tls;
    if (ctx->readCtx != nullptr && tls)
        ctx->readCtx->rawBuf = static_cast<char *>(malloc(rawSize));
    // Partial allocations are kept and go with the context once the caller, told by the error
    // event, closes the channel.
    if (ctx->readCtx == nullptr || ctx->writeCtx == nullptr ||
        (tls && ctx->readCtx->rawBuf == nullptr)) {
        if (ctx->readCtx != nullptr)
            ctx->readCtx->op = CHAN_IO_DEAD;
        errorEvent(ctx);
        return;
    }
    int rc;
    if (tls) {
        // Connections with TLS here are accepted ones, and a TLS server waits for the client to
        // speak first. So a read is posted, and the handshake bit holds back queued sends.
        chan->tlsState = CHAN_TLS_HANDSHAKE;
        rc = SSLPostRead(ctx);
    } else {
        if (chan != nullptr)
            chan->stamps[CHAN_STEP_POST_READ] = chanNowUs_();
        rc = PostRead(ctx, ctx->readCtx);
    }
    if (rc < 0) {
        ctx->readCtx->op = CHAN_IO_DEAD;
        errorEvent(ctx);
    }
}

// Does nothing while a write is in progress, because the completion of that write takes the next
// pending buffer itself.
void startWrite(PER_SOCKET_CONTEXT *ctx)
{
    chanIoCtx *io = ctx->writeCtx;
    if (io == nullptr || io->op != CHAN_IO_IDLE)
        return;
    bool tls = ctx->chan != nullptr && ctx->chan->tls;
    if ((tls ? SSLPostWrite(ctx, io) : WriteDone(ctx, io)) < 0) {
        io->op = CHAN_IO_DEAD;
        errorEvent(ctx);
    }
}

// Empties the queue in order, so a channel's start is carried out before its sends and its close
// after them. Items are freed with their buffers at the bottom of the loop unless a case keeps
// them.
void drainOutQueue()
{
    while (chanQueueItem *item = chanQueueGet_(&chanEng.outQueue)) {
        PER_SOCKET_CONTEXT *ctx = item->ctx;
        CHAN_TRACE("Get Msg event(%d)", item->op);
        switch (item->op) {
        case CHAN_OP_START_ACCEPTED:
        case CHAN_OP_START_CONNECTED:
            startReads(ctx);
            break;
        case CHAN_OP_SEND:
            // A send on a closed or failed connection is dropped, and its buffer is freed below
            // with the item.
            if (ctx->closed || ctx->writeCtx == nullptr || ctx->writeCtx->op == CHAN_IO_DEAD)
                break;
            dlistAppend(ctx->pending, &item->links);
            // The item now belongs to pending, and startWrite may free it before returning, so the
            // free below must not get it.
            item = nullptr;
            startWrite(ctx);
            break;
        case CHAN_OP_CLOSE:
            if (ctx->closed)
                break;
            CHAN_COMM("sock(%d) closing.", static_cast<int>(ctx->sock));
            // Set before the socket goes, so that the failed completions that follow are taken as
            // the end of I/O and raise no error event. With nothing outstanding, the context is
            // freed in this same step.
            ctx->closed = 1;
            closeCtxSocket(ctx);
            checkAndFreeContext(ctx);
            break;
        case CHAN_OP_NODELAY:
            if (!ctx->closed && sockNoDelay(ctx->sock) != 0)
                vem_log(LOG_WARNING, "%s: sockNoDelay failed for chan(%d)", "WorkerThread",
                        item->chan != nullptr ? item->chan->index : -1);
            break;
        case CHAN_OP_RETRY_ACCEPT:
            // A listener must not be listed twice: two posts in one round would share a single
            // read context and OVERLAPPED.
            if (std::find(acceptRetries.begin(), acceptRetries.end(), ctx) == acceptRetries.end())
                acceptRetries.push_back(ctx);
            break;
        default:
            break;
        }
        chanQueueItemFree_(item);
    }
}

// Gives each waiting listener one attempt a round; those that succeed or have been closed drop
// out.
void retryAccepts()
{
    std::vector<PER_SOCKET_CONTEXT *> again;
    for (PER_SOCKET_CONTEXT *ctx : acceptRetries)
        if (!ctx->closed && PostAccept(ctx) < 0)
            again.push_back(ctx);
    acceptRetries.swap(again);
}

// Passes on a finished accept and posts the next. An accept that failed on an open listener, for
// instance because the client went away, costs only its socket, and listening goes on.
void completeAccept(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io, BOOL ok, DWORD err)
{
    if (ok && !ctx->closed) {
        inQueueMsgAccept(ctx, io);
    } else {
        if (!ok)
            CHAN_COMM("AcceptEx failed code %d", static_cast<int>(err));
        if (io->acceptSock != INVALID_SOCKET)
            closesocket(io->acceptSock);
        io->acceptSock = INVALID_SOCKET;
    }
    if (ctx->closed) {
        // Marks the accept as ended; while op still said ACCEPT, checkAndFreeContext would keep
        // the closed listener forever.
        io->op = CHAN_IO_DEAD;
        checkAndFreeContext(ctx);
        return;
    }
    // A failing post is tried again on the next rounds, never in a tight loop.
    if (PostAccept(ctx) < 0)
        acceptRetries.push_back(ctx);
}

void completeIo(PER_SOCKET_CONTEXT *ctx, chanIoCtx *io, BOOL ok, DWORD bytes)
{
    // Noted now because the steps below may change op.
    bool read = io->op == CHAN_IO_READ;
    // Zero bytes on a read mean that the peer closed its side. WriteDone and SSLPostWrite never
    // post an empty write, so a zero there is a failure too.
    if (!ok || bytes == 0) {
        CHAN_COMM(!ok ? "bSuccess FALSE for ClientIoRead." : "Socket closed for ClientIoRead.");
        io->op = CHAN_IO_DEAD;
        errorEvent(ctx);
        checkAndFreeContext(ctx);
        return;
    }
    bool tls = ctx->chan != nullptr && ctx->chan->tls;
    int n = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    bool failed;
    if (read) {
        // The next read is posted only after these bytes are handled. With one read outstanding at
        // a time, bytes and messages keep the order in which they came.
        if (tls)
            failed = inQueueSSLMsgIn(ctx, io, n) < 0 || SSLPostRead(ctx) < 0;
        else
            failed = inQueueMsgIn(ctx, io, n) < 0 || PostRead(ctx, io) < 0;
    } else {
        io->done += n;
        failed = (tls ? SSLPostWrite(ctx, io) : WriteDone(ctx, io)) < 0;
    }
    // Only the failing direction is marked DEAD; the other may still be posted, so the context
    // lives until the caller has closed the channel and both have ended.
    if (failed) {
        io->op = CHAN_IO_DEAD;
        errorEvent(ctx);
    }
    checkAndFreeContext(ctx);
}

// The loop handles at most one completion a round and does not return. As a single thread does all
// of this, the I/O contexts and acceptRetries need no lock.
DWORD WINAPI WorkerThread(LPVOID port)
{
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED ov = nullptr;
        BOOL ok =
            GetQueuedCompletionStatus(static_cast<HANDLE>(port), &bytes, &key, &ov, workerWaitMs);
        // Read at once, before the queue work below can overwrite the thread's last error.
        DWORD err = ok ? 0 : GetLastError();
        // Done before the completion at hand is handled, so steady traffic cannot keep sends and
        // closes waiting.
        drainOutQueue();
        retryAccepts();
        // A time-out gives ok false and no OVERLAPPED, the normal idle round. A failed operation
        // also gives ok false but has its OVERLAPPED, and must go on to be handled.
        if (ov == nullptr) {
            if (ok)
                vem_log(LOG_ERR, "lpIOContext == NULL %d", static_cast<int>(err));
            continue;
        }
        // A close drained just above cannot have freed this context: op still says ACCEPT, READ or
        // WRITE until the completion is handled below, and checkAndFreeContext waits for that.
        auto *ctx = reinterpret_cast<PER_SOCKET_CONTEXT *>(key);
        chanIoCtx *io = CONTAINING_RECORD(ov, chanIoCtx, ov);
        CHAN_TRACE("Get Event for sock(%d) event(%d) IoSize(%d)", static_cast<int>(ctx->sock),
                   io->op, static_cast<int>(bytes));
        switch (io->op) {
        case CHAN_IO_ACCEPT:
            completeAccept(ctx, io, ok, err);
            break;
        case CHAN_IO_READ:
        case CHAN_IO_WRITE:
            completeIo(ctx, io, ok, bytes);
            break;
        default:
            break;
        }
    }
}

// ---- polling of connects ----

void connectNotify(chanRecord *chan, int connected)
{
    // Runs on the polling thread and settles a connect either way. The context goes to the port
    // only now, so a failed connect never involves the worker and can be cleaned up here.
    PER_SOCKET_CONTEXT *ctx = chan->sockCtx;
    chan->state = CHAN_CONNECTED;
    if (connected) {
        // Overlapped calls do not need non-blocking mode, and _chanSendFix_ makes blocking writes
        // on this same socket.
        sockSetBlocking(ctx->sock);
        if (!associate(ctx)) {
            vem_log(LOG_ERR, "%s: UpdateCompletionPort failed.", "connectNotify()");
            connected = 0;
        }
    }
    if (connected) {
        // Must be queued ahead of the sends below: the start creates the write context, and the
        // worker drops a send that finds none.
        chanOutQueue_(CHAN_OP_START_CONNECTED, nullptr, 0, ctx, chan);
        while (auto *item = reinterpret_cast<chanMsgItem *>(dlistPopHead(chan->send))) {
            // Messages queued while the connect was in progress go out now, in order. The buffer
            // passes to the worker, or is freed here when no item can be had; clearing it in the
            // item prevents a second free.
            if (chanOutQueue_(CHAN_OP_SEND, item->buf, item->len, ctx, chan) != 0)
                free(item->buf);
            item->buf = nullptr;
            _chanFreeMsg_(item);
        }
    } else {
        // The context never reached the worker: it goes now, before the callback can close
        // the channel.
        closeCtxSocket(ctx);
        CtxtFree(ctx);
        chan->sockCtx = nullptr;
    }
    if (chan->callback != nullptr)
        chan->callback(chan, connected);
    // The callback runs first, so on failure the channel pointer it receives is good only for the
    // length of that call.
    if (!connected)
        chanRelease_(chan);
}

// Looks without waiting: a negative result is a failed check, a positive one an outcome, and 0
// means the connect is still under way.
void checkConnecting(chanRecord *chan)
{
    SOCKET s = chan->sockCtx->sock;
    int failed = 0;
    int rc = chanPlatWait_(s, 2, 0, &failed);
    if (rc < 0) {
        vem_log(LOG_DEBUG, "%s: connect failed in select with error=%d, socket=%d", "_chanPoll_()",
                WSAGetLastError(), static_cast<int>(s));
        connectNotify(chan, 0);
    } else if (rc > 0 && failed) {
        vem_log(LOG_DEBUG, "%s: connect failed in select with FD_ISSET(error), socket=%d",
                "_chanPoll_()", static_cast<int>(s));
        connectNotify(chan, 0);
    } else if (rc > 0) {
        CHAN_TRACE("%s: select return succeed with socket=%d", "_chanPoll_()", static_cast<int>(s));
        connectNotify(chan, 1);
    } else if (chan->deadlineUs != 0 && chanNowUs_() >= chan->deadlineUs) {
        // The deadline counts only while there is no outcome, so a connect that finished late but
        // before this poll still succeeds.
        vem_log(LOG_DEBUG, "%s: connect failed with timeout, socket=%d", "_chanPoll_()",
                static_cast<int>(s));
        connectNotify(chan, 0);
    }
}

// Ties channel and context to each other and lists the channel. It must come before the start
// operation is queued, because the worker reads ctx->chan as soon as it takes that.
void activate(chanRecord *chan, int state, PER_SOCKET_CONTEXT *ctx, const struct sockaddr *peer)
{
    chan->state = state;
    chan->kind = CHAN_KIND_CONN;
    chan->sockCtx = ctx;
    ctx->chan = chan;
    if (peer != nullptr) {
        memcpy(&chan->peer, peer,
               std::min<size_t>(static_cast<size_t>(sockaddr_len(peer)), sizeof chan->peer));
        // For an accepted connection peer already points at ctx->peer; copying by way of
        // chan->peer avoids copying a buffer onto itself.
        memcpy(&ctx->peer, &chan->peer, sizeof ctx->peer);
    }
    sockPeerText(reinterpret_cast<struct sockaddr *>(&chan->peer), chan->peerText,
                 sizeof chan->peerText);
    dlistAppend(chanEng.active, &chan->links);
}

// Also gives null before chanInit has succeeded. On a later failure the caller must give the
// channel back with chanPutBack_.
chanRecord *takeForOpen(const char *who)
{
    chanRecord *chan = chanEng.ready ? chanTakeFree_() : nullptr;
    if (chan == nullptr)
        vem_log(LOG_ERR, "%s: maxsock %d reached, refusing open socket", who, chanEng.count);
    return chan;
}

bool rangeConfigured()
{
    return chanEng.conf.v[CHAN_CONF_PORT_LOW] > 0 && chanEng.conf.v[CHAN_CONF_PORT_HIGH] > 0;
}

} // namespace

extern "C" {

QZ_SOCKET CreateSocket(int family, int noKeepAlive)
{
    if (family != AF_INET && family != AF_INET6) {
        vem_log(LOG_ERR, "CreateSocket: domain = %d not supportted", family);
        return INVALID_SOCKET;
    }
    SOCKET s = overlappedSocket(family);
    if (s == INVALID_SOCKET) {
        vem_log(LOG_ERR, "WSASocket(sdSocket): %d", WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Trouble with keep-alive is logged and the socket is still returned, since connections work
    // without it.
    if (chanEng.conf.v[CHAN_CONF_KEEPALIVE] != 0 && noKeepAlive == 0) {
        BOOL on = TRUE;
        if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on),
                       sizeof on) != 0)
            vem_log(LOG_WARNING, " Enable the TCP Keep Alive Messages failed: %d",
                    WSAGetLastError());
        int seconds = chanEng.conf.v[CHAN_CONF_KEEPALIVE_TIME];
        if (seconds > 0) {
            // Milliseconds in the system's 32-bit field: a large setting is held at its top.
            unsigned long long ms = static_cast<unsigned long long>(seconds) * 1000ULL;
            struct tcp_keepalive ka;
            ka.onoff = 1;
            // 7200 seconds become 7,200,000 ms, while 5,000,000 seconds would be 5,000,000,000 ms,
            // above the 32-bit top, and are held at 4,294,967,295.
            ka.keepalivetime = ms > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(ms);
            ka.keepaliveinterval = 1000;
            DWORD bytes = 0;
            if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &bytes, nullptr,
                         nullptr) != 0)
                vem_log(LOG_WARNING,
                        " Changing the default TCP keepalivetime/keepaliveinterval failed %d",
                        WSAGetLastError());
            else
                vem_log(LOG_DEBUG,
                        " Changing the default TCP keepalivetime/keepaliveinterval successfully.");
        }
        // Read back so that the log shows what the system really applied.
        BOOL value = FALSE;
        int len = sizeof value;
        if (getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char *>(&value), &len) != 0)
            vem_log(LOG_WARNING, "getsockopt failed: %d", WSAGetLastError());
        else
            vem_log(LOG_INFO, " TCP Keep Alive Messages enabled: %s ", value ? "TRUE" : "FALSE");
    }
    lingerOff(s, true);
    return s;
}

int chanInit(const chanConfig *settings)
{
    if (chanEng.ready) {
        // One worker per process: a later call only changes the keep-alive of new sockets.
        if (settings != nullptr) {
            chanEng.conf.v[CHAN_CONF_KEEPALIVE] = settings->v[CHAN_CONF_KEEPALIVE];
            chanEng.conf.v[CHAN_CONF_KEEPALIVE_TIME] = settings->v[CHAN_CONF_KEEPALIVE_TIME];
        }
        return 0;
    }
    if (chanPoolInit_(settings) != 0) {
        vem_log(LOG_ERR, "%s: no memory for %d channels", "chanInit", CHAN_MAX_CHANNELS);
        chanPoolReset_();
        return -1;
    }
    if (sockStartup() != 0) {
        vem_log(LOG_ERR, "WSAStartup failed: %d", WSAGetLastError());
        return -1;
    }
    iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (iocp == nullptr) {
        vem_log(LOG_ERR, "CreateIoCompletionPort failed to create I/O completion port: %d",
                static_cast<int>(GetLastError()));
        return -1;
    }
    if (chanEng.wake == nullptr) {
        vem_log(LOG_ERR, "CreateEvent failed (%d)", static_cast<int>(GetLastError()));
        return -1;
    }
    // The worker uses the lock and the list from its first accept, so both must exist before the
    // thread starts.
    mutexInit(&ctxLock);
    ctxList = dlistCreate("context");
    DWORD id = 0;
    worker = ctxList != nullptr ? CreateThread(nullptr, 0, WorkerThread, iocp, 0, &id) : nullptr;
    if (worker == nullptr) {
        vem_log(LOG_ERR, "CreateThread failed to create worker thread: %d",
                static_cast<int>(GetLastError()));
        CloseHandle(iocp);
        iocp = nullptr;
        return -1;
    }
    // Set last: until then the calls that listen, open or poll refuse to work.
    chanEng.ready = 1;
    return 0;
}

int _chanServerSocket2(int low, int high, chanRecord **out)
{
    if (out != nullptr)
        *out = nullptr;
    chanRecord *chan = chanEng.ready ? chanTakeFree_() : nullptr;
    if (chan == nullptr) {
        vem_log(LOG_ERR, "%s: no chanel left", "_chanServerSocket2");
        return -1;
    }
    // Comes before the range check, so a high of 0 means low alone. With low 9000 and high 9002,
    // the ports are tried in turn until one binds.
    if (high == 0)
        high = low;
    if (low < 0 || high < low || high > 65535) {
        chanPutBack_(chan);
        return -1;
    }
    int family = ipv6Usable_() == 1 ? AF_INET6 : AF_INET;
    SOCKET s = INVALID_SOCKET;
    for (int port = low; port <= high && s == INVALID_SOCKET; port++) {
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        char service[16];
        snprintf(service, sizeof service, "%d", port);
        struct addrinfo *list = nullptr;
        if (getaddrinfo(nullptr, service, &hints, &list) != 0)
            continue;
        for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
                continue;
            SOCKET c = CreateSocket(ai->ai_family, 0);
            if (c == INVALID_SOCKET)
                continue;
            if (ai->ai_family == AF_INET6) {
                // IPv4 peers reach an IPv6 listener too.
                DWORD off = 0;
                setsockopt(c, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off),
                           sizeof off);
            }
            if (bind(c, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
                CHAN_COMM("%s: Bind to port %d", "_chanServerSocket2", port);
                s = c;
                // The family really bound, which PostAccept needs for its accept sockets.
                family = ai->ai_family;
                break;
            }
            // Looked at before closesocket, which could change the last error.
            if (WSAGetLastError() == WSAEADDRINUSE)
                CHAN_COMM("%s: Bind to port %d failed, address already in use",
                          "_chanServerSocket2", port);
            closesocket(c);
        }
        freeaddrinfo(list);
    }
    if (s == INVALID_SOCKET) {
        chanPutBack_(chan);
        return -1;
    }
    if (listen(s, SOMAXCONN) != 0) {
        vem_log(LOG_ERR, "listen: %d", WSAGetLastError());
        closesocket(s);
        chanPutBack_(chan);
        return -1;
    }
    PER_SOCKET_CONTEXT *ctx = UpdateCompletionPort(s);
    if (ctx == nullptr) {
        vem_log(LOG_ERR, "failed to update listen socket to IOCP");
        closesocket(s);
        chanPutBack_(chan);
        return -1;
    }
    ctx->listening = 1;
    ctx->family = family;
    ctx->readCtx = IOCtxtAlloc(CHAN_IO_IDLE);
    if (ctx->readCtx == nullptr || !lookupAcceptEx(s)) {
        // The worker frees the context once its socket is closed.
        chanOutQueue_(CHAN_OP_CLOSE, nullptr, 0, ctx, nullptr);
        // The context was never tied to this channel, so the channel can go back at once while the
        // worker still disposes of the context.
        chanPutBack_(chan);
        return -1;
    }
    chan->state = CHAN_CONNECTED;
    chan->kind = CHAN_KIND_LISTEN;
    chan->localPort = -1;
    chan->tls = 0;
    chan->sockCtx = ctx;
    // Set before the accept is posted: a client may connect right away, and the worker then
    // reports it under this channel.
    ctx->chan = chan;
    dlistAppend(chanEng.active, &chan->links);
    // acceptRetries belongs to the worker, so from this thread the retry is asked for through the
    // queue. The listener still counts as open.
    if (PostAccept(ctx) < 0)
        chanOutQueue_(CHAN_OP_RETRY_ACCEPT, nullptr, 0, ctx, chan);
    CHAN_COMM("start listen on sock(%d)", static_cast<int>(s));
    if (out != nullptr)
        *out = chan;
    return chan->index;
}

int _chanServerSocket_(int low, int high)
{
    chanRecord *chan = nullptr;
    return _chanServerSocket2(low, high, &chan);
}

int _chanSSLServerSocket_(int port, const char *tlsParams)
{
    char *copy = nullptr;
    if (tlsParams != nullptr && (copy = strdup(tlsParams)) == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    // Built before a port is taken, so bad parameters fail without a listener ever having
    // appeared.
    vemSslCtx *ctx = sslCreateCtx(copy, 1);
    if (ctx == nullptr) {
        free(copy);
        return -1;
    }
    chanRecord *chan = nullptr;
    int index = _chanServerSocket2(port, port, &chan);
    if (index < 0) {
        sslCtxFree(ctx);
        free(copy);
        return index;
    }
    // The listener is already accepting at this point, but its tls setting is first read when
    // _chanAccept_ takes a connection, which the one caller thread can do only after this returns.
    chan->tls = 1;
    chan->tlsState = 0;
    chan->tlsParams = copy;
    // On a listener tlsObj is the shared vemSslCtx; on an accepted connection the same field holds
    // that connection's own vemSsl.
    chan->tlsObj = ctx;
    return index;
}

chanRecord *_chanAccept_(chanRecord *listener, void *, void *)
{
    if (listener == nullptr || listener->kind != CHAN_KIND_LISTEN)
        return nullptr;
    chanMsgItem *item = _chanDequeue_(listener);
    if (item == nullptr) {
        vem_log(LOG_DEBUG, "%s: chanDequeue failed.", "_chanAccept_()");
        return nullptr;
    }
    PER_SOCKET_CONTEXT *ctx = item->sockCtx;
    int64_t acceptStamp = item->stamps[0];
    int64_t pollStamp = item->stamps[1];
    // The context is taken out of the item first, so that freeing the item leaves it alone.
    item->sockCtx = nullptr;
    _chanFreeMsg_(item);
    chanRecord *chan = chanTakeFree_();
    if (chan == nullptr) {
        // With no channel free the connection is dropped: the worker closes and frees the context.
        // The socket error is set after queueing, so that call cannot overwrite it.
        chanOutQueue_(CHAN_OP_CLOSE, nullptr, 0, ctx, nullptr);
        WSASetLastError(WSAEMFILE);
        return nullptr;
    }
    if (listener->tls) {
        vemSsl *ssl = sslMemNew(static_cast<vemSslCtx *>(listener->tlsObj), 1);
        if (ssl == nullptr) {
            vemerrno = VEME_NO_MEM;
            chanPutBack_(chan);
            chanOutQueue_(CHAN_OP_CLOSE, nullptr, 0, ctx, nullptr);
            return nullptr;
        }
        chan->tls = 1;
        chan->tlsObj = ssl;
        // The parameter text belongs to the listener, so releasing this connection must not find a
        // pointer to it.
        chan->tlsParams = nullptr;
    }
    activate(chan, CHAN_CONNECTED, ctx, reinterpret_cast<struct sockaddr *>(&ctx->peer));
    chan->stamps[CHAN_STEP_ACCEPT] = acceptStamp;
    chan->stamps[CHAN_STEP_POLL1] = pollStamp;
    chan->stamps[CHAN_STEP_ACCEPT_CALL] = chanNowUs_();
    // If the start cannot be queued the channel is still returned, carrying an error event, so the
    // caller finds the failure in its usual handling and closes it.
    if (chanOutQueue_(CHAN_OP_START_ACCEPTED, nullptr, 0, ctx, chan) != 0)
        chan->event = CHAN_EV_ERROR;
    return chan;
}

chanRecord *_chanOpen_(const struct sockaddr *peer, int timeoutMs)
{
    if (peer == nullptr)
        return nullptr;
    chanRecord *chan = takeForOpen("_chanOpen_()");
    if (chan == nullptr)
        return nullptr;
    SOCKET s = CreateSocket(peer->sa_family, 0);
    if (s == INVALID_SOCKET) {
        chanPutBack_(chan);
        return nullptr;
    }
    char peerText[64];
    // Blocks the calling thread, within timeoutMs, until the connect is settled; the worker learns
    // of the socket only after that.
    if (vemChanConnect_(s, peer, timeoutMs) != 0) {
        // The connect may have bound a port of the configured range, so the socket goes through
        // the close that gives it back.
        chanCloseSocket_(s);
        chanPutBack_(chan);
        vem_log(LOG_DEBUG, "%s: failed to connect to peer %s", "_chanOpen_()",
                text(peer, peerText));
        return nullptr;
    }
    PER_SOCKET_CONTEXT *ctx = UpdateCompletionPort(s);
    if (ctx == nullptr) {
        vem_log(LOG_ERR, "%s: UpdateCompletionPort failed.", "_chanOpen_()");
        chanCloseSocket_(s);
        chanPutBack_(chan);
        return nullptr;
    }
    ctx->outgoing = 1;
    if (rangeConfigured())
        chan->localPort = sockLocalPort(s);
    activate(chan, CHAN_CONNECTED, ctx, peer);
    CHAN_TRACE("ChanOpen for sock(%d) peer(%s)", static_cast<int>(s), chan->peerText);
    if (chanOutQueue_(CHAN_OP_START_CONNECTED, nullptr, 0, ctx, chan) != 0)
        chan->event = CHAN_EV_ERROR;
    return chan;
}

// Despite its name it does not wait: it starts the connect and returns, and later _chanPoll_ calls
// find the outcome. The callback is not called when null is returned.
chanRecord *_chanOpenSync_(const struct sockaddr *peer, int timeoutMs, chanConnectCallback cb)
{
    if (peer == nullptr)
        return nullptr;
    chanRecord *chan = takeForOpen("_chanOpenSync_()");
    if (chan == nullptr)
        return nullptr;
    SOCKET s = CreateSocket(peer->sa_family, 0);
    if (s == INVALID_SOCKET) {
        chanPutBack_(chan);
        return nullptr;
    }
    int bound = chanBindPortRange_(s, peer->sa_family);
    if (bound < 0) {
        vem_log(LOG_ERR, "CreateSocket: no available port number to be bound");
        // No port was bound, so there is none to give back and a bare closesocket will do.
        closesocket(s);
        chanPutBack_(chan);
        return nullptr;
    }
    if (bound == 2)
        vem_log(LOG_WARNING,
                "CreateSocket: failed to bind configured port range, binding to port %d",
                sockLocalPort(s));
    char peerText[64];
    if (chanConnectAsync_(s, peer) != 0) {
        vem_log(LOG_DEBUG, "%s: failed to connect to peer %s", "_chanOpenSync_()",
                text(peer, peerText));
        chanCloseSocket_(s);
        chanPutBack_(chan);
        return nullptr;
    }
    // The context is made without the port; connectNotify adds it there once the connect has
    // succeeded.
    PER_SOCKET_CONTEXT *ctx = CtxtAllocate(s);
    if (ctx == nullptr) {
        vem_log(LOG_ERR, "%s: CtxtAllocate failed.", "_chanOpenSync_()");
        chanCloseSocket_(s);
        chanPutBack_(chan);
        return nullptr;
    }
    ctx->outgoing = 1;
    if (bound == 1)
        chan->localPort = sockLocalPort(s);
    chan->callback = cb;
    // 3000 ms become now plus 3,000,000 microseconds; the cast comes before the multiplication, as
    // large time-outs would overflow an int. Zero or less sets no deadline.
    chan->deadlineUs = timeoutMs > 0 ? chanNowUs_() + static_cast<int64_t>(timeoutMs) * 1000 : 0;
    activate(chan, CHAN_CONNECTING, ctx, peer);
    CHAN_TRACE("ChanOpenAsync for sock(%d) peer(%s)", static_cast<int>(s), chan->peerText);
    return chan;
}

int _chanPoll_(void *, void *, dlist **active, int timeoutMs)
{
    if (active != nullptr)
        *active = chanEng.active;
    if (!chanEng.ready)
        return -1;
    // Connects are checked once per call, and one that finishes does not signal wake by itself, so
    // a long time-out can delay its report to the next call.
    int count = chanPollScan_(checkConnecting);
    // A negative time-out would wait without bound: it polls instead.
    if (count == 0)
        WaitForSingleObject(chanEng.wake, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0);
    int events = chanPollDrain_();
    if (events < 0)
        return -1;
    return count + events;
}

// Writes past the out-queue, so the caller must have no queued sends under way on this channel, or
// the bytes of the two could mix.
int _chanSendFix_(chanRecord *chan, const char *buf, int len)
{
    if (chan == nullptr || chan->state != CHAN_CONNECTED || chan->kind != CHAN_KIND_CONN ||
        chan->sockCtx == nullptr || buf == nullptr || len < 0)
        return -1;
    // The worker owns a TLS session over memory buffers: a blocking write beside it would
    // interleave records.
    if (chan->tls)
        return -1;
    return sockWriteFix(chan->sockCtx->sock, buf, len);
}

// For a posted 100 and completed 60, completeIo sets done to 60, WriteDone finds it below the
// total of 100, and the channel gets an error event. Nothing is sent. Since this touches the
// worker's write context from another thread, the channel must have no sends queued.
int chanInjectWriteCompletion_(chanRecord *chan, int posted, int completed)
{
    if (chan == nullptr || chan->sockCtx == nullptr || posted <= 0)
        return -1;
    chanIoCtx *io = chan->sockCtx->writeCtx;
    if (io == nullptr || io->op != CHAN_IO_IDLE)
        return -1;
    io->buf = static_cast<char *>(calloc(1, static_cast<size_t>(posted)));
    if (io->buf == nullptr)
        return -1;
    io->total = posted;
    io->done = 0;
    memset(&io->ov, 0, sizeof io->ov);
    // Must be set before the packet is posted, because the worker may take it at once and goes by
    // op to handle it.
    io->op = CHAN_IO_WRITE;
    return PostQueuedCompletionStatus(iocp, static_cast<DWORD>(completed),
                                      reinterpret_cast<ULONG_PTR>(chan->sockCtx), &io->ov)
               ? 0
               : -1;
}
}
