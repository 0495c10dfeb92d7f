// One-time initialisation of the orchestrator client's process-wide critical sections.
#include "orch/foundation/vemthread.h"

#include <mutex>

namespace
{

// Constant-initialised: no first-use race of its own.
std::mutex onceGuard;

} // namespace

extern "C" {

int initLockOnce(int *onceFlag, vemCritSec *cs)
{
    std::lock_guard<std::mutex> guard(onceGuard);
    if (onceFlag != nullptr && *onceFlag == 0 && cs != nullptr) {
        mutexInit(cs);
        *onceFlag = 1;
    }
    return 1;
}
}
