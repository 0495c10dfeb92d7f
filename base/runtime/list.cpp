// The list library: intrusive circular lists with iterators and observers.
#include "base/runtime/list.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"

extern "C" {
// Holds the last failure code recorded. Successful calls leave it alone, so read it only after a
// failure and before another list call. Some operations log a bad argument without setting it.
int listerrno = LIST_ERR_NOERR;
}

namespace
{

// listStrError indexes this table with the error code, so the order must follow the LIST_ERR_
// values.
const char *const listErrTexts[] = {
    "No Error",
    "Bad arguments",
    "Memory allocation failed",
    "Permission denied for attaching observers",
    "Last Error (no error)",
};
constexpr int numListErrTexts = sizeof listErrTexts / sizeof listErrTexts[0];

// A header is the sentinel of its ring; its links are only ever touched through this view.
ListEntry *ringOf(ListHead *list)
{
    // The cast relies on ListHead starting with the same forw and back links as ListEntry. With
    // the header as a node, inserting and unlinking need no special case at either end of the
    // list.
    return reinterpret_cast<ListEntry *>(list);
}

bool isEmpty(ListHead *list)
{
    // An empty ring links to itself. Null links would count as non-empty, so the header must have
    // been set up first.
    return ringOf(list)->forw == ringOf(list);
}

bool traceOn()
{
    return (LogClassBits[0] & LC_TRACE) != 0;
}

// The common misuse report; withErrno is false for the operations that only log.
void nullArg(const char *op, const char *what, bool withErrno = true)
{
    qz_logMsg(LOG_ERR, "%s: expected a non-null %s but got a null one", op, what);
    if (withErrno)
        listerrno = LIST_ERR_BADARG;
}

void allocFailed(const char *op, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", op, call);
    listerrno = LIST_ERR_NOMEM;
}

// Observers are told before numEnts changes.
void notify(ListHead *list, int type, ListEntry *entry)
{
    // The list made by listAllowObservers has this flag clear, so attaching or detaching an
    // observer does not notify recursively.
    if (list->allowObservers != 1 || list->observers == nullptr || isEmpty(list->observers))
        return;
    ListEvent event{type, entry};
    listNotifyObservers(list, &event);
}

// The entry must not be linked elsewhere: its links are overwritten while its old neighbours would
// still point to it. An enter handler finds the entry in place but the old count; for a third
// entry, numEnts still reads 2.
int insertBefore(ListHead *list, ListEntry *succ, ListEntry *entry)
{
    listLinkBefore(succ, entry);
    notify(list, LIST_EV_ENTER, entry);
    list->numEnts++;
    return 0;
}

// Visits the entries in the order the flags choose; visit returns false to stop early.
template <typename Visit> int visitEntries(ListHead *list, int flags, Visit visit)
{
    if (flags == 0)
        flags = LIST_TRAVERSE_FORWARD;
    ListEntry *ring = ringOf(list);
    ListEntry *start = ring->forw;
    if (flags & LIST_TRAVERSE_BACKWARD) {
        // Walking an empty list backward is reported and gives -1, whereas forward gives 0 with no
        // visits.
        if (isEmpty(list)) {
            nullArg("listIteratorSetCurEntry", "entry");
            return -1;
        }
        start = ring->back;
    }
    int i = 0;
    for (ListEntry *e = start; e != ring; i++) {
        // Read before the visit, so the visitor may unlink or free the entry it is given.
        ListEntry *next = (flags & LIST_TRAVERSE_FORWARD) ? e->forw : e->back;
        if (!visit(e, i))
            break;
        e = next;
    }
    return 0;
}

// Moves list2's entries, in order, between pred and pred's successor; list2 is left empty.
void spliceAfter(ListEntry *pred, ListHead *list2)
{
    // list2 must not be empty, or its own header would be linked into the other ring. With A, B in
    // the target, pred = A and list2 = X, Y, the result is A, X, Y, B. Counts are left to the
    // caller.
    ListEntry *ring2 = ringOf(list2);
    ListEntry *first = ring2->forw;
    ListEntry *last = ring2->back;
    ListEntry *succ = pred->forw;
    first->back = pred;
    pred->forw = first;
    last->forw = succ;
    succ->back = last;
    ring2->forw = ring2;
    ring2->back = ring2;
}

// The free function for an observer list. Clearing the field keeps listObserverDestroy from
// detaching, which would unlink the entry a second time and lower the count again.
void destroyObserverEntry(ListEntry *entry)
{
    auto *observer = reinterpret_cast<ListObserver *>(entry);
    observer->list = nullptr; // already out of the observer list
    listObserverDestroy(observer);
}

void stepIterator(const char *op, ListIterator *iter, ListEntry **entry, bool forward)
{
    ListEntry *result = nullptr;
    if (iter == nullptr) {
        nullArg(op, "iterator");
    } else if (iter->current != nullptr) {
        // The header counts as a position: a forward step from the last entry lands on it and
        // yields null, and the next step reaches the first entry. With A, B and the iterator at B,
        // forward steps give null, A, B.
        iter->current = forward ? iter->current->forw : iter->current->back;
        if (iter->list == nullptr || iter->current != ringOf(iter->list))
            result = iter->current;
    }
    if (entry != nullptr)
        *entry = result;
}
} // namespace

