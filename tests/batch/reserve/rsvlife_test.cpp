// The lifecycle against the fake host program: just-enough allocations, system requests,
// failures that leave nothing behind, restore, remove, activation, the information reply and
// the finish record.
#include <gtest/gtest.h>

#include <climits>

#include "batch/api/qzberr.h"
#include "batch/events/rsvfinish.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;
using Slots = std::vector<std::pair<std::string, int>>;

// The host is declared before the table pointer, so it exists when the constructor makes the
// table. The destructor body destroys the table while the host and the directory are still there,
// because members go only afterwards.
struct RsvLife : ::testing::Test {
    FakeRsvHost host;
    rsvtest::TempDir dir;
    RsvTimeTbl *t = nullptr;
    // Thursday 2030-01-10 from 08:00 to 12:00.
    const int64_t from = FakeRsvHost::at(2030, 1, 10, 8, 0);
    const std::string w = rsvtest::window(from, from + 4 * 3600);
    RsvLife() { t = RsvTimeTbl_new(dir.file("rsv.state").c_str()); }
    ~RsvLife() override { RsvTimeTbl_destroy(t); }

    // An unknown id gives an empty list, so a missing reservation shows up as a failed comparison
    // and not as a crash.
    Slots slotsOf(const char *id)
    {
        Slots out;
        const RsvEnt *e = RsvTimeTbl_getEntry(t, id);
        for (int i = 0; e != nullptr && i < e->numHosts; ++i)
            out.emplace_back(e->hosts[i].host, e->hosts[i].numSlots);
        return out;
    }
    // An empty window stands for the fixture's own. The id returned by the table belongs to the
    // caller, so it is copied and freed here, and a failure becomes the text "NULL".
    std::string add(int options, const char *owner, int lo, int hi, std::vector<std::string> hosts,
                    const std::string &window = "")
    {
        rsvtest::Request r(options, owner, window.empty() ? w.c_str() : window.c_str(), lo, hi,
                           std::move(hosts));
        char *id = RsvTimeTbl_addEntry(t, &r.req);
        std::string out = id != nullptr ? id : "NULL";
        free(id);
        return out;
    }
};

TEST_F(RsvLife, JustEnoughSlotsOnTheFirstHostsInRequestOrder)
{
    for (const char *h : {"h1", "h2", "h3"})
        host.addHost(h, 8);
    // One host gives at most the minimum asked for: h1 has 8 free slots and the request allows 8,
    // yet 2 are taken.
    EXPECT_EQ("alice#0", add(RSV_OPT_USER, "alice", 2, 8, {"h1", "h2", "h3"}));
    EXPECT_EQ((Slots{{"h1", 2}}), slotsOf("alice#0"));

    host.addHost("s1", 8, 2);
    host.addHost("s2", 8, 2);
    host.addHost("s3", 8, 2);
    // Each host has 8 CPUs but a limit of 2 slots, so a minimum of 5 needs all three. The sum
    // 2+2+2=6 is within the maximum and stays whole. With a maximum of 5, as in the next request,
    // the last host is cut to 1.
    EXPECT_EQ("alice#1", add(RSV_OPT_USER, "alice", 5, 6, {"s1", "s2", "s3"}));
    EXPECT_EQ((Slots{{"s1", 2}, {"s2", 2}, {"s3", 2}}), slotsOf("alice#1"));
    RsvTimeTbl_removeEntry(t, "alice#1");
    // The number of the removed alice#1 is not given out again.
    EXPECT_EQ("alice#2", add(RSV_OPT_USER, "alice", 5, 5, {"s1", "s2", "s3"}));
    EXPECT_EQ((Slots{{"s1", 2}, {"s2", 2}, {"s3", 1}}), slotsOf("alice#2"));

    // Saved at once: the state file names every reservation.
    const std::string state = rsvtest::slurp(t->statePath);
    EXPECT_NE(std::string::npos, state.find("alice#0"));
    EXPECT_NE(std::string::npos, state.find("alice#2"));
    EXPECT_EQ(std::string::npos, state.find("alice#1"));
}

