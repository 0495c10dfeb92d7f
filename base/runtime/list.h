/* The list library: named circular doubly linked lists of intrusive entries, with iterators,
 * bulk moves, copying, sorting, formatting and observers told of every entry and leave. */
#ifndef QZ_RUNTIME_LIST_H
#define QZ_RUNTIME_LIST_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The two links that open every record kept in a list. */
typedef struct ListEntry {
    struct ListEntry *forw;
    struct ListEntry *back;
} ListEntry;

/* The list header; it is itself the sentinel of the ring. */
typedef struct ListHead {
    ListEntry *forw;
    ListEntry *back;
    char *name;
    int numEnts;
    int allowObservers;
    struct ListHead *observers;
} ListHead;

enum {
    LIST_EV_ENTER = 0,
    LIST_EV_LEAVE = 1,
    LIST_EV_END = 2, /* only ends the handler pairs of listObserverCreate */
};

typedef struct ListEvent {
    int type;
    ListEntry *entry; /* NULL for bulk moves */
} ListEvent;

typedef int (*ListEventFilter)(void *extra, ListEvent *event);
typedef void (*ListEventHandler)(ListHead *list, void *extra, ListEvent *event);

typedef struct ListObserver {
    ListEntry *forw;
    ListEntry *back;
    char *name;
    ListHead *list;
    void *extra;
    ListEventFilter filter;
    ListEventHandler enterHandler;
    ListEventHandler leaveHandler;
} ListObserver;

typedef struct ListIterator {
    char *name;
    ListHead *list;
    ListEntry *current; /* the list header when standing at the end */
} ListIterator;

/* Visiting order of list2Vector, listDisplay and listCat (0 counts as forward). */
#define LIST_TRAVERSE_FORWARD 0x1
#define LIST_TRAVERSE_BACKWARD 0x2

enum {
    LIST_ERR_NOERR = 0,
    LIST_ERR_BADARG = 1,
    LIST_ERR_NOMEM = 2,
    LIST_ERR_NOOBSVR = 3,
    LIST_ERR_LAST = 4,
};

extern int listerrno;

typedef void (*ListEntryFree)(ListEntry *entry);
typedef int (*ListEntryEqual)(void *entry, void *subject, int hint);
typedef void (*ListEntryStore)(void *vector, int index, ListEntry *entry);
typedef void (*ListEntryDisplay)(ListEntry *entry, void *arg);
typedef char *(*ListEntryText)(ListEntry *entry, void *arg);

ListHead *listCreate(const char *name);
void listDestroy(ListHead *list, ListEntryFree freeFunc);
int listAllowObservers(ListHead *list);
ListEntry *listGetFrontEntry(ListHead *list);
ListEntry *listGetBackEntry(ListHead *list);
int listInsertEntryBefore(ListHead *list, ListEntry *succ, ListEntry *entry);
int listInsertEntryBehind(ListHead *list, ListEntry *pred, ListEntry *entry);
int listInsertEntryAtHead(ListHead *list, ListEntry *entry);
int listInsertEntryAtBack(ListHead *list, ListEntry *entry);
int listMoveAllToBack(ListHead *list1, ListHead *list2);
int listInsertListAfter(ListHead *list1, ListEntry *pred, ListHead *list2);
int listRemoveEntry(ListHead *list, ListEntry *entry);
int listRemoveAllEntries(ListHead *list);
ListEntry *listSearchEntry(ListHead *list, void *subject, ListEntryEqual equal, int hint);
ListHead *listDup(ListHead *list, int entrySize);
/* compare receives two pointers to array slots, each holding a ListEntry pointer. */
int listSort(ListHead *list, int (*compare)(const void *, const void *));
int list2Vector(ListHead *list, int flags, void *vector, ListEntryStore store);
void listDisplay(ListHead *list, int flags, ListEntryDisplay display, void *arg);
void listCat(ListHead *list, int flags, char *buffer, int bufferSize, ListEntryText text,
             void *arg);
void listDump(ListHead *list);
int listNotifyObservers(ListHead *list, ListEvent *event);

/* Pairs (int event type, ListEventHandler) follow the filter, ended by LIST_EV_END. */
ListObserver *listObserverCreate(const char *name, void *extra, ListEventFilter filter, ...);
void listObserverDestroy(ListObserver *observer);
int listObserverAttach(ListObserver *observer, ListHead *list);
void listObserverDetach(ListObserver *observer, ListHead *list);

ListIterator *listIteratorCreate(const char *name);
void listIteratorDestroy(ListIterator *iter);
int listIteratorAttach(ListIterator *iter, ListHead *list);
void listIteratorDetach(ListIterator *iter);
ListHead *listIteratorGetSubjectList(ListIterator *iter);
ListEntry *listIteratorGetCurEntry(ListIterator *iter);
int listIteratorSetCurEntry(ListIterator *iter, ListEntry *entry, int check);
void listIteratorNext(ListIterator *iter, ListEntry **entry);
void listIteratorPrev(ListIterator *iter, ListEntry **entry);
int listIteratorIsEndOfList(ListIterator *iter);

const char *listStrError(int errnum);
void listPerror(const char *text);

/* Ring primitives without checks beyond ignoring NULL. */
void listLinkBefore(ListEntry *pos, ListEntry *entry);
void listUnlink(ListEntry *entry);
ListHead *listNewRing(void);
int listInit(ListHead *list);

QZ_END_DECLS

#endif
