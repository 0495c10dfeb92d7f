// Reservation requests to the master batch daemon: argument checks, encoding with the
// caller's authentication, the road, and the replies turned into results.
#include "batch/reserve/rsvreq.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdrauth.h"
#include "batch/api/callmaster.h"
#include "batch/api/infoquery.h"
#include "batch/api/qzberr.h"
#include "batch/api/roadauth.h"
#include "batch/reserve/rsvplan.h"
#include "batch/reserve/rsvplan_internal.h"

namespace
{

constexpr int kBadRsvId = 191;
constexpr int kBadPolicy = 208;
constexpr int kResReqWithoutSlots = 316;
constexpr int kBadRsvName = 322;
constexpr size_t kDescMax = 512;
constexpr size_t kHostNameMax = 64;
constexpr size_t kPolicyNameMax = 60;
// Added to the size of body and authentication when the message buffer is allocated. A request
// with neither, such as the one for reservation details, is encoded in these 128 bytes alone.
constexpr size_t kSlack = 128;

// The change bits of a modification other than disable, add and remove.
constexpr uint32_t kOtherChanges =
    0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x100 | 0x200 | 0x400 | 0x8000 | 0x10000 | 0x20000;

// The last policy reply, to which the result of rsvRequestPolicies points. It is shared by all
// callers, so a later successful exchange replaces what an earlier one returned.
rsvPolicyReply gPolicies{};
bool gHavePolicies = false;

// Owns the reply body and frees it on every way out of the caller. It is passed by reference, as a
// copy would free the same body twice.
struct Reply {
    char *body = nullptr;
    int length = 0;
    QZMHeader hdr{};
    ~Reply() { free(body); }
};

void releaseAuth(authRecord *auth)
{
    // In free mode the XDR stream moves no data, so it needs no buffer; the codec walks the record
    // only to release what hangs from it.
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_authRecord(&x, auth, nullptr);
}

bool empty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

// Encodes the request (with the caller's authentication when auth is set) and sends it: 0 with
// the reply's code in qzberrno, or -1 with qzberrno set.
int send(int opCode, void *body, xdrCodec codec, size_t bodySize, bool auth, Reply &reply)
{
    authRecord rec{};
    // The record is filled before the buffer is sized, because the encoded size depends on what it
    // holds.
    if (auth && authTicketTokens_(&rec, nullptr, nullptr) < 0) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    const size_t size =
        bodySize + (auth ? static_cast<size_t>(xdrsize_authRecord(&rec)) : 0) + kSlack;
    char *buf = static_cast<char *>(calloc(size, 1));
    if (buf == nullptr) {
        if (auth)
            releaseAuth(&rec);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    resetQZMHeader_(&hdr);
    hdr.opCode = static_cast<int16_t>(opCode);
    const bool encoded = xdr_encodeMsg(&xdrs, body, &hdr, codec, 0, auth ? &rec : nullptr) != 0;
    // Encoding has copied the authentication into the buffer, so the record goes here, ahead of
    // the branch, and both outcomes are covered.
    if (auth)
        releaseAuth(&rec);
    if (!encoded) {
        free(buf);
        qzberrno = QZBE_XDR;
        return -1;
    }
    // The length sent is the position the encoder reached, not the size of the buffer, which is
    // only an upper bound.
    const int rc = callmaster(nullptr, buf, static_cast<int>(XDR_GETPOS(&xdrs)), &reply.body,
                              &reply.hdr, nullptr, 0, nullptr);
    free(buf);
    if (rc < 0)
        return -1;
    reply.length = rc;
    // The daemon's verdict arrives as the reply's operation code. A return of 0 therefore means
    // only that an answer came, and callers must still look at qzberrno.
    qzberrno = reply.hdr.opCode;
    return 0;
}

// XDR puts a four-byte length before a text and pads it to a multiple of four, at most 7 bytes
// more than its characters. A text of 5 takes 4 + 5 + 3 = 12 bytes, and 13 are counted here.
size_t textSize(const char *text)
{
    return (text != nullptr ? strlen(text) : 0) + 8;
}

bool breaksLine(const char *text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

// Shortens the caller's own buffer in place, so the text must be writable.
void cutDesc(char *desc)
{
    if (desc != nullptr && strlen(desc) > kDescMax)
        desc[kDescMax] = '\0';
}

// A host name of 64 characters or more is refused unless it is a range with brackets.
bool badHostText(const char *host)
{
    if (host == nullptr)
        return true;
    if (strlen(host) < kHostNameMax)
        return false;
    // The closing bracket is sought from the opening one onwards, so a ']' that comes earlier does
    // not make a range.
    const char *open = mbStrchr_(host, '[');
    return open == nullptr || mbStrchr_(open, ']') == nullptr;
}

// NULL becomes an allocated empty text, so a NULL result can only mean that memory ran out.
char *copyText(const char *text)
{
    return putstr_(text != nullptr ? text : "");
}

// A deep copy of one entry of the reply: false without memory (what was copied stays for
// freeRsvInfoResult).
bool copyEntry(RsvInfoEnt &to, const RsvInfoEnt &from)
{
    // The target must be zeroed beforehand. On failure freeRsvInfoResult goes by the pointers and
    // counts found in it, so each must be valid at every return.
    to.options = from.options;
    to.state = from.state;
    for (auto [dst, src] :
         {std::pair{&to.rsvId, from.rsvId}, std::pair{&to.name, from.name},
          std::pair{&to.timeWindow, from.timeWindow}, std::pair{&to.desc, from.desc},
          std::pair{&to.timeDuration, from.timeDuration},
          std::pair{&to.windowSpec, from.windowSpec}})
        if ((*dst = copyText(src)) == nullptr)
            return false;
    if (from.numRsvHosts > 0 && from.rsvHosts != nullptr) {
        to.rsvHosts = static_cast<rsvHostEnt *>(
            calloc(static_cast<size_t>(from.numRsvHosts), sizeof(rsvHostEnt)));
        if (to.rsvHosts == nullptr)
            return false;
        // The count is set before the names are copied, so that a failure halfway still frees the
        // names already there. The rest are NULL from calloc.
        to.numRsvHosts = from.numRsvHosts;
        for (int j = 0; j < from.numRsvHosts; ++j) {
            // The plain copy briefly brings in the reply's own name pointer. The next statement
            // overwrites it with a copy or NULL, so the result never keeps a pointer that the
            // reply will free.
            to.rsvHosts[j] = from.rsvHosts[j];
            if ((to.rsvHosts[j].host = copyText(from.rsvHosts[j].host)) == nullptr)
                return false;
        }
    }
    if (from.numRsvJobs > 0 && from.jobIds != nullptr && from.jobStatus != nullptr) {
        const auto n = static_cast<size_t>(from.numRsvJobs);
        to.jobIds = static_cast<jobId64 *>(malloc(n * sizeof(jobId64)));
        to.jobStatus = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
        if (to.jobIds == nullptr || to.jobStatus == nullptr)
            return false;
        memcpy(to.jobIds, from.jobIds, n * sizeof(jobId64));
        memcpy(to.jobStatus, from.jobStatus, n * sizeof(int32_t));
        to.numRsvJobs = from.numRsvJobs;
    }
    if (from.disabledDurations != nullptr) {
        size_t n = 0;
        while (from.disabledDurations[n] != nullptr)
            ++n;
        // One zeroed element more than there are texts keeps the array NULL-terminated, even when
        // the copying stops partway.
        to.disabledDurations = static_cast<char **>(calloc(n + 1, sizeof(char *)));
        if (to.disabledDurations == nullptr)
            return false;
        for (size_t k = 0; k < n; ++k)
            if ((to.disabledDurations[k] = putstr_(from.disabledDurations[k])) == nullptr)
                return false;
    }
    return true;
}

void freePolicies()
{
    if (!gHavePolicies)
        return;
    xdr_freeRecord(xdrCodecOf<xdr_rsvPolicyReply>, &gPolicies, nullptr);
    // Decoding allocates where it finds a NULL pointer, so the record is cleared before the next
    // reply is read into it.
    gPolicies = rsvPolicyReply{};
    gHavePolicies = false;
}

} // namespace

extern "C" {

// Returns 0 for a valid name and -1 otherwise, so it must not be read as a truth value. A name has
// 1 to 40 characters, a letter first, then letters, digits, '_' or '-': night-run_2 passes, 2night
// does not.
int isValidRsvName(const char *name)
{
    if (name == nullptr)
        return -1;
    const size_t n = strlen(name);
    if (n < 1 || n > 40 || !isalpha(static_cast<unsigned char>(name[0])))
        return -1;
    for (size_t i = 1; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!isalnum(c) && c != '_' && c != '-')
            return -1;
    }
    return 0;
}

// The codecs need a text to encode, so a NULL field receives an allocated empty one, which stays
// in the request after the call. A field already set is left alone.
int defaultEmptyText(char **field)
{
    if (field == nullptr || *field != nullptr)
        return 0;
    if ((*field = putstr_("")) == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    return 0;
}

// The checks run in order and the first to fail sets qzberrno. A request needs a user, group or
// system option; only a system reservation may lack a name or ask for 0 slots. The caller's
// request is modified: the maximum follows the minimum, and the description may be cut or filled
// in.
int rsvRequestAdd(rsvAddReq *req, char *idBuf, size_t idSize)
{
    if (req == nullptr || (req->options & (RSV_OPT_USER | RSV_OPT_GROUP | RSV_OPT_SYSTEM)) == 0 ||
        (req->name == nullptr && (req->options & RSV_OPT_SYSTEM) == 0) || req->minNumProcs < 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    req->maxNumProcs = req->minNumProcs;
    for (int i = 0; i < req->numAskedHosts; ++i) {
        if (req->askedHosts == nullptr || badHostText(req->askedHosts[i])) {
            qzberrno = QZBE_BAD_HOST;
            return -1;
        }
    }
    if ((req->options & RSV_OPT_NAMED) != 0 && isValidRsvName(req->rsvName) != 0) {
        qzberrno = kBadRsvName;
        return -1;
    }
    if (req->minNumProcs == 0 && (req->options & RSV_OPT_SYSTEM) == 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    if (const int rc = isValidTimeWindow(req->timeWindow, (req->options & RSV_OPT_RECURRING) != 0);
        rc != 0) {
        qzberrno = rc;
        return -1;
    }
    // The daemon keeps the description on one line of its state file.
    if (breaksLine(req->desc)) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    cutDesc(req->desc);
    if (defaultEmptyText(&req->desc) != 0)
        return -1;
    char *const name = req->name;
    char noName[] = "";
    if (req->name == nullptr)
        req->name = noName;
    Reply reply;
    const int rc = send(QZBR_RSV_ADD, req, xdrCodecOf<xdr_rsvAddReq>,
                        static_cast<size_t>(xdrsize_rsvAddReq(req)), true, reply);
    req->name = name;
    // Both failures end here: the request that got no answer, and the one the daemon refused.
    if (rc != 0 || qzberrno != 0)
        return -1;
    char *id = nullptr;
    XDR xdrs;
    xdrmem_create(&xdrs, reply.body, static_cast<uint32_t>(reply.length), XDR_DECODE);
    if (reply.body == nullptr || !xdr_var_string(&xdrs, &id)) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    // The comparison is strict to leave room for the terminator: an id of 10 characters needs an
    // idSize of at least 11. Nothing is written when it does not fit.
    const bool fits = idBuf != nullptr && strlen(id) < idSize;
    if (fits)
        memcpy(idBuf, id, strlen(id) + 1);
    free(id);
    if (!fits) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    return 0;
}

int rsvRequestRemove(const char *rsvId)
{
    if (rsvId == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // The codec expects a writable pointer since it also serves decoding; when encoding, the id is
    // only read.
    char *id = const_cast<char *>(rsvId);
    Reply reply;
    if (send(QZBR_RSV_REMOVE, &id, xdrCodecOf<xdr_rsvId>, static_cast<size_t>(xdrsize_rsvId(rsvId)),
             true, reply) != 0)
        return -1;
    return qzberrno == 0 ? 0 : -1;
}

// The request carries no id: the daemon's whole list is fetched and filtered here. The result is a
// deep copy, independent of the reply, to be freed with freeRsvInfoResult and the returned count.
// NULL with qzberrno 0 means that there are no reservations.
RsvInfoEnt *rsvRequestInfo(const char *rsvId, int *count, int)
{
    if (count == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    *count = 0;
    Reply reply;
    if (send(QZBR_RSV_INFO, nullptr, nullptr, 0, false, reply) != 0 || qzberrno != 0)
        return nullptr;
    rsvInfoReply decoded{};
    XDR xdrs;
    xdrmem_create(&xdrs, reply.body, static_cast<uint32_t>(reply.length), XDR_DECODE);
    if (reply.body == nullptr || !xdr_rsvInfoReply(&xdrs, &decoded, &reply.hdr)) {
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    // Frees the decoded reply on every return below. Being declared after reply, it is destroyed
    // first, while the header it points to still exists.
    struct Release {
        rsvInfoReply *r;
        QZMHeader *h;
        ~Release() { xdr_freeRecord(xdrCodecOf<xdr_rsvInfoReply>, r, h); }
    } release{&decoded, &reply.hdr};
    if (decoded.numReservations <= 0 || decoded.reservations == nullptr) {
        if (rsvId != nullptr)
            qzberrno = kBadRsvId;
        return nullptr;
    }
    // An id matches one entry at most, and the loop stops as soon as the room is used up.
    const int room = rsvId != nullptr ? 1 : decoded.numReservations;
    auto *out = static_cast<RsvInfoEnt *>(calloc(static_cast<size_t>(room), sizeof(RsvInfoEnt)));
    if (out == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    int taken = 0;
    for (int i = 0; i < decoded.numReservations && taken < room; ++i) {
        const RsvInfoEnt &from = decoded.reservations[i];
        if (rsvId != nullptr && (from.rsvId == nullptr || strcmp(from.rsvId, rsvId) != 0))
            continue;
        const bool ok = copyEntry(out[taken], from);
        // Counted before the result is checked, so that a half-copied entry is freed along with
        // the complete ones.
        ++taken;
        if (!ok) {
            freeRsvInfoResult(out, taken);
            qzberrno = QZBE_NO_MEM;
            return nullptr;
        }
    }
    if (taken == 0) {
        free(out);
        if (rsvId != nullptr)
            qzberrno = kBadRsvId;
        return nullptr;
    }
    *count = taken;
    return out;
}

void freeRsvInfoResult(RsvInfoEnt *ents, int count)
{
    for (int i = 0; ents != nullptr && i < count; ++i) {
        RsvInfoEnt &e = ents[i];
        for (char *t : {e.rsvId, e.name, e.timeWindow, e.desc, e.timeDuration, e.windowSpec})
            free(t);
        for (int j = 0; e.rsvHosts != nullptr && j < e.numRsvHosts; ++j)
            free(e.rsvHosts[j].host);
        free(e.rsvHosts);
        free(e.jobIds);
        free(e.jobStatus);
        for (int k = 0; e.disabledDurations != nullptr && e.disabledDurations[k] != nullptr; ++k)
            free(e.disabledDurations[k]);
        free(e.disabledDurations);
    }
    free(ents);
}

// Rejects contradictory combinations before anything is sent. Disabling, adding hosts and removing
// hosts exclude each other and tolerate no other change beside them. Hosts, slots and a resource
// requirement are accepted only together with adding or removing hosts.
int rsvRequestModify(rsvModReq *req)
{
    if (req == nullptr || req->rsvId == nullptr || req->addReq.minNumProcs < 0) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    rsvAddReq &a = req->addReq;
    a.maxNumProcs = a.minNumProcs;
    const uint32_t o = a.options;
    const bool hosts = a.askedHosts != nullptr && a.askedHosts[0] != nullptr;
    const bool resReq = !empty(a.resReq);
    const bool slots = a.minNumProcs > 0;
    const bool window = !empty(a.timeWindow);
    const bool disableText = !empty(req->modArg);
    const bool noText = (o & RSV_OPT_DISABLE_NOTEXT) != 0;
    auto bad = [](int code = QZBE_BAD_ARG) {
        qzberrno = code;
        return -1;
    };
    if (window && (o & RSV_OPT_RECURRING) != 0) {
        if (const int rc = isRecValidTimeWindow(a.timeWindow); rc != 0)
            return bad(rc);
    }
    // A new owner is saved as one field of the daemon's state file.
    if ((o & RSV_OPT_MOD_OWNER) != 0 && !empty(a.name) &&
        !rsvplan::fitsField(a.name, rsvplan::kStateNameMax))
        return bad();
    const uint32_t kinds = o & (RSV_OPT_DISABLE | RSV_OPT_ADDHOST | RSV_OPT_RMHOST);
    // Clearing the lowest set bit leaves something only when more than one is set: binary 110 &
    // 101 gives 100. With no bit set the result is 0 and the request passes.
    if ((kinds & (kinds - 1)) != 0)
        return bad();
    if (kinds != 0 && (window || (o & kOtherChanges) != 0))
        return bad();
    if ((hosts || resReq || slots) && (o & (RSV_OPT_ADDHOST | RSV_OPT_RMHOST)) == 0)
        return bad();
    // The two flags being equal means that the disable text and the option for no text are both
    // present or both missing; exactly one is required.
    if ((o & RSV_OPT_DISABLE) != 0 && (noText == disableText || hosts || resReq || slots))
        return bad();
    if ((o & RSV_OPT_ADDHOST) != 0) {
        // Hosts may be added by name with or without a slot count, or chosen by a resource
        // requirement, which needs a count. Slots alone do not say where to find them.
        if (!hosts && !resReq && !slots)
            return bad();
        if (resReq && !slots)
            return bad(kResReqWithoutSlots);
        if (slots && !hosts && !resReq)
            return bad();
        if (noText || disableText)
            return bad();
    }
    // Unlike adding, removal accepts a bare slot count, but no resource requirement.
    if ((o & RSV_OPT_RMHOST) != 0 && (resReq || (!hosts && !slots) || noText || disableText))
        return bad();
    if ((o & (RSV_OPT_USER | RSV_OPT_GROUP)) != 0 && (empty(a.name) || (o & RSV_OPT_SYSTEM) != 0))
        return bad();
    if ((o & RSV_OPT_DESC) != 0 && empty(a.desc))
        return bad();
    if ((o & RSV_OPT_EXEC) != 0 && (a.execCmd == nullptr || a.execCmd->command == nullptr ||
                                    (a.execCmd->numEvents >= 1 && a.execCmd->events == nullptr)))
        return bad();
    for (int i = 0; i < a.numAskedHosts; ++i)
        if (a.askedHosts == nullptr || a.askedHosts[i] == nullptr)
            return bad();
    if (breaksLine(a.desc))
        return bad();
    cutDesc(a.desc);
    // Runs after the checks, so a refused request does not have its NULL fields filled in.
    for (char **t : {&a.name, &a.resReq, &a.timeWindow, &a.desc, &req->rsvId, &req->modArg})
        if (defaultEmptyText(t) != 0)
            return -1;
    Reply reply;
    if (send(QZBR_RSV_MODIFY, req, xdrCodecOf<xdr_rsvModReq>,
             static_cast<size_t>(xdrsize_rsvModReq(req)), true, reply) != 0)
        return -1;
    return qzberrno == 0 ? 0 : -1;
}

// On entry count holds the number of names; when a policy is refused it returns the index of that
// name. With RSV_POLICY_ALL both names and count are ignored on entry. The result points into
// gPolicies, so the caller must not free it, and it lasts until a later call replaces it.
rsvPolicyEnt *rsvRequestPolicies(int *count, char **names, int *numEntries, int options)
{
    if (count == nullptr || numEntries == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    *numEntries = 0;
    // Those bits announce further names that this request has no room for.
    if ((options & (INFO_EXTRA_HOST | INFO_EXTRA_USER)) != 0) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    const bool all = (options & RSV_POLICY_ALL) != 0;
    if (!all) {
        if (*count < 0 || (names == nullptr && *count > 0)) {
            qzberrno = QZBE_BAD_ARG;
            return nullptr;
        }
        for (int i = 0; i < *count; ++i) {
            if (names[i] == nullptr || strlen(names[i]) >= kPolicyNameMax) {
                qzberrno = kBadPolicy;
                *count = i;
                return nullptr;
            }
        }
    }
    char noReq[] = "";
    infoReq body{options, all ? 0 : *count, all ? nullptr : names, noReq};
    size_t size = 16 + textSize(body.resReq);
    for (int i = 0; i < body.numNames; ++i)
        size += textSize(names[i]);
    Reply reply;
    if (send(QZBR_RSV_POLICIES, &body, xdrCodecOf<xdr_infoReq>, size, false, reply) != 0)
        return nullptr;
    // A refusal for a bad policy is let through, as its body carries the index of the offending
    // name.
    if (qzberrno != 0 && qzberrno != kBadPolicy)
        return nullptr;
    // The earlier reply is dropped only now, so a request that failed before this point leaves the
    // previous result usable.
    freePolicies();
    XDR xdrs;
    xdrmem_create(&xdrs, reply.body, static_cast<uint32_t>(reply.length), XDR_DECODE);
    if (reply.body == nullptr || !xdr_rsvPolicyReply(&xdrs, &gPolicies, &reply.hdr)) {
        gPolicies = rsvPolicyReply{};
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    gHavePolicies = true;
    if (reply.hdr.opCode == kBadPolicy) {
        qzberrno = kBadPolicy;
        *count = gPolicies.badPolicyIndx;
        return nullptr;
    }
    *numEntries = gPolicies.numPolicies;
    return gPolicies.policies;
}

// Releases what the record holds but not the record itself, which stays with the caller. Pointers
// and counts are cleared on the way, so a second call finds nothing left to free.
void freeRsvPolicyInfo(rsvPolicyInfo *info)
{
    if (info == nullptr)
        return;
    free(info->name);
    info->name = nullptr;
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; info->items[k] != nullptr && i < info->numItems[k]; ++i)
            free(info->items[k][i].name);
        free(info->items[k]);
        info->items[k] = nullptr;
        info->numItems[k] = 0;
    }
    for (int i = 0; info->texts != nullptr && i < info->numTexts; ++i)
        free(info->texts[i]);
    free(info->texts);
    info->texts = nullptr;
    info->numTexts = 0;
}

} // extern "C"