extern "C" {

ListHead *listCreate(const char *name)
{
    auto *list = static_cast<ListHead *>(calloc(1, sizeof(ListHead)));
    if (list == nullptr) {
        allocFailed("listCreate", "calloc");
        return nullptr;
    }
    list->name = putstr_(name);
    if (list->name == nullptr) {
        free(list);
        allocFailed("listCreate", "putstr_");
        return nullptr;
    }
    ringOf(list)->forw = ringOf(list);
    ringOf(list)->back = ringOf(list);
    return list;
}

// Without freeFunc the entries must be heap blocks, since free gets them. Leave events still go
// out, each before its entry is released, because the observers are destroyed afterwards. Attached
// observers are freed with the list, so their creator must not destroy them again.
void listDestroy(ListHead *list, ListEntryFree freeFunc)
{
    if (list == nullptr) {
        nullArg("listDestroy", "list", false);
        return;
    }
    ListEntry *ring = ringOf(list);
    while (ring->forw != ring) {
        ListEntry *entry = ring->forw;
        listRemoveEntry(list, entry);
        if (freeFunc != nullptr)
            freeFunc(entry);
        else
            free(entry);
    }
    if (list->allowObservers && list->observers != nullptr)
        listDestroy(list->observers, destroyObserverEntry);
    free(list->name);
    free(list);
}

int listAllowObservers(ListHead *list)
{
    if (list == nullptr) {
        nullArg("listAllowObservers", "list");
        return -1;
    }
    if (list->allowObservers)
        return 0;
    list->observers = listCreate("Observer list");
    if (list->observers == nullptr)
        return -1; // stays closed to observers
    // Set only once the observer list exists, since attaching and notifying check both.
    list->allowObservers = 1;
    return 0;
}

// Null means either an empty list or a null argument; only the latter sets listerrno.
ListEntry *listGetFrontEntry(ListHead *list)
{
    if (list == nullptr) {
        nullArg("listGetFrontEntry", "list");
        return nullptr;
    }
    return isEmpty(list) ? nullptr : ringOf(list)->forw;
}

ListEntry *listGetBackEntry(ListHead *list)
{
    if (list == nullptr) {
        nullArg("listGetBackEntry", "list");
        return nullptr;
    }
    return isEmpty(list) ? nullptr : ringOf(list)->back;
}

// succ must already be linked in list, which is not checked. The list's own header may serve as
// succ; listDup appends that way.
int listInsertEntryBefore(ListHead *list, ListEntry *succ, ListEntry *entry)
{
    static const char op[] = "listInsertEntryBefore";
    if (list == nullptr || entry == nullptr || succ == nullptr) {
        nullArg(op, list == nullptr ? "list" : entry == nullptr ? "entry" : "successor");
        return -1;
    }
    return insertBefore(list, succ, entry);
}

int listInsertEntryBehind(ListHead *list, ListEntry *pred, ListEntry *entry)
{
    static const char op[] = "listInsertEntryBehind";
    if (list == nullptr || entry == nullptr || pred == nullptr) {
        nullArg(op, list == nullptr ? "list" : entry == nullptr ? "entry" : "pred");
        return -1;
    }
    // Behind the last entry, pred->forw is the header, so the same call appends.
    return insertBefore(list, pred->forw, entry);
}

int listInsertEntryAtHead(ListHead *list, ListEntry *entry)
{
    if (list == nullptr || entry == nullptr) {
        nullArg("listInsertEntryAtHead", list == nullptr ? "list" : "entry");
        return -1;
    }
    return insertBefore(list, ringOf(list)->forw, entry);
}

int listInsertEntryAtBack(ListHead *list, ListEntry *entry)
{
    if (list == nullptr || entry == nullptr) {
        nullArg("listInsertEntryAtBack", list == nullptr ? "list" : "entry");
        return -1;
    }
    return insertBefore(list, ringOf(list), entry);
}

int listMoveAllToBack(ListHead *list1, ListHead *list2)
{
    if (list1 == nullptr || list2 == nullptr) {
        nullArg("listMoveAllToBack", list1 == nullptr ? "list1" : "list2", false);
        return -1;
    }
    if (list1 == list2) { // a ring cannot be spliced into itself
        listerrno = LIST_ERR_BADARG;
        return -1;
    }
    if (isEmpty(list2))
        return 0;
    spliceAfter(ringOf(list1)->back, list2);
    // One event with a null entry stands for the whole batch, so enter handlers must accept null.
    // The rings have changed by now, the counts have not.
    notify(list1, LIST_EV_ENTER, nullptr);
    list1->numEnts += list2->numEnts;
    list2->numEnts = 0;
    return 0;
}

int listInsertListAfter(ListHead *list1, ListEntry *pred, ListHead *list2)
{
    static const char op[] = "listInsertListAfter";
    if (list1 == nullptr || list2 == nullptr || pred == nullptr) {
        nullArg(op, list1 == nullptr ? "list1" : list2 == nullptr ? "list2" : "pred", false);
        return -1;
    }
    if (isEmpty(list1)) {
        nullArg(op, "list1 empty", false);
        return -1;
    }
    if (list1 == list2) {
        listerrno = LIST_ERR_BADARG;
        return -1;
    }
    if (isEmpty(list2))
        return 0;
    spliceAfter(pred, list2);
    // Each list's observers get one event, before either count changes. When 3 entries move into a
    // list of 2, handlers read 2 and 3; afterwards the counts are 5 and 0.
    notify(list1, LIST_EV_ENTER, nullptr);
    notify(list2, LIST_EV_LEAVE, nullptr);
    list1->numEnts += list2->numEnts;
    list2->numEnts = 0;
    return 0;
}

// Takes the entry out without freeing it. Membership is not checked: the count lowered is that of
// list, whichever ring the entry sits in, so the two must match.
int listRemoveEntry(ListHead *list, ListEntry *entry)
{
    if (list == nullptr || entry == nullptr) {
        nullArg("listRemoveEntry", list == nullptr ? "list" : "entry", false);
        return -1;
    }
    // Null links mark an entry that was never linked, so the count and the observers are left
    // alone.
    if (entry->forw == nullptr || entry->back == nullptr)
        return 0;
    listUnlink(entry);
    notify(list, LIST_EV_LEAVE, entry);
    list->numEnts--;
    return 0;
}

// Each entry leaves with its own event and none is freed; keep other pointers to them, as listSort
// does, or they are lost.
int listRemoveAllEntries(ListHead *list)
{
    if (list == nullptr) {
        nullArg("listRemoveAllEntries", "list", false);
        return -1;
    }
    ListEntry *ring = ringOf(list);
    while (ring->forw != ring)
        listRemoveEntry(list, ring->forw);
    return 0;
}

// Linear search from the front, where the first match wins. equal must return exactly 1; other
// values count as no match.
ListEntry *listSearchEntry(ListHead *list, void *subject, ListEntryEqual equal, int hint)
{
    if (list == nullptr || subject == nullptr || equal == nullptr) {
        nullArg("listSearchEntry", list == nullptr      ? "list"
                                   : subject == nullptr ? "subject"
                                                        : "equal-op");
        return nullptr;
    }
    ListEntry *ring = ringOf(list);
    for (ListEntry *e = ring->forw; e != ring; e = e->forw) {
        if (equal(e, subject, hint) == 1)
            return e;
    }
    return nullptr;
}

// Copies entrySize raw bytes per entry, so pointers inside are shared with the original. entrySize
// must not exceed what the entries really hold. Observers are not carried over.
ListHead *listDup(ListHead *list, int entrySize)
{
    if (list == nullptr) {
        qz_logMsg(LOG_ERR, "%s: expect a non-NULL list but get a NULL one", "listDup");
        listerrno = LIST_ERR_BADARG;
        return nullptr;
    }
    ListHead *copy = listCreate(list->name);
    if (copy == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %s.", "listDup", "listCreate",
                  listStrError(LIST_ERR_NOMEM));
        listerrno = LIST_ERR_NOMEM;
        return nullptr;
    }
    // A copy always has room for its links, whatever size the caller gave.
    size_t bytes = entrySize > 0 ? static_cast<size_t>(entrySize) : 0;
    // With an entrySize of 4, four bytes are copied but a whole ListEntry is allocated, because
    // linking writes both links. Links copied from the original are overwritten on insertion.
    size_t room = bytes < sizeof(ListEntry) ? sizeof(ListEntry) : bytes;
    ListEntry *ring = ringOf(list);
    for (ListEntry *e = ring->forw; e != ring; e = e->forw) {
        auto *entry = static_cast<ListEntry *>(malloc(room));
        if (entry != nullptr)
            memcpy(entry, e, bytes);
        listInsertEntryBefore(copy, ringOf(copy), entry); // a failed copy is reported there
    }
    return copy;
}

