// The hash table: bucket primes, the key hash, growth, walks, removal and merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/hash.h"

namespace
{

// Trial division up to the square root of n. The long long type keeps d * d and the callers' 2 * p
// from overflowing near 2147483647, where the loop still ends after about 46,000 steps.
bool isPrime(long long n)
{
    if (n < 2)
        return false;
    for (long long d = 2; d * d <= n; d++)
        if (n % d == 0)
            return false;
    return true;
}

// Collects the keys in walk order. Each key is copied into a string, so the result stays valid
// after entries are removed or the table is destroyed.
std::vector<std::string> walkKeys(HashTable *t)
{
    std::vector<std::string> keys;
    HashWalk w;
    for (HashEntry *e = h_iterFirst_(t, &w); e != nullptr; e = h_iterNext_(&w))
        keys.emplace_back(e->key);
    return keys;
}

// Returns a malloc copy, because the table and the tests release entry data with free. Whoever
// holds the pointer last must free it.
char *heapText(const char *s)
{
    char *p = static_cast<char *>(malloc(strlen(s) + 1));
    strcpy(p, s);
    return p;
}

// Counts the calls to countingFree across a whole test, so a test has to set it to 0 before the
// part it measures.
int gFreed;
void countingFree(void *p)
{
    gFreed++;
    free(p);
}

// Copy function for h_mergeTab_. NULL passes through, since a source entry may have no data, as
// "c" does in the merge test.
void *copyText(void *p)
{
    return p != nullptr ? heapText(static_cast<char *>(p)) : nullptr;
}

} // namespace

// Walks the prime list by asking for the smallest entry not below p + 1. For each step it checks
// that the answer is prime and that no prime lies between 2p and it: after 17 the candidates are
// 35, 36 and 37, so 37 must follow.
TEST(HashPrimes, EachIsTheSmallestPrimeAboveTwiceTheOneBefore)
{
    int p = h_tablePrime_(0);
    EXPECT_EQ(p, 17);
    int n = 1;
    // The loop stops at 1437356741 because the next entry, 2147483647, is less than twice that and
    // breaks the doubling rule. It is checked by itself below, which is why the final count is n +
    // 1.
    while (p < 1437356741) {
        int next = h_tablePrime_(p + 1);
        ASSERT_TRUE(isPrime(next)) << next;
        // 2LL makes the product 64-bit; for the largest p in this loop, 2 * p may not fit an int.
        ASSERT_GT(next, 2LL * p);
        for (long long q = 2LL * p + 1; q < next; q++)
            ASSERT_FALSE(isPrime(q)) << q << " lies between " << p << " and " << next;
        p = next;
        n++;
    }
    EXPECT_EQ(p, 1437356741);
    EXPECT_EQ(h_tablePrime_(p + 1), 2147483647);
    EXPECT_EQ(n + 1, 28);
}

TEST(HashPrimes, InitialBucketCounts)
{
    // A request is rounded up to the next table prime: 17 stays 17, 18 gives 37 and 38 gives 79.
    // Zero and negative requests get the smallest size.
    struct {
        int n, size;
    } cases[] = {{0, 17}, {-5, 17}, {16, 17}, {17, 17}, {18, 37}, {38, 79}, {10000, 10949}};
    for (auto c : cases) {
        HashTable t;
        h_initTab(&t, c.n);
        EXPECT_EQ(t.size, c.size) << c.n;
        EXPECT_EQ(t.count, 0);
        EXPECT_EQ(h_isEmpty_(&t), 1);
        h_destroyTab_(&t, nullptr);
    }
    // Too large to allocate here: the prime choice alone.
    EXPECT_EQ(h_tablePrime_(1437356741), 1437356741);
    EXPECT_EQ(h_tablePrime_(1437356742), 2147483647);
    EXPECT_EQ(h_tablePrime_(2147483647), 2147483647);
}

