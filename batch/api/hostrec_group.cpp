// Group records of the batch protocol: user shares, the group record, the group list and the
// compute-unit reply.
#include <cstdlib>

#include "base/wire/framing.h"
#include "base/wire/xdrtext.h"
#include "base/runtime/util.h"
#include "batch/api/hostrec.h"
#include "batch/api/qzbcodec_small.h"

using namespace qzbrec;

namespace
{

// Elements take at least their length word and their words of every version.
constexpr uint64_t kShareMinWire = 12;
// Four words of four bytes: the element's length word, the length words of groupName and
// memberList, and groupKind. The share count, the administrators and the unit type depend on the
// version, so they add nothing to the minimum.
constexpr uint64_t kGroupMinWire = 16;
constexpr int kSharesVersion = 5;
constexpr int kListVersion = 15;
constexpr int kAdminVersion = 21;
constexpr int kUnitVersion = 22;

// The names go first because they are reached through the array. Clearing the pointer and the
// count makes a second release harmless.
void releaseShares(groupInfoEnt *gp)
{
    for (int32_t i = 0; gp->userShareList != nullptr && i < gp->numUserShares; i++)
        freeText(&gp->userShareList[i].name);
    free(gp->userShareList);
    gp->userShareList = nullptr;
    gp->numUserShares = 0;
}

int codeShares(XDR *xdrs, groupInfoEnt *gp, QZMHeader *hdr)
{
    return codeCountedElements<userShareEnt, xdr_userShareEnt>(xdrs, hdr, &gp->numUserShares,
                                                               &gp->userShareList, kShareMinWire);
}

// An older peer knows no list: nothing travels and the list is empty. Encoding releases the
// caller's records so that the list says what was sent.
void emptyList(XDR *xdrs, groupInfoReply *list)
{
    // Decoding skips this release and just overwrites the pointer, so a list to be decoded into
    // must already be empty, as askGroups ensures through freeGroupList_.
    if (encoding(xdrs)) {
        // The direction is part of the XDR, so releasing in the middle of an encode needs a second
        // one. The null header is allowed because the free branches return before they look at the
        // peer's version.
        XDR release{};
        release.x_op = XDR_FREE;
        xdr_groupInfoReply(&release, list, nullptr);
    }
    list->numGroups = 0;
    list->groups = nullptr;
}

} // namespace

extern "C" {

int xdr_userShareEnt(XDR *xdrs, userShareEnt *share, QZMHeader *)
{
    if (share == nullptr)
        return 0;
    return xdr_var_string(xdrs, &share->name) && xdr_int(xdrs, &share->share);
}

int xdr_groupInfoEnt(XDR *xdrs, groupInfoEnt *gp, QZMHeader *hdr)
{
    if (gp == nullptr)
        return 0;
    // This branch has to stay ahead of hdrPeerVersion_, since emptyList releases records with a
    // null header.
    if (freeing(xdrs)) {
        freeText(&gp->groupName);
        freeText(&gp->memberList);
        freeText(&gp->administrators);
        releaseShares(gp);
        return 1;
    }
    int v = hdrPeerVersion_(hdr);
    if (!xdr_var_string(xdrs, &gp->groupName) || !xdr_var_string(xdrs, &gp->memberList))
        return 0;
    if (encoding(xdrs) || v >= kSharesVersion) {
        if (!codeShares(xdrs, gp, hdr))
            return 0;
    } else {
        // A sender below version 5 put no shares on the wire, so none are read. The cleared fields
        // keep releaseShares from following a stale pointer.
        gp->numUserShares = 0;
        gp->userShareList = nullptr;
    }
    if (!xdr_int(xdrs, &gp->groupKind))
        return 0;
    if (v >= kAdminVersion) {
        if (!xdr_varStringOrEmpty(xdrs, &gp->administrators))
            return 0;
    } else if (decoding(xdrs)) {
        // The text is an allocated empty string rather than a literal, because the free direction
        // releases this field like a decoded one.
        gp->administrators = putstr_("");
        if (gp->administrators == nullptr)
            return 0;
    }
    if (v >= kUnitVersion)
        return xdr_int(xdrs, &gp->unitType);
    // A version 21 peer, for example, sends administrators but no unit type, which then reads as
    // 0.
    if (decoding(xdrs))
        gp->unitType = 0;
    return 1;
}

int xdr_groupInfoReply(XDR *xdrs, groupInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // The records are released through the same XDR, still in free direction, before the array
        // that holds them.
        for (int32_t i = 0; reply->groups != nullptr && i < reply->numGroups; i++)
            xdr_groupInfoEnt(xdrs, &reply->groups[i], hdr);
        free(reply->groups);
        reply->groups = nullptr;
        reply->numGroups = 0;
        return 1;
    }
    // Success without touching the stream: with a version 14 peer not even a count travels, with
    // version 15 the count and the records do.
    if (hdrPeerVersion_(hdr) < kListVersion) {
        emptyList(xdrs, reply);
        return 1;
    }
    return codeCountedElements<groupInfoEnt, xdr_groupInfoEnt>(xdrs, hdr, &reply->numGroups,
                                                               &reply->groups, kGroupMinWire);
}

int xdr_computeUnitReply(XDR *xdrs, computeUnitReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (freeing(xdrs)) {
        // Only the records of the list are released; the groupInfoReply itself stays with the
        // caller.
        if (reply->groupList != nullptr)
            xdr_groupInfoReply(xdrs, reply->groupList, hdr);
        freeText(&reply->text);
        return 1;
    }
    if (reply->groupList == nullptr)
        return 0;
    // The text is left as the caller set it. computeUnitInfoCall_ sets it to null beforehand, so
    // groupInfoQuery_ sees an answer from such a peer as one without a text.
    if (hdrPeerVersion_(hdr) < kUnitVersion) {
        emptyList(xdrs, reply->groupList);
        return 1;
    }
    return xdr_varStringOrEmpty(xdrs, &reply->text) &&
           xdr_arrayElement(xdrs, reply->groupList, hdr, xdrElemOf<xdr_groupInfoReply>, nullptr);
}
}