// qsort hands compare pointers to the slots, so each argument must be dereferenced once to reach
// the ListEntry. Entries that compare equal may change order. Observers see all entries leave and
// then enter again.
int listSort(ListHead *list, int (*compare)(const void *, const void *))
{
    if (list == nullptr || compare == nullptr)
        return -1;
    ListEntry *ring = ringOf(list);
    size_t n = 0;
    for (ListEntry *e = ring->forw; e != ring; e = e->forw)
        n++;
    if (n == 0)
        return 0;
    // Allocated before the ring is touched, so a failure leaves the list as it was.
    auto **slots = static_cast<ListEntry **>(malloc(n * sizeof(ListEntry *)));
    if (slots == nullptr)
        return -1;
    size_t i = 0;
    for (ListEntry *e = ring->forw; e != ring; e = e->forw)
        slots[i++] = e;
    qsort(slots, n, sizeof(ListEntry *), compare);
    listRemoveAllEntries(list);
    for (i = 0; i < n; i++)
        insertBefore(list, ring, slots[i]);
    free(slots);
    return 0;
}

// The vector's size is not known here: the caller must provide room for numEnts pointers, or for
// whatever store writes. Slots follow the walk, so A, B, C taken backward puts C at index 0.
int list2Vector(ListHead *list, int flags, void *vector, ListEntryStore store)
{
    if (list == nullptr || (store == nullptr && vector == nullptr)) {
        nullArg("list2Vector", list == nullptr ? "list" : "vector");
        return -1;
    }
    return visitEntries(list, flags, [&](ListEntry *e, int i) {
        if (store != nullptr)
            store(vector, i, e);
        else
            static_cast<ListEntry **>(vector)[i] = e;
        return true;
    });
}

