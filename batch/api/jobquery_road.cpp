// The job-information stream's state and road: the connection kept between the calls, the
// retries while mbatchd refuses more concurrent queries, the close, and the timing lines.
#include "batch/api/jobquery_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/chandeadline.h"
#include "base/net/channel.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/road_internal.h"

namespace jobq
{

namespace
{

constexpr int kNoLimit = INT_MAX;
constexpr int kRetrySeconds = 1;

State theState;

bool queryLimit(int rc, const QZMHeader *hdr)
{
    return rc < 0 ? qzberrno == QZBE_QUERY_LIMIT : hdr->opCode == QZBE_QUERY_LIMIT;
}

} // namespace

void releaseSlot(JobSlot &slot)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_jobInfoReply(&x, &slot.reply, nullptr);
    if (slot.fixed)
        submitReqFreeFixed_(&slot.reply.submit);
    freeJobInfoEnt_(&slot.ent);
    slot = JobSlot{};
}

State &state()
{
    return theState;
}

void closeChan()
{
    if (theState.chan >= 0)
        closeQueryChan_(theState.chan);
    theState.chan = -1;
    chanWindowAttach_(&theState.window, -1);
}

char *nextPacket(QZMHeader *hdr)
{
    State &s = theState;
    if (s.chan < 0) {
        qzberrno = QZBE_EOF;
        return nullptr;
    }
    if (s.window.chfd != s.chan)
        chanWindowAttach_(&s.window, s.chan);
    char *body = nullptr;
    int rc;
    {
        StepTimer timer(0, "readNextPacket");
        const int perRead = roadSecondsToMs_(roadRecvTimeout_());
        const long long start = chanNowMs_();
        // The stream's pace as though its waits so far had come one after another up to now:
        // the caller's time between reads is left out. Every byte received moves it on.
        chanPace pace{start - s.waitedMs, perRead, s.received, 0};
        rc = chanWindowNextPaced_(&s.window, hdr, &body, perRead, &pace);
        s.received = pace.received;
        s.waitedMs += chanNowMs_() - start;
    }
    // The fourth word may be any value: a packet came exactly when it brought a body. The end
    // packet (no body) is the end of the list; a read that fails is not.
    if (rc == 0 && body != nullptr)
        return body;
    closeChan();
    qzberrno = rc == 0 ? QZBE_EOF : QZBE_QZMLIB;
    return nullptr;
}

void clearHead()
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_jobInfoHead(&x, &theState.head, nullptr);
    xdr_groupInfoReply(&x, &theState.groups, nullptr);
    theState.head = jobInfoHead{};
    theState.groups = groupInfoReply{};
    theState.pair.head = &theState.head;
    theState.pair.groups = nullptr;
}

int sendQuery(const char *cluster, char *request, int length, char **reply, QZMHeader *hdr)
{
    int tries = getQzbNtries_();
    for (;;) {
        // A stream the caller left open is not forgotten with its connection still open.
        closeChan();
        *reply = nullptr;
        int rc;
        {
            StepTimer timer(0, "callmaster");
            rc = callmaster(cluster, request, length, reply, hdr, &theState.chan, 0, nullptr);
        }
        chanWindowAttach_(&theState.window, theState.chan);
        theState.waitedMs = 0;
        theState.received = 0;
        if (!queryLimit(rc, hdr))
            return rc;
        free(*reply);
        *reply = nullptr;
        fputs("Batch system concurrent query limit exceeded ... ", stderr);
        if (tries != kNoLimit)
            tries--;
        if (tries <= 0) {
            fputs("\n", stderr);
            fflush(stderr);
            qzberrno = QZBE_QUERY_LIMIT;
            return -1;
        }
        closeChan();
        fprintf(stderr, "retrying in %d second(s).\n", kRetrySeconds);
        fflush(stderr);
        sleepMs_(kRetrySeconds * 1000);
    }
}

StepTimer::StepTimer(int level, const char *name)
    : level_(level), name_(name), active_(LogClassBits[1] > level && getClockTicks_() > 0)
{
    if (active_) {
        start_ = std::chrono::steady_clock::now();
        times(&tms_);
    }
}

StepTimer::~StepTimer()
{
    if (!active_)
        return;
    struct tms now;
    times(&now);
    double ticks = static_cast<double>(getClockTicks_());
    double real =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", level_, name_, real,
              static_cast<double>(now.tms_utime - tms_.tms_utime) * 1000 / ticks,
              static_cast<double>(now.tms_stime - tms_.tms_stime) * 1000 / ticks);
}

} // namespace jobq

extern "C" {

int qzb_closejobinfo(void)
{
    jobq::State &s = jobq::state();
    if (s.chan < 0)
        return -1;
    int rc = chanClose_(s.chan);
    s.chan = -1;
    chanWindowAttach_(&s.window, -1);
    return rc;
}
}
