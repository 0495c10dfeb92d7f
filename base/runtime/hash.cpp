// The hash table of string keys: chained buckets of prime count, grown as it fills.
#include "base/runtime/hash.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/runtime/errors.h"

namespace
{

// Each the smallest prime above twice the one before, capped by the largest int.
constexpr int kPrimes[] = {17,        37,        79,         163,       331,      673,
                           1361,      2729,      5471,       10949,     21911,    43853,
                           87719,     175447,    350899,     701819,    1403641,  2807303,
                           5614657,   11229331,  22458671,   44917381,  89834777, 179669557,
                           359339171, 718678369, 1437356741, 2147483647};
constexpr int kLastPrime = 2147483647;

// Every link is read and written through this one view, whatever record it opens.
HashLinks *links(void *p)
{
    return static_cast<HashLinks *>(p);
}
HashEntry *asEntry(HashLinks *head)
{
    return reinterpret_cast<HashEntry *>(head);
}

// A remainder by a table prime without a division: each prime carries its reciprocal
// ceil(2^64 / p), and the high half of (reciprocal * a mod 2^64) * p is a mod p for every
// 32-bit a. A prime below 2^24 also carries floor(2^64 / p), which brings any 64-bit value
// within one subtraction of its remainder, and the powers of 2^28 mod p that place folded
// bytes.
constexpr uint32_t kFoldLimit = 1u << 24;
constexpr size_t kGroup = 8;  // bytes read at once
constexpr size_t kBlock = 16; // groups summed before one remainder

struct Divisor {
    uint32_t d;
    uint64_t m;
    uint64_t q;                     // 0 when the prime is too large to fold bytes
    uint32_t pow28[2 * kBlock + 1]; // 2^(28 k) mod d
};

constexpr Divisor divisorOf(int p)
{
    auto d = static_cast<uint32_t>(p);
    Divisor v{d, UINT64_MAX / d + 1, d < kFoldLimit ? UINT64_MAX / d : 0, {}};
    uint64_t s = 1 % d;
    for (uint32_t &x : v.pow28) {
        x = static_cast<uint32_t>(s);
        s = (s << 28) % d;
    }
    return v;
}

constexpr auto kDivisors = [] {
    constexpr size_t n = sizeof kPrimes / sizeof kPrimes[0];
    struct Table {
        Divisor v[n];
    } t{};
    for (size_t i = 0; i < n; i++)
        t.v[i] = divisorOf(kPrimes[i]);
    return t;
}();

constexpr bool widthsAreDistinct()
{
    for (size_t i = 0; i + 1 < sizeof kPrimes / sizeof kPrimes[0]; i++)
        if (std::bit_width(static_cast<uint32_t>(kPrimes[i])) != i + 5)
            return false;
    return true;
}
static_assert(widthsAreDistinct(), "a prime's bit width picks its divisor");

inline uint32_t remainder(uint32_t a, const Divisor &v)
{
    uint64_t low = v.m * a;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * v.d) >> 64);
}

// a mod d for any 64-bit a: the quotient estimate is low by at most one.
inline uint32_t remainder64(uint64_t a, const Divisor &v)
{
    auto quot = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * v.q) >> 64);
    uint64_t r = a - quot * v.d;
    return static_cast<uint32_t>(r >= v.d ? r - v.d : r);
}

// Bytes from 0x80 count as negative: the hash must match the one every peer computes.
inline uint32_t step(uint32_t h, char byte)
{
    return (h << 7) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}

// Each prime but the last has a bit width of its own, the first five bits wide.
const Divisor *divisorFor(int size)
{
    if (size < kPrimes[0])
        return nullptr;
    auto n = static_cast<uint32_t>(size);
    const Divisor &v = n == static_cast<uint32_t>(kLastPrime)
                           ? kDivisors.v[sizeof kPrimes / sizeof kPrimes[0] - 1]
                           : kDivisors.v[std::bit_width(n) - 5];
    return v.d == n ? &v : nullptr;
}

