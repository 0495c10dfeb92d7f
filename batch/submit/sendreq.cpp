// Sending one submission to the master batch daemon and the messages of a successful one.
#include "batch/submit/sendreq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/runtime/log.h"
#include "base/runtime/strtime.h"
#include "base/wire/framing.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzbinit.h"
#include "batch/api/requeuerec.h"
#include "batch/api/submitsize.h"
#include "batch/submit/digest.h"
#include "batch/submit/suberr.h"

namespace
{

// Stands in for the reply's strings when the daemon sends no body. It is shared and static, so
// nobody may free or write it.
char kEmpty[1] = "";

bool traceOn()
{
    return (LogClassBits[0] & (LC_EXEC | LC_TRACE)) != 0;
}

// The caller's external-scheduler text back in place of the digest-carrying one.
class DigestSwap
{
  public:
    explicit DigestSwap(submitReq *req) : req_(req) {}
    ~DigestSwap() { restore(); }
    bool add(const authRecord *auth)
    {
        // On failure added_ stays false, so the destructor leaves the request's text alone.
        if (addDigestToExtsched(req_, auth, &old_) != 0)
            return false;
        added_ = true;
        return true;
    }
    void restore()
    {
        if (!added_)
            return;
        // The digest-carrying text is heap memory owned by this swap, while old_ is the caller's
        // own pointer and goes back untouched. Clearing added_ makes a second call harmless, which
        // matters because send_batch restores early and the destructor runs later.
        free(req_->extsched);
        req_->extsched = old_;
        added_ = false;
    }

  private:
    submitReq *req_;
    char *old_ = nullptr;
    bool added_ = false;
};

} // namespace

