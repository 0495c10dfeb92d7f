// The fake master batch daemon's answer to the guaranteed resource pool query (request 135):
// the named pools (all of them for no names) from the fixture's pool lines, encoded with the
// library's own codec; names it does not know are left out.
#ifndef QZ_TESTS_PEERS_FAKEMBD_POOLS_H
#define QZ_TESTS_PEERS_FAKEMBD_POOLS_H

#include <vector>

#include "tests/peers/fakebatchd.h"
#include "tests/peers/fakembd_infodata.h"

namespace qzpeer
{

// The keys a pool line may carry.
const std::vector<std::string> &poolKeys();

// The answer to one request 135, or the protocol error when its body does not decode. The
// names it asked for are stored in asked.
BatchReply answerPools(const BatchSeen &seen, const std::vector<InfoEntry> &pools, int version,
                       std::vector<std::string> &asked);

} // namespace qzpeer

#endif