TEST(HashKey, ShiftsBySevenOverSignedBytes)
{
    // Golden values; the second column is what unsigned bytes would give, to show they differ.
    struct {
        const char *key;
        int size, bucket, unsignedBucket;
    } cases[] = {
        {"", 17, 0, 0},
        {"ab", 17, 2, 2},
        {"Host", 17, 2, 2},
        {"host", 17, 6, 6},
        {"\x80", 37, 27, 17},
        {"\xe9t\xe9", 37, 26, 19},
        {"host\xff", 79, 37, 56},
        {"zzzzzzzz", 2147483647, 796851707, 796851707},
        {"abc\x80"
         "def",
         2147483647, 538522342, 1075393254},
    };
    // The key "\x80" shows the sign at work: -128 wraps to 4294967168, which leaves 27 when
    // divided by 37, while an unsigned 128 leaves 17. The last key is written as two literals
    // because the d, e and f after \x80 would otherwise be read as more hex digits.
    for (auto c : cases) {
        // The hash needs only the size, so the table is built without buckets. That lets size
        // 2147483647 be tested without allocating it.
        HashTable t = {nullptr, 0, c.size};
        EXPECT_EQ(h_hashKey_(&t, c.key), c.bucket) << c.key << " / " << c.size;
        // Guards the golden values themselves: a key with a byte from 0x80 must have two different
        // columns, or the case would pass with either signedness.
        if (std::string(c.key).find_first_of("\x80\xe9\xff") != std::string::npos) {
            EXPECT_NE(c.bucket, c.unsignedBucket) << "a case that cannot tell the byte signs apart";
        }
    }
}

// The formula worked out the slow way: one 32-bit wrap and one division per signed byte.
static unsigned slowHash(const std::string &key, uint32_t size)
{
    // The cast to signed char fixes the sign on platforms where plain char is unsigned. Each sum
    // wraps at 32 bits before the division, and the order matters: "ab" with size 17 goes 97 % 17
    // = 12, then (12 * 128 + 98) % 17 = 2.
    uint32_t h = 0;
    for (char c : key)
        h = ((h << 7) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)))) %
            size;
    return h;
}

TEST(HashKey, EveryTablePrimeGivesTheFormulasValue)
{
    // Short and long keys, bytes of both signs, keys long enough to wrap the shift at every
    // size, and runs of the largest byte below 0x80.
    std::vector<std::string> keys = {"a",
                                     "ab",
                                     "Host",
                                     "rack001-node00001.cluster",
                                     "\x80",
                                     "\xff\xff\xff\xff\xff\xff",
                                     "\x01\x7f\x80\xfe",
                                     "user@remote.cluster.example.com"};
    std::string all;
    // Starts at 1 because the key is passed as a C string, where a zero byte would end it early.
    // The random keys below add 1 for the same reason.
    for (int b = 1; b < 256; b++)
        all += static_cast<char>(b);
    keys.push_back(all);
    keys.push_back(std::string(300, '\x7f'));
    keys.push_back(std::string(300, '\x80'));
    // A fixed seed gives the same keys on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        // Unsigned arithmetic wraps by definition. The result comes from the high 16 bits because
        // the low bits of such a generator repeat after short periods; this also means that range
        // must stay well below 65536.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int k = 0; k < 200; k++) {
        std::string key;
        int len = 1 + static_cast<int>(next(40));
        for (int i = 0; i < len; i++)
            key += static_cast<char>(1 + next(255));
        keys.push_back(key);
    }
    // Every length up to 200: bytes below 0x80 only, of any value, and below 0x80 but for one.
    keys.emplace_back("");
    for (int len = 1; len <= 200; len++) {
        std::string ascii, any;
        for (int i = 0; i < len; i++) {
            ascii += static_cast<char>(1 + next(127));
            any += static_cast<char>(1 + next(255));
        }
        std::string oneHigh = ascii;
        // Puts one byte from 0x80 to 0xff at a random place in a key that is otherwise all below
        // 0x80, so the sign has to be handled wherever it appears.
        oneHigh[next(static_cast<uint32_t>(len))] = static_cast<char>(0x80 + next(128));
        keys.insert(keys.end(), {ascii, any, oneHigh});
    }
    int primes = 0;
    // The loop has no condition because the step would compute 2147483647 + 1 and overflow an int.
    // The break after the last prime leaves before that step runs.
    for (int p = h_tablePrime_(0);; p = h_tablePrime_(p + 1)) {
        HashTable t = {nullptr, 0, p};
        for (const std::string &k : keys)
            ASSERT_EQ(static_cast<unsigned>(h_hashKey_(&t, k.c_str())),
                      slowHash(k, static_cast<uint32_t>(p)))
                << "size " << p << " key of " << k.size() << " bytes";
        primes++;
        if (p == 2147483647)
            break;
    }
    EXPECT_EQ(primes, 28);
    // A size outside the table (the flat table's one bucket, or a caller's own) too.
    for (int size : {1, 2, 100, 65536}) {
        HashTable t = {nullptr, 0, size};
        for (const std::string &k : keys)
            ASSERT_EQ(static_cast<unsigned>(h_hashKey_(&t, k.c_str())),
                      slowHash(k, static_cast<uint32_t>(size)))
                << size;
    }
}

