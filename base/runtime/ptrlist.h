/* The pointer list: a circular list of untyped data pointers in nodes of its own, with a
 * compare and a data-free function fixed at creation; failures through qzerrno. */
#ifndef QZ_RUNTIME_PTRLIST_H
#define QZ_RUNTIME_PTRLIST_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct PtrListNode {
    struct PtrListNode *next;
    struct PtrListNode *prev;
    void *data;
} PtrListNode;

/* 0 when the data matches the key. ptrListSort_ passes two nodes instead. */
typedef int (*PtrListCompare)(void *key, void *data, int hint);
typedef void (*PtrListFreeData)(void *data);

typedef struct PtrList {
    PtrListNode *sentinel;
    PtrListCompare compare;
    PtrListFreeData freeData;
} PtrList;

int ptrListCreate_(PtrList **list, PtrListCompare compare, PtrListFreeData freeData);
int ptrListCreateRaw_(PtrList **list, PtrListCompare compare, PtrListFreeData freeData);
int ptrListAppend_(void *data, PtrList *list);
int ptrListPrepend_(void *data, PtrList *list);
PtrListNode *ptrListPopNode_(PtrList *list);
int ptrListPop_(PtrList *list, void **data);
void ptrListUnlinkNode_(PtrListNode *node);
void ptrListFreeNode_(PtrListNode *node, PtrList *list);
void ptrListClear_(PtrList *list);
void ptrListDestroy_(PtrList *list);
void *ptrListNth_(int n, PtrList *list);
PtrListNode *ptrListFindNode_(int hint, void *key, PtrList *list);
PtrListNode *ptrListRemoveMatch_(void *key, PtrList *list);
void ptrListForEach_(PtrList *list, void (*func)(void *data, void *user), void *user);
/* test takes a node out of the source when it returns non-zero; the node is then its own. */
void ptrListPartition_(PtrList *dst, PtrList *src, int (*test)(PtrListNode *node, PtrList *dst));
void ptrListSort_(PtrList *list, int hint);

/* Link a node at the back or the front; 0, or -1 with qzerrno 2 without a sentinel. */
int ptrListLinkBack_(PtrList *list, PtrListNode *node);
int ptrListLinkFront_(PtrList *list, PtrListNode *node);

QZ_END_DECLS

#endif
