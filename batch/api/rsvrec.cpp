// Reservation record codecs and their size estimates: the add, remove and modify requests,
// the information and policy replies, the -exec record and the planner's host slots.
#include "batch/api/rsvrec.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// The version checks in these codecs apply to decoding alone. An encoder writes every field
// whatever hdr says, while a decoder stops where an older peer's record ends.
constexpr int kVersion20 = 20;
constexpr int kJobsVersion = 15;
// Smallest elements on the wire: a host entry (length word, empty name, four ints), a
// reservation (length word, options, two empty texts, host count, empty window) and a policy
// (length word, four empty texts).
constexpr uint32_t kHostEntWire = 24;
// Adds up as 4 + 4 + 2 * 4 + 4 + 4 = 24. The job list and what follows it are left out because a
// record from a peer below version 15 ends at the window.
constexpr uint32_t kRsvEntWire = 24;
constexpr uint32_t kPolicyWire = 20;

bool codeOrEmpty(XDR *x, char **sp)
{
    return xdr_varStringOrEmpty(x, sp) != 0;
}

// Every event's shift, the events, the command and the record, whatever the events hold: the
// cleanup of a decode that stopped at a bad event.
void dropExecCmd(rsvExecCmd **cmd)
{
    rsvExecCmd *c = *cmd;
    if (c == nullptr)
        return;
    // Runs over the full numEvents, which the decoder sets before it reads the first event. An
    // event that was never reached must therefore still have a null shift from its allocation.
    for (int32_t i = 0; c->events != nullptr && i < c->numEvents; i++)
        free(c->events[i].shift);
    free(c->events);
    free(c->command);
    free(c);
    *cmd = nullptr;
}

// execCmd is left alone: it never travels with this record, so the free pass has no claim on it
// and the holder must release it separately.
void freeAddReq(rsvAddReq *req)
{
    freeText(&req->name);
    // Needs the old count to find the names, so the count may be zeroed only after this call.
    freeTexts(req->numAskedHosts, req->askedHosts);
    req->numAskedHosts = 0;
    freeText(&req->resReq);
    freeText(&req->timeWindow);
    freeText(&req->rsvName);
    freeText(&req->desc);
}

// No count is stored for this list. The walk ends at the first null slot, which is why each list
// must be built with one slot more than its texts.
void freeDurations(char **&list)
{
    for (int i = 0; list != nullptr && list[i] != nullptr; i++)
        free(list[i]);
    free(list);
    list = nullptr;
}

// The free pass of a reservation. Unlike the free pass of old, the host names go too: nothing
// else ever releases them.
void freeRsvEnt(RsvInfoEnt *e)
{
    freeText(&e->rsvId);
    freeText(&e->name);
    for (int32_t i = 0; e->rsvHosts != nullptr && i < e->numRsvHosts; i++)
        freeText(&e->rsvHosts[i].host);
    free(e->rsvHosts);
    e->rsvHosts = nullptr;
    // The count and pointers are reset along with the memory, so a second pass over the same entry
    // finds nothing to release.
    e->numRsvHosts = 0;
    freeText(&e->timeWindow);
    free(e->jobIds);
    free(e->jobStatus);
    e->jobIds = nullptr;
    e->jobStatus = nullptr;
    e->numRsvJobs = 0;
    freeText(&e->desc);
    freeText(&e->timeDuration);
    freeText(&e->windowSpec);
    freeDurations(e->disabledDurations);
}

// The wire form is a count followed by three ints per job: number, index and status. The 64-bit
// job id exists only in memory, split before it is sent and joined after it is read.
bool codeJobs(XDR *x, RsvInfoEnt *e)
{
    if (!codeInt(x, &e->numRsvJobs))
        return false;
    if (decoding(x)) {
        // The count comes from the peer, so it is held against the 12 bytes each job needs before
        // anything is allocated. On failure it drops to 0, so that it never promises entries the
        // arrays do not have.
        if (!countFits(x, e->numRsvJobs, 12) || !allocItems(e->jobIds, e->numRsvJobs) ||
            !allocItems(e->jobStatus, e->numRsvJobs)) {
            e->numRsvJobs = 0;
            return false;
        }
    } else if (e->numRsvJobs < 0 ||
               (e->numRsvJobs > 0 && (e->jobIds == nullptr || e->jobStatus == nullptr))) {
        return false;
    }
    for (int32_t i = 0; i < e->numRsvJobs; i++) {
        int number = 0;
        int index = 0;
        if (encoding(x))
            splitJobId64(e->jobIds[i], &number, &index);
        if (!codeInt(x, &number) || !codeInt(x, &index) || !codeInt(x, &e->jobStatus[i]))
            return false;
        // Joining has to wait until both halves have been read; the encoder's split above has to
        // come before they are written.
        if (decoding(x))
            joinJobId64(&e->jobIds[i], number, index);
    }
    return true;
}