TEST(HashAdd, FindsOrCreatesExactKeys)
{
    HashTable t;
    h_initTab(&t, 0);
    // Starts at -1, a value the call never stores here, so the checks for 1 and 0 prove that the
    // flag was written.
    int isNew = -1;
    HashEntry *a = h_addEnt_(&t, "Alpha", &isNew);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(isNew, 1);
    EXPECT_STREQ(a->key, "Alpha");
    EXPECT_EQ(a->data, nullptr);
    a->data = heapText("x");

    // The table keeps its own copy of the key.
    char key[] = "Beta";
    HashEntry *b = h_addEnt_(&t, key, nullptr);
    key[0] = 'Z';
    EXPECT_STREQ(b->key, "Beta");
    EXPECT_EQ(h_findEnt_(&t, "Beta"), b);

    // Adding an existing key returns the same entry, reports it as not new and leaves its data and
    // the count alone. The caller decides whether to replace the data.
    EXPECT_EQ(h_addEnt_(&t, "Alpha", &isNew), a);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(t.count, 2);
    EXPECT_STREQ(static_cast<char *>(a->data), "x");
    EXPECT_EQ(h_addEnt_(&t, "Alpha", nullptr), a);

    // Lookup compares the whole key, including case: neither "alpha" nor the prefix "Alph" finds
    // "Alpha".
    EXPECT_EQ(h_findEnt_(&t, "alpha"), nullptr);
    EXPECT_EQ(h_findEnt_(&t, "Alph"), nullptr);
    HashEntry *empty = h_addEnt_(&t, "", &isNew);
    EXPECT_EQ(isNew, 1);
    // The empty key is valid. Its hash is 0 for every size, so it must be in the ring of bucket 0.
    EXPECT_EQ(h_findInBucket_("", &t.buckets[0]), empty);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(h_isEmpty_(&t), 0);
    h_destroyTabFree_(&t);
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(t.count, 0);
}

TEST(HashAdd, GrowsWhenANewKeyFindsOneAndAHalfPerBucket)
{
    HashTable t;
    h_initTab(&t, 17);
    std::vector<HashEntry *> entries;
    // The limit for 17 buckets is 25.5. The 26th key finds 25 entries and fits; the 27th, "k26",
    // finds 26 and makes the table grow to 37 before it is linked in.
    for (int i = 0; i < 26; i++)
        entries.push_back(h_addEnt_(&t, ("k" + std::to_string(i)).c_str(), nullptr));
    EXPECT_EQ(t.size, 17);
    h_addEnt_(&t, "k0", nullptr); // an existing key never grows the table
    EXPECT_EQ(t.size, 17);
    entries.push_back(h_addEnt_(&t, "k26", nullptr));
    EXPECT_EQ(t.size, 37);
    EXPECT_EQ(t.count, 27);
    // Growth relinks the existing entries instead of making new ones, so pointers taken before it
    // stay valid. The second check confirms that each entry sits in the ring its key hashes to at
    // the new size.
    for (int i = 0; i < 27; i++) {
        std::string k = "k" + std::to_string(i);
        EXPECT_EQ(h_findEnt_(&t, k.c_str()), entries[i]) << k;
        EXPECT_EQ(h_findInBucket_(k.c_str(), &t.buckets[h_hashKey_(&t, k.c_str())]), entries[i]);
    }
    // 37 buckets take 56 keys; the 57th grows them to 79.
    for (int i = 27; i < 56; i++)
        h_addEnt_(&t, ("k" + std::to_string(i)).c_str(), nullptr);
    EXPECT_EQ(t.size, 37);
    h_addEnt_(&t, "k56", nullptr);
    EXPECT_EQ(t.size, 79);
    EXPECT_EQ(walkKeys(&t).size(), 57u);
    h_destroyTab_(&t, nullptr);
}

// The table as the formula describes it: rings as lists, front first, grown by moving the
// old buckets from 0, each from its front, to the front of their new bucket.
struct BucketModel {
    // Starts with 17 buckets to match a table set up by h_initTab with 0.
    std::vector<std::vector<std::string>> buckets = std::vector<std::vector<std::string>>(17);

