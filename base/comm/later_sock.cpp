// Stand-ins for services of modules not built yet; see later_sock.h.
#include "base/comm/later_sock.h"

#include "base/comm/sockaddr.h"
#include "base/runtime/errors.h"

extern "C" {

int qz_knowncluster(const char *)
{
    return 0;
}

int resOwnsSocket_(QZ_SOCKET)
{
    return 0;
}
}
