// Requeue exit values, bulk submissions and their replies, and their size estimates.
#include "batch/api/requeuerec.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/runtime/log.h"
#include "batch/api/subrec_internal.h"
#include "batch/api/submitsize.h"

using namespace subrec;

namespace
{

// Encodes, decodes, frees and sizes requeue exit values and bulk submissions with their replies.
// The xdr_ functions nest: a list routine handles the count, then passes each entry through
// xdr_arrayElement to the entry's own routine, and the stream's mode decides whether that writes,
// reads or releases. The xdrsize_ functions follow the same nesting to add up buffer estimates
// without a stream. The peer hint is separate process-wide state, held here without a lock.
int peerHint = -1;

// Smallest element of a requeue list: its length word and three ints.
constexpr uint32_t kRequeueElement = 16;
// Smallest bulk reply entry: two element length words.
constexpr uint32_t kBulkReplyElement = 8;
constexpr size_t kLongPath = 255;

// Extra bytes for a path too long for the fixed estimate. A length of 254 adds 0; 255 adds 8 +
// round4(256) = 264, the 1 being the terminator.
int longPathTerm(const char *text)
{
    size_t len = textLen(text);
    return len < kLongPath ? 0 : 8 + round4(static_cast<int>(len) + 1);
}

// Frees the texts before the array that holds them. Nulling the pointer makes a second call
// harmless even though numReplies keeps its value, because the loop tests the pointer first.
void freeBulkReplies(bulkSubReply *reply)
{
    for (int i = 0; reply->replies != nullptr && i < reply->numReplies; i++) {
        freeText(&reply->replies[i].reply.str2);
        freeText(&reply->replies[i].reply.str1);
    }
    free(reply->replies);
    reply->replies = nullptr;
}

} // namespace

extern "C" {

int xdr_requeueExitValue(XDR *xdrs, requeueExitValue *value, QZMHeader *)
{
    // The field is a single byte but travels as a full int, so it goes through a local. Decoding
    // narrows it again: a received 256 would be stored as 0.
    int32_t exclude = value->exclude;
    if (!xdr_int(xdrs, &exclude) || !xdr_int(xdrs, &value->exitValue) ||
        !xdr_int(xdrs, &value->mark)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_requeueExitValue", "xdr_int");
        return 0;
    }
    if (decoding(xdrs))
        value->exclude = static_cast<unsigned char>(exclude);
    return 1;
}

int xdr_requeue(XDR *xdrs, requeueValueList *list, QZMHeader *hdr)
{
    // Cleared before the first read that can fail, so a stale pointer is never taken for a decoded
    // array. An array already held here is not freed; the caller must release it first.
    if (decoding(xdrs))
        list->valueList = nullptr;
    if (!xdr_int(xdrs, &list->numValues)) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_requeue", "xdr_int");
        return 0;
    }
    if (!freeing(xdrs) && !prepareItems(xdrs, list->numValues, list->valueList, kRequeueElement))
        return 0;
    for (int i = 0; list->valueList != nullptr && i < list->numValues; i++) {
        if (xdr_arrayElement(xdrs, &list->valueList[i], hdr, xdrElemOf<xdr_requeueExitValue>,
                             nullptr))
            continue;
        // Only a decoded array belongs to this routine. When encoding fails, the caller's list
        // stays intact.
        if (decoding(xdrs)) {
            free(list->valueList);
            list->valueList = nullptr;
            list->numValues = 0;
        }
        qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", "xdr_requeue", "xdr_arrayElement",
                  "xdr_requeueExitValues");
        return 0;
    }
    if (freeing(xdrs)) {
        free(list->valueList);
        list->valueList = nullptr;
        list->numValues = 0;
    }
    return 1;
}

int xdr_bulkSubReqEnt(XDR *xdrs, bulkSubReqEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return xdr_authRecord(xdrs, &ent->auth, hdr);
    // Must precede the encoding of submitReq for the bit to reach the peer. It is set in the
    // caller's own structure and stays set afterwards.
    if (encoding(xdrs))
        ent->submitReq.options3 |= SUB3_BULK_SUBMIT;
    return xdr_arrayElement(xdrs, &ent->auth, hdr, xdrElemOf<xdr_authRecord>, nullptr) &&
           xdr_arrayElement(xdrs, &ent->submitReq, hdr, xdrElemOf<xdr_submitReq>, nullptr);
}

int xdr_bulkSubReq(XDR *xdrs, bulkSubReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return 1;
    if (!xdr_int(xdrs, &req->numReqs))
        return 0;
    // A decode ends after the count with reqs untouched. The entries are still in the stream, and
    // the caller has to read them one by one.
    if (!encoding(xdrs))
        return 1;
    if (req->numReqs > 0 && req->reqs == nullptr)
        return 0;
    for (int i = 0; i < req->numReqs; i++) {
        if (!xdr_arrayElement(xdrs, &req->reqs[i], hdr, xdrElemOf<xdr_bulkSubReqEnt>, nullptr))
            return 0;
    }
    return 1;
}

