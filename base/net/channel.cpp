// The channel table: entries found by a linear scan below the high-water mark, closing,
// buffer nodes and queues, blocking and buffered modes, and the wait on many channels.
#include "base/net/selectsig.h"
#include "base/net/channel.h"
#include "base/port/port_wait.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/net/chanplat.h"
#include "base/net/chanrpc.h"
#include "base/net/fixio.h"
#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

extern "C" {
// The queue functions and chanClose_ set this when they fail, and a later success does not reset
// it, so it means something only right after a -1.
int chanerr = 0;
}

namespace
{

constexpr int kDefaultCapacity = 256;
constexpr long kMaxCapacity = 65535;
constexpr int kErrTextSize = 1024;

chanEntry *table = nullptr;
int capacity = 0;
int highWater = 0;
bool initDone = false;
char errText[kErrTextSize];

bool isSocketType(unsigned type)
{
    return type == CHAN_DGRAM || type == CHAN_STREAM || type == CHAN_LISTEN;
}

bool wouldBlock(int err)
{
    return err == QZ_WSAEWOULDBLOCK || err == QZ_WSAEINTR;
}

// An open-file limit of 1024 gives 1024 entries, one of 1048576 is cut to 65535, and a limit of 0
// (none known) gives 256.
int capacityFromLimit()
{
    long limit = chanOpenFileLimit_();
    if (limit <= 0)
        return kDefaultCapacity;
    return static_cast<int>(limit > kMaxCapacity ? kMaxCapacity : limit);
}

void clearEntry(chanEntry *e)
{
    memset(e, 0, sizeof *e);
    // The zero bytes would read as socket 0, so the handle has to be marked as none explicitly.
    // The type stays 0, which is CHAN_DGRAM, until the opener sets it.
    e->handle = QZ_INVALID_SOCKET;
    e->state = CH_FREE;
}

// Overwrites table without freeing it, so callers must have no table at this point. calloc already
// leaves each state at CH_FREE and the queues null; only the handles need a value.
bool buildTable(int cap)
{
    table = static_cast<chanEntry *>(calloc(static_cast<size_t>(cap), sizeof(chanEntry)));
    if (table == nullptr)
        return false;
    capacity = cap;
    for (int i = 0; i < capacity; i++)
        table[i].handle = QZ_INVALID_SOCKET;
    highWater = 0;
    return true;
}

bool inTable(int chfd)
{
    return table != nullptr && chfd >= 0 && chfd < capacity;
}

// A missing head counts as empty, which lets chanSelect_ and chanFlush_ ask about channels that
// were never given queues.
bool queueEmpty(const chanBuf *head)
{
    return head == nullptr || head->forw == head;
}

// Frees every node of a queue and then its head.
void freeQueue(chanBuf *head)
{
    if (head == nullptr)
        return;
    while (head->forw != head) {
        chanBuf *node = head->forw;
        chanUnlinkBuf_(node);
        chanFreeBuf_(node);
    }
    chanFreeBuf_(head);
}

// Makes the queue heads that are missing; false (none left) when memory ran out.
bool makeQueues(chanEntry *e)
{
    if (e->sendQueue == nullptr && chanAllocBuf_(&e->sendQueue, 0) < 0)
        return false;
    if (e->recvQueue == nullptr && chanAllocBuf_(&e->recvQueue, 0) < 0) {
        // Both heads or neither: chanSelect_ treats a channel as buffered only when it has the
        // two, so a lone send queue is given up together with anything on it.
        freeQueue(e->sendQueue);
        e->sendQueue = nullptr;
        return false;
    }
    return true;
}

// The entry of a queue operation: it must have a socket and queues and not be connecting.
chanEntry *queueEntry(int chfd)
{
    if (!inTable(chfd)) {
        chanerr = CHANE_BADCHAN;
        return nullptr;
    }
    chanEntry *e = &table[chfd];
    // The heads come from chanSetMode in non-blocking mode, from chanMakeQueues_, or from
    // chanSelect_ when a pending connect completes; before that the queue calls fail with
    // CHANE_NOTCONN.
    if (e->handle == QZ_INVALID_SOCKET || e->state == CH_WAIT || e->sendQueue == nullptr ||
        e->recvQueue == nullptr) {
        chanerr = CHANE_NOTCONN;
        return nullptr;
    }
    return e;
}

bool commOn()
{
    return (LogClassBits[0] & LC_COMM) != 0;
}

// Result of one receive. Complete means the first node holds a whole message, Partial that more
// bytes are needed and chanSelect_ lowers its ready count, Failed that the channel is already in
// the exception set.
enum class Step { Complete, Partial, Failed };

// Records the reason in the entry and reports the channel index, but neither closes the channel
// nor changes its state; that is left to whoever reads the exception set.
Step failStep(chanEntry *e, int chfd, chanSetRec *chans, int err)
{
    e->chanErr = err;
    qzSetAdd_(&chans->eset, static_cast<uint64_t>(chfd));
    return Step::Failed;
}

// The announced body of a header that has just arrived; false when it does not decode or
// announces a length no message may have.
bool bodyLength(chanBuf *node, int hdrSize, int *length)
{
    XDR xdrs;
    AVUHeader hdr;
    memset(&hdr, 0, sizeof hdr);
    xdrmem_create(&xdrs, node->data, static_cast<uint32_t>(hdrSize), XDR_DECODE);
    if (!xdr_AVUHeader(&xdrs, &hdr))
        return false;
    // The unsigned comparison also turns away negative lengths: -1 becomes 4294967295, far above
    // CHAN_MAX_BODY. The limit also keeps the header size plus the length within an int.
    if (static_cast<uint32_t>(hdr.length) > CHAN_MAX_BODY)
        return false;
    *length = hdr.length;
    return true;
}

// A body's buffer starts at this and doubles as bytes fill it, up to the announced length, so
// a length alone costs no memory.
constexpr int kBodyChunk = 65536;

// The size of a receive node's buffer once pos bytes have come: the header's, then the body's
// steps, each the first beyond pos (or the whole message). Without pos, the step the buffer
// holds now: the first at or beyond the bytes received.
int roomFor(const chanBuf *node, int hdrSize, int pos = -1)
{
    const bool next = pos >= 0;
    if (!next)
        pos = node->pos;
    long long size = hdrSize;
    long long step = kBodyChunk;
    // With a header of 100 bytes and a len of 200100 the sizes run 100, 65636, 131172, 200100. At
    // 65636 bytes received, the current step is 65636 (full) and the next one is 131172.
    while (size < node->len && (next ? size <= pos : size < pos)) {
        size = hdrSize + step < node->len ? hdrSize + step : node->len;
        step *= 2;
    }
    return static_cast<int>(size);
}

// One receive into the first node of a buffered channel's receive queue.
Step receiveStep(int chfd, chanSetRec *chans)
{
    chanEntry *e = &table[chfd];
    chanBuf *head = e->recvQueue;
    // The message being received is the first node of the queue and stays there between calls; its
    // pos and len are the whole state of the receive.
    if (queueEmpty(head)) {
        chanBuf *node = nullptr;
        if (chanAllocBuf_(&node, 0) < 0)
            return failStep(e, chfd, chans, CHERR_NOMEM);
        chanInsertBuf_(head, node);
    }
    chanBuf *node = head->forw;
    const int hdrSize = getHdrSize_();
    // A len of 0 marks a fresh node. It first expects just a header, so len is the header size
    // until that header has been decoded.
    if (node->len == 0) {
        free(node->data);
        node->data = static_cast<char *>(calloc(static_cast<size_t>(hdrSize), 1));
        if (node->data == nullptr)
            return failStep(e, chfd, chans, CHERR_NOMEM);
        node->len = hdrSize;
        node->pos = 0;
    }
    // A finished message that nobody has dequeued is reported again and nothing is read, so
    // further messages wait in the socket until chanDequeue_ makes room for a new node.
    if (node->pos == node->len) {
        qzSetAdd_(&chans->rset, static_cast<uint64_t>(chfd));
        return Step::Complete;
    }
    if (roomFor(node, hdrSize) == node->pos) {
        // Full up to the announced length's current step: the buffer grows by what came.
        const int more = roomFor(node, hdrSize, node->pos);
        auto *grown = static_cast<char *>(realloc(node->data, static_cast<size_t>(more)));
        if (grown == nullptr)
            return failStep(e, chfd, chans, CHERR_NOMEM);
        node->data = grown;
    }
    // Cleared so that the EINTR test after a receive of 0 bytes cannot be met by a value left from
    // an earlier call.
    errno = 0;
    // While the header is incomplete this asks for no more than its missing bytes, so a receive
    // never runs into the body before its length is known.
    int got = qzSockRecv_(e->handle, node->data + node->pos,
                          roomFor(node, hdrSize, node->pos) - node->pos);
    if (got > 0) {
        node->pos += got;
        if (node->len == hdrSize && node->pos == hdrSize) {
            int length = 0;
            if (!bodyLength(node, hdrSize, &length))
                return failStep(e, chfd, chans, CHERR_BADHDR);
            // The buffer stays the header's until body bytes come.
            node->len = hdrSize + length;
        }
        // A header announcing an empty body leaves len at the header size, so such a message is
        // complete in the same step.
        if (node->pos == node->len) {
            qzSetAdd_(&chans->rset, static_cast<uint64_t>(chfd));
            return Step::Complete;
        }
        return Step::Partial;
    }
    if (got == 0 && errno == EINTR) {
        qz_logMsg(LOG_ERR, "doread: Hmm... looks like read(2) has returned EOF when interrupted "
                           "by a signal, please report");
        return Step::Partial;
    }
    if (got < 0 && wouldBlock(qzSockError_()))
        return Step::Partial;
    // An orderly end of the stream arrives here too: 0 bytes without EINTR is reported as
    // CHERR_RECV, like a real receive error.
    return failStep(e, chfd, chans, CHERR_RECV);
}

// One send of the unsent part of the first node of the send queue.
void sendStep(int chfd, chanSetRec *chans)
{
    // The queue must not be empty, which chanSelect_ checks first; on an empty one the node would
    // be the head itself. After a short send the node stays first and pos remembers where the next
    // call goes on.
    chanEntry *e = &table[chfd];
    chanBuf *node = e->sendQueue->forw;
    if (node->pos < node->len) {
        int sent = qzSockSend_(e->handle, node->data + node->pos, node->len - node->pos);
        if (sent < 0) {
            if (!wouldBlock(qzSockError_()))
                failStep(e, chfd, chans, CHERR_SEND);
            return;
        }
        node->pos += sent;
    }
    if (node->pos >= node->len) {
        // Unlinking comes before the release because a node marked inUse is not freed: its owner
        // keeps it, and it must no longer hang in the queue.
        chanUnlinkBuf_(node);
        chanReleaseBuf_(node);
    }
}

// Puts the channels to watch into the socket sets.
void addWatched(sockSetRec *socks)
{
    for (int i = 0; i < highWater; i++) {
        chanEntry *e = &table[i];
        if (e->state == CH_INACTIVE || e->handle == QZ_INVALID_SOCKET)
            continue;
        if (e->state == CH_FREE) {
            qz_logMsg(LOG_ERR, "%s: channel %d has socket %d but in %s state!", "chanSelect_", i,
                      static_cast<int>(e->handle), "CH_FREE");
            continue;
        }
        // Of the datagram channels only those in CH_LISTEN are watched.
        if (e->type == CHAN_DGRAM && e->state != CH_LISTEN)
            continue;
        if (commOn())
            qz_logMsg(LOG_DEBUG3, "chanSelect_: Considering channel %d handle %d state %d type %d",
                      i, static_cast<int>(e->handle), e->state, static_cast<int>(e->type));
        bool hasQueue = e->sendQueue != nullptr || e->recvQueue != nullptr;
        // A stream without queues is not watched on its own account; a caller who wants it in the
        // wait puts its socket into the read set beforehand.
        if (e->type == CHAN_STREAM && e->state != CH_WAIT && !hasQueue)
            continue;
        const auto sock = static_cast<uint64_t>(e->handle);
        // A pending connect reports success as writable and failure as an exception, so reading is
        // not watched yet.
        if (e->state == CH_WAIT) {
            qzSetAdd_(&socks->wset, sock);
            qzSetAdd_(&socks->eset, sock);
            continue;
        }
        if (commOn())
            qz_logMsg(LOG_DEBUG3, "chanSelect_: Adding channel %d handle %d ", i,
                      static_cast<int>(e->handle));
        qzSetAdd_(&socks->rset, sock);
        qzSetAdd_(&socks->eset, sock);
        // An idle connection is nearly always writable, so watching for that with nothing to send
        // would end each wait at once.
        if (!queueEmpty(e->sendQueue))
            qzSetAdd_(&socks->wset, sock);
    }
}

} // namespace

