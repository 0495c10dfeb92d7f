/* Helpers shared by the LIM record codecs: bounded texts, counts checked against the stream,
 * word and bit vectors, text arrays and the process-wide decode storage. */
#ifndef QZ_COMM_LIMREC_CODEC_H
#define QZ_COMM_LIMREC_CODEC_H

#include <cstddef>
#include <cstdint>

#include "base/lim/limrec.h"

namespace limrec
{

inline int peerVersion(const QZMHeader *hdr)
{
    return hdrPeerVersion_(hdr);
}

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

// A text of at most max characters in a buffer of max + 1 bytes; decoding empties it first,
// encoding refuses a buffer without its terminator.
int codeText(XDR *xdrs, char *buf, uint32_t max);

// An allocated text: encoding sends the empty text for null; decoding allocates; free releases.
int codeVarText(XDR *xdrs, char **text);

// A count read from the wire: not negative, and count items of at least minBytes each still fit
// in what the stream holds.
bool countFits(const XDR *xdrs, int64_t count, uint64_t minBytes);

// count words; encoding a null vector sends zeros, decoding needs the storage.
int codeWords(XDR *xdrs, int32_t *words, int32_t count);

// Words a bit vector of nBits carries: none for 0, else nBits / 32 + 1.
inline int32_t bitWords(int32_t nBits)
{
    return nBits > 0 ? nBits / 32 + 1 : 0;
}

// A bit vector: the bit count, then its words. Decoding refuses a count above limit and
// allocates the words; free releases them.
int codeBitVector(XDR *xdrs, int32_t *nBits, int32_t **bits, int32_t limit);

// count texts in an array: maximum < 0 for allocated texts of any length. Decoding allocates
// the array (null for 0) and every text, and releases them on failure (qzerrno 23 for an array
// that cannot be allocated when noteNoMem); free releases the texts and the array.
int codeTextArray(XDR *xdrs, char ***array, int32_t count, int32_t maximum, bool noteNoMem);
void freeTextArray(char ***array, int32_t count);

// Per entry a key and a value, after their count. Decoding allocates both arrays (qzerrno 23
// when it cannot) and every text and releases them on failure; free releases only the arrays.
int codeKeyValues(XDR *xdrs, int32_t *count, char ***keys, char ***values);

// An array of count records allocated zeroed; null for 0 or a failed allocation (qzerrno 23
// when noteNoMem). ok tells the two nulls apart.
void *callocRecords(int32_t count, size_t size, bool noteNoMem, bool *ok);

// Process-wide decode storage of one record kind: the next decode releases the previous one.
struct DecodeStore {
    void *block = nullptr;
    void release();
    // A zeroed block of size bytes replacing the previous one; null when it cannot be had.
    void *renew(uint64_t size);
};

// The name table with its names in store (one store per kind of reply, so that a cluster
// reply leaves the names of the last host reply alone).
int codeTable(XDR *xdrs, shortInfoTable *table, DecodeStore &store);

} // namespace limrec

#endif
