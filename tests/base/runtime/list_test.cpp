// The list library: ring order, observers, iterators, bulk moves, formatting and listerrno.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/list.h"
#include "logsink_fixture.h"

namespace
{

// Exercises the list library on rings of small heap records, checking order, link consistency,
// entry counts, return values, error codes and log text. Tests build a list with makeList, act on
// it, then read it back through contents, which walks the ring in both directions. Observer tests
// route events through filterOut and record into a Watch, so event order and the count at each
// event can be compared as plain data. The shared listerrno is zeroed around each test, and
// observers have to be allowed on a list before one can be attached.
struct Rec {
    // Must stay the first member: valueOf casts a ListEntry pointer straight to Rec, which holds
    // only while the link sits at offset zero.
    ListEntry link;
    int value;
};

ListEntry *newRec(int value)
{
    // Zeroed memory gives the entry null links and no stray data until it is inserted. It comes
    // from the C allocator, so tests that take an entry back release it with free.
    auto *r = static_cast<Rec *>(calloc(1, sizeof(Rec)));
    r->value = value;
    return &r->link;
}

int valueOf(ListEntry *e)
{
    return reinterpret_cast<Rec *>(e)->value;
}

ListHead *makeList(const char *name, std::vector<int> values)
{
    ListHead *list = listCreate(name);
    // Appending at the back keeps the vector's order, so {1, 2, 3} reads 1, 2, 3 from the front.
    for (int v : values)
        listInsertEntryAtBack(list, newRec(v));
    return list;
}

// Values front to back along forw, checked against the back links and numEnts.
std::vector<int> contents(ListHead *list)
{
    std::vector<int> forward, backward;
    // The header takes part in the ring as a node of its own, so a walk ends on coming back to it
    // rather than on null. In an empty list the header points to itself and neither loop runs.
    auto *ring = reinterpret_cast<ListEntry *>(list);
    for (ListEntry *e = ring->forw; e != ring; e = e->forw)
        forward.push_back(valueOf(e));
    // Walks from the back but puts each value in front of the earlier ones, so visiting 3, 2, 1
    // also yields {1, 2, 3} and can be compared with the forward walk directly.
    for (ListEntry *e = ring->back; e != ring; e = e->back)
        backward.insert(backward.begin(), valueOf(e));
    // A mismatch is recorded without stopping, so the caller's own comparison of the returned
    // values still runs.
    EXPECT_EQ(forward, backward) << "back links disagree with forw links";
    EXPECT_EQ(list->numEnts, static_cast<int>(forward.size()));
    return forward;
}

// What an observer saw: event type, entry value (-1 for NULL) and numEnts at that moment.
struct Seen {
    int type;
    int value;
    // Read while the callback runs, which is what lets a test tell whether an event came before or
    // after the count was updated.
    int count;
    bool operator==(const Seen &o) const
    {
        return type == o.type && value == o.value && count == o.count;
    }
};

// The context handed to an observer as its extra pointer. Several observers may share one Watch,
// and their events then land in the same vector in the order they were called.
struct Watch {
    std::vector<Seen> seen;
    // The default -1 equals neither the enter nor the leave event, so both get through until a
    // test sets it.
    int skipType = -1; // the filter turns this event type away
};

// Bulk moves report a null entry, so the entry is tested before its value is read; -1 stands for
// it in the expected lists.
void record(ListHead *list, void *extra, ListEvent *ev)
{
    static_cast<Watch *>(extra)->seen.push_back(
        {ev->type, ev->entry != nullptr ? valueOf(ev->entry) : -1, list->numEnts});
}

int filterOut(void *extra, ListEvent *ev)
{
    // A nonzero answer lets the event through to the callback; 0 drops it for this observer.
    return ev->type != static_cast<Watch *>(extra)->skipType;
}

ListObserver *watcher(Watch *w, const char *name = "watch")
{
    // Event types and callbacks come in pairs in a variable argument list, so LIST_EV_END has to
    // close it. The Watch is passed by pointer and must outlive the observer's last event.
    return listObserverCreate(name, w, filterOut, LIST_EV_ENTER, record, LIST_EV_LEAVE, record,
                              LIST_EV_END);
}

class ListTest : public LogSinkTest
{
  protected:
    void SetUp() override
    {
        LogSinkTest::SetUp();
        // Zeroed so that a test expecting no error cannot fail on a code left by an earlier one.
        listerrno = 0;
    }
    void TearDown() override
    {
        listerrno = 0;
        LogSinkTest::TearDown();
    }
};

// Starting from {2}, the steps give 1 2, then 1 2 5, then 1 2 3 5, then 1 2 3 4 5; the last two
// use the header as neighbour to put 6 at the back and 0 at the front.
TEST_F(ListTest, InsertPositionsKeepTheRing)
{
    ListHead *list = makeList("l", {2});
    // The pointer stays usable through the later insertions because they relink entries and do not
    // move them in memory.
    ListEntry *two = listGetFrontEntry(list);
    listInsertEntryAtHead(list, newRec(1));
    listInsertEntryAtBack(list, newRec(5));
    listInsertEntryBehind(list, two, newRec(3));
    listInsertEntryBefore(list, listGetBackEntry(list), newRec(4));
    // The header as successor or predecessor means the back or the front.
    listInsertEntryBefore(list, reinterpret_cast<ListEntry *>(list), newRec(6));
    listInsertEntryBehind(list, reinterpret_cast<ListEntry *>(list), newRec(0));
    EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_STREQ(list->name, "l");
    listDestroy(list, nullptr);
}

// A null result here means "nothing there" and leaves listerrno at 0, whereas a null list gives
// the same result with listerrno set to 1. Callers have to look at the code to tell the two apart.
TEST_F(ListTest, EmptyListHasNoFrontOrBackAndNoError)
{
    ListHead *list = listCreate(nullptr);
    // A list created without a name gets an empty string, so the name can be compared or printed
    // without a null check.
    EXPECT_STREQ(list->name, "");
    EXPECT_EQ(listGetFrontEntry(list), nullptr);
    EXPECT_EQ(listGetBackEntry(list), nullptr);
    EXPECT_EQ(listerrno, 0);
    listDestroy(list, nullptr);
}

// Events are sent before the list changes: inserting 1 into a list that holds only 7 is reported
// with count 1, and removing it from three entries is reported with count 3.
TEST_F(ListTest, ObserversHearEveryChangeBeforeTheCountMoves)
{
    ListHead *list = listCreate("subject");
    // Stops the test on failure, since attaching is refused on a list that has not allowed
    // observers.
    ASSERT_EQ(listAllowObservers(list), 0);
    EXPECT_EQ(listAllowObservers(list), 0); // a second call changes nothing
    listInsertEntryAtBack(list, newRec(7)); // allowed, none attached: nobody to tell
    Watch w;
    ListObserver *obs = watcher(&w);
    ASSERT_EQ(listObserverAttach(obs, list), 0);
    EXPECT_EQ(obs->list, list);

    ListEntry *e1 = newRec(1);
    listInsertEntryAtBack(list, e1);
    listInsertEntryAtHead(list, newRec(2));
    listRemoveEntry(list, e1);
    // Removal only unlinks the entry; the memory still belongs to the caller, who frees it here.
    free(e1);
    ListHead *more = makeList("more", {8, 9});
    // A bulk move sends one enter event with a null entry for the whole batch. Two entries arrive
    // here, yet the observer sees a single event with count 2.
    listMoveAllToBack(list, more);
    ListHead *other = makeList("other", {4});
    // Goes in behind the front entry, turning 2 7 8 9 into 2 4 7 8 9. Its event shows count 4,
    // after the two moved entries were added.
    listInsertListAfter(list, listGetFrontEntry(list), other);

    std::vector<Seen> want = {
        {LIST_EV_ENTER, 1, 1},  {LIST_EV_ENTER, 2, 2},  {LIST_EV_LEAVE, 1, 3},
        {LIST_EV_ENTER, -1, 2}, {LIST_EV_ENTER, -1, 4},
    };
    EXPECT_EQ(w.seen, want);
    EXPECT_EQ(contents(list), (std::vector<int>{2, 4, 7, 8, 9}));
    // A moved-from list is left empty but intact, so its header can still be examined and has to
    // be destroyed later.
    EXPECT_EQ(contents(more), std::vector<int>{});
    EXPECT_EQ(contents(other), std::vector<int>{});

    // A filter that turns leave events away skips those only.
    w.seen.clear();
    w.skipType = LIST_EV_LEAVE;
    // Takes out 9 and puts the same entry back. The leave is filtered away, but the removal has
    // already brought the count from 5 to 4, which the enter event then shows.
    ListEntry *back = listGetBackEntry(list);
    listRemoveEntry(list, back);
    listInsertEntryAtBack(list, back);
    EXPECT_EQ(w.seen, (std::vector<Seen>{{LIST_EV_ENTER, 9, 4}}));

    // Detached, the observer hears nothing more.
    listObserverDetach(obs, list);
    // Detaching clears the back pointer, so the observer no longer refers to a list that may be
    // destroyed before it.
    EXPECT_EQ(obs->list, nullptr);
    w.seen.clear();
    listInsertEntryAtBack(list, newRec(10));
    EXPECT_TRUE(w.seen.empty());
    // A detached observer no longer goes away with the list, so the test destroys it itself.
    listObserverDestroy(obs);

    listDestroy(more, nullptr);
    listDestroy(other, nullptr);
    listDestroy(list, nullptr);
}

// Entries leave one at a time from the front. Both observers hear about 1 while the count is 2,
// then both hear about 2 while it is 1.
TEST_F(ListTest, DestroyTellsLeavesFreesEntriesAndItsObservers)
{
    ListHead *list = makeList("doomed", {1, 2});
    listAllowObservers(list);
    Watch w;
    // The observer pointer is not kept, because an attached observer is released together with the
    // list.
    listObserverAttach(watcher(&w, "a"), list);
    listObserverAttach(watcher(&w, "b"), list);
    // Static because the callback has to convert to a plain function pointer and so cannot capture
    // a local. It is cleared before use in case the test is run more than once in a process.
    static std::vector<int> freed;
    freed.clear();
    listDestroy(list, [](ListEntry *e) {
        // The value has to be copied out before the entry is freed on the next line.
        freed.push_back(valueOf(e));
        free(e);
    });
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    // Both observers hear each leave; the observers themselves are freed (the leak checker sees).
    EXPECT_EQ(w.seen, (std::vector<Seen>{{LIST_EV_LEAVE, 1, 2},
                                         {LIST_EV_LEAVE, 1, 2},
                                         {LIST_EV_LEAVE, 2, 1},
                                         {LIST_EV_LEAVE, 2, 1}}));
}

// Without a prior listAllowObservers call the attach fails with listerrno 3, the code whose text
// is "Permission denied for attaching observers".
TEST_F(ListTest, ObserverAttachNeedsAllowedObservers)
{
    ListHead *list = listCreate("closed list");
    Watch w;
    ListObserver *obs = watcher(&w);
    EXPECT_EQ(listObserverAttach(obs, list), -1);
    EXPECT_EQ(listerrno, 3);
    EXPECT_NE(logged().find("listObserverAttach: list does not accept observers: \"closed list\""),
              std::string::npos)
        << logged();
    // The failed attach leaves no link behind, so the observer still belongs to the test and is
    // destroyed separately from the list.
    EXPECT_EQ(obs->list, nullptr);
    listObserverDestroy(obs);
    listDestroy(list, nullptr);
}

// An observer sits on one list at a time. Attaching it to the second list moves the counts from 1
// and 0 to 0 and 1, and destroying it brings the second back to 0.
TEST_F(ListTest, ObserverReattachMovesItAndDestroyDetaches)
{
    ListHead *a = listCreate("a");
    ListHead *b = listCreate("b");
    listAllowObservers(a);
    listAllowObservers(b);
    Watch w;
    ListObserver *obs = watcher(&w);
    listObserverAttach(obs, a);
    listObserverAttach(obs, b); // leaves a's observer list
    EXPECT_EQ(a->observers->numEnts, 0);
    EXPECT_EQ(b->observers->numEnts, 1);
    listObserverDestroy(obs); // still attached: taken out first
    EXPECT_EQ(b->observers->numEnts, 0);
    listInsertEntryAtBack(b, newRec(1)); // nothing dangling to tell
    listDestroy(a, nullptr);
    listDestroy(b, nullptr);
}

// The first event and callback pair is valid and the second names event 7, so the refusal shows
// that later pairs are checked too. No observer is returned, which leaves nothing to destroy.
TEST_F(ListTest, ObserverCreateRefusesUnknownEvent)
{
    Watch w;
    EXPECT_EQ(listObserverCreate("bad", &w, nullptr, LIST_EV_ENTER, record, 7, record, LIST_EV_END),
              nullptr);
    EXPECT_EQ(listerrno, 1);
    EXPECT_NE(logged().find("listObserverCreate: invalid event ID (7) from the invoker"),
              std::string::npos);
}

// The invalid event must reach neither observer. After one bad and one good notification each
// Watch holds exactly one record, which can only come from the good one.
TEST_F(ListTest, NotifyStopsAtAnInvalidEventType)
{
    ListHead *list = listCreate("l");
    listAllowObservers(list);
    Watch w1, w2;
    listObserverAttach(watcher(&w1, "first"), list);
    listObserverAttach(watcher(&w2, "second"), list);
    // The filter would let type 5 through, as it differs from the default -1, so it is the
    // library's own check that holds this event back.
    ListEvent bad{5, nullptr};
    EXPECT_EQ(listNotifyObservers(list, &bad), -1);
    EXPECT_EQ(listerrno, 1);
    EXPECT_NE(logged().find("listNotifyObservers: invalide event type (5)"), std::string::npos);
    // A null entry is allowed in a valid event, and record stores it as -1.
    ListEvent good{LIST_EV_ENTER, nullptr};
    EXPECT_EQ(listNotifyObservers(list, &good), 0);
    EXPECT_EQ(w1.seen.size(), 1u);
    EXPECT_EQ(w2.seen.size(), 1u);
    listDestroy(list, nullptr);
}

// The end is a position of its own between back and front, reached from either direction, and
// stepping on from it goes round the ring.
TEST_F(ListTest, IteratorWalksBothWaysAndWrapsAround)
{
    ListHead *list = makeList("l", {1, 2, 3});
    ListIterator *it = listIteratorCreate("it");
    ASSERT_EQ(listIteratorAttach(it, list), 0);
    EXPECT_EQ(listIteratorGetSubjectList(it), list);

    std::vector<int> fwd;
    // The loop asks the iterator for the end instead of testing the entry. The step writes the new
    // current entry into e, so the body sees 1, 2 and 3 before the end is reported.
    for (ListEntry *e = listIteratorGetCurEntry(it); !listIteratorIsEndOfList(it);
         listIteratorNext(it, &e))
        fwd.push_back(valueOf(e));
    EXPECT_EQ(fwd, (std::vector<int>{1, 2, 3}));

    // From the end, one more step comes round to the front again.
    ListEntry *e = nullptr;
    listIteratorNext(it, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(valueOf(e), 1);

    std::vector<int> back;
    // The last argument, 1, asks for a check that the entry belongs to the attached list before
    // the iterator moves there.
    listIteratorSetCurEntry(it, listGetBackEntry(list), 1);
    // Going backward, the loop ends on the null that listIteratorPrev stores when it steps past
    // the front entry.
    for (e = listIteratorGetCurEntry(it); e != nullptr; listIteratorPrev(it, &e))
        back.push_back(valueOf(e));
    EXPECT_EQ(back, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(listIteratorIsEndOfList(it), 1);
    EXPECT_EQ(listIteratorGetCurEntry(it), nullptr);

    listIteratorDetach(it);
    // A detached iterator has no subject and still answers 1 to the end test, so a loop guarded by
    // that test would not start.
    EXPECT_EQ(listIteratorGetSubjectList(it), nullptr);
    EXPECT_EQ(listIteratorIsEndOfList(it), 1);
    listIteratorDestroy(it);
    listDestroy(list, nullptr);
}

// Attaching puts the iterator at the front, and with no entries that is already the end, so a
// normal loop body would not run at all.
TEST_F(ListTest, IteratorOnEmptyListStandsAtTheEnd)
{
    ListHead *list = listCreate("empty");
    // An iterator may also live on the stack, zero-initialised and then attached; this one is not
    // passed to listIteratorDestroy.
    ListIterator it{};
    listIteratorAttach(&it, list);
    EXPECT_EQ(listIteratorIsEndOfList(&it), 1);
    EXPECT_EQ(listIteratorGetCurEntry(&it), nullptr);
    listDestroy(list, nullptr);
}

// With the check on, an entry from another list is refused and the iterator keeps its place. With
// it off, the same entry is accepted and keeping it meaningful is up to the caller.
TEST_F(ListTest, CheckedSetCurEntryRefusesForeignEntries)
{
    ListHead *list = makeList("mine", {1, 2});
    ListHead *empty = listCreate("void");
    ListHead *other = makeList("theirs", {9});
    ListIterator it{};
    listIteratorAttach(&it, list);
    ListEntry *second = listGetBackEntry(list);
    EXPECT_EQ(listIteratorSetCurEntry(&it, second, 1), 0);
    EXPECT_EQ(listIteratorGetCurEntry(&it), second);

    EXPECT_EQ(listIteratorSetCurEntry(&it, listGetFrontEntry(other), 1), -1);
    EXPECT_EQ(listerrno, 1);
    EXPECT_NE(logged().find("listIteratorSetCurEntry: failed to find the entry in list: mine"),
              std::string::npos);
    EXPECT_EQ(listIteratorGetCurEntry(&it), second); // kept where it was

    // No entry can belong to an empty list, so a checked set fails here even for an entry that is
    // valid elsewhere.
    ListIterator onEmpty{};
    listIteratorAttach(&onEmpty, empty);
    EXPECT_EQ(listIteratorSetCurEntry(&onEmpty, second, 1), -1);
    // Without the check, anything goes.
    EXPECT_EQ(listIteratorSetCurEntry(&it, listGetFrontEntry(other), 0), 0);
    listDestroy(list, nullptr);
    listDestroy(empty, nullptr);
    listDestroy(other, nullptr);
}

// Both bulk operations relink whole chains and leave the source empty. A refused call returns -1
// and leaves the lists as they were.
TEST_F(ListTest, BulkMoves)
{
    // Into an empty list1, listMoveAllToBack moves everything.
    ListHead *to = listCreate("to");
    ListHead *from = makeList("from", {1, 2});
    EXPECT_EQ(listMoveAllToBack(to, from), 0);
    EXPECT_EQ(contents(to), (std::vector<int>{1, 2}));
    EXPECT_EQ(contents(from), std::vector<int>{});
    EXPECT_EQ(listMoveAllToBack(to, from), 0); // an empty list2 changes nothing
    EXPECT_EQ(contents(to), (std::vector<int>{1, 2}));

    // listInsertListAfter refuses an empty list1 and otherwise inserts behind pred.
    ListHead *empty = listCreate("empty");
    ListHead *mid = makeList("mid", {5, 6});
    EXPECT_EQ(listInsertListAfter(empty, reinterpret_cast<ListEntry *>(empty), mid), -1);
    EXPECT_NE(
        logged().find("listInsertListAfter: expected a non-null list1 empty but got a null one"),
        std::string::npos);
    // The refusal comes before anything is unlinked, so the source still holds both entries and
    // can be used in the next call.
    EXPECT_EQ(contents(mid), (std::vector<int>{5, 6}));
    EXPECT_EQ(listInsertListAfter(to, listGetFrontEntry(to), mid), 0);
    EXPECT_EQ(contents(to), (std::vector<int>{1, 5, 6, 2}));
    EXPECT_EQ(contents(mid), std::vector<int>{});

    EXPECT_EQ(listMoveAllToBack(to, to), -1); // a ring is not spliced into itself
    EXPECT_EQ(contents(to), (std::vector<int>{1, 5, 6, 2}));
    // Emptied or not, every one of the four headers was created separately and needs its own
    // destroy call.
    for (ListHead *l : {to, from, empty, mid})
        listDestroy(l, nullptr);
}

TEST_F(ListTest, RemoveEntries)
{
    ListHead *list = makeList("l", {1, 2, 3});
    // A record that was not linked anywhere, with both links null. Removing it returns 0, and
    // contents then confirms that the count did not drop.
    Rec loose{{nullptr, nullptr}, 9};
    EXPECT_EQ(listRemoveEntry(list, &loose.link), 0); // NULL links: ignored
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 3}));

