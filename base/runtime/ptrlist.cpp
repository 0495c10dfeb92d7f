// The pointer list: untyped data in a ring of its own nodes; reports through qzerrno, logs nothing.
#include "base/runtime/ptrlist.h"

#include <cstdlib>

#include "base/runtime/errors.h"

namespace
{

// Keeps untyped pointers in a doubly linked ring closed by a sentinel node that carries no data,
// so an empty list is a sentinel linked to itself and linking needs no end cases. Adding allocates
// a node and links it beside the sentinel; searching, sorting and clearing start at the sentinel's
// next and stop on meeting the sentinel again. A popped node has null links, which unlinking and
// freeing accept. The compare and free functions stored at creation decide what matches and what
// happens to the data.
void freeDefault(void *data)
{
    free(data);
}

int createList(PtrList **list, PtrListCompare compare, PtrListFreeData freeData)
{
    if (list == nullptr)
        return -1;
    *list = nullptr;
    auto *sentinel = static_cast<PtrListNode *>(calloc(1, sizeof(PtrListNode)));
    auto *head = static_cast<PtrList *>(calloc(1, sizeof(PtrList)));
    if (sentinel == nullptr || head == nullptr) {
        // Either allocation may have failed; free accepts the null one, and *list is already null
        // for the caller.
        free(sentinel);
        free(head);
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
    head->sentinel = sentinel;
    head->compare = compare;
    head->freeData = freeData;
    *list = head;
    return 0;
}

void linkBetween(PtrListNode *prev, PtrListNode *node, PtrListNode *next)
{
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

// Takes the node out of its ring; its own links are left for the caller to decide.
void unlinkOnly(PtrListNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

// On failure the new node is freed but the data stays the caller's; a null list fails without
// setting qzerrno.
int addNode(void *data, PtrList *list, bool atBack)
{
    if (list == nullptr)
        return -1;
    auto *node = static_cast<PtrListNode *>(calloc(1, sizeof(PtrListNode)));
    if (node == nullptr) {
        qzerrno = QZE_NO_MEM;
        return -1;
    }
    node->data = data;
    int rc = atBack ? ptrListLinkBack_(list, node) : ptrListLinkFront_(list, node);
    if (rc < 0)
        free(node);
    return rc;
}

bool usable(const PtrList *list)
{
    return list != nullptr && list->sentinel != nullptr;
}

} // namespace

extern "C" {

int ptrListCreate_(PtrList **list, PtrListCompare compare, PtrListFreeData freeData)
{
    return createList(list, compare, freeData != nullptr ? freeData : freeDefault);
}

// A null freeData is kept here, so clearing frees the nodes and leaves their data alone.
int ptrListCreateRaw_(PtrList **list, PtrListCompare compare, PtrListFreeData freeData)
{
    return createList(list, compare, freeData);
}

int ptrListLinkBack_(PtrList *list, PtrListNode *node)
{
    if (!usable(list)) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    linkBetween(list->sentinel->prev, node, list->sentinel);
    return 0;
}

int ptrListLinkFront_(PtrList *list, PtrListNode *node)
{
    if (!usable(list)) {
        qzerrno = QZE_MSG_SYS;
        return -1;
    }
    linkBetween(list->sentinel, node, list->sentinel->next);
    return 0;
}

int ptrListAppend_(void *data, PtrList *list)
{
    return addNode(data, list, true);
}

int ptrListPrepend_(void *data, PtrList *list)
{
    return addNode(data, list, false);
}

PtrListNode *ptrListPopNode_(PtrList *list)
{
    if (!usable(list) || list->sentinel->next == list->sentinel)
        return nullptr;
    PtrListNode *node = list->sentinel->next;
    ptrListUnlinkNode_(node);
    return node;
}

// Returns 1 with the front data, or 0 when there is none; freeData isn't called, so the data
// passes to the caller.
int ptrListPop_(PtrList *list, void **data)
{
    if (data == nullptr) // nowhere to hand the data to: leave the list as it is
        return 0;
    PtrListNode *node = ptrListPopNode_(list);
    if (node == nullptr)
        return 0;
    *data = node->data;
    free(node);
    return 1;
}

void ptrListUnlinkNode_(PtrListNode *node)
{
    // Null links mark a node already out of a ring, so a second call does nothing.
    if (node == nullptr || node->next == nullptr || node->prev == nullptr)
        return;
    unlinkOnly(node);
    node->next = nullptr;
    node->prev = nullptr;
}

void ptrListFreeNode_(PtrListNode *node, PtrList *list)
{
    if (node == nullptr)
        return;
    if (node->next != nullptr)
        ptrListUnlinkNode_(node);
    // Without a list there is no freeData to call, and only the node is freed.
    if (node->data != nullptr && list != nullptr && list->freeData != nullptr)
        list->freeData(node->data);
    free(node);
}

void ptrListClear_(PtrList *list)
{
    if (!usable(list))
        return;
    // Freeing a node unlinks it first, so the sentinel's next moves on by itself until the ring is
    // empty.
    while (list->sentinel->next != list->sentinel)
        ptrListFreeNode_(list->sentinel->next, list);
}

void ptrListDestroy_(PtrList *list)
{
    if (list == nullptr)
        return;
    ptrListClear_(list);
    free(list->sentinel);
    free(list);
}

// Counts from 0 at the front: in a list of two, n = 1 gives the second data and n = 2 reaches the
// sentinel and gives null.
void *ptrListNth_(int n, PtrList *list)
{
    if (n < 0 || !usable(list))
        return nullptr;
    PtrListNode *node = list->sentinel->next;
    for (; node != list->sentinel && n > 0; n--)
        node = node->next;
    return node == list->sentinel ? nullptr : node->data;
}

PtrListNode *ptrListFindNode_(int hint, void *key, PtrList *list)
{
    if (!usable(list) || list->compare == nullptr)
        return nullptr;
    for (PtrListNode *node = list->sentinel->next; node != list->sentinel; node = node->next) {
        if (list->compare(key, node->data, hint) == 0)
            return node;
    }
    return nullptr;
}

// The first match with hint 0 is handed over with its data; neither is freed.
PtrListNode *ptrListRemoveMatch_(void *key, PtrList *list)
{
    PtrListNode *node = ptrListFindNode_(0, key, list);
    if (node != nullptr)
        unlinkOnly(node);
    return node;
}

void ptrListForEach_(PtrList *list, void (*func)(void *data, void *user), void *user)
{
    if (!usable(list) || func == nullptr)
        return;
    // The node's next is read after func returns, so func must leave the node being visited in the
    // list.
    for (PtrListNode *node = list->sentinel->next; node != list->sentinel; node = node->next)
        func(node->data, user);
}

void ptrListPartition_(PtrList *dst, PtrList *src, int (*test)(PtrListNode *node, PtrList *dst))
{
    // With one list as both, moved nodes would come round again and the walk might not end.
    if (!usable(dst) || !usable(src) || dst == src || test == nullptr)
        return;
    PtrListNode *node = src->sentinel->next;
    while (node != src->sentinel) {
        // Saved now because unlinking clears the node's links.
        PtrListNode *next = node->next;
        // Out of the source before the test sees it, so the test may keep or free it.
        ptrListUnlinkNode_(node);
        if (test(node, dst) == 0)
            ptrListLinkBack_(dst, node);
        node = next;
    }
}

// An ascending compare gives a descending list: 2, 3, 1 becomes 1, 2, 3, then 2, 1, 3, then 3, 2,
// 1. Equal nodes end in reverse order, since the earlier one is placed first.
void ptrListSort_(PtrList *list, int hint)
{
    if (!usable(list) || list->compare == nullptr)
        return;
    PtrListNode *sentinel = list->sentinel;
    // Each pass picks the best of the nodes not yet placed and moves it to the front, so the
    // placed nodes sit before the rest and the node picked first ends the placed run.
    PtrListNode *firstPicked = nullptr;
    for (;;) {
        PtrListNode *start = firstPicked == nullptr ? sentinel->next : firstPicked->next;
        if (start == sentinel)
            break;
        PtrListNode *best = start;
        for (PtrListNode *other = start->next; other != sentinel; other = other->next) {
            if (list->compare(best, other, hint) > 0)
                best = other;
        }
        unlinkOnly(best);
        linkBetween(sentinel, best, sentinel->next);
        if (firstPicked == nullptr)
            firstPicked = best;
    }
}

} // extern "C"