    // The count is that of the real table before the key goes in, so the model needs no counter of
    // its own. A key already present returns before the growth check, as in the table.
    void add(const std::string &key, size_t count)
    {
        auto &b = buckets[slowHash(key, static_cast<uint32_t>(buckets.size()))];
        for (const std::string &k : b)
            if (k == key)
                return;
        if (static_cast<double>(count) >= 1.5 * static_cast<double>(buckets.size())) {
            // Asks for the smallest prime not below twice the size: 17 buckets ask for 34 and get
            // 37.
            std::vector<std::vector<std::string>> grown(
                static_cast<size_t>(h_tablePrime_(2 * static_cast<int>(buckets.size()))));
            for (const auto &old : buckets)
                for (const std::string &k : old) {
                    auto &to = grown[slowHash(k, static_cast<uint32_t>(grown.size()))];
                    // Inserting at the front turns the order round for keys that stay together: x,
                    // y in one old bucket become y, x if both land in the same new one.
                    to.insert(to.begin(), k);
                }
            buckets.swap(grown);
        }
        // The bucket has to be worked out again, because growth may have changed the size since
        // the duplicate check.
        auto &to = buckets[slowHash(key, static_cast<uint32_t>(buckets.size()))];
        to.insert(to.begin(), key);
    }
    // The key must be present, since erase may not be given the end iterator. The caller removes
    // only a key it has just added.
    void remove(const std::string &key)
    {
        auto &b = buckets[slowHash(key, static_cast<uint32_t>(buckets.size()))];
        b.erase(std::find(b.begin(), b.end(), key));
    }
    std::vector<std::string> walk() const
    {
        std::vector<std::string> all;
        for (const auto &b : buckets)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }
};

TEST(HashWalk, OrderFollowsTheFormulaThroughEveryGrowth)
{
    HashTable t;
    h_initTab(&t, 0);
    BucketModel model;
    uint32_t seed = 777;
    int growths = 0;
    for (int i = 0; i < 3000; i++) {
        seed = seed * 1103515245u + 12345u;
        // Host-like names, some with bytes from 0x80, the empty key and repeats.
        std::string key = i % 97 == 0 ? "" : "n" + std::to_string(seed % 2500);
        if (i % 13 == 0)
            key += "\xc3\xa9";
        int before = t.size;
        // The model goes first because it needs t.count as it was before this key. Swapping these
        // two calls would make the model grow one key too early.
        model.add(key, static_cast<size_t>(t.count));
        ASSERT_NE(h_addEnt_(&t, key.c_str(), nullptr), nullptr);
        // Removes the key just added or found, so that the order is also checked with gaps in the
        // rings.
        if (i % 50 == 7) {
            HashEntry *e = h_findEnt_(&t, key.c_str());
            model.remove(key);
            h_removeEnt_(&t, e);
        }
        // The full comparison runs only after a growth and once at the end, because it walks the
        // whole table each time.
        if (t.size != before || i == 2999) {
            growths += t.size != before;
            ASSERT_EQ(static_cast<size_t>(t.size), model.buckets.size()) << i;
            ASSERT_EQ(walkKeys(&t), model.walk()) << "after key " << i;
        }
    }
    // The sixth growth takes 673 buckets to 1361, which happens only when a new key finds at least
    // 1010 entries. The check makes sure that the key stream really reached that many.
    EXPECT_GE(growths, 6);
    h_destroyTab_(&t, nullptr);
}

TEST(HashWalk, VisitsBucketsInOrderNewestFirst)
{
    HashTable t;
    h_initTab(&t, 0);
    EXPECT_TRUE(walkKeys(&t).empty());
    // "A" (65), "R" (82) and "c" (99) share bucket 14 of 17; "B" is in 15, "" in 0.
    for (const char *k : {"A", "B", "R", "", "c"})
        h_addEnt_(&t, k, nullptr);
    EXPECT_EQ(walkKeys(&t), (std::vector<std::string>{"", "c", "R", "A", "B"}));

    // The entry just returned may be removed before the next step.
    HashWalk w;
    // Removing the current entry frees it, so the walk must have its next position before it hands
    // an entry out. All five entries are still visited, three of them from one ring.
    int visited = 0;
    for (HashEntry *e = h_iterFirst_(&t, &w); e != nullptr; e = h_iterNext_(&w)) {
        h_removeEnt_(&t, e);
        visited++;
    }
    EXPECT_EQ(visited, 5);
    EXPECT_EQ(t.count, 0);
    // A finished walk stays finished: further calls keep returning nullptr.
    EXPECT_EQ(h_iterNext_(&w), nullptr);
    EXPECT_EQ(h_iterNext_(&w), nullptr);
    EXPECT_EQ(h_findEnt_(&t, "A"), nullptr);
    h_destroyTab_(&t, nullptr);
    EXPECT_EQ(h_iterFirst_(&t, &w), nullptr);
}

