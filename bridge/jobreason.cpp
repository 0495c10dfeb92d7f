// The reason text of a job's full record, from the record or the batch library's reason
// texts.
#include "bridge/jobreason.h"

#include "batch/api/reasons.h"

namespace
{

// Status bits of a job record.
constexpr int kPending = 0x1;
constexpr int kPendingSuspended = 0x2;
constexpr int kSystemSuspended = 0x8;
constexpr int kUserSuspended = 0x10;

} // namespace

extern "C" const char *jobReasonText(const jobInfoEnt *rec, int numNames, char **names)
{
    if (rec->reasonText != nullptr && rec->reasonText[0] != '\0')
        return rec->reasonText;
    loadIndexNames indexNames = {numNames, names};
    if ((rec->status & kPendingSuspended) != 0)
        return qzb_pendreason(rec->numReasons, rec->reasonTb, nullptr, &indexNames, -1);
    if ((rec->status & (kSystemSuspended | kUserSuspended)) != 0)
        return qzb_suspreason(rec->reasons, rec->subreasons, &indexNames);
    if ((rec->status & kPending) != 0)
        return qzb_pendreason(rec->numReasons, rec->reasonTb, nullptr, &indexNames, -1);
    return nullptr;
}
