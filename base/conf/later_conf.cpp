// Stand-ins for services of later modules; see later_conf.h. Each answers "not available"
// and goes when the real service lands.
#include "base/conf/later_conf.h"

#include "base/runtime/errors.h"

extern "C" {

// Stand-in: nothing to start until the Windows start-up exists.
int initWinLib(void)
{
    return 0;
}
}
