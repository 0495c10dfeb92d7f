// The queue query (request 6): the listed queues, all queues or the default queue, optionally
// as a user or a host sees them, or the queues of another cluster.
#include <cstdlib>
#include <cstring>

#include "base/runtime/units.h"
#include "base/runtime/util.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

namespace
{

// Names of 63 characters or more are refused (queue, host); user names from 512 on.
constexpr size_t kNameLimit = 63;
// A user name of 511 characters passes; 512 gives kErrBadUser.
constexpr size_t kUserLimit = 512;
constexpr int kErrBadUser = 16;
// Peers before this version send size limits in bytes rather than kilobytes.
constexpr int kSharesVersion = 5;
constexpr int kScaleVersion = 5;
// The size limits: file, data, stack, core, memory, swap.
constexpr int kSizeLimits[] = {QZB_LIMIT_FSIZE, QZB_LIMIT_DATA, QZB_LIMIT_STACK,
                               QZB_LIMIT_CORE,  QZB_LIMIT_RSS,  QZB_LIMIT_SWAP};

// There is one of these per process and it outlives each call: the records handed to the caller
// live in reply, and the next query reuses it.
struct QueueQuery {
    NameArray names;
    queueInfoReply reply{};
    QZMHeader replyHdr{};
    int32_t handedOut = 0; // records of the last result
    queueInfoEnt **pointers = nullptr;
};

QueueQuery &state()
{
    static QueueQuery q;
    return q;
}

// The parts of later versions of the previous result's records.
void releasePrevious(QueueQuery &q)
{
    if (q.handedOut == 0 || q.replyHdr.version < kSharesVersion)
        return;
    for (int32_t i = 0; i < q.handedOut; i++) {
        queueInfoEnt *qp = &q.reply.queues[i];
        if (qp->numShareAccts == 0)
            continue;
        // The record's own codec runs in free mode with the header and nIdx of the answer the
        // records came from, so replyHdr must not be replaced before this has run.
        XDR release{};
        release.x_op = XDR_FREE;
        xdr_queueInfoEnt(&release, qp, &q.replyHdr, &q.reply.nIdx);
    }
    q.handedOut = 0;
}

// Peers before version 5 count sizes in bytes: kilobytes unless the site set a unit.
void scaleLimits(queueInfoReply &reply)
{
    for (int32_t i = 0; i < reply.numQueues; i++) {
        for (int k : kSizeLimits) {
            int32_t &limit = reply.queues[i].limits[k];
            // 2097152 becomes 2048; zero and negative limits pass unchanged.
            if (limit > 0)
                limit /= 1024;
        }
    }
}

// Meant for failures after the argument check: it writes *numQueues untested, so the pointer must
// not be NULL.
queueInfoEnt *fail(int *numQueues, int err)
{
    qzberrno = err;
    *numQueues = 0;
    return nullptr;
}

} // namespace

