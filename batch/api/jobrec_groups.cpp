// The job-information head followed by a group list (extended query with job groups).
#include <cstdlib>

#include "batch/api/hostrec.h"
#include "batch/api/jobrec.h"
#include "batch/api/qzberr.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

// Codes a job head and then a group list as one record. The two member codecs handle the contents,
// while the two structs themselves are allocated and freed here.
extern "C" int xdr_jobInfoHeadGroups(XDR *xdrs, jobInfoHeadGroups *rec, QZMHeader *hdr)
{
    if (freeing(xdrs)) {
        if (rec->head != nullptr)
            xdr_jobInfoHead(xdrs, rec->head, hdr);
        if (rec->groups != nullptr)
            xdr_groupInfoReply(xdrs, rec->groups, hdr);
        free(rec->head);
        free(rec->groups);
        rec->head = nullptr;
        rec->groups = nullptr;
        return 1;
    }
    if (decoding(xdrs)) {
        if (rec->head == nullptr)
            rec->head = static_cast<jobInfoHead *>(calloc(1, sizeof(jobInfoHead)));
        if (rec->groups == nullptr)
            rec->groups = static_cast<groupInfoReply *>(calloc(1, sizeof(groupInfoReply)));
        // If one allocation failed, the other struct stays in rec, as does whatever a failed
        // decode built, until a free pass releases it.
        if (rec->head == nullptr || rec->groups == nullptr) {
            qzberrno = QZBE_NO_MEM;
            return 0;
        }
    } else if (rec->head == nullptr || rec->groups == nullptr) {
        return 0;
    }
    return xdr_jobInfoHead(xdrs, rec->head, hdr) && xdr_groupInfoReply(xdrs, rec->groups, hdr);
}
