/* Chained hash tables of string keys: each bucket a dlist of entries holding a copy of the key
 * and the caller's value pointer. Host-keyed tables hash and compare keys as host names.
 * Duplicate keys are kept: lookup finds the oldest entry, removal takes the newest. */
#ifndef QZ_ORCH_VEMHASH_H
#define QZ_ORCH_VEMHASH_H

#include "base/port/api.h"
#include "orch/foundation/dlist.h"

QZ_BEGIN_DECLS

typedef int (*hashCompareFn)(const char *inTable, const char *wanted);
typedef int (*hashKeyFn)(const char *key, int buckets);
typedef void (*hashValueFree)(void *value);

typedef struct hashEntry {
    dlistElem link;
    char *key;
    void *value;
} hashEntry;

typedef struct hashTab {
    int buckets;
    int count;
    int rebuilds;
    int hostKeys;
    dlist **h;
    hashCompareFn compare;
    hashKeyFn hash;
} hashTab;

typedef struct hashIter {
    int bucket;
    dlistElem *cursor;
    hashTab *tab;
} hashIter;

typedef struct hashStatsRec {
    int buckets;
    int count;
    int collisions;
    int usedBuckets;
    int rebuilds;
} hashStatsRec;

/* Null (vemerrno 2) when out of memory. */
hashTab *hashCreate(int size);
hashTab *hashCreateHost(int size);
/* The value, or null (vemerrno 2) when the entry cannot be made. */
void *hashInsert(hashTab *tab, const char *key, void *value);
void *hashLookup(hashTab *tab, const char *key);
void *hashHasKey(hashTab *tab, const char *key);
void *hashRemove(hashTab *tab, const char *key);
void *hashPopAny(hashTab *tab);
void *hashPopAnyKey(hashTab *tab, char *buf, int size);
void hashClear(hashTab *tab);
void hashDestroy(hashTab *tab, hashValueFree freeValue);
void hashDestroyNoValues(hashTab *tab);

void hashIterInit(hashTab *tab, hashIter *iter);
void *hashIterNext(hashIter *iter);
void *hashIterNextKey(hashIter *iter, char *buf, int size);
void *hashIterNextKeyChecked(hashIter *iter, char *buf, int size, int check);
int hashIterZero(hashIter *iter);

int hashNextPrime(int n);
const hashStatsRec *hashStats(hashTab *tab);
/* The number of entries moved, or -1 (table unchanged) when out of memory. */
int hashRebuild(hashTab *tab, int size);

int hashString(const char *key, int buckets);
int hashHostName(const char *key, int buckets);
int hostNameCompare(const char *a, const char *b);
int hostNameMatch(const char *a, const char *b);

QZ_END_DECLS

#endif