// Eight bytes as a number, the first the most significant.
inline uint64_t loadBigEndian(const char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Below 2^24 neither the shift nor the addition of a byte below 0x80 wraps 32 bits, so the
// stepwise hash of such bytes is the remainder of the key read as one number in base 128.
// The key is read in groups of eight as if led by zero bytes (they leave the hash at 0):
// each group is two 28-bit digits in base 2^28, placed by its power of 2^28, and up to 16
// groups add up before one remainder. A block of groups holding a byte from 0x80 goes a byte
// at a time.
uint32_t foldedHash(const char *key, size_t len, const Divisor &v)
{
    const size_t pad = (kGroup - len % kGroup) % kGroup;
    const size_t groups = (len + pad) / kGroup;
    uint32_t h = 0;
    for (size_t g0 = 0; g0 < groups; g0 += kBlock) {
        size_t n = groups - g0 < kBlock ? groups - g0 : kBlock;
        uint64_t sum = static_cast<uint64_t>(h) * v.pow28[2 * n];
        uint64_t high = 0;
        for (size_t t = 0; t < n; t++) {
            size_t at = kGroup * (g0 + t);
            uint64_t w = 0;
            if (at >= pad) {
                w = loadBigEndian(key + at - pad);
            } else if (len >= kGroup) {
                w = loadBigEndian(key) >> (8 * pad); // the short first group
            } else {
                for (size_t j = 0; j < len; j++)
                    w = (w << 8) | static_cast<unsigned char>(key[j]);
            }
            high |= w;
            // Close the gaps between the 7-bit digits: pairs, then fours.
            w = (w & 0x00FF00FF00FF00FFull) | ((w & 0xFF00FF00FF00FF00ull) >> 1);
            w = (w & 0x0000FFFF0000FFFFull) | ((w & 0xFFFF0000FFFF0000ull) >> 2);
            size_t place = 2 * (n - 1 - t);
            sum += (w >> 32) * v.pow28[place + 1] + (w & 0xFFFFFFFFu) * v.pow28[place];
        }
        if ((high & kHighBits) == 0) {
            h = remainder64(sum, v);
            continue;
        }
        size_t end = kGroup * (g0 + n) - pad;
        for (size_t i = g0 == 0 ? 0 : kGroup * g0 - pad; i < end; i++)
            h = remainder(step(h, key[i]), v);
    }
    return h;
}

unsigned hashOf(const char *key, size_t len, int size)
{
    uint32_t h = 0;
    if (size <= 0)
        return 0;
    const Divisor *v = divisorFor(size);
    if (v != nullptr && v->q != 0)
        return foldedHash(key, len, *v);
    if (v != nullptr) {
        for (size_t i = 0; i < len; i++)
            h = remainder(step(h, key[i]), *v);
        return h;
    }
    // A size outside the prime table (the flat table's single bucket): plain division.
    for (size_t i = 0; i < len; i++)
        h = step(h, key[i]) % static_cast<uint32_t>(size);
    return h;
}

unsigned hashOf(const char *key, int size)
{
    return hashOf(key, strlen(key), size);
}

HashLinks *newBuckets(int size)
{
    auto *b = static_cast<HashLinks *>(malloc(static_cast<size_t>(size) * sizeof(HashLinks)));
    if (b == nullptr)
        return nullptr;
    for (int i = 0; i < size; i++)
        h_ringInit_(&b[i]);
    return b;
}

// Re-links the entries into a bucket array of the next prime; on no memory the table stays.
void grow(HashTable *t)
{
    if (t->size >= kLastPrime)
        return;
    long long target = 2LL * t->size;
    if (target <= 0)
        target = 16;
    int newSize = target > kLastPrime ? kLastPrime : h_tablePrime_(static_cast<int>(target));
    HashLinks *nb = newBuckets(newSize);
    if (nb == nullptr)
        return;
    HashLinks *old = t->buckets;
    int oldSize = t->size;
    t->buckets = nb;
    t->size = newSize;
    t->count = 0;
    // Entries move in order: old buckets from 0, each from its front, to the front of their
    // new bucket. The old rings are read, never unlinked (their array goes), and each move
    // waits a few steps behind the read so that its new bucket is fetched by then.
    constexpr int kAhead = 16;
    struct Move {
        HashEntry *e;
        HashLinks *to;
    } moves[kAhead];
    int pending = 0;
    for (int i = 0; i < oldSize; i++) {
        if (i + 4 < oldSize)
            __builtin_prefetch(old[i + 4].forw);
        HashLinks *head = &old[i];
        HashEntry *next = nullptr;
        for (HashEntry *e = head->forw; links(e) != head; e = next) {
            next = e->forw;
            HashLinks *to = &nb[hashOf(e->key, newSize)];
            __builtin_prefetch(to, 1);
            Move &slot = moves[t->count % kAhead];
            if (pending == kAhead)
                h_ringInsert_(slot.e, slot.to);
            else
                pending++;
            slot = {e, to};
            t->count++;
        }
    }
    for (int k = t->count - pending; k < t->count; k++)
        h_ringInsert_(moves[k % kAhead].e, moves[k % kAhead].to);
    free(old);
}

// One block holds the entry and, right behind it, its copy of the key: freeing the entry
// frees the key.
HashEntry *newEntry(const char *key, size_t len, HashLinks *head)
{
    auto *e = static_cast<HashEntry *>(malloc(sizeof(HashEntry) + len + 1));
    if (e == nullptr) {
        qzerrno = QZE_NO_MEM;
        return nullptr;
    }
    e->key = reinterpret_cast<char *>(e + 1);
    memcpy(e->key, key, len + 1);
    e->data = nullptr;
    h_ringInsert_(e, head);
    return e;
}

bool usable(const HashTable *t)
{
    return t != nullptr && t->buckets != nullptr && t->size > 0;
}

void setFlag(int *isNew, int value)
{
    if (isNew != nullptr)
        *isNew = value;
}

void removeEntry(HashTable *t, HashEntry *e, bool freeData)
{
    if (t == nullptr || e == nullptr)
        return;
    h_ringUnlink_(e);
    if (freeData)
        free(e->data);
    free(e);
    t->count--;
}

// Empties every bucket from its front; data goes to freeData, or stays when keepData.
void destroy(HashTable *t, HashDataFree freeData, bool keepData)
{
    if (t == nullptr || t->buckets == nullptr)
        return;
    for (int i = 0; i < t->size; i++) {
        HashLinks *head = &t->buckets[i];
        while (links(head->forw) != head) {
            HashEntry *e = head->forw;
            h_ringUnlink_(e);
            if (!keepData && e->data != nullptr)
                (freeData != nullptr ? freeData : free)(e->data);
            free(e);
        }
    }
    free(t->buckets);
    t->buckets = nullptr;
    t->count = 0;
}

} // namespace