extern "C" {

void qzSetZero_(qzSockSet *set)
{
    set->count = 0;
}

int qzSetIsMember_(const qzSockSet *set, uint64_t member)
{
    for (uint32_t i = 0; i < set->count && i < CHAN_SETSIZE; i++)
        if (set->members[i] == member)
            return 1;
    return 0;
}

int qzSetAdd_(qzSockSet *set, uint64_t member)
{
    // Tested before the room check, so adding a member that is already there succeeds even when
    // the set is full.
    if (qzSetIsMember_(set, member))
        return 0;
    if (set->count >= CHAN_SETSIZE)
        return -1;
    set->members[set->count++] = member;
    return 0;
}

void qzSetRemove_(qzSockSet *set, uint64_t member)
{
    for (uint32_t i = 0; i < set->count && i < CHAN_SETSIZE; i++)
        if (set->members[i] == member) {
            // Closes the gap and keeps the order: removing 7 from 5, 7, 9 moves one member down
            // and leaves 5, 9.
            memmove(&set->members[i], &set->members[i + 1],
                    (set->count - i - 1) * sizeof set->members[0]);
            set->count--;
            return;
        }
}

int chanTableInit_(void)
{
    if (initDone)
        return 0;
    initDone = true;
    return buildTable(capacityFromLimit()) ? 0 : -1;
}

// The table never shrinks and indexes keep their meaning, but realloc may move it, so pointers
// obtained from chanEntry_ must be fetched again after a call.
int chanTableGrow_(void)
{
    if (table == nullptr)
        return -1;
    int want = capacityFromLimit();
    if (want <= capacity)
        return 0;
    auto *grown =
        static_cast<chanEntry *>(realloc(table, static_cast<size_t>(want) * sizeof(chanEntry)));
    if (grown == nullptr)
        return -1;
    table = grown;
    // realloc leaves the added part unset; without this the new entries would hold random handles
    // and queue pointers.
    for (int i = capacity; i < want; i++)
        clearEntry(&table[i]);
    capacity = want;
    return 0;
}

int chanTableSize_(void)
{
    return capacity;
}

int chanMakeQueues_(int chfd)
{
    return inTable(chfd) && makeQueues(&table[chfd]) ? 0 : -1;
}

int chanHighWater_(void)
{
    return highWater;
}

chanEntry *chanEntry_(int chfd)
{
    return inTable(chfd) ? &table[chfd] : nullptr;
}

int chanTableReset_(int cap)
{
    if (table != nullptr) {
        for (int i = 0; i < capacity; i++)
            if (table[i].handle != QZ_INVALID_SOCKET)
                chanClose_(i);
        free(table);
        table = nullptr;
    }
    capacity = 0;
    highWater = 0;
    // Keeps a later chanTableInit_, which chanFreeEntry_ calls each time, from building a second
    // table over this one.
    initDone = true;
    return buildTable(cap > 0 ? cap : capacityFromLimit()) ? 0 : -1;
}

int chanFreeEntry_(void)
{
    // The Windows start-up builds the table; elsewhere the first opener does.
    chanTableInit_();
    if (table == nullptr)
        return -1;
    int chfd = -1;
    // The lowest free index is reused first: with 0 and 2 open and 1 closed the result is 1. The
    // entry is not reserved until the opener stores a handle in it, so a second call before that
    // returns the same index.
    for (int i = 0; i < highWater; i++)
        if (table[i].handle == QZ_INVALID_SOCKET) {
            chfd = i;
            break;
        }
    if (chfd < 0)
        chfd = highWater++;
    if (chfd >= capacity) {
        // Undoes the step past the end, since the loops up to highWater index the table without
        // another check.
        highWater = capacity;
        return -1;
    }
    clearEntry(&table[chfd]);
    return chfd;
}

QZ_SOCKET chanToSock_(int chfd)
{
    if (!inTable(chfd)) {
        qzerrno = QZE_BAD_CHAN;
        return QZ_INVALID_SOCKET;
    }
    return table[chfd].handle;
}

int chanClose_(int chfd)
{
    if (!inTable(chfd)) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    chanEntry *e = &table[chfd];
    if (e->handle == QZ_INVALID_SOCKET) {
        chanerr = CHANE_CLOSED;
        return -1;
    }
    if (isSocketType(e->type)) {
        chanShutdownSend_(e->handle);
        // When the socket does not close, the entry keeps its handle, state and queues, so the
        // channel still counts as open.
        if (qzSockClose_(e->handle) != 0) {
            qz_logMsg(LOG_ERR, "closesocket failed: ret=%d code=%d", -1, qzSockError_());
            return -1;
        }
    } else {
        chanCloseFd_(static_cast<int>(e->handle));
    }
    // Unsent messages are dropped, so call chanFlush_ first if they matter. Nodes still queued are
    // freed even when marked inUse, and their owners must not touch them afterwards.
    freeQueue(e->sendQueue);
    freeQueue(e->recvQueue);
    e->state = CH_FREE;
    e->sendQueue = nullptr;
    e->recvQueue = nullptr;
    e->spare = 0;
    e->handle = QZ_INVALID_SOCKET;
    return 0;
}

void chanCloseAllBut_(int chfd)
{
    for (int i = 0; i < highWater; i++)
        if (i != chfd && table[i].state != CH_FREE)
            chanClose_(i);
}

void chanCloseAll_(void)
{
    // No index equals -1, so no channel is spared.
    chanCloseAllBut_(-1);
}

void chanInactivate_(int chfd)
{
    // A second call must do nothing: it would store CH_INACTIVE as prevState, and chanActivate_
    // could no longer restore the real state.
    if (!inTable(chfd) || table[chfd].state == CH_INACTIVE)
        return;
    table[chfd].prevState = table[chfd].state;
    table[chfd].state = CH_INACTIVE;
}

void chanActivate_(int chfd)
{
    if (inTable(chfd) && table[chfd].state == CH_INACTIVE)
        table[chfd].state = table[chfd].prevState;
}

// A size of 0 gives a node without data, which serves as a queue head or as a fresh receive node.
// len stays 0 for any size; the caller sets it.
int chanAllocBuf_(chanBuf **buf, int size)
{
    *buf = nullptr;
    if (size < 0)
        return -1;
    auto *node = static_cast<chanBuf *>(calloc(1, sizeof(chanBuf)));
    if (node == nullptr)
        return -1;
    if (size > 0) {
        node->data = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
        if (node->data == nullptr) {
            free(node);
            return -1;
        }
    }
    node->forw = node;
    node->back = node;
    *buf = node;
    return 0;
}

int chanReleaseBuf_(chanBuf *buf)
{
    // The result is 0 for an inUse node too, so it does not tell whether the memory is gone.
    if (buf == nullptr || buf->inUse != 0)
        return 0;
    free(buf->data);
    free(buf);
    return 0;
}

int chanFreeBuf_(chanBuf *buf)
{
    if (buf == nullptr)
        return -1;
    free(buf->data);
    free(buf);
    return 0;
}

void chanUnlinkBuf_(chanBuf *buf)
{
    buf->back->forw = buf->forw;
    buf->forw->back = buf->back;
    // Pointing the node at itself makes a second unlink harmless and leaves no links into the old
    // queue.
    buf->forw = buf;
    buf->back = buf;
}

void chanInsertBuf_(chanBuf *next, chanBuf *buf)
{
    // In an empty queue next->back is the head itself, so the first node needs no special case.
    buf->forw = next;
    buf->back = next->back;
    next->back->forw = buf;
    next->back = buf;
}

// On success the queue owns msg, and chanSelect_ or chanFlush_ sends it later; on -1 it still
// belongs to the caller.
int chanEnqueue_(int chfd, chanBuf *msg)
{
    chanEntry *e = queueEntry(chfd);
    if (e == nullptr)
        return -1;
    chanInsertBuf_(e->sendQueue, msg);
    return 0;
}

int chanEnqueueMerge_(int chfd, chanBuf *msg)
{
    chanEntry *e = queueEntry(chfd);
    if (e == nullptr)
        return -1;
    if (queueEmpty(e->sendQueue)) {
        chanInsertBuf_(e->sendQueue, msg);
        return 0;
    }
    // The last node may already be partly sent. Its pos is not touched, so sending goes on from
    // there and runs into the appended bytes.
    chanBuf *last = e->sendQueue->back;
    long long total = static_cast<long long>(last->len) + msg->len;
    // The sum is formed in 64 bits because two int lengths can exceed an int, and len is one. On
    // failure the queue is unchanged and the caller keeps msg.
    if (msg->len < 0 || total > 0x7fffffffLL) {
        chanerr = CHANE_MALLOC;
        return -1;
    }
    if (msg->len > 0) {
        auto *grown = static_cast<char *>(realloc(last->data, static_cast<size_t>(total)));
        if (grown == nullptr) {
            chanerr = CHANE_MALLOC;
            return -1;
        }
        memcpy(grown + last->len, msg->data, static_cast<size_t>(msg->len));
        last->data = grown;
        last->len = static_cast<int>(total);
    }
    chanFreeBuf_(msg);
    return 0;
}

int chanDequeue_(int chfd, chanBuf **msg)
{
    chanEntry *e = queueEntry(chfd);
    if (e == nullptr)
        return -1;
    if (queueEmpty(e->recvQueue)) {
        chanerr = CHANE_NOMSG;
        return -1;
    }
    // The first node is taken whether or not its message is complete, so call this after
    // chanSelect_ has reported the channel in the read set. The caller then owns the node and
    // frees it.
    chanBuf *node = e->recvQueue->forw;
    chanUnlinkBuf_(node);
    *msg = node;
    return 0;
}

int chanSetMode(int chfd, int mode)
{
    if (!inTable(chfd) || table[chfd].state == CH_FREE || table[chfd].handle == QZ_INVALID_SOCKET) {
        qzerrno = QZE_BAD_CHAN;
        return -1;
    }
    chanEntry *e = &table[chfd];
    if (qzSockSetNonBlocking_(e->handle, mode == CHAN_MODE_NONBLOCK ? 1 : 0) < 0) {
        errno = qzSockError_();
        qzerrno = QZE_SOCK_SYS;
        return -1;
    }
    // Going back to blocking mode leaves existing queues in place, and chanSelect_ goes by the
    // queues, not by the mode.
    if (mode == CHAN_MODE_NONBLOCK && !makeQueues(e)) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    return 0;
}

int chanFlush_(int chfd)
{
    if (!inTable(chfd) || table[chfd].type != CHAN_STREAM)
        return -1;
    chanBuf *head = table[chfd].sendQueue;
    while (!queueEmpty(head)) {
        chanBuf *node = head->forw;
        // Starts behind what sendStep has already sent. Any result that is not negative counts as
        // the whole rest written, and the node is dropped; after a failure it stays queued with
        // pos unchanged.
        if (node->pos < node->len &&
            chanWrite_(chfd, node->data + node->pos, node->len - node->pos) < 0)
            return -1;
        chanUnlinkBuf_(node);
        chanReleaseBuf_(node);
    }
    return 0;
}

int chanReadNonBlock_(int chfd, char *buf, int len, int seconds)
{
    QZ_SOCKET s = chanToSock_(chfd);
    if (s == QZ_INVALID_SOCKET)
        return -1;
    // The time limit needs a socket that does not block; the mode is not set back here afterwards.
    if (qzSockSetNonBlocking_(s, 1) < 0) {
        errno = qzSockError_();
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "chanReadNonBlock_", "io_nonblock_");
        qzerrno = QZE_FILE_SYS;
        return -1;
    }
    return readFixTimeout_(s, buf, len, seconds);
}

