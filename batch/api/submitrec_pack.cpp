// Job packs, job modification requests and the daemon's answers to submissions.
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/api/subrec_internal.h"
#include "batch/api/submitrec.h"
#include "batch/api/submitrec_internal.h"

using namespace subrec;

namespace
{

// Encodes, decodes or frees job packs, job modifications and the answers to submissions, with the
// stream's mode choosing the pass. The pack routines send their elements through xdr_arrayElement
// to the single-record codecs and add the ownership: a decoded job keeps its own asked hosts, and
// a decoded answer in a pack gets heap copies of its texts. A single decoded answer points at the
// two static buffers below instead. When a pack decode fails on an element, the elements already
// built are released before it returns.
constexpr uint32_t kQueueMax = 60;
// Lowest peer versions at which a field travels. Both ends must gate a field at the same number,
// or the words behind it are read out of step.
constexpr int kJobIdStrVersion = 6;
constexpr int kIndexVersion = 8;
constexpr int kDelOptions3Version = 17;
constexpr int kReplyTableVersion = 19;

char replyQueue[SUBREPLY_QUEUE_SIZE];
char replyBadName[SUBREPLY_BADNAME_SIZE];

// A request of a decoded pack, released whole: what its decode allocated, the transfers and
// tokens, its own asked hosts and its fixed buffers.
void releasePackReq(submitReq *req, QZMHeader *hdr)
{
    if (req == nullptr)
        return;
    // Detaching comes first so that the free pass leaves the asked hosts alone and they are freed
    // once, by the loop below. Their pointer and count are saved beforehand, so the loop does not
    // depend on what that pass leaves in the record.
    submitReqDetachAskedHosts_(req);
    char **hosts = req->askedHosts;
    int numHosts = req->numAskedHosts;
    xdr_freeRecord(xdrCodecOf<xdr_submitReq>, req, hdr);
    for (int i = 0; hosts != nullptr && i < numHosts; i++)
        free(hosts[i]);
    free(hosts);
    submitReqFreeHeld_(req);
    // This also frees a long text from the overflow table, because such a text took the place of
    // its fixed buffer.
    submitReqFreeFixed_(req);
    free(req);
}

// Releases the first upTo requests, last one first, and leaves the pack empty. A failed decode
// passes the index of the failing request, which decodePackReq has already released itself.
void releasePack(packSubmitReq *pack, int upTo, QZMHeader *hdr)
{
    for (int i = upTo - 1; i >= 0; i--)
        releasePackReq(pack->reqs[i], hdr);
    free(pack->reqs);
    pack->reqs = nullptr;
    pack->numReqs = 0;
}

bool decodePackReq(XDR *x, packSubmitReq *pack, int i, QZMHeader *hdr)
{
    submitReq *req = static_cast<submitReq *>(calloc(1, sizeof(submitReq)));
    if (req == nullptr || submitReqAllocFixed_(req) != 0) {
        // A plain free is enough here, since submitReqAllocFixed_ keeps no buffer when it fails.
        free(req);
        qzberrno = QZBE_NO_MEM;
        return false;
    }
    if (!xdr_arrayElement(x, req, hdr, xdrElemOf<xdr_submitReq>, nullptr)) {
        releasePackReq(req, hdr);
        return false;
    }
    // Each request keeps its hosts: the next request's decode would release them otherwise.
    submitReqDetachAskedHosts_(req);
    pack->reqs[i] = req;
    return true;
}

void releaseReplies(packSubmitMbdReply *reply)
{
    // Frees the texts as heap memory, so no reply may still point at the static buffers. Replies
    // not yet decoded hold null texts from the zeroed array.
    for (int i = 0; reply->replies != nullptr && i < reply->numReplies; i++) {
        freeText(&reply->replies[i].queue);
        freeText(&reply->replies[i].badJobName);
    }
    free(reply->replies);
    reply->replies = nullptr;
    free(reply->errors);
    reply->errors = nullptr;
    reply->numReplies = 0;
}

// The reply's table: entry 11 is the bad job name, which must fit its buffer.
bool decodeReplyTable(XDR *x, submitMbdReply *reply)
{
    idValueTab tab;
    tab.count = 0;
    bool ok = xdr_idValueTab(x, &tab) != 0;
    for (int i = 0; ok && i < tab.count; i++) {
        if (tab.entries[i].id != SUBREQ_ID_JOBNAME)
            continue;
        size_t len = strlen(tab.entries[i].value);
        // The terminator needs a byte too: a name of 4095 characters just fits the 4096 bytes, and
        // one of 4096 fails the decode.
        ok = len < SUBREPLY_BADNAME_SIZE;
        if (ok)
            memcpy(reply->badJobName, tab.entries[i].value, len + 1);
    }
    idValueTab_free(&tab);
    return ok;
}

} // namespace

