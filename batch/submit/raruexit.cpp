// The end of raru: collect it, start it again after exit code 127, else keep its exit code.
#include "batch/submit/raruexit.h"

#include <cerrno>

#include "base/runtime/log.h"
#include "base/port/port.h"
#include "base/port/port_process.h"

namespace
{

// Collects one finished child per call and either starts it again or stores the final code, which
// the waiting submission reads through raruExitStatus_; raruExitReset_ clears that shared state
// before another run.
constexpr int kRestartCode = 127;

int endedCode = 0;
bool ended = false;

void endWith(int code)
{
    endedCode = code;
    ended = true;
}

} // namespace

extern "C" {

char **raruArgv = nullptr;

void raruExitHandler(int)
{
    int status = 0;
    if (procWaitChld_(0, &status, nullptr, 0) < 0)
        return;
    // The wait status holds the exit code in bits 8 to 15, so 0x7f00 gives 127 and leads to a
    // restart.
    const int code = (status >> 8) & 0xff;
    if (code != kRestartCode) {
        endWith(code);
        return;
    }
    procInfo info{};
    if (raruArgv == nullptr || raruArgv[0] == nullptr ||
        procStart_(raruArgv, nullptr, 0, nullptr, &info) != 0) {
        qz_logMsg(LOG_ERR, "Can't start process %s: %N",
                  raruArgv != nullptr && raruArgv[0] != nullptr ? raruArgv[0] : "");
        endWith(-1);
    }
}

int raruExitStatus_(int *code)
{
    if (!ended)
        return 0;
    if (code != nullptr)
        *code = endedCode;
    return 1;
}

void raruExitReset_(void)
{
    ended = false;
    endedCode = 0;
}
}
