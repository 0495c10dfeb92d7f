// Codecs, size bounds and release routines of the service controller's records, and the texts
// of service states, instance states and start types.
#include "orch/client/avuscrec.h"

#include <cstdlib>
#include <cstring>

#include "orch/client/vemrec_util.h"

using namespace vemrec;

namespace
{

// A header-less call speaks this client's own version.
int peerVersion(const vemHeader *h)
{
    // The version gates in this file call this, so a call without a header gets the newest layout
    // this client knows.
    return h != nullptr ? h->version : VEM_PROTOCOL_VERSION;
}

// Gives a typed codec F the void-pointer signature that xdr_vemLenRecord calls back. The last
// parameter is that call's context pointer, which framed passes as null and nothing here reads.
template <class R, int (*F)(XDR *, R *, vemHeader *)>
int lenElem(XDR *x, void *r, vemHeader *h, void *)
{
    return F(x, static_cast<R *>(r), h);
}

// A length-prefixed element of a counted array.
template <class R, int (*F)(XDR *, R *, vemHeader *)> int framed(XDR *x, R *r, vemHeader *h)
{
    return xdr_vemLenRecord(x, r, h, lenElem<R, F>, nullptr);
}

// Encoding a null pointer writes a zeroed spec, so the reader still finds a complete record in
// this position. The blank is a local, and the caller's pointer stays null. Decoding and freeing
// go through pointerCodec, which works on the pointer itself.
int allocBody(XDR *x, vemAllocSpec **spec, vemHeader *h)
{
    if (x->x_op == XDR_ENCODE && *spec == nullptr) {
        vemAllocSpec blank{};
        return xdr_vemAllocSpec(x, &blank, h);
    }
    return pointerCodec(x, spec, h, xdr_vemAllocSpec, noInit);
}

int activitySpecBody(XDR *x, vemActivitySpec **spec, vemHeader *h)
{
    if (x->x_op == XDR_ENCODE && *spec == nullptr) {
        vemActivitySpec blank;
        initActivitySpec(&blank);
        vemActivitySpec *p = &blank;
        return xdr_vemActivitySpec(x, &p, h);
    }
    return xdr_vemActivitySpec(x, spec, h);
}

// Wire order is name, text, spec, which differs from the order of the struct's members. Reordering
// the calls would break the exchange with the peer.
int activityBody(XDR *x, avuscActivityDesc *d, vemHeader *h)
{
    return xdr_vemString(x, &d->name) && xdr_vemString(x, &d->text) &&
           framed<vemActivitySpec *, activitySpecBody>(x, &d->spec, h);
}

// A null slot in the activity array is encoded as an empty description. Its null spec is in turn
// filled in by activitySpecBody, so the count sent ahead of the array still matches the number of
// elements.
int activityPtr(XDR *x, avuscActivityDesc **d, vemHeader *h)
{
    if (x->x_op == XDR_ENCODE && *d == nullptr) {
        avuscActivityDesc blank{};
        return activityBody(x, &blank, h);
    }
    return pointerCodec(x, d, h, activityBody, noInit);
}

// Order on the wire: two texts, six integers, the activity count, the framed allocation spec, then
// the framed activities. The count thus comes before the spec although its elements follow it,
// which is why n is held in a local between the two.
int defBody(XDR *x, avuscServiceDef *d, vemHeader *h)
{
    if (!xdr_vemString(x, &d->name) || !xdr_vemString(x, &d->description) ||
        !xdr_int(x, &d->defInt1) || !xdr_int(x, &d->defInt2) || !xdr_int(x, &d->maxInstances) ||
        !xdr_int(x, &d->defInt4) || !xdr_int(x, &d->defInt5) || !xdr_int(x, &d->defInt6))
        return 0;
    // Freeing leaves the common path here because it must also release the arrays and the reserved
    // text, which the encoding skips. The activities are released directly through activityPtr,
    // without the length prefix they have on the wire.
    if (x->x_op == XDR_FREE) {
        framed<vemAllocSpec *, allocBody>(x, &d->alloc, h);
        for (int i = 0; d->activities != nullptr && i < d->activityCount; i++)
            activityPtr(x, &d->activities[i], h);
        free(d->activities);
        d->activities = nullptr;
        d->activityCount = 0;
        free(d->reserved);
        d->reserved = nullptr;
        return 1;
    }
    // When encoding, a null array counts as 0 whatever activityCount says, so the loop at the end
    // does not index a null pointer. When decoding, xdr_int overwrites this starting value.
    int32_t n = d->activities != nullptr || x->x_op == XDR_DECODE ? d->activityCount : 0;
    if (!xdr_int(x, &n))
        return 0;
    if (!framed<vemAllocSpec *, allocBody>(x, &d->alloc, h))
        return 0;
    if (x->x_op == XDR_DECODE) {
        // The count stays 0 until the array exists, so a failure in between cannot leave a count
        // that promises slots which were not allocated.
        d->activityCount = 0;
        // The count comes from the peer, so it is checked before it sizes an allocation. The 4 is
        // the least an element can take, namely its length prefix.
        if (n < 0 || !countFits(x, n, 4))
            return 0;
        if (n > 0) {
            d->activities = static_cast<avuscActivityDesc **>(
                vemCalloc_(static_cast<size_t>(n), sizeof(avuscActivityDesc *)));
            if (d->activities == nullptr)
                return 0;
            // Every slot is null until decoded, so a failure releases what there is.
            d->activityCount = n;
        }
    }
    // Serves both encoding and decoding: n is the count just written or just read, and each slot
    // is passed by address so that decoding can store a new description in it.
    for (int i = 0; i < n; i++)
        if (!framed<avuscActivityDesc *, activityPtr>(x, &d->activities[i], h))
            return 0;
    return 1;
}

// Sends five integers and then the dependency names as a count and texts. The holder and list
// structs exist only in memory; on the wire there is no trace of them. localCount and localArray
// are left out of the encoding but are released on free.
int policyBody(XDR *x, avuscControlPolicy *p, vemHeader *)
{
    if (!xdr_int(x, &p->startType) || !xdr_int(x, &p->maxRestarts) || !xdr_int(x, &p->policyInt3) ||
        !xdr_int(x, &p->policyInt4) || !xdr_int(x, &p->failoverInterval))
        return 0;
    avuscNameList *list = p->dependencies != nullptr ? p->dependencies->list : nullptr;
    // The release goes from the inside out: the texts, the name array, the list, and then the
    // holder. A holder without a list, or a list without names, is accepted because a decode that
    // failed halfway can leave either.
    if (x->x_op == XDR_FREE) {
        if (list != nullptr) {
            for (int i = 0; list->names != nullptr && i < list->count; i++)
                xdr_vemString(x, &list->names[i]);
            free(list->names);
            free(list);
        }
        free(p->dependencies);
        p->dependencies = nullptr;
        free(p->localArray);
        p->localArray = nullptr;
        p->localCount = 0;
        return 1;
    }
    // A missing holder, list or name array is all sent as count 0, so the receiver cannot tell
    // them apart.
    int32_t n = list != nullptr && list->names != nullptr ? list->count : 0;
    if (!xdr_int(x, &n))
        return 0;
    if (x->x_op == XDR_ENCODE) {
        for (int i = 0; i < n; i++)
            if (!xdr_vemString(x, &list->names[i]))
                return 0;
        return 1;
    }
    // With no names nothing is allocated and dependencies keeps its value, so readers must expect
    // a null holder as well as an empty list.
    if (n == 0)
        return 1;
    if (n < 0 || !countFits(x, n, 4))
        return 0;
    p->dependencies = static_cast<avuscDependHolder *>(vemCalloc_(1, sizeof(avuscDependHolder)));
    if (p->dependencies == nullptr)
        return 0;
    list = static_cast<avuscNameList *>(vemCalloc_(1, sizeof(avuscNameList)));
    if (list == nullptr)
        return 0;
    // The list is attached to the policy before its names are allocated, so a later failure can
    // still find and release it through the policy.
    p->dependencies->list = list;
    list->names = static_cast<char **>(vemCalloc_(static_cast<size_t>(n), sizeof(char *)));
    if (list->names == nullptr)
        return 0;
    // Set only once the zeroed name array exists; slots not yet decoded are null when a failure
    // releases the list.
    list->count = n;
    for (int i = 0; i < n; i++)
        if (!xdr_vemString(x, &list->names[i]))
            return 0;
    return 1;
}

int entryBody(XDR *x, avuscDetailEntry *e, vemHeader *)
{
    return xdr_vemString(x, &e->text1) && xdr_vemString(x, &e->text2) && xdr_int(x, &e->value);
}

// The text and the entries are in every version's layout, while the names came with version 3.
int detailBody(XDR *x, avuscServiceDetail *d, vemHeader *h)
{
    if (!xdr_vemString(x, &d->text) ||
        !countedArray(x, &d->entryCount, &d->entries, h, 4,
                      framed<avuscDetailEntry, xdr_avuscDetailEntry>))
        return 0;
    // Only decoding stops early for an older peer; encoding writes the names whatever the header
    // says. Freeing must also go on to the names, which is why the test asks for XDR_DECODE and
    // not just for the version.
    if (x->x_op == XDR_DECODE && peerVersion(h) < 3)
        return 1;
    return countedArray(x, &d->nameCount, &d->names, h, 4, textElem);
}

int instanceBody(XDR *x, avuscInstanceInfo *i, vemHeader *)
{
    return xdr_int(x, &i->state) && xdr_int(x, &i->aux) && xdr_vemString(x, &i->containerId) &&
           xdr_vemString(x, &i->host);
}

// The definition, state and instances come first, and the later additions follow them. Keeping
// that order is what lets a version-1 record end after the instances. As in detailBody, the
// version matters only when decoding, so freeing reaches every part.
int serviceBody(XDR *x, avuscServiceInfo *s, vemHeader *h)
{
    if (!framed<avuscServiceDef, xdr_avuscServiceDef>(x, &s->def, h) || !xdr_int(x, &s->state) ||
        !countedArray(x, &s->instanceCount, &s->instances, h, 4,
                      framed<avuscInstanceInfo, xdr_avuscInstanceInfo>))
        return 0;
    // A version-1 controller sends neither policy nor detail nor the last text.
    if (x->x_op == XDR_DECODE && peerVersion(h) < 2)
        return 1;
    // The header is passed down so that detailBody can make its own version check: a version-2
    // record has a policy, a detail without names, and the last text.
    return framed<avuscControlPolicy, xdr_avuscControlPolicy>(x, &s->policy, h) &&
           framed<avuscServiceDetail, xdr_avuscServiceDetail>(x, &s->detail, h) &&
           xdr_vemString(x, &s->tailText);
}

int listBody(XDR *x, avuscServiceList *l, vemHeader *h)
{
    return countedArray(x, &l->count, &l->items, h, 4,
                        framed<avuscServiceInfo, xdr_avuscServiceInfo>);
}

int notice20Body(XDR *x, avuscNotice20 *n, vemHeader *)
{
    return xdr_vemString(x, &n->text1) && xdr_int(x, &n->value1) && xdr_int(x, &n->value2) &&
           xdr_vemString(x, &n->text2);
}

int notice21Body(XDR *x, avuscNotice21 *n, vemHeader *)
{
    return xdr_vemString(x, &n->text1) && xdr_int(x, &n->value1) && xdr_vemString(x, &n->text2) &&
           xdr_int(x, &n->value2) && xdr_int(x, &n->value3) && xdr_vemString(x, &n->text3) &&
           xdr_vemString(x, &n->text4);
}

// The fields of each restart mode: instance id, service name, host, flags.
struct ModeFields {
    // Shared by the codec and the size bound, so both agree on which fields a mode sends.
    bool id, service, host, flags;
};

// An unknown mode selects no fields, so just the mode number itself is sent or read. Of the
// header, only mode 3 takes notice.
ModeFields modeFields(int mode, const vemHeader *h)
{
    switch (mode) {
    case 0:
        return {true, false, false, true};
    case 1:
    case 4:
        return {true, true, false, true};
    case 2:
        return {false, true, false, false};
    case 3:
        // The flags joined mode 3 in version 5: a version-4 header gives service and host alone,
        // and version 5 or no header at all adds the flags.
        return {false, true, true, peerVersion(h) >= 5};
    default:
        return {false, false, false, false};
    }
}

// The mode number leads the encoding and decides what follows it. When decoding, it is read into
// *mode first and the field set is chosen from that value, not from what the caller passed in.
int ctlBody(XDR *x, avuscInstanceCtl *c, vemHeader *h, int *mode)
{
    // Freeing ignores the mode and releases all three texts, since a record may hold texts that
    // its mode would not send. *mode is neither read nor changed here.
    if (x->x_op == XDR_FREE) {
        xdr_vemString(x, &c->instanceId);
        xdr_vemString(x, &c->serviceName);
        xdr_vemString(x, &c->host);
        c->flags = 0;
        return 1;
    }
    if (!xdr_int(x, mode))
        return 0;
    ModeFields f = modeFields(*mode, h);
    return (!f.id || xdr_vemString(x, &c->instanceId)) &&
           (!f.service || xdr_vemString(x, &c->serviceName)) &&
           (!f.host || xdr_vemString(x, &c->host)) && (!f.flags || xdr_int(x, &c->flags));
}

// Releases what the record owns by running its codec in the free direction, then zeroes the
// record. The memset also resets plain numbers and leaves the record ready for reuse or for a
// second clear.
template <class R> void clearWith(int (*codec)(XDR *, R *, vemHeader *), R *r)
{
    if (r == nullptr)
        return;
    releaseWith(codec, r, nullptr);
    memset(r, 0, sizeof *r);
}

// Adds the 4-byte length prefix that framed puts before a record. The sum is done in long long so
// that a large inner size does not overflow.
long long framedSize(int inner)
{
    return static_cast<long long>(inner) + 4;
}

// The starting 4 is the count, which is sent even for a null array; each name then adds its own
// bound.
long long namesSize(int count, char *const *names)
{
    long long n = 4;
    for (int i = 0; names != nullptr && i < count; i++)
        n += t(names[i]);
    return n;
}

} // namespace

