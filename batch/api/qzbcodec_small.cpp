// Small codecs shared by the batch records and the checks every batch record codec makes.
#include "batch/api/qzbcodec_small.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/wire/xdrtext.h"

namespace qzbrec
{

// While encoding or freeing, only the sign is checked, since the count then describes memory and
// not a claim of the wire.
bool countFits(const XDR *xdrs, int64_t count, uint64_t minBytes)
{
    if (count < 0)
        return false;
    if (!decoding(xdrs) || minBytes == 0)
        return true;
    // Dividing avoids the overflow that count * minBytes could have. With 100 bytes left and 12
    // per item the limit is 8, so 9 is refused. The early return for minBytes 0 also keeps this
    // division valid.
    return static_cast<uint64_t>(count) <= xdrRemaining_(xdrs) / minBytes;
}

// On false *bytes is not written, so callers must test the result before using it.
bool sizeOf(uint64_t count, uint64_t size, size_t *bytes)
{
    uint64_t total;
    // The second test matters where size_t is narrower than 64 bits: the product may then fit in
    // total but not in *bytes.
    if (__builtin_mul_overflow(count, size, &total) || total > SIZE_MAX)
        return false;
    *bytes = static_cast<size_t>(total);
    return true;
}

// Null has two meanings here: a count of 0 or less gives null with *ok true, a failure gives null
// with *ok false. Callers that may pass 0 have to test *ok, not the pointer.
void *callocItems(int64_t count, size_t size, bool *ok)
{
    *ok = true;
    if (count <= 0)
        return nullptr;
    size_t bytes;
    void *p = sizeOf(static_cast<uint64_t>(count), size, &bytes) ? calloc(1, bytes) : nullptr;
    if (p == nullptr)
        *ok = false;
    return p;
}

int codeBoundText(XDR *xdrs, char *buf, uint32_t max)
{
    // The buffer belongs to the record's storage, not to this field, so the free direction leaves
    // it alone.
    if (freeing(xdrs))
        return 1;
    // The limit is stored as a signed 32-bit value below, so a larger one would turn negative.
    if (buf == nullptr || max > INT32_MAX)
        return 0;
    fixedString fs{buf, static_cast<int32_t>(max)};
    // strnlen looks at no more than the max + 1 bytes of the buffer. With max 60 a buffer without
    // an end byte yields 61 and is refused instead of being read past its end.
    if (encoding(xdrs) && strnlen(buf, size_t{max} + 1) > max)
        return 0;
    return xdr_fixedString(xdrs, &fs);
}

namespace
{

// One item of a coded array; a null array stands for zeros.
template <class T> int codeItem(XDR *xdrs, T *values, int64_t i)
{
    // Fresh for each item, so a null array sends zero every time.
    T zero{};
    T *p = values != nullptr ? &values[i] : &zero;
    // Chosen at compile time; with a plain if, both calls would have to compile for both item
    // types.
    if constexpr (std::is_same_v<T, float>)
        return xdr_float(xdrs, p);
    else
        return xdr_int(xdrs, p);
}

// Common loop of the four functions below; b is looked at only when pairs is set. A count of 0 or
// less codes nothing and succeeds.
template <class T> int codeArrays(XDR *xdrs, T *a, T *b, int64_t n, bool pairs)
{
    if (freeing(xdrs))
        return 1;
    // Without this test the decoded words would go into codeItem's temporary and be lost while the
    // call reported success.
    if (decoding(xdrs) && n > 0 && (a == nullptr || (pairs && b == nullptr)))
        return 0;
    for (int64_t i = 0; i < n; i++) {
        if (!codeItem(xdrs, a, i) || (pairs && !codeItem(xdrs, b, i)))
            return 0;
    }
    return 1;
}

} // namespace

int codeInts(XDR *xdrs, int32_t *values, int64_t n)
{
    // The item type is spelled out because it cannot be deduced from the nullptr passed for b.
    return codeArrays<int32_t>(xdrs, values, nullptr, n, false);
}

int codeFloats(XDR *xdrs, float *values, int64_t n)
{
    return codeArrays<float>(xdrs, values, nullptr, n, false);
}

int codeIntPairs(XDR *xdrs, int32_t *a, int32_t *b, int64_t n)
{
    return codeArrays(xdrs, a, b, n, true);
}

int codeFloatPairs(XDR *xdrs, float *a, float *b, int64_t n)
{
    return codeArrays(xdrs, a, b, n, true);
}

int textSize(const char *text)
{
    // "PREEMPT_DELAY" has 13 characters: 14 rounds down to 12, giving 20. For "ab", 3 rounds down
    // to 0, giving 8, the same as for a null text.
    return text == nullptr ? 8 : 8 + (static_cast<int>(strlen(text) + 1) & ~3);
}

void freeText(char **text)
{
    free(*text);
    *text = nullptr;
}

} // namespace qzbrec

extern "C" {

int xdr_varStringOrEmpty(XDR *xdrs, char **sp)
{
    return xdr_stringOrEmpty(xdrs, sp);
}

int xdr_stringPair(XDR *xdrs, stringPair *pair, QZMHeader *)
{
    if (pair == nullptr)
        return 0;
    // The order first, second is the wire order; when the first string fails, the second is not
    // touched.
    return xdr_var_string(xdrs, &pair->first) && xdr_var_string(xdrs, &pair->second);
}

int xdrsize_stringPair(const stringPair *pair)
{
    if (pair == nullptr)
        return 0;
    // A pair whose strings are both null still counts 16 bytes, while a null pair counts none.
    return qzbrec::textSize(pair->first) + qzbrec::textSize(pair->second);
}

int growFloatPair(float **first, float **second, int *capacity, int count)
{
    // The old arrays go first, so their contents are not carried over, and a negative or zero
    // count also ends with both released.
    free(*first);
    free(*second);
    *first = nullptr;
    *second = nullptr;
    *capacity = 0;
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;
    bool ok1, ok2;
    *first = qzbrec::allocItems<float>(count, &ok1);
    *second = qzbrec::allocItems<float>(count, &ok2);
    // One of the two may have been allocated. Both are dropped, so that the arrays are either both
    // there with *capacity floats or both null.
    if (!ok1 || !ok2) {
        free(*first);
        free(*second);
        *first = nullptr;
        *second = nullptr;
        return -1;
    }
    *capacity = count;
    return 0;
}
}