    ListEntry *mid = listGetFrontEntry(list)->forw;
    ListEntry *keepForw = mid->forw;
    listRemoveEntry(list, mid);
    // A removed entry thus still holds non-null links to its former neighbours, unlike the loose
    // record above.
    EXPECT_EQ(mid->forw, keepForw); // its own links are left alone
    free(mid);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 3}));

    // The pointers are saved first because listRemoveAllEntries unlinks the entries without
    // freeing them, and afterwards the list offers no way to reach them.
    std::vector<ListEntry *> kept = {listGetFrontEntry(list), listGetBackEntry(list)};
    listRemoveAllEntries(list);
    EXPECT_EQ(contents(list), std::vector<int>{});
    for (ListEntry *e : kept)
        free(e);
    listDestroy(list, nullptr);
}

// The comparison must return exactly 1 to count as a match; another nonzero answer is treated as
// unequal.
TEST_F(ListTest, SearchMatchesOnlyAnEqualityOfOne)
{
    ListHead *list = makeList("l", {1, 2, 3, 2});
    auto equal = [](void *entry, void *subject, int hint) {
        if (valueOf(static_cast<ListEntry *>(entry)) != *static_cast<int *>(subject))
            return 0;
        return hint; // the caller's hint decides what "equal" answers
    };
    int two = 2;
    ListEntry *hit = listSearchEntry(list, &two, equal, 1);
    ASSERT_NE(hit, nullptr);
    // Value 2 stands at the second and fourth places, and the search stops at the second.
    EXPECT_EQ(hit, listGetFrontEntry(list)->forw); // the first from the front
    // With hint 2 the same entries answer 2, so the search runs through the list and finds
    // nothing.
    EXPECT_EQ(listSearchEntry(list, &two, equal, 2), nullptr);
    int four = 4;
    EXPECT_EQ(listSearchEntry(list, &four, equal, 1), nullptr);
    listDestroy(list, nullptr);
}

