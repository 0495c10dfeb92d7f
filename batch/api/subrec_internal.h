// Helpers shared by the submission, job and further batch record codecs.
#ifndef QZ_BATCH_API_SUBREC_INTERNAL_H
#define QZ_BATCH_API_SUBREC_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/wire/framing.h"
#include "base/wire/header.h"
#include "base/wire/xdr.h"
#include "base/wire/xdrmisc.h"
#include "base/wire/xdrtext.h"
#include "base/runtime/util.h"
#include "batch/api/qzbcodec_small.h"
#include "batch/api/qzbutil.h"

namespace subrec
{

// The shared checks of the batch record codecs.
using qzbrec::countFits;
using qzbrec::decoding;
using qzbrec::encoding;
using qzbrec::freeing;
using qzbrec::freeText;
using qzbrec::textSize;

inline int peerVersion(const QZMHeader *hdr)
{
    return hdrPeerVersion_(hdr);
}

// The default of a text an older peer does not send: an empty heap text.
inline bool setEmpty(char **sp)
{
    free(*sp);
    *sp = putstr_("");
    return *sp != nullptr;
}

inline int round4(int n)
{
    return n & ~3;
}

inline size_t textLen(const char *text)
{
    return text != nullptr ? strlen(text) : 0;
}

// A bounded text into the fixed buffer *sp (maximum + 1 bytes); a missing buffer fails.
inline bool codeFixed(XDR *x, char **sp, uint32_t maximum)
{
    if (freeing(x))
        return true;
    if (*sp == nullptr)
        return false;
    if (decoding(x))
        (*sp)[0] = '\0';
    return xdr_string(x, sp, maximum) != 0;
}

// A time in one unsigned word; decoding clears the whole field.
inline bool codeTime(XDR *x, int64_t *t)
{
    return freeing(x) || xdr_time32(x, t) != 0;
}

inline bool codeInt(XDR *x, int32_t *v)
{
    return xdr_int(x, v) != 0;
}

inline bool codeFloat(XDR *x, float *v)
{
    return xdr_float(x, v) != 0;
}

// The two halves of a job id: the number travels first, the index later in the record.
struct JobIdHalves {
    jobId64 *id;
    int number = 0;
    int index = 0;
    JobIdHalves(XDR *x, jobId64 *jobId) : id(jobId)
    {
        if (encoding(x))
            splitJobId64(*jobId, &number, &index);
    }
    bool number_(XDR *x) { return codeInt(x, &number); }
    // The index, or 0 from a peer below the gate; decoding then joins the halves.
    bool index_(XDR *x, const QZMHeader *hdr, int gate)
    {
        if (peerVersion(hdr) >= gate) {
            if (!codeInt(x, &index))
                return false;
        } else {
            index = 0;
        }
        if (decoding(x))
            joinJobId64(id, number, index);
        return true;
    }
};

// A decoded array of count zeroed items after countFits; false when out of memory.
template <class T> bool allocItems(T *&items, int32_t count)
{
    items = nullptr;
    if (count <= 0)
        return true;
    items = static_cast<T *>(calloc(static_cast<size_t>(count), sizeof(T)));
    return items != nullptr;
}

// The array behind a count just coded: a decode makes count zeroed items once the count fits
// what is left (else the count becomes 0 and the result is false); an encode needs the items.
template <class T> bool prepareItems(XDR *x, int &count, T *&items, uint32_t minBytes)
{
    if (decoding(x)) {
        if (countFits(x, count, minBytes) && allocItems(items, count))
            return true;
        count = 0;
        return false;
    }
    return count <= 0 || items != nullptr;
}

// count var strings behind a count the caller codes; decoding allocates the array.
inline bool codeTexts(XDR *x, int count, char **&texts)
{
    if (decoding(x)) {
        if (!countFits(x, count, 4) || !allocItems(texts, count))
            return false;
    } else if (count > 0 && texts == nullptr) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (!xdr_var_string(x, &texts[i]))
            return false;
    }
    return true;
}

inline void freeTexts(int count, char **&texts)
{
    for (int i = 0; texts != nullptr && i < count; i++)
        free(texts[i]);
    free(texts);
    texts = nullptr;
}

} // namespace subrec

#endif