void listDisplay(ListHead *list, int flags, ListEntryDisplay display, void *arg)
{
    if (list == nullptr || display == nullptr) {
        nullArg("listDisplay", list == nullptr ? "list" : "displayFunc", false);
        return;
    }
    visitEntries(list, flags, [&](ListEntry *e, int) {
        display(e, arg);
        return true;
    });
}

void listCat(ListHead *list, int flags, char *buffer, int bufferSize, ListEntryText text, void *arg)
{
    static const char op[] = "listCat";
    if (list == nullptr || text == nullptr || buffer == nullptr) {
        nullArg(op, list == nullptr ? "list" : text == nullptr ? "catFunc" : "buffer", false);
        return;
    }
    if (bufferSize < 1) {
        qz_logMsg(LOG_ERR, "%s: the provided buffer is not big enough", op);
        return;
    }
    buffer[0] = '\0';
    size_t used = 0;
    // One byte is kept for the terminator. With bufferSize 8, room is 7: "abc" and "defg" fill it,
    // and a further "h" is refused.
    size_t room = static_cast<size_t>(bufferSize) - 1;
    visitEntries(list, flags, [&](ListEntry *e, int) {
        const char *piece = text(e, arg);
        if (piece == nullptr) {
            qz_logMsg(LOG_ERR, "%s: catFunc returned NULL string", op);
            return true;
        }
        size_t len = strlen(piece);
        // used never exceeds room, so the subtraction cannot wrap. A piece that does not fit is
        // left out whole and ends the walk.
        if (len > room - used) {
            qz_logMsg(LOG_ERR, "%s: the provided buffer is not big enough", op);
            return false;
        }
        memcpy(buffer + used, piece, len + 1);
        used += len;
        return true;
    });
}

