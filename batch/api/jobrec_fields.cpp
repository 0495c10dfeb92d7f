// The selected-field reply of request 91: one handler per field group and the table of them.
#include <cstddef>
#include <cstdlib>

#include "batch/api/jobrec.h"
#include "batch/api/jobrec_internal.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

namespace
{

// Codes chosen parts of a job record. The query codec walks a list of row indexes and hands the
// one shared reply to the handler of each row, in list order. The list is not on the stream, so
// both ends must hold the same one. Order matters for the execution hosts: the count handler has
// to run before the names handler, which takes the count from the record. A decode starts from a
// released record, and a failed one ends with it released.
constexpr int kBriefSubmitVersion = 24;

} // namespace

extern "C" {

int xdr_jobFieldJobId(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    JobIdHalves id(xdrs, &reply->jobId);
    return id.number_(xdrs) && id.index_(xdrs, nullptr, 0) ? 1 : 0;
}

int xdr_jobFieldStatus(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    return xdr_int(xdrs, &reply->status);
}

int xdr_jobFieldUser(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    return jobrec::codeUser(xdrs, reply) ? 1 : 0;
}

int xdr_jobFieldSubmit(XDR *xdrs, jobInfoReply *reply, QZMHeader *hdr)
{
    // Version 24 peers exchange the brief submission, version 23 and older the full one.
    xdrElemCodec codec = peerVersion(hdr) >= kBriefSubmitVersion ? xdrElemOf<xdr_submitReqBrief>
                                                                 : xdrElemOf<xdr_submitReq>;
    return xdr_arrayElement(xdrs, &reply->submit, hdr, codec, nullptr);
}

// exHosts, when set, always has numExHosts buffers: a new count first drops the old names.
int xdr_jobFieldNumExHosts(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    // A local takes the new count because the old one is still needed to free the old names: going
    // from 3 to 5 hosts frees 3 buffers.
    int count = reply->numExHosts;
    if (!xdr_int(xdrs, &count))
        return 0;
    if (decoding(xdrs)) {
        jobrec::freeHostBuffers(reply->numExHosts, reply->exHosts);
        reply->numExHosts = count;
    }
    return 1;
}

int xdr_jobFieldExHosts(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    if (decoding(xdrs))
        jobrec::freeHostBuffers(reply->numExHosts, reply->exHosts);
    if (jobrec::codeHostNames(xdrs, reply->numExHosts, reply->exHosts))
        return 1;
    if (decoding(xdrs)) {
        jobrec::freeHostBuffers(reply->numExHosts, reply->exHosts);
        reply->numExHosts = 0;
    }
    return 0;
}

int xdr_jobFieldReasons(XDR *xdrs, jobInfoReply *reply, QZMHeader *)
{
    return xdr_int(xdrs, &reply->reasons);
}

// The row number is the index a query uses, 3 for the submission, so the rows must keep their
// order.
const jobFieldHandlerRow jobFieldHandlerTable[JOB_FIELD_ROWS] = {
    {static_cast<int>(offsetof(jobInfoReply, jobId)), xdr_jobFieldJobId},
    {static_cast<int>(offsetof(jobInfoReply, status)), xdr_jobFieldStatus},
    {static_cast<int>(offsetof(jobInfoReply, user)), xdr_jobFieldUser},
    {static_cast<int>(offsetof(jobInfoReply, submit)), xdr_jobFieldSubmit},
    {static_cast<int>(offsetof(jobInfoReply, numExHosts)), xdr_jobFieldNumExHosts},
    {static_cast<int>(offsetof(jobInfoReply, exHosts)), xdr_jobFieldExHosts},
    {static_cast<int>(offsetof(jobInfoReply, reasons)), xdr_jobFieldReasons},
};

int findJobFieldIndex_(int key)
{
    for (int i = 0; i < JOB_FIELD_ROWS; i++) {
        if (jobFieldHandlerTable[i].key == key)
            return i;
    }
    return -1;
}

int xdr_jobInfoQueryReply(XDR *xdrs, jobInfoQueryReply *rec, QZMHeader *hdr)
{
    if (rec->reply == nullptr || (rec->numFields > 0 && rec->fields == nullptr))
        return 0;
    // Freeing releases the whole record, whichever fields were listed.
    if (freeing(xdrs)) {
        jobInfoReplyRelease_(rec->reply);
        return 1;
    }
    if (decoding(xdrs))
        jobInfoReplyRelease_(rec->reply);
    for (int i = 0; i < rec->numFields; i++) {
        int index = rec->fields[i];
        // The range test comes first, so the table is not read past its end; 7 already fails.
        if (index < 0 || index >= JOB_FIELD_ROWS ||
            !jobFieldHandlerTable[index].handler(xdrs, rec->reply, hdr)) {
            if (decoding(xdrs))
                jobInfoReplyRelease_(rec->reply);
            return 0;
        }
    }
    return 1;
}
}
