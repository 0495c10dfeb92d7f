// Stand-ins for services of later modules; see later_conf.h. Each answers "not available"
// and goes when the real service lands.
#include "base/conf/later_conf.h"

#include "base/runtime/errors.h"

namespace
{
constexpr int kNoMasterConf = 109; // the master's configuration cannot be had
}

extern "C" {

// Stand-in: no "lim" log until the master fetch exists.
void openLimConfLog_(void) {}

// Stand-in: no master to ask until the LIM client exists.
int readlimconfenv(ConfParamRow *, ConfParamRow *, const char *)
{
    qzerrno = kNoMasterConf;
    return -1;
}
}
