// The host query (request 5): the listed hosts, the local host, all hosts (evaluated against a
// resource requirement from the local host) or the hosts of another cluster; with option 0x8
// the summary by host group.
#include <cstdlib>
#include <cstring>

#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

namespace
{

// Asks for host records and returns them as the daemon listed them or condensed by host group.
// hostInfoQuery_ first releases what the previous query left, then builds the names and the
// requirement, sends them, and passes the answer to summaryResult or plainResult. One static
// HostQuery carries the name array, the plain reply and the last decoded records from call to
// call. Plain records therefore last only until the next query, while a summary belongs to its
// result. qzb_hostinfo clears the summary option and unwraps the result down to the records.
constexpr size_t kNameLimit = 63;
constexpr size_t kResReqMax = 511;

// Kept between calls because the decoded records sit in storage that the codec reuses, while their
// comments are separate allocations that somebody has to release.
struct HostQuery {
    NameArray names;
    batchHostInfoReply reply{};
    // The records of the last decoded reply, whose comments the next query releases.
    hostInfoEnt *lastHosts = nullptr;
    int32_t lastCount = 0;
    // The header the records arrived with, handed to xdr_hostInfoEnt again when their comments are
    // released.
    QZMHeader lastHdr{};
};

HostQuery &state()
{
    static HostQuery q;
    return q;
}

// Must run before the next decode, which reuses the record storage and would overwrite the comment
// pointers. The record array itself is not freed here, as it belongs to the codec.
void releaseComments(HostQuery &q)
{
    for (int32_t i = 0; q.lastHosts != nullptr && i < q.lastCount; i++) {
        XDR release{};
        release.x_op = XDR_FREE;
        xdr_hostInfoEnt(&release, &q.lastHosts[i], &q.lastHdr, nullptr);
    }
    q.lastHosts = nullptr;
    q.lastCount = 0;
}

// Called straight after a successful decode and before the error check, since an answer with an
// error may carry records with comments too. It copies the pointer to the hosts, so the reply
// structure may be freed afterwards.
void remember(HostQuery &q, const batchHostInfoReply &reply, const QZMHeader &hdr)
{
    q.lastHosts = reply.hosts;
    q.lastCount = reply.numHosts;
    q.lastHdr = hdr;
}

// The local host's official name, timed under name; NULL with qzberrno 53.
char *localHost(const char *name)
{
    char *me;
    {
        // The braces end the timed step right after the lookup, ahead of the null check.
        TimedStep timing(name);
        me = infoLimFns_()->getmyhostname();
    }
    if (me == nullptr)
        qzberrno = QZBE_QZMLIB;
    return me;
}

// The group list and both records of a decoded host-and-group reply; the hosts stay in the
// host reply's storage.
void releasePair(hostInfoGroupReply &pair)
{
    // The records are reached through the list structure, so they go before it. Both pointers may
    // be null after a decode that stopped early.
    if (pair.groupList != nullptr)
        freeGroupList_(pair.groupList);
    free(pair.groupList);
    free(pair.hostReply);
    pair.groupList = nullptr;
    pair.hostReply = nullptr;
}

// The result takes over the summary only on success. On null the caller still owns it and must
// release it, as summaryResult does.
hostInfoQueryResult *newResult(int32_t count, hostInfoEnt *hosts, hostGroupSummary *summaries)
{
    auto *result = static_cast<hostInfoQueryResult *>(calloc(1, sizeof(hostInfoQueryResult)));
    if (result == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    result->count = count;
    result->hosts = hosts;
    result->summaries = summaries;
    return result;
}

hostInfoQueryResult *summaryResult(HostQuery &q, const Reply &reply, int *numHosts)
{
    hostInfoGroupReply pair{};
    if (decodeReply(reply, &pair, xdrCodecOf<xdr_hostInfoGroupReply>) != 0) {
        releasePair(pair);
        return nullptr;
    }
    if (pair.hostReply == nullptr) {
        // An error answer without a body.
        *numHosts = 0;
        return nullptr;
    }
    remember(q, *pair.hostReply, reply.hdr);
    // For an error the count becomes the index of the bad host, and the pair is released without
    // building a summary.
    if (reply.hdr.opCode != QZBE_NO_ERROR) {
        *numHosts = pair.hostReply->badHost;
        releasePair(pair);
        return nullptr;
    }
    int32_t count = 0;
    // The summary is built from both records, so the pair may be released only afterwards.
    hostGroupSummary *summary = buildHostGroupSummary(*pair.hostReply, *pair.groupList, &count);
    releasePair(pair);
    if (summary == nullptr)
        return nullptr;
    // An empty summary has no elements that own anything, so a plain free is enough. *numHosts
    // keeps the 0 set on entry.
    if (count == 0) {
        free(summary);
        return nullptr;
    }
    hostInfoQueryResult *result = newResult(count, nullptr, summary);
    if (result == nullptr) {
        freeHostGroupSummary(summary, count);
        return nullptr;
    }
    *numHosts = count;
    return result;
}

hostInfoQueryResult *plainResult(HostQuery &q, const Reply &reply, int *numHosts)
{
    // The reply is static, so the counts of the previous query are cleared in case the answer has
    // no body that would set them.
    q.reply.numHosts = 0;
    q.reply.badHost = 0;
    if (decodeReply(reply, &q.reply, xdrCodecOf<xdr_batchHostInfoReply>) != 0) {
        q.reply.numHosts = 0;
        return nullptr;
    }
    remember(q, q.reply, reply.hdr);
    if (reply.hdr.opCode != QZBE_NO_ERROR) {
        *numHosts = q.reply.badHost;
        return nullptr;
    }
    // An answer without hosts gives null, with *numHosts still 0.
    if (q.reply.numHosts == 0)
        return nullptr;
    hostInfoQueryResult *result = newResult(q.reply.numHosts, q.reply.hosts, nullptr);
    if (result != nullptr)
        *numHosts = q.reply.numHosts;
    return result;
}

} // namespace

extern "C" {

hostInfoQueryResult *hostInfoQuery_(char **hosts, int *numHosts, const char *resReq, int options)
{
    HostQuery &q = state();
    if (numHosts == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    // The count is saved and the caller's variable zeroed, so an early return reports 0 unless it
    // stores the index of a bad name.
    int count = *numHosts;
    *numHosts = 0;
    if (count < 0) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    // Done before the names are checked or anything is sent, so the comments of earlier plain
    // records are gone even if this query then fails.
    q.names.release();
    releaseComments(q);
    bool withReq = resReq != nullptr && resReq[0] != '\0';
    infoReq req{};
    req.options = options;
    // Two slots beyond the listed names leave room for the extra host and the extra user that the
    // options can announce.
    if (!q.names.reset(static_cast<size_t>(count) + 2))
        return nullptr;
    req.names = q.names.get();
    const char *cluster = nullptr;
    if (count == 0) {
        // The local host goes in slot 0 while numNames stays 0, which makes it the extra name and
        // not a listed one. Without a requirement the request carries no names at all.
        if (withReq) {
            // Every host, evaluated against the requirement from the local host.
            req.names[0] = localHost("qz_getmyhostnames");
            if (req.names[0] == nullptr)
                return nullptr;
            req.options |= INFO_EXTRA_HOST;
        }
    } else if (count == 1 && hosts == nullptr) {
        // Here the local host is the one listed name, so numNames becomes 1 and no extra-host
        // option is set.
        req.names[0] = localHost("qz_getmyhostname2");
        if (req.names[0] == nullptr)
            return nullptr;
        req.numNames = 1;
    } else if (hosts == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    } else {
        for (int i = 0; i < count; i++) {
            // A name of 62 characters passes and one of 63 is refused. The index handed back tells
            // the caller which entry was bad.
            if (hosts[i] == nullptr || strlen(hosts[i]) >= kNameLimit) {
                qzberrno = QZBE_BAD_HOST;
                *numHosts = i;
                return nullptr;
            }
            if (infoLimFns_()->knowncluster(hosts[i]) > 0) {
                // All hosts of that cluster, from its master.
                cluster = hosts[i];
                // With h1, c1 and h2, where c1 is a cluster, h1 is already in the array but is
                // dropped by the zero count, and h2 is not even checked.
                req.numNames = 0;
                break;
            }
            req.names[i] = hosts[i];
            req.numNames = i + 1;
        }
    }
    static char noResReq[] = "";
    size_t reqLen = 0;
    req.resReq = noResReq;
    if (withReq) {
        reqLen = strlen(resReq);
        // A requirement of 511 characters is still accepted.
        if (reqLen > kResReqMax) {
            qzberrno = QZBE_BAD_RESREQ;
            return nullptr;
        }
        req.resReq = const_cast<char *>(resReq);
        req.options |= INFO_RES_REQ;
    }
    int32_t placed = req.numNames + ((req.options & INFO_EXTRA_HOST) != 0 ? 1 : 0) +
                     ((req.options & INFO_EXTRA_USER) != 0 ? 1 : 0);
    // Two listed hosts and a requirement of 20 characters give 65 * 2 + 124 + 20 = 274 bytes. With
    // no listed host and the same requirement, the local host counts as the one placed name: 65 +
    // 124 + 20 = 209.
    size_t size = 65 * static_cast<size_t>(placed) + 124 + reqLen;

    Reply reply;
    if (roundTrip(cluster, QZBR_HOST_INFO, &req, xdrCodecOf<xdr_infoReq>, size, infoReqSize(req),
                  reply, "callmaster") != 0)
        return nullptr;
    int err = reply.hdr.opCode;
    // These two errors go on to decoding, because their answer can name the bad host. Any other
    // error ends the query with *numHosts at 0.
    if (err != QZBE_NO_ERROR && err != QZBE_BAD_HOST && err != QZBE_HGROUP_NO_MEMBER)
        return nullptr;
    if ((options & INFO_GROUP_SUMMARY) != 0)
        return summaryResult(q, reply, numHosts);
    return plainResult(q, reply, numHosts);
}

hostInfoEnt *qzb_hostinfo(char **hosts, int *numHosts, const char *resReq, int options)
{
    hostInfoQueryResult *result =
        hostInfoQuery_(hosts, numHosts, resReq, options & ~INFO_GROUP_SUMMARY);
    if (result == nullptr)
        return nullptr;
    hostInfoEnt *records = result->hosts;
    // Only the wrapper is freed: with the summary option cleared it owns nothing else, and the
    // records stay in the library's storage.
    free(result);
    return records;
}

hostInfoEnt *qzb_hostinfoPlain(char **hosts, int *numHosts)
{
    return qzb_hostinfo(hosts, numHosts, nullptr, 0);
}
}
