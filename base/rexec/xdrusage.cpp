// Codecs of resource usage and file status.
#include "base/rexec/xdrusage.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"

namespace
{

// Moves a job's usage, the nineteen-double usage record and a file status through an XDR stream,
// with x_op choosing the direction so that one sequence of calls both writes and reads. The order
// of the calls is therefore the wire format. xdr_jRusageEx wraps xdr_jRusage and adds the thread
// count; the process and group lists go through codeElements, which allocates them on decoding.
// Those arrays then belong to the record until an XDR_FREE pass over it.
constexpr int kThreadsVersion = 13;

// Allocates a decoded array of count zeroed items, each at least its element's length word.
template <class T> bool allocArray(XDR *xdrs, int32_t &count, T *&items)
{
    items = nullptr;
    // The count was just read from the stream, so it is held against the bytes left before calloc
    // sees it: with 40 bytes remaining at most 10 items pass.
    if (count < 0 || static_cast<uint32_t>(count) > xdrRemaining_(xdrs) / 4) {
        count = 0;
        return false;
    }
    if (count == 0)
        return true;
    items = static_cast<T *>(calloc(static_cast<size_t>(count), sizeof(T)));
    if (items == nullptr) {
        count = 0;
        return false;
    }
    return true;
}

template <class T> void dropArray(int32_t &count, T *&items)
{
    free(items);
    items = nullptr;
    count = 0;
}

// count elements, each behind its length word; a failed decode drops the array.
template <class T>
bool codeElements(XDR *xdrs, int32_t &count, T *&items, QZMHeader *hdr, xdrElemCodec codec)
{
    if (!xdr_int(xdrs, &count))
        return false;
    if (xdrs->x_op == XDR_DECODE && !allocArray(xdrs, count, items))
        return false;
    for (int32_t i = 0; i < count; i++) {
        if (!xdr_arrayElement(xdrs, &items[i], hdr, codec, nullptr)) {
            if (xdrs->x_op == XDR_DECODE)
                dropArray(count, items);
            return false;
        }
    }
    return true;
}

// A 16-bit field travels in one word; decoding keeps the low half.
template <class T> bool codeHalf(XDR *xdrs, T &field)
{
    // A signed field widens with its sign, so -1 goes out as 0xFFFFFFFF; the mask and the cast
    // back to 16 bits give -1 again.
    int32_t w = static_cast<int32_t>(field);
    if (!xdr_int(xdrs, &w))
        return false;
    if (xdrs->x_op == XDR_DECODE)
        field = static_cast<T>(w & 0xFFFF);
    return true;
}

// A time travels as its low 32 bits and comes back sign-extended.
bool codeTime(XDR *xdrs, int64_t &t)
{
    int32_t w = static_cast<int32_t>(static_cast<uint32_t>(t));
    if (!xdr_int(xdrs, &w))
        return false;
    if (xdrs->x_op == XDR_DECODE)
        t = w;
    return true;
}

} // namespace

extern "C" {

int xdr_pidInfo(XDR *xdrs, pidInfo *entry)
{
    return xdr_int(xdrs, &entry->pid) && xdr_int(xdrs, &entry->ppid) &&
           xdr_int(xdrs, &entry->pgid) && xdr_int(xdrs, &entry->jobid);
}

int xdr_jRusage(XDR *xdrs, jRusage *usage, QZMHeader *hdr)
{
    if (xdrs->x_op == XDR_FREE) {
        free(usage->pidInfo);
        usage->pidInfo = nullptr;
        free(usage->pgid);
        usage->pgid = nullptr;
        return 1;
    }
    if (xdrs->x_op == XDR_DECODE) {
        // Cleared before the first read, so that a decode failing early leaves pointers XDR_FREE
        // can take. When the second list fails, the first is still held and needs that pass.
        usage->pidInfo = nullptr;
        usage->pgid = nullptr;
    }
    return xdr_int(xdrs, &usage->mem) && xdr_int(xdrs, &usage->swap) &&
           xdr_int(xdrs, &usage->utime) && xdr_int(xdrs, &usage->stime) &&
           codeElements(xdrs, usage->npids, usage->pidInfo, hdr, xdrElemOf<xdr_pidInfo>) &&
           codeElements(xdrs, usage->npgids, usage->pgid, hdr, xdrElemOf<xdr_int>);
}

int xdr_jRusageEx(XDR *xdrs, jRusage *usage, QZMHeader *hdr)
{
    if (!xdr_jRusage(xdrs, usage, hdr))
        return 0;
    // Peers below version 13 neither send nor expect the thread count. A null header is treated
    // like a newer peer.
    if (hdr != nullptr && hdr->version < kThreadsVersion) {
        if (xdrs->x_op == XDR_DECODE)
            usage->nthreads = 0;
        return 1;
    }
    return xdr_int(xdrs, &usage->nthreads);
}

int xdrsize_jRusage(const jRusage *usage)
{
    if (usage == nullptr)
        return 0;
    // Seven fixed words make 28 bytes. A process entry takes its length word and four numbers, 20
    // bytes, and a group id 8, so two processes and one group give 28 + 40 + 8 = 76.
    return 28 + usage->npids * (usage->pidInfo != nullptr ? 20 : 4) + usage->npgids * 8;
}

int xdr_qzmRusage(XDR *xdrs, qzmRusage *usage)
{
    for (double qzmRusage::*f : qzmRusageFields) {
        if (!xdr_double(xdrs, &(usage->*f)))
            return 0;
    }
    return 1;
}

int xdr_stat(XDR *xdrs, qzFileStat *st)
{
    if (xdrs->x_op == XDR_FREE)
        return 1;
    int32_t dev = static_cast<int32_t>(st->dev);
    // Fills the place of rdev on the wire: a zero is sent, and a received word is dropped, leaving
    // st->rdev as it was.
    int32_t unused = 0;
    if (!xdr_int(xdrs, &dev) || !codeHalf(xdrs, st->ino) || !codeHalf(xdrs, st->mode) ||
        !codeHalf(xdrs, st->nlink) || !codeHalf(xdrs, st->uid) || !codeHalf(xdrs, st->gid) ||
        !xdr_int(xdrs, &unused) || !xdr_int(xdrs, &st->size) || !codeTime(xdrs, st->atime) ||
        !codeTime(xdrs, st->mtime) || !codeTime(xdrs, st->ctime))
        return 0;
    if (xdrs->x_op == XDR_DECODE)
        st->dev = static_cast<uint32_t>(dev);
    return 1;
}
}
