// Stand-ins for services of later modules; see later_conf.h. Each answers "not available"
// and goes when the real service lands.
#include "base/conf/later_conf.h"

#include "base/runtime/errors.h"

namespace
{
constexpr int kNoMasterConf = 109; // the master's configuration cannot be had
}

extern "C" {

// Stand-in: nothing to start until the Windows start-up exists.
int initWinLib(void)
{
    return 0;
}

// Stand-in: no "lim" log until the master fetch exists.
void openLimConfLog_(void) {}

// Stand-in: no master to ask until the LIM client exists.
int readlimconfenv(ConfParamRow *, ConfParamRow *, const char *)
{
    qzerrno = kNoMasterConf;
    return -1;
}

// Stand-in: the host-name cache keeps its defaults.
void ns_initConfig_(nsCacheConfig *) {}

// Stand-in: no strip-domain list.
char *ns_getStripDomains_(void)
{
    return nullptr;
}

// Stand-in: no security information can be read yet, so qzm.sudoers is always refused.
int confFileOwnerName_(const char *, char *owner, size_t size)
{
    if (owner != nullptr && size > 0)
        owner[0] = '\0';
    return -1;
}

// Stand-in: the administrators group is not known yet.
int getBuiltinAdmGroup(char *dest)
{
    if (dest != nullptr)
        dest[0] = '\0';
    return 0;
}
}
