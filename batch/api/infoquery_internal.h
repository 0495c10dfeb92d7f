/* What the information queries share: the LIM questions they ask, a query's request names,
 * the size of a request, the common request step and its timing line. */
#ifndef QZ_BATCH_API_INFOQUERY_INTERNAL_H
#define QZ_BATCH_API_INFOQUERY_INTERNAL_H

#include "batch/api/infoquery.h"

QZ_BEGIN_DECLS

const infoLimFns *infoLimFns_(void);

QZ_END_DECLS

#ifdef __cplusplus
#include <chrono>
#include <cstddef>
#include <cstdlib>

namespace qzbinfo
{

// A query's array of request names (the strings stay the caller's), freed at its next call.
class NameArray
{
  public:
    // A zeroed array of slots entries; false (qzberrno 55) when it cannot be had.
    bool reset(size_t slots);
    char **get() const { return names_; }
    void release();

  private:
    char **names_ = nullptr;
};

// Encoded bytes of a request body: the information request, or a count and its names.
size_t infoReqSize(const infoReq &req);
size_t nameListSize(int count, char *const *names);

// The daemon's answer: its header and body (released with the answer).
struct Reply {
    QZMHeader hdr{};
    char *body = nullptr;
    int len = 0;
    Reply() = default;
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() { free(body); }
};

// The common request step: body encoded under code into a buffer of at least size bytes (more
// when the encoded request needs them: bodySize bytes plus the header), sent to the master of
// cluster (NULL: the local one). timingName names the call in a timing line (NULL: none). 0
// with qzberrno set to the daemon's error number, or -1 with the number the road set (61 when
// the request does not encode, 55 without memory).
int roundTrip(const char *cluster, int code, void *body, xdrCodec codec, size_t size,
              size_t bodySize, Reply &reply, const char *timingName = nullptr);

// Decodes the answer's body into record with its header: 0, or -1 with qzberrno 61. A success
// that brings no body has nothing to decode and counts as a failed decode.
int decodeReply(const Reply &reply, void *record, xdrCodec codec);

// The summary by host group of a host reply and its group list: *count elements, or NULL with
// qzberrno 55 when memory ran out.
hostGroupSummary *buildHostGroupSummary(const batchHostInfoReply &hosts,
                                        const groupInfoReply &groups, int32_t *count);
void freeHostGroupSummary(hostGroupSummary *summary, int32_t count);

// Logs "L0 <name> rtime ..." for the step it spans when the timing level is 1 or more.
class TimedStep
{
  public:
    explicit TimedStep(const char *name);
    ~TimedStep();
    TimedStep(const TimedStep &) = delete;
    TimedStep &operator=(const TimedStep &) = delete;

  private:
    const char *name_;
    std::chrono::steady_clock::time_point start_;
    double user_ = 0;
    double sys_ = 0;
};

} // namespace qzbinfo
#endif

#endif
