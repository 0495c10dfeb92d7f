// Doubly linked lists, pooled singly linked lists and bit sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "orch/foundation/bitset.h"
#include "orch/foundation/dlist.h"
#include "orch/foundation/link.h"

namespace
{

// Three containers are checked here: a circular doubly linked list whose links sit inside the
// caller's items, a singly linked list that holds caller pointers in nodes from a shared pool, and
// a bit set that grows by words. The link is the first field of the item, so the helpers below
// walk the ring and cast each link straight back to its item. Order is read out into vectors and
// compared, while counts and header fields are checked directly.
struct Item {
    dlistElem link;
    int v;
};

// The ring element inside the header marks the end, so the walk starts at its forw and stops on
// coming back to it. An empty list gives an empty vector.
std::vector<int> forward(dlist *h)
{
    std::vector<int> out;
    for (dlistElem *e = h->ring.forw; e != &h->ring; e = e->forw)
        out.push_back(reinterpret_cast<Item *>(e)->v);
    return out;
}

// Follows the back links but inserts each value at the front, so the result has the same order as
// forward() and a difference shows that one direction is linked wrongly.
std::vector<int> backward(dlist *h)
{
    std::vector<int> out;
    for (dlistElem *e = h->ring.back; e != &h->ring; e = e->back)
        out.insert(out.begin(), reinterpret_cast<Item *>(e)->v);
    return out;
}

TEST(DList, PushAppendPopAndRemove)
{
    dlist *h = dlistCreate("q");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, "q");
    EXPECT_EQ(dlistPopHead(h), nullptr);
    EXPECT_EQ(dlistPopTail(h), nullptr);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
    EXPECT_EQ(dlistAppend(h, &b.link), 0);
    EXPECT_EQ(dlistPush(h, &a.link), 0);
    EXPECT_EQ(dlistAppend(h, &c.link), 0);
    // Inserting before a given element returns the new count, here 4, where push and append return
    // 0.
    EXPECT_EQ(dlistInsertBefore(h, &c.link, &d.link), 4);
    EXPECT_EQ(forward(h), (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(backward(h), forward(h));
    EXPECT_EQ(dlistRemove(h, &d.link), &d.link);
    EXPECT_EQ(dlistPopHead(h), &a.link);
    EXPECT_EQ(dlistPopTail(h), &c.link);
    EXPECT_EQ(h->count, 1);
    EXPECT_EQ(forward(h), (std::vector<int>{2}));
    EXPECT_EQ(dlistInsertBefore(nullptr, &a.link, &b.link), -1);
    dlistDestroy(h, [](void *) {}); // b is on the stack
}

// The void pointers are addresses of the embedded link, which are also those of the item. The
// plain subtraction is fine for these small values but could overflow for ints far apart.
int byValue(void *e, void *r, void *)
{
    return static_cast<Item *>(e)->v - static_cast<Item *>(r)->v;
}

TEST(DList, SortedInsertionLinksBehindTheFirstNotGreaterFromTheEnd)
{
    dlist *h = dlistCreate(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, "");
    std::vector<Item *> items;
    for (int v : {5, 1, 3, 9, 3}) {
        // Heap items are needed because the list itself releases them at the end, and freeing the
        // link's address frees the item only while the link is its first field.
        auto *it = static_cast<Item *>(calloc(1, sizeof(Item)));
        it->v = v;
        items.push_back(it);
        EXPECT_EQ(dlistInsertSorted(h, &it->link, nullptr, byValue), 0);
    }
    // compare(new, r) <= 0 puts the new element behind r: the list runs from high to low,
    // equal values in insertion order.
    EXPECT_EQ(forward(h), (std::vector<int>{9, 5, 3, 3, 1}));
    // The values cannot tell the two 3s apart, so the address is compared: items[2] went in before
    // items[4].
    EXPECT_EQ(reinterpret_cast<Item *>(h->ring.forw->forw->forw), items[2]);
    EXPECT_EQ(dlistInsertSorted(nullptr, &items[0]->link, nullptr, byValue), -1);
    dlistDestroy(h, nullptr); // elements freed with free
}

TEST(Link, QueueOperations)
{
    link_t *l = linkCreate();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(linkPop(l), nullptr);
    EXPECT_EQ(linkPopTail(l), nullptr);
    int a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(linkAppend(l, &a), 0);
    EXPECT_EQ(linkPop(l), &a);
    // The header's ptr refers to the tail node, so taking out the last node has to clear it as
    // well as next and the count.
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->ptr, nullptr);
    EXPECT_EQ(l->next, nullptr);

    EXPECT_EQ(linkAppend(l, &b), 0);
    EXPECT_EQ(linkPush(l, &a), 0);
    EXPECT_EQ(linkAppend(l, &c), 0);
    EXPECT_EQ(linkPushFront(l, &d), 0);
    EXPECT_EQ(l->count, 4);
    std::vector<int *> seen;
    linkIter it;
    linkIterInit(&it, l);
    while (void *p = linkIterNext(&it))
        seen.push_back(static_cast<int *>(p));
    EXPECT_EQ(seen, (std::vector<int *>{&d, &a, &b, &c}));
    EXPECT_EQ(linkFirst(l), &d);
    EXPECT_EQ(linkFind(l, &b), &b);
    EXPECT_EQ(linkRemove(l, &b), &b);
    EXPECT_EQ(linkFind(l, &b), nullptr);
    EXPECT_EQ(linkRemove(l, &b), nullptr);
    EXPECT_EQ(linkPopTail(l), &c);
    EXPECT_EQ(linkAppend(l, &c), 0); // the tail was kept right
    EXPECT_EQ(linkPopTail(l), &c);
    EXPECT_EQ(linkPopTail(l), &a);
    EXPECT_EQ(linkPopTail(l), &d);
    EXPECT_EQ(l->ptr, nullptr);
    EXPECT_EQ(linkPush(l, nullptr), -1);
    EXPECT_EQ(linkPush(nullptr, &a), -1);
    linkDestroy(l);
}

// The list stores the caller's pointers, so the ints are read through them. First minus second
// gives an order from low to high.
int ascending(void *d, void *n, void *)
{
    return *static_cast<int *>(d) - *static_cast<int *>(n);
}

TEST(Link, SortedInsertionAndDestroyReturnsNodes)
{
    int *free0 = linkPoolFill();
    ASSERT_NE(free0, nullptr);
    // The fill is copied out before the list takes any nodes, so the last check can tell whether
    // everything taken came back, including the node added by linkAppend.
    int before = *free0;
    link_t *l = linkCreate();
    ASSERT_NE(l, nullptr);
    int vals[] = {4, 1, 3, 1, 9};
    for (int &v : vals)
        EXPECT_EQ(linkInsertSorted(l, &v, nullptr, ascending), 0);
    std::vector<int> order;
    linkIter it;
    linkIterInit(&it, l);
    while (void *p = linkIterNext(&it))
        order.push_back(*static_cast<int *>(p));
    EXPECT_EQ(order, (std::vector<int>{1, 1, 3, 4, 9}));
    // The tail node's own ptr is the caller's value. Sorted insertion must leave the header on
    // that node, here the 9, or the append that follows would link in the wrong place.
    EXPECT_EQ(*static_cast<int *>(static_cast<link_t *>(l->ptr)->ptr), 9);
    int ten = 10;
    EXPECT_EQ(linkAppend(l, &ten), 0);
    linkDestroy(l);
    EXPECT_EQ(*linkPoolFill(), before);
}

TEST(Link, PoolIsSharedAcrossThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([] {
            int x = 0;
            for (int i = 0; i < 2000; i++) {
                link_t *l = linkCreate();
                ASSERT_NE(l, nullptr);
                linkPush(l, &x);
                linkAppend(l, &x);
                linkDestroy(l);
            }
        });
    }
    // A failed ASSERT in the lambda returns from that lambda only, so this loop is still reached.
    // Destroying a thread that was not joined would end the program.
    for (auto &t : threads)
        t.join();
}

