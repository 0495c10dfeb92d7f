// A growable set of bits in 32-bit words.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"
#include "base/runtime/util.h"

namespace
{

// Keeps bits in a zero-filled word array that grows when a bit past its end is set, while testing
// or clearing such a bit leaves the array alone. The set owns the array, and nWords must match its
// allocated length because the range checks rely on it. Growth may move the array, so a pointer to
// the words must not be kept across bitSetSet_.
constexpr int kDefaultWords = 64;

int64_t wordsFor(int64_t nBits)
{
    // Rounds up, so 33 bits need 2 words; 64-bit arithmetic keeps the addition from overflowing
    // near the largest int.
    return (nBits + 31) / 32;
}

} // namespace

extern "C" {

BitSet *bitSetCreate_(int nBits)
{
    const int nWords = nBits <= 0 ? kDefaultWords : static_cast<int>(wordsFor(nBits));
    BitSet *set = static_cast<BitSet *>(malloc(sizeof(BitSet)));
    uint32_t *words =
        static_cast<uint32_t *>(calloc(static_cast<size_t>(nWords), sizeof(uint32_t)));
    // Either allocation can fail alone, and free accepts null, so both are released.
    if (set == nullptr || words == nullptr) {
        free(set);
        free(words);
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    set->words = words;
    set->nWords = nWords;
    return set;
}

void bitSetDestroy_(BitSet *set)
{
    if (set == nullptr)
        return;
    free(set->words);
    free(set);
}

int bitSetTest_(const BitSet *set, int bit)
{
    if (set == nullptr || bit < 0 || bit / 32 >= set->nWords)
        return 0;
    return (set->words[bit / 32] >> (bit % 32)) & 1u;
}

int bitSetSet_(BitSet *set, int bit)
{
    if (set == nullptr || bit < 0)
        return -1;
    if (bit / 32 >= set->nWords) {
        // The extra words are needed because a bit number is not a bit count: wordsFor(64) is 2,
        // but bit 64 lives in the third word.
        const int64_t nWords = wordsFor(bit) + 2;
        uint32_t *grown = static_cast<uint32_t *>(
            myrealloc(set->words, static_cast<size_t>(nWords) * sizeof(uint32_t)));
        if (grown == nullptr) {
            qzerrno = QZE_NO_MEM;
            return -1;
        }
        // Reallocation leaves the added words undefined; nWords must still hold the old count here
        // to mark where they start.
        memset(grown + set->nWords, 0,
               static_cast<size_t>(nWords - set->nWords) * sizeof(uint32_t));
        set->words = grown;
        set->nWords = static_cast<int>(nWords);
    }
    set->words[bit / 32] |= 1u << (bit % 32);
    return 0;
}

void bitSetClear_(BitSet *set, int bit)
{
    if (set != nullptr && bit >= 0 && bit / 32 < set->nWords)
        set->words[bit / 32] &= ~(1u << (bit % 32));
}

void bitSetClearAll_(BitSet *set)
{
    if (set != nullptr && set->words != nullptr)
        memset(set->words, 0, static_cast<size_t>(set->nWords) * sizeof(uint32_t));
}
}
