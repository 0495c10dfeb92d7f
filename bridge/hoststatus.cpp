// Host status texts of the host list and of the web-services model.
#include "bridge/hoststatus.h"

namespace
{

constexpr int kUnavail = 0x40;
constexpr int kUnreach = 0x20;
constexpr int kClosedBits = WS_HOST_CLOSED_BITS;
constexpr int32_t kLimUnavail = 0x10000;
constexpr int32_t kLimUnavail2 = 0x200000;
constexpr int32_t kLimResDown = 0x100000;
constexpr int32_t kLimTrouble = 0x7AAFFFFF;

// The closed reasons in the order they are tested: {bit, host-list name, model text}. Bit 0x4
// is the administrator's close unless the load manager is down on a host with a lock of its
// own (0x100 with a bit of 0xC000).
struct ClosedRow {
    int bit;
    const char *name;
    const char *text;
};
constexpr ClosedRow kClosedRows[] = {
    {0x1000, "Closed_Inactive", "closedByInactiveLease"},
    {0x4, "Closed_Adm", "closedByAdministrator"},
    {0x10000, "Closed_AVU", "closedByAVU"},
    {0x40000, "Closed_Cu_Excl", "closedByComputeUnitExclusiveJobs"},
    {0x200, "Closed_Excl", "closedByExclusiveJobs"},
    {0x8, "Closed_Lock", "closedByHostLocked"},
    {0x400, "Closed_LockM", "closedByMasterHostLocked"},
    {0x100, "Closed_LIM", "closedByLIMDown"},
    {0x2, "Closed_Wind", "closedByDispatchWindow"},
    {0x10, "Closed_Full", "closedByFullJobSlots"},
    {0x1, "Closed_Busy", "closedByHostBusy"},
};

const ClosedRow *closedRow(int status)
{
    for (const ClosedRow &row : kClosedRows) {
        if ((status & row.bit) == 0)
            continue;
        if (row.bit == 0x4 && (status & 0x100) != 0 && (status & 0xC000) != 0)
            continue;
        return &row;
    }
    return nullptr;
}

} // namespace

extern "C" {

const char *limStatusName(const int32_t *status)
{
    if (status != nullptr && (status[0] & (kLimUnavail | kLimUnavail2)) != 0)
        return "Unavailable";
    return "OK";
}

const char *batchHostStatusName(int status)
{
    if (status & kUnavail)
        return "Unavailable";
    if (status & kUnreach)
        return "Unreachable";
    if ((status & kClosedBits) == 0)
        return "OK";
    const ClosedRow *row = closedRow(status);
    return row != nullptr ? row->name : "Unknown";
}

const char *hostBaseStatusText(const int32_t *status)
{
    if (status == nullptr || (status[0] & kLimUnavail) != 0)
        return "unavailable";
    if (status[0] & kLimResDown)
        return "resdown";
    if (status[0] & kLimTrouble)
        return "unavailable";
    return "ok";
}

const char *hostBatchStatusText(int status)
{
    if (status & kUnavail)
        return "unavailable";
    if (status & kUnreach)
        return "unreachable";
    if (status & kClosedBits)
        return "closed";
    return "ok";
}

const char *hostClosedReasonText(int status)
{
    if ((status & kClosedBits) == 0)
        return "Unknown";
    const ClosedRow *row = closedRow(status);
    return row != nullptr ? row->text : "Unknown";
}

} // extern "C"
