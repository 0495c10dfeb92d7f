// What the job-information query's files share: the stream's process-wide state, the road with
// its concurrent-query retries, and the timing lines.
#ifndef QZ_BATCH_API_JOBQUERY_INTERNAL_H
#define QZ_BATCH_API_JOBQUERY_INTERNAL_H

#include <chrono>

#include "base/net/chanwindow.h"
#include "base/port/port.h"
#include "batch/api/jobquery.h"

namespace jobq
{

// One decoded job and the record the caller reads from it.
struct JobSlot {
    jobInfoReply reply{};
    jobInfoEnt ent{};
    bool fixed = false; // the submission's fixed buffers are there
};

// The open stream, kept between the calls. Its reads may wait for the daemon, after the answer
// to its open, the receive time-out plus one second per CHAN_FLOOR_RATE bytes received so far
// (read-ahead included) in all, and no longer, as a single reply is paced: a list that keeps
// arriving above the floor rate comes whole however large its records, and a daemon that
// trickles below it fails the read as a stall does, whatever count its head announced. The
// caller's own time between reads does not count. Without a receive time-out (0, outside the
// JVM) a stream waits as long as it takes.
struct State {
    int chan = -1;
    // How long the reads of the open stream have waited for the daemon so far, in ms.
    long long waitedMs = 0;
    // The bytes of the open stream received so far.
    long long received = 0;
    // The stream's packets are read through it; emptied whenever the connection changes.
    chanWindow window{-1, QZ_INVALID_SOCKET, nullptr, 0, 0, 0};
    jobInfoHead head{};
    groupInfoReply groups{};
    jobInfoHeadGroups pair{};
    JobSlot stream;
    JobSlot fields;
};

State &state();

// Releases a slot's decoded job, its fixed buffers and the record built from it.
void releaseSlot(JobSlot &slot);
// Closes the stream's connection, if any, and empties its window.
void closeChan();
// The next packet of the open stream: its body inside the window, valid until the next read.
// NULL with the connection closed: at the end of the stream (and with no stream) with qzberrno
// 47; when the read fails or the stream's time is up with 53 (qzerrno says why: 12 for time).
char *nextPacket(QZMHeader *hdr);
// Empties the head and the group list and points the pair at the head alone.
void clearHead();

// Sends an encoded request on the query road: one attempt after another while the daemon
// answers that too many queries run (with the waiting lines on stderr), up to QZB_NTRIES.
// The reply body length with *reply (heap, may be NULL) and *hdr; -1 with qzberrno. The
// connection is kept in the state on success.
int sendQuery(const char *cluster, char *request, int length, char **reply, QZMHeader *hdr);

// A timing line "L<level> <name> rtime ..." at LOG_INFO when the timing level is above level
// and the clock ticks: the time from construction to destruction.
class StepTimer
{
  public:
    StepTimer(int level, const char *name);
    ~StepTimer();
    StepTimer(const StepTimer &) = delete;
    StepTimer &operator=(const StepTimer &) = delete;

  private:
    int level_;
    const char *name_;
    bool active_;
    std::chrono::steady_clock::time_point start_;
    struct tms tms_ {
    };
};

} // namespace jobq

#endif
