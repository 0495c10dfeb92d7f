// Circular doubly linked lists with a counted head.
#include "orch/foundation/dlist.h"

#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemalloc_internal.h"

namespace
{

// Links callers' elements into a ring that runs through the head, so neither end needs a null
// test. Insertions end in dlistInsertBefore and removals in this helper, which together keep links
// and count in step. Elements belong to the caller until dlistDestroy releases those still listed.
void unlink(dlist *head, dlistElem *e)
{
    e->back->forw = e->forw;
    e->forw->back = e->back;
    e->forw = e->back = nullptr;
    head->count--;
}

} // namespace

extern "C" {

dlist *dlistCreate(const char *name)
{
    auto *head = static_cast<dlist *>(vemCalloc_(1, sizeof(dlist)));
    if (head == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    head->name = vemStrdup_(name != nullptr ? name : "");
    if (head->name == nullptr) {
        free(head);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    // An empty ring must point at itself; the first insertion follows these links.
    head->ring.forw = head->ring.back = &head->ring;
    return head;
}

int dlistInsertBefore(dlist *head, dlistElem *e, dlistElem *e2)
{
    if (head == nullptr || e == nullptr || e2 == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    e2->forw = e;
    e2->back = e->back;
    // Must come before e->back changes, while that still names the old predecessor.
    e->back->forw = e2;
    e->back = e2;
    return ++head->count;
}

int dlistAppend(dlist *head, dlistElem *e)
{
    if (head == nullptr)
        return -1;
    // In front of the head is behind the last element, since the ring closes there.
    return dlistInsertBefore(head, &head->ring, e) < 0 ? -1 : 0;
}

int dlistPush(dlist *head, dlistElem *e)
{
    if (head == nullptr)
        return -1;
    return dlistInsertBefore(head, head->ring.forw, e) < 0 ? -1 : 0;
}

dlistElem *dlistRemove(dlist *head, dlistElem *e)
{
    // Membership is not checked: e must be in this list, or the wrong count drops. The head itself
    // is refused.
    if (head == nullptr || e == nullptr || head->count <= 0 || e == &head->ring)
        return nullptr;
    unlink(head, e);
    return e;
}

dlistElem *dlistPopTail(dlist *head)
{
    if (head == nullptr || head->ring.back == &head->ring)
        return nullptr;
    dlistElem *e = head->ring.back;
    unlink(head, e);
    return e;
}

dlistElem *dlistPopHead(dlist *head)
{
    if (head == nullptr)
        return nullptr;
    if (head->ring.forw == &head->ring) // empty; a back link elsewhere is a broken ring
        return nullptr;
    dlistElem *e = head->ring.forw;
    unlink(head, e);
    return e;
}

void dlistDestroy(dlist *head, dlistElemFree freeElem)
{
    if (head == nullptr)
        return;
    dlistElem *e;
    while ((e = dlistPopTail(head)) != nullptr) {
        // The element is already unlinked, so the callback may free it.
        if (freeElem != nullptr)
            freeElem(e);
        else
            free(e);
    }
    free(head->name);
    free(head);
}

int dlistInsertSorted(dlist *head, dlistElem *e, void *arg, dlistCompare compare)
{
    if (head == nullptr || e == nullptr || compare == nullptr)
        return -1;
    if (head->count == 0)
        return dlistAppend(head, e);
    // From the last element towards the first: behind the first one the new element does not
    // sort after.
    for (dlistElem *r = head->ring.back; r != &head->ring; r = r->back) {
        // Stops at the first r that e does not sort after and goes behind it. With a subtracting
        // compare, 5 put into 7, 5, 3 passes 3 and lands behind the old 5: 7, 5, 5, 3.
        if (compare(e, r, arg) <= 0)
            return dlistInsertBefore(head, r->forw, e) < 0 ? -1 : 0;
    }
    return dlistInsertBefore(head, head->ring.forw, e) < 0 ? -1 : 0;
}
}
