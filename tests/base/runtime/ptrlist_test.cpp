// The pointer list: order, look-ups, sorting, partitioning, freeing and qzerrno.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/ptrlist.h"

namespace
{

// Small ints carried in the data pointers themselves (never freed).
void *num(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}
intptr_t numOf(void *p)
{
    return reinterpret_cast<intptr_t>(p);
}

std::vector<intptr_t> contents(PtrList *list)
{
    std::vector<intptr_t> fwd, back;
    for (PtrListNode *n = list->sentinel->next; n != list->sentinel; n = n->next)
        fwd.push_back(numOf(n->data));
    for (PtrListNode *n = list->sentinel->prev; n != list->sentinel; n = n->prev)
        back.insert(back.begin(), numOf(n->data));
    EXPECT_EQ(fwd, back) << "prev links disagree with next links";
    return fwd;
}

PtrList *rawList(std::vector<intptr_t> values, PtrListCompare compare = nullptr)
{
    PtrList *list = nullptr;
    EXPECT_EQ(ptrListCreateRaw_(&list, compare, nullptr), 0);
    for (intptr_t v : values)
        ptrListAppend_(num(v), list);
    return list;
}

// compare(key, data, hint): hint 0 matches equal numbers, hint 1 numbers above the key.
int numCompare(void *key, void *data, int hint)
{
    if (hint == 1)
        return numOf(data) > numOf(key) ? 0 : 1;
    return numOf(key) == numOf(data) ? 0 : 1;
}

int freedCount = 0;
void countingFree(void *data)
{
    freedCount++;
    free(data);
}

TEST(PtrList, AppendPrependAndNth)
{
    PtrList *list = rawList({2, 3});
    ASSERT_EQ(ptrListPrepend_(num(1), list), 0);
    ASSERT_EQ(ptrListAppend_(num(3), list), 0); // the same pointer twice: two nodes
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3, 3}));
    struct Case {
        int n;
        void *want;
    } cases[] = {{0, num(1)}, {3, num(3)}, {4, nullptr}, {-1, nullptr}};
    for (const Case &c : cases)
        EXPECT_EQ(ptrListNth_(c.n, list), c.want) << c.n;
    EXPECT_EQ(ptrListNth_(0, nullptr), nullptr);
    ptrListDestroy_(list);

    PtrList *one = rawList({7});
    EXPECT_EQ(ptrListNth_(0, one), num(7));
    EXPECT_EQ(ptrListNth_(1, one), nullptr);
    ptrListDestroy_(one);
}

TEST(PtrList, PopTakesTheFront)
{
    PtrList *list = rawList({1, 2});
    void *out = num(99);
    EXPECT_EQ(ptrListPop_(list, &out), 1);
    EXPECT_EQ(out, num(1));
    PtrListNode *node = ptrListPopNode_(list);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data, num(2));
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->prev, nullptr);
    free(node);
    out = num(99);
    EXPECT_EQ(ptrListPop_(list, &out), 0);
    EXPECT_EQ(out, num(99)); // untouched
    EXPECT_EQ(ptrListPopNode_(list), nullptr);
    EXPECT_EQ(ptrListPopNode_(nullptr), nullptr);
    ptrListDestroy_(list);
}

TEST(PtrList, FindAndRemoveMatch)
{
    PtrList *list = rawList({1, 5, 3, 5}, numCompare);
    PtrListNode *hit = ptrListFindNode_(0, num(5), list);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit, list->sentinel->next->next); // the first from the front
    hit = ptrListFindNode_(1, num(3), list);    // the hint reaches the compare function
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->data, num(5));
    EXPECT_EQ(ptrListFindNode_(0, num(4), list), nullptr);

    PtrListNode *removed = ptrListRemoveMatch_(num(3), list);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->data, num(3));
    EXPECT_NE(removed->next, nullptr); // its own links are left as they were
    free(removed);
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 5, 5}));
    EXPECT_EQ(ptrListRemoveMatch_(num(9), list), nullptr);
    ptrListDestroy_(list);

    PtrList *noCompare = rawList({1});
    EXPECT_EQ(ptrListFindNode_(0, num(1), noCompare), nullptr);
    EXPECT_EQ(ptrListRemoveMatch_(num(1), noCompare), nullptr);
    ptrListDestroy_(noCompare);
}

TEST(PtrList, FreeingFollowsHowTheListWasMade)
{
    // ptrListCreate_ without a free function frees data with the heap's free (the leak
    // checker would see otherwise).
    PtrList *heap = nullptr;
    ASSERT_EQ(ptrListCreate_(&heap, nullptr, nullptr), 0);
    ptrListAppend_(malloc(8), heap);
    ptrListAppend_(malloc(8), heap);
    ptrListClear_(heap);
    EXPECT_EQ(heap->sentinel->next, heap->sentinel); // empty but usable
    ptrListAppend_(malloc(8), heap);
    ptrListDestroy_(heap);

    // A raw list with no free function never frees its data.
    int stackData[2] = {};
    PtrList *raw = nullptr;
    ASSERT_EQ(ptrListCreateRaw_(&raw, nullptr, nullptr), 0);
    EXPECT_EQ(raw->freeData, nullptr);
    ptrListAppend_(&stackData[0], raw);
    ptrListAppend_(&stackData[1], raw);
    ptrListDestroy_(raw);

    // A given free function is used by both, once per non-NULL data.
    freedCount = 0;
    PtrList *counted = nullptr;
    ASSERT_EQ(ptrListCreateRaw_(&counted, nullptr, countingFree), 0);
    ptrListAppend_(malloc(4), counted);
    ptrListAppend_(nullptr, counted);
    ptrListAppend_(malloc(4), counted);
    ptrListDestroy_(counted);
    EXPECT_EQ(freedCount, 2);
}

