// Stand-ins for services of later modules that the LIM client calls; see later_lim.h. Each
// goes when the real one lands.
#include "base/comm/later_lim.h"

#include <cstdlib>
#include <cstring>

#include "base/comm/xdrmisc.h"
#include "base/runtime/log.h"

extern "C" {

int virtualClusterMode = 0;

// Stand-in: the real record keeps 64-byte names; 63 characters and the terminator fit here.
int xdr_hostAddrRec(XDR *xdrs, hostAddrRec *rec, QZMHeader *)
{
    if (xdrs == nullptr || rec == nullptr)
        return 0;
    if (xdrs->x_op == XDR_FREE)
        return 1;
    char *name = rec->hostName;
    if (xdrs->x_op == XDR_DECODE)
        name[0] = '\0';
    return xdr_string(xdrs, &name, HOST_ADDR_NAME_SIZE - 1) && xdr_opaque4(xdrs, rec->addr) &&
           xdr_opaque2(xdrs, rec->port);
}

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
