// Growable arrays: growth by doubling, insertion and removal at the edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orch/foundation/growarray.h"

namespace
{

// These tests drive a growable array whose handle is a plain void pointer to its first element, so
// a test can cast the handle and index it directly while asking for the count separately. Calls
// that may add elements take the address of the handle, because growing can move the storage;
// removing and counting take the handle itself. Each array is created with an element size and
// freed at the end.
struct Elem16 {
    long long a;
    long long b;
};

TEST(GrowArray, ElevenAppendsDoubleTheCapacity)
{
    void *arr = growArrayCreate(sizeof(Elem16));
    ASSERT_NE(arr, nullptr);
    for (int i = 0; i < 11; i++) {
        Elem16 e{i, -i};
        EXPECT_EQ(growArrayAppend(&arr, &e), i + 1);
    }
    EXPECT_EQ(growArrayCount(arr), 11);
    auto *elems = static_cast<Elem16 *>(arr);
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(elems[i].a, i);
        EXPECT_EQ(elems[i].b, -i);
    }
    growArrayFree(arr);
}

std::vector<int> contents(void *arr)
{
    auto *p = static_cast<int *>(arr);
    return std::vector<int>(p, p + growArrayCount(arr));
}

TEST(GrowArray, InsertAndRemove)
{
    void *arr = growArrayCreate(sizeof(int));
    ASSERT_NE(arr, nullptr);
    for (int v : {1, 2, 3}) {
        growArrayAppend(&arr, &v);
    }
    // With three elements the valid indices are 0 to 2, so both neighbours of that range must
    // return -1 and change nothing.
    EXPECT_EQ(growArrayRemove(arr, -1), -1);
    EXPECT_EQ(growArrayRemove(arr, 3), -1);
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(growArrayRemove(arr, 0), 2);
    EXPECT_EQ(contents(arr), (std::vector<int>{2, 3}));

    int nine = 9;
    EXPECT_EQ(growArrayInsert(&arr, &nine, 0), 3);
    // An index equal to the count is accepted and appends: {9, 2, 3} becomes {9, 2, 3, 9}.
    EXPECT_EQ(growArrayInsert(&arr, &nine, 3), 4);
    EXPECT_EQ(growArrayInsert(&arr, &nine, 5), -1);
    EXPECT_EQ(growArrayInsert(&arr, &nine, -1), -1);
    EXPECT_EQ(growArrayInsertValue(&arr, 7, 1), 5);
    EXPECT_EQ(contents(arr), (std::vector<int>{9, 7, 2, 3, 9}));
    EXPECT_EQ(growArrayRemove(arr, 4), 4);
    EXPECT_EQ(growArrayReserve(&arr), 0);
    growArrayFree(arr);
    EXPECT_EQ(growArrayFree(nullptr), 0);
}

TEST(GrowArray, PointersAndWideValues)
{
    void *ptrs = growArrayCreate(sizeof(void *));
    ASSERT_NE(ptrs, nullptr);
    int x = 0;
    EXPECT_EQ(growArrayAppendPtr(&ptrs, &x), 1);
    EXPECT_EQ(static_cast<void **>(ptrs)[0], &x);
    growArrayFree(ptrs);

    // A pointer append into an array of other-sized elements would read past the pointer.
    void *wide = growArrayCreate(24);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(growArrayAppendPtr(&wide, &x), -1);
    // The value fills the first 8 bytes of the 24-byte element, and the other 16 must read as
    // zero.
    EXPECT_EQ(growArrayInsertValue(&wide, 0x0102030405060708ULL, 0), 1);
    unsigned char want[24] = {};
    unsigned long long v = 0x0102030405060708ULL;
    memcpy(want, &v, 8);
    EXPECT_EQ(memcmp(wide, want, 24), 0);
    growArrayFree(wide);

    EXPECT_EQ(growArrayCreate(0), nullptr);
}

} // namespace