TEST(PtrList, FreeNodeOfAnUnlinkedNode)
{
    freedCount = 0;
    PtrList *list = nullptr;
    ASSERT_EQ(ptrListCreate_(&list, nullptr, countingFree), 0);
    ptrListAppend_(malloc(4), list);
    ptrListAppend_(malloc(4), list);
    PtrListNode *node = list->sentinel->next;
    ptrListUnlinkNode_(node);
    EXPECT_EQ(node->next, nullptr);
    ptrListFreeNode_(node, list);
    EXPECT_EQ(freedCount, 1);
    EXPECT_EQ(list->sentinel->next->next, list->sentinel); // the other node stayed
    ptrListFreeNode_(list->sentinel->next, list);          // a linked one is unlinked first
    EXPECT_EQ(list->sentinel->next, list->sentinel);
    EXPECT_EQ(freedCount, 2);
    ptrListDestroy_(list);
}

// Sort compare: nodes, not data, arrive; above 0 makes the other node the best so far.
int nodeCompare(void *best, void *other, int hint)
{
    intptr_t a = numOf(static_cast<PtrListNode *>(best)->data);
    intptr_t b = numOf(static_cast<PtrListNode *>(other)->data);
    return hint == 0 ? static_cast<int>(a - b) : static_cast<int>(b - a);
}

TEST(PtrList, SortPlacesEachPickAtTheFront)
{
    // The smallest is picked first and ends up last: front to back runs downwards.
    struct Case {
        std::vector<intptr_t> in;
        int hint;
        std::vector<intptr_t> want;
    } cases[] = {
        {{3, 1, 2}, 0, {3, 2, 1}},
        {{5, 1, 4, 1, 3}, 0, {5, 4, 3, 1, 1}},
        {{3, 1, 2}, 1, {1, 2, 3}},
        {{7}, 0, {7}},
        {{}, 0, {}},
    };
    for (const Case &c : cases) {
        PtrList *list = rawList(c.in, nodeCompare);
        ptrListSort_(list, c.hint);
        EXPECT_EQ(contents(list), c.want);
        ptrListDestroy_(list);
    }
    PtrList *noCompare = rawList({2, 1});
    ptrListSort_(noCompare, 0);
    EXPECT_EQ(contents(noCompare), (std::vector<intptr_t>{2, 1}));
    ptrListDestroy_(noCompare);
}

TEST(PtrList, PartitionHandsAcceptedNodesToTheTest)
{
    PtrList *src = rawList({1, 2, 3, 4, 5});
    PtrList *dst = rawList({0});
    static std::vector<intptr_t> taken;
    taken.clear();
    ptrListPartition_(dst, src, [](PtrListNode *node, PtrList *) {
        if (numOf(node->data) % 2 == 0)
            return 0;
        EXPECT_EQ(node->next, nullptr); // already out of the source
        taken.push_back(numOf(node->data));
        free(node);
        return 1;
    });
    EXPECT_EQ(taken, (std::vector<intptr_t>{1, 3, 5}));
    EXPECT_EQ(contents(dst), (std::vector<intptr_t>{0, 2, 4}));
    EXPECT_EQ(contents(src), std::vector<intptr_t>{});
    ptrListDestroy_(src);
    ptrListDestroy_(dst);
}

TEST(PtrList, ForEachVisitsFrontToBack)
{
    PtrList *list = rawList({1, 2, 3});
    std::vector<intptr_t> seen;
    ptrListForEach_(
        list,
        [](void *data, void *user) {
            static_cast<std::vector<intptr_t> *>(user)->push_back(numOf(data));
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3}));
    ptrListDestroy_(list);
}

TEST(PtrList, FailuresThroughQzerrno)
{
    qzerrno = 0;
    EXPECT_EQ(ptrListAppend_(num(1), nullptr), -1);
    EXPECT_EQ(qzerrno, 0); // a NULL list sets no number

    PtrList broken{nullptr, nullptr, nullptr};
    EXPECT_EQ(ptrListAppend_(num(1), &broken), -1);
    EXPECT_EQ(qzerrno, 2);
    qzerrno = 0;
    EXPECT_EQ(ptrListPrepend_(num(1), &broken), -1);
    EXPECT_EQ(qzerrno, 2);
    PtrListNode node{};
    qzerrno = 0;
    EXPECT_EQ(ptrListLinkBack_(&broken, &node), -1);
    EXPECT_EQ(qzerrno, 2);
    qzerrno = 0;
    EXPECT_EQ(ptrListLinkFront_(&broken, &node), -1);
    EXPECT_EQ(qzerrno, 2);

    // Look-ups report absence without touching qzerrno; NULL lists are ignored.
    qzerrno = 0;
    EXPECT_EQ(ptrListNth_(0, &broken), nullptr);
    EXPECT_EQ(ptrListFindNode_(0, num(1), &broken), nullptr);
    void *out = nullptr;
    EXPECT_EQ(ptrListPop_(nullptr, &out), 0);
    ptrListClear_(nullptr);
    ptrListDestroy_(nullptr);
    ptrListFreeNode_(nullptr, nullptr);
    ptrListSort_(nullptr, 0);
    EXPECT_EQ(ptrListCreate_(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(qzerrno, 0);
}

} // namespace