extern "C" {

void h_ringInit_(void *elem)
{
    if (elem == nullptr)
        return;
    links(elem)->back = static_cast<HashEntry *>(elem);
    links(elem)->forw = static_cast<HashEntry *>(elem);
}

void h_ringInsert_(void *elem, void *head)
{
    if (elem == nullptr || head == nullptr || elem == head)
        return;
    HashLinks *e = links(elem);
    HashLinks *h = links(head);
    e->back = static_cast<HashEntry *>(head);
    e->forw = h->forw;
    links(h->forw)->back = static_cast<HashEntry *>(elem);
    h->forw = static_cast<HashEntry *>(elem);
}

void h_ringUnlink_(void *elem)
{
    if (elem == nullptr || links(elem)->forw == elem)
        return;
    HashLinks *e = links(elem);
    links(e->back)->forw = e->forw;
    links(e->forw)->back = e->back;
}

int h_tablePrime_(int n)
{
    for (int p : kPrimes)
        if (p >= n)
            return p;
    return kLastPrime;
}

void h_initTab(HashTable *table, int n)
{
    if (table == nullptr)
        return;
    table->count = 0;
    table->size = h_tablePrime_(n <= 0 ? 16 : n);
    // Without memory the table has no buckets: adds then fail and look-ups find nothing.
    table->buckets = newBuckets(table->size);
}

int h_hashKey_(const HashTable *table, const char *key)
{
    if (table == nullptr || key == nullptr)
        return 0;
    return static_cast<int>(hashOf(key, table->size));
}

HashEntry *h_findInBucket_(const char *key, HashLinks *head)
{
    if (key == nullptr || head == nullptr)
        return nullptr;
    for (HashLinks *p = links(head->forw); p != head; p = links(p->forw)) {
        HashEntry *e = asEntry(p);
        if (strcmp(e->key, key) == 0)
            return e;
    }
    return nullptr;
}

HashEntry *h_addEnt_(HashTable *table, const char *key, int *isNew)
{
    if (!usable(table) || key == nullptr)
        return nullptr;
    size_t len = strlen(key);
    unsigned bucket = hashOf(key, len, table->size);
    HashEntry *e = h_findInBucket_(key, &table->buckets[bucket]);
    if (e != nullptr) {
        setFlag(isNew, 0);
        return e;
    }
    if (static_cast<double>(table->count) >= 1.5 * static_cast<double>(table->size)) {
        grow(table);
        bucket = hashOf(key, len, table->size);
    }
    e = newEntry(key, len, &table->buckets[bucket]);
    if (e == nullptr)
        return nullptr;
    table->count++;
    setFlag(isNew, 1);
    return e;
}

HashEntry *h_addEntFlat_(HashTable *table, const char *key, int *isNew)
{
    if (!usable(table) || key == nullptr)
        return nullptr;
    if (table->size > 1) {
        // Entries already elsewhere join bucket 0, so they stay reachable and get freed.
        for (int i = 1; i < table->size; i++) {
            HashLinks *head = &table->buckets[i];
            while (links(head->forw) != head) {
                HashEntry *moved = head->forw;
                h_ringUnlink_(moved);
                h_ringInsert_(moved, &table->buckets[0]);
            }
        }
        table->size = 1;
    }
    HashEntry *e = h_findInBucket_(key, &table->buckets[0]);
    if (e != nullptr) {
        setFlag(isNew, 0);
        return e;
    }
    e = newEntry(key, strlen(key), &table->buckets[0]);
    if (e == nullptr)
        return nullptr;
    table->count++;
    setFlag(isNew, 1);
    return e;
}

HashEntry *h_findEnt_(HashTable *table, const char *key)
{
    if (!usable(table) || key == nullptr || table->count == 0)
        return nullptr;
    return h_findInBucket_(key, &table->buckets[hashOf(key, table->size)]);
}

void h_removeEnt_(HashTable *table, HashEntry *entry)
{
    removeEntry(table, entry, true);
}

void h_removeEntKeepData_(HashTable *table, HashEntry *entry)
{
    removeEntry(table, entry, false);
}

void h_destroyTab_(HashTable *table, HashDataFree freeData)
{
    destroy(table, freeData, false);
}

void h_destroyTabFree_(HashTable *table)
{
    destroy(table, nullptr, false);
}

void h_destroyTabKeepData_(HashTable *table)
{
    if (table == nullptr || table->buckets == nullptr)
        return;
    destroy(table, nullptr, true);
    table->size = 0;
}

int h_isEmpty_(HashTable *table)
{
    return table == nullptr || table->count == 0 ? 1 : 0;
}

HashEntry *h_iterFirst_(HashTable *table, HashWalk *walk)
{
    if (walk == nullptr)
        return nullptr;
    walk->table = table;
    walk->bucket = 0;
    walk->next = nullptr;
    walk->head = nullptr;
    if (!usable(table))
        return nullptr;
    return h_iterNext_(walk);
}

HashEntry *h_iterNext_(HashWalk *walk)
{
    if (walk == nullptr || !usable(walk->table))
        return nullptr;
    // next is taken before an entry is handed out, so the caller may remove that entry.
    if (walk->next != nullptr && links(walk->next) != walk->head) {
        HashEntry *e = walk->next;
        walk->next = e->forw;
        return e;
    }
    HashTable *t = walk->table;
    while (walk->bucket < t->size) {
        HashLinks *head = &t->buckets[walk->bucket++];
        if (links(head->forw) != head) {
            HashEntry *e = head->forw;
            walk->head = head;
            walk->next = e->forw;
            return e;
        }
    }
    walk->next = nullptr;
    return nullptr;
}

void h_mergeTab_(HashTable **dest, HashTable *src, HashDataCopy copyData)
{
    if (src == nullptr || dest == nullptr)
        return;
    if (*dest == nullptr) {
        auto *t = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
        if (t == nullptr)
            return;
        h_initTab(t, src->count);
        *dest = t;
    }
    if (!usable(src))
        return;
    HashWalk walk;
    for (HashEntry *s = h_iterFirst_(src, &walk); s != nullptr; s = h_iterNext_(&walk)) {
        int isNew = 0;
        HashEntry *d = h_addEnt_(*dest, s->key, &isNew);
        if (d == nullptr || d == s)
            continue;
        void *data = copyData != nullptr ? copyData(s->data) : s->data;
        // Data shared by an earlier merge without a copy function is the same block: keep it.
        if (!isNew && d->data != nullptr && d->data != data)
            free(d->data);
        d->data = data;
    }
}

} // extern "C"
