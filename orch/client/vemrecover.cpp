// Recovery of a registered handle: the client's own copy of its allocations, containers and
// host states kept up to date by the events, the reconnection with logon and registration after
// a lost connection, and the events raised for what changed meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "orch/client/vemevents.h"
#include "orch/client/vemhandle_internal.h"
#include "orch/client/vemlogger.h"
#include "orch/client/vemrecfree.h"
#include "orch/client/vemsec.h"
#include "orch/foundation/conftext.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemtexts.h"
#include "orch/net/clientchan.h"
#include "orch/net/lockedns.h"

namespace
{

// Wait between recovery rounds, in milliseconds. It is atomic because pauseRound reads it with no
// lock while vemSetRecoverPauseForTests_ may store a new value.
std::atomic<int> recoverPauseMs{1000};

// Lets a NULL text go into std::string, strdup or a map lookup, none of which take NULL. An absent
// id and an empty one therefore share the same key.
const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

// The names were made by strdup in addSlots and belong to the list, so they go back through free
// before the slots are dropped.
void freeHostNames(std::vector<vemHostSlot> &hosts)
{
    for (vemHostSlot &s : hosts)
        free(s.host);
    hosts.clear();
}

// Linear search with isSameHost, the comparison used throughout for host names. The result is
// still owned by d->hosts; NULL means that no allocation in the copy is linked to that host.
vemBackupHost *findHost(vemRecoverData *d, const char *name)
{
    for (vemBackupHost *bh : d->hosts)
        if (isSameHost(bh->host.c_str(), name))
            return bh;
    return nullptr;
}

// Undoes the link that addSlots made between a host and an allocation. Only the host side changes;
// the caller still has to drop the slot from a->hosts. The host record is deleted with its last
// allocation, so bh must not be used after this call.
void detachHost(vemRecoverData *d, const char *host, vemBackupAlloc *a)
{
    vemBackupHost *bh = findHost(d, host);
    if (bh == nullptr)
        return;
    for (auto it = bh->allocs.begin(); it != bh->allocs.end(); ++it)
        if (*it == a) {
            bh->allocs.erase(it);
            break;
        }
    if (bh->allocs.empty()) {
        for (auto it = d->hosts.begin(); it != d->hosts.end(); ++it)
            if (*it == bh) {
                d->hosts.erase(it);
                break;
            }
        delete bh;
    }
}

// Adds slots on a host to an allocation record, linking the host record on first use.
bool addSlots(vemRecoverData *d, vemBackupAlloc *a, const char *host, int slots)
{
    // A host already in the allocation only grows: 2 slots held plus 3 added gives 5. Returning
    // here also keeps the allocation from being linked twice in the host record.
    for (vemHostSlot &s : a->hosts)
        if (isSameHost(s.host, host)) {
            s.slots += slots;
            return true;
        }
    // The name is copied before anything is changed, so running out of memory here leaves both the
    // allocation and the host records as they were.
    char *copy = strdup(orEmpty(host));
    if (copy == nullptr)
        return false;
    // hosts and hostStates run parallel: index i in one describes index i in the other, so entries
    // are added and erased in both together. A new host starts with state 0 until a host state
    // event sets it.
    a->hosts.push_back({copy, slots});
    a->hostStates.push_back(0);
    vemBackupHost *bh = findHost(d, host);
    if (bh == nullptr) {
        bh = new vemBackupHost;
        bh->host = orEmpty(host);
        d->hosts.push_back(bh);
    }
    bh->allocs.push_back(a);
    return true;
}

// Unlinks, erases, then frees, in that order: detachHost still reads the host names, and the map
// erase still reads a->allocId. After the call the pointer a is gone, so callers must not touch
// it.
void removeAlloc(vemRecoverData *d, vemBackupAlloc *a)
{
    for (int i = static_cast<int>(a->hosts.size()) - 1; i >= 0; i--)
        detachHost(d, a->hosts[static_cast<size_t>(i)].host, a);
    d->allocs.erase(a->allocId);
    freeHostNames(a->hosts);
    delete a;
}

// A released entry applied to the copy: the whole allocation (kind 1) or its pairs.
void applyEntry(vemRecoverData *d, const vemReleaseEntry &e)
{
    // An entry for an allocation the copy does not hold is ignored, so applying the same whole
    // release twice has no further effect.
    auto it = d->allocs.find(orEmpty(e.allocId));
    if (it == d->allocs.end())
        return;
    vemBackupAlloc *a = it->second;
    if (e.kind == 1) {
        removeAlloc(d, a);
        return;
    }
    for (int p = 0; e.pairs != nullptr && p < e.pairCount; p++) {
        // Finds the held host that matches this pair; the loop ends at the first match, because
        // erasing shifts the later elements and ends the life of the reference held.
        for (int i = static_cast<int>(a->hosts.size()) - 1; i >= 0; i--) {
            vemHostSlot &held = a->hosts[static_cast<size_t>(i)];
            if (!isSameHost(held.host, e.pairs[p].host))
                continue;
            // With 4 slots held, releasing 1 leaves 3, while releasing 4 or more drops the host
            // altogether, so a held count does not fall to zero or below here.
            if (e.pairs[p].slots < held.slots) {
                held.slots -= e.pairs[p].slots;
            } else {
                // The host record is found by name, so the link is cut before the name is freed.
                // Both parallel lists then lose the same index.
                detachHost(d, held.host, a);
                free(held.host);
                a->hosts.erase(a->hosts.begin() + i);
                a->hostStates.erase(a->hostStates.begin() + i);
            }
            break;
        }
    }
    // An allocation whose last host was released pair by pair ends the same way as one released
    // whole.
    if (a->hosts.empty())
        removeAlloc(d, a);
}

// Release events come in two layouts: the long one holds an array of pointers to entries, the
// other an array of the entries themselves. The flag must match how the event was built, since
// entries is an untyped pointer. In the long layout the result may be NULL.
const vemReleaseEntry *entryAt(const vemReleaseEvent *ev, int i, bool longLayout)
{
    return longLayout ? static_cast<vemReleaseEntry **>(ev->entries)[i]
                      : &static_cast<vemReleaseEntry *>(ev->entries)[i];
}

void pauseRound()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(recoverPauseMs.load()));
}