extern "C" {

int xdr_avuscServiceList(XDR *xdrs, avuscServiceList *list, vemHeader *hdr)
{
    // The free direction is handed to avusc_freeservicelist, so a list is released in the same way
    // whether the caller uses the codec or the release routine. Null arguments fall through to
    // inPlace.
    if (xdrs != nullptr && list != nullptr && xdrs->x_op == XDR_FREE) {
        avusc_freeservicelist(list);
        return 1;
    }
    return inPlace(xdrs, list, hdr, listBody);
}

int xdr_avuscServiceInfo(XDR *xdrs, avuscServiceInfo *info, vemHeader *hdr)
{
    return inPlace(xdrs, info, hdr, serviceBody);
}

int xdr_avuscServiceDef(XDR *xdrs, avuscServiceDef *def, vemHeader *hdr)
{
    return inPlace(xdrs, def, hdr, defBody);
}

int xdr_avuscActivityDesc(XDR *xdrs, avuscActivityDesc *desc, vemHeader *hdr)
{
    return inPlace(xdrs, desc, hdr, activityBody);
}

int xdr_avuscControlPolicy(XDR *xdrs, avuscControlPolicy *policy, vemHeader *hdr)
{
    return inPlace(xdrs, policy, hdr, policyBody);
}

int xdr_avuscServiceDetail(XDR *xdrs, avuscServiceDetail *detail, vemHeader *hdr)
{
    return inPlace(xdrs, detail, hdr, detailBody);
}

int xdr_avuscDetailEntry(XDR *xdrs, avuscDetailEntry *entry, vemHeader *hdr)
{
    return inPlace(xdrs, entry, hdr, entryBody);
}

int xdr_avuscInstanceInfo(XDR *xdrs, avuscInstanceInfo *inst, vemHeader *hdr)
{
    return inPlace(xdrs, inst, hdr, instanceBody);
}

int xdr_avuscNotice20(XDR *xdrs, avuscNotice20 *notice, vemHeader *hdr)
{
    return inPlace(xdrs, notice, hdr, notice20Body);
}

int xdr_avuscNotice21(XDR *xdrs, avuscNotice21 *notice, vemHeader *hdr)
{
    return inPlace(xdrs, notice, hdr, notice21Body);
}

// Does by hand what the other codecs leave to inPlace, because ctlBody needs the extra mode
// argument.
int xdr_avuscInstanceCtl(XDR *xdrs, avuscInstanceCtl *ctl, int *mode, vemHeader *hdr)
{
    if (xdrs == nullptr || ctl == nullptr || mode == nullptr)
        return 0;
    // Fields that the mode does not send stay null or 0, and a failed decode has no stray pointers
    // to release.
    if (xdrs->x_op == XDR_DECODE)
        memset(ctl, 0, sizeof *ctl);
    if (ctlBody(xdrs, ctl, hdr, mode))
        return 1;
    // Texts decoded before the failure are released here through a second stream in the free
    // direction. That stream needs no buffer, since freeing reads no bytes.
    if (xdrs->x_op == XDR_DECODE) {
        XDR fx;
        xdrmem_create(&fx, nullptr, 0, XDR_FREE);
        ctlBody(&fx, ctl, hdr, mode);
        XDR_DESTROY(&fx);
    }
    return 0;
}

int xdrsize_avuscDetailEntry(const avuscDetailEntry *e)
{
    return e == nullptr ? 0 : t(e->text1) + t(e->text2) + 4;
}

int xdrsize_avuscInstanceInfo(const avuscInstanceInfo *i)
{
    return i == nullptr ? 0 : t(i->containerId) + t(i->host) + 8;
}

// A null spec is measured as the same initialised blank that activitySpecBody would encode, so the
// bound covers what is really written.
int xdrsize_avuscActivityDesc(const avuscActivityDesc *d)
{
    if (d == nullptr)
        return 0;
    vemActivitySpec blank;
    initActivitySpec(&blank);
    long long spec = xdrsize_vemActivitySpec(d->spec != nullptr ? d->spec : &blank);
    return clampSize(t(d->name) + t(d->text) + framedSize(static_cast<int>(spec)));
}

int xdrsize_avuscServiceDef(const avuscServiceDef *d)
{
    if (d == nullptr)
        return 0;
    vemAllocSpec blank{};
    // The 28 is six integers (24) plus the activity count (4); the framed allocation spec comes on
    // top, blank if null.
    long long n = t(d->name) + t(d->description) + 28 +
                  framedSize(xdrsize_vemAllocSpec(d->alloc != nullptr ? d->alloc : &blank));
    // Null slots are measured as empty descriptions, matching what activityPtr encodes for them.
    for (int i = 0; d->activities != nullptr && i < d->activityCount; i++) {
        avuscActivityDesc none{};
        n += framedSize(
            xdrsize_avuscActivityDesc(d->activities[i] != nullptr ? d->activities[i] : &none));
    }
    return clampSize(n);
}

int xdrsize_avuscControlPolicy(const avuscControlPolicy *p)
{
    if (p == nullptr)
        return 0;
    const avuscNameList *l = p->dependencies != nullptr ? p->dependencies->list : nullptr;
    // The 20 is the five integers. Without a list, the 4 is the zero count that policyBody still
    // sends.
    return clampSize(20 + (l != nullptr ? namesSize(l->count, l->names) : 4));
}

int xdrsize_avuscServiceDetail(const avuscServiceDetail *d)
{
    if (d == nullptr)
        return 0;
    // The bare 4 is the entry count; the count of names is already inside namesSize. With no
    // entries and no names, the result is the text's bound plus 8.
    long long n = t(d->text) + 4 + namesSize(d->nameCount, d->names);
    for (int i = 0; d->entries != nullptr && i < d->entryCount; i++)
        n += framedSize(xdrsize_avuscDetailEntry(&d->entries[i]));
    return clampSize(n);
}

int xdrsize_avuscServiceInfo(const avuscServiceInfo *s)
{
    if (s == nullptr)
        return 0;
    // The 8 is the state and the instance count. Policy, detail and the last text are counted for
    // every peer, because encoding writes them whatever the version.
    long long n = framedSize(xdrsize_avuscServiceDef(&s->def)) + 8 +
                  framedSize(xdrsize_avuscControlPolicy(&s->policy)) +
                  framedSize(xdrsize_avuscServiceDetail(&s->detail)) + t(s->tailText);
    for (int i = 0; s->instances != nullptr && i < s->instanceCount; i++)
        n += framedSize(xdrsize_avuscInstanceInfo(&s->instances[i]));
    return clampSize(n);
}

int xdrsize_avuscServiceList(const avuscServiceList *l)
{
    return countedListSize(l, xdrsize_avuscServiceInfo);
}

int xdrsize_avuscNotice20(const avuscNotice20 *n)
{
    return n == nullptr ? 0 : t(n->text1) + t(n->text2) + 8;
}

int xdrsize_avuscNotice21(const avuscNotice21 *n)
{
    return n == nullptr ? 0 : t(n->text1) + t(n->text2) + t(n->text3) + t(n->text4) + 12;
}

int xdrsize_avuscInstanceCtl(const avuscInstanceCtl *c, int mode, const vemHeader *hdr)
{
    if (c == nullptr)
        return 0;
    ModeFields f = modeFields(mode, hdr);
    // The leading 4 is the mode. Mode 2 gives 4 plus the service name's bound; mode 0 gives 8 plus
    // that of the instance id. The header must be the one used for encoding, or the flags of mode
    // 3 may be missed.
    return 4 + (f.id ? t(c->instanceId) : 0) + (f.service ? t(c->serviceName) : 0) +
           (f.host ? t(c->host) : 0) + (f.flags ? 4 : 0);
}

// Releases the array and what its elements own, but not the list struct, which belongs to the
// caller.
void avusc_freeservicelist(avuscServiceList *list)
{
    if (list == nullptr || list->items == nullptr)
        return;
    for (int i = 0; i < list->count; i++)
        clearServiceInfo(&list->items[i]);
    free(list->items);
    list->items = nullptr;
    list->count = 0;
}

void clearServiceInfo(avuscServiceInfo *info)
{
    clearWith(serviceBody, info);
}

void clearServiceDef(avuscServiceDef *def)
{
    clearWith(defBody, def);
}

void clearControlPolicy(avuscControlPolicy *policy)
{
    clearWith(policyBody, policy);
}

void clearServiceDetail(avuscServiceDetail *detail)
{
    clearWith(detailBody, detail);
}

void clearDetailEntry(avuscDetailEntry *entry)
{
    clearWith(entryBody, entry);
}

void clearInstanceCtl(avuscInstanceCtl *ctl)
{
    if (ctl == nullptr)
        return;
    // Only fills the parameter: the free branch of ctlBody returns before it looks at the mode.
    int mode = 0;
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    ctlBody(&fx, ctl, nullptr, &mode);
    XDR_DESTROY(&fx);
}

void clearNotice20(avuscNotice20 *notice)
{
    clearWith(notice20Body, notice);
}

void clearNotice21(avuscNotice21 *notice)
{
    clearWith(notice21Body, notice);
}

void freeServiceDef(avuscServiceDef *def)
{
    clearServiceDef(def);
    free(def);
}

void freeControlPolicy(avuscControlPolicy *policy)
{
    clearControlPolicy(policy);
    free(policy);
}

void freeActivityDesc(avuscActivityDesc *desc)
{
    if (desc == nullptr)
        return;
    // The record is not zeroed as clearWith would do, since it is itself freed on the next line.
    releaseWith(activityBody, desc, nullptr);
    free(desc);
}

const char *avusc_strstate(int state)
{
    static const char *const texts[] = {"DEFINED",      "INIT",  "ALLOCATING", "STARTED",
                                        "DEALLOCATING", "ERROR", "HANG"};
    // The cast lets one comparison reject both ends: -1 becomes a huge unsigned value and gives
    // "unknown state", as does 7, while 3 gives "STARTED". New states must be added at the end, as
    // the position is the number.
    unsigned n = static_cast<unsigned>(state);
    return n < sizeof texts / sizeof *texts ? texts[n] : "unknown state";
}

const char *avusc_strinststate(int state)
{
    static const char *const texts[] = {"NULL",   "START",   "RUN",  "SUSPEND",
                                        "FINISH", "UNKNOWN", "HANG", "ERROR"};
    // The same range test, over a different table: the instance states number 0 to 7, and ERROR is
    // 7 here but 5 for a service.
    unsigned n = static_cast<unsigned>(state);
    return n < sizeof texts / sizeof *texts ? texts[n] : "unknown state";
}

const char *avusc_strstarttype(int type)
{
    static const char *const texts[] = {"AUTOMATIC", "MANUAL"};
    unsigned n = static_cast<unsigned>(type);
    return n < sizeof texts / sizeof *texts ? texts[n] : "unknown service start type";
}
}
