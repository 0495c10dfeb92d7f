/* Circular doubly linked lists with a counted, named head. The head is itself a member of the
 * ring: an empty list's forw and back point at the head. A caller's element structure begins
 * with a dlistElem. */
#ifndef QZ_ORCH_DLIST_H
#define QZ_ORCH_DLIST_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct dlistElem {
    struct dlistElem *forw;
    struct dlistElem *back;
} dlistElem;

typedef struct dlist {
    dlistElem ring; /* forw: first element, back: last element */
    int count;
    char *name;
} dlist;

/* compare(new element, listed element, argument) <= 0 places the new one in front. */
typedef int (*dlistCompare)(void *element, void *listed, void *arg);
typedef void (*dlistElemFree)(void *element);

/* Null (vemerrno 2) when out of memory; a null name is taken as empty. */
dlist *dlistCreate(const char *name);
/* The new count, or -1 for a null argument. */
int dlistInsertBefore(dlist *head, dlistElem *e, dlistElem *e2);
int dlistAppend(dlist *head, dlistElem *e);
int dlistPush(dlist *head, dlistElem *e);
dlistElem *dlistRemove(dlist *head, dlistElem *e);
dlistElem *dlistPopTail(dlist *head);
dlistElem *dlistPopHead(dlist *head);
void dlistDestroy(dlist *head, dlistElemFree freeElem);
int dlistInsertSorted(dlist *head, dlistElem *e, void *arg, dlistCompare compare);

QZ_END_DECLS

#endif
