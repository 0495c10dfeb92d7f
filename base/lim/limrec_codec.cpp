// Helpers shared by the LIM record codecs.
#include "base/lim/limrec_codec.h"

#include <cstdlib>
#include <cstring>

#include "base/wire/xdrtext.h"
#include "base/runtime/errors.h"

namespace limrec
{

// Codes the variable-length parts of LIM records, with one function serving encoding, decoding and
// freeing by testing the stream's direction. Results are 1 for success and 0 for failure. The
// array decoders check a wire count with countFits before they allocate, and when a later item
// fails they release the array and leave the caller's pointer null. Vectors and arrays decoded
// this way belong to the caller, while a DecodeStore keeps its block until the next renew or
// release.
int codeText(XDR *xdrs, char *buf, uint32_t max)
{
    if (freeing(xdrs))
        return 1;
    if (buf == nullptr)
        return 0;
    // When encoding, strnlen looks at most one byte past max: with max 4, "abcd" passes, while
    // five characters without a terminator give 5 and are refused.
    if (decoding(xdrs))
        buf[0] = '\0';
    else if (strnlen(buf, size_t{max} + 1) > max)
        return 0;
    // Because p is not null, xdr_string decodes into buf in place instead of allocating.
    char *p = buf;
    return xdr_string(xdrs, &p, max);
}

int codeVarText(XDR *xdrs, char **text)
{
    return xdr_stringOrEmpty(xdrs, text);
}

bool countFits(const XDR *xdrs, int64_t count, uint64_t minBytes)
{
    if (count < 0)
        return false;
    if (!decoding(xdrs))
        return true;
    // Five items of at least 8 bytes need 40 bytes, so with 36 left in the stream the count is
    // refused before anything is allocated for it.
    return static_cast<uint64_t>(count) * minBytes <= xdrRemaining_(xdrs);
}

int codeWords(XDR *xdrs, int32_t *words, int32_t count)
{
    if (freeing(xdrs))
        return 1;
    if (count < 0 || (words == nullptr && decoding(xdrs) && count > 0))
        return 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t zero = 0;
        if (!xdr_int(xdrs, words != nullptr ? &words[i] : &zero))
            return 0;
    }
    return 1;
}

int codeBitVector(XDR *xdrs, int32_t *nBits, int32_t **bits, int32_t limit)
{
    if (freeing(xdrs)) {
        free(*bits);
        *bits = nullptr;
        return 1;
    }
    // Cleared before the count is read, so that a failure on the way leaves no stale pointer to
    // free.
    if (decoding(xdrs))
        *bits = nullptr;
    if (!xdr_int(xdrs, nBits))
        return 0;
    if (*nBits < 0 || *nBits > limit)
        return 0;
    // 64 bits give 64 / 32 + 1 = 3 words, one more than the bits fill; both peers must compute the
    // same number.
    int32_t words = bitWords(*nBits);
    if (words == 0)
        return 1;
    if (decoding(xdrs)) {
        if (!countFits(xdrs, words, 4))
            return 0;
        *bits = static_cast<int32_t *>(calloc(static_cast<size_t>(words), sizeof(int32_t)));
        if (*bits == nullptr)
            return 0;
    }
    if (codeWords(xdrs, *bits, words))
        return 1;
    // When encoding, the words are the caller's and stay untouched.
    if (decoding(xdrs)) {
        free(*bits);
        *bits = nullptr;
    }
    return 0;
}

void freeTextArray(char ***array, int32_t count)
{
    if (*array == nullptr)
        return;
    for (int32_t i = 0; i < count; i++)
        free((*array)[i]);
    free(*array);
    *array = nullptr;
}

void *callocRecords(int32_t count, size_t size, bool noteNoMem, bool *ok)
{
    *ok = true;
    if (count <= 0)
        return nullptr;
    void *p = calloc(static_cast<size_t>(count), size);
    if (p == nullptr) {
        *ok = false;
        if (noteNoMem)
            qzerrno = QZE_NO_MEM;
    }
    return p;
}

int codeTextArray(XDR *xdrs, char ***array, int32_t count, int32_t maximum, bool noteNoMem)
{
    if (freeing(xdrs)) {
        freeTextArray(array, count);
        return 1;
    }
    if (count < 0)
        return 0;
    if (encoding(xdrs)) {
        if (count > 0 && *array == nullptr)
            return 0;
        for (int32_t i = 0; i < count; i++) {
            if (maximum >= 0 ? !xdr_string(xdrs, &(*array)[i], static_cast<uint32_t>(maximum))
                             : !codeVarText(xdrs, &(*array)[i]))
                return 0;
        }
        return 1;
    }
    *array = nullptr;
    if (!countFits(xdrs, count, 4))
        return 0;
    bool ok;
    auto *texts = static_cast<char **>(callocRecords(count, sizeof(char *), noteNoMem, &ok));
    if (!ok)
        return 0;
    for (int32_t i = 0; i < count; i++) {
        bool got = maximum >= 0 ? xdr_stringArray(xdrs, &texts[i], maximum, 1) != 0
                                : codeVarText(xdrs, &texts[i]) != 0;
        if (!got) {
            freeTextArray(&texts, i);
            return 0;
        }
    }
    *array = texts;
    return 1;
}

// Per entry a key and a value. Decoding allocates both arrays and every text and releases
// them on failure; free releases only the arrays.
int codeKeyValues(XDR *xdrs, int32_t *count, char ***keys, char ***values)
{
    if (freeing(xdrs)) {
        free(*keys);
        free(*values);
        *keys = nullptr;
        *values = nullptr;
        *count = 0;
        return 1;
    }
    if (!xdr_int(xdrs, count))
        return 0;
    const int32_t n = *count;
    if (encoding(xdrs)) {
        if (n > 0 && (*keys == nullptr || *values == nullptr))
            return 0;
        for (int32_t i = 0; i < n; i++) {
            if (!codeVarText(xdrs, &(*keys)[i]) || !codeVarText(xdrs, &(*values)[i]))
                return 0;
        }
        return 1;
    }
    *keys = nullptr;
    *values = nullptr;
    if (!countFits(xdrs, n, 8))
        return 0;
    bool keysOk, valuesOk;
    auto *k = static_cast<char **>(callocRecords(n, sizeof(char *), true, &keysOk));
    auto *v = static_cast<char **>(callocRecords(n, sizeof(char *), true, &valuesOk));
    bool ok = keysOk && valuesOk;
    for (int32_t i = 0; ok && i < n; i++)
        ok = codeVarText(xdrs, &k[i]) && codeVarText(xdrs, &v[i]);
    if (!ok) {
        // calloc left the unread slots null, so the full n can be passed even when decoding
        // stopped halfway or one of the arrays was not allocated.
        freeTextArray(&k, n);
        freeTextArray(&v, n);
        return 0;
    }
    *keys = k;
    *values = v;
    return 1;
}

void DecodeStore::release()
{
    free(block);
    block = nullptr;
}

void *DecodeStore::renew(uint64_t size)
{
    // The old block goes first, so pointers from the previous decode are dead even when this call
    // then fails.
    release();
    if (size > SIZE_MAX / 2)
        return nullptr;
    // Size 0 still allocates one byte, so that null means failure and not an empty record.
    block = calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    return block;
}

} // namespace limrec