// True only when every bit of cls is enabled, so a message tagged with both the event and the
// recovery class needs both switched on.
bool logClass(unsigned cls)
{
    return (vemLogClass & cls) == cls;
}

// Connects the handle to the first master of the list that answers; false when none did, or
// when the handle is closing (then *closing is set).
bool reconnect(vemHandle *h, bool *closing, std::string *dialled)
{
    // The words are taken from a private copy, since the cursor needs writable text. A word cannot
    // be longer than the list it comes from, so a buffer of the list's length plus the terminator
    // holds whichever one is read.
    std::string list = orEmpty(h->conn->masterList);
    std::vector<char> word(list.size() + 1);
    char *cursor = list.data();
    for (char *w; (w = confNextWord(&cursor, word.data())) != nullptr;) {
        struct addrinfo *ai = gethostaddrinfo(w);
        if (ai == nullptr || ai->ai_addr == nullptr) {
            ns_freeAddrinfoLocked(ai);
            continue;
        }
        {
            // The closing flag is tested and the socket replaced under the same lock, so a close
            // that sets the flag under that lock cannot slip in between. The io lock is taken
            // inside h->lock; code that needs both must keep this order or risk a deadlock.
            VemLockGuard hold(&h->lock);
            if (h->closing) {
                ns_freeAddrinfoLocked(ai);
                *closing = true;
                return false;
            }
            std::lock_guard<std::recursive_mutex> io(h->io);
            // The TLS session goes before the socket it runs over, and the pointer is cleared
            // because the next master may fail before a new session is made.
            if (h->tls) {
                sslFree(h->ssl);
                h->ssl = nullptr;
            }
            // This also closes the socket of an earlier master in the list that did not answer,
            // since a failed connect leaves its socket in the handle.
            if (h->sock != QZ_INVALID_SOCKET)
                chanCloseSocket_(h->sock);
            h->sock = _chanClientSocket_(ai->ai_family, 0);
        }
        memset(h->peer, 0, sizeof *h->peer);
        // The copy is bounded by both the resolved length and the room in the handle. The port has
        // to be set afterwards, because the copy overwrites the whole address.
        memcpy(h->peer, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof *h->peer));
        ns_freeAddrinfoLocked(ai);
        auto *peer = reinterpret_cast<struct sockaddr *>(h->peer);
        sockaddr_setPort(peer, htons(static_cast<unsigned short>(h->conn->port)));
        // Connecting happens with both locks released, so a master that is slow to answer does not
        // block other users of the handle for the length of the timeout.
        if (h->sock != QZ_INVALID_SOCKET &&
            vemChanConnect_(h->sock, peer, vemclient::connectTimeoutMs(h->conn)) == 0) {
            *dialled = w;
            return true;
        }
    }
    return false;
}

// Gives the registration codec the four-argument form that xdr_vemLenRecord calls; the last
// argument is not used.
int registrationElem(XDR *x, void *r, vemHeader *hd, void *)
{
    return xdr_vemRegisterReq(x, static_cast<vemRegisterReq *>(r), hd);
}