// The copy has its own entries and takes over the name and order, but not the permission to attach
// observers.
TEST_F(ListTest, DupCopiesEntriesInOrder)
{
    ListHead *list = makeList("orig", {3, 1, 2});
    listAllowObservers(list);
    // The size has to cover the whole record, not just the links, or the values would not be
    // carried over.
    ListHead *copy = listDup(list, sizeof(Rec));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "orig");
    EXPECT_EQ(copy->allowObservers, 0);
    EXPECT_EQ(contents(copy), (std::vector<int>{3, 1, 2}));
    EXPECT_NE(listGetFrontEntry(copy), listGetFrontEntry(list));
    // An entry size below the links still gives linkable copies.
    ListHead *tiny = listDup(list, 1);
    ASSERT_NE(tiny, nullptr);
    // Only the count is checked: a copy made for size 1 need not contain the value field, so
    // calling valueOf on it would not be valid.
    EXPECT_EQ(tiny->numEnts, 3);
    listDestroy(tiny, nullptr);
    listDestroy(copy, nullptr);
    listDestroy(list, nullptr);

    EXPECT_EQ(listDup(nullptr, 8), nullptr);
    EXPECT_EQ(listerrno, 1);
    EXPECT_NE(logged().find("listDup: expect a non-NULL list but get a NULL one"),
              std::string::npos);
}