// The wire order is str1, str2, num, then the two parts of the job id, which differs from the
// order of the struct's fields. Changing the order here breaks exchange with existing peers.
int xdr_bulkSubJobReply(XDR *xdrs, bulkSubJobReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&reply->str1);
        freeText(&reply->str2);
        return 1;
    }
    JobIdHalves id(xdrs, &reply->jobId);
    return xdr_var_string(xdrs, &reply->str1) && xdr_var_string(xdrs, &reply->str2) &&
           xdr_int(xdrs, &reply->num) && id.number_(xdrs) && id.index_(xdrs, hdr, 0);
}

int xdr_bulkSubReplyEnt(XDR *xdrs, bulkSubReplyEnt *ent, QZMHeader *hdr)
{
    if (freeing(xdrs))
        return xdr_bulkSubJobReply(xdrs, &ent->reply, hdr);
    return xdr_arrayElement(xdrs, &ent->hdr, hdr, xdrElemOf<xdr_QZMHeader>, nullptr) &&
           xdr_arrayElement(xdrs, &ent->reply, hdr, xdrElemOf<xdr_bulkSubJobReply>, nullptr);
}

int xdr_bulkSubReply(XDR *xdrs, bulkSubReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeBulkReplies(reply);
        return 1;
    }
    if (decoding(xdrs))
        reply->replies = nullptr;
    if (!xdr_int(xdrs, &reply->numReplies))
        return 0;
    if (decoding(xdrs)) {
        // The count comes from the peer, so it is checked against 8 bytes per entry before it
        // sizes an allocation. Both failure exits zero it, leaving no count without an array.
        if (!countFits(xdrs, reply->numReplies, kBulkReplyElement)) {
            reply->numReplies = 0;
            return 0;
        }
        if (!allocItems(reply->replies, reply->numReplies)) {
            qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "xdr_bulkSubReply", "calloc");
            reply->numReplies = 0;
            return 0;
        }
    } else if (reply->numReplies > 0 && reply->replies == nullptr) {
        return 0;
    }
    // A failure midway keeps the array and the full count, since the free pass walks all entries,
    // including those not yet read.
    for (int i = 0; i < reply->numReplies; i++) {
        if (!xdr_arrayElement(xdrs, &reply->replies[i], hdr, xdrElemOf<xdr_bulkSubReplyEnt>,
                              nullptr))
            return 0;
    }
    return 1;
}

int xdrsize_submitReqFixed(const submitReq *req)
{
    if (req == nullptr)
        return 0;
    size_t cwd = textLen(req->cwd);
    // The working directory follows the same rule as longPathTerm: 968 when short, while a length
    // of 255 gives 976 + 256 = 1232, again 264 more.
    int size = cwd < kLongPath ? 968 : 976 + round4(static_cast<int>(cwd) + 1);
    return size + longPathTerm(req->inFile) + longPathTerm(req->errFile) +
           longPathTerm(req->outFile);
}

int xdrsize_bulkSubReqEnt(const bulkSubReqEnt *ent)
{
    if (ent == nullptr)
        return 0;
    int sum = static_cast<int>(xdrsize_submitReq(&ent->submitReq)) +
              xdrsize_submitReqFixed(&ent->submitReq) + xdrsize_authRecord(&ent->auth);
    return round4(sum) + 12;
}

int xdrsize_bulkSubReq(const bulkSubReq *req)
{
    if (req == nullptr)
        return 0;
    // Starts with the 4 bytes of the count; each entry adds 4 besides its own size. With no
    // entries the result is round4(4) + 4 = 8.
    int sum = 4;
    for (int i = 0; req->reqs != nullptr && i < req->numReqs; i++)
        sum += xdrsize_bulkSubReqEnt(&req->reqs[i]) + 4;
    return round4(sum) + 4;
}

int xdrsize_bulkSubJobReply(const bulkSubJobReply *reply)
{
    if (reply == nullptr)
        return 0;
    int size = round4(textSize(reply->str2)) + 24;
    // A null str1 adds nothing, while "abc" adds round4(3 + 1) = 4.
    if (reply->str1 != nullptr)
        size += round4(static_cast<int>(strlen(reply->str1)) + 1);
    return size;
}

int xdrsize_bulkSubReplyEnt(const bulkSubReplyEnt *ent)
{
    if (ent == nullptr)
        return 0;
    return round4(getHdrSize_() + xdrsize_bulkSubJobReply(&ent->reply)) + 12;
}

int xdrsize_bulkSubReply(const bulkSubReply *reply)
{
    if (reply == nullptr)
        return 0;
    int sum = 4;
    for (int i = 0; reply->replies != nullptr && i < reply->numReplies; i++)
        sum += xdrsize_bulkSubReplyEnt(&reply->replies[i]) + 4;
    return round4(sum) + 4;
}

int setSubmitPeerVersion(int v)
{
    // Holds for every later submission until the next call, so set it before encoding and pass -1
    // to return to the current order.
    peerHint = v;
    return v;
}

int submitPeerVersion_(void)
{
    return peerHint;
}
}