// The count is on the wire but not in the record. An encoder derives it by walking to the null
// end, so a null list goes out as 0.
bool codeDurations(XDR *x, RsvInfoEnt *e)
{
    int32_t count = 0;
    for (int i = 0;
         encoding(x) && e->disabledDurations != nullptr && e->disabledDurations[i] != nullptr; i++)
        count++;
    if (!codeInt(x, &count))
        return false;
    // Two durations need 2 * 4 bytes on the wire at least, a length word each, and three slots in
    // memory.
    if (decoding(x)) {
        // One slot more for the null end.
        if (!countFits(x, count, 4) || !allocItems(e->disabledDurations, count + 1))
            return false;
    }
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_var_string(x, &e->disabledDurations[i]))
            return false;
    }
    return true;
}

bool codeRsvEnt(XDR *x, RsvInfoEnt *e, QZMHeader *hdr)
{
    if (!xdr_u_int(x, &e->options) || !xdr_var_string(x, &e->rsvId) ||
        !xdr_var_string(x, &e->name) || !codeInt(x, &e->numRsvHosts))
        return false;
    // From here on rsvHosts must have room for numRsvHosts entries, as the loop below indexes it
    // without another check.
    if (!prepareItems(x, e->numRsvHosts, e->rsvHosts, kHostEntWire))
        return false;
    for (int32_t i = 0; i < e->numRsvHosts; i++) {
        if (!xdr_arrayElement(x, &e->rsvHosts[i], hdr, xdrElemOf<xdr_rsvHostEnt>, nullptr))
            return false;
    }
    if (!xdr_var_string(x, &e->timeWindow))
        return false;
    // A record from version 14 ends here, one from version 17 goes on with the jobs, and one from
    // version 20 also carries the durations, description, state, duration text and window
    // specification.
    int v = peerVersion(hdr);
    if (decoding(x) && v < kJobsVersion)
        return true;
    if (!codeJobs(x, e))
        return false;
    if (decoding(x) && v < kVersion20)
        return true;
    return codeDurations(x, e) && codeOrEmpty(x, &e->desc) && codeInt(x, &e->state) &&
           codeOrEmpty(x, &e->timeDuration) && codeOrEmpty(x, &e->windowSpec);
}

} // namespace

extern "C" {

int xdr_rsvAddReq(XDR *xdrs, rsvAddReq *req, QZMHeader *hdr)
{
    if (req == nullptr)
        return 0;
    if (freeing(xdrs)) {
        freeAddReq(req);
        return 1;
    }
    if (decoding(xdrs)) {
        // What a failed decode leaves for the free pass is only ever what it read itself; the
        // -exec record is not on the wire and stays.
        req->name = req->resReq = req->timeWindow = req->desc = req->rsvName = nullptr;
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
    }
    if (!xdr_u_int(xdrs, &req->options) || !xdr_var_string(xdrs, &req->name) ||
        !codeInt(xdrs, &req->minNumProcs) || !codeInt(xdrs, &req->maxNumProcs) ||
        !codeInt(xdrs, &req->numAskedHosts))
        return 0;
    // A negative host count from a peer is read as an empty list and does not fail the request.
    if (decoding(xdrs) && req->numAskedHosts < 0)
        req->numAskedHosts = 0;
    // If no list was allocated, the count must go back to 0. If one was, the count stays, because
    // the later free pass needs it to release the names already read.
    if (!codeTexts(xdrs, req->numAskedHosts, req->askedHosts)) {
        if (decoding(xdrs) && req->askedHosts == nullptr)
            req->numAskedHosts = 0;
        return 0;
    }
    if (!codeOrEmpty(xdrs, &req->resReq) || !xdr_var_string(xdrs, &req->timeWindow))
        return 0;
    // For an older peer desc and rsvName keep the null set at the start of the decode, so readers
    // of a decoded request must accept null there.
    if (decoding(xdrs) && peerVersion(hdr) < kVersion20)
        return 1;
    return codeOrEmpty(xdrs, &req->desc) && codeOrEmpty(xdrs, &req->rsvName) ? 1 : 0;
}

int xdr_rsvId(XDR *xdrs, char **rsvId, QZMHeader *hdr)
{
    (void)hdr;
    return rsvId != nullptr && xdr_var_string(xdrs, rsvId) ? 1 : 0;
}

int xdr_rsvHostEnt(XDR *xdrs, rsvHostEnt *host, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&host->host);
        return 1;
    }
    // The wire order differs from the order of the struct: reserved slots, jobs, CPUs, maximum
    // slots, then used slots. Reordering these calls would swap values silently, since all of them
    // are plain ints.
    if (!xdr_var_string(xdrs, &host->host) || !codeInt(xdrs, &host->numRsvSlots) ||
        !codeInt(xdrs, &host->numJobs) || !codeInt(xdrs, &host->numCPUs) ||
        !codeInt(xdrs, &host->maxSlots))
        return 0;
    // The older form ends before the used slots. They are set to 0 so that the caller does not
    // read whatever the memory held.
    if (decoding(xdrs) && peerVersion(hdr) < kVersion20) {
        host->numUsedSlots = 0;
        return 1;
    }
    return codeInt(xdrs, &host->numUsedSlots) ? 1 : 0;
}

