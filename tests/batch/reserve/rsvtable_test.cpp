// Planner records: the table's paths, the per-owner limit, replacing entries and the
// reservation-name placeholders, all through the fake host program's callbacks.
#include <gtest/gtest.h>

#include "batch/api/qzberr.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;

// Checks the record side of the planner against a fake host program. Each test constructs its
// FakeRsvHost before the first planner call, because the planner's allocations go through that
// host's callbacks. Entries are then built by hand or by the planner, bound into a table or a name
// table, and looked up again after each change. Ownership runs through the whole file: a record
// handed over successfully is left for the table to release, and two tests end by requiring that
// the host counts nothing outstanding.
TEST(RsvTable, IdPathBesideTheStatePath)
{
    FakeRsvHost host;
    // The id path is the state path cut at its last dot, with "ids" as the new ending. The dot may
    // sit in a directory name, so "dir.d/rsvstate" gives "dir.ids", and a path with no dot gives
    // an empty id path.
    const std::pair<const char *, const char *> cases[] = {
        {"dir/rsv.state", "dir/rsv.ids"},
        {"dir.d/rsvstate", "dir.ids"},
        {"rsvstate", ""},
    };
    for (const auto &[state, ids] : cases) {
        RsvTimeTbl *t = RsvTimeTbl_new(state);
        ASSERT_NE(nullptr, t);
        EXPECT_STREQ(state, t->statePath);
        EXPECT_STREQ(ids, t->idPath) << state;
        RsvTimeTbl_destroy(t);
    }
    // A null state path still yields a table, and both paths are empty strings rather than null
    // pointers.
    RsvTimeTbl *none = RsvTimeTbl_new(nullptr);
    EXPECT_STREQ("", none->statePath);
    EXPECT_STREQ("", none->idPath);
    RsvTimeTbl_destroy(none);
    // Everything the planner made went back through the host program's release.
    EXPECT_EQ(0, host.outstanding());
}

TEST(RsvTable, PerOwnerLimitFallsBackTo100OutsideItsRange)
{
    FakeRsvHost host;
    RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
    rsvtest::Request req(RSV_OPT_USER, "alice", "0-1", 1, 1, {});
    // The limit shows as the cycle of numbers: the candidate wraps at the limit.
    const std::pair<int, int> cases[] = {{0, 100}, {-5, 100}, {20000, 100}, {1, 1}, {10000, 10000}};
    for (const auto &[answer, limit] : cases) {
        host.setMaxPerOwner(answer);
        RsvId_reset();
        // The last number given out is set to one below the expected limit, so the next candidate
        // equals the limit and must wrap to 0. For the answer 20000 the limit is 100: after
        // alice#99 comes alice#0, where a larger limit would give alice#100.
        RsvId_setCur(("alice#" + std::to_string(limit - 1)).c_str());
        char *id = RsvId_new(t, &req.req);
        EXPECT_STREQ("alice#0", id) << answer;
        free(id);
    }
    RsvTimeTbl_destroy(t);
}

TEST(RsvTable, ReplaceTakesOwnershipOnlyOfKnownIds)
{
    FakeRsvHost host;
    RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
    RsvEnt *a = RsvEnt_new(0, "alice", "100-200");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(100, a->duration);
    EXPECT_STREQ("8.3", a->version);
    EXPECT_STREQ("", a->nextInstance);
    EXPECT_EQ(host.nowSeconds(), a->rsvReqTime);
    a->rsvId = strdup("alice#0");
    HashEntry *he = h_addEnt_(&t->rsvTab, "alice#0", nullptr);
    he->data = a;

    RsvEnt *b = RsvEnt_new(0, "bob", "100-300");
    // The refused call leaves b with the caller, which is why the same pointer can be passed again
    // on the next line. Once that succeeds the table owns b, so the test frees neither entry
    // itself.
    EXPECT_EQ(-1, RsvTimeTbl_replaceEntry(t, "nobody#0", b));
    EXPECT_EQ(0, RsvTimeTbl_replaceEntry(t, "alice#0", b));
    EXPECT_EQ(b, RsvTimeTbl_getEntry(t, "alice#0"));
    EXPECT_EQ(nullptr, RsvTimeTbl_getEntry(t, "nobody#0"));
    RsvTimeTbl_destroy(t);
}

