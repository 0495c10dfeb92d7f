// Allocation requests: ask for slots (8), change an allocation (45), release pairs (47) or the
// whole allocation (10), list allocations (100, 217) and end the registration (6); the release
// routines of allocation records.
#include "orch/client/vemallocreq.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "orch/client/vemevents.h"
#include "orch/client/vemrec_util.h"
#include "orch/client/vemrecfree.h"
#include "orch/client/vemreq_internal.h"

using namespace vemreq;

namespace
{

// Returns -1 so that callers can set the error and leave in a single return statement.
int fail(int err)
{
    vemerrno = err;
    return -1;
}

// Fits xdr_vemString to the codec signature that encode expects; r is the address of the text
// pointer, not the text.
int textCodec(XDR *x, void *r, vemHeader *)
{
    return xdr_vemString(x, static_cast<char **>(r));
}

// With preferences (flag 8) their numbers must fit the maximum, which then becomes their sum.
bool preferencesFit(int flags, int prefCount, vemHostPref **prefs, int *maxCount)
{
    // Without the flag, the maximum is left as the caller gave it.
    if ((flags & 8) == 0)
        return true;
    // Summed in long long so that large numbers cannot wrap round and pass the test below. For
    // example, numbers 2 and 3 with a maximum of 10 change the maximum to 5, while with a maximum
    // of 4 they fail.
    long long sum = 0;
    for (int i = 0; prefs != nullptr && i < prefCount; i++)
        if (prefs[i] != nullptr)
            sum += prefs[i]->number;
    // fail returns -1, so the comparison is false: it sets the error and yields the bool in one
    // expression.
    if (sum > *maxCount)
        return fail(VEME_BAD_RANGE) == 0;
    *maxCount = static_cast<int>(sum);
    return true;
}

// Sends the request; a failed exchange is "The cluster is not responding" when asked.
int simple(vemHandle *h, const Message &m, int replyCode, bool clusterError)
{
    vemHeader reply;
    char *body = nullptr;
    initVemHeader(&reply);
    // For requests whose reply carries just a status: the body is freed unread and the result is
    // taken from the header.
    int n = callvemkd(h, m.buf, m.len, &reply, &body, replyCode);
    free(body);
    // VEME_RECOVERING is kept even when clusterError is set, so callers can tell a recovery in
    // progress from a cluster that does not answer. Otherwise the error set by the exchange
    // stands.
    if (n < 0)
        return clusterError && vemerrno != VEME_RECOVERING ? fail(VEME_NO_MASTER) : -1;
    return reply.error != 0 ? fail(reply.error) : 0;
}

// Both list queries share this path and differ in the request and reply codes and in the reply's
// codec. A null *name is sent as an empty text, while a null name is an error.
int queryAllocs(vemHandle *h, char **name, vemAllocInfo **out, bool ex)
{
    if (h == nullptr || name == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    char *text = *name != nullptr ? *name : const_cast<char *>("");
    Message m;
    if (!encode(m, ex ? 217 : 100, &text, textCodec, xdrsize_vemString(text)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (exchange(h, m, ex ? 218 : 101, &reply, &body) < 0)
        return -1;
    vemAllocInfoList list{};
    bool ok =
        decodeReply(body, &reply, &list,
                    ex ? vemCodecOf<xdr_vemAllocInfoListEx> : vemCodecOf<xdr_vemAllocInfoList>);
    free(body);
    if (!ok) {
        // A failed decode may have stored part of the array, so it is released before returning.
        freeAllocInfoList(&list);
        return -1;
    }
    *out = list.items;
    // Clears any earlier error, since a result of 0 records is a success. The array now belongs to
    // the caller.
    vemerrno = 0;
    return list.count;
}

} // namespace

extern "C" {

int vem_alloc(vemHandle *h, vemAllocSpec *spec, char **allocId)
{
    if (h == nullptr || spec == nullptr || allocId == nullptr || spec->resourceGroup == nullptr)
        return fail(VEME_BAD_ARGS);
    // This may lower maxCount in the caller's own spec, and it runs before the copy is taken so
    // that the request carries the new value.
    if (!preferencesFit(spec->flags, spec->prefCount, spec->prefs, &spec->maxCount))
        return -1;
    // Only what the flags say travels: without flag 8 no preferences, whatever the record holds.
    vemAllocSpec copy = *spec;
    if (copy.consumerId == nullptr)
        copy.consumerId = const_cast<char *>("");
    // The copy is shallow, so dropping the pointers here leaves the caller's preferences
    // untouched.
    if ((copy.flags & 8) == 0) {
        copy.prefCount = 0;
        copy.prefs = nullptr;
    }
    Message m;
    if (!encode(m, 8, &copy, vemCodecOf<xdr_vemAllocSpecEx>,
                4LL * xdrsize_vemAllocSpecEx(&copy) + 112))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (exchange(h, m, 9, &reply, &body) < 0)
        return -1;
    XDR x;
    // The stream is set up by hand because xdr_vemAllocEventNew returns a new record instead of
    // filling one. A missing body becomes a stream of length 0.
    xdrmem_create(&x, body, body != nullptr ? static_cast<uint32_t>(reply.length) : 0, XDR_DECODE);
    vemAllocEvent *ev = xdr_vemAllocEventNew(&x, &reply);
    XDR_DESTROY(&x);
    free(body);
    if (ev == nullptr)
        return fail(VEME_XDR);
    *allocId = ev->allocId;
    // The id now belongs to the caller; without this, freeAllocEvent would release it along with
    // the event.
    ev->allocId = nullptr;
    freeAllocEvent(ev);
    return 0;
}

int vem_modifyalloc(vemHandle *h, vemAllocModReq *req)
{
    if (h == nullptr || req == nullptr)
        return fail(VEME_BAD_ARGS);
    if (req->allocId == nullptr)
        return fail(23);
    if (!preferencesFit(req->flags, req->prefCount, req->prefs, &req->maxCount))
        return -1;
    // Taken after preferencesFit, so it holds the adjusted maximum. As in vem_alloc, preferences
    // without flag 8 are dropped from the copy only.
    vemAllocModReq copy = *req;
    if ((copy.flags & 8) == 0) {
        copy.prefCount = 0;
        copy.prefs = nullptr;
    }
    Message m;
    if (!encode(m, 45, &copy, vemCodecOf<xdr_vemAllocModReq>,
                4LL * xdrsize_vemAllocModReq(&copy) + 112))
        return -1;
    return simple(h, m, 46, true);
}

int vem_releaseslots(vemHandle *h, vemReleaseReq *req)
{
    if (h == nullptr || req == nullptr)
        return fail(VEME_BAD_ARGS);
    if (req->allocId == nullptr)
        return fail(23);
    // Each host once, compared without case: later duplicates add to the first.
    std::vector<vemHostSlot> merged;
    try {
        // Pairs for hostA 2, hostB 1 and HOSTA 3 become hostA 5 and hostB 1. Pairs with a null
        // host match nothing and are kept separately. The merged pairs are copies, so the caller's
        // slot numbers do not change, but they still point to the caller's host texts.
        for (int i = 0; req->hosts != nullptr && i < req->hostCount; i++) {
            const vemHostSlot &p = req->hosts[i];
            bool found = false;
            for (vemHostSlot &m : merged)
                if (p.host != nullptr && m.host != nullptr && strcasecmp(m.host, p.host) == 0) {
                    m.slots += p.slots;
                    found = true;
                    break;
                }
            if (!found)
                merged.push_back(p);
        }
    } catch (...) {
        // push_back can throw when memory runs out, and an exception must not leave a function
        // that C code calls.
        return fail(VEME_NO_MEM);
    }
    vemReleaseReq sent{};
    sent.allocId = req->allocId;
    sent.flags = req->flags;
    sent.hostCount = static_cast<int>(merged.size());
    // Points into merged, which therefore must not grow or go out of scope before the request is
    // encoded.
    sent.hosts = merged.empty() ? nullptr : merged.data();
    if ((req->flags & 8) != 0) {
        sent.prefCount = req->prefCount;
        sent.prefs = req->prefs;
    }
    Message m;
    if (!encode(m, 47, &sent, vemCodecOf<xdr_vemReleaseReq>, xdrsize_vemReleaseReq(&sent)))
        return -1;
    return simple(h, m, 48, true);
}

int vem_release(vemHandle *h, char **allocId)
{
    if (h == nullptr || allocId == nullptr || *allocId == nullptr)
        return fail(VEME_BAD_ARGS);
    // A local pointer is encoded, so the caller's *allocId is neither released nor set to null,
    // even on success.
    char *text = *allocId;
    Message m;
    if (!encode(m, 10, &text, textCodec, 4LL * static_cast<long long>(strlen(text)) + 32))
        return -1;
    return simple(h, m, 11, true);
}

int vem_queryallocs(vemHandle *h, char **name, vemAllocInfo **out)
{
    return queryAllocs(h, name, out, false);
}

int vem_queryallocsex(vemHandle *h, char **name, vemAllocInfo **out)
{
    return queryAllocs(h, name, out, true);
}

// Works in three steps: copy the name under the lock, exchange the request without it, then take
// the lock again to drop the registration. A failed exchange returns before the last step and
// leaves the handle registered.
int vem_unregister(vemHandle *h)
{
    if (h == nullptr)
        return fail(VEME_BAD_ARGS);
    char *name = nullptr;
    {
        VemLockGuard hold(&h->lock);
        if (h->registration == nullptr)
            return fail(VEME_UNREG_CLIENT);
        // Copied because the lock is released before the name is encoded, and the registration
        // could change in between.
        name = h->registration->name != nullptr ? strdup(h->registration->name) : nullptr;
    }
    Message m;
    char *text = name != nullptr ? name : const_cast<char *>("");
    bool ok = encode(m, 6, &text, textCodec, 4LL * static_cast<long long>(strlen(text)) + 244);
    // The name can go as soon as encode returns, as the message holds the encoded bytes.
    free(name);
    if (!ok || simple(h, m, 7, false) != 0)
        return -1;
    VemLockGuard hold(&h->lock);
    // The listener ends on the flag; the recovery record goes with the handle, after it.
    freeRegistrationRecord(h->registration);
    // Cleared under the same lock as the free, so a second call finds no registration and fails
    // with VEME_UNREG_CLIENT.
    h->registration = nullptr;
    h->handlers = nullptr;
    h->closing = 1;
    return 0;
}

void freeAllocSpec(vemAllocSpec *spec)
{
    if (spec == nullptr)
        return;
    // Running the codec in the free direction releases the members; the struct itself is freed
    // separately.
    xdr_vemFree(vemCodecOf<xdr_vemAllocSpecEx>, spec, nullptr);
    free(spec);
}

// Releases only the members, so it suits elements inside an array, as in freeAllocInfoArray.
void clearAllocInfo(vemAllocInfo *info)
{
    if (info == nullptr)
        return;
    xdr_vemFree(vemCodecOf<xdr_vemAllocInfoEx>, info, nullptr);
}

// The caller's pointer is set to null at the end, so calling this again with the same variable
// does nothing.
void freeAllocInfoArray(vemAllocInfo **array, int count)
{
    if (array == nullptr || *array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        clearAllocInfo(&(*array)[i]);
    free(*array);
    *array = nullptr;
}

// Leaves the list struct itself alone, which lets queryAllocs use it on a local list.
void freeAllocInfoList(vemAllocInfoList *list)
{
    if (list == nullptr)
        return;
    freeAllocInfoArray(&list->items, list->count);
    list->count = 0;
}
}
