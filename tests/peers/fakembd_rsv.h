// The fake master batch daemon's advance reservations: add (45), remove (46), information
// (47), policies (48) and modify (125) answered from a process-wide book of reservations.
#ifndef QZ_TESTS_PEERS_FAKEMBD_RSV_H
#define QZ_TESTS_PEERS_FAKEMBD_RSV_H

#include <string>
#include <vector>

#include "tests/peers/fakebatchd.h"

namespace qzpeer
{

struct FakeReservation {
    std::string id;
    std::string owner;
    std::string window;
    std::string desc;
    unsigned options = 0;
    int procs = 0;
    std::vector<std::string> hosts;
};

// What the last modify request carried.
struct FakeRsvMod {
    std::string rsvId;
    std::string disableText;
    unsigned options = 0;
    std::string desc;
    int procs = 0;
};

// The policies the fake knows: "p1" and "p2", each with four texts.
class FakeRsvBook
{
  public:
    static void reset();
    static std::vector<FakeReservation> reservations();
    static void add(const FakeReservation &r);
    static FakeRsvMod lastMod();
};

// Answers a reservation request; false for other codes.
bool answerRsvRequest(const BatchSeen &seen, int version, std::vector<BatchReply> &out);

} // namespace qzpeer

#endif