// Sorting empties the list in its old order, with counts 3, 2, 1, and refills it in sorted order,
// with counts 0, 1, 2. An observer therefore hears two events per entry even when an entry ends up
// where it was.
TEST_F(ListTest, SortReordersThroughLeaveAndEnterEvents)
{
    ListHead *list = makeList("l", {3, 1, 2});
    listAllowObservers(list);
    Watch w;
    listObserverAttach(watcher(&w), list);
    // As with qsort, the arguments point to array slots that hold entry pointers, hence the extra
    // dereference. Subtraction cannot overflow with values this small.
    auto byValue = [](const void *a, const void *b) {
        return valueOf(*static_cast<ListEntry *const *>(a)) -
               valueOf(*static_cast<ListEntry *const *>(b));
    };
    EXPECT_EQ(listSort(list, byValue), 0);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 3}));
    std::vector<Seen> want = {{LIST_EV_LEAVE, 3, 3}, {LIST_EV_LEAVE, 1, 2}, {LIST_EV_LEAVE, 2, 1},
                              {LIST_EV_ENTER, 1, 0}, {LIST_EV_ENTER, 2, 1}, {LIST_EV_ENTER, 3, 2}};
    EXPECT_EQ(w.seen, want);

    ListHead *empty = listCreate("e");
    // An empty list counts as sorted and returns 0; a missing list or comparison returns -1.
    EXPECT_EQ(listSort(empty, byValue), 0);
    EXPECT_EQ(listSort(nullptr, byValue), -1);
    EXPECT_EQ(listSort(list, nullptr), -1);
    listDestroy(empty, nullptr);
    listDestroy(list, nullptr);
}