TEST(HashRemove, FreesDataOnlyWhenAsked)
{
    HashTable t;
    h_initTab(&t, 0);
    HashEntry *a = h_addEnt_(&t, "a", nullptr);
    HashEntry *b = h_addEnt_(&t, "b", nullptr);
    h_addEnt_(&t, "c", nullptr);
    a->data = heapText("freed by the table"); // a leak or double free shows under the sanitizer
    // The test keeps its own pointer to b's data, because h_removeEntKeepData_ drops the entry and
    // leaves the data to the caller, who frees it below.
    char *kept = heapText("kept");
    b->data = kept;
    h_removeEnt_(&t, a);
    h_removeEntKeepData_(&t, b);
    EXPECT_EQ(t.count, 1);
    EXPECT_STREQ(kept, "kept");
    free(kept);
    // A null entry is ignored and the count does not change.
    h_removeEnt_(&t, nullptr);
    h_removeEntKeepData_(&t, nullptr);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(walkKeys(&t), std::vector<std::string>{"c"});
    h_destroyTab_(&t, nullptr);
}

TEST(HashDestroy, ReleasesDataThroughTheGivenFunction)
{
    HashTable t;
    h_initTab(&t, 0);
    for (int i = 0; i < 40; i++) {
        HashEntry *e = h_addEnt_(&t, ("k" + std::to_string(i)).c_str(), nullptr);
        // Every fourth entry has no data: 10 of the 40, which leaves 30 calls to the free
        // function.
        if (i % 4 != 0)
            e->data = heapText("d");
    }
    gFreed = 0;
    h_destroyTab_(&t, countingFree);
    EXPECT_EQ(gFreed, 30); // entries with NULL data get no call
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(t.count, 0);
    // The table grew to 37 at the 27th key, and 40 keys stay below the next limit of 55.5.
    EXPECT_EQ(t.size, 37); // left as it was
    // Destroying a table again is harmless in all three forms: there are no buckets left, so the
    // counter stays at 30.
    h_destroyTab_(&t, countingFree);
    h_destroyTabFree_(&t);
    h_destroyTabKeepData_(&t);
    EXPECT_EQ(gFreed, 30);

    // The table can live again after a destroy.
    h_initTab(&t, 0);
    char *kept = heapText("kept");
    h_addEnt_(&t, "x", nullptr)->data = kept;
    h_destroyTabKeepData_(&t);
    // Unlike h_destroyTab_, this form also sets the size to 0. Until h_initTab runs again, adding
    // and finding return nullptr.
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_STREQ(kept, "kept");
    free(kept);
    EXPECT_EQ(h_addEnt_(&t, "y", nullptr), nullptr);
    EXPECT_EQ(h_findEnt_(&t, "y"), nullptr);
}

TEST(HashFlat, KeepsOneRingNewestFirstAndNeverGrows)
{
    HashTable t;
    h_initTab(&t, 0);
    int isNew = -1;
    // The first flat add turns the empty 17-bucket table into a single ring, and 100 keys do not
    // make it grow. h_findEnt_ still works, because every hash modulo 1 is 0.
    for (int i = 0; i < 100; i++)
        h_addEntFlat_(&t, ("k" + std::to_string(i)).c_str(), &isNew);
    EXPECT_EQ(isNew, 1);
    HashEntry *k5 = h_findEnt_(&t, "k5");
    ASSERT_NE(k5, nullptr);
    EXPECT_EQ(h_addEntFlat_(&t, "k5", &isNew), k5);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(t.size, 1);
    EXPECT_EQ(t.count, 100);
    std::vector<std::string> keys = walkKeys(&t);
    ASSERT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), "k99");
    EXPECT_EQ(keys.back(), "k0");
    h_destroyTab_(&t, nullptr);
}

