// Out of memory on every allocation of the foundation's operations: each fails with error 2
// or carries on, leaves its structures usable and leaks nothing; nothing ends the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orch/foundation/avuconf.h"
#include "orch/foundation/bitset.h"
#include "orch/foundation/conftext.h"
#include "orch/foundation/dlist.h"
#include "orch/foundation/growarray.h"
#include "orch/foundation/link.h"
#include "orch/foundation/vemalloc.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemcodec.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemhash.h"
#include "textfile_fixture.h"
#include "vemlog_capture.h"

namespace
{

// Checks how the foundation's containers, pool, readers and codecs behave when memory runs out.
// Most operations go through walk, which repeats one with the failure point moved an allocation
// later each time; the other tests set the point by hand around single calls. All of them share
// two pieces of state, the injection setting and vemerrno: the injection is switched off with -1
// before recovery is tested, and vemerrno is cleared before a call whose error is judged. Log
// lines come from the capture fixture underneath.
class AllocFail : public VemLogCapture
{
  protected:
    void TearDown() override
    {
        // A failed ASSERT leaves a test body at once, perhaps with the injection still on;
        // switching it off here keeps it out of the base teardown and of the next test.
        vemAllocFailAfter_(-1);
        VemLogCapture::TearDown();
    }

    // Runs op with the n-th allocation failing, for n = 0, 1, ... until op succeeds without
    // an injected failure. op returns true on success; on failure vemerrno must be 2.
    static void walk(const char *what, const std::function<bool()> &op)
    {
        // An operation that makes three allocations fails for n = 0, 1 and 2 and returns at n = 3.
        // The bound of 200 turns one that can never succeed into a test failure, not an endless
        // loop.
        for (long n = 0; n < 200; n++) {
            // Cleared each round, or the error left by the round before would satisfy the check
            // below.
            vemerrno = 0;
            vemAllocFailAfter_(n);
            bool ok = op();
            vemAllocFailAfter_(-1);
            if (ok)
                return;
            EXPECT_EQ(vemerrno, VEME_NO_MEM) << what << " failing allocation " << n;
        }
        ADD_FAILURE() << what << " never succeeded";
    }
};

TEST_F(AllocFail, ContainersFailWithErrorTwo)
{
    // On the failing rounds a is null and still goes to growArrayFree, so the release functions in
    // these three walks must accept null.
    walk("growArrayCreate", [] {
        void *a = growArrayCreate(4);
        growArrayFree(a);
        return a != nullptr;
    });
    walk("dlistCreate", [] {
        dlist *l = dlistCreate("x");
        dlistDestroy(l, nullptr);
        return l != nullptr;
    });
    walk("setCreate", [] {
        bitSet *s = setCreate(2);
        setDestroy(s);
        return s != nullptr;
    });
}

TEST_F(AllocFail, GrowthThatCannotBeHadLeavesTheContainer)
{
    void *a = growArrayCreate(sizeof(int));
    ASSERT_NE(a, nullptr);
    // Ten ints use up the room the array has, so the eleventh append must allocate; the -1
    // expected below depends on that.
    for (int i = 0; i < 10; i++)
        growArrayAppend(&a, &i);
    int v = 10;
    vemAllocFailAfter_(0);
    vemerrno = 0;
    EXPECT_EQ(growArrayAppend(&a, &v), -1);
    EXPECT_EQ(vemerrno, VEME_NO_MEM);
    vemAllocFailAfter_(-1);
    // The failed append must leave the old storage in place: the count is still 10 and the last
    // element still 9. The same append then succeeds and returns the new count, 11.
    EXPECT_EQ(growArrayCount(a), 10);
    EXPECT_EQ(static_cast<int *>(a)[9], 9);
    EXPECT_EQ(growArrayAppend(&a, &v), 11);
    growArrayFree(a);

    bitSet *s = setCreate(1);
    ASSERT_NE(s, nullptr);
    // 3 fits in the single word the set starts with, while 500 lies far beyond it and forces the
    // set to grow.
    setAdd(s, 3);
    vemAllocFailAfter_(0);
    vemerrno = 0;
    EXPECT_EQ(setAdd(s, 500), -1);
    EXPECT_EQ(vemerrno, VEME_NO_MEM);
    // The injection is still on from the failed add, so the copy cannot allocate either and gives
    // null, not a partial set.
    EXPECT_EQ(setCopy(s), nullptr);
    vemAllocFailAfter_(-1);
    EXPECT_NE(setIsMember(s, 3), 0);
    EXPECT_EQ(s->words, 1u);
    EXPECT_EQ(setAdd(s, 500), 0);
    setDestroy(s);
}

TEST_F(AllocFail, HashTablesStayUsable)
{
    walk("hashCreate", [] {
        hashTab *t = hashCreate(10);
        hashDestroyNoValues(t);
        return t != nullptr;
    });
    // Inserts that cannot allocate fail alone; a rebuild that cannot allocate leaves a fuller
    // table that still finds everything.
    hashTab *t = hashCreate(13);
    ASSERT_NE(t, nullptr);
    int stored = 0;
    for (int i = 0; i < 200; i++) {
        // The allowance cycles through 0 to 5 allocations, so the inserts are cut off at different
        // depths: keys 0, 6 and 12 get none at all, key 5 gets five.
        vemAllocFailAfter_(i % 6);
        std::string key = "k" + std::to_string(i);
        vemerrno = 0;
        // The stored value is i + 1 because a null result means failure here and absence in the
        // lookup; key 0 would otherwise store a null.
        void *v =
            hashInsert(t, key.c_str(), reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)));
        vemAllocFailAfter_(-1);
        if (v != nullptr)
            stored++;
        else
            EXPECT_EQ(vemerrno, VEME_NO_MEM);
    }
    EXPECT_EQ(t->count, stored);
    EXPECT_GT(stored, 0);
    // The second pass looks up every key, including those whose insert failed. Equal totals show
    // that no stored entry was lost and that no failed insert left one behind.
    int found = 0;
    for (int i = 0; i < 200; i++) {
        void *v = hashLookup(t, ("k" + std::to_string(i)).c_str());
        if (v != nullptr) {
            EXPECT_EQ(v, reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)));
            found++;
        }
    }
    EXPECT_EQ(found, stored);
    // A refused rebuild returns -1 and keeps the entries; with memory back, the same call returns
    // the number of entries it carried over.
    vemAllocFailAfter_(0);
    EXPECT_EQ(hashRebuild(t, 5000), -1);
    vemAllocFailAfter_(-1);
    EXPECT_EQ(t->count, stored);
    EXPECT_EQ(hashRebuild(t, 5000), stored);
    hashDestroyNoValues(t);
}

