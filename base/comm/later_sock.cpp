// Stand-ins for services of modules not built yet; see later_sock.h.
#include "base/comm/later_sock.h"

#include "base/comm/sockaddr.h"
#include "base/runtime/errors.h"

extern "C" {

int qz_knowncluster(const char *)
{
    return 0;
}

int qz_clientAddrFamily(void)
{
    if (ipv4Usable_() == 1)
        return AF_INET;
    return ipv6Usable_() == 1 ? AF_INET6 : -1;
}

int limOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int resOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int connTableOwnsSocket_(QZ_SOCKET)
{
    return 0;
}

int getQZMUser_(char *, int)
{
    qzerrno = QZE_BADUSER;
    return -1;
}
}