TEST_F(RsvLife, AvailabilityKeepsUnknownHostsInPlaceAndGivesTheRequestItsOwnNames)
{
    host.addHost("h1", 8, INT_MAX, {"alias1"});
    // The unknown host still gets an entry, so the index in the result matches the index in
    // askedHosts. The alias is replaced by the host's real name in the request too.
    rsvtest::Request r(RSV_OPT_USER, "alice", w.c_str(), 3, 3, {"nohost", "alias1"});
    ResAlloc *a = nullptr;
    EXPECT_EQ(3, Rsv_getAvailSlots(t, &r.req, &a, nullptr));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, a[0].host);
    EXPECT_EQ(0, a[0].numSlots);
    EXPECT_STREQ("h1", a[1].host);
    EXPECT_EQ(3, a[1].numSlots); // capped at the minimum
    EXPECT_STREQ("h1", r.req.askedHosts[1]);
    EXPECT_NE(a[1].host, r.req.askedHosts[1]); // each owner frees its own copy
    ResAlloc_free(a, 2);
    // The error is cleared first, so that the value checked after the call cannot be one left over
    // from earlier.
    qzberrno = 0;
    EXPECT_EQ(-1, Rsv_getAvailSlots(nullptr, &r.req, &a, nullptr));
    EXPECT_EQ(QZBE_QZBLIB, qzberrno);
}

TEST_F(RsvLife, FailuresLeaveNothingBehind)
{
    host.addHost("h1", 2);
    // h1 can give 2 slots and the unknown host none, which is short of the 3 needed.
    EXPECT_EQ("NULL", add(RSV_OPT_USER, "alice", 3, 3, {"h1", "nohost"}));
    EXPECT_EQ(190, qzberrno);
    EXPECT_EQ(1, RsvTimeTbl_getPlannerList(t, "h1")->numEnts); // only the template
    EXPECT_EQ(0, t->rsvTab.count);
    EXPECT_FALSE(std::filesystem::exists(t->statePath));

    // A system request wants hosts with nothing reserved in its window.
    host.addHost("h2", 4);
    EXPECT_EQ("alice#0", add(RSV_OPT_USER, "alice", 1, 1, {"h1"}));
    // One busy host in the list is enough to refuse a system request: h2 alone could give the
    // single slot, but alice#0 holds a slot on h1 in this window.
    EXPECT_EQ("NULL", add(RSV_OPT_SYSTEM, "root", 1, 1, {"h2", "h1"}));
    EXPECT_EQ(190, qzberrno);
    // System reservations are numbered under "system" whatever the owner is, and the refused
    // request before this one used up no number.
    EXPECT_EQ("system#0", add(RSV_OPT_SYSTEM, "root", 3, 3, {"h2"}));
    EXPECT_EQ((Slots{{"h2", 3}}), slotsOf("system#0"));
    // No owner and a range of 0 to 0 are accepted for a system request. The window is one day
    // later because system#0 already holds slots on h2 in the first one.
    EXPECT_EQ("system#1", add(RSV_OPT_SYSTEM, nullptr, 0, 0, {"h2"},
                              rsvtest::window(from + 86400, from + 90000)));
    EXPECT_EQ((Slots{{"h2", 4}}), slotsOf("system#1")); // every slot of a free host

    // A description would break its state-file line.
    rsvtest::Request r(RSV_OPT_USER, "alice", w.c_str(), 1, 1, {"h2"});
    r.req.desc = strdup("two\nlines");
    EXPECT_EQ(nullptr, RsvTimeTbl_addEntry(t, &r.req));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);

    // A name in use is not bound over.
    host.addHost("h3", 4);
    rsvtest::Request n1(RSV_OPT_USER | RSV_OPT_NAMED, "alice", w.c_str(), 1, 1, {"h3"});
    n1.req.rsvName = strdup("r1");
    // A named reservation has the bare name as its id, without a number.
    char *id = RsvTimeTbl_addEntry(t, &n1.req);
    EXPECT_STREQ("r1", id);
    free(id);
    // The same request is sent again. The host still has 3 free slots, so it is the name that
    // stops it, and r1 must keep its 1 slot.
    EXPECT_EQ(nullptr, RsvTimeTbl_addEntry(t, &n1.req));
    EXPECT_EQ(322, qzberrno);
    EXPECT_EQ((Slots{{"h3", 1}}), slotsOf("r1"));
}

