/* Small codecs shared by the batch records: a string sent empty when missing, the pair of
 * strings and its size, the threshold-array pair of the reply decoders; and, for C++, the
 * helpers every batch record codec uses to check what the wire claims. */
#ifndef QZ_BATCH_API_QZBCODEC_SMALL_H
#define QZ_BATCH_API_QZBCODEC_SMALL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct stringPair {
    char *first;
    char *second;
} stringPair;

/* An allocated string; encoding a null string sends the empty one and leaves the field null. */
int xdr_varStringOrEmpty(XDR *xdrs, char **sp);
int xdr_stringPair(XDR *xdrs, stringPair *pair, QZMHeader *hdr);
int xdrsize_stringPair(const stringPair *pair);

/* Replaces both arrays by fresh zeroed arrays of count floats: 0 with *capacity = count, or -1
 * with both arrays null and *capacity 0. A count of 0 leaves both null. */
int growFloatPair(float **first, float **second, int *capacity, int count);

QZ_END_DECLS

#ifdef __cplusplus
namespace qzbrec
{

inline bool decoding(const XDR *xdrs)
{
    return xdrs->x_op == XDR_DECODE;
}
inline bool encoding(const XDR *xdrs)
{
    return xdrs->x_op == XDR_ENCODE;
}
inline bool freeing(const XDR *xdrs)
{
    return xdrs->x_op == XDR_FREE;
}

/* A wire count is sound when it is not negative and, while decoding, count items of at least
 * minBytes each still fit in what the stream holds. */
bool countFits(const XDR *xdrs, int64_t count, uint64_t minBytes);

/* count * size, or false when it does not fit in size_t. */
bool sizeOf(uint64_t count, uint64_t size, size_t *bytes);

/* count zeroed items of T; null for a count of 0 or less, and when the memory cannot be had
 * (*ok false then). */
void *callocItems(int64_t count, size_t size, bool *ok);
template <class T> T *allocItems(int64_t count, bool *ok)
{
    return static_cast<T *>(callocItems(count, sizeof(T), ok));
}

/* A text of at most max characters in the record's buffer of max + 1 bytes. Decoding empties
 * it first and refuses a longer text; a null buffer codes nothing and fails. */
int codeBoundText(XDR *xdrs, char *buf, uint32_t max);

/* n words or floats; a null array encodes zeros and cannot be decoded into (unless n is 0). */
int codeInts(XDR *xdrs, int32_t *values, int64_t n);
int codeFloats(XDR *xdrs, float *values, int64_t n);
/* n pairs taken alternately from two arrays: a[0], b[0], a[1], b[1], ...; null arrays as above. */
int codeIntPairs(XDR *xdrs, int32_t *a, int32_t *b, int64_t n);
int codeFloatPairs(XDR *xdrs, float *a, float *b, int64_t n);

/* Size estimate of a text: 8 for null, else 8 + (length + 1) rounded down to a multiple of 4. */
int textSize(const char *text);

/* Frees the text and clears the pointer, so that a second release finds nothing. */
void freeText(char **text);

/* A count, then that many length-prefixed elements of T. Decoding checks the count against the
 * stream (at least minWire bytes an element) and allocates the elements zeroed; a count that
 * fails the check or cannot be allocated is cleared (*allocFailed tells the second). A negative
 * count fails, or carries no elements when negativeNone. Elements decoded before a failure stay
 * for the release. */
template <class T, auto Codec>
int codeCountedElements(XDR *xdrs, QZMHeader *hdr, int32_t *count, T **entries, uint64_t minWire,
                        bool negativeNone = false, bool *allocFailed = nullptr)
{
    if (!xdr_int(xdrs, count))
        return 0;
    if (*count < 0 && !negativeNone) {
        if (decoding(xdrs))
            *count = 0;
        return 0;
    }
    int32_t n = *count > 0 ? *count : 0;
    if (decoding(xdrs)) {
        *entries = nullptr;
        bool ok = countFits(xdrs, n, minWire);
        if (ok) {
            *entries = allocItems<T>(n, &ok);
            if (!ok && allocFailed != nullptr)
                *allocFailed = true;
        }
        if (!ok) {
            *count = 0;
            return 0;
        }
    } else if (n > 0 && *entries == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!xdr_arrayElement(xdrs, &(*entries)[i], hdr, xdrElemOf<Codec>, nullptr))
            return 0;
    }
    return 1;
}

/* Process-wide decode storage of a reply: the records, one block of their text buffers and the
 * pair of threshold arrays. Both only grow, so that a repeated reply of the same size allocates
 * nothing here. */
template <class R> struct ReplyStore {
    R *recs = nullptr;
    int32_t count = 0; /* records allocated */
    char *texts = nullptr;
    float *sched = nullptr;
    float *stop = nullptr;
    int floatCap = 0;

    void releaseRecords()
    {
        free(recs);
        free(texts);
        recs = nullptr;
        texts = nullptr;
        count = 0;
    }
    void releaseFloats() { growFloatPair(&sched, &stop, &floatCap, 0); }
    /* Room for n records; a new array gives record i the textBytes at texts + i * textBytes
     * through place(record, buffer). */
    template <class Place> bool reserveRecords(int32_t n, size_t textBytes, Place place)
    {
        if (count >= n)
            return true;
        releaseRecords();
        bool ok1, ok2;
        recs = allocItems<R>(n, &ok1);
        texts = allocItems<char>(int64_t{n} * static_cast<int64_t>(textBytes), &ok2);
        if (!ok1 || !ok2) {
            releaseRecords();
            return false;
        }
        for (int32_t i = 0; i < n; i++)
            place(recs[i], texts + size_t(i) * textBytes);
        count = n;
        return true;
    }
    /* Room for n floats in each threshold array. */
    bool reserveFloats(int64_t n)
    {
        if (n <= floatCap)
            return true;
        return n <= INT32_MAX && growFloatPair(&sched, &stop, &floatCap, static_cast<int>(n)) == 0;
    }
    /* Record i's slice of the threshold arrays. */
    float *schedOf(int32_t i, int32_t nIdx) const
    {
        return nIdx > 0 ? sched + int64_t{i} * nIdx : nullptr;
    }
    float *stopOf(int32_t i, int32_t nIdx) const
    {
        return nIdx > 0 ? stop + int64_t{i} * nIdx : nullptr;
    }
};

} // namespace qzbrec
#endif

#endif
