// Two further requests of the job-information source: names with counts for a job (37, with
// the caller's authentication) and the resource usage of jobs named by texts (80).
#include "batch/api/jobquery_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/wire/xdrauth.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"
#include "batch/api/roadauth.h"
#include "batch/api/subrec_internal.h"

namespace
{

// Each request is checked or sized, encoded into a heap buffer by one shared encoder, sent through
// callmaster, and judged by the code in the reply header. The name-count request builds an
// authentication record first, because its size is part of the room needed, and ignores the reply
// body. The usage request sends no authentication and decodes the body into the caller's record.
// Neither reads or changes the job stream's state.
constexpr int kModeA = 0x1;
constexpr int kModeB = 0x2;
// Room a count adds to its name on the wire: "#" and up to ten digits.
constexpr int kCountSuffix = 12;

bool validNameCount(const jobNameCountReq *req)
{
    if (req == nullptr || req->count <= 0 || req->names == nullptr || req->counts == nullptr ||
        req->jobId < 0)
        return false;
    // Mode 0 passes and is replaced by the caller of this check. Otherwise one of the two low bits
    // must be set: 5 passes, 4 is refused.
    if (req->mode != 0 && (req->mode & (kModeA | kModeB)) == 0)
        return false;
    for (int i = 0; i < req->count; i++) {
        if (req->counts[i] < 0)
            return false;
    }
    return true;
}

// Room for request 37; 0 when it would not fit an int.
int nameCountSize(const jobNameCountReq *req, const authRecord *auth)
{
    // The 4LL term widens the sum, so a large count cannot overflow before the limit is tested.
    // Besides its text, each name takes 4 + 12 = 16 bytes of room.
    long long size = getHdrSize_() + xdrsize_authRecord(auth) + 4LL * req->count + 12;
    for (int i = 0; i < req->count; i++)
        size += subrec::textSize(req->names[i]) + kCountSuffix;
    return size > INT_MAX / 2 ? 0 : static_cast<int>(size);
}

// Encodes body under code into a zeroed buffer of size bytes: the buffer with *length, or NULL
// with qzberrno 55 (memory) or 61 (encoding).
char *encodeRequest(int code, void *body, xdrCodec codec, authRecord *auth, int size, int *length)
{
    // A size of zero or less takes the same way out as a failed allocation, so both end in the
    // out-of-memory error.
    char *buf = size > 0 ? static_cast<char *>(calloc(static_cast<size_t>(size), 1)) : nullptr;
    if (buf == nullptr) {
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.opCode = static_cast<int16_t>(code);
    resetQZMHeader_(&hdr);
    if (!xdr_encodeMsg(&xdrs, body, &hdr, codec, 0, auth)) {
        free(buf);
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    *length = static_cast<int>(XDR_GETPOS(&xdrs));
    return buf;
}

// A free pass needs no buffer: it only walks the record and releases what hangs from it.
void releaseAuth(authRecord *auth)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_authRecord(&x, auth, nullptr);
}

} // namespace

extern "C" {

int jobNameCountRequest_(const jobNameCountReq *req)
{
    if (!validNameCount(req)) {
        qzberrno = QZBE_BAD_ARG;
        return -1;
    }
    // The copy lets the mode be defaulted without touching the caller's request. It is shallow:
    // names and counts still belong to the caller and are not freed here.
    jobNameCountReq body = *req;
    if (body.mode == 0)
        body.mode = kModeA;
    authRecord auth{};
    if (authTicketTokens_(&auth, nullptr, nullptr) != 0) {
        qzberrno = QZBE_QZBLIB;
        return -1;
    }
    int length = 0;
    int size = nameCountSize(&body, &auth);
    char *buf = size > 0 ? encodeRequest(QZBR_JOB_NAME_COUNT, &body,
                                         xdrCodecOf<xdr_jobNameCountReq>, &auth, size, &length)
                         : nullptr;
    // The encoded bytes no longer need the record, so it is released here once for both success
    // and failure.
    releaseAuth(&auth);
    if (buf == nullptr) {
        // With size 0 the encoder was never called and set no error. After a failed encoding, its
        // own qzberrno stands.
        if (size == 0)
            qzberrno = QZBE_NO_MEM;
        return -1;
    }
    char *reply = nullptr;
    QZMHeader hdr{};
    int rc = callmaster(nullptr, buf, length, &reply, &hdr, nullptr, 0, nullptr);
    free(buf);
    // Released before the result is tested, so the failure path frees it too; the outcome is in
    // the header alone.
    free(reply);
    if (rc < 0)
        return -1;
    qzberrno = hdr.opCode;
    return qzberrno == QZBE_NO_ERROR ? 0 : -1;
}

int jobUsageRequest_(jobUsageQuery *names, jobUsageReply *usage)
{
    if (names == nullptr || usage == nullptr)
        return -1;
    // Emptied before anything can fail, so after -2, -3, -4 or a refusal by the daemon the caller
    // finds no entries.
    usage->count = 0;
    usage->entries = nullptr;
    int length = 0;
    char *buf = encodeRequest(QZBR_JOB_USAGE, names, xdrCodecOf<xdr_jobUsageQuery>, nullptr,
                              xdrsize_jobUsageQuery(names) + getHdrSize_(), &length);
    if (buf == nullptr)
        return qzberrno == QZBE_NO_MEM ? -2 : -3;
    char *reply = nullptr;
    QZMHeader hdr{};
    int rc;
    {
        jobq::StepTimer timer(0, "callmaster");
        rc = callmaster(nullptr, buf, length, &reply, &hdr, nullptr, 0, nullptr);
    }
    free(buf);
    if (rc < 0)
        return -4;
    qzberrno = hdr.opCode;
    if (qzberrno != QZBE_NO_ERROR) {
        free(reply);
        return -5;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, reply, static_cast<uint32_t>(rc), XDR_DECODE);
    // A success code without a body counts as a failed decoding, since there would be no usage to
    // hand back.
    bool ok = reply != nullptr && xdr_jobUsageReply(&xdrs, usage, &hdr);
    free(reply);
    if (!ok) {
        qzberrno = QZBE_XDR;
        return -5;
    }
    return 0;
}
}