// Every field of a reservation goes to the state file and must come back from it whole: what
// it could not carry is refused when added, before any slot is taken.
TEST_F(RsvLife, FieldsTheStateFileCannotCarryAreRefused)
{
    host.addHost("h1", 4);
    // Leading zeros do not change the value of a number, so these windows differ from acceptable
    // ones only in the length of their text.
    const std::string zeros(80, '0'), longOwner(1024, 'a');
    const std::string longWindow =
        zeros + std::to_string(from) + "-" + zeros + std::to_string(from + 3600); // 161 characters
    // The errors differ by field: 36 for a window that is malformed, too long or beyond the range
    // of dates, 337 for a recurring window with a day on one side only, QZBE_BAD_ARG for an owner
    // with a blank or of excessive length, and 322 for a name of two words.
    const struct {
        int options;
        const char *owner;
        std::string window;
        const char *name;
        int error;
    } cases[] = {
        {RSV_OPT_USER, "alice", longWindow, nullptr, 36},
        {RSV_OPT_USER, "alice", "12a-5", nullptr, 36},
        {RSV_OPT_USER, "alice", rsvtest::window(from, 6776776000000), nullptr, 36},
        {RSV_OPT_USER | RSV_OPT_RECURRING, "alice", "1:8:00-1:" + std::string(75, '0') + "9:00",
         nullptr, 36},
        {RSV_OPT_USER | RSV_OPT_RECURRING, "alice", "25:00-6:00", nullptr, 36},
        {RSV_OPT_USER | RSV_OPT_RECURRING, "alice", "8:00-1:9:00", nullptr, 337},
        {RSV_OPT_USER, "al ice", w, nullptr, QZBE_BAD_ARG},
        {RSV_OPT_USER, longOwner.c_str(), w, nullptr, QZBE_BAD_ARG},
        {RSV_OPT_USER | RSV_OPT_NAMED, "alice", w, "two words", 322},
    };
    for (const auto &c : cases) {
        rsvtest::Request r(c.options, c.owner, c.window.c_str(), 1, 1, {"h1"});
        if (c.name != nullptr)
            r.req.rsvName = strdup(c.name);
        EXPECT_EQ(nullptr, RsvTimeTbl_addEntry(t, &r.req)) << c.window;
        EXPECT_EQ(c.error, qzberrno) << c.window;
    }
    // Nothing may remain of the refused requests: no entry in the table, all 4 slots free in the
    // planner and no state file written.
    EXPECT_EQ(0, t->rsvTab.count);
    EXPECT_EQ(4, Rsv_getMaxAvailonHost(t, "h1", w.c_str(), 0, nullptr));
    EXPECT_FALSE(std::filesystem::exists(t->statePath));
    // The client's check refuses the same window.
    EXPECT_EQ(36, isNonRecValidTimeWindow(longWindow.c_str()));
    // The first accepted request gets number 0, so refusals do not advance the numbering.
    EXPECT_EQ("alice#0", add(RSV_OPT_USER, "alice", 1, 1, {"h1"}));
}

TEST_F(RsvLife, RemoveReleasesTheSlotsAndRestoreBringsThemBack)
{
    host.addHost("h1", 4);
    ASSERT_EQ("alice#0", add(RSV_OPT_USER, "alice", 3, 3, {"h1"}));
    // Of the 4 slots, 3 are reserved, which leaves 1 for the whole window.
    EXPECT_EQ(1, Rsv_getMaxAvailonHost(t, "h1", w.c_str(), 0, nullptr));
    EXPECT_EQ(191, RsvTimeTbl_removeEntry(t, "alice#9"));
    // The line is made while the entry is still in the table; it is all that the later restore has
    // to work from.
    char *line = RsvEnt_ToString(RsvTimeTbl_getEntry(t, "alice#0"));
    EXPECT_EQ(0, RsvTimeTbl_removeEntry(t, "alice#0"));
    EXPECT_EQ(4, Rsv_getMaxAvailonHost(t, "h1", w.c_str(), 0, nullptr));
    EXPECT_EQ("", rsvtest::slurp(t->statePath));

    // Resetting the ids puts the numbering back as in a newly started program. Restoring alice#0
    // must then move it on, or the next request would get an id already in use.
    RsvId_reset();
    RsvEnt *e = RsvEnt_newByString(line);
    free(line);
    // The restored entry is handed to the table, so this test frees only the line.
    RsvTimeTbl_restoreEntry(t, e);
    EXPECT_EQ(1, Rsv_getMaxAvailonHost(t, "h1", w.c_str(), 0, nullptr));
    EXPECT_EQ("alice#1", add(RSV_OPT_USER, "alice", 1, 1, {"h1"})); // numbering goes on
    RsvTimeTbl_restoreEntry(t, nullptr);
    RsvTimeTbl_checkEntries(t);
    host.removeHost("h1");
    // The host of both reservations is now unknown, but the check must not drop them, so the count
    // stays 2.
    RsvTimeTbl_checkEntries(t); // only reports
    EXPECT_EQ(2, t->rsvTab.count);
}

