// The generic information request and the step every information query takes: encode the
// request, send it through the request road, keep the daemon's answer and its error number.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/wire/framing.h"
#include "base/net/hostrev.h"
#include "base/lim/limquery.h"
#include "base/wire/xdrtext.h"
#include "base/conf/cputime.h"
#include "base/runtime/log.h"
#include "batch/api/callmaster.h"
#include "batch/api/infoquery_internal.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/qzberr.h"

using namespace qzbrec;

namespace
{

// The names and requirement of the last decoded request.
struct DecodedNames {
    // The array is kept from one decode to the next and grows when needed; the texts in it are
    // replaced each time.
    char **names = nullptr;
    int32_t capacity = 0;
    // Number of leading entries whose text was fully decoded; releaseTexts frees only these.
    int32_t used = 0;
    char *resReq = nullptr;
};

// One instance serves the whole process, so decoding a request invalidates the names and resReq of
// the one decoded before.
DecodedNames &decoded()
{
    static DecodedNames d;
    return d;
}

// Recognised by its address when a request is freed, so it is never passed to free.
char emptyResReq[] = "";

void releaseTexts(DecodedNames &d)
{
    for (int32_t i = 0; i < d.used; i++)
        freeText(&d.names[i]);
    d.used = 0;
    freeText(&d.resReq);
}

// The extra names the options announce after the listed ones.
int32_t extraNames(int32_t options)
{
    return ((options & INFO_EXTRA_HOST) != 0 ? 1 : 0) + ((options & INFO_EXTRA_USER) != 0 ? 1 : 0);
}

// Bytes of a text on the wire: its length word and its bytes padded to 4.
size_t textWireSize(const char *text)
{
    // A null text counts as empty and takes 4 bytes; "abcde" takes 4 + 8 = 12.
    size_t len = text != nullptr ? strlen(text) : 0;
    return 4 + (len + 3) / 4 * 4;
}

int decodeNames(XDR *xdrs, infoReq *req, int32_t count)
{
    DecodedNames &d = decoded();
    releaseTexts(d);
    // Cleared at once, so a failed decode does not leave the request pointing at texts already
    // released.
    req->names = nullptr;
    // Every name takes at least its length word.
    if (!countFits(xdrs, count, 4))
        return 0;
    // The old texts are gone by now, so the array is replaced without copying. For example, 3
    // names give a capacity of 5, and a later request with 5 reuses it. The capacity drops to 0
    // first so that a failed allocation is not taken for a usable array.
    if (d.capacity < count + 2) {
        free(d.names);
        d.capacity = 0;
        bool ok;
        d.names = allocItems<char *>(count + 2, &ok);
        if (!ok)
            return 0;
        d.capacity = count + 2;
    }
    req->names = d.names;
    for (int32_t i = 0; i < count; i++) {
        d.names[i] = nullptr;
        if (!xdr_var_string(xdrs, &d.names[i]))
            return 0;
        // Advanced only after success, so a failure part way leaves the earlier texts to be
        // released by the next decode or freeing pass.
        d.used = i + 1;
    }
    return 1;
}

const infoLimFns kBaseLim = {qz_knowncluster, qz_getmyhostname2};
const infoLimFns *limFns = &kBaseLim;

} // namespace

extern "C" {

int xdr_infoReq(XDR *xdrs, infoReq *req, QZMHeader *hdr)
{
    if (req == nullptr)
        return 0;
    if (freeing(xdrs)) {
        DecodedNames &d = decoded();
        // Only pointers into the shared storage are cleared; names or a resReq that the caller
        // supplied remain the caller's. The comparisons must come before the release, which
        // changes the shared pointers. The storage is released whichever request is passed.
        if (req->names == d.names)
            req->names = nullptr;
        if (req->resReq == d.resReq || req->resReq == emptyResReq)
            req->resReq = nullptr;
        releaseTexts(d);
        free(d.names);
        d.names = nullptr;
        d.capacity = 0;
        req->numNames = 0;
        return 1;
    }
    if (!xdr_int(xdrs, &req->options) || !xdr_int(xdrs, &req->numNames))
        return 0;
    int32_t extras = extraNames(req->options);
    // Leaves room for two extra names, so the sum below cannot overflow.
    if (req->numNames < 0 || req->numNames > INT32_MAX - 2)
        return 0;
    // numNames never includes the extras, but the array does: 3 names with both option bits set
    // means 5 entries. This is why options must be coded first.
    int32_t count = req->numNames + extras;
    if (decoding(xdrs)) {
        if (!decodeNames(xdrs, req, count))
            return 0;
    } else {
        if (count > 0 && req->names == nullptr)
            return 0;
        for (int32_t i = 0; i < count; i++) {
            if (!xdr_var_string(xdrs, &req->names[i]))
                return 0;
        }
    }
    // Encoding sends resReq whatever the peer version; only decoding is gated.
    if (encoding(xdrs))
        return xdr_var_string(xdrs, &req->resReq);
    if (hdrPeerVersion_(hdr) < 4) {
        req->resReq = emptyResReq;
        return 1;
    }
    // Decoded into the shared holder first, so that the text has an owner that the next decode can
    // release; the request only borrows it.
    DecodedNames &d = decoded();
    if (!xdr_var_string(xdrs, &d.resReq))
        return 0;
    req->resReq = d.resReq;
    return 1;
}

void setInfoLimFns_(const infoLimFns *fns)
{
    // Null restores the defaults, so infoLimFns_ never returns null.
    limFns = fns != nullptr ? fns : &kBaseLim;
}

const infoLimFns *infoLimFns_(void)
{
    return limFns;
}
}