void listDump(ListHead *list)
{
    static const char op[] = "listDump";
    ListIterator iter{};
    // Attaching comes before the trace test, so a null list is reported even with tracing off.
    if (listIteratorAttach(&iter, list) < 0 || !traceOn())
        return;
    qz_logMsg(LOG_DEBUG, "%s: Attaching iterator to the list <%s> numEnts=%d", op, list->name,
              list->numEnts);
    for (ListEntry *e = listIteratorGetCurEntry(&iter); e != nullptr; listIteratorNext(&iter, &e))
        qz_logMsg(LOG_DEBUG, "%s: Entry=<%p> is in list=<%s>", op, static_cast<void *>(e),
                  list->name);
}

int listNotifyObservers(ListHead *list, ListEvent *event)
{
    static const char op[] = "listNotifyObservers";
    if (list == nullptr || event == nullptr) {
        nullArg(op, list == nullptr ? "list" : "event");
        return -1;
    }
    if (list->observers == nullptr)
        return 0;
    ListEntry *ring = ringOf(list->observers);
    // next is taken before the callbacks, so a handler may detach or destroy its own observer, but
    // must not destroy the following one.
    for (ListEntry *e = ring->forw, *next; e != ring; e = next) {
        next = e->forw;
        auto *observer = reinterpret_cast<ListObserver *>(e);
        if (traceOn())
            qz_logMsg(LOG_DEBUG3, "%s: Notifying observer \"%s\" of the event <%d>", op,
                      observer->name, event->type);
        if (observer->filter != nullptr && observer->filter(observer->extra, event) == 0)
            continue;
        if (event->type == LIST_EV_ENTER) {
            if (observer->enterHandler != nullptr)
                observer->enterHandler(list, observer->extra, event);
        } else if (event->type == LIST_EV_LEAVE) {
            if (observer->leaveHandler != nullptr)
                observer->leaveHandler(list, observer->extra, event);
        } else {
            qz_logMsg(LOG_ERR, "%s: invalide event type (%d)", op, event->type);
            listerrno = LIST_ERR_BADARG;
            return -1;
        }
    }
    return 0;
}

// After filter come pairs of event type and handler, closed by LIST_EV_END, for example
// LIST_EV_ENTER, onEnter, LIST_EV_END. Without that end va_arg would read past the arguments. A
// type given twice keeps its last handler.
ListObserver *listObserverCreate(const char *name, void *extra, ListEventFilter filter, ...)
{
    static const char op[] = "listObserverCreate";
    auto *observer = static_cast<ListObserver *>(calloc(1, sizeof(ListObserver)));
    if (observer == nullptr) {
        allocFailed(op, "calloc");
        return nullptr;
    }
    observer->name = putstr_(name);
    if (observer->name == nullptr) {
        free(observer);
        allocFailed(op, "putstr_");
        return nullptr;
    }
    observer->extra = extra;
    observer->filter = filter;

    va_list ap;
    va_start(ap, filter);
    for (int type = va_arg(ap, int); type != LIST_EV_END; type = va_arg(ap, int)) {
        if (type != LIST_EV_ENTER && type != LIST_EV_LEAVE) {
            qz_logMsg(LOG_ERR, "%s: invalid event ID (%d) from the invoker", op, type);
            listerrno = LIST_ERR_BADARG;
            va_end(ap);
            listObserverDestroy(observer);
            return nullptr;
        }
        ListEventHandler handler = va_arg(ap, ListEventHandler);
        if (type == LIST_EV_ENTER)
            observer->enterHandler = handler;
        else
            observer->leaveHandler = handler;
    }
    va_end(ap);
    return observer;
}