TEST_F(RsvLife, ActivationSavesOnlyWhenTheStartChanges)
{
    host.addHost("h1", 4);
    ASSERT_EQ("alice#0", add(RSV_OPT_USER, "alice", 1, 1, {"h1"}));
    RsvEnt *e = RsvTimeTbl_getEntry(t, "alice#0");
    host.setNowSeconds(from + 600);
    // The file is deleted before each step, so its presence afterwards shows whether that step
    // saved the table.
    std::filesystem::remove(t->statePath);
    RsvEnt_activate(t, e);
    EXPECT_EQ(1, RsvEnt_isActive(e));
    EXPECT_EQ(from + 600, e->activeSince);
    EXPECT_TRUE(std::filesystem::exists(t->statePath));
    std::filesystem::remove(t->statePath);
    // The entry is already active and the clock has not moved, so the start stays the same and no
    // file is written.
    RsvEnt_activate(t, e);
    EXPECT_FALSE(std::filesystem::exists(t->statePath));

    // The finish record: the time in effect up to now, or to the instance's end.
    host.setNowSeconds(from + 3600);
    rsvFinishLog rec{};
    ASSERT_EQ(0, fillRsvFinishLog(&rec, t, "alice#0"));
    // Activation was 600 seconds into the window and the clock stands at 3600, which gives 3000.
    EXPECT_EQ(3000, rec.duration);
    EXPECT_STREQ("alice#0", rec.rsvId);
    ASSERT_EQ(1, rec.numReses);
    EXPECT_STREQ("h1", rec.alloc[0].resName);
    EXPECT_EQ(1, rec.alloc[0].count);
    // The record is used again for the next fill, so what it holds is released first.
    freeRsvFinishLog(&rec);
    // Nine hours after the start is past the end of the four-hour window. The time counted stops
    // at that end: 14400-600=13800 seconds.
    host.setNowSeconds(from + 9 * 3600);
    ASSERT_EQ(0, fillRsvFinishLog(&rec, t, "alice#0"));
    EXPECT_EQ(4 * 3600 - 600, rec.duration);
    freeRsvFinishLog(&rec);
    EXPECT_EQ(-1, fillRsvFinishLog(&rec, t, "nobody#0"));

    // Deactivation clears the start and saves the table again. With no start, the finish record
    // counts 0 seconds.
    RsvEnt_deactivate(t, e);
    EXPECT_EQ(0, RsvEnt_isActive(e));
    EXPECT_EQ(0, e->activeSince);
    EXPECT_TRUE(std::filesystem::exists(t->statePath));
    ASSERT_EQ(0, fillRsvFinishLog(&rec, t, "alice#0"));
    EXPECT_EQ(0, rec.duration);
    freeRsvFinishLog(&rec);
}

