/* Singly linked lists whose heads and nodes come from one process-wide pool. The head keeps
 * the count, the first node (next) and the last node (ptr). Data pointers are never null. */
#ifndef QZ_ORCH_LINK_H
#define QZ_ORCH_LINK_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct link_t {
    int count;           /* head only */
    void *ptr;           /* node: the caller's data; head: the last node */
    struct link_t *next; /* node: the following node; head: the first node */
} link_t;

typedef struct linkIter {
    link_t *pos;
} linkIter;

/* compare(new data, listed data, argument) <= 0 places the new data in front. */
typedef int (*linkCompare)(void *data, void *listed, void *arg);

/* Null when the pool cannot be refilled. */
link_t *linkCreate(void);
/* 0, or -1 for a null head or data or when no node can be had. */
int linkPush(link_t *head, void *data);
int linkPushFront(link_t *head, void *data);
int linkAppend(link_t *head, void *data);
int linkInsertSorted(link_t *head, void *data, void *arg, linkCompare compare);
void *linkPop(link_t *head);
void *linkPopTail(link_t *head);
void *linkRemove(link_t *head, void *data);
void *linkFind(link_t *head, void *data);
void *linkFirst(link_t *head);
void linkIterInit(linkIter *iter, link_t *head);
void *linkIterNext(linkIter *iter);
/* Returns every node and the head to the pool; the data is the caller's. */
void linkDestroy(link_t *head);
/* Fills an empty pool with 1024 nodes; the pool's free count, or null when memory runs out. */
int *linkPoolFill(void);

QZ_END_DECLS

#endif