TEST(RsvTable, NamePlaceholdersStayWhileJobsUseThem)
{
    FakeRsvHost host;
    HashTable *names = host.names();
    EXPECT_EQ(0, RsvTimeTbl_removeNameEntry(names, "r1")); // empty table
    RsvTimeTbl_addNameEntry(names, "r1");
    RsvTimeTbl_addNameEntry(names, nullptr);
    HashEntry *e = h_findEnt_(names, "r1");
    ASSERT_NE(nullptr, e);
    auto *placeholder = static_cast<RsvEnt *>(e->data);
    EXPECT_EQ(RSV_OPT_NAMED, placeholder->options);
    EXPECT_STREQ("r1", placeholder->rsvId);
    EXPECT_STREQ("r1", placeholder->name);
    EXPECT_STREQ("", placeholder->timeWindow);

    // An unknown name is an error only when the table holds something; the empty table above
    // answered 0.
    EXPECT_EQ(191, RsvTimeTbl_removeNameEntry(names, "r2"));
    placeholder->numJobs = 1;
    // The result is 0 although the entry stays, so only a lookup tells whether the name was really
    // removed. The placeholder pointer remains valid here for the same reason.
    EXPECT_EQ(0, RsvTimeTbl_removeNameEntry(names, "r1"));
    EXPECT_NE(nullptr, h_findEnt_(names, "r1"));
    placeholder->numJobs = 0;
    EXPECT_EQ(0, RsvTimeTbl_removeNameEntry(names, "r1"));
    EXPECT_EQ(nullptr, h_findEnt_(names, "r1"));
    EXPECT_EQ(0, host.outstanding());
}

TEST(RsvTable, EntriesHostsAndJobMarks)
{
    FakeRsvHost host;
    RsvEnt *e = RsvEnt_new(0, "alice", "100-200");
    e->numHosts = 2;
    e->hosts = static_cast<ResAlloc *>(calloc(2, sizeof(ResAlloc)));
    e->hosts[0] = ResAlloc{strdup("hosta"), 2, 1, 0};
    e->hosts[1] = ResAlloc{strdup("hostb"), 3, 0, 1};
    // Only the second field of each host counts: 2 + 3 = 5, with the last two fields left out of
    // the sum.
    EXPECT_EQ(5, Rsv_getNumSlotsReserved(e));
    ResAlloc *copy = RsvEnt_DupAllocVector(e);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("hostb", copy[1].host);
    EXPECT_NE(e->hosts[1].host, copy[1].host); // each owner its own name
    EXPECT_EQ(1, copy[1].heldSlots);
    RsvEnt_freeAllocVector(&copy, 2);
    EXPECT_EQ(nullptr, copy);

    host.addJob(42, 0);
    EXPECT_EQ(0x2, Rsv_markJob(42, 1));
    // Marks accumulate on the job: this call adds 0x1 to the 0x2 left by the call before, so the
    // order of the two lines matters. Job 43 was never added and yields 0.
    EXPECT_EQ(0x3, Rsv_markJob(42, 0));
    EXPECT_EQ(0, Rsv_markJob(43, 1));
    host.attachJob(e, 42);
    RsvJobEntry probe{};
    probe.jobId = 42;
    EXPECT_NE(nullptr, listSearchEntry(e->jobs, &probe, Rsv_matchJobEntry, 0));
    probe.jobId = 41;
    EXPECT_EQ(nullptr, listSearchEntry(e->jobs, &probe, Rsv_matchJobEntry, 0));
    EXPECT_EQ(-7, ptrToInt(intToPtr(-7)));
    RsvEnt_free(e);
    Rsv_free(nullptr);
}

} // namespace