// Flags 0 and 1 visit from the front and 2 visits from the back, while 3 visits the back entry
// alone. Vector filling and display are run on the same table because they have to agree.
TEST_F(ListTest, VectorDisplayAndCatFollowTheDirectionFlags)
{
    ListHead *list = makeList("l", {1, 2, 3});
    struct Case {
        int flags;
        std::vector<int> want;
    } cases[] = {{0, {1, 2, 3}}, {1, {1, 2, 3}}, {2, {3, 2, 1}}, {3, {3}}};
    for (const Case &c : cases) {
        // Cleared for each case, so a slot that was not written shows up as -1 instead of keeping
        // a pointer from the case before.
        ListEntry *slots[3] = {};
        // Without a store function the vector is taken as an array of entry pointers, which needs
        // room for every visited entry.
        ASSERT_EQ(list2Vector(list, c.flags, slots, nullptr), 0);
        std::vector<int> got;
        // Compares as many slots as are expected; for flags 3 that is the first one, so the others
        // are not looked at.
        for (size_t i = 0; i < c.want.size(); i++)
            got.push_back(slots[i] != nullptr ? valueOf(slots[i]) : -1);
        EXPECT_EQ(got, c.want) << "flags " << c.flags;

        std::vector<int> shown;
        listDisplay(
            list, c.flags,
            [](ListEntry *e, void *arg) {
                static_cast<std::vector<int> *>(arg)->push_back(valueOf(e));
            },
            &shown);
        EXPECT_EQ(shown, c.want) << "flags " << c.flags;
    }

    // A store function gets the vector, the position and the entry.
    std::vector<int> stored(3, 0);
    list2Vector(list, 2, &stored, [](void *vec, int i, ListEntry *e) {
        (*static_cast<std::vector<int> *>(vec))[static_cast<size_t>(i)] = valueOf(e) * 10;
    });
    // Positions count from 0 in the order of the visit, so going backward the back entry 3 is
    // stored first, as 30.
    EXPECT_EQ(stored, (std::vector<int>{30, 20, 10}));

    char buf[16];
    auto text = [](ListEntry *e, void *) -> char * {
        // Static so that the text outlives the callback. The next call overwrites it, so each text
        // has to be copied into the buffer before another is asked for.
        static char t[8];
        snprintf(t, sizeof t, "<%d>", valueOf(e));
        return t;
    };
    listCat(list, 2, buf, sizeof buf, text, nullptr);
    EXPECT_STREQ(buf, "<3><2><1>");
    listDestroy(list, nullptr);
}