extern "C" {

// *numQueues 0 asks for all queues, 1 with NULL queues for the default one, anything else for the
// listed names. The records returned belong to the static state and must not be freed or used
// after the next call.
queueInfoEnt *qzb_queueinfo(char **queues, int *numQueues, const char *hosts, const char *user,
                            int options)
{
    QueueQuery &q = state();
    // Comes before the argument check, so even a call refused below releases parts of the previous
    // result.
    releasePrevious(q);
    if (numQueues == nullptr || *numQueues < 0 || (queues == nullptr && *numQueues > 1)) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    infoReq req{};
    req.options = options;
    static char emptyName[] = "";
    static char emptyResReq[] = "";
    int32_t listed = *numQueues;
    if (listed == 0 || queues == nullptr) {
        req.options |= listed == 0 ? INFO_ALL_QUEUES : INFO_DEFAULT_QUEUE;
        // Three slots: the empty queue name, then room for the user and the host.
        if (!q.names.reset(3))
            return fail(numQueues, QZBE_NO_MEM);
        req.numNames = 1;
        req.names = q.names.get();
        req.names[0] = emptyName;
    } else {
        if (!q.names.reset(static_cast<size_t>(listed) + 2))
            return fail(numQueues, QZBE_NO_MEM);
        req.names = q.names.get();
        for (int32_t i = 0; i < listed; i++) {
            // A name of 62 characters passes, one of 63 is refused. If the third name is bad,
            // *numQueues becomes 2, its index, and nothing has been sent.
            if (queues[i] == nullptr || strlen(queues[i]) >= kNameLimit) {
                q.names.release();
                qzberrno = QZBE_BAD_QUEUE;
                *numQueues = i;
                return nullptr;
            }
            req.names[i] = queues[i];
        }
        req.numNames = listed;
    }
    // numNames keeps counting queue names alone. The user and then the host go behind them,
    // announced by option bits: two queues with both give numNames 2 and placed 4.
    int32_t placed = req.numNames;
    if (user != nullptr) {
        if (strlen(user) >= kUserLimit)
            return fail(numQueues, kErrBadUser);
        req.options |= INFO_EXTRA_USER;
        req.names[placed++] = const_cast<char *>(user);
    }
    const char *cluster = nullptr;
    if (hosts != nullptr) {
        // A known cluster name becomes the destination of the request and takes no name slot; the
        // length limit is for host names.
        if (infoLimFns_()->knowncluster(hosts) > 0) {
            cluster = hosts;
        } else if (strlen(hosts) >= kNameLimit) {
            return fail(numQueues, QZBE_BAD_HOST);
        } else {
            req.options |= INFO_EXTRA_HOST;
            req.names[placed++] = const_cast<char *>(hosts);
        }
    }
    req.resReq = emptyResReq;
    // Two queues and the user "ann" give 65 * 3 + 124 + 3 = 322 bytes. roundTrip takes this as a
    // minimum and goes higher if infoReqSize needs it.
    size_t size = 65 * static_cast<size_t>(placed) + 124 + (user != nullptr ? strlen(user) : 0);

    Reply reply;
    if (roundTrip(cluster, QZBR_QUEUE_INFO, &req, xdrCodecOf<xdr_infoReq>, size, infoReqSize(req),
                  reply) != 0) {
        *numQueues = 0;
        return nullptr;
    }
    int err = reply.hdr.opCode;
    // An answer with the bad-queue error is decoded as well, because badQueue comes in its body.
    if (err != QZBE_NO_ERROR && err != QZBE_BAD_QUEUE)
        return fail(numQueues, err);
    // reply still holds the last answer, so its counts are cleared before the new one is read.
    q.reply.numQueues = 0;
    q.reply.badQueue = 0;
    if (decodeReply(reply, &q.reply, xdrCodecOf<xdr_queueInfoReply>) != 0) {
        q.reply.numQueues = 0;
        return fail(numQueues, QZBE_XDR);
    }
    if (err == QZBE_BAD_QUEUE) {
        *numQueues = q.reply.badQueue;
        return nullptr;
    }
    // Stored only after a successful decode, so that the header and handedOut describe the records
    // now in reply when releasePrevious next runs.
    q.replyHdr = reply.hdr;
    q.handedOut = q.reply.numQueues;
    if (q.reply.numQueues > 0) {
        void *grown =
            myrealloc(q.pointers, static_cast<size_t>(q.reply.numQueues) * sizeof(queueInfoEnt *));
        if (grown == nullptr)
            return fail(numQueues, QZBE_NO_MEM);
        q.pointers = static_cast<queueInfoEnt **>(grown);
        for (int32_t i = 0; i < q.reply.numQueues; i++)
            q.pointers[i] = &q.reply.queues[i];
    }
    if (unitForLimits_ <= UNIT_NONE && reply.hdr.version < kScaleVersion)
        scaleLimits(q.reply);
    *numQueues = q.reply.numQueues;
    return q.reply.queues;
}
}
