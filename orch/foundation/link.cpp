// Singly linked lists built from a process-wide node pool, refilled 1024 nodes at a time so
// that event queues do not call the allocator for each message.
#include "orch/foundation/link.h"

#include <cstdlib>

#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemthread.h"
#include "orch/foundation/vemalloc_internal.h"

namespace
{

// Builds queues of caller-owned pointers from nodes that circulate through one shared free list. A
// list's head is a node too: its next is the first node, its ptr the last node and its count the
// length, while in other nodes ptr is the caller's data. Insertions draw nodes through newNode and
// removals return them through unlinkAfter. The lock covers only the pool, so threads sharing a
// list must serialise their own calls.
constexpr int poolBatch = 1024;

link_t *freeList = nullptr;
int freeCount = 0;
vemCritSec poolLock;
int poolLockReady = 0;

vemCritSec *lockOfPool()
{
    initLockOnce(&poolLockReady, &poolLock);
    return &poolLock;
}

// Called with the pool lock held.
int *fillLocked()
{
    // Refills only an empty pool, so filling ahead of time does nothing while nodes remain.
    if (freeCount > 0)
        return &freeCount;
    for (int i = 0; i < poolBatch; i++) {
        auto *node = static_cast<link_t *>(vemCalloc_(1, sizeof(link_t)));
        if (node == nullptr) {
            // The pool was empty on entry, so the nodes here all come from this batch; a partial
            // batch is given up whole.
            while (freeList != nullptr) {
                link_t *n = freeList;
                freeList = n->next;
                free(n);
            }
            freeCount = 0;
            vemerrno = VEME_NO_MEM;
            return nullptr;
        }
        node->next = freeList;
        freeList = node;
        freeCount++;
    }
    return &freeCount;
}

link_t *takeNode()
{
    VemLockGuard guard(lockOfPool());
    // Calls fillLocked directly because the guard already holds the pool lock.
    if (freeCount <= 0 && fillLocked() == nullptr)
        return nullptr;
    link_t *node = freeList;
    freeList = node->next;
    // The node is cleared next, since a recycled one still carries its old links and data, and
    // linkCreate hands it out as an empty list.
    freeCount--;
    *node = link_t{};
    return node;
}

void giveNode(link_t *node)
{
    VemLockGuard guard(lockOfPool());
    // Nodes go back to the pool and not to the allocator, so the pool stays as large as peak use
    // made it.
    node->next = freeList;
    freeList = node;
    freeCount++;
}

link_t *newNode(link_t *head, void *data)
{
    // Null data is refused because the pop and find functions return null for "nothing there".
    if (head == nullptr || data == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    link_t *node = takeNode();
    if (node != nullptr)
        node->ptr = data;
    return node;
}

// Unlinks the node after prev (prev is the head for the first node).
void *unlinkAfter(link_t *head, link_t *prev)
{
    link_t *node = prev->next;
    prev->next = node->next;
    // The last node is leaving, so the tail moves back: removing B from A, B makes it A, and
    // removing A then makes it null.
    if (head->ptr == node)
        head->ptr = prev == head ? nullptr : prev;
    head->count--;
    // Read before giveNode, after which another thread may take and clear the node.
    void *data = node->ptr;
    giveNode(node);
    return data;
}

} // namespace

extern "C" {

int *linkPoolFill(void)
{
    VemLockGuard guard(lockOfPool());
    return fillLocked();
}

link_t *linkCreate(void)
{
    return takeNode();
}

int linkPush(link_t *head, void *data)
{
    link_t *node = newNode(head, data);
    if (node == nullptr)
        return -1;
    node->next = head->next;
    head->next = node;
    // The first node in an empty list is also its last.
    if (head->ptr == nullptr)
        head->ptr = node;
    head->count++;
    return 0;
}

int linkPushFront(link_t *head, void *data)
{
    return linkPush(head, data);
}

int linkAppend(link_t *head, void *data)
{
    // Checked before a node is drawn, so a refusal has nothing to give back. A null head is left
    // for newNode to reject.
    if (head != nullptr) {
        auto *tail = static_cast<link_t *>(head->ptr);
        if (tail != nullptr && tail->next != nullptr) { // a broken list: leave it alone
            vemerrno = VEME_BAD_ARGS;
            return -1;
        }
    }
    link_t *node = newNode(head, data);
    if (node == nullptr)
        return -1;
    auto *tail = static_cast<link_t *>(head->ptr);
    if (tail == nullptr)
        head->next = node;
    else
        tail->next = node;
    head->ptr = node;
    head->count++;
    return 0;
}

int linkInsertSorted(link_t *head, void *data, void *arg, linkCompare compare)
{
    if (compare == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    link_t *node = newNode(head, data);
    if (node == nullptr)
        return -1;
    link_t *prev = head;
    // Starting at the head makes prev a valid insertion point even for an empty list. Equal items
    // stop the walk: with a subtracting compare, a new 5 in 3, 5, 7 goes in front of the old 5.
    while (prev->next != nullptr && compare(data, prev->next->ptr, arg) > 0)
        prev = prev->next;
    node->next = prev->next;
    prev->next = node;
    if (node->next == nullptr)
        head->ptr = node;
    head->count++;
    return 0;
}

void *linkPop(link_t *head)
{
    if (head == nullptr || head->next == nullptr)
        return nullptr;
    return unlinkAfter(head, head);
}

void *linkPopTail(link_t *head)
{
    if (head == nullptr || head->next == nullptr)
        return nullptr;
    link_t *prev = head;
    // The head knows the last node but not the one before it, so this walks the whole list.
    while (prev->next->next != nullptr)
        prev = prev->next;
    return unlinkAfter(head, prev);
}

void *linkRemove(link_t *head, void *data)
{
    if (head == nullptr)
        return nullptr;
    for (link_t *prev = head; prev->next != nullptr; prev = prev->next) {
        // Compares pointers, not contents, and removes only the first match.
        if (prev->next->ptr == data)
            return unlinkAfter(head, prev);
    }
    return nullptr;
}

void *linkFind(link_t *head, void *data)
{
    if (head == nullptr)
        return nullptr;
    for (link_t *n = head->next; n != nullptr; n = n->next) {
        if (n->ptr == data)
            return data;
    }
    return nullptr;
}

void *linkFirst(link_t *head)
{
    return head != nullptr && head->next != nullptr ? head->next->ptr : nullptr;
}

void linkIterInit(linkIter *iter, link_t *head)
{
    if (iter != nullptr)
        iter->pos = head != nullptr ? head->next : nullptr;
}

void *linkIterNext(linkIter *iter)
{
    if (iter == nullptr || iter->pos == nullptr)
        return nullptr;
    void *data = iter->pos->ptr;
    // Advances before returning, so the caller may remove the item just returned; removing the one
    // after it would leave pos on a recycled node.
    iter->pos = iter->pos->next;
    return data;
}

void linkDestroy(link_t *head)
{
    if (head == nullptr)
        return;
    while (head->next != nullptr)
        unlinkAfter(head, head);
    // The head returns to the pool as well, so it must have come from linkCreate and not be used
    // again. The data pointers still queued are dropped, not freed.
    giveNode(head);
}
}