// Registers again over the new connection; 0 with the daemon's lists, 1 to retry, or a result.
int registerAgain(vemHandle *h, vemAllocInfoList *allocs, vemContainerList *containers)
{
    // Bit 2 of regFlags selects the request code here and, in recoverEvents, the release layout
    // and handler, so both follow the same kind of registration.
    const int code = (h->regFlags & 2) != 0 ? 129 : 4;
    vemRegisterReq *reg = h->registration;
    if (reg == nullptr)
        return VEME_UNREG_CLIENT;
    // Bit 4 is cleared only for the message being encoded. The kept registration gets its own
    // flags back on the path without memory as well as after encoding, whether or not that
    // succeeded.
    const int flags = reg->flags;
    reg->flags &= ~4;
    long long size = static_cast<long long>(xdrsize_vemRegisterReq(reg)) + VEM_HEADER_SIZE;
    char *msg = static_cast<char *>(vemCalloc_(1, static_cast<size_t>(size)));
    if (msg == nullptr) {
        reg->flags = flags;
        return VEME_NO_MEM;
    }
    XDR x;
    xdrmem_create(&x, msg, static_cast<uint32_t>(size), XDR_ENCODE);
    vemHeader hdr;
    initVemHeader(&hdr);
    hdr.code = code;
    int ok = xdr_vemEncodeMsg(&x, reg, &hdr, vemCodecOf<xdr_vemRegisterReq>);
    // The size computed above is only the room allotted; the number of bytes actually sent is the
    // position the encoder reached.
    int len = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    reg->flags = flags;
    if (!ok) {
        free(msg);
        return VEME_XDR;
    }
    vemHeader reply;
    initVemHeader(&reply);
    char *body = nullptr;
    // One deadline covers the whole wait, so a stream of unrelated messages cannot extend it by
    // restarting the time allowed for each read.
    auto due = vemclient::replyDue(h);
    int n = callvemkd_helper(h, msg, len, &reply, &body);
    // Whatever else arrives before the reply is dropped: recovery raises it afresh. A handle
    // that is closing stops waiting at once.
    while (n >= 0 && reply.code != 5) {
        free(body);
        body = nullptr;
        n = h->closing ? -1 : vemclient::readNextBefore(h, due, &reply, &body);
    }
    free(msg);
    if (n < 0) {
        if (logClass(VEM_LC_RECOVER))
            vem_logc(LOG_DEBUG, VEM_LC_RECOVER, "recover", "%s: callvemkd_helper failed",
                     "recover");
        return 1;
    }
    // An error from the daemon is final, unlike a lost connection: the caller gets
    // VEME_UNREG_CLIENT and recover stops, with the daemon's own code left in vemerrno.
    if (reply.error != 0) {
        free(body);
        vemerrno = reply.error;
        return VEME_UNREG_CLIENT;
    }
    // The reply holds the registration, then the allocations, then the containers. The first is of
    // no use here but must still be decoded to bring the stream to the lists behind it.
    vemRegisterReq discard{};
    XDR in;
    // A reply without a body is given length 0, so decoding fails on it and the round is retried
    // instead of reading from NULL.
    xdrmem_create(&in, body, body != nullptr ? static_cast<uint32_t>(reply.length) : 0, XDR_DECODE);
    const char *what = nullptr;
    if (!xdr_vemLenRecord(&in, &discard, &reply, registrationElem, nullptr))
        what = "%s: xdr error for register";
    else if (!xdr_vemLenRecord(&in, allocs, &reply, vemElemOf<xdr_vemAllocInfoList>, nullptr))
        what = "%s: xdr error for allocation info";
    else if (!xdr_vemLenRecord(&in, containers, &reply, vemElemOf<xdr_vemContainerList>, nullptr))
        what = "%s: xdr error for container info";
    XDR_DESTROY(&in);
    free(body);
    // Freed whether or not its decoding succeeded. It starts zeroed, so a record that was never
    // filled owns nothing.
    xdr_vemFree(vemCodecOf<xdr_vemRegisterReq>, &discard, &reply);
    if (what != nullptr) {
        vem_logc(LOG_ERR, VEM_LC_RECOVER, "recover", what, "recover");
        xdr_vemFree(vemCodecOf<xdr_vemAllocInfoList>, allocs, &reply);
        return 1;
    }
    return 0;
}

// Makes a deep copy whose names belong to the new array. NULL stands both for an empty list and
// for lack of memory, so callers test whether pairs is empty to tell the two apart.
vemHostSlot *copyPairs(const std::vector<vemHostSlot> &pairs)
{
    if (pairs.empty())
        return nullptr;
    auto *out = static_cast<vemHostSlot *>(vemCalloc_(pairs.size(), sizeof(vemHostSlot)));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < pairs.size(); i++) {
        out[i].host = strdup(orEmpty(pairs[i].host));
        out[i].slots = pairs[i].slots;
    }
    return out;
}

// The events recovery raises, built before any is delivered.
struct Missed {
    std::vector<vemHostStateEvent *> hostStates;
    std::vector<vemContainerStateEvent *> containers;
    std::vector<vemReleaseEntry *> releases;
    std::vector<vemAllocEvent *> allocs;
    // The lists own their events until recoverEvents returns, by whichever path, so an early
    // return for lack of memory releases those already built. Handlers only borrow the records:
    // one that wants to keep an event has to copy it.
    ~Missed()
    {
        for (auto *e : hostStates)
            freeHostStateEvent(e);
        for (auto *e : containers)
            freeContainerStateEvent(e);
        for (auto *e : releases)
            freeReleaseEntryEx(e);
        for (auto *e : allocs)
            freeAllocEvent(e);
    }
};