// A backward visit starts by moving the iterator to the back entry, which is null in an empty
// list. The error therefore comes from listIteratorSetCurEntry and not from list2Vector itself.
TEST_F(ListTest, BackwardVisitOfEmptyListIsAnError)
{
    ListHead *list = listCreate("e");
    // Filled with its own address, a value no list entry has, so any write shows up, even one that
    // stores null.
    ListEntry *slot = reinterpret_cast<ListEntry *>(&slot);
    EXPECT_EQ(list2Vector(list, 2, &slot, nullptr), -1);
    EXPECT_EQ(listerrno, 1);
    EXPECT_EQ(slot, reinterpret_cast<ListEntry *>(&slot)); // nothing written
    EXPECT_NE(
        logged().find("listIteratorSetCurEntry: expected a non-null entry but got a null one"),
        std::string::npos);
    listDestroy(list, nullptr);
}

// A text is appended whole or not at all. Size 4 holds "ab1" and its terminator, size 6 leaves no
// room for "ab3", and size 7 fits both texts exactly.
TEST_F(ListTest, CatStopsWhenTheBufferIsFull)
{
    ListHead *list = makeList("l", {1, 2, 3});
    auto text = [](ListEntry *e, void *) -> char * {
        static char t[8];
        // A null text is logged and skipped, not taken as the end, which is why "ab3" can still
        // follow "ab1".
        if (valueOf(e) == 2)
            return nullptr;
        snprintf(t, sizeof t, "ab%d", valueOf(e));
        return t;
    };
    struct Case {
        int size;
        const char *want;
        bool full;
        bool reachedNull; // the second entry's text is NULL
    } cases[] = {{1, "", true, false},
                 {4, "ab1", true, true},
                 {6, "ab1", true, true},
                 {7, "ab1ab3", false, true}};
    for (const Case &c : cases) {
        // Each size needs an empty log, or a message from the previous size would satisfy the
        // searches below.
        clearLog();
        char buf[16];
        // Filling with a visible character makes a missing terminator show up as trailing x's in
        // the comparison.
        memset(buf, 'x', sizeof buf);
        listCat(list, 1, buf, c.size, text, nullptr);
        EXPECT_STREQ(buf, c.want) << "size " << c.size;
        EXPECT_EQ(logged().find("listCat: the provided buffer is not big enough") !=
                      std::string::npos,
                  c.full)
            << "size " << c.size;
        // With size 1 the first text already fails to fit, so the second entry is not asked for
        // its text.
        EXPECT_EQ(logged().find("listCat: catFunc returned NULL string") != std::string::npos,
                  c.reachedNull)
            << "size " << c.size;
    }
    listDestroy(list, nullptr);
}

