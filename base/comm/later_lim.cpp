// Stand-ins for services of later modules that the LIM client calls; see later_lim.h. Each
// goes when the real one lands.
#include "base/comm/later_lim.h"

#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"

extern "C" {

// Stand-in with the host-entry cache's answer.
int Getportbyhost_(const char *text, int serviceId)
{
    const char *colon = text != nullptr ? strchr(text, ':') : nullptr;
    if (colon == nullptr)
        return -1;
    int port = atoi(colon + 1);
    if (serviceId < 0 || serviceId > 3) {
        qz_logMsg(LOG_ERR, "%s: Invalid service ID %d", "Getportbyhost_()", serviceId);
        return port;
    }
    return port + serviceId;
}
}
