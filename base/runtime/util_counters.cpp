// Request sequence numbers and stamps, and the clock-tick rate of the timing traces.
#include <unistd.h>

#include "base/runtime/util.h"

namespace
{

// Both counters run 1 .. 32759.
constexpr int kSeqWrap = 32760;
// Spreads the first numbers of different processes apart.
constexpr int kSeedSlots = 1638;
constexpr int kSeedStep = 20;

int reqSeqNo = -1;
int reqStamp = 1;

int advance(int value)
{
    return value + 1 >= kSeqWrap ? 1 : value + 1;
}

} // namespace

extern "C" {

int nextReqSeqNo_(void)
{
    if (reqSeqNo < 0)
        reqSeqNo = (static_cast<int>(getpid()) % kSeedSlots) * kSeedStep;
    reqSeqNo = advance(reqSeqNo);
    return reqSeqNo;
}

int stampReqSeq_(uint32_t *word)
{
    if (word == nullptr)
        return 0;
    *word |= static_cast<uint32_t>(reqStamp) << 16;
    reqStamp = advance(reqStamp);
    return 1;
}

long getClockTicks_(void)
{
    static long ticks = 0;
    if (ticks == 0)
        ticks = 1;
    return ticks;
}

int zeroStub_(void)
{
    return 0;
}
}
