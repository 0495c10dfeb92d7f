// Request sequence numbers and stamps: the seed, the wrap after 32759, and the stamp in the
// upper half of a word.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/runtime/util.h"

namespace
{

TEST(ReqSeqNo, StartsFromThePidSeedAndWrapsAfter32759)
{
    // This is the only test of the program that draws numbers.
    const int first = nextReqSeqNo_();
    EXPECT_EQ(first, static_cast<int>(getpid()) % 1638 * 20 + 1);
    int n = first;
    for (int guard = 0; n != 32759 && guard < 32760; guard++) {
        const int next = nextReqSeqNo_();
        ASSERT_EQ(next, n + 1);
        n = next;
    }
    ASSERT_EQ(n, 32759);
    EXPECT_EQ(nextReqSeqNo_(), 1);
    EXPECT_EQ(nextReqSeqNo_(), 2);
}

TEST(StampReqSeq, OrsTheStampIntoTheUpperHalfAndWraps)
{
    // This is the only test of the program that takes stamps.
    uint32_t word = 0x1234;
    EXPECT_EQ(stampReqSeq_(&word), 1);
    EXPECT_EQ(word, 0x00011234u);
    word = 0xffff;
    stampReqSeq_(&word);
    EXPECT_EQ(word, 0x0002ffffu);
    for (int stamp = 3; stamp < 32759; stamp++) {
        word = 0;
        stampReqSeq_(&word);
    }
    word = 0;
    stampReqSeq_(&word);
    EXPECT_EQ(word >> 16, 32759u);
    word = 0;
    stampReqSeq_(&word);
    EXPECT_EQ(word >> 16, 1u);
}

TEST(Shims, ClockTicksAndZero)
{
    EXPECT_EQ(getClockTicks_(), 1);
    EXPECT_EQ(getClockTicks_(), 1);
    EXPECT_EQ(zeroStub_(), 0);
}

} // namespace
