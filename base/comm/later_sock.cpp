// Stand-ins for services of modules not built yet; see later_sock.h.
#include "base/comm/later_sock.h"

#include "base/comm/sockaddr.h"
#include "base/runtime/errors.h"

extern "C" {

int resOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int connTableOwnsSocket_(QZ_SOCKET)
{
    return 0;
}
}