void listObserverDestroy(ListObserver *observer)
{
    if (observer == nullptr) {
        nullArg("listObserverDestroy", "observer", false);
        return;
    }
    if (observer->list != nullptr) // never leave a freed observer in a subject's list
        listObserverDetach(observer, observer->list);
    free(observer->name);
    free(observer);
}

// On success the list takes over the observer, and listDestroy will free it. Observers are
// notified in the order they were attached.
int listObserverAttach(ListObserver *observer, ListHead *list)
{
    static const char op[] = "listObserverAttach";
    if (list == nullptr || observer == nullptr) {
        nullArg(op, list == nullptr ? "list" : "observer");
        return -1;
    }
    if (!list->allowObservers || list->observers == nullptr) {
        qz_logMsg(LOG_ERR, "%s: list does not accept observers: \"%s\"", op, list->name);
        listerrno = LIST_ERR_NOOBSVR;
        return -1;
    }
    if (observer->list != nullptr) // in at most one observer list
        listObserverDetach(observer, observer->list);
    insertBefore(list->observers, ringOf(list->observers), reinterpret_cast<ListEntry *>(observer));
    observer->list = list;
    return 0;
}

void listObserverDetach(ListObserver *observer, ListHead *list)
{
    if (observer == nullptr || list == nullptr) {
        nullArg("listObserverDetach", observer == nullptr ? "observer" : "list", false);
        return;
    }
    // The list left is the recorded one; the argument is only checked for null.
    ListHead *subject = observer->list;
    if (subject == nullptr || subject->observers == nullptr)
        return;
    listRemoveEntry(subject->observers, reinterpret_cast<ListEntry *>(observer));
    observer->list = nullptr;
}

// Until listIteratorAttach gives it a list, a new iterator yields null and reports the end.
ListIterator *listIteratorCreate(const char *name)
{
    auto *iter = static_cast<ListIterator *>(calloc(1, sizeof(ListIterator)));
    if (iter == nullptr) {
        allocFailed("listIteratorCreate", "calloc");
        return nullptr;
    }
    iter->name = putstr_(name);
    if (iter->name == nullptr) {
        free(iter);
        allocFailed("listIteratorCreate", "putstr_");
        return nullptr;
    }
    return iter;
}

void listIteratorDestroy(ListIterator *iter)
{
    if (iter == nullptr) {
        nullArg("listIteratorDestroy", "iterator", false);
        return;
    }
    free(iter->name);
    free(iter);
}

int listIteratorAttach(ListIterator *iter, ListHead *list)
{
    if (iter == nullptr || list == nullptr) {
        nullArg("listIteratorAttach", iter == nullptr ? "iterator" : "list");
        return -1;
    }
    iter->list = list;
    // For an empty list this is the header, the end position. The list keeps no record of its
    // iterators, so move one on before the entry under it is freed.
    iter->current = ringOf(list)->forw;
    return 0;
}

void listIteratorDetach(ListIterator *iter)
{
    if (iter == nullptr) {
        nullArg("listIteratorDetach", "iterator", false);
        return;
    }
    iter->list = nullptr;
    iter->current = nullptr;
}

ListHead *listIteratorGetSubjectList(ListIterator *iter)
{
    if (iter == nullptr) {
        nullArg("listIteratorGetSubjectList", "iterator");
        return nullptr;
    }
    return iter->list;
}

