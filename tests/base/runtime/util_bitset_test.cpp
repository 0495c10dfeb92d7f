// The growable bit set: sizes, growth with zeroed words, and refusals.
#include <gtest/gtest.h>

#include <memory>

#include "base/runtime/util.h"

namespace
{

// The unique_ptr runs this when it goes out of scope, so a set is released through bitSetDestroy_
// even when a failed ASSERT leaves the test early.
struct SetDeleter {
    void operator()(BitSet *set) const { bitSetDestroy_(set); }
};
using SetPtr = std::unique_ptr<BitSet, SetDeleter>;

TEST(BitSet, CreateSizes)
{
    // Bits round up to 32-bit words: 32 bits take one word, 33 take two and 65 take three. A count
    // of zero or below falls back to 64 words.
    struct Case {
        int nBits, nWords;
    } cases[] = {{0, 64}, {-5, 64}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const Case &c : cases) {
        SetPtr set(bitSetCreate_(c.nBits));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->nWords, c.nWords) << c.nBits;
        for (int w = 0; w < set->nWords; w++)
            EXPECT_EQ(set->words[w], 0u);
    }
}

TEST(BitSet, SetBeyondTheEndGrowsWithZeroedWords)
{
    SetPtr set(bitSetCreate_(64));
    ASSERT_EQ(set->nWords, 2);
    ASSERT_EQ(bitSetSet_(set.get(), 5), 0);
    ASSERT_EQ(bitSetSet_(set.get(), 100), 0);
    // Bit 100 lies in word 3 (100 / 32), so four words would do, yet the set grows to six.
    EXPECT_EQ(set->nWords, 6);
    EXPECT_NE(bitSetTest_(set.get(), 100), 0);
    EXPECT_NE(bitSetTest_(set.get(), 5), 0);
    // Testing each bit of all six words would expose leftover memory in the new words as well as
    // old bits lost in the move.
    for (int bit = 0; bit < set->nWords * 32; bit++)
        EXPECT_EQ(bitSetTest_(set.get(), bit) != 0, bit == 5 || bit == 100) << bit;
    // Bit 191 is the last one of six words (6 * 32 - 1), so setting it must not grow the set.
    ASSERT_EQ(bitSetSet_(set.get(), 191), 0);
    EXPECT_EQ(set->nWords, 6);
    ASSERT_EQ(bitSetSet_(set.get(), 31), 0);
    // Bit n of a word is 1u << n, with bit 0 lowest, so bit 31 lands in the top bit of word 0 and
    // leaves bit 5 alone.
    EXPECT_EQ(set->words[0], (1u << 31) | (1u << 5));
}

TEST(BitSet, OutsideBitsAndNullSets)
{
    SetPtr set(bitSetCreate_(32));
    EXPECT_EQ(bitSetTest_(set.get(), -1), 0);
    // Bit 32 is the first one past a single word. Testing it answers 0 and, unlike setting it,
    // does not grow the set.
    EXPECT_EQ(bitSetTest_(set.get(), 32), 0);
    EXPECT_EQ(bitSetTest_(nullptr, 0), 0);
    EXPECT_EQ(bitSetSet_(set.get(), -1), -1);
    EXPECT_EQ(bitSetSet_(nullptr, 1), -1);
    bitSetClear_(set.get(), 1000);
    bitSetClear_(set.get(), -1);
    bitSetClear_(nullptr, 0);
    bitSetClearAll_(nullptr);
    bitSetDestroy_(nullptr);
    // Clearing bit 1000 must not have grown the set either, although that bit would need 32 words.
    EXPECT_EQ(set->nWords, 1);
}

TEST(BitSet, ClearOneAndAll)
{
    // One bit goes into each of the three words: 0 in the first, 40 in the second, 95 as the last
    // bit of the third.
    SetPtr set(bitSetCreate_(96));
    for (int bit : {0, 40, 95})
        bitSetSet_(set.get(), bit);
    bitSetClear_(set.get(), 40);
    EXPECT_EQ(bitSetTest_(set.get(), 40), 0);
    EXPECT_NE(bitSetTest_(set.get(), 95), 0);
    bitSetClearAll_(set.get());
    for (int bit : {0, 95})
        EXPECT_EQ(bitSetTest_(set.get(), bit), 0);
}

} // namespace
