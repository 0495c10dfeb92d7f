// Hash tables: the ELF hash, the prime table, rebuilds at 90 %, duplicate keys, host keys,
// iteration and statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "orch/foundation/vemhash.h"

namespace
{

// Exercises the string-keyed hash table from its hash function up to whole-table operations. Most
// tests create a table of 13 buckets, so that the point where it rebuilds is known, then insert
// small integers that val() disguises as pointers. Those integers start at 1, because a null
// result means "not found" or "no more entries". They are not heap memory either, so such tables
// must be emptied with hashClear or released with hashDestroyNoValues; only values from malloc may
// reach hashDestroy.
void *val(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// The ELF hash written out from its definition, over signed characters.
unsigned long elfReference(const char *key)
{
    unsigned long h = 0;
    for (const signed char *p = reinterpret_cast<const signed char *>(key); *p; p++) {
        // The mask keeps 32 bits where unsigned long has 64. Characters are sign-extended, so \xE9
        // adds -23, not 233.
        h = ((h << 4) + static_cast<unsigned long>(static_cast<long>(*p))) & 0xFFFFFFFFul;
        unsigned long g = h & 0xF0000000ul;
        // The top four bits are folded into bits 4 to 7 and then cleared, which keeps h below 2^28
        // after each character.
        if (g)
            h ^= g >> 24;
        h &= ~g & 0xFFFFFFFFul;
    }
    return h;
}

TEST(VemHash, ElfHashAndHostHash)
{
    EXPECT_EQ(hashString("", 13), 0);
    EXPECT_EQ(hashString("a", 1000003), 97);
    EXPECT_EQ(hashString("ab", 1000003), 97 * 16 + 98);
    for (const char *k : {"hostA", "a-much-longer-key-than-eight-chars", "\xE9t\xE9", "x.y:z"}) {
        // The modulus is larger than any 28-bit hash, so the remainder is the full hash and no
        // difference is hidden by the bucket count.
        EXPECT_EQ(static_cast<unsigned long>(hashString(k, 2147483647)),
                  elfReference(k) % 2147483647ul)
            << k;
    }
    // Host names: case and domain ignored; the port after the domain counts.
    EXPECT_EQ(hashHostName("HostA.example.com", 101), hashString("hosta", 101));
    EXPECT_EQ(hashHostName("hosta.one:7869", 1000003), hashHostName("HOSTA.two:7869", 1000003));
    EXPECT_NE(hashHostName("hosta.one:7869", 1000003), hashHostName("hosta.one:7870", 1000003));
    EXPECT_EQ(hashHostName("hosta:7869", 101), hashString("hosta:7869", 101)); // no dot: all of it
}

TEST(VemHash, PrimesAndCreation)
{
    struct Case {
        int n;
        int prime;
    } cases[] = {{0, 13},
                 {13, 13},
                 {17, 31},
                 {-5, 13},
                 {39, 53},
                 {99224, 111697},
                 {16000098, 1437356741},
                 {2147483647, 2147483647}};
    // The result is the first table entry not below n, so 13 stays 13 while 17 goes to 31; zero
    // and negative sizes get the smallest entry.
    for (const Case &c : cases)
        EXPECT_EQ(hashNextPrime(c.n), c.prime) << c.n;
    for (const Case &c : {Case{17, 31}, Case{13, 13}, Case{0, 13}}) {
        hashTab *t = hashCreate(c.n);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->buckets, c.prime);
        EXPECT_EQ(t->hostKeys, 0);
        hashDestroyNoValues(t);
    }
    hashTab *h = hashCreateHost(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->buckets, 101);
    EXPECT_EQ(h->hostKeys, 1);
    hashDestroyNoValues(h);
}

TEST(VemHash, RebuildsAtNinetyPercent)
{
    hashTab *t = hashCreate(13);
    ASSERT_NE(t, nullptr);
    // The fill check runs before an entry is added: the twelfth insert sees 11 entries, below 0.9
    // x 13 = 11.7, and leaves the table alone.
    for (int i = 0; i < 12; i++)
        hashInsert(t, ("k" + std::to_string(i)).c_str(), val(i + 1));
    EXPECT_EQ(t->buckets, 13);
    EXPECT_EQ(t->rebuilds, 0);
    hashInsert(t, "k12", val(13)); // count 12 >= 11.7
    EXPECT_EQ(t->buckets, 53);
    EXPECT_EQ(t->rebuilds, 1);
    EXPECT_EQ(t->count, 13);
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(hashLookup(t, ("k" + std::to_string(i)).c_str()), val(i + 1));
    const hashStatsRec *s = hashStats(t);
    EXPECT_EQ(s->buckets, 53);
    EXPECT_EQ(s->count, 13);
    EXPECT_EQ(s->rebuilds, 1);
    // An entry is either the first in its bucket or a collision, so the two numbers add up to the
    // entry count.
    EXPECT_EQ(s->usedBuckets + s->collisions, 13);

    // An explicit rebuild to a size too small for the entries ends at the next fitting prime.
    EXPECT_EQ(hashRebuild(t, 1), 13);
    EXPECT_EQ(t->buckets, 53); // 13 is too small for 13 entries, 3 x 13 gives 53
    // The explicit rebuild leaves this counter where the automatic one put it.
    EXPECT_EQ(t->rebuilds, 1);
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(hashLookup(t, ("k" + std::to_string(i)).c_str()), val(i + 1));
    hashDestroyNoValues(t);
}

TEST(VemHash, DuplicateKeysKeepTheirOrderThroughRebuilds)
{
    hashTab *t = hashCreate(13);
    ASSERT_NE(t, nullptr);
    hashInsert(t, "x", val(1));
    hashInsert(t, "x", val(2));
    // Among equal keys a lookup finds the oldest entry, while hashRemove below takes the newest,
    // so removing 2 leaves 1 visible.
    EXPECT_EQ(hashLookup(t, "x"), val(1));
    EXPECT_NE(hashHasKey(t, "x"), nullptr);
    // Growth goes from 13 to 53 buckets, then again once an insert finds 48 entries (0.9 x 53 =
    // 47.7). Each move must keep the two "x" entries in order.
    for (int i = 0; i < 60; i++) // several rebuilds
        hashInsert(t, ("f" + std::to_string(i)).c_str(), val(100 + i));
    EXPECT_GE(t->rebuilds, 2);
    EXPECT_EQ(hashLookup(t, "x"), val(1));
    EXPECT_EQ(hashRemove(t, "x"), val(2));
    EXPECT_EQ(hashLookup(t, "x"), val(1));
    EXPECT_EQ(hashRemove(t, "x"), val(1));
    EXPECT_EQ(hashLookup(t, "x"), nullptr);
    EXPECT_EQ(hashHasKey(t, "x"), nullptr);
    EXPECT_EQ(hashRemove(t, "x"), nullptr);
    // Both "x" entries are gone, and the remove that found nothing must not have lowered the
    // count.
    EXPECT_EQ(t->count, 60);
    hashDestroyNoValues(t);
}

TEST(VemHash, HostKeyedTable)
{
    hashTab *t = hashCreateHost(13);
    ASSERT_NE(t, nullptr);
    hashInsert(t, "HostA.example", val(5));
    EXPECT_EQ(hashLookup(t, "hosta"), val(5));
    EXPECT_EQ(hashLookup(t, "HOSTA.EXAMPLE"), val(5));
    // Equal hashes put both names in the same bucket, so the failed lookup that follows is decided
    // by the name comparison and not by the bucket.
    EXPECT_EQ(hashHostName("hosta.other", t->buckets), hashHostName("HostA.example", t->buckets));
    EXPECT_EQ(hashLookup(t, "hosta.other"), nullptr);
    EXPECT_EQ(hashLookup(t, "hostab"), nullptr);
    hashDestroyNoValues(t);
}

TEST(VemHash, HostNameComparison)
{
    struct Case {
        const char *a;
        const char *b;
        int same;
    } cases[] = {
        {"a.b.c", "A", 1},
        {"hosta", "HOSTA", 1},
        {"hostA.x", "hostA.y", 0},
        {"hostA", "hostAB", 0},
        {"", "a", 0},
        {"a", "", 0},
        {nullptr, "a", 0},
        {"hostA.x.y", "hosta.x", 1},
        {"h.x", "h.x", 1},
    };
    // Names match without regard to case when they are equal or when one ends where the other has
    // a dot: "hostA.x.y" matches "hosta.x", but "hostAB" does not match "hostA". An empty or null
    // name matches nothing.
    for (const Case &c : cases) {
        EXPECT_EQ(hostNameMatch(c.a, c.b), c.same) << (c.a ? c.a : "null") << " " << c.b;
        // The result has the sense of strcmp: 0 means the same host, -1 a different one.
        EXPECT_EQ(hostNameCompare(c.a, c.b), c.same ? 0 : -1);
    }
}

TEST(VemHash, IterationVisitsEveryEntryOldestFirstPerBucket)
{
    hashTab *t = hashCreate(13);
    ASSERT_NE(t, nullptr);
    hashIter it;
    hashIterInit(t, &it);
    EXPECT_EQ(hashIterNext(&it), nullptr);

    hashInsert(t, "dup", val(1));
    hashInsert(t, "dup", val(2));
    hashInsert(t, "dup", val(3));
    std::set<std::string> keys = {"dup"};
    for (int i = 0; i < 8; i++) {
        std::string k = "key" + std::to_string(i);
        keys.insert(k);
        hashInsert(t, k.c_str(), val(10 + i));
    }
    hashIterInit(t, &it);
    char key[8];
    std::vector<intptr_t> dupOrder;
    std::set<std::string> seen;
    int n = 0;
    while (void *v = hashIterNextKey(&it, key, sizeof key)) {
        seen.insert(key);
        if (strcmp(key, "dup") == 0)
            dupOrder.push_back(reinterpret_cast<intptr_t>(v));
        n++;
    }
    // Three "dup" entries and eight single keys make 11 visits but only nine distinct keys.
    EXPECT_EQ(n, 11);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(dupOrder, (std::vector<intptr_t>{1, 2, 3}));

    // A key copy is cut to the buffer.
    hashIterInit(t, &it);
    char small[3];
    while (hashIterNextKey(&it, small, sizeof small) != nullptr)
        EXPECT_LE(strlen(small), 2u);

    // The checked form notices that the current entry was removed.
    while (hashRemove(t, "dup") != nullptr) {
    }
    hashIterInit(t, &it);
    char k1[16];
    ASSERT_NE(hashIterNextKeyChecked(&it, k1, sizeof k1, 1), nullptr);
    // Seven other keys remain, so the null from the next call reports the removed entry and not
    // the end of the table.
    hashRemove(t, k1);
    EXPECT_EQ(hashIterNextKeyChecked(&it, k1, sizeof k1, 1), nullptr);

    EXPECT_EQ(hashIterZero(&it), 0);
    EXPECT_EQ(it.tab, nullptr);
    hashDestroyNoValues(t);
}

TEST(VemHash, PopClearAndDestroy)
{
    hashTab *t = hashCreate(13);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hashPopAny(t), nullptr);
    hashInsert(t, "a", val(1));
    hashInsert(t, "b", val(2));
    char key[4];
    // Which entry is popped is left open, so the test relies on the key copied out.
    void *v = hashPopAnyKey(t, key, sizeof key);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(hashLookup(t, key), nullptr);
    EXPECT_EQ(t->count, 1);
    hashClear(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(hashPopAny(t), nullptr);
    hashInsert(t, "again", val(3)); // buckets kept, still usable
    EXPECT_EQ(hashLookup(t, "again"), val(3));
    // The value 3 is not heap memory and must be gone before hashDestroy passes the remaining
    // values to a function that frees them.
    hashClear(t);

    // Destroy frees values through the function, or with free.
    static int freed = 0;
    hashInsert(t, "m1", malloc(4));
    hashInsert(t, "m2", malloc(4));
    hashDestroy(t, [](void *p) {
        freed++;
        free(p);
    });
    EXPECT_EQ(freed, 2);
    hashTab *t2 = hashCreate(1);
    ASSERT_NE(t2, nullptr);
    hashInsert(t2, "m", malloc(8));
    hashDestroy(t2, nullptr);
    // Destroying a null table must be harmless.
    hashDestroy(nullptr, nullptr);
}

} // namespace