ListEntry *listIteratorGetCurEntry(ListIterator *iter)
{
    if (iter == nullptr) {
        nullArg("listIteratorGetCurEntry", "iterator");
        return nullptr;
    }
    if (iter->list == nullptr || iter->current == ringOf(iter->list))
        return nullptr;
    return iter->current;
}

// With check set, the list is searched from the front; without it the caller vouches for
// membership. A refused entry leaves the position unchanged.
int listIteratorSetCurEntry(ListIterator *iter, ListEntry *entry, int check)
{
    static const char op[] = "listIteratorSetCurEntry";
    if (iter == nullptr || entry == nullptr) {
        nullArg(op, iter == nullptr ? "iterator" : "entry");
        return -1;
    }
    if (check) {
        if (iter->list == nullptr) { // nothing to look the entry up in
            nullArg(op, "list");
            return -1;
        }
        ListEntry *ring = ringOf(iter->list);
        ListEntry *e = ring->forw;
        while (e != ring && e != entry)
            e = e->forw;
        if (e == ring) {
            qz_logMsg(LOG_ERR, "%s: failed to find the entry in list: %s", op, iter->list->name);
            listerrno = LIST_ERR_BADARG;
            return -1;
        }
    }
    iter->current = entry;
    return 0;
}

void listIteratorNext(ListIterator *iter, ListEntry **entry)
{
    stepIterator("listIteratorNext", iter, entry, true);
}

void listIteratorPrev(ListIterator *iter, ListEntry **entry)
{
    stepIterator("listIteratorPrev", iter, entry, false);
}

int listIteratorIsEndOfList(ListIterator *iter)
{
    if (iter == nullptr) {
        nullArg("listIteratorIsEndOfList", "iterator");
        return 1;
    }
    if (iter->list == nullptr) // a detached iterator has nothing left to visit
        return 1;
    return iter->current == ringOf(iter->list) ? 1 : 0;
}

// Codes 0 to 4 have a text; 5 gives "Unknown error number 5". That text sits in one static buffer,
// which the next unknown code overwrites.
const char *listStrError(int errnum)
{
    static char unknown[64];
    if (errnum < 0 || errnum >= numListErrTexts) {
        snprintf(unknown, sizeof unknown, "Unknown error number %d", errnum);
        return unknown;
    }
    return listErrTexts[errnum];
}

void listPerror(const char *text)
{
    // Goes to the standard error stream by design, like perror.
    if (text != nullptr)
        fprintf(stderr, "%s: %s\n", text, listStrError(listerrno));
    else
        fprintf(stderr, "%s\n", listStrError(listerrno));
}

// Bare linking, without count or observers. pos->back must be read before it is overwritten: to
// put X between A and B, X gets its links first, then A.forw and B.back turn to X.
void listLinkBefore(ListEntry *pos, ListEntry *entry)
{
    if (pos == nullptr || entry == nullptr)
        return;
    entry->forw = pos;
    entry->back = pos->back;
    pos->back->forw = entry;
    pos->back = entry;
}

// The entry keeps its own links to its old neighbours. Call this once per linking, since a second
// call would rewrite those neighbours again.
void listUnlink(ListEntry *entry)
{
    if (entry == nullptr || entry->forw == nullptr || entry->back == nullptr)
        return;
    entry->back->forw = entry->forw;
    entry->forw->back = entry->back;
}

// Unlike listCreate it gives no name, and a failed allocation sets neither log nor listerrno.
ListHead *listNewRing(void)
{
    auto *head = static_cast<ListHead *>(calloc(1, sizeof(ListHead)));
    if (head == nullptr)
        return nullptr;
    ringOf(head)->forw = ringOf(head);
    ringOf(head)->back = ringOf(head);
    return head;
}

// Prepares a header in storage the caller owns. Whatever it held is dropped without being freed,
// so use it only on a header not in use. listDestroy also frees the header, so it suits only heap
// ones.
int listInit(ListHead *list)
{
    if (list == nullptr)
        return -1;
    ringOf(list)->forw = ringOf(list);
    ringOf(list)->back = ringOf(list);
    list->name = nullptr;
    list->numEnts = 0;
    list->allowObservers = 0;
    list->observers = nullptr;
    return 0;
}

} // extern "C"
