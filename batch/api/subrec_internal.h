// Helpers shared by the submission, job and further batch record codecs.
#ifndef QZ_BATCH_API_SUBREC_INTERNAL_H
#define QZ_BATCH_API_SUBREC_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/comm/framing.h"
#include "base/comm/header.h"
#include "base/comm/xdr.h"
#include "base/comm/xdrmisc.h"
#include "base/comm/xdrtext.h"
#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"

namespace subrec
{

inline bool decoding(const XDR *x)
{
    return x->x_op == XDR_DECODE;
}
inline bool encoding(const XDR *x)
{
    return x->x_op == XDR_ENCODE;
}
inline bool freeing(const XDR *x)
{
    return x->x_op == XDR_FREE;
}

inline int peerVersion(const QZMHeader *hdr)
{
    return hdrPeerVersion_(hdr);
}

// A count read from the wire: not negative, and each item takes at least minBytes of what is
// left, so nothing is allocated for items the buffer cannot hold.
inline bool countFits(const XDR *x, int32_t count, uint32_t minBytes)
{
    return count >= 0 && static_cast<uint32_t>(count) <= xdrRemaining_(x) / minBytes;
}

inline void freeText(char **sp)
{
    free(*sp);
    *sp = nullptr;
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

// Encoded-size term of a text: 8 for a missing one, else 8 plus its length + 1 rounded down.
inline int textSize(const char *text)
{
    return text == nullptr ? 8 : 8 + round4(static_cast<int>(strlen(text)) + 1);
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