// Builds the entry that applyEntry later reads back: kind 1 releases the whole allocation, kind 0
// just the listed pairs. The consumer travels in text1. All texts and pairs are copied, so the
// entry outlives the allocation record it was made from.
vemReleaseEntry *releaseEntry(const std::string &allocId, const std::string &consumer,
                              const std::vector<vemHostSlot> &pairs, int kind)
{
    auto *e = static_cast<vemReleaseEntry *>(vemCalloc_(1, sizeof(vemReleaseEntry)));
    if (e == nullptr)
        return nullptr;
    e->allocId = strdup(allocId.c_str());
    e->text1 = strdup(consumer.c_str());
    e->kind = kind;
    e->pairCount = static_cast<int>(pairs.size());
    e->pairs = copyPairs(pairs);
    if (e->allocId == nullptr || e->text1 == nullptr || (!pairs.empty() && e->pairs == nullptr)) {
        freeReleaseEntryEx(e);
        return nullptr;
    }
    return e;
}

// Builds an event for just the hosts in pairs, which may be fewer than the daemon listed: all of
// them for a new allocation, only the gained slots for a known one.
vemAllocEvent *allocEvent(const vemAllocInfo &info, const std::vector<vemHostSlot> &pairs,
                          const char *client)
{
    auto *ev = static_cast<vemAllocEvent *>(vemCalloc_(1, sizeof(vemAllocEvent)));
    if (ev == nullptr)
        return nullptr;
    ev->allocId = strdup(orEmpty(info.allocId));
    ev->consumer = strdup(info.spec != nullptr ? orEmpty(info.spec->resourceGroup) : "");
    ev->text1 = strdup(orEmpty(client));
    bool ok = ev->allocId != nullptr && ev->consumer != nullptr && ev->text1 != nullptr;
    if (ok && !pairs.empty()) {
        ev->hosts = copyPairs(pairs);
        ev->attrs = static_cast<vemAttrList *>(vemCalloc_(pairs.size(), sizeof(vemAttrList)));
        ok = ev->hosts != nullptr && ev->attrs != nullptr;
        // The count stays 0 unless both parallel arrays exist, so whoever walks the event by its
        // count, the release on failure included, does not index a missing array.
        ev->hostCount = ok ? static_cast<int>(pairs.size()) : 0;
        // Each gained host keeps the attributes the daemon gave it.
        for (size_t i = 0; ok && i < pairs.size(); i++)
            for (int j = 0; info.hosts != nullptr && info.attrs != nullptr && j < info.hostCount;
                 j++)
                if (isSameHost(info.hosts[j].host, pairs[i].host)) {
                    copyAttrList(&ev->attrs[i], &info.attrs[j]);
                    break;
                }
    }
    if (!ok) {
        freeAllocEvent(ev);
        return nullptr;
    }
    return ev;
}

// Copies the handler table under the lock and calls the handler after releasing it, so a handler
// may call into the client without this lock held. Nothing is delivered once the registration or
// the table is gone. The slot is a pointer to member, so one function serves every kind of event.
template <class Slot, class Rec> void deliver(vemHandle *h, Slot slot, Rec *rec)
{
    vemEventHandlers slots{};
    {
        VemLockGuard hold(&h->lock);
        if (h->registration == nullptr || h->handlers == nullptr)
            return;
        slots = *static_cast<vemEventHandlers *>(h->handlers);
    }
    if (slots.*slot != nullptr)
        (slots.*slot)(rec);
}

} // namespace

// Allocations own their host names, while host records only point at allocations, so the
// allocations are deleted through the map and the host records without following their links.
vemRecoverData::~vemRecoverData()
{
    for (auto &a : allocs) {
        freeHostNames(a.second->hosts);
        delete a.second;
    }
    for (auto &c : containers)
        delete c.second;
    for (vemBackupHost *bh : hosts)
        delete bh;
}

