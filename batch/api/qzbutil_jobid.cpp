// Job ids: the split and join of jobId64 and its text forms.
#include <cinttypes>
#include <cstdio>

#include "batch/api/qzbutil.h"

namespace
{

char jobIdText[QZB_JOBID_STR_SIZE];
char jobId64Text[QZB_JOBID_STR_SIZE];

} // namespace

extern "C" {

void splitJobId64(jobId64 id, int *number, int *index)
{
    const auto bits = static_cast<uint64_t>(id);
    if (number != nullptr)
        *number = static_cast<int>(static_cast<uint32_t>(bits));
    if (index != nullptr)
        *index = id == -1 ? 0 : static_cast<int>((bits >> 32) & 0x7fffffffu);
}

void joinJobId64(jobId64 *jobId, int number, int index)
{
    if (jobId == nullptr)
        return;
    // Both halves widen with their sign, so a negative number gives -1 whatever the index.
    const auto high = static_cast<uint64_t>(static_cast<int64_t>(index)) << 32;
    const auto low = static_cast<uint64_t>(static_cast<int64_t>(number));
    *jobId = static_cast<jobId64>(high | low);
}

char *qzb_jobIdStrBuf(jobId64 id, char *buf)
{
    if (buf == nullptr)
        return nullptr;
    int number;
    int index;
    splitJobId64(id, &number, &index);
    if (index != 0)
        snprintf(buf, QZB_JOBID_STR_SIZE, "%d[%d]", number, index);
    else
        snprintf(buf, QZB_JOBID_STR_SIZE, "%d", number);
    return buf;
}

char *qzb_jobIdStr(jobId64 id)
{
    return qzb_jobIdStrBuf(id, jobIdText);
}

char *qzb_jobId64Str(jobId64 id)
{
    snprintf(jobId64Text, sizeof jobId64Text, "%" PRId64, id);
    return jobId64Text;
}

int ptrToInt(const void *value)
{
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}

} // extern "C"