// The dump is silent until the LC_TRACE class bit is set, so the first call must leave the log
// empty.
TEST_F(ListTest, DumpLogsEntriesUnderTrace)
{
    ListHead *list = makeList("dumped", {1, 2});
    listDump(list);
    EXPECT_EQ(logged(), "");
    LogClassBits[0] |= LC_TRACE;
    listDump(list);
    EXPECT_NE(logged().find("listDump: Attaching iterator to the list <dumped> numEnts=2"),
              std::string::npos);
    char want[64];
    // Formats the back entry's address with the same conversion as the message. Finding it in the
    // log shows that the dump got as far as the last entry.
    snprintf(want, sizeof want, "listDump: Entry=<%p> is in list=<dumped>",
             static_cast<void *>(listGetBackEntry(list)));
    EXPECT_NE(logged().find(want), std::string::npos) << logged();
    // The dump walks with an iterator, so a null list is reported under the name
    // listIteratorAttach.
    listDump(nullptr);
    EXPECT_NE(logged().find("listIteratorAttach: expected a non-null list but got a null one"),
              std::string::npos);
    listDestroy(list, nullptr);
}

// Each case passes one null argument, and its function checks the return value where there is one.
// The loop then checks the error code and the message, which names the function and the argument.
TEST_F(ListTest, NullArgumentsAreReportedNotFollowed)
{
    ListHead *list = makeList("l", {1});
    ListEntry *e = listGetFrontEntry(list);
    // Starts non-null so that the listIteratorNext case can show that the output is set to null
    // even when the iterator is missing.
    ListEntry *out = e;
    ListIterator it{};
    // Every case logs its message; those marked 1 also set listerrno, the others only log.
    struct Case {
        const char *message;
        int errnoWant;
        // A plain function pointer is enough because the lambdas capture nothing; all they need
        // arrives as parameters.
        bool (*call)(ListHead *, ListEntry *, ListEntry **, ListIterator *);
    } cases[] = {
        {"listAllowObservers: expected a non-null list", 1,
         [](ListHead *, ListEntry *, ListEntry **, ListIterator *) {
             return listAllowObservers(nullptr) == -1;
         }},
        {"listGetFrontEntry: expected a non-null list", 1,
         [](ListHead *, ListEntry *, ListEntry **, ListIterator *) {
             return listGetFrontEntry(nullptr) == nullptr;
         }},
        {"listInsertEntryBefore: expected a non-null successor", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             // A stack record is fine because the call has to fail; if it were linked, the list
             // would keep a pointer to it after the lambda returned.
             Rec r{};
             return listInsertEntryBefore(l, nullptr, &r.link) == -1;
         }},
        {"listInsertEntryBehind: expected a non-null pred", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             Rec r{};
             return listInsertEntryBehind(l, nullptr, &r.link) == -1;
         }},
        {"listInsertEntryAtBack: expected a non-null entry", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listInsertEntryAtBack(l, nullptr) == -1;
         }},
        {"listSearchEntry: expected a non-null equal-op", 1,
         [](ListHead *l, ListEntry *x, ListEntry **, ListIterator *) {
             return listSearchEntry(l, x, nullptr, 0) == nullptr;
         }},
        {"list2Vector: expected a non-null vector", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return list2Vector(l, 1, nullptr, nullptr) == -1;
         }},
        {"listIteratorAttach: expected a non-null iterator", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listIteratorAttach(nullptr, l) == -1;
         }},
        {"listIteratorNext: expected a non-null iterator", 1,
         [](ListHead *, ListEntry *, ListEntry **o, ListIterator *) {
             listIteratorNext(nullptr, o);
             return *o == nullptr;
         }},
        {"listIteratorIsEndOfList: expected a non-null iterator", 1,
         [](ListHead *, ListEntry *, ListEntry **, ListIterator *) {
             // A missing iterator counts as being at the end, so a loop that tests for the end
             // stops.
             return listIteratorIsEndOfList(nullptr) == 1;
         }},
        {"listIteratorSetCurEntry: expected a non-null list", 1,
         [](ListHead *, ListEntry *x, ListEntry **, ListIterator *i) {
             return listIteratorSetCurEntry(i, x, 1) == -1; // detached: nothing to check in
         }},
        {"listObserverAttach: expected a non-null observer", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listObserverAttach(nullptr, l) == -1;
         }},
        {"listNotifyObservers: expected a non-null event", 1,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listNotifyObservers(l, nullptr) == -1;
         }},
        {"listDestroy: expected a non-null list", 0,
         [](ListHead *, ListEntry *, ListEntry **, ListIterator *) {
             listDestroy(nullptr, nullptr);
             // The call returns nothing, so the case passes here and the log and error code checks
             // in the loop decide.
             return true;
         }},
        {"listRemoveEntry: expected a non-null entry", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listRemoveEntry(l, nullptr) == -1;
         }},
        {"listMoveAllToBack: expected a non-null list2", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listMoveAllToBack(l, nullptr) == -1;
         }},
        {"listInsertListAfter: expected a non-null pred", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             return listInsertListAfter(l, nullptr, l) == -1;
         }},
        {"listDisplay: expected a non-null displayFunc", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             listDisplay(l, 1, nullptr, nullptr);
             return true;
         }},
        {"listCat: expected a non-null catFunc", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             char b[4];
             listCat(l, 1, b, 4, nullptr, nullptr);
             return true;
         }},
        {"listObserverDetach: expected a non-null observer", 0,
         [](ListHead *l, ListEntry *, ListEntry **, ListIterator *) {
             listObserverDetach(nullptr, l);
             return true;
         }},
        {"listIteratorDestroy: expected a non-null iterator", 0,
         [](ListHead *, ListEntry *, ListEntry **, ListIterator *) {
             listIteratorDestroy(nullptr);
             return true;
         }},
    };
    for (const Case &c : cases) {
        clearLog();
        // Reset for each case, otherwise a 1 from an earlier case would fail those that expect the
        // code to stay 0.
        listerrno = 0;
        EXPECT_TRUE(c.call(list, e, &out, &it)) << c.message;
        EXPECT_EQ(listerrno, c.errnoWant) << c.message;
        EXPECT_NE(logged().find(c.message), std::string::npos) << c.message << "\n" << logged();
    }
    // After all the refused calls the list must still hold its one entry, with links and count in
    // agreement.
    EXPECT_EQ(contents(list), std::vector<int>{1});
    EXPECT_EQ(listInit(nullptr), -1);
    // The low-level link helpers return nothing, so the check is simply that null arguments do not
    // crash them.
    listLinkBefore(nullptr, e);
    listUnlink(nullptr);
    listDestroy(list, nullptr);
}

