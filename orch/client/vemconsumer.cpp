// Consumer requests: add (53, 150), change (57, 152), remove (55), the consumer operation (104)
// and the slot use of a consumer subtree (72), rolled up so that every consumer up to the
// requested path shows the slots per host of everything below it.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "orch/client/vemallocreq.h"
#include "orch/client/vemrec_util.h"
#include "orch/client/vemreq_internal.h"

using namespace vemreq;
using namespace vemrec;

namespace
{

// Requests are checked here, encoded and sent to the daemon; a failure sets vemerrno and returns
// -1 through this function. Adding, changing, removing and the consumer operation all end in send,
// which needs nothing from the reply but its error word. vem_consumerslots instead decodes a list
// of paths with slots per host, sorts it so that each subtree is one unbroken run, sums the runs
// for each path up to the requested one, and returns a newly allocated array. That sum depends on
// the order given by comparePaths.
int fail(int err)
{
    vemerrno = err;
    return -1;
}

// A count of zero or less passes without a look at the array; a positive count needs an array in
// which each text is present and not empty.
bool nonEmptyTexts(int count, char **texts)
{
    for (int i = 0; i < count; i++)
        if (texts == nullptr || texts[i] == nullptr || texts[i][0] == '\0')
            return false;
    return true;
}

// Joins path and record behind the single pointer a codec receives; ex picks the record layout of
// codes 150 and 152.
struct ConsumerBody {
    const char *path;
    vemConsumerInfo *info;
    bool ex;
};

int consumerCodec(XDR *x, void *r, vemHeader *h)
{
    auto *b = static_cast<ConsumerBody *>(r);
    char *path = const_cast<char *>(b->path);
    return xdr_vemString(x, &path) &&
           (b->ex ? xdr_vemConsumerInfoEx(x, b->info, h) : xdr_vemConsumerInfo(x, b->info, h));
}

int send(vemHandle *h, int code, void *body, vemCodec codec, long long size)
{
    Message m;
    if (!encode(m, code, body, codec, size))
        return -1;
    vemHeader reply;
    initVemHeader(&reply);
    char *got = nullptr;
    // The reply code is the request code plus one, so 53 expects 54 and 150 expects 151.
    int n = callvemkd(h, m.buf, m.len, &reply, &got, code + 1);
    free(got);
    // A failed exchange is reported as VEME_NO_MASTER, whatever its cause, except that
    // VEME_RECOVERING is passed on unchanged.
    if (n < 0)
        return vemerrno == VEME_RECOVERING ? -1 : fail(VEME_NO_MASTER);
    if (reply.error != 0)
        return fail(reply.error);
    vemerrno = 0;
    return 0;
}

// For the two add codes the path names the parent; for the two change codes it names the consumer
// itself.
int consumerRequest(vemHandle *h, vemConsumerInfo *info, const char *path, int code)
{
    // The root is a valid parent for an add, while code 57 refuses it. text1 may be null but not
    // empty.
    if (h == nullptr || info == nullptr || path == nullptr || path[0] != '/' ||
        (code == 57 && path[1] == '\0') || info->name == nullptr ||
        !nonEmptyTexts(info->count1, info->list1) || !nonEmptyTexts(info->count2, info->list2) ||
        (info->text1 != nullptr && info->text1[0] == '\0'))
        return fail(VEME_BAD_ARGS);
    if (code == 57 || code == 152) {
        // strrchr finds a slash because the path was checked to start with one. For "/a/b" the
        // last component is "b", and info->name must equal it.
        const char *last = strrchr(path, '/') + 1;
        if (strcmp(last, info->name) != 0)
            return fail(VEME_BAD_ARGS);
    }
    if (code != 53 && code != 57 && code != 150 && code != 152)
        return fail(VEME_BAD_ARGS);
    const bool ex = code == 150 || code == 152;
    ConsumerBody body{path, info, ex};
    // The size has to follow the same layout choice as consumerCodec, since the message is built
    // to it.
    long long size = static_cast<long long>(xdrsize_vemString(path)) +
                     (ex ? xdrsize_vemConsumerInfoEx(info) : xdrsize_vemConsumerInfo(info));
    return send(h, code, &body, consumerCodec, size);
}

int textCodec(XDR *x, void *r, vemHeader *)
{
    return xdr_vemString(x, static_cast<char **>(r));
}

// Component by component, each with its leading '/', as unsigned bytes; the shorter first.
int comparePaths(const char *a, const char *b)
{
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    for (;;) {
        // At least one path has ended here: two ended paths give 0, and otherwise the one that
        // ended sorts first.
        if (*a == '\0' || *b == '\0')
            return (*a != '\0') - (*b != '\0');
        size_t la = 1 + strcspn(a + 1, "/");
        size_t lb = 1 + strcspn(b + 1, "/");
        int c = memcmp(a, b, std::min(la, lb));
        if (c != 0)
            return c < 0 ? -1 : 1;
        // Equal bytes but unequal lengths put the shorter component first. So "/a/b" sorts before
        // "/a-b", although '-' is below '/' as a byte, and nothing comes between "/a" and the
        // paths under it.
        if (la != lb)
            return la < lb ? -1 : 1;
        a += la;
        b += lb;
    }
}

// The slash test keeps "/ab" from counting as part of "/a"; a path is under itself.
bool under(const std::string &path, const std::string &top)
{
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
}

// One description of the record serves both xdr_vemNameSlotList and, through releaseWith,
// clearNameSlotList, so a new field must be added here.
int nameSlotBody(XDR *x, vemNameSlotList *l, vemHeader *h)
{
    return xdr_vemString(x, &l->name) &&
           countedArray(x, &l->count, &l->items, h, 8, [](XDR *xx, vemHostSlot *s, vemHeader *hh) {
               // A pair that fails keeps nothing: the array frees only the pairs before it.
               return inPlace(xx, s, hh, [](XDR *x3, vemHostSlot *p, vemHeader *) {
                   return xdr_vemString(x3, &p->host) && xdr_int(x3, &p->slots);
               });
           });
}

} // namespace