int xdr_RsvInfoEnt(XDR *xdrs, RsvInfoEnt *ent, QZMHeader *hdr)
{
    return codeOwned(
        xdrs, ent, [&] { return codeRsvEnt(xdrs, ent, hdr); }, freeRsvEnt);
}

int xdr_rsvInfoReply(XDR *xdrs, rsvInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    // The reply's array belongs to the record, the reply struct itself to the caller. Clearing
    // pointer and count makes a repeated free pass harmless.
    if (freeing(xdrs)) {
        for (int32_t i = 0; reply->reservations != nullptr && i < reply->numReservations; i++)
            freeRsvEnt(&reply->reservations[i]);
        free(reply->reservations);
        reply->reservations = nullptr;
        reply->numReservations = 0;
        return 1;
    }
    return codeElementsUnwound<RsvInfoEnt, xdr_RsvInfoEnt>(
               xdrs, hdr, reply->numReservations, reply->reservations, kRsvEntWire, freeRsvEnt)
               ? 1
               : 0;
}

int xdr_rsvPolicyEnt(XDR *xdrs, rsvPolicyEnt *ent, QZMHeader *hdr)
{
    (void)hdr;
    return codeOwned(
        xdrs, ent,
        [&] {
            return xdr_var_string(xdrs, &ent->name) && xdr_var_string(xdrs, &ent->text1) &&
                   xdr_var_string(xdrs, &ent->text2) && xdr_var_string(xdrs, &ent->text3);
        },
        freeRsvPolicyEnt);
}

int xdr_rsvPolicyReply(XDR *xdrs, rsvPolicyReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        for (int32_t i = 0; reply->policies != nullptr && i < reply->numPolicies; i++)
            freeRsvPolicyEnt(&reply->policies[i]);
        free(reply->policies);
        reply->policies = nullptr;
        reply->numPolicies = 0;
        return 1;
    }
    // Cleared before the counts are read: if either of them fails, a later free pass meets a null
    // list and skips its loop whatever numPolicies holds.
    if (decoding(xdrs))
        reply->policies = nullptr;
    // The count travels ahead of the index, although the record declares them the other way.
    return codeInt(xdrs, &reply->numPolicies) && codeInt(xdrs, &reply->badPolicyIndx) &&
                   allocCounted(xdrs, reply->numPolicies, reply->policies, kPolicyWire) &&
                   codeElements<rsvPolicyEnt, xdr_rsvPolicyEnt>(xdrs, hdr, reply->numPolicies,
                                                                reply->policies, freeRsvPolicyEnt)
               ? 1
               : 0;
}

// Codes only the two texts of the request, modArg ahead of rsvId, and leaves addReq to its own
// codec. It takes the whole record so that xdr_rsvModReq can use it as an element codec.
int xdr_rsvModHead(XDR *xdrs, rsvModReq *req, QZMHeader *hdr)
{
    (void)hdr;
    if (freeing(xdrs)) {
        freeText(&req->modArg);
        freeText(&req->rsvId);
        return 1;
    }
    return codeOrEmpty(xdrs, &req->modArg) && codeOrEmpty(xdrs, &req->rsvId) ? 1 : 0;
}