extern "C" {

int xdr_packSubmitReq(XDR *xdrs, packSubmitReq *pack, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        if (pack->reqs != nullptr)
            releasePack(pack, pack->numReqs, hdr);
        pack->numReqs = 0;
        return 1;
    }
    if (decoding(xdrs))
        pack->reqs = nullptr;
    if (!xdr_int(xdrs, &pack->numReqs))
        return 0;
    if (encoding(xdrs)) {
        if (pack->numReqs > 0 && pack->reqs == nullptr)
            return 0;
        for (int i = 0; i < pack->numReqs; i++) {
            if (pack->reqs[i] == nullptr ||
                !xdr_arrayElement(xdrs, pack->reqs[i], hdr, xdrElemOf<xdr_submitReq>, nullptr))
                return 0;
        }
        return 1;
    }
    // A count that the remaining bytes cannot hold is refused before it sizes an allocation.
    if (!countFits(xdrs, pack->numReqs, 4)) {
        pack->numReqs = 0;
        return 0;
    }
    if (!allocItems(pack->reqs, pack->numReqs)) {
        pack->numReqs = 0;
        qzberrno = QZBE_NO_MEM;
        return 0;
    }
    for (int i = 0; i < pack->numReqs; i++) {
        if (!decodePackReq(xdrs, pack, i, hdr)) {
            releasePack(pack, i, hdr);
            return 0;
        }
    }
    return 1;
}

int xdr_modifyReq(XDR *xdrs, modifyReq *req, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        freeText(&req->jobIdStr);
        return xdr_submitReq(xdrs, &req->submitReq, hdr);
    }
    // Drops the text of an earlier decode, so the record must be zeroed or hold a valid heap text
    // on entry.
    if (decoding(xdrs))
        freeText(&req->jobIdStr);
    int v = peerVersion(hdr);
    JobIdHalves id(xdrs, &req->jobId);
    if (!id.number_(xdrs) || !xdr_int(xdrs, &req->delOptions) ||
        !xdr_arrayElement(xdrs, &req->submitReq, hdr, xdrElemOf<xdr_submitReq>, nullptr))
        return 0;
    if (v >= kJobIdStrVersion && !xdr_var_string(xdrs, &req->jobIdStr))
        return 0;
    // A decode leaves delOptions2 and, further down, delOptions3 as they were when the peer is too
    // old to send them.
    if (v >= kIndexVersion && !xdr_int(xdrs, &req->delOptions2))
        return 0;
    if (!id.index_(xdrs, hdr, kIndexVersion))
        return 0;
    // Must follow index_, which joins the two halves into jobId. A version 5 peer sends neither
    // text nor index, so the text is made from the number with index 0.
    if (decoding(xdrs) && v < kJobIdStrVersion) {
        char text[QZB_JOBID_STR_SIZE];
        req->jobIdStr = putstr_(qzb_jobIdStrBuf(req->jobId, text));
        if (req->jobIdStr == nullptr)
            return 0;
    }
    if (v >= kDelOptions3Version)
        return xdr_int(xdrs, &req->delOptions3);
    return 1;
}