TEST(BitSet, MembersAndGrowth)
{
    bitSet *s = setCreate(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->words, 8u);
    EXPECT_EQ(s->size, 2048);
    EXPECT_EQ(setIsMember(s, 1000), 0);
    EXPECT_EQ(s->words, 8u); // testing does not grow
    // Member 1000 lies in word 1000 / 32 = 31, so 32 words are needed and the size becomes 32 * 32
    // = 1024.
    EXPECT_EQ(setAdd(s, 1000), 0);
    EXPECT_EQ(s->words, 32u);
    EXPECT_EQ(s->size, 1024);
    EXPECT_NE(setIsMember(s, 1000), 0);
    EXPECT_EQ(setIsMember(s, 999), 0);
    EXPECT_EQ(setAdd(s, 0), 0);
    // 0 and 31 are the two ends of the first word, where a wrong shift or mask would show.
    EXPECT_EQ(setAdd(s, 31), 0);
    EXPECT_EQ(s->members, 3);
    bitSet *copy = setCopy(s);
    ASSERT_NE(copy, nullptr);
    // The original is changed after the copy was made; the copy must keep 31 and its three
    // members, which shows that the two do not share words.
    setRemove(s, 31);
    setRemove(s, 5000); // no word: nothing changes
    EXPECT_EQ(s->members, 2);
    EXPECT_EQ(setIsMember(s, 31), 0);
    EXPECT_NE(setIsMember(copy, 31), 0);
    EXPECT_EQ(copy->members, 3);
    EXPECT_EQ(copy->words, 32u);
    EXPECT_EQ(setAdd(s, -1), -1);
    EXPECT_EQ(setIsMember(s, -1), 0);
    setDestroy(copy);
    setDestroy(s);
    setDestroy(nullptr);
}

} // namespace