namespace qzbinfo
{

// Any earlier array is dropped first. The new slots start as null.
bool NameArray::reset(size_t slots)
{
    release();
    names_ = static_cast<char **>(calloc(slots, sizeof(char *)));
    if (names_ == nullptr)
        qzberrno = QZBE_NO_MEM;
    return names_ != nullptr;
}

void NameArray::release()
{
    // Frees the array alone; the texts its slots point at are not touched.
    free(names_);
    names_ = nullptr;
}

size_t infoReqSize(const infoReq &req)
{
    // The 8 covers the options and numNames words. With names "a" and "bc", no extras and a null
    // resReq the result is 8 + 4 + 8 + 8 = 28.
    size_t size = 8 + textWireSize(req.resReq);
    int32_t count = req.numNames + extraNames(req.options);
    for (int32_t i = 0; req.names != nullptr && i < count; i++)
        size += textWireSize(req.names[i]);
    return size;
}

size_t nameListSize(int count, char *const *names)
{
    size_t size = 4;
    for (int i = 0; names != nullptr && i < count; i++)
        size += textWireSize(names[i]);
    return size;
}

// Returns 0 once an answer has arrived, even one that reports an error, so callers must look at
// qzberrno as well. On -1 the reply is left unchanged.
int roundTrip(const char *cluster, int code, void *body, xdrCodec codec, size_t size,
              size_t bodySize, Reply &reply, const char *timingName)
{
    std::vector<char> request;
    try {
        // The header is added to bodySize only; size is taken as given. A buffer too small for the
        // message makes the encoding fail with QZBE_XDR.
        request.assign(std::max(size, bodySize + static_cast<size_t>(getHdrSize_())), '\0');
    } catch (const std::bad_alloc &) {
        qzberrno = QZBE_NO_MEM;
        return -1;
    }
    XDR xs;
    xdrmem_create(&xs, request.data(), static_cast<uint32_t>(request.size()), XDR_ENCODE);
    QZMHeader hdr{};
    resetQZMHeader_(&hdr);
    hdr.opCode = static_cast<int16_t>(code);
    if (!xdr_encodeMsg(&xs, body, &hdr, codec, 0, nullptr)) {
        qzberrno = QZBE_XDR;
        return -1;
    }
    char *answer = nullptr;
    QZMHeader answerHdr{};
    int rc;
    {
        // The inner scope ends the timing right after the call, so encoding is not measured.
        TimedStep timing(timingName);
        // Only the bytes actually encoded are sent, which may be fewer than the buffer holds.
        rc = callmaster(cluster, request.data(), static_cast<int>(XDR_GETPOS(&xs)), &answer,
                        &answerHdr, nullptr, 0, nullptr);
    }
    if (rc < 0) {
        free(answer);
        return -1;
    }
    reply.hdr = answerHdr;
    // The answer buffer passes to the reply and is not freed here.
    reply.body = answer;
    reply.len = rc;
    // In an answer the opCode field carries the daemon's error number.
    qzberrno = answerHdr.opCode;
    return 0;
}

int decodeReply(const Reply &reply, void *record, xdrCodec codec)
{
    // An empty answer is a failure only if the daemon reported no error. Otherwise 0 is returned,
    // the record stays untouched and the error number from roundTrip stands.
    if (reply.len <= 0 || reply.body == nullptr) {
        if (reply.hdr.opCode == QZBE_NO_ERROR) {
            qzberrno = QZBE_XDR;
            return -1;
        }
        return 0;
    }
    XDR xs;
    xdrmem_create(&xs, reply.body, static_cast<uint32_t>(reply.len), XDR_DECODE);
    // A copy, because the codec takes a header it may change and the reply is const.
    QZMHeader hdr = reply.hdr;
    if (!codec(&xs, record, &hdr)) {
        qzberrno = QZBE_XDR;
        return -1;
    }
    return 0;
}

// A null name_ marks the step as switched off, and the destructor tests the same field, so start
// values are never read unless they were taken.
TimedStep::TimedStep(const char *name) : name_(LogClassBits[1] >= 1 ? name : nullptr)
{
    if (name_ == nullptr)
        return;
    start_ = std::chrono::steady_clock::now();
    processCpuMs_(&user_, &sys_);
}

TimedStep::~TimedStep()
{
    if (name_ == nullptr)
        return;
    double real =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    double user;
    double sys;
    processCpuMs_(&user, &sys);
    qz_logMsg(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 0, name_, real,
              user - user_, sys - sys_);
}

} // namespace qzbinfo