TEST(HashMerge, AddsReplacesAndCopies)
{
    HashTable src;
    h_initTab(&src, 0);
    h_addEnt_(&src, "a", nullptr)->data = heapText("A");
    h_addEnt_(&src, "b", nullptr)->data = heapText("B");

    // A new destination with copied data.
    HashTable *dst = nullptr;
    h_mergeTab_(&dst, &src, copyText);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->count, 2);
    void *copied = h_findEnt_(dst, "a")->data;
    EXPECT_NE(copied, h_findEnt_(&src, "a")->data);
    EXPECT_STREQ(static_cast<char *>(copied), "A");

    // Existing keys: the old data is freed and replaced; new keys are added.
    HashEntry *a = h_findEnt_(&src, "a");
    // The data is replaced by hand, so the old text must be freed first. The copy in dst is
    // separate and still reads "A" until the next merge.
    free(a->data);
    a->data = heapText("A2");
    h_addEnt_(&src, "c", nullptr);
    h_mergeTab_(&dst, &src, copyText);
    EXPECT_EQ(dst->count, 3);
    EXPECT_STREQ(static_cast<char *>(h_findEnt_(dst, "a")->data), "A2");
    h_destroyTabFree_(dst);
    free(dst);

    // Without a copy function both tables share the data, also over a second merge.
    HashTable shared;
    h_initTab(&shared, 0);
    HashTable *sp = &shared;
    h_mergeTab_(&sp, &src, nullptr);
    // The second merge finds the same pointer already stored in each entry. It must not free that
    // as old data, or both tables would point to released memory.
    h_mergeTab_(&sp, &src, nullptr);
    h_mergeTab_(&sp, nullptr, nullptr);
    EXPECT_EQ(h_findEnt_(&shared, "b")->data, h_findEnt_(&src, "b")->data);
    h_mergeTab_(&sp, &shared, nullptr); // into itself: nothing changes
    EXPECT_EQ(shared.count, 3);
    // Only one table may free the shared data. The shared one lets go of its entries and keeps the
    // data, then src frees it once.
    h_destroyTabKeepData_(&shared);
    h_destroyTabFree_(&src);
}

TEST(HashRing, PrimitivesIgnoreNullAndSelf)
{
    HashLinks head, x;
    // An empty ring is a head whose two links point to itself. The casts are needed because the
    // links are typed as entries, while the head has only the links; here just the addresses are
    // compared.
    h_ringInit_(&head);
    h_ringInsert_(&x, nullptr);
    h_ringInsert_(nullptr, &head);
    h_ringInsert_(&head, &head);
    EXPECT_EQ(head.forw, reinterpret_cast<HashEntry *>(&head));
    h_ringInsert_(&x, &head);
    // With one element, both links of the head point to it, and unlinking it brings back the empty
    // state.
    EXPECT_EQ(head.forw, reinterpret_cast<HashEntry *>(&x));
    EXPECT_EQ(head.back, reinterpret_cast<HashEntry *>(&x));
    h_ringUnlink_(&x);
    EXPECT_EQ(head.forw, reinterpret_cast<HashEntry *>(&head));
    h_ringUnlink_(&head); // links to itself: nothing to do
    h_ringUnlink_(nullptr);
    h_ringInit_(nullptr);
    EXPECT_EQ(head.back, reinterpret_cast<HashEntry *>(&head));
}

TEST(HashNull, ArgumentsGiveTheFailureValue)
{
    HashTable t;
    h_initTab(&t, 0);
    EXPECT_EQ(h_addEnt_(nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(h_addEnt_(&t, nullptr, nullptr), nullptr);
    EXPECT_EQ(h_addEntFlat_(&t, nullptr, nullptr), nullptr);
    EXPECT_EQ(h_findEnt_(&t, nullptr), nullptr);
    EXPECT_EQ(h_findEnt_(nullptr, "a"), nullptr);
    EXPECT_EQ(h_findInBucket_("a", nullptr), nullptr);
    EXPECT_EQ(h_iterFirst_(nullptr, nullptr), nullptr);
    EXPECT_EQ(h_iterNext_(nullptr), nullptr);
    // 0 is also a normal bucket number, the one the empty key gets, so this result alone does not
    // reveal a null key.
    EXPECT_EQ(h_hashKey_(&t, nullptr), 0);
    h_initTab(nullptr, 5);
    h_destroyTab_(nullptr, nullptr);
    h_removeEnt_(nullptr, nullptr);
    h_mergeTab_(nullptr, &t, nullptr);
    EXPECT_EQ(t.count, 0);
    h_destroyTab_(&t, nullptr);
}
