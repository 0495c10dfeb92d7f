// Sockets need no start-up here.
#include "tests/peers/peercore.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace qzpeer
{

bool peerNetStart()
{
    return true;
}

void peerNoDelay(QZ_SOCKET s)
{
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace qzpeer