extern "C" {

// Zero or a negative value restores the default of 1000 ms, so a round cannot be left without a
// pause.
void vemSetRecoverPauseForTests_(int ms)
{
    recoverPauseMs = ms > 0 ? ms : 1000;
}

// Adds the daemon's lists to the copy; entries already there under other ids are kept. NULL lists
// count as empty. On -1 the items handled before the failure stay in the copy.
int initRecoverData(vemHandle *h, vemAllocInfoList *allocs, vemContainerList *containers)
{
    if (h == nullptr || h->recoverData == nullptr)
        return -1;
    vemRecoverData *d = h->recoverData;
    try {
        for (int i = 0; allocs != nullptr && allocs->items != nullptr && i < allocs->count; i++) {
            const vemAllocInfo &info = allocs->items[i];
            auto *a = new vemBackupAlloc;
            a->allocId = orEmpty(info.allocId);
            a->consumer = info.spec != nullptr ? orEmpty(info.spec->consumerId) : "";
            // An id seen before is replaced, not added to. The old record goes through removeAlloc
            // so that no host record keeps a pointer to it; overwriting the map slot alone would
            // leave such pointers behind.
            auto old = d->allocs.find(a->allocId);
            if (old != d->allocs.end())
                removeAlloc(d, old->second);
            d->allocs[a->allocId] = a;
            for (int j = 0; info.hosts != nullptr && j < info.hostCount; j++)
                if (!addSlots(d, a, info.hosts[j].host, info.hosts[j].slots))
                    return -1;
        }
        for (int i = 0;
             containers != nullptr && containers->items != nullptr && i < containers->count; i++) {
            const vemContainerInfo &c = containers->items[i];
            auto *b = new vemBackupContainer;
            b->containerId = orEmpty(c.id);
            b->state = c.state;
            b->allocId = orEmpty(c.allocId);
            // For a new id the map yields NULL and the delete does nothing; for a known one the
            // earlier record is released before its slot is reused.
            delete d->containers[b->containerId];
            d->containers[b->containerId] = b;
        }
    } catch (...) {
        return -1;
    }
    return 0;
}

// Applies an allocation event as an increase: a host held with 2 slots and named with 3 more ends
// with 5. recoverEvents relies on this, since its events for known allocations carry only the
// gained slots.
int addAllocBackup(vemHandle *h, const vemAllocEvent *ev)
{
    if (h == nullptr || h->recoverData == nullptr || ev == nullptr)
        return -1;
    vemRecoverData *d = h->recoverData;
    try {
        // A reference into the map, so a new record is stored by assigning to it; NULL means the
        // id was not there before.
        vemBackupAlloc *&a = d->allocs[orEmpty(ev->allocId)];
        if (a == nullptr) {
            a = new vemBackupAlloc;
            a->allocId = orEmpty(ev->allocId);
            a->consumer = orEmpty(ev->consumer);
        }
        for (int i = 0; ev->hosts != nullptr && i < ev->hostCount; i++)
            if (!addSlots(d, a, ev->hosts[i].host, ev->hosts[i].slots))
                return -1;
    } catch (...) {
        return -1;
    }
    return 0;
}

int containerStateChgBackup(vemHandle *h, const vemContainerStateEvent *ev)
{
    if (h == nullptr || h->recoverData == nullptr || ev == nullptr)
        return -1;
    vemRecoverData *d = h->recoverData;
    std::string id = orEmpty(ev->containerId);
    auto it = d->containers.find(id);
    // State 0 removes the container from the copy. recoverEvents uses this for containers the
    // daemon no longer lists; one that is unknown already is not an error.
    if (ev->state == 0) {
        if (it != d->containers.end()) {
            delete it->second;
            d->containers.erase(it);
        }
        return 0;
    }
    try {
        if (it == d->containers.end()) {
            auto *b = new vemBackupContainer;
            b->containerId = id;
            b->allocId = orEmpty(ev->allocId);
            it = d->containers.emplace(id, b).first;
            if (logClass(VEM_LC_EVENT | VEM_LC_RECOVER))
                vem_logc(LOG_DEBUG, VEM_LC_EVENT | VEM_LC_RECOVER, "containerStateChgBackup",
                         "%s: create container %s new state %d", "containerStateChgBackup",
                         id.c_str(), ev->state);
        }
        it->second->state = ev->state;
    } catch (...) {
        return -1;
    }
    return 0;
}

// Records the state for the named host within one allocation only. The same host under another
// allocation keeps its own state, which is why recovery raises one event per allocation.
int hostStateChgBackup(vemHandle *h, const vemHostStateEvent *ev)
{
    if (h == nullptr || h->recoverData == nullptr || ev == nullptr)
        return -1;
    auto it = h->recoverData->allocs.find(orEmpty(ev->allocId));
    if (it == h->recoverData->allocs.end()) {
        if (logClass(VEM_LC_EVENT | VEM_LC_RECOVER))
            vem_logc(LOG_ERR, VEM_LC_EVENT | VEM_LC_RECOVER, "hostStateChgBackup",
                     "%s: failed search allocations for alloc %s", "hostStateChgBackup",
                     orEmpty(ev->allocId));
        return -1;
    }
    vemBackupAlloc *a = it->second;
    for (size_t i = 0; i < a->hosts.size(); i++)
        if (isSameHost(a->hosts[i].host, ev->host))
            a->hostStates[i] = ev->state;
    return 0;
}

// Brings the copy in line with a release event. longLayout tells how its entries are stored, as
// entryAt explains, and empty places in the long layout are skipped. The result is 0 even when
// there is nothing to apply.
int applyOwnRelease(vemHandle *h, const vemReleaseEvent *ev, int longLayout)
{
    if (h == nullptr || h->recoverData == nullptr || ev == nullptr || ev->entries == nullptr)
        return 0;
    for (int i = 0; i < ev->count; i++) {
        const vemReleaseEntry *e = entryAt(ev, i, longLayout != 0);
        if (e != nullptr)
            applyEntry(h->recoverData, *e);
    }
    return 0;
}

// Compares two slot lists by host. From a:4, b:2 to a:1, c:3 it gives lost a:3 and b:2, and gained
// c:3. The names in the result are borrowed from the two inputs, so those must stay alive while
// the result is in use.
int diffHostSlots(const vemHostSlot *old, int oldCount, const vemHostSlot *now, int nowCount,
                  vemSlotDiff *diff)
{
    if (diff == nullptr)
        return -1;
    // Cleared first so that freeSlotDiff can run after a failure part-way, when some of the arrays
    // were not made yet.
    memset(diff, 0, sizeof *diff);
    std::vector<vemHostSlot> same, lost, gained;
    try {
        for (int i = 0; old != nullptr && i < oldCount; i++) {
            // -1 marks a host missing from the new list, which differs from one listed with 0
            // slots. Both count as lost in full, unless the old count was 0 too, when the listed
            // one is unchanged.
            int current = -1;
            for (int j = 0; now != nullptr && j < nowCount; j++)
                if (isSameHost(old[i].host, now[j].host)) {
                    current = now[j].slots;
                    break;
                }
            if (current < 0)
                lost.push_back(old[i]);
            else if (current == old[i].slots)
                same.push_back(old[i]);
            else if (current < old[i].slots)
                lost.push_back({old[i].host, old[i].slots - current});
        }
        // The second pass finds only growth: a host going from 2 to 5 slots yields 3 here, and was
        // put in neither list by the first pass.
        for (int j = 0; now != nullptr && j < nowCount; j++) {
            int saved = -1;
            for (int i = 0; old != nullptr && i < oldCount; i++)
                if (isSameHost(old[i].host, now[j].host)) {
                    saved = old[i].slots;
                    break;
                }
            if (saved < 0)
                gained.push_back(now[j]);
            else if (now[j].slots > saved)
                gained.push_back({now[j].host, now[j].slots - saved});
        }
    } catch (...) {
        return -1;
    }
    auto heap = [](const std::vector<vemHostSlot> &v, vemHostSlot **out, int *count) {
        *count = static_cast<int>(v.size());
        if (v.empty())
            return true;
        *out = static_cast<vemHostSlot *>(vemCalloc_(v.size(), sizeof(vemHostSlot)));
        if (*out == nullptr)
            return false;
        memcpy(*out, v.data(), v.size() * sizeof(vemHostSlot));
        return true;
    };
    if (!heap(same, &diff->same, &diff->sameCount) || !heap(lost, &diff->lost, &diff->lostCount) ||
        !heap(gained, &diff->gained, &diff->gainedCount)) {
        freeSlotDiff(diff);
        return -1;
    }
    return 0;
}

// Frees the arrays but not the names, which belong to the lists that were compared. Clearing the
// record makes a second call harmless.
void freeSlotDiff(vemSlotDiff *diff)
{
    if (diff == nullptr)
        return;
    free(diff->same);
    free(diff->lost);
    free(diff->gained);
    memset(diff, 0, sizeof *diff);
}

// Compares the daemon's lists with the client's copy, builds the missed events, then delivers each
// and applies it to the copy. The copy is not touched while events are built, so running out of
// memory in the allocation and container steps leaves it unchanged and no handler called.
int recoverEvents(vemHandle *h, vemAllocInfoList *allocs, vemContainerList *containers)
{
    if (h == nullptr || h->recoverData == nullptr)
        return VEME_NO_MEM;
    vemRecoverData *d = h->recoverData;
    std::string client =
        h->registration != nullptr ? orEmpty(h->registration->name) : std::string();
    Missed missed;
    try {
        // Allocations: what each gained or lost, and those the daemon no longer knows.
        std::map<std::string, vemBackupAlloc *> seen;
        for (int i = 0; allocs != nullptr && allocs->items != nullptr && i < allocs->count; i++) {
            const vemAllocInfo &info = allocs->items[i];
            std::string id = orEmpty(info.allocId);
            auto it = d->allocs.find(id);
            // An allocation unknown to the copy is raised whole, with all its hosts. It enters the
            // copy only after delivery, through addAllocBackup.
            if (it == d->allocs.end()) {
                std::vector<vemHostSlot> all(info.hosts,
                                             info.hosts + (info.hosts ? info.hostCount : 0));
                vemAllocEvent *ev = allocEvent(info, all, client.c_str());
                if (ev == nullptr)
                    return VEME_NO_MEM;
                missed.allocs.push_back(ev);
                continue;
            }
            vemBackupAlloc *a = it->second;
            seen[id] = a;
            vemSlotDiff diff{};
            if (diffHostSlots(a->hosts.data(), static_cast<int>(a->hosts.size()), info.hosts,
                              info.hosts != nullptr ? info.hostCount : 0, &diff) != 0)
                return VEME_NO_MEM;
            // The vectors still share their names with the copy and the daemon's list; only the
            // arrays are freed below. An allocation that moved from one host to another yields
            // both an allocation event and a partial release.
            std::vector<vemHostSlot> gained(diff.gained, diff.gained + diff.gainedCount);
            std::vector<vemHostSlot> lost(diff.lost, diff.lost + diff.lostCount);
            freeSlotDiff(&diff);
            if (!gained.empty()) {
                vemAllocEvent *ev = allocEvent(info, gained, client.c_str());
                if (ev == nullptr)
                    return VEME_NO_MEM;
                missed.allocs.push_back(ev);
            }
            if (!lost.empty()) {
                vemReleaseEntry *e = releaseEntry(id, a->consumer, lost, 0);
                if (e == nullptr)
                    return VEME_NO_MEM;
                missed.releases.push_back(e);
            }
        }
        // What the daemon did not list is released whole, with kind 1 and every host the copy
        // still held.
        for (auto &kv : d->allocs)
            if (seen.find(kv.first) == seen.end()) {
                vemReleaseEntry *e =
                    releaseEntry(kv.first, kv.second->consumer, kv.second->hosts, 1);
                if (e == nullptr)
                    return VEME_NO_MEM;
                missed.releases.push_back(e);
            }
        // Containers whose state changed, appeared or vanished.
        std::map<std::string, bool> present;
        for (int i = 0;
             containers != nullptr && containers->items != nullptr && i < containers->count; i++) {
            const vemContainerInfo &c = containers->items[i];
            present[orEmpty(c.id)] = true;
            auto it = d->containers.find(orEmpty(c.id));
            if (it != d->containers.end() && it->second->state == c.state)
                continue;
            auto *ev = static_cast<vemContainerStateEvent *>(
                vemCalloc_(1, sizeof(vemContainerStateEvent)));
            if (ev == nullptr)
                return VEME_NO_MEM;
            // Handed over before its texts are filled in, so that it is released with the others
            // whatever happens next.
            missed.containers.push_back(ev);
            ev->containerId = strdup(orEmpty(c.id));
            ev->state = c.state;
            ev->allocId = strdup(orEmpty(c.allocId));
            ev->text1 = strdup(client.c_str());
            ev->word1 = c.word1;
            ev->word2 = c.word2;
        }
        for (auto &kv : d->containers)
            if (present.find(kv.first) == present.end()) {
                auto *ev = static_cast<vemContainerStateEvent *>(
                    vemCalloc_(1, sizeof(vemContainerStateEvent)));
                if (ev == nullptr)
                    return VEME_NO_MEM;
                missed.containers.push_back(ev);
                // The state keeps the 0 it was allocated with, and that makes
                // containerStateChgBackup drop the container after delivery.
                ev->containerId = strdup(kv.first.c_str());
                ev->allocId = strdup(kv.second->allocId.c_str());
                ev->text1 = strdup(client.c_str());
            }
    } catch (...) {
        return VEME_NO_MEM;
    }
    // Host states against every allocation the client holds there.
    vemHostQuery all{const_cast<char *>(""), nullptr};
    vemHostInfoEntry *entries = nullptr;
    char **names = nullptr;
    int n = getHostInfo(h, &all, &entries, &names);
    // Without host information only the host state events are left out; the containers, releases
    // and allocations found above are still delivered.
    if (n <= 0) {
        vem_logc(LOG_ERR, VEM_LC_RECOVER, "recoverEvents", "%s: getHostInfo return %d",
                 "recoverEvents", n);
    } else {
        for (int i = 0; i < n; i++) {
            // A host record exists only while an allocation is linked to it, so hosts the client
            // does not use give NULL and raise nothing.
            vemBackupHost *bh = findHost(d, orEmpty(entries[i].host));
            for (size_t k = 0; bh != nullptr && k < bh->allocs.size(); k++) {
                vemBackupAlloc *a = bh->allocs[k];
                for (size_t j = 0; j < a->hosts.size(); j++) {
                    if (!isSameHost(a->hosts[j].host, entries[i].host) ||
                        a->hostStates[j] == entries[i].state)
                        continue;
                    auto *ev =
                        static_cast<vemHostStateEvent *>(vemCalloc_(1, sizeof(vemHostStateEvent)));
                    if (ev == nullptr)
                        break;
                    ev->host = strdup(orEmpty(entries[i].host));
                    ev->state = entries[i].state;
                    ev->allocId = strdup(a->allocId.c_str());
                    ev->text1 = strdup(client.c_str());
                    ev->text2 = strdup(a->consumer.c_str());
                    ev->word1 = a->hosts[j].slots;
                    missed.hostStates.push_back(ev);
                }
            }
        }
    }
    // A negative result is an error code and not a count, so it is passed on as 0 entries.
    freeHostInfo(entries, n > 0 ? n : 0, names);

    // Delivery: host states, containers, one release event, allocations.
    for (vemHostStateEvent *ev : missed.hostStates) {
        // Host states go before the releases because hostStateChgBackup looks the allocation up in
        // the copy, and a release applied earlier could have removed it.
        deliver(h, &vemEventHandlers::onHostState, ev);
        hostStateChgBackup(h, ev);
    }
    for (vemContainerStateEvent *ev : missed.containers) {
        deliver(h, &vemEventHandlers::onContainerState, ev);
        containerStateChgBackup(h, ev);
    }
    if (!missed.releases.empty()) {
        // The layout follows the registration: the extended handler gets the array of pointers
        // itself, the other one gets entries laid side by side in flat.
        const bool ext = (h->regFlags & 2) != 0;
        vemReleaseEvent rel{};
        rel.count = static_cast<int>(missed.releases.size());
        std::vector<vemReleaseEntry> flat;
        if (ext) {
            rel.entries = missed.releases.data();
            deliver(h, &vemEventHandlers::onReleaseEx, &rel);
        } else {
            // These are shallow copies whose texts and pairs still belong to the entries in
            // missed, so neither flat nor rel may be released as an owner.
            for (vemReleaseEntry *e : missed.releases)
                flat.push_back(*e);
            rel.entries = flat.data();
            deliver(h, &vemEventHandlers::onRelease, &rel);
        }
        // Applied to the copy, so that the next recovery does not raise them again.
        for (vemReleaseEntry *e : missed.releases)
            applyEntry(d, *e);
    }
    for (vemAllocEvent *ev : missed.allocs) {
        deliver(h, &vemEventHandlers::onAllocation, ev);
        addAllocBackup(h, ev);
    }
    return 0;
}

// Repeats dialling, the TLS handshake, logon and registration until one round gets through, then
// raises the missed events. A retry starts again at reconnect, which drops the old socket and
// session. It returns 0 on success and also when the handle closes while dialling; a refused logon
// or registration ends it with an error.
int recover(vemHandle *h)
{
    if (h == nullptr || h->conn == nullptr)
        return VEME_NO_MEM;
    int failedRounds = 0;
    for (;;) {
        bool closing = false;
        std::string dialled;
        if (!reconnect(h, &closing, &dialled)) {
            if (closing)
                return 0;
            if (logClass(VEM_LC_RECOVER))
                vem_logc(LOG_DEBUG, VEM_LC_RECOVER, "recover",
                         "%s: retrying to connect to vemkd ...", "recover");
            pauseRound();
            {
                VemLockGuard hold(&h->lock);
                if (h->closing)
                    return 0;
            }
            // A changed master list takes effect without restarting the client.
            if (++failedRounds > 9) {
                // Reached on the tenth round in which no master answered, and every ten such
                // rounds after that. When the setting is absent the current list stays in use;
                // otherwise the connection takes over the new text and the old one is freed.
                char *list = getConfValue("AVU_MASTER_LIST", h->openConfFile);
                if (list != nullptr) {
                    confTrimSpaces(list);
                    free(h->conn->masterList);
                    h->conn->masterList = list;
                }
                failedRounds = 0;
            }
            continue;
        }
        sockNoDelay(h->sock);
        h->broken = 0;
        if (h->tls) {
            // The certificate must name the master that was dialled, not the whole list.
            vemSsl *ssl = nullptr;
            // The handshake works on a local pointer, and the session is stored in the handle only
            // once complete, under the io lock that reconnect also holds when freeing it.
            if (chanSSLConnectTo(h->sslCtx, &ssl, h->tsText, "vemkd", h->conn->masterList,
                                 dialled.c_str(), h->sock,
                                 vemclient::readTimeoutMs(h->conn)) != 0) {
                vem_logc(LOG_DEBUG, VEM_LC_RECOVER, "recover",
                         "%s: chanSSLConnect failed (%M), retrying to connect to vemkd ...",
                         "recover");
                pauseRound();
                continue;
            }
            std::lock_guard<std::recursive_mutex> io(h->io);
            h->ssl = ssl;
        }
        // Only a handle that had logged on before does so again. The lock covers just the look at
        // h->sec and is released before relogon runs.
        bool loggedOn;
        {
            VemLockGuard hold(&h->lock);
            loggedOn = h->sec != nullptr;
        }
        if (loggedOn) {
            int rc = relogon(h);
            // -2 is final and ends recovery with VEME_AUTH; other failures dial again from the
            // start.
            if (rc == -2)
                return VEME_AUTH;
            if (rc != 0)
                continue;
        }
        // Declared inside the loop so that each round decodes into empty lists.
        vemAllocInfoList allocs{};
        vemContainerList containers{};
        int rc = registerAgain(h, &allocs, &containers);
        if (rc == 1)
            continue;
        if (rc != 0)
            return rc;
        rc = recoverEvents(h, &allocs, &containers);
        // The lists are released whatever recoverEvents returned; the events and the copy hold
        // their own copies of the ids and host names.
        xdr_vemFree(vemCodecOf<xdr_vemAllocInfoList>, &allocs, nullptr);
        freeContainerInfoList(&containers);
        return rc;
    }
}
}