int xdr_rsvModReq(XDR *xdrs, rsvModReq *req, QZMHeader *hdr)
{
    if (req == nullptr)
        return 0;
    // Releasing needs no element framing, so both parts are called directly.
    if (freeing(xdrs)) {
        xdr_rsvModHead(xdrs, req, hdr);
        return xdr_rsvAddReq(xdrs, &req->addReq, hdr);
    }
    // xdr_rsvModHead does not clear its texts before decoding, so it is done here. xdr_rsvAddReq
    // clears its own.
    if (decoding(xdrs)) {
        req->modArg = nullptr;
        req->rsvId = nullptr;
    }
    // The request travels as two separate elements, the head and then the add request, and the
    // receiver must take them in the same order.
    return xdr_arrayElement(xdrs, req, hdr, xdrElemOf<xdr_rsvModHead>, nullptr) &&
                   xdr_arrayElement(xdrs, &req->addReq, hdr, xdrElemOf<xdr_rsvAddReq>, nullptr)
               ? 1
               : 0;
}

int xdr_rsvExecCmd(XDR *xdrs, rsvExecCmd **cmd, QZMHeader *hdr)
{
    (void)hdr;
    if (cmd == nullptr)
        return 0;
    if (freeing(xdrs))
        return freeRsvExecCmd(cmd) == 0 ? 1 : 0;
    // A record without a command is sent like no record at all, as a count of 0, even if it has
    // events.
    int32_t count = 0;
    if (encoding(xdrs) && *cmd != nullptr && (*cmd)->command != nullptr)
        count = (*cmd)->numEvents;
    if (!codeInt(xdrs, &count))
        return 0;
    if (count == 0) {
        if (decoding(xdrs))
            *cmd = nullptr;
        return 1;
    }
    if (decoding(xdrs)) {
        *cmd = nullptr;
        // Each event is at least two words.
        if (!countFits(xdrs, count, 8))
            return 0;
        rsvExecCmd *c = static_cast<rsvExecCmd *>(calloc(1, sizeof(rsvExecCmd)));
        if (c == nullptr)
            return 0;
        *cmd = c;
        // numEvents is still 0 and events null at this point, so the cleanup releases just the
        // record.
        if (!allocItems(c->events, count)) {
            dropExecCmd(cmd);
            return 0;
        }
        // Set before any event is read, so that a cleanup after a failure covers every shift
        // allocated so far.
        c->numEvents = count;
    } else if (count < 0 || (*cmd)->events == nullptr) {
        return 0;
    }
    rsvExecCmd *c = *cmd;
    bool ok = xdr_var_string(xdrs, &c->command) != 0;
    for (int32_t i = 0; ok && i < count; i++) {
        rsvExecEvent &e = c->events[i];
        // An event takes 8 bytes without a shift and 12 with one. A kind other than pre or post is
        // accepted as long as no shift comes with it.
        ok = codeInt(xdrs, &e.kind) && codeInt(xdrs, &e.hasShift);
        if (!ok || !e.hasShift)
            continue;
        // Such an event must not reach a caller, because freeRsvExecCmd stops at it with -1 and
        // would keep the record. That is also why a failed decode is undone with dropExecCmd.
        if (e.kind != RSV_EXEC_PRE && e.kind != RSV_EXEC_POST) {
            ok = false;
            break;
        }
        if (decoding(xdrs)) {
            e.shift = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
            ok = e.shift != nullptr;
        } else {
            ok = e.shift != nullptr;
        }
        ok = ok && codeInt(xdrs, e.shift);
    }
    // After a failed decode *cmd is null. A failed encode leaves the caller's record untouched.
    if (!ok && decoding(xdrs))
        dropExecCmd(cmd);
    return ok ? 1 : 0;
}

int xdr_rsvHostSlot(XDR *xdrs, rsvHostSlot *slot, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&slot->host);
        return 1;
    }
    if (!xdr_var_string(xdrs, &slot->host) || !codeInt(xdrs, &slot->rsvSlots) ||
        !codeInt(xdrs, &slot->usedSlots))
        return 0;
    // As with the host entry, the last int exists from version 20 on and reads as 0 from older
    // peers.
    if (decoding(xdrs) && peerVersion(hdr) < kVersion20) {
        slot->extraUsedSlots = 0;
        return 1;
    }
    return codeInt(xdrs, &slot->extraUsedSlots) ? 1 : 0;
}

int xdrsize_rsvAddReq(const rsvAddReq *req)
{
    // roundedLen receives name and timeWindow without a null check, unlike rsvName below, hence
    // the demand that both be set. execCmd is not counted because it is not sent.
    int size = roundedLen(req->name) + 24;
    for (int32_t i = 0; req->askedHosts != nullptr && i < req->numAskedHosts; i++)
        size += roundedLen(req->askedHosts[i]);
    size += 8 + textSize(req->resReq) + textSize(req->desc) + roundedLen(req->timeWindow);
    return size + roundedLen(req->rsvName != nullptr ? req->rsvName : "") + 16;
}

