// Stand-ins for services of modules not built yet; see later_sock.h.
#include "base/comm/later_sock.h"

extern "C" {

// Stand-in: no remote execution client owns a socket yet.
int resOwnsSocket_(QZ_SOCKET)
{
    return 0;
}
}
