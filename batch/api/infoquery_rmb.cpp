// The remote-cluster queries (request 24): the named or all remote clusters, plain or with the
// extended part of later daemons.
#include <cstdlib>

#include "base/runtime/errors.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

namespace
{

// A lower bound, not a limit: roundTrip also gets the size worked out from the names and uses more
// when they need it.
constexpr size_t kRequestSize = 2048;

// Sends request 24 for the names: 0 with the answer of a daemon that had no error, -1 with
// *numClusters 0 otherwise.
int askClusters(int *numClusters, char **clusters, int count, Reply &reply)
{
    // count 0 with NULL clusters is valid. A bad argument is reported in qzerrno, while later
    // failures come through qzberrno.
    if (numClusters == nullptr || count < 0 || (count > 0 && clusters == nullptr)) {
        qzerrno = QZE_BAD_ARGS;
        if (numClusters != nullptr)
            *numClusters = 0;
        return -1;
    }
    clusterNameList list{count, clusters};
    if (roundTrip(nullptr, QZBR_RMBCLU_INFO, &list, xdrCodecOf<xdr_rmbCluNameList>, kRequestSize,
                  nameListSize(count, clusters), reply) != 0 ||
        reply.hdr.opCode != QZBE_NO_ERROR) {
        *numClusters = 0;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// The result points into the static reply, so the caller must not free it and the next call
// overwrites it.
rmbCluInfoEnt *qzb_rmbcluinfo(int *numClusters, char **clusters, int count)
{
    static rmbCluInfoReply reply{};
    Reply answer;
    if (askClusters(numClusters, clusters, count, answer) != 0)
        return nullptr;
    reply.numClusters = 0;
    if (decodeReply(answer, &reply, xdrCodecOf<xdr_rmbCluInfoReply>) != 0) {
        *numClusters = 0;
        return nullptr;
    }
    *numClusters = reply.numClusters;
    return reply.clusters;
}

rmbCluInfoReplyEx *qzb_rmbcluinfoEx(int *numClusters, char **clusters, int count)
{
    Reply answer;
    if (askClusters(numClusters, clusters, count, answer) != 0)
        return nullptr;
    // Zeroed so that releasing extra after a decode that stopped early meets NULL pointers rather
    // than stray values.
    rmbCluInfoReplyEx decoded{};
    XDR release{};
    release.x_op = XDR_FREE;
    if (decodeReply(answer, &decoded, xdrCodecOf<xdr_rmbCluInfoReplyEx>) != 0) {
        // extra is released under the header it was decoded with, as the codec is handed that
        // header in both directions.
        xdr_rmbCluExtra(&release, &decoded.extra, &answer.hdr);
        *numClusters = 0;
        return nullptr;
    }
    // The caller gets a heap block of its own. The struct copy below hands over the pointers
    // inside decoded, so extra is released on the failure paths only and must not be released
    // after the copy.
    auto *result = static_cast<rmbCluInfoReplyEx *>(malloc(sizeof(rmbCluInfoReplyEx)));
    if (result == nullptr) {
        xdr_rmbCluExtra(&release, &decoded.extra, &answer.hdr);
        qzberrno = QZBE_NO_MEM;
        *numClusters = 0;
        return nullptr;
    }
    *result = decoded;
    *numClusters = decoded.reply.numClusters;
    return result;
}
}
