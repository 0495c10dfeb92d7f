// The guaranteed resource pool query (request 135): the named pools from the master batch
// daemon.
#include "base/wire/header.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/poolrec.h"
#include "batch/api/qzberr.h"

using namespace qzbinfo;

extern "C" {

// Sizes and sends the name list, waits for the reply and decodes it into a pool array. Returns 0
// or -1; *pools and *count are written only once a reply body has been decoded. The array then
// belongs to the caller, to be released with freeGuaranteedPoolList and the same count.
int qzb_guaranteedResourcePoolInfo(poolNameList *req, guaranteedPoolEnt **pools, int *count)
{
    if (req == nullptr || pools == nullptr || count == nullptr) {
        qzberrno = QZBE_BAD_ARG;
        if ((LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0)
            qz_logMsg(LOG_DEBUG, "%s: Bad argument for guaranteedResourcePoolInfo call. ",
                      "qzb_guaranteedResourcePoolInfo");
        return -1;
    }
    size_t bodySize = static_cast<size_t>(xdrsize_poolNameList(req));
    Reply reply;
    if (roundTrip(nullptr, QZBR_POOL_INFO, req, xdrCodecOf<xdr_poolNameList>,
                  bodySize + static_cast<size_t>(getHdrSize_()), bodySize, reply) != 0) {
        if (qzberrno == QZBE_NO_MEM)
            qzerrno = 23;
        return -1;
    }
    // A completed round trip is not yet a good answer: qzberrno may still hold an error, and then
    // the body is not decoded.
    if (qzberrno != QZBE_NO_ERROR)
        return -1;
    if (reply.len <= 0 || reply.body == nullptr)
        return 0;
    guaranteedPoolList list{};
    if (decodeReply(reply, &list, xdrCodecOf<xdr_guaranteedPoolList>) != 0)
        return -1;
    *count = list.numPools > 0 ? list.numPools : 0;
    *pools = *count > 0 ? list.pools : nullptr;
    if (*count == 0)
        freeGuaranteedPoolList(list.pools, list.numPools);
    return 0;
}
}
