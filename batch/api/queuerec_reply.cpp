// The queue reply with its process-wide storage, and the key/value part that carries the queue
// settings added after protocol version 24.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/wire/framing.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/api/queuerec.h"
#include "batch/api/queuerec_internal.h"

using namespace qzbrec;

namespace
{

// A queue element takes at least its length word and the words every version sends, plus two
// floats per load index.
constexpr uint64_t kQueueMinWire = 324;
// Each record's name and hostSpec buffers, one block for all records.
constexpr size_t kNameBuf = QZB_QUEUE_NAME_MAX + 1;
// Name and host spec each take 60 characters plus the end byte, so a record owns 61 + 61 = 122
// bytes of the shared text block.
constexpr size_t kSpecBuf = QZB_HOST_SPEC_MAX + 1;
// Lowest peer version that gets the key/value part: 24 carries it, 23 does not.
constexpr int kPost80Version = 24;
// The encoder writes this key and the decoder looks for it with strcmp, so both ends must use the
// same spelling and case.
const char kPreemptDelayKey[] = "PREEMPT_DELAY";

// The decoded queues live here until the next decode of a queue reply.
ReplyStore<queueInfoEnt> &store()
{
    // ReplyStore has no destructor, so its memory goes back only through its release functions,
    // not at process exit.
    static ReplyStore<queueInfoEnt> s;
    return s;
}

// Makes room for the records, their text buffers and both threshold arrays before anything is
// decoded. For 3 queues with 11 load indices that means at least 366 text bytes and 33 floats in
// each array. False means that some memory could not be had.
bool prepareStore(ReplyStore<queueInfoEnt> &s, int32_t numQueues, int32_t nIdx)
{
    // The lambda runs only when a new record array is allocated. A reused array keeps its two
    // buffer pointers, so whatever releases a record's texts must leave queueName and
    // hostSpecification alone.
    return s.reserveRecords(numQueues, kNameBuf + kSpecBuf, [](queueInfoEnt &q, char *buf) {
        q.queueName = buf;
        q.hostSpecification = buf + kNameBuf;
    }) && (numQueues == 0 || s.reserveFloats(int64_t{numQueues} * nIdx));
}

// Decodes the records after the three leading words. The counts come from the wire, so they are
// checked against the stream before any memory is reserved for them.
int decodeQueues(XDR *xdrs, queueInfoReply *reply, QZMHeader *hdr)
{
    ReplyStore<queueInfoEnt> &s = store();
    int32_t n = reply->numQueues;
    int32_t nIdx = reply->nIdx;
    // The sign tests come first because a negative nIdx would turn into a huge unsigned size. With
    // 11 load indices a record needs at least 324 + 88 = 412 bytes, so 4120 remaining bytes admit
    // 10 queues and refuse 11.
    if (n < 0 || nIdx < 0 || !countFits(xdrs, n, kQueueMinWire + 8 * uint64_t(nIdx)) ||
        !prepareStore(s, n, nIdx)) {
        // The caller must not find a count without records; queues is already null at this point.
        reply->numQueues = 0;
        return 0;
    }
    // With no queues the pointer stays null, even if the store still holds records of an earlier
    // reply.
    if (n > 0)
        reply->queues = s.recs;
    for (int32_t i = 0; i < n; i++) {
        // The slices are set again for every reply, since nIdx may differ while the arrays are
        // reused. With 11 indices record 2 starts at float 22. They must be in place before the
        // element is decoded, because the record codec writes the thresholds through them.
        queueInfoEnt *qp = &s.recs[i];
        qp->loadSched = s.schedOf(i, nIdx);
        qp->loadStop = s.stopOf(i, nIdx);
        // Texts decoded before a failure stay in the store and are released by the next decode or
        // free.
        if (!xdr_arrayElement(xdrs, qp, hdr, xdrElemOf<xdr_queueInfoEnt>, &reply->nIdx))
            return 0;
    }
    return 1;
}

// Used both for lists built here and for lists read from the wire, so hand-built strings must come
// from the allocator that the list codec releases with.
void releaseList(PKVPList *list)
{
    xdr_freeRecord(xdrCodecOf<xdr_PKVPList>, list, nullptr);
}

} // namespace