TEST_F(RsvLife, InformationReply)
{
    RsvHostRec &h1 = host.addHost("h1", 8, 4);
    host.addHost("h2", 4);
    // h1 is limited to 4 slots, so the fifth comes from h2.
    ASSERT_EQ("alice#0", add(RSV_OPT_USER, "alice", 5, 5, {"h1", "h2"}));
    RsvEnt *e = RsvTimeTbl_getEntry(t, "alice#0");
    snprintf(e->creator, sizeof e->creator, "%s", "admin");
    e->hosts[0].usedSlots = 1;
    e->hosts[0].heldSlots = 2;
    RsvJobRec &running = host.addJob(101, 0x4);
    // The running job has two slots on h1 and an empty place between them. The reply must skip the
    // null and count 2 jobs on h1. The array is local, so the job record may use it only within
    // this test.
    RsvHostRec *execHosts[] = {&h1, nullptr, &h1};
    running.numExecHosts = 3;
    running.execHosts = execHosts;
    host.addJob(102, 0x1); // pending: its hosts do not count
    host.attachJob(e, 101);
    host.attachJob(e, 102);
    host.attachJob(e, 103); // unknown to the host program
    // Neither farhost nor gonehost was added to the host program. The reservation with "@remote"
    // in its id keeps its host name in the reply, while the local one is shown under
    // lost_and_found.
    rsvtest::bound(t, "bob#0@remote", "bob", w.c_str(), RSV_OPT_USER, {{"farhost", 1}});
    rsvtest::bound(t, "carol#0", "carol", w.c_str(), RSV_OPT_USER | RSV_OPT_RECURRING,
                   {{"gonehost", 1}});
    RsvEnt *c = RsvTimeTbl_getEntry(t, "carol#0");
    c->disabledDurations = listCreate("disabled durations");
    listInsertEntryAtBack(c->disabledDurations, &rsvtest::range(2009, 1, 5, 2009, 1, 9)->links);

    RsvInfoReply reply{};
    ASSERT_EQ(0, RsvTimeTbl_ToRsvInfoReply(t, &reply));
    ASSERT_EQ(3, reply.numReservations);
    // Entries are told apart by id, so the test does not depend on their order in the reply.
    for (int i = 0; i < reply.numReservations; ++i) {
        const RsvInfoEnt &it = reply.reservations[i];
        const std::string id = it.rsvId;
        if (id == "alice#0") {
            ASSERT_EQ(2, it.numRsvHosts);
            EXPECT_STREQ("h1", it.rsvHosts[0].host);
            EXPECT_EQ(8, it.rsvHosts[0].numCPUs);
            EXPECT_EQ(4, it.rsvHosts[0].maxSlots);
            EXPECT_EQ(4, it.rsvHosts[0].numRsvSlots);
            // Used and held slots are reported as one number: 1+2=3.
            EXPECT_EQ(3, it.rsvHosts[0].numUsedSlots);
            EXPECT_EQ(2, it.rsvHosts[0].numJobs); // job slots of started jobs
            EXPECT_EQ(0, it.rsvHosts[1].numJobs);
            ASSERT_EQ(3, it.numRsvJobs);
            EXPECT_EQ(101, it.jobIds[0]);
            EXPECT_EQ(0x4, it.jobStatus[0]);
            // Job 103 is still listed although the host program does not know it; its status is
            // then 0.
            EXPECT_EQ(0, it.jobStatus[2]);
            // The reply gives the creator in windowSpec for this reservation.
            EXPECT_STREQ("admin", it.windowSpec);
            EXPECT_EQ(nullptr, it.disabledDurations);
        } else if (id == "bob#0@remote") {
            EXPECT_STREQ("farhost", it.rsvHosts[0].host);
            EXPECT_EQ(0, it.numRsvJobs);
        } else {
            EXPECT_STREQ("lost_and_found", it.rsvHosts[0].host);
            EXPECT_EQ(0, it.rsvHosts[0].numCPUs);
            ASSERT_NE(nullptr, it.disabledDurations);
            EXPECT_STREQ("Mon Jan 5 2009 - Fri Jan 9 2009", it.disabledDurations[0]);
            // The list of texts ends with a null pointer, and a reservation without disabled
            // durations has no list at all.
            EXPECT_EQ(nullptr, it.disabledDurations[1]);
        }
    }
    RsvInfoReply_destroy(&reply);
    RsvInfoEnt_destroy(nullptr);
    rsvtest::Request r(RSV_OPT_USER, "alice", "1-2", 1, 3, {"a", "b"});
    EXPECT_STREQ("options(1) name(alice) procRange(1, 3), askedHosts(2) timeWindow(1-2)",
                 RsvAddReq_toString(&r.req));
}

} // namespace
