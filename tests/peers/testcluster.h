// The platform half of qzm-testcluster: waits until standard input ends or a stop signal
// comes.
#ifndef QZ_TESTS_PEERS_TESTCLUSTER_H
#define QZ_TESTS_PEERS_TESTCLUSTER_H

namespace qzpeer
{

void waitForStop();

} // namespace qzpeer

#endif