int xdrsize_rsvId(const char *rsvId)
{
    return textSize(rsvId);
}

int xdrsize_rsvHostEnt(const rsvHostEnt *host)
{
    // The 20 bytes are the five ints of the entry.
    return textSize(host->host) + 20;
}

int xdrsize_RsvInfoEnt(const RsvInfoEnt *ent)
{
    int size = textSize(ent->rsvId) + textSize(ent->name) + 12;
    for (int32_t i = 0; ent->rsvHosts != nullptr && i < ent->numRsvHosts; i++)
        size += xdrsize_rsvHostEnt(&ent->rsvHosts[i]) + 4;
    // Allows 20 bytes a job where codeJobs writes 12, so three jobs count as 60 against 36 sent. A
    // negative job count adds nothing.
    size += textSize(ent->timeWindow) + 20 * (ent->numRsvJobs > 0 ? ent->numRsvJobs : 0) + 4;
    for (int i = 0; ent->disabledDurations != nullptr && ent->disabledDurations[i] != nullptr; i++)
        size += roundedLen(ent->disabledDurations[i]);
    size += 16;
    size += ent->desc != nullptr ? roundedLen(ent->desc) + 8 : 12;
    size += ent->timeDuration != nullptr ? roundedLen(ent->timeDuration) + 12 : 16;
    return size + textSize(ent->windowSpec);
}

int xdrsize_rsvInfoReply(const rsvInfoReply *reply)
{
    int size = 4;
    // The extra 4 per entry is the length word of its element.
    for (int32_t i = 0; reply->reservations != nullptr && i < reply->numReservations; i++)
        size += xdrsize_RsvInfoEnt(&reply->reservations[i]) + 4;
    return size;
}

int xdrsize_rsvPolicyEnt(const rsvPolicyEnt *ent)
{
    return textSize(ent->name) + textSize(ent->text1) + textSize(ent->text2) + textSize(ent->text3);
}

int xdrsize_rsvPolicyReply(const rsvPolicyReply *reply)
{
    // The 8 bytes are the policy count and the bad index.
    int size = 8;
    for (int32_t i = 0; reply->policies != nullptr && i < reply->numPolicies; i++)
        size += xdrsize_rsvPolicyEnt(&reply->policies[i]) + 4;
    return size;
}

int xdrsize_rsvModReq(const rsvModReq *req)
{
    // Includes the estimate of the add request, so name and timeWindow must be set here too.
    return xdrsize_rsvAddReq(&req->addReq) +
           (req->modArg != nullptr ? 136 + roundedLen(req->modArg) : 140) +
           (req->rsvId != nullptr ? textSize(req->rsvId) : 12);
}

int xdrsize_rsvExecCmd(const rsvExecCmd *cmd)
{
    if (cmd == nullptr)
        return textSize(nullptr) + 4;
    // Uses the same condition for a shift as the codec. Two events, one of them with a shift, give
    // 4 + 8 + 12 = 24 bytes on top of the command.
    int size = textSize(cmd->command) + 4;
    for (int32_t i = 0; cmd->events != nullptr && i < cmd->numEvents; i++) {
        const rsvExecEvent &e = cmd->events[i];
        size += 8;
        if (e.hasShift && (e.kind == RSV_EXEC_PRE || e.kind == RSV_EXEC_POST))
            size += 4;
    }
    return size;
}

int xdrsize_rsvHostSlot(const rsvHostSlot *slot)
{
    return textSize(slot->host) + 12;
}

int xdrsize_rsvEntry(const rsvEntry *ent)
{
    int size = 0;
    for (const char *t : {ent->rsvId, ent->name, ent->timeWindow, ent->desc})
        size += textSize(t);
    for (int32_t i = 0; ent->hostSlots != nullptr && i < ent->numHostSlots; i++)
        size += xdrsize_rsvHostSlot(&ent->hostSlots[i]);
    // An instance counts as an int and a 64-bit start, 4 + 8 = 12; a disabled period below as four
    // 64-bit times, 32. Negative counts add nothing.
    size += 12 * (ent->numInstances > 0 ? ent->numInstances : 0);
    size += xdrsize_rsvExecCmd(ent->execCmd);
    // The three list counts: without them the sum can fall short of the entry written out.
    return size + 32 * (ent->numDisabled > 0 ? ent->numDisabled : 0) + 12;
}
}