extern "C" {

int xdr_vemNameSlotList(XDR *xdrs, vemNameSlotList *list, vemHeader *hdr)
{
    return inPlace(xdrs, list, hdr, nameSlotBody);
}

int xdr_vemNameSlotListArray(XDR *xdrs, vemNameSlotList **array, int *count, vemHeader *hdr)
{
    if (xdrs == nullptr || array == nullptr || count == nullptr)
        return 0;
    // On decoding the pointer is an output, so whatever the caller left in it is dropped first.
    if (xdrs->x_op == XDR_DECODE)
        *array = nullptr;
    return countedArray(xdrs, count, array, hdr, 8, xdr_vemNameSlotList);
}

void clearNameSlotList(vemNameSlotList *list)
{
    if (list != nullptr)
        releaseWith(nameSlotBody, list, nullptr);
}

// The count must be the array's own. The pointer is set to null, which makes a second call do
// nothing.
void freeNameSlotListArray(vemNameSlotList **array, int count)
{
    if (array == nullptr || *array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        clearNameSlotList(&(*array)[i]);
    free(*array);
    *array = nullptr;
}

// Releases what the record holds, not the record itself, through the plain layout;
// clearConsumerInfoEx does so for the other layout.
void clearConsumerInfo(vemConsumerInfo *info)
{
    if (info != nullptr)
        xdr_vemFree(vemCodecOf<xdr_vemConsumerInfo>, info, nullptr);
}

void clearConsumerInfoEx(vemConsumerInfo *info)
{
    if (info != nullptr)
        xdr_vemFree(vemCodecOf<xdr_vemConsumerInfoEx>, info, nullptr);
}

int compareConsumerPaths(const void *a, const void *b)
{
    return comparePaths(static_cast<const vemNameSlotList *>(a)->name,
                        static_cast<const vemNameSlotList *>(b)->name);
}

int vem_addconsumer(vemHandle *h, vemConsumerInfo *info, const char *parent)
{
    return consumerRequest(h, info, parent, 53);
}

int vem_addconsumerex(vemHandle *h, vemConsumerInfo *info, const char *parent)
{
    return consumerRequest(h, info, parent, 150);
}

int vem_modifyconsumer(vemHandle *h, vemConsumerInfo *info, const char *path)
{
    return consumerRequest(h, info, path, 57);
}

int vem_modifyconsumerex(vemHandle *h, vemConsumerInfo *info, const char *path)
{
    return consumerRequest(h, info, path, 152);
}

int vem_removeconsumer(vemHandle *h, const char *path)
{
    // The root itself cannot be removed.
    if (h == nullptr || path == nullptr || path[0] != '/' || path[1] == '\0')
        return fail(VEME_BAD_ARGS);
    char *text = const_cast<char *>(path);
    return send(h, 55, &text, textCodec, xdrsize_vemString(path));
}

// Takes one trailing slash off the caller's own text, so path must be writable: "/a/" becomes
// "/a".
int vem_consumerop(vemHandle *h, char *path, const char *text)
{
    if (h == nullptr || path == nullptr || text == nullptr || path[0] != '/')
        return fail(VEME_BAD_ARGS);
    size_t n = strlen(path);
    if (n > 0 && path[n - 1] == '/')
        path[--n] = '\0';
    // Refuses the root, which has become empty by now, and also "//", which has become "/".
    if (n <= 1)
        return fail(VEME_BAD_ARGS);
    struct Two {
        char *a;
        char *b;
    } body{path, const_cast<char *>(text)};
    auto codec = [](XDR *x, void *r, vemHeader *) -> int {
        auto *t = static_cast<Two *>(r);
        return xdr_vemString(x, &t->a) && xdr_vemString(x, &t->b);
    };
    return send(h, 104, &body, codec,
                static_cast<long long>(xdrsize_vemString(path)) + xdrsize_vemString(text));
}

int vem_consumerslots(vemHandle *h, char **path, vemNameSlotList **out)
{
    if (h == nullptr || path == nullptr || out == nullptr)
        return fail(VEME_BAD_ARGS);
    // The copy also turns a null path into an empty one, and it must outlive text, which points
    // into it.
    const std::string requested = *path != nullptr ? *path : "";
    char *text = const_cast<char *>(requested.c_str());
    Message m;
    if (!encode(m, 72, &text, textCodec, xdrsize_vemString(text)))
        return -1;
    vemHeader reply;
    char *body = nullptr;
    if (exchange(h, m, 73, &reply, &body) < 0)
        return -1;
    vemNameSlotList *entries = nullptr;
    int count = 0;
    XDR x;
    xdrmem_create(&x, body, body != nullptr ? static_cast<uint32_t>(reply.length) : 0, XDR_DECODE);
    int ok = xdr_vemNameSlotListArray(&x, &entries, &count, &reply);
    XDR_DESTROY(&x);
    free(body);
    if (!ok || count < 0)
        return fail(VEME_XDR);
    // The sums below count on this order: they stop at the first entry outside the subtree.
    if (count > 1)
        qsort(entries, static_cast<size_t>(count), sizeof *entries, compareConsumerPaths);
    // Per path the slots per host, hosts in the order first seen.
    struct Rollup {
        std::vector<std::pair<std::string, int>> hosts;
        void add(const char *host, int slots)
        {
            for (auto &h : hosts)
                if (h.first == host) {
                    h.second += slots;
                    return;
                }
            hosts.emplace_back(host, slots);
        }
    };
    // Declared outside the try block so that the clean-up after an exception can still reach the
    // names and hosts.
    std::vector<vemNameSlotList> result;
    int rc = 0;
    try {
        std::map<std::string, Rollup> table;
        for (int i = 0; i < count; i++) {
            std::string t = entries[i].name != nullptr ? entries[i].name : "";
            while (!t.empty()) {
                // A path already in the table was followed upwards when it was entered, so its
                // parents are there too and the climb can end.
                if (table.find(t) != table.end())
                    break;
                Rollup &r = table[t];
                // Take "/a/b" with 2 slots on a host and "/a/c" with 3, and "/a" requested. The
                // first entry gives "/a/b" 2 and then "/a" 2 + 3 = 5; the second gives "/a/c" 3
                // and finds "/a" done, so nothing is counted twice.
                for (int j = i; j < count; j++) {
                    std::string p = entries[j].name != nullptr ? entries[j].name : "";
                    if (!under(p, t))
                        break;
                    for (int k = 0; entries[j].items != nullptr && k < entries[j].count; k++)
                        r.add(entries[j].items[k].host != nullptr ? entries[j].items[k].host : "",
                              entries[j].items[k].slots);
                }
                if (t == requested)
                    break;
                // Cuts the last component: "/a/b" becomes "/a", and "/a" becomes empty, which ends
                // the loop. An empty request thus climbs to the top component.
                t.resize(t.rfind('/') == std::string::npos ? 0 : t.rfind('/'));
            }
        }
        for (auto &kv : table) {
            vemNameSlotList l{};
            l.name = strdup(kv.first.c_str());
            l.count = static_cast<int>(kv.second.hosts.size());
            if (l.count > 0)
                l.items = static_cast<vemHostSlot *>(
                    vemCalloc_(static_cast<size_t>(l.count), sizeof(vemHostSlot)));
            // Stored before the checks, so that a half-built row is freed with the others on
            // failure.
            result.push_back(l);
            if (l.name == nullptr || (l.count > 0 && l.items == nullptr)) {
                rc = -1;
                break;
            }
            for (int k = 0; k < l.count; k++) {
                l.items[k].host = strdup(kv.second.hosts[static_cast<size_t>(k)].first.c_str());
                l.items[k].slots = kv.second.hosts[static_cast<size_t>(k)].second;
                if (l.items[k].host == nullptr)
                    rc = -1;
            }
        }
    } catch (...) {
        rc = -1;
    }
    // Needed no longer in either case, as the table holds its own copies of the texts.
    freeNameSlotListArray(&entries, count);
    vemNameSlotList *array = nullptr;
    if (rc == 0 && !result.empty()) {
        array = static_cast<vemNameSlotList *>(vemCalloc_(result.size(), sizeof *array));
        if (array == nullptr)
            rc = -1;
    }
    if (rc != 0) {
        for (vemNameSlotList &l : result)
            clearNameSlotList(&l);
        return fail(VEME_NO_MEM);
    }
    if (!result.empty()) {
        // The name and item pointers move to the array with the bytes; result has no destructor
        // that would free them again.
        memcpy(array, result.data(), result.size() * sizeof *array);
        // The map ordered its keys byte by byte, which can differ from comparePaths, so the rows
        // are sorted again.
        qsort(array, result.size(), sizeof *array, compareConsumerPaths);
    }
    *out = array;
    vemerrno = 0;
    return static_cast<int>(result.size());
}
}
