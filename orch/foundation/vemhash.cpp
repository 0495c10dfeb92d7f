// Chained hash tables of string keys with host-name keying, kept below 90 % load.
#include "orch/foundation/vemhash.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"

namespace
{

// Keeps copies of string keys with the caller's value pointers in an array of bucket lists, each
// list made when its first entry arrives. Insertion pushes at the front of a list, so the oldest
// entry sits at the back: lookup, popping, iteration and rebuilding start from the back, removal
// from the front. An insertion into a table that is too full first rebuilds it, which moves the
// entries themselves to new buckets. Nothing here takes a lock, so callers sharing a table between
// threads must serialize their calls.
const int primes[] = {
    13,      31,      53,       101,        293,        691,    941,    1427,    2153,    2953,
    3769,    4637,    5483,     6337,       7237,       8167,   9049,   9931,    10891,   11897,
    12791,   13729,   14737,    15647,      16649,      17609,  18553,  19609,   20627,   21599,
    22613,   23599,   24571,    25643,      26683,      27739,  28687,  29753,   30841,   31883,
    32887,   33851,   34897,    36007,      37013,      38119,  39181,  40231,   41333,   42331,
    43399,   44501,   45587,    46687,      47779,      48859,  49921,  51043,   52067,   53171,
    54319,   55381,   56473,    57467,      58543,      59617,  60761,  61933,   63073,   64151,
    65323,   66449,   67499,    68669,      69857,      70949,  71983,  73061,   74231,   75353,
    76493,   77587,   78779,    79873,      80989,      82039,  83227,  84391,   85531,   86689,
    87793,   89051,   90073,    91249,      92387,      93479,  94603,  95717,   96851,   98081,
    99223,   111697,  123377,   135193,     147011,     158909, 171077, 183119,  195197,  200003,
    312371,  453659,  532159,   652261,     773393,     868531, 978727, 1000003, 1556003, 2000003,
    4000093, 8000099, 16000097, 1437356741, 2147483647,
};

// The cast relies on link being the first member of hashEntry, so both have the same address.
hashEntry *entryOf(dlistElem *e)
{
    return reinterpret_cast<hashEntry *>(e);
}

// Folds the top four bits back into bits 4 to 7 and clears them, so the result stays below 2^28
// and the next shift loses nothing. Starting from 0, "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
uint32_t elfStep(uint32_t h, char c)
{
    // Bytes count as signed characters, as the peers' tables were built that way.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// The remainder is taken unsigned, so the index cannot be negative: 0x672 is 1650, which falls in
// bucket 12 of 13.
int bucketOf(uint32_t h, int buckets)
{
    return buckets > 0 ? static_cast<int>(h % static_cast<uint32_t>(buckets)) : 0;
}

// Changes ASCII letters only, so the result does not depend on the locale.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int stringCompare(const char *a, const char *b)
{
    return strcmp(a, b);
}

// Cuts a long key to size - 1 bytes and always terminates it. A null buffer or a size below 1
// means the caller does not want the key.
void copyKey(const char *key, char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return;
    size_t n = strlen(key);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    memcpy(buf, key, n);
    buf[n] = '\0';
}

// Frees the entry and its key copy but not the value; callers must unlink the entry and read its
// value first.
void freeEntry(hashEntry *e)
{
    free(e->key);
    free(e);
}

// With 13 buckets the limit is 11.7, so 11 entries pass and 12 count as overloaded.
bool overLoad(int count, int buckets)
{
    return count >= 0.9 * buckets;
}

// Multiplies in a wider type and caps at INT_MAX, since three times a large bucket count would
// overflow an int.
int tripled(int buckets)
{
    long long t = 3LL * buckets;
    return t > INT_MAX ? INT_MAX : static_cast<int>(t);
}

hashTab *createTable(int size, int hostKeys)
{
    // Zeroed memory starts the entry and rebuild counts at 0 and, in the array below, marks each
    // bucket as having no list yet.
    auto *t = static_cast<hashTab *>(vemCalloc_(1, sizeof(hashTab)));
    if (t == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    // The bucket count is at least 13 whatever size is asked for, so zero and negative sizes work
    // too.
    t->buckets = hashNextPrime(size);
    t->h = static_cast<dlist **>(vemCalloc_(static_cast<size_t>(t->buckets), sizeof(dlist *)));
    if (t->h == nullptr) {
        free(t);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    t->hostKeys = hostKeys;
    // The two functions must agree: keys that compare as equal have to hash to the same bucket, or
    // a lookup would search the wrong list.
    t->compare = hostKeys ? hostNameCompare : stringCompare;
    t->hash = hostKeys ? hashHostName : hashString;
    return t;
}

// Walks bucket entries oldest first (from the end backwards).
hashEntry *findOldest(hashTab *tab, const char *key, dlist **listOut)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    dlist *list = tab->h[tab->hash(key, tab->buckets)];
    // The list is handed out even when the key is not in it, so a caller must test the returned
    // entry before using it.
    if (listOut != nullptr)
        *listOut = list;
    if (list == nullptr)
        return nullptr;
    for (dlistElem *e = list->ring.back; e != &list->ring; e = e->back) {
        if (tab->compare(entryOf(e)->key, key) == 0)
            return entryOf(e);
    }
    return nullptr;
}

} // namespace

extern "C" {

// Returns the first table entry not below n, which depends on the primes being in ascending order:
// 39 gives 53 and 102 gives 293. The last entry equals the largest int, so it also bounds the
// growth loop in hashRebuild.
int hashNextPrime(int n)
{
    for (int p : primes) {
        if (p >= n)
            return p;
    }
    return primes[sizeof primes / sizeof primes[0] - 1];
}

int hashString(const char *key, int buckets)
{
    uint32_t h = 0;
    for (const char *p = key; p != nullptr && *p != '\0'; p++)
        h = elfStep(h, *p);
    return bucketOf(h, buckets);
}

// Hashes the name up to the first dot in lower case, then whatever follows a colon after that dot.
// "Node.a.org:80" and "node.b.org:80" both hash as "node80". A null key hashes like an empty one,
// to bucket 0.
int hashHostName(const char *key, int buckets)
{
    uint32_t h = 0;
    const char *p = key != nullptr ? key : "";
    for (; *p != '\0' && *p != '.'; p++)
        h = elfStep(h, lowerAscii(*p));
    // host.domain:port falls where the same host and port under another domain falls.
    if (*p == '.') {
        const char *colon = strchr(p, ':');
        if (colon != nullptr) {
            for (p = colon + 1; *p != '\0'; p++)
                h = elfStep(h, *p);
        }
    }
    return bucketOf(h, buckets);
}

int hostNameMatch(const char *a, const char *b)
{
    // The base library's comparison, except that an empty name names no host.
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0')
        return 0;
    return hostNameEqNoDomain_(a, b);
}

// Gives only equal (0) or different (-1), not an order, so it serves for searching but not for
// sorting.
int hostNameCompare(const char *a, const char *b)
{
    return hostNameMatch(a, b) ? 0 : -1;
}

hashTab *hashCreate(int size)
{
    return createTable(size, 0);
}

hashTab *hashCreateHost(int size)
{
    return createTable(size, 1);
}

// Works in two passes: the first computes each entry's new bucket and makes the lists, the second
// relinks the entries without allocating. The size is a minimum, raised when the entries would
// overload it.
int hashRebuild(hashTab *tab, int size)
{
    if (tab == nullptr)
        return -1;
    // Re-inserting under the 90 % rule could itself rebuild; that ends at the same bucket
    // count as placing every entry in the final array at once, so find that count first.
    int buckets = hashNextPrime(size);
    // Tests count - 1 because an insertion checks the load before adding its own entry. For 100
    // entries and size 13, 99 exceeds 11.7 and then 47.7, so 13 grows to 53 and then to 293, where
    // the limit is 263.7.
    while (tab->count > 0 && overLoad(tab->count - 1, buckets) && buckets < INT_MAX)
        buckets = hashNextPrime(tripled(buckets));
    auto **h = static_cast<dlist **>(vemCalloc_(static_cast<size_t>(buckets), sizeof(dlist *)));
    if (h == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    // Every bucket list the entries need, before anything moves: a failure changes nothing.
    auto *target =
        static_cast<int *>(vemMalloc_(sizeof(int) * static_cast<size_t>(tab->count + 1)));
    // The extra element above keeps the request above zero bytes for an empty table.
    if (target == nullptr) {
        free(h);
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    int planned = 0;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        if (list == nullptr)
            continue;
        // This must visit entries in the order the second pass pops them, bucket by bucket from
        // the back, because target is matched to entries by position alone.
        for (dlistElem *e = list->ring.back; e != &list->ring; e = e->back) {
            if (planned == tab->count)
                break; // more entries than counted: never write past the plan
            int b = tab->hash(entryOf(e)->key, buckets);
            target[planned++] = b;
            if (h[b] == nullptr && (h[b] = dlistCreate("ulist")) == nullptr) {
                for (int j = 0; j < buckets; j++)
                    dlistDestroy(h[j], nullptr);
                free(h);
                free(target);
                return -1;
            }
        }
    }
    int moved = 0;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        if (list == nullptr)
            continue;
        dlistElem *e;
        // Oldest entries are popped and pushed first, so duplicates of a key keep their relative
        // age and lookup still finds the same one.
        while (moved < planned && (e = dlistPopTail(list)) != nullptr)
            dlistPush(h[target[moved++]], e);
        dlistDestroy(list, nullptr);
    }
    free(target);
    free(tab->h);
    tab->h = h;
    tab->buckets = buckets;
    tab->count = moved;
    return moved;
}

// Adds an entry even if the key is already present. Since the value itself is returned, storing a
// null value looks the same as a failure.
void *hashInsert(hashTab *tab, const char *key, void *value)
{
    if (tab == nullptr || key == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    // A rebuild that cannot be had leaves a fuller table, which still works.
    if (overLoad(tab->count, tab->buckets) && hashRebuild(tab, tripled(tab->buckets)) >= 0)
        tab->rebuilds++;
    // Computed after the possible rebuild, because the index depends on the current bucket count.
    // With 12 entries in 13 buckets, the rebuild asks for 39 and gets 53.
    int b = tab->hash(key, tab->buckets);
    auto *entry = static_cast<hashEntry *>(vemCalloc_(1, sizeof(hashEntry)));
    if (entry == nullptr || (entry->key = vemStrdup_(key)) == nullptr) {
        free(entry);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    if (tab->h[b] == nullptr && (tab->h[b] = dlistCreate("ulist")) == nullptr) {
        freeEntry(entry);
        return nullptr;
    }
    entry->value = value;
    dlistPush(tab->h[b], &entry->link);
    tab->count++;
    return value;
}

// Null means either a missing key or a stored null value; hashHasKey tells the two apart.
void *hashLookup(hashTab *tab, const char *key)
{
    hashEntry *e = findOldest(tab, key, nullptr);
    return e != nullptr ? e->value : nullptr;
}

// Returns the bucket's list merely as a non-null sign of presence, so a key stored with a null
// value still counts as present.
void *hashHasKey(hashTab *tab, const char *key)
{
    dlist *list = nullptr;
    return findOldest(tab, key, &list) != nullptr ? list : nullptr;
}

// Takes out one entry and hands its value back to the caller. With duplicates, the next older one
// stays, so a key inserted twice needs two removals.
void *hashRemove(hashTab *tab, const char *key)
{
    if (tab == nullptr || key == nullptr)
        return nullptr;
    dlist *list = tab->h[tab->hash(key, tab->buckets)];
    if (list == nullptr)
        return nullptr;
    // Newest first.
    for (dlistElem *e = list->ring.forw; e != &list->ring; e = e->forw) {
        hashEntry *entry = entryOf(e);
        if (tab->compare(entry->key, key) == 0) {
            dlistRemove(list, e);
            void *value = entry->value;
            freeEntry(entry);
            tab->count--;
            return value;
        }
    }
    return nullptr;
}

// Takes the oldest entry of the first bucket that has any, so the order across buckets is not the
// order of insertion.
void *hashPopAnyKey(hashTab *tab, char *buf, int size)
{
    if (tab == nullptr || tab->count == 0)
        return nullptr;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        if (list == nullptr || list->count == 0)
            continue;
        hashEntry *entry = entryOf(dlistPopTail(list));
        // The key must be copied out before freeEntry releases it.
        copyKey(entry->key, buf, size);
        void *value = entry->value;
        freeEntry(entry);
        tab->count--;
        return value;
    }
    return nullptr;
}

void *hashPopAny(hashTab *tab)
{
    return hashPopAnyKey(tab, nullptr, 0);
}

// Drops the entries but leaves the values alone and keeps the array and its lists for further
// insertions.
void hashClear(hashTab *tab)
{
    if (tab == nullptr)
        return;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        dlistElem *e;
        while (list != nullptr && (e = dlistPopTail(list)) != nullptr)
            freeEntry(entryOf(e));
    }
    tab->count = 0;
}

// Without a freeValue function the values go to free, so they must be null or separate heap
// blocks; a pointer stored under two keys would be released twice. Tables whose values live
// elsewhere need hashDestroyNoValues.
void hashDestroy(hashTab *tab, hashValueFree freeValue)
{
    if (tab == nullptr)
        return;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        dlistElem *e;
        while (list != nullptr && (e = dlistPopTail(list)) != nullptr) {
            hashEntry *entry = entryOf(e);
            if (freeValue != nullptr)
                freeValue(entry->value);
            else
                free(entry->value);
            freeEntry(entry);
        }
        dlistDestroy(list, nullptr);
    }
    free(tab->h);
    free(tab);
}

void hashDestroyNoValues(hashTab *tab)
{
    if (tab == nullptr)
        return;
    hashClear(tab);
    for (int i = 0; i < tab->buckets; i++)
        dlistDestroy(tab->h[i], nullptr);
    free(tab->h);
    free(tab);
}

// A null cursor means that the current bucket has not been started.
void hashIterInit(hashTab *tab, hashIter *iter)
{
    if (iter == nullptr)
        return;
    iter->bucket = 0;
    iter->cursor = nullptr;
    iter->tab = tab;
}

// The cursor is the entry returned last, and the next one is reached through its link, so without
// check that entry must still be in the table. A null result means the end or a stored null value.
void *hashIterNextKeyChecked(hashIter *iter, char *buf, int size, int check)
{
    if (iter == nullptr || iter->tab == nullptr)
        return nullptr;
    hashTab *tab = iter->tab;
    // Only addresses are compared, so the cursor is not followed until it is found in its bucket.
    // If it was removed, the iteration ends here.
    if (check && iter->cursor != nullptr) {
        dlist *list = iter->bucket < tab->buckets ? tab->h[iter->bucket] : nullptr;
        bool found = false;
        for (dlistElem *e = list != nullptr ? list->ring.forw : nullptr;
             e != nullptr && e != &list->ring && !found; e = e->forw)
            found = e == iter->cursor;
        if (!found)
            return nullptr;
    }
    while (iter->bucket < tab->buckets) {
        dlist *list = tab->h[iter->bucket];
        dlistElem *next = nullptr;
        if (list != nullptr)
            next = iter->cursor == nullptr ? list->ring.back : iter->cursor->back;
        if (list == nullptr || next == &list->ring) {
            // Back at the ring's head, the bucket is finished; clearing the cursor makes the next
            // bucket start at its oldest entry.
            iter->cursor = nullptr;
            iter->bucket++;
            continue;
        }
        iter->cursor = next;
        hashEntry *entry = entryOf(next);
        copyKey(entry->key, buf, size);
        return entry->value;
    }
    return nullptr;
}

void *hashIterNextKey(hashIter *iter, char *buf, int size)
{
    return hashIterNextKeyChecked(iter, buf, size, 0);
}

void *hashIterNext(hashIter *iter)
{
    return hashIterNextKeyChecked(iter, nullptr, 0, 0);
}

// Leaves the iterator without a table, so further steps return null until hashIterInit is called
// again.
int hashIterZero(hashIter *iter)
{
    if (iter != nullptr)
        *iter = hashIter{};
    return 0;
}

// The result points to one static record that the next call for any table overwrites, so copy what
// must last.
const hashStatsRec *hashStats(hashTab *tab)
{
    static hashStatsRec stats;
    stats = hashStatsRec{};
    if (tab == nullptr)
        return &stats;
    for (int i = 0; i < tab->buckets; i++) {
        dlist *list = tab->h[i];
        if (list == nullptr || list->count == 0)
            continue;
        stats.usedBuckets++;
        // Counts entries beyond the first in a bucket: a list of three adds 2.
        stats.collisions += list->count - 1;
    }
    stats.buckets = tab->buckets;
    stats.count = tab->count;
    stats.rebuilds = tab->rebuilds;
    return &stats;
}
}