int xdr_submitMbdReply(XDR *xdrs, submitMbdReply *reply, QZMHeader *hdr)
{
    // The texts of a decoded answer are static buffers, so there is nothing to free.
    if (freeing(xdrs))
        return 1;
    if (decoding(xdrs)) {
        replyQueue[0] = '\0';
        replyBadName[0] = '\0';
        reply->queue = replyQueue;
        reply->badJobName = replyBadName;
    }
    JobIdHalves id(xdrs, &reply->jobId);
    idValueTab tab;
    tab.count = 0;
    // The queue's 60 characters and terminator fit its 64-byte buffer. A job name over 256
    // characters goes out empty here and is put in tab, which follows the index from version 19
    // on; a decode then fills badJobName from that table.
    bool ok = id.number_(xdrs) && xdr_int(xdrs, &reply->badReqIndx) &&
              codeFixed(xdrs, &reply->queue, kQueueMax) &&
              xdr_overflowString(xdrs, &reply->badJobName, &tab, SUBREQ_ID_JOBNAME) &&
              id.index_(xdrs, hdr, kIndexVersion);
    if (ok && peerVersion(hdr) >= kReplyTableVersion)
        ok = decoding(xdrs) ? decodeReplyTable(xdrs, reply) : xdr_idValueTab(xdrs, &tab) != 0;
    idValueTab_free(&tab);
    return ok ? 1 : 0;
}

int xdrsize_submitMbdReply(const submitMbdReply *reply)
{
    if (reply == nullptr)
        return 0;
    // round4 rounds down, so the added 4 lifts the result above the sum: 24 to 27 all give 28.
    return round4(12 + textSize(reply->badJobName) + textSize(reply->queue)) + 4;
}

int xdr_packSubmitMbdReply(XDR *xdrs, packSubmitMbdReply *reply, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        releaseReplies(reply);
        return 1;
    }
    if (decoding(xdrs)) {
        reply->replies = nullptr;
        reply->errors = nullptr;
    }
    if (!xdr_int(xdrs, &reply->numReplies))
        return 0;
    if (decoding(xdrs)) {
        // Each job has at least its reply's and its error's length words.
        if (!countFits(xdrs, reply->numReplies, 8)) {
            reply->numReplies = 0;
            return 0;
        }
        // Both arrays start zeroed, so releaseReplies can run after a failure at any later point.
        if (!allocItems(reply->replies, reply->numReplies) ||
            !allocItems(reply->errors, reply->numReplies)) {
            qzberrno = QZBE_NO_MEM;
            qz_logMsg(LOG_ERR, "%s: %s() failed, %N.", "xdr_packSubmitMbdReply", "calloc");
            releaseReplies(reply);
            return 0;
        }
    } else if (reply->numReplies > 0 && (reply->replies == nullptr || reply->errors == nullptr)) {
        return 0;
    }
    for (int i = 0; i < reply->numReplies; i++) {
        submitMbdReply &r = reply->replies[i];
        if (!xdr_arrayElement(xdrs, &r, hdr, xdrElemOf<xdr_submitMbdReply>, nullptr)) {
            if (decoding(xdrs)) {
                // The failed reply may still point at the static buffers, which must not reach
                // free.
                r.queue = nullptr;
                r.badJobName = nullptr;
                releaseReplies(reply);
            }
            return 0;
        }
        if (!decoding(xdrs))
            continue;
        // Out of the shared buffers before the next entry overwrites them.
        r.queue = putstr_(r.queue);
        r.badJobName = putstr_(r.badJobName);
        // Checked after both copies, when neither field points at a static buffer any more and
        // releaseReplies can free whichever copy succeeded.
        if (r.queue == nullptr || r.badJobName == nullptr) {
            qzberrno = QZBE_NO_MEM;
            releaseReplies(reply);
            return 0;
        }
    }
    // The errors follow as a second run behind all the replies, not interleaved with them.
    for (int i = 0; i < reply->numReplies; i++) {
        if (!xdr_arrayElement(xdrs, &reply->errors[i], hdr, xdrElemOf<xdr_int>, nullptr)) {
            if (decoding(xdrs))
                releaseReplies(reply);
            return 0;
        }
    }
    return 1;
}

int xdrsize_packSubmitMbdReply(const packSubmitMbdReply *reply)
{
    if (reply == nullptr)
        return 0;
    int sum = 4;
    // Two length words, the reply and its error number. One reply of 28 bytes makes 4 + 8 + 28 + 4
    // = 44, returned as 48.
    for (int i = 0; reply->replies != nullptr && i < reply->numReplies; i++)
        sum += 8 + xdrsize_submitMbdReply(&reply->replies[i]) + 4;
    return round4(sum) + 4;
}
}
