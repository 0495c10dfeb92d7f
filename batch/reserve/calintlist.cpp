// Sorted integer lists of dates with their set operations, drawn from a pool of recycled
// nodes so that calendar evaluation keeps its many small lists off the heap.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "batch/reserve/caldate.h"
#include "batch/reserve/calwalk.h"

namespace
{

// Free nodes linked through next. calIntListRelease puts whole lists in front, and calIntNodeNew
// takes single nodes from there.
calIntNode *pool = nullptr;

calIntNode *lastNode(calIntNode *list)
{
    while (list->next != nullptr)
        list = list->next;
    return list;
}

// Unlinks and releases every node marked -1.
calIntNode *dropMarked(calIntNode *list)
{
    // link points at whichever pointer leads to the current node, so dropping the head needs no
    // case of its own. -1 can serve as the mark because dates are positive numbers.
    calIntNode **link = &list;
    while (*link != nullptr) {
        calIntNode *node = *link;
        if (node->value == -1) {
            *link = node->next;
            // Cut off first, because a release takes everything reachable through next.
            node->next = nullptr;
            calIntListRelease(node);
        } else {
            link = &node->next;
        }
    }
    return list;
}

} // namespace

extern "C" {

// Returns null when the running evaluation has no units left or calloc fails. The charge comes
// before the pool is tried, so recycled nodes cost a unit too.
calIntNode *calIntNodeNew(int value)
{
    if (!calwalk::Evaluation::charge())
        return nullptr;
    calIntNode *node = pool;
    if (node != nullptr) {
        pool = node->next;
    } else {
        node = static_cast<calIntNode *>(calloc(1, sizeof *node));
        if (node == nullptr)
            return nullptr;
    }
    // Both fields are set because a recycled node still carries its old value and its link into
    // the pool.
    node->value = value;
    node->next = nullptr;
    return node;
}

// Takes over the whole list by hanging the old pool on its tail. The caller must first unlink
// whatever it wants to keep. Units charged for the nodes are not given back.
void calIntListRelease(calIntNode *list)
{
    if (list == nullptr)
        return;
    lastNode(list)->next = pool;
    pool = list;
}

void calIntPoolFree(void)
{
    while (pool != nullptr) {
        calIntNode *next = pool->next;
        free(pool);
        pool = next;
    }
}

int calIntListCount(const calIntNode *list)
{
    int n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

// Positions count from 1: for the list 5, 9, n = 2 gives 9, while n = 0 and n = 3 give 0.
int calIntListNth(int n, const calIntNode *list)
{
    if (n < 1)
        return 0;
    for (int i = 1; list != nullptr; list = list->next, ++i)
        if (i == n)
            return list->value;
    return 0;
}

int calIntListContains(int value, const calIntNode *list)
{
    for (; list != nullptr; list = list->next)
        if (list->value == value)
            return 1;
    return 0;
}

int calIntListEqual(const calIntNode *a, const calIntNode *b)
{
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (a->value != b->value)
            return 0;
    return a == nullptr && b == nullptr;
}

// Keeps the list ascending and without duplicates. The caller must take the returned head, which
// is new when value comes first. If no node can be had the list comes back unchanged, so failure
// shows only by looking for value afterwards.
calIntNode *calIntListInsert(int value, calIntNode *list)
{
    if (calIntListContains(value, list))
        return list;
    calIntNode *node = calIntNodeNew(value);
    if (node == nullptr)
        return list;
    if (list == nullptr || value < list->value) {
        node->next = list;
        return node;
    }
    calIntNode *after = list;
    while (after->next != nullptr && after->next->value < value)
        after = after->next;
    node->next = after->next;
    after->next = node;
    return list;
}

calIntNode *calIntListRemove(int value, calIntNode *list)
{
    for (calIntNode **link = &list; *link != nullptr; link = &(*link)->next) {
        if ((*link)->value == value) {
            calIntNode *node = *link;
            *link = node->next;
            node->next = nullptr;
            calIntListRelease(node);
            break;
        }
    }
    return list;
}

// A failed copy releases what it has built and returns null, which is also the result for an empty
// list.
calIntNode *calIntListCopy(const calIntNode *list)
{
    calIntNode *head = nullptr, *tail = nullptr;
    for (; list != nullptr; list = list->next) {
        calIntNode *node = calIntNodeNew(list->value);
        if (node == nullptr) {
            calIntListRelease(head);
            return nullptr;
        }
        if (tail == nullptr)
            head = node;
        else
            tail->next = node;
        tail = node;
    }
    return head;
}

// Consumes both ascending lists and relinks their nodes. Equal values are kept: 1, 3 with 3, 5
// gives 1, 3, 3, 5. If the dummy node cannot be had, both lists are released and the result is
// null.
calIntNode *calIntListMerge(calIntNode *a, calIntNode *b)
{
    calIntNode *dummy = calIntNodeNew(0);
    if (dummy == nullptr) {
        calIntListRelease(a);
        calIntListRelease(b);
        return nullptr;
    }
    calIntNode *tail = dummy;
    while (a != nullptr && b != nullptr) {
        calIntNode **from = a->value <= b->value ? &a : &b;
        tail->next = *from;
        tail = *from;
        *from = (*from)->next;
    }
    tail->next = a != nullptr ? a : b;
    calIntNode *head = dummy->next;
    // Without this cut the release would take the merged list along with the dummy.
    dummy->next = nullptr;
    calIntListRelease(dummy);
    return head;
}

// Keeps the nodes of a whose values are in b and releases b; both must be ascending. With a = 1,
// 3, 5 and b = 3, 4, the 1 is marked, the 3 matched, the 4 passed over, and the 5 marked because b
// has ended.
calIntNode *calIntListIntersect(calIntNode *a, calIntNode *b)
{
    calIntNode *pa = a, *pb = b;
    while (pa != nullptr) {
        if (pb == nullptr || pa->value < pb->value) {
            pa->value = -1;
            pa = pa->next;
        } else if (pa->value == pb->value) {
            pa = pa->next;
            pb = pb->next;
        } else {
            pb = pb->next;
        }
    }
    calIntListRelease(b);
    return dropMarked(a);
}

calIntNode *calIntListSubtract(calIntNode *a, calIntNode *b)
{
    calIntNode *pa = a, *pb = b;
    // Stops once b ends, since the rest of a stays: 1, 3, 5 less 3, 4 leaves 1, 5.
    while (pa != nullptr && pb != nullptr) {
        if (pa->value == pb->value) {
            pa->value = -1;
            pa = pa->next;
            pb = pb->next;
        } else if (pb->value < pa->value) {
            pb = pb->next;
        } else {
            pa = pa->next;
        }
    }
    calIntListRelease(b);
    return dropMarked(a);
}

calIntNode *calIntListClip(int from, int to, calIntNode *list)
{
    if (to < from) {
        calIntListRelease(list);
        return nullptr;
    }
    while (list != nullptr && list->value < from) {
        calIntNode *node = list;
        list = list->next;
        node->next = nullptr;
        calIntListRelease(node);
    }
    for (calIntNode *node = list, *prev = nullptr; node != nullptr;
         prev = node, node = node->next) {
        // The list ascends, so everything from the first value above to goes in one release.
        if (node->value > to) {
            if (prev == nullptr)
                list = nullptr;
            else
                prev->next = nullptr;
            calIntListRelease(node);
            break;
        }
    }
    return list;
}

calIntNode *calDaysInRange(int from, int to)
{
    // Only dates: no walk through the texts past either end.
    from = std::max(from, calMakeDate(1, 0, 1));
    to = std::min(to, calMakeDate(CAL_MAX_YEAR, 11, 31));
    calIntNode *list = nullptr;
    // Running backwards lets each day go in front and still yields an ascending list. If nodes run
    // out, the latest days of the range remain.
    for (int d = to; d >= from; d = calAddDays(d, -1)) {
        calIntNode *node = calIntNodeNew(d);
        if (node == nullptr)
            break;
        node->next = list;
        list = node;
    }
    return list;
}

void calNearestDates(const calIntNode *list, int *last, int *today, int *next)
{
    int now = calToday();
    *last = 0;
    *today = 0;
    *next = INT_MAX;
    for (; list != nullptr; list = list->next) {
        if (list->value == now) {
            *today = list->value;
        } else if (list->value < now) {
            if (list->value > *last)
                *last = list->value;
        } else {
            *next = list->value;
            // The list ascends, so the first date after today is the nearest. Without one, next
            // stays INT_MAX.
            break;
        }
    }
}

void calExpandCountedArray(int *dst, const int *src, int n)
{
    // INT_MAX as the count stands for the whole range: n = 3 gives 3, 0, 1, 2. Otherwise the count
    // and its entries are copied and n plays no part.
    if (src[0] == INT_MAX) {
        dst[0] = n;
        for (int i = 0; i < n; ++i)
            dst[i + 1] = i;
        return;
    }
    dst[0] = src[0];
    for (int i = 1; i <= src[0]; ++i)
        dst[i] = src[i];
}

calIntCell *calCellNew(void)
{
    return static_cast<calIntCell *>(calloc(1, sizeof(calIntCell)));
}

// The old head is not released here, so a list the cell still owns must be popped or cleared
// first.
void calCellSet(calIntCell *cell, calIntNode *head)
{
    cell->head = head;
}

// Also safe on an empty cell: a pop that trusted its caller would read through NULL.
calIntNode *calCellPop(calIntCell *cell)
{
    return calCellPopOrNull(cell);
}

calIntNode *calCellPopOrNull(calIntCell *cell)
{
    calIntNode *node = cell->head;
    if (node == nullptr)
        return nullptr;
    cell->head = node->next;
    node->next = nullptr;
    return node;
}

void calCellClear(calIntCell *cell)
{
    calIntListRelease(cell->head);
    cell->head = nullptr;
}

void calCellFree(calIntCell *cell)
{
    if (cell == nullptr)
        return;
    // Gives the nodes back to the pool, which freeing the cell alone would not do.
    calCellClear(cell);
    free(cell);
}

int calCellIsFull(const calIntCell *)
{
    return 0;
}

} // extern "C"
