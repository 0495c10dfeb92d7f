// The fake master batch daemon's answer to a job pack (request 134): one answer per line,
// worked out from the line itself, encoded with the library's own codecs.
#ifndef QZ_TESTS_PEERS_FAKEMBD_PACK_H
#define QZ_TESTS_PEERS_FAKEMBD_PACK_H

#include <string>
#include <vector>

#include "tests/peers/fakebatchd.h"

namespace qzpeer
{

constexpr int kPackSubmit = 134;
// Job ids of accepted lines: this base plus the line's place in the pack.
constexpr long long kPackJobIdBase = 7000;

// One line of a pack as the fake decoded it.
struct PackLineSeen {
    std::string jobName;
    std::string queue;
};
// The lines of a pack request (none when it is not one).
std::vector<PackLineSeen> packLines(const BatchSeen &seen);

// Per line: a job name "err<N>" or "err<N>-<I>" answers batch error N with bad index I; a job
// name "short" ends the answer before that line; any other line is accepted with its queue (or
// "normal"). False for other requests.
bool answerPack(const BatchSeen &seen, std::vector<BatchReply> &out);

} // namespace qzpeer

#endif
