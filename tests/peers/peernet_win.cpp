// Windows sockets, started once for every peer of the process.
#include <winsock2.h>

#include "tests/peers/peercore.h"

namespace qzpeer
{

bool peerNetStart()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void peerNoDelay(QZ_SOCKET s)
{
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

} // namespace qzpeer