extern "C" {

// Decoding and freeing work on the store, encoding on the caller's array. A further decode through
// any reply object therefore invalidates the records handed out before.
int xdr_queueInfoReply(XDR *xdrs, queueInfoReply *reply, QZMHeader *hdr)
{
    if (reply == nullptr)
        return 0;
    if (!encoding(xdrs)) {
        ReplyStore<queueInfoEnt> &s = store();
        // The loop covers all allocated records, not reply->numQueues: the store may be larger
        // than the last reply, and the caller may have changed its count. Without this release the
        // next decode would overwrite the text pointers and lose their memory.
        for (int32_t i = 0; i < s.count; i++)
            releaseQueueTexts(&s.recs[i]);
        // Cleared before the first read, so that a decode that fails early leaves no pointer to
        // released texts.
        reply->queues = nullptr;
        if (freeing(xdrs)) {
            s.releaseRecords();
            s.releaseFloats();
            reply->numQueues = 0;
            return 1;
        }
    }
    // The wire order is fixed: queue count, bad queue, number of load indices. The last must be
    // known before the first record, whose length depends on it.
    if (!xdr_int(xdrs, &reply->numQueues) || !xdr_int(xdrs, &reply->badQueue) ||
        !xdr_int(xdrs, &reply->nIdx))
        return 0;
    if (decoding(xdrs))
        return decodeQueues(xdrs, reply, hdr);
    // The three words are already in the stream when this fails, so the caller has to drop the
    // whole message.
    if (reply->numQueues < 0 || (reply->numQueues > 0 && reply->queues == nullptr))
        return 0;
    for (int32_t i = 0; i < reply->numQueues; i++) {
        if (!xdr_arrayElement(xdrs, &reply->queues[i], hdr, xdrElemOf<xdr_queueInfoEnt>,
                              &reply->nIdx))
            return 0;
    }
    return 1;
}

// Serves two callers with one calculation: with a null list it only computes the size, otherwise
// it also builds the one-entry list, which the caller must release. Both size and list may be
// asked for at once.
int translatePost80_queueParamsToPKVPs(const queueInfoEnt *qp, PKVPList *list, int *size)
{
    if (qp == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    time_t now = time(nullptr);
    // ctime returns a static buffer that a later call overwrites, which is why the list gets its
    // own copy. Its usual text has 25 characters, the closing newline included.
    const char *stamp = ctime(&now);
    if (stamp == nullptr)
        stamp = "";
    // The longest int, -2147483648, needs 11 characters and the end byte, so 16 bytes hold every
    // value.
    char value[16];
    snprintf(value, sizeof value, "%d", qp->preemptDelayTime);
    // With the usual time stamp and a delay of 30 this is 4 + 32 + 8 + 20 + 8 + 8 = 80.
    if (size != nullptr)
        *size = 4 + textSize(stamp) + 8 + textSize(kPreemptDelayKey) + 8 + textSize(value);
    if (list == nullptr)
        return 0;
    // Zeroed first, so that a list left half built by a failed allocation holds only null or owned
    // pointers when it is released.
    memset(list, 0, sizeof *list);
    bool ok;
    list->entries = allocItems<PKVP>(1, &ok);
    if (list->entries != nullptr) {
        list->count = 1;
        list->entries[0].mask = 1;
        list->entries[0].name = putstr_(kPreemptDelayKey);
        list->entries[0].value = putstr_(value);
        list->timeStamp = putstr_(stamp);
    }
    // One test covers all four allocations. The entries pointer has to be tested first, because
    // the following conditions read through it.
    if (list->entries == nullptr || list->entries[0].name == nullptr ||
        list->entries[0].value == nullptr || list->timeStamp == nullptr) {
        releaseList(list);
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    return 0;
}

int convertPost80_queueParamsToPKVPs(const queueInfoEnt *qp, PKVPList *list)
{
    return translatePost80_queueParamsToPKVPs(qp, list, nullptr);
}

// Returns 0 on failure; since no list is built here, a null record is the only cause.
int xdrsize_postQZM80_queueInfoEnt(const queueInfoEnt *qp)
{
    int size = 0;
    if (translatePost80_queueParamsToPKVPs(qp, nullptr, &size) != 0) {
        qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdrsize_postQZM80_queueInfoEnt",
                  "translatePost80_queueParamsToPKVPs");
        return 0;
    }
    return size;
}

int xdr_postQZM80_queueInfoEnt(XDR *xdrs, queueInfoEnt *qp, QZMHeader *hdr)
{
    if (qp == nullptr)
        return 0;
    // Nothing to release: the setting is a plain integer and the list lives only during a call.
    if (freeing(xdrs))
        return 1;
    // No byte may be read or written for such a peer, or the rest of the message would be out of
    // step.
    if (hdrPeerVersion_(hdr) < kPost80Version) {
        qp->preemptDelayTime = -1;
        return 1;
    }
    PKVPList list{};
    if (encoding(xdrs)) {
        if (convertPost80_queueParamsToPKVPs(qp, &list) != 0) {
            qz_logMsg(LOG_ERR, "%s: %s() failed.", "xdr_postQZM80_queueInfoEnt",
                      "convertPost80_queueParamsToPKVPs");
            return 0;
        }
        // The result is kept until the list is released, so that success and failure both free it.
        int ok = xdr_PKVPList(xdrs, &list, hdr, nullptr);
        releaseList(&list);
        return ok;
    }
    // Set before reading, so that a failed decode or a list without the key leaves -1 rather than
    // an old value.
    qp->preemptDelayTime = -1;
    if (!xdr_PKVPList(xdrs, &list, hdr, nullptr))
        return 0;
    // Unknown keys are skipped, which lets a peer send further settings. If the key occurs twice,
    // the later entry with a value wins. The text "30" gives 30, and a text without leading digits
    // gives 0.
    for (int32_t i = 0; list.entries != nullptr && i < list.count; i++) {
        const PKVP &e = list.entries[i];
        // An entry without a value says nothing about the delay.
        if (e.name != nullptr && strcmp(e.name, kPreemptDelayKey) == 0 && e.value != nullptr)
            qp->preemptDelayTime = atoi(e.value);
    }
    releaseList(&list);
    return 1;
}
}