extern "C" {

char *subEncodeRequest_(const char *fn, int opCode, void *body, xdrCodec codec, size_t size,
                        authRecord *auth, int *length)
{
    // The buffer has a fixed size and does not grow during encoding, so size must cover header,
    // authentication record and body together; too small a value ends in QZBE_XDR.
    char *buf = static_cast<char *>(calloc(1, size));
    if (buf == nullptr) {
        if ((LogClassBits[0] & LC_EXEC) != 0)
            qz_logMsg(LOG_DEBUG, "%s: request_buf malloc (%d) failed: %m", fn,
                      static_cast<int>(size));
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    XDR xs;
    xdrmem_create(&xs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    resetQZMHeader_(&hdr);
    hdr.opCode = static_cast<int16_t>(opCode);
    if (xdr_encodeMsg(&xs, body, &hdr, codec, 0, auth) == 0) {
        free(buf);
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    *length = static_cast<int>(XDR_GETPOS(&xs));
    return buf;
}

// Encodes the request, calls the master and decodes its answer into reply. The reply is left as it
// was when encoding, the call or the decoding fails, so a caller should read it after -1 only if
// it set the fields beforehand.
jobId64 send_batch(submitReq *req, int, submitReply *reply, authRecord *auth)
{
    static const char *const kFn = "send_batch";
    if (traceOn())
        qz_logMsg(LOG_DEBUG, "%s: Entering this routine...", kFn);
    DigestSwap digest(req);
    // The digest has to be in the request before the sizes are computed, or the buffer would be
    // too small for the longer text.
    if (qzbCommIntegrityCheck && !digest.add(auth))
        return -1;
    size_t size = static_cast<size_t>(xdrsize_submitReq(req)) +
                  static_cast<size_t>(xdrsize_submitReqFixed(req)) +
                  static_cast<size_t>(xdrsize_authRecord(auth));
    int length = 0;
    std::unique_ptr<char, void (*)(void *)> buf(
        subEncodeRequest_(kFn, QZBR_SUBMIT, req, xdrCodecOf<xdr_submitReq>, size, auth, &length),
        free);
    // The encoded bytes already hold the digest, so the caller's text can return before the
    // network call. The caller may then send the same request again without piling up digests.
    digest.restore();
    if (buf == nullptr)
        return -1;
    char *answer = nullptr;
    QZMHeader answerHdr{};
    int cc = callmaster(nullptr, buf.get(), length, &answer, &answerHdr, nullptr, 0, nullptr);
    if (cc < 0) {
        if (traceOn())
            qz_logMsg(LOG_DEBUG, "%s: callmaster() failed; cc=%d", kFn, cc);
        return -1;
    }
    std::unique_ptr<char, void (*)(void *)> held(answer, free);
    // The answer's header carries the daemon's result code in opCode, and it becomes qzberrno even
    // when no body follows.
    qzberrno = answerHdr.opCode;
    if (cc == 0 || answer == nullptr) {
        reply->jobId = 0;
        reply->badIndex = 0;
        reply->queue = kEmpty;
        reply->jobName = kEmpty;
        return -1;
    }
    XDR rs;
    xdrmem_create(&rs, answer, static_cast<uint32_t>(cc), XDR_DECODE);
    submitMbdReply mbd{};
    // Decoding may change qzberrno, so the daemon's code is kept aside and put back afterwards.
    int err = qzberrno;
    if (!xdr_submitMbdReply(&rs, &mbd, &answerHdr)) {
        qzberrno = QZBE_XDR;
        return -1;
    }
    qzberrno = err;
    // Filled in before the error check, because a refusal also carries data, such as the index of
    // the refused element or the seconds to wait.
    reply->jobId = mbd.jobId;
    reply->badIndex = mbd.badReqIndx;
    reply->queue = mbd.queue;
    reply->jobName = mbd.badJobName;
    if (qzberrno != QZBE_NO_ERROR)
        return -1;
    // Success without an id is reported as 0 with QZBE_PROTOCOL, not as -1, so callers must test
    // for both values.
    if (mbd.jobId == 0)
        qzberrno = QZBE_PROTOCOL;
    if (traceOn())
        qz_logMsg(LOG_DEBUG1,
                  (req->options & QZB_SUB_RESTART) != 0
                      ? "%s: mbd says job <%s> has been restarted"
                      : "%s: mbd says job <%s> has been submitted",
                  kFn, qzb_jobIdStr(mbd.jobId));
    return mbd.jobId;
}

void printSubmitMsg_(const submitParams *params, jobId64 jobId, const submitReply *reply)
{
    // The reply and its queue may be NULL; the queue is then printed as an empty name.
    printSubmittedLine_(params, jobId,
                        reply != nullptr && reply->queue != nullptr ? reply->queue : "");
    if ((params->options3 & (QZB_SUB3_XFJOB | QZB_SUB3_XFJOB_EXCLUSIVE)) != 0)
        fprintf(stderr, "<<ssh X11 forwarding job>>\n");
    if ((params->options2 & QZB_SUB2_WAIT_JOB) != 0)
        fprintf(stderr, "<<Waiting for dispatch ...>>\n");
    if ((params->options & QZB_SUB_INTERACTIVE) != 0)
        fprintf(stderr, "<<Waiting for dispatch ...>>\n");
    fflush(stderr);
}

void printSubmittedLine_(const submitParams *params, jobId64 jobId, const char *queue)
{
    // The variable's presence decides, not its value: an empty DOZO_STDERR also sends the line to
    // stderr.
    FILE *out = getenv("DOZO_STDERR") != nullptr ? stderr : stdout;
    // The word "default" appears only if the user named no queue and this is not a restart.
    if ((params->options & (QZB_SUB_QUEUE | QZB_SUB_RESTART)) == 0)
        fprintf(out, "Job <%s> is submitted to default queue <%s>.\n", qzb_jobIdStr(jobId), queue);
    else
        fprintf(out, "Job <%s> is submitted to queue <%s>.\n", qzb_jobIdStr(jobId), queue);
    // The time lines go to stderr, so buffered stdout is flushed first to keep the job line ahead
    // of them on a shared terminal.
    fflush(stdout);
    prtBETime_(params);
}

void prtBETime_(const submitParams *params)
{
    if ((LogClassBits[0] & (LC_SCHED | LC_EXEC | LC_TRACE)) != 0)
        qz_logMsg(LOG_DEBUG1, "%s: Entering this routine...", "prtBETime_");
    // A time of zero or less means none was given, and its line is left out.
    if (params->beginTime > 0) {
        time_t t = static_cast<time_t>(params->beginTime);
        fprintf(stderr, "Job will be scheduled after %s\n", formatTime_(0, 1, &t));
    }
    if (params->termTime > 0) {
        time_t t = static_cast<time_t>(params->termTime);
        fprintf(stderr, "Job will be terminated by %s\n", formatTime_(0, 1, &t));
    }
}

} // extern "C"