// Code 4 has a text of its own as the end marker of the table; numbers outside the table, negative
// ones included, are printed in the message.
TEST_F(ListTest, ErrorTexts)
{
    struct Case {
        int num;
        const char *text;
    } cases[] = {{0, "No Error"},
                 {1, "Bad arguments"},
                 {2, "Memory allocation failed"},
                 {3, "Permission denied for attaching observers"},
                 {4, "Last Error (no error)"},
                 {5, "Unknown error number 5"},
                 {-1, "Unknown error number -1"}};
    for (const Case &c : cases)
        EXPECT_STREQ(listStrError(c.num), c.text);

    listerrno = 3;
    // Capture has to start before the calls that print. Reading the captured text further down
    // also ends the capture.
    testing::internal::CaptureStderr();
    listPerror("attach");
    // Without a prefix the colon and space are dropped too, leaving only the error text.
    listPerror(nullptr);
    listerrno = 42;
    listPerror("odd");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "attach: Permission denied for attaching observers\n"
              "Permission denied for attaching observers\n"
              "odd: Unknown error number 42\n");
}

// Covers the layer below named lists: a ring without a name, entries linked by hand, and a header
// whose storage belongs to the caller.
TEST_F(ListTest, BareRingsAndCallerHeaders)
{
    ListHead *ring = listNewRing();
    ASSERT_NE(ring, nullptr);
    auto *self = reinterpret_cast<ListEntry *>(ring);
    EXPECT_EQ(self->forw, self);
    EXPECT_EQ(self->back, self);
    EXPECT_EQ(ring->numEnts, 0);
    Rec a{{}, 1}, b{{}, 2};
    listLinkBefore(self, &a.link);
    // Linking b before a places it between the header and a, so it becomes the front; unlinking it
    // makes a the front again.
    listLinkBefore(&a.link, &b.link);
    EXPECT_EQ(self->forw, &b.link);
    listUnlink(&b.link);
    EXPECT_EQ(self->forw, &a.link);
    // The ring is released directly with free, since its remaining entry lives on the stack and
    // must not be freed with it.
    free(ring);

    ListHead mine;
    // Filled with junk so that the checks below pass only if listInit really sets the fields and
    // does not rely on zeroed memory.
    memset(&mine, 0xab, sizeof mine);
    EXPECT_EQ(listInit(&mine), 0);
    EXPECT_EQ(listGetFrontEntry(&mine), nullptr);
    EXPECT_EQ(mine.name, nullptr);
    EXPECT_EQ(mine.allowObservers, 0);
    // The record still carries links to the freed ring; insertion overwrites them without reading
    // them as a position.
    listInsertEntryAtBack(&mine, &a.link);
    EXPECT_EQ(mine.numEnts, 1);
}

} // namespace