TEST_F(AllocFail, EmptyPoolThatCannotRefill)
{
    // Drain the pool, then make its refill fail part-way.
    std::vector<link_t *> heads;
    const int *freeNodes = linkPoolFill(); // the pool's own counter
    ASSERT_NE(freeNodes, nullptr);
    // The returned pointer follows the pool's free count, so the loop ends exactly when the next
    // linkCreate has to refill.
    while (*freeNodes > 0)
        heads.push_back(linkCreate());
    // 500 allocations are granted before the failure, fewer than the refill to 1024 nodes needs,
    // so it stops in the middle.
    vemAllocFailAfter_(500);
    vemerrno = 0;
    EXPECT_EQ(linkCreate(), nullptr);
    EXPECT_EQ(vemerrno, VEME_NO_MEM);
    EXPECT_EQ(linkPush(heads[0], &heads), -1);
    vemAllocFailAfter_(-1);
    // A full refill after the broken one still ends at 1024, so nodes obtained before the failure
    // do not push the pool over its size.
    EXPECT_EQ(*linkPoolFill(), 1024);
    for (link_t *h : heads)
        linkDestroy(h);
}

TEST_F(AllocFail, ReadersAndCodecs)
{
    walk("confReadLineBuf", [] {
        // The file is made anew inside the operation, so every round reads from the first byte.
        // The length check keeps a line cut short by a failed growth from passing as success.
        OrchTextFile f(std::string(3000, 'a') + "\n");
        char *buf = nullptr;
        int size = 0;
        char *line = confReadLineBuf(f.get(), nullptr, 1, &buf, &size);
        bool ok = line != nullptr && strlen(line) == 3000;
        free(buf);
        return ok;
    });
    walk("confReadKeyValues", [] {
        char k1[] = "A", k2[] = "B";
        confKeyRow rows[] = {{k1, nullptr, 0}, {k2, nullptr, 1}, {nullptr, nullptr, 0}};
        char line[] = "(x y) z";
        bool ok = confReadKeyValues(rows, line) == 0;
        if (!ok) {
            // Even if the value for A had been read before B failed, both rows must end up null; a
            // caller never sees half a line.
            EXPECT_EQ(rows[0].value, nullptr);
            EXPECT_EQ(rows[1].value, nullptr);
            vemerrno = VEME_NO_MEM; // the value reader reports memory by its null alone
        }
        free(rows[0].value);
        free(rows[1].value);
        return ok;
    });
    walk("readConfFile", [] {
        OrchTextFile f("AVU_A=" + std::string(2000, 'a') + "\nAVU_B=b\n");
        confParam table[] = {{"AVU_A", nullptr}, {"AVU_B", nullptr}, {nullptr, nullptr}};
        bool ok = readConfFile(f.path().string().c_str(), table) == 0;
        if (ok) {
            EXPECT_EQ(strlen(table[0].value), 2000u);
            EXPECT_STREQ(table[1].value, "b");
        } else {
            // The same all-or-nothing rule holds for the file reader: AVU_A must not stay set when
            // a later allocation fails.
            EXPECT_EQ(table[0].value, nullptr);
            EXPECT_EQ(table[1].value, nullptr);
        }
        freeConfParams(table);
        return ok;
    });
    walk("attribute list decode", [] {
        vemNamedValue items[2] = {};
        items[0].name = const_cast<char *>("n");
        items[0].value.kind = VEM_VALUE_INT;
        items[1].name = const_cast<char *>("m");
        items[1].value.kind = VEM_VALUE_INT;
        vemAttrList list{2, items};
        char buf[256];
        XDR x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        // The injection is already on here, so expecting 1 in every round also requires that
        // encoding into the fixed buffer allocates nothing.
        EXPECT_EQ(xdr_vemAttrList(&x, &list, nullptr), 1);
        XDR d;
        xdrmem_create(&d, buf, XDR_GETPOS(&x), XDR_DECODE);
        vemAttrList back{};
        bool ok = xdr_vemAttrList(&d, &back, nullptr) == 1;
        if (!ok) {
            EXPECT_EQ(back.items, nullptr);
            vemerrno = VEME_NO_MEM; // a codec reports a failure, not its cause
        }
        // Run after success and failure alike. Only back is released this way, as the items and
        // names of list are a local array and literals.
        xdr_vemFree(vemCodecOf<xdr_vemAttrList>, &back, nullptr);
        return ok;
    });
}

TEST_F(AllocFail, AllocationHelpersLogUnderTheCallersName)
{
    vemAllocFailAfter_(0);
    // The limit is set once and all three helpers fail, so the injection stays in force after its
    // first failure until -1 is set.
    EXPECT_EQ(logMalloc(16, "vem_open"), nullptr);
    EXPECT_EQ(logCalloc(3, 8, "vem_open"), nullptr);
    EXPECT_EQ(logRealloc(nullptr, 32, "vem_open"), nullptr);
    vemAllocFailAfter_(-1);
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0].text, "vem_open:malloc() failed for size 16");
    EXPECT_EQ(lines()[1].text, "vem_open:calloc() failed for count 3 size 8");
    EXPECT_EQ(lines()[2].text, "vem_open:realloc() failed for size 32");
    EXPECT_EQ(lines()[0].level, LOG_ERR);
    void *p = logMalloc(8, "x");
    EXPECT_NE(p, nullptr);
    free(p);
    // Still three lines: an allocation that succeeds logs nothing.
    EXPECT_EQ(lines().size(), 3u);
}

} // namespace
