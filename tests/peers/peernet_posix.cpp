// Sockets need no start-up here.
#include "tests/peers/peercore.h"

namespace qzpeer
{

bool peerNetStart()
{
    return true;
}

} // namespace qzpeer
