// The read-ahead window over a channel's message stream: large receives, messages decoded
// where they lie, and the failures of the plain request/reply read, each at the same point.
#include "base/net/chanwindow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/net/chandeadline.h"
#include "base/net/channel.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"

namespace
{

const char *const kRpc = "chanRpc_()";
constexpr int kLargeReply = 1048576;
// A buffer grown for one large message is not kept for the rest of the stream.
constexpr int kKeptCap = 4 * CHAN_WINDOW_BLOCK;

bool commOrPerf()
{
    return (LogClassBits[0] & (LC_COMM | LC_PERFM)) != 0;
}

int held(const chanWindow *w)
{
    return w->end - w->start;
}

void empty(chanWindow *w)
{
    if (w->cap > kKeptCap) {
        free(w->buf);
        w->buf = nullptr;
        w->cap = 0;
    }
    w->start = 0;
    w->end = 0;
}

// Room for a receive of at least one block behind what is held: the held bytes move to the
// front, and the buffer grows only by what has arrived, never by an announced length alone.
bool makeRoom(chanWindow *w)
{
    if (w->cap - w->end >= CHAN_WINDOW_BLOCK)
        return true;
    int have = held(w);
    if (w->start > 0) {
        memmove(w->buf, w->buf + w->start, static_cast<size_t>(have));
        w->start = 0;
        w->end = have;
        if (w->cap - w->end >= CHAN_WINDOW_BLOCK)
            return true;
    }
    long long want = static_cast<long long>(have) + CHAN_WINDOW_BLOCK;
    long long cap = w->cap > 0 ? w->cap : CHAN_WINDOW_BLOCK;
    while (cap < want)
        cap *= 2;
    auto *grown = static_cast<char *>(realloc(w->buf, static_cast<size_t>(cap)));
    if (grown == nullptr) {
        qzerrno = QZE_NO_MEM;
        return false;
    }
    w->buf = grown;
    w->cap = static_cast<int>(cap);
    return true;
}

// The nearer of two deadlines, 0 meaning none.
long long nearer(long long a, long long b)
{
    return a <= 0 ? b : (b <= 0 || a < b ? a : b);
}

// A header gets one time-out for its first byte and one more for the rest.
long long headerDeadline(int timeoutMs)
{
    return timeoutMs > 0 ? chanNowMs_() + 2LL * timeoutMs : 0;
}

// Receives until at least need bytes are held, never waiting past deadlineMs or, with a pace,
// past the pace's deadline as the bytes received so far have moved it, nor past the stream's
// pace, which every byte received moves as well.
bool fill(chanWindow *w, int need, int timeoutMs, long long deadlineMs, chanPace *stream,
          chanPace *pace = nullptr)
{
    while (held(w) < need) {
        if (!makeRoom(w))
            return false;
        const long long own = pace != nullptr ? chanPaceDeadline_(pace) : deadlineMs;
        const long long d = nearer(own, chanPaceDeadline_(stream));
        int n = chanRecvPieceBy_(w->sock, w->buf + w->end, w->cap - w->end, timeoutMs, d);
        if (n < 0)
            return false;
        w->end += n;
        stream->received += n;
        if (pace != nullptr)
            pace->received += n;
    }
    return true;
}

} // namespace

extern "C" {

int chanRecvPiece_(QZ_SOCKET s, char *buf, int len, int timeoutMs)
{
    return chanRecvPieceBy_(s, buf, len, timeoutMs, 0);
}

void chanWindowInit_(chanWindow *w)
{
    w->chfd = -1;
    w->sock = QZ_INVALID_SOCKET;
    w->buf = nullptr;
    w->cap = 0;
    w->start = 0;
    w->end = 0;
}

void chanWindowAttach_(chanWindow *w, int chfd)
{
    empty(w);
    w->chfd = chfd;
    chanEntry *e = chfd >= 0 ? chanEntry_(chfd) : nullptr;
    w->sock = e != nullptr ? e->handle : QZ_INVALID_SOCKET;
}

void chanWindowFree_(chanWindow *w)
{
    free(w->buf);
    chanWindowInit_(w);
}

int chanWindowNext_(chanWindow *w, QZMHeader *hdr, char **body, int timeout)
{
    return chanWindowNextBy_(w, hdr, body, timeout, 0);
}

int chanWindowNextBy_(chanWindow *w, QZMHeader *hdr, char **body, int timeout, long long deadlineMs)
{
    // A pace with no time-out is its cap alone.
    chanPace cap{0, 0, 0, deadlineMs};
    return chanWindowNextPaced_(w, hdr, body, timeout, &cap);
}

int chanWindowNextPaced_(chanWindow *w, QZMHeader *hdr, char **body, int timeout, chanPace *stream)
{
    *body = nullptr;
    if ((LogClassBits[0] & LC_COMM) != 0)
        qz_logMsg(LOG_DEBUG1, "%s: Entering ... chfd=%d", kRpc, w->chfd);
    chanEntry *e = w->chfd >= 0 ? chanEntry_(w->chfd) : nullptr;
    if (e == nullptr || e->type != CHAN_STREAM || e->handle == QZ_INVALID_SOCKET) {
        qzerrno = QZE_INTERNAL;
        return -1;
    }
    if (e->handle != w->sock)
        chanWindowAttach_(w, w->chfd); // the index now names another connection
    if (commOrPerf()) {
        qz_logMsg(LOG_DEBUG, "%s: waiting for reply timeout=%d ms", kRpc, timeout);
        qz_logMsg(LOG_DEBUG2, "%s: reading reply header", kRpc);
    }
    const int hdrSize = getHdrSize_();
    if (!fill(w, hdrSize, timeout, headerDeadline(timeout), stream))
        return -1;
    XDR xdrs;
    xdrmem_create(&xdrs, w->buf + w->start, static_cast<uint32_t>(hdrSize), XDR_DECODE);
    if (!xdr_AVUHeader(&xdrs, hdr)) {
        qzerrno = QZE_XDR;
        return -1;
    }
    w->start += hdrSize;
    int length = hdr->length;
    if (length > kLargeReply && commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: reading reply size=%d", kRpc, length);
    if (static_cast<uint32_t>(length) > CHAN_MAX_BODY) {
        qzerrno = QZE_PROTOCOL;
        return -1;
    }
    if (length > 0) {
        // Paced by what arrives: a length the peer announced buys it no time.
        chanPace pace;
        chanPaceStart_(&pace, timeout, 0);
        if (!fill(w, length, timeout, 0, stream, &pace)) {
            if (commOrPerf() && qzerrno != QZE_NO_MEM)
                qz_logMsg(LOG_DEBUG, "%s: read only %d bytes", kRpc, held(w));
            return -1;
        }
        *body = w->buf + w->start;
        w->start += length;
    }
    if (held(w) == 0) {
        w->start = 0;
        w->end = 0;
    }
    if (commOrPerf())
        qz_logMsg(LOG_DEBUG, "%s: Leaving...repy_size=%d", kRpc, length);
    return 0;
}
}
