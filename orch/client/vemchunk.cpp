// Chunk mode: a thread's start and signal requests collected per handle, sent as one message
// (206), and the answer (207) split into each request's reply, with events found between them
// queued on the handle.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orch/client/vemhandle_internal.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"

namespace
{

// Each thread finds its box through a thread-specific slot on the handle, so threads can fill
// separate chunks without sharing one. vem_initchunk must create the slot first; vem_startchunk
// then opens a chunk, chunkQueue adds encoded requests, and vem_endchunk sends them back to back
// and hands out one result per request, in the order queued. The boxes are also listed on the
// handle under chunkLock, so that the handle's end can free boxes of other threads.
enum { kChunkRequest = 206, kChunkReply = 207, kNoSlot = 117, kQueued = 118, kNoChunk = 119 };

// A thread's box: its open chunk, or none.
struct ChunkBox {
    // Null means no open chunk. An empty vector is an open chunk with nothing queued yet, which
    // vem_endchunk refuses with 119.
    std::vector<vemChunkEntry *> *chunk = nullptr;
};

// Returns the calling thread's box and makes one on first use, so a null result means failure,
// with vemerrno set, and not merely that no chunk is open.
ChunkBox *chunkBox(vemHandle *h)
{
    if (h == nullptr || !h->chunkSlotCreated) {
        vemerrno = kNoSlot;
        return nullptr;
    }
    void *value = nullptr;
    tlsGet(&h->chunkSlot, &value);
    if (value != nullptr)
        return static_cast<ChunkBox *>(value);
    auto *box = new (std::nothrow) ChunkBox;
    // A box that could not be stored in the slot would be lost to later calls, so it is deleted at
    // once; deleting null does nothing.
    if (box == nullptr || tlsSet(&h->chunkSlot, box) != 0) {
        delete box;
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    // The handle knows every thread's box, so that freeing it frees them all.
    try {
        std::lock_guard<std::mutex> hold(h->chunkLock);
        h->chunkBoxes.insert(box);
    } catch (...) {
        // The slot is cleared before the box goes, or the thread's next call would pick up a freed
        // pointer.
        tlsSet(&h->chunkSlot, nullptr);
        delete box;
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    return box;
}

// Does nothing while a chunk is open. Otherwise the box is gone on return and the caller must not
// touch it; it has to be the calling thread's own, since that thread's slot is the one cleared.
void chunkBoxRelease(vemHandle *h, ChunkBox *box)
{
    if (box->chunk != nullptr)
        return;
    tlsSet(&h->chunkSlot, nullptr);
    {
        std::lock_guard<std::mutex> hold(h->chunkLock);
        h->chunkBoxes.erase(box);
    }
    delete box;
}

// Frees the messages too, because the entries own them. Pass false for withResults once the
// results belong to the caller.
void freeEntries(std::vector<vemChunkEntry *> *chunk, bool withResults)
{
    for (vemChunkEntry *e : *chunk) {
        free(e->message);
        if (withResults && e->result != nullptr) {
            free(e->result->value);
            free(e->result);
        }
        free(e);
    }
    delete chunk;
}

bool decodeHeader(const char *at, vemHeader *hdr)
{
    XDR x;
    xdrmem_create(&x, const_cast<char *>(at), VEM_HEADER_SIZE, XDR_DECODE);
    int ok = xdr_vemHeader(&x, hdr);
    XDR_DESTROY(&x);
    return ok != 0;
}

// The next reply with the expected code; the events met before it are queued.
int chunkNextReply(vemHandle *h, const char **cursor, int *remaining, vemHeader *hdr, int replyCode)
{
    for (;;) {
        if (*remaining < VEM_HEADER_SIZE || !decodeHeader(*cursor, hdr)) {
            vemerrno = VEME_XDR;
            return -1;
        }
        *cursor += VEM_HEADER_SIZE;
        *remaining -= VEM_HEADER_SIZE;
        if (hdr->code == replyCode)
            return 0;
        // A negative length counts as zero, and the length is checked against the bytes left
        // before the cursor moves.
        int len = hdr->length > 0 ? hdr->length : 0;
        if (len > *remaining) {
            vemerrno = VEME_XDR;
            return -1;
        }
        std::vector<char> body(*cursor, *cursor + len);
        *cursor += len;
        *remaining -= len;
        // An event that ends the buffer means the awaited reply cannot follow. The call fails
        // before that last event is queued.
        if (*remaining == 0) {
            vemerrno = VEME_XDR;
            return -1;
        }
        VemLockGuard hold(&h->lock);
        queueVemEvent(h, hdr, body.empty() ? nullptr : body.data());
    }
}

} // namespace

extern "C" {

int vem_initchunk(vemHandle *h)
{
    if (h == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    if (h->chunkSlotCreated)
        return 0;
    if (tlsKeyCreate(&h->chunkSlot) != 0) {
        vemerrno = kNoSlot;
        return -1;
    }
    // Set after the key exists, because the other functions take this flag as leave to read the
    // slot.
    h->chunkSlotCreated = 1;
    return 0;
}

int vem_startchunk(vemHandle *h)
{
    ChunkBox *box = chunkBox(h);
    if (box == nullptr)
        return -1;
    if (box->chunk != nullptr) {
        vemerrno = kNoChunk;
        return -1;
    }
    box->chunk = new (std::nothrow) std::vector<vemChunkEntry *>;
    if (box->chunk == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    return 0;
}

int vem_inchunk(vemHandle *h)
{
    if (h == nullptr || !h->chunkSlotCreated)
        return 0;
    // The slot is read directly, not through chunkBox, so that asking does not create a box.
    void *value = nullptr;
    tlsGet(&h->chunkSlot, &value);
    return value != nullptr && static_cast<ChunkBox *>(value)->chunk != nullptr ? 1 : 0;
}

int chunkQueue(vemHandle *h, char *msg, int len, vemChunkDecoder decode, int error, const void *tag,
               int replyCode)
{
    ChunkBox *box = chunkBox(h);
    if (box == nullptr)
        return -1;
    if (box->chunk == nullptr) {
        vemerrno = kNoChunk;
        return -1;
    }
    auto *e = static_cast<vemChunkEntry *>(vemCalloc_(1, sizeof(vemChunkEntry)));
    auto *r = static_cast<vemChunkResult *>(vemCalloc_(1, sizeof(vemChunkResult)));
    if (e == nullptr || r == nullptr) {
        free(e);
        free(r);
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    e->decode = decode;
    e->replyCode = replyCode;
    e->message = msg;
    e->messageLength = len;
    e->result = r;
    // The starting error stands until vem_endchunk replaces it with the word from the reply.
    r->error = error;
    r->tag = tag;
    try {
        box->chunk->push_back(e);
    } catch (...) {
        // The message is not freed here: on failure it still belongs to the caller.
        free(e);
        free(r);
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    return 0;
}

int vem_endchunk(vemHandle *h, vemChunkResult ***results, int *count)
{
    ChunkBox *box = chunkBox(h);
    if (box == nullptr)
        return -1;
    std::vector<vemChunkEntry *> *chunk = box->chunk;
    if (chunk == nullptr || results == nullptr || count == nullptr) {
        // With an open chunk and a bad argument this call leaves box and chunk in place, so the
        // caller can try again. With no chunk it frees the box.
        chunkBoxRelease(h, box);
        vemerrno = chunk == nullptr ? static_cast<int>(kNoChunk) : static_cast<int>(VEME_BAD_ARGS);
        return -1;
    }
    // From here the chunk belongs to this call, and any failure discards it with its requests. The
    // box must be empty for chunkBoxRelease to free it.
    box->chunk = nullptr;
    // An error of 0 keeps the vemerrno already set by the call that failed.
    auto fail = [&](int error) {
        if (error != 0)
            vemerrno = error;
        freeEntries(chunk, true);
        chunkBoxRelease(h, box);
        return -1;
    };
    if (chunk->empty())
        return fail(kNoChunk);
    long long total = 0;
    for (vemChunkEntry *e : *chunk)
        total += e->messageLength;
    // The sum is kept in 64 bits and limited so that messages plus header still fit a 32-bit
    // length.
    if (total > INT32_MAX - VEM_HEADER_SIZE)
        return fail(VEME_NO_MEM);
    std::vector<char> out;
    try {
        out.resize(static_cast<size_t>(total) + VEM_HEADER_SIZE);
    } catch (...) {
        return fail(VEME_NO_MEM);
    }
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = kChunkRequest;
    // The length leaves out the outer header: messages of 100 and 60 bytes give 160, in a buffer
    // of 160 plus VEM_HEADER_SIZE.
    hdr.length = static_cast<int32_t>(total);
    XDR x;
    xdrmem_create(&x, out.data(), VEM_HEADER_SIZE, XDR_ENCODE);
    int ok = xdr_vemHeader(&x, &hdr);
    XDR_DESTROY(&x);
    if (!ok)
        return fail(VEME_XDR);
    size_t at = VEM_HEADER_SIZE;
    for (vemChunkEntry *e : *chunk) {
        memcpy(out.data() + at, e->message, static_cast<size_t>(e->messageLength));
        at += static_cast<size_t>(e->messageLength);
    }
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    int n = callvemkd(h, out.data(), static_cast<int>(out.size()), &reply, &body, kChunkReply);
    if (n < 0)
        return fail(0);
    // An error on the whole message goes into each result, yet the call returns 0, so callers must
    // look at the results.
    if (reply.error != 0) {
        for (vemChunkEntry *e : *chunk)
            e->result->error = reply.error;
    } else {
        const char *cursor = body;
        int remaining = n;
        for (vemChunkEntry *e : *chunk) {
            vemHeader one;
            if (chunkNextReply(h, &cursor, &remaining, &one, e->replyCode) != 0) {
                free(body);
                return fail(0);
            }
            e->result->error = one.error;
            int len = one.length > 0 ? one.length : 0;
            if (len > remaining) {
                free(body);
                return fail(VEME_XDR);
            }
            if (len > 0 && e->decode != nullptr) {
                // The pointer leads into the shared reply, which is freed below, so a decoder must
                // copy what it keeps. Its return value is not used here.
                e->replyBody = const_cast<char *>(cursor);
                e->replyLength = len;
                e->decode(e, &one);
            }
            // Moves by the length in the header, whatever the decoder read, so the next reply is
            // found.
            cursor += len;
            remaining -= len;
        }
    }
    free(body);
    auto **array =
        static_cast<vemChunkResult **>(vemCalloc_(chunk->size(), sizeof(vemChunkResult *)));
    if (array == nullptr)
        return fail(VEME_NO_MEM);
    for (size_t i = 0; i < chunk->size(); i++) {
        array[i] = (*chunk)[i]->result;
        (*chunk)[i]->result = nullptr;
    }
    *count = static_cast<int>(chunk->size());
    *results = array;
    freeEntries(chunk, false);
    chunkBoxRelease(h, box);
    return 0;
}

void vemChunkDrop_(vemHandle *h)
{
    if (h == nullptr || !h->chunkSlotCreated)
        return;
    void *value = nullptr;
    tlsGet(&h->chunkSlot, &value);
    auto *box = static_cast<ChunkBox *>(value);
    if (box == nullptr)
        return;
    if (box->chunk != nullptr)
        freeEntries(box->chunk, true);
    // Cleared first, or chunkBoxRelease would take the chunk for open and keep the box.
    box->chunk = nullptr;
    chunkBoxRelease(h, box);
}

void vemChunkFreeAll_(vemHandle *h)
{
    if (h == nullptr)
        return;
    // Threads' slots are not reset here and still hold the old addresses, so no chunk call may use
    // the handle afterwards.
    std::lock_guard<std::mutex> hold(h->chunkLock);
    for (void *value : h->chunkBoxes) {
        auto *box = static_cast<ChunkBox *>(value);
        if (box->chunk != nullptr)
            freeEntries(box->chunk, true);
        delete box;
    }
    h->chunkBoxes.clear();
}

void freeChunkResults(vemChunkResult **results, int count)
{
    if (results == nullptr)
        return;
    for (int i = 0; i < count; i++)
        if (results[i] != nullptr) {
            free(results[i]->value);
            free(results[i]);
        }
    free(results);
}
}
