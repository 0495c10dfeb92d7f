// The selected-field form of the job-information stream (request 91): the request with its
// field keys and query text, and the head of the answer, with the host groups when asked.
#include "batch/api/jobquery_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/runtime/log.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzberr.h"

namespace
{

// Turns field keys and a query text into an encoded request, sends it with the retrying send that
// the stream shares, and decodes the answer's head into process-wide state. The pair handed back
// points into that state, so the next query overwrites it and the caller must not free it. After a
// clean answer the connection stays open for the reads that follow; the count helper leaves it
// open too. An answer of no matching jobs still yields a pair, so qzberrno has to be looked at as
// well as the pointer.
constexpr char kFn[] = "qzb_queryjobinfo_ext";
constexpr int kFixedSize = 1060;
constexpr int kPerField = 8;
constexpr int kGroupsVersion = 24;

// Room for the request; 0 when the arguments cannot make one.
int requestSize(int numFields, const int *fieldKeys, const char *query)
{
    // A null key array is accepted only with a count of zero.
    if (query == nullptr || numFields < 0 || (numFields > 0 && fieldKeys == nullptr))
        return 0;
    size_t len = strlen(query);
    // A query of 10 characters with 3 keys gives 8 + 1060 + 24 = 1092. The text's length is
    // rounded down to a multiple of 4, and the fixed part covers the bytes this drops. As no valid
    // request is smaller than 1060, 0 is free to mean refusal.
    size_t size = (len & ~size_t{3}) + kFixedSize + static_cast<size_t>(numFields) * kPerField;
    return size > INT_MAX / 2 ? 0 : static_cast<int>(size);
}

// The caller frees the buffer. *length is set only on success, to the bytes really encoded rather
// than the room reserved.
char *encodeRequest(jobFieldQuery *body, int size, int *length)
{
    char *buf = static_cast<char *>(calloc(static_cast<size_t>(size), 1));
    if (buf == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", kFn, "malloc");
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, buf, static_cast<uint32_t>(size), XDR_ENCODE);
    QZMHeader hdr{};
    hdr.opCode = QZBR_JOB_INFO_FIELDS;
    resetQZMHeader_(&hdr);
    int ok;
    {
        jobq::StepTimer timer(1, "xdr_encodeMsg");
        ok = xdr_encodeMsg(&xdrs, body, &hdr, xdrCodecOf<xdr_jobFieldQuery>, 0, nullptr);
    }
    if (!ok) {
        free(buf);
        qzberrno = QZBE_XDR;
        return nullptr;
    }
    *length = static_cast<int>(XDR_GETPOS(&xdrs));
    return buf;
}

// The head, followed by the group list when the query asked for it from a peer that sends it.
bool decodeHead(char *reply, int length, QZMHeader *hdr, const char *query)
{
    jobq::State &s = jobq::state();
    // Cleared before the null check, so a missing body cannot leave the previous query's head or
    // groups in view.
    jobq::clearHead();
    if (reply == nullptr)
        return false;
    XDR xdrs;
    xdrmem_create(&xdrs, reply, static_cast<uint32_t>(length), XDR_DECODE);
    int options = parseOptionsValue_(query);
    // Both conditions are needed: version 23 with the groups bit set, or version 24 without it, is
    // decoded as a head alone.
    if (hdr->version >= kGroupsVersion && (options & JOBQ_OPT_GROUPS) != 0) {
        jobInfoHeadGroups rec{&s.head, &s.groups};
        if (!xdr_jobInfoHeadGroups(&xdrs, &rec, hdr))
            return false;
        // The group list joins the pair only once it has decoded whole; until then the pair shows
        // the head alone.
        s.pair.groups = &s.groups;
        return true;
    }
    return xdr_jobInfoHead(&xdrs, &s.head, hdr) != 0;
}

jobInfoHeadGroups *queryExt(int numFields, int *fieldKeys, const char *query)
{
    int size = requestSize(numFields, fieldKeys, query);
    if (size == 0) {
        qzberrno = QZBE_BAD_ARG;
        return nullptr;
    }
    if (LogClassBits[0] & (LC_TRACE | LC_COMM))
        qz_logMsg(LOG_DEBUG, "%s: The length of the job info query message is: <%d>", kFn, size);
    jobFieldQuery body{numFields, fieldKeys, const_cast<char *>(query)};
    int length = 0;
    char *buf = encodeRequest(&body, size, &length);
    if (buf == nullptr)
        return nullptr;
    char *reply = nullptr;
    QZMHeader hdr{};
    int rc = jobq::sendQuery(nullptr, buf, length, &reply, &hdr);
    free(buf);
    jobq::State &s = jobq::state();
    jobInfoHeadGroups *result = nullptr;
    if (rc >= 0) {
        // The header's code is the daemon's verdict, and storing it also resets qzberrno to no
        // error on success, which the tests below and the count helper rely on.
        qzberrno = hdr.opCode;
        if (qzberrno == QZBE_NO_ERROR) {
            if (decodeHead(reply, rc, &hdr, query))
                result = &s.pair;
            else
                qzberrno = QZBE_XDR;
        } else if (qzberrno == QZBE_NO_JOB) {
            jobq::clearHead();
            result = &s.pair;
        }
    }
    free(reply);
    // Nothing follows a failure or an answer without jobs: the connection is not kept.
    if (result == nullptr || qzberrno != QZBE_NO_ERROR)
        jobq::closeChan();
    if (result == nullptr)
        jobq::clearHead();
    return result;
}

} // namespace

extern "C" {

jobInfoHeadGroups *qzb_queryjobinfo_ext(int numFields, int *fieldKeys, const char *query)
{
    try {
        return queryExt(numFields, fieldKeys, query);
    } catch (...) {
        jobq::closeChan();
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
}

int queryJobInfoCount_(int numFields, int *fieldKeys, const char *query)
{
    jobInfoHeadGroups *pair = qzb_queryjobinfo_ext(numFields, fieldKeys, query);
    // The no-job answer comes with a valid pair, so without the qzberrno test it would be reported
    // as a count instead of -1.
    if (pair == nullptr || qzberrno == QZBE_NO_JOB || pair->head == nullptr)
        return -1;
    return pair->head->numJobs;
}
}
