/* The hash table of string keys: chained buckets of prime count, grown as it fills. */
#ifndef QZ_RUNTIME_HASH_H
#define QZ_RUNTIME_HASH_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

typedef struct HashEntry HashEntry;

/* The pair of links that opens every ring member; a bucket head is this pair alone. */
typedef struct HashLinks {
    HashEntry *back;
    HashEntry *forw;
} HashLinks;

struct HashEntry {
    HashEntry *back;
    HashEntry *forw;
    void *data; /* the caller's; NULL when the entry is created */
    char *key;  /* the table's own copy, in the entry's block: never freed or replaced alone */
};

/* Caller-allocated; h_initTab fills it. */
typedef struct HashTable {
    HashLinks *buckets;
    int count;
    int size;
} HashTable;

/* Cursor of a walk over every entry. */
typedef struct HashWalk {
    HashTable *table;
    int bucket;
    HashEntry *next;
    HashLinks *head;
} HashWalk;

typedef void (*HashDataFree)(void *data);
typedef void *(*HashDataCopy)(void *data);

void h_initTab(HashTable *table, int n);
/* Finds or creates the key's entry; *isNew (may be NULL) tells which. NULL when memory runs
 * out, for a NULL table or key, or for a table without buckets. */
HashEntry *h_addEnt_(HashTable *table, const char *key, int *isNew);
HashEntry *h_findEnt_(HashTable *table, const char *key);
void h_removeEnt_(HashTable *table, HashEntry *entry);
void h_removeEntKeepData_(HashTable *table, HashEntry *entry);
void h_destroyTab_(HashTable *table, HashDataFree freeData);
void h_destroyTabFree_(HashTable *table);
void h_destroyTabKeepData_(HashTable *table);
int h_isEmpty_(HashTable *table);
HashEntry *h_iterFirst_(HashTable *table, HashWalk *walk);
HashEntry *h_iterNext_(HashWalk *walk);
int h_tablePrime_(int n);
int h_hashKey_(const HashTable *table, const char *key);
HashEntry *h_findInBucket_(const char *key, HashLinks *head);
/* Keeps every entry in bucket 0 and never grows: a walk returns the newest first. */
HashEntry *h_addEntFlat_(HashTable *table, const char *key, int *isNew);
void h_mergeTab_(HashTable **dest, HashTable *src, HashDataCopy copyData);

/* Ring primitives for any record that begins with the {back, forw} pair. */
void h_ringInit_(void *elem);
void h_ringInsert_(void *elem, void *head);
void h_ringUnlink_(void *elem);

QZ_END_DECLS

#endif