int chanSelect_(sockSetRec *socks, chanSetRec *chans, struct timeval *timeout)
{
    // The read set is not cleared: sockets the caller put there are waited on together with the
    // channels.
    qzSetZero_(&socks->wset);
    qzSetZero_(&socks->eset);
    if (table != nullptr)
        addWatched(socks);
    // Signals of the port layer interrupt the wait; the Windows select refuses empty sets.
    int n = (socks->rset.count != 0 || socks->wset.count != 0 || socks->eset.count != 0)
                ? selectWithSignals(CHAN_SETSIZE, &socks->rset, &socks->wset, &socks->eset, timeout)
                : chanWaitSockets_(socks, timeout);
    // On time-out or failure the channel sets are not touched, so they may be read only after a
    // positive wait.
    if (n < 1)
        return n;
    qzSetZero_(&chans->rset);
    qzSetZero_(&chans->wset);
    qzSetZero_(&chans->eset);
    int ready = n;
    for (int i = 0; table != nullptr && i < highWater; i++) {
        chanEntry *e = &table[i];
        if (e->handle == QZ_INVALID_SOCKET)
            continue;
        const auto sock = static_cast<uint64_t>(e->handle);
        const auto chfd = static_cast<uint64_t>(i);
        if (qzSetIsMember_(&socks->eset, sock))
            qzSetAdd_(&chans->eset, chfd);
        bool buffered = e->sendQueue != nullptr && e->recvQueue != nullptr;
        // An unbuffered channel is only translated from socket to index; its socket also stays in
        // the socket sets, and the caller does the reading and writing.
        if (!buffered && e->state != CH_WAIT) {
            if (qzSetIsMember_(&socks->rset, sock))
                qzSetAdd_(&chans->rset, chfd);
            if (qzSetIsMember_(&socks->wset, sock))
                qzSetAdd_(&chans->wset, chfd);
            continue;
        }
        // Not watched: an inactive channel is not reported as taking messages.
        if (e->state == CH_INACTIVE || e->state == CH_FREE)
            continue;
        if (e->state == CH_WAIT) {
            if (qzSetIsMember_(&socks->wset, sock)) {
                // Writable means that the connect has finished. The channel gets its queues now
                // and is reported as writable once, without any data being moved.
                e->state = CH_CONN;
                if (makeQueues(e))
                    qzSetAdd_(&chans->wset, chfd);
                else
                    failStep(e, i, chans, CHERR_NOMEM);
            }
        } else {
            if (qzSetIsMember_(&socks->rset, sock) && receiveStep(i, chans) == Step::Partial)
                ready--;
            if (!queueEmpty(e->sendQueue) && qzSetIsMember_(&socks->wset, sock))
                sendStep(i, chans);
            // A buffered channel takes messages at any time through chanEnqueue_, so it is
            // reported writable whether or not its socket is; this does not add to the ready
            // count.
            qzSetAdd_(&chans->wset, chfd);
        }
        // This socket's events have been dealt with here; removing it keeps the caller from
        // reading it directly and breaking into a message.
        qzSetRemove_(&socks->rset, sock);
        qzSetRemove_(&socks->wset, sock);
        qzSetRemove_(&socks->eset, sock);
    }
    return ready;
}

void sleepMs_(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char *chanSysErrText_(int err)
{
    const char *text = qzSysErrText_(static_cast<unsigned>(err));
    if (text == nullptr)
        text = "";
    size_t n = strlen(text);
    if (n >= sizeof errText)
        n = sizeof errText - 1;
    for (size_t i = 0; i < n; i++)
        errText[i] = text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    // Line breaks have become blanks by now, so a text ending in a carriage return and line feed
    // loses both here.
    while (n > 0 && errText[n - 1] == ' ')
        n--;
    errText[n] = '\0';
    return errText;
}
}
