// Modifications against the fake host program: new windows from modification texts and their
// checks, trials on duplicate tables, moving to a new window, adding and removing hosts and
// slots, and the entry's new owner, description and flags.
#include <gtest/gtest.h>

#include <climits>

#include "batch/api/qzberr.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;
using Slots = std::vector<std::pair<std::string, int>>;

// The table is made by a member initializer, so the host must stay declared above it. The
// destructor body then destroys the table before the host goes.
struct RsvMod : ::testing::Test {
    FakeRsvHost host;
    RsvTimeTbl *t = RsvTimeTbl_new(nullptr);
    // Thursday 2030-01-10 08:00 to 12:00; the clock stands on Wednesday 10:00.
    const int64_t from = FakeRsvHost::at(2030, 1, 10, 8, 0);
    const std::string w = rsvtest::window(from, from + 4 * 3600);
    ~RsvMod() override { RsvTimeTbl_destroy(t); }

    // Takes the entry itself and reads it without a null check, so a test must have found the
    // reservation first.
    Slots slotsOf(const RsvEnt *e)
    {
        Slots out;
        for (int i = 0; i < e->numHosts; ++i)
            out.emplace_back(e->hosts[i].host, e->hosts[i].numSlots);
        return out;
    }
    // Gives the slots still free on a host throughout a window. The tests compare it before and
    // after a change to see that the planner took or gave back exactly what it should.
    int freeOn(const char *h, const std::string &window)
    {
        return Rsv_getMaxAvailonHost(t, h, window.c_str(), 0, nullptr);
    }
    // A modify request over the batch library's heap, released at the end.
    struct Mod {
        // Strings and the host array come from strdup and calloc because the XDR walk in the
        // destructor releases them one by one.
        rsvModReq req{};
        Mod(const char *id, uint32_t options, const char *window, int lo, int hi,
            std::vector<std::string> hosts)
        {
            req.rsvId = strdup(id);
            req.addReq.options = options;
            req.addReq.timeWindow = window != nullptr ? strdup(window) : nullptr;
            req.addReq.minNumProcs = lo;
            req.addReq.maxNumProcs = hi;
            req.addReq.numAskedHosts = static_cast<int32_t>(hosts.size());
            if (!hosts.empty()) {
                req.addReq.askedHosts = static_cast<char **>(calloc(hosts.size(), sizeof(char *)));
                for (size_t i = 0; i < hosts.size(); ++i)
                    req.addReq.askedHosts[i] = strdup(hosts[i].c_str());
            }
        }
        ~Mod()
        {
            XDR x;
            // In XDR_FREE mode the routine only walks the structure and frees what its pointers
            // hold. No data is encoded or decoded, so the stream needs no buffer.
            xdrmem_create(&x, nullptr, 0, XDR_FREE);
            xdr_rsvModReq(&x, &req, nullptr);
        }
    };
};

TEST_F(RsvMod, NewWindowsFromModificationTexts)
{
    // A signed number is an offset in minutes from the old value: "+30" on the end gives
    // 2000+1800=3800, and "-10" on the start gives 1000-600=400. A number without a sign replaces
    // the value, and a side that begins with "null" keeps it. The third case gives a start after
    // the end, because the order is not checked at this stage.
    const struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"null&+30", "1000-3800"},  {"-10&null", "400-2000"},  {"5000&null", "5000-2000"},
        {"null&7000", "1000-7000"}, {"nullx&+1", "1000-2060"},
    };
    for (const auto &c : cases) {
        char *got = RsvMod_buildTimeWindow("1000-2000", c.text);
        EXPECT_STREQ(c.want, got) << c.text;
        free(got);
    }
    // There is no result without an ampersand between the two sides, without a dash in the old
    // window, or without an old window.
    EXPECT_EQ(nullptr, RsvMod_buildTimeWindow("1000-2000", "null"));
    EXPECT_EQ(nullptr, RsvMod_buildTimeWindow("1000", "null&null"));
    EXPECT_EQ(nullptr, RsvMod_buildTimeWindow(nullptr, "null&null"));
}

TEST_F(RsvMod, ChangedWindowChecks)
{
    const int64_t now = host.nowSeconds();
    // This entry belongs to no table, so the test frees it at the end.
    RsvEnt *e = RsvEnt_new(RSV_OPT_USER, "alice", w.c_str());
    e->rsvId = strdup("alice#0");
    // An inactive reservation may move both ends, but the start may not be in the past (247) and
    // the window may not be empty (385). An active one must keep its start (323) and may change
    // only its end. An end that is not after the clock gives 248, even where it also lies before
    // the start.
    const struct {
        int64_t start, end;
        bool active;
        int want;
    } cases[] = {
        {now - 60, from + 3600, false, 247},
        {from + 3600, from + 3600, false, 385},
        {from + 600, from + 7200, false, 0},
        {from, from + 600, false, 0},
        {from, now, false, 248},
        {from + 600, from + 7200, true, 323},
        {from, from + 600, true, 0},
        {from, now - 1, true, 248},
    };
    for (const auto &c : cases) {
        // The state is set by hand; the clock stands before the window, so time alone would not
        // make this reservation active.
        e->state = c.active ? RSV_STATE_ACTIVE : RSV_STATE_INACTIVE;
        EXPECT_EQ(c.want, isValidModTimeWindow(rsvtest::window(c.start, c.end).c_str(), e, 0))
            << c.start - from << " " << c.end - from << " " << c.active;
    }
    EXPECT_EQ(36, isValidModTimeWindow("12a-5", e, 0));
    EXPECT_EQ(36, isValidModTimeWindow("1000", e, 0));
    // A window the state file cannot carry whole.
    const std::string zeros(80, '0');
    EXPECT_EQ(36, isValidModTimeWindow((zeros + rsvtest::window(from + 3600, from + 7200)).c_str(),
                                       e, 0));
    // Recurring: an active reservation keeps its start.
    RsvEnt *r = RsvEnt_new(RSV_OPT_USER | RSV_OPT_RECURRING, "alice", "9:00-11:00");
    r->state = RSV_STATE_ACTIVE;
    EXPECT_EQ(323, isValidModTimeWindow("9:30-11:00", r, 1));
    EXPECT_EQ(0, isValidModTimeWindow("9:00-12:00", r, 1));
    r->state = RSV_STATE_INACTIVE;
    EXPECT_EQ(0, isValidModTimeWindow("9:30-11:00", r, 1));
    RsvEnt_free(r);

    // The request takes the new absolute window.
    e->state = RSV_STATE_INACTIVE;
    // Sixty minutes on the end move it from 12:00 to 13:00, five hours after the start.
    Mod m("alice#0", RSV_OPT_MOD_WINDOW, "null&+60", 0, 0, {});
    ASSERT_EQ(0, RsvMod_updateModReqTimeWindow(&m.req, e));
    EXPECT_EQ(rsvtest::window(from, from + 5 * 3600), m.req.addReq.timeWindow);
    // 2000 minutes are 33 hours and 20 minutes, which puts the start on Tuesday at 22:40, before
    // the clock. After the refusal the request must still hold its original text.
    Mod past("alice#0", RSV_OPT_MOD_WINDOW, "-2000&null", 0, 0, {});
    EXPECT_EQ(247, RsvMod_updateModReqTimeWindow(&past.req, e));
    EXPECT_EQ(std::string("-2000&null"), past.req.addReq.timeWindow);
    Mod noAmp("alice#0", RSV_OPT_MOD_WINDOW, "+5", 0, 0, {});
    EXPECT_EQ(36, RsvMod_updateModReqTimeWindow(&noAmp.req, e));
    EXPECT_EQ(QZBE_QZBLIB, RsvMod_updateModReqTimeWindow(nullptr, e));
    RsvEnt_free(e);
}

TEST_F(RsvMod, MovingToANewWindowTriedOnADuplicateFirst)
{
    host.addHost("h1", 4, 4);
    // alice takes 3 of the 4 slots, leaving 1 in this window. bob takes 2 in the later one, which
    // leaves 2 there, one too few for alice to move to.
    rsvtest::Request add(RSV_OPT_USER, "alice", w.c_str(), 3, 3, {"h1"});
    char *id = RsvTimeTbl_addEntry(t, &add.req);
    ASSERT_STREQ("alice#0", id);
    free(id);
    RsvEnt *e = RsvTimeTbl_getEntry(t, "alice#0");
    // Another reservation in the way of the later window.
    const std::string later = rsvtest::window(from + 86400, from + 90000);
    rsvtest::Request other(RSV_OPT_USER, "bob", later.c_str(), 2, 2, {"h1"});
    id = RsvTimeTbl_addEntry(t, &other.req);
    free(id);

    RsvTimeTbl *dup = RsvTimeTbl_new(nullptr);
    // The duplicate starts as an empty table and receives what the trial needs. Filling the same
    // one a second time fails, so each trial begins with a new table.
    ASSERT_EQ(0, Rsv_dupTimeTbl4CurrRsv(t, e, dup));
    EXPECT_EQ(-1, Rsv_dupTimeTbl4CurrRsv(t, e, dup)); // already there
    qzberrno = 0;
    // The last argument is 0 for the trials on a duplicate and 1 for the calls on the real table.
    EXPECT_EQ(-1, Rsv_chkupdRsv4NewTimeWindow(dup, e, later.c_str(), 0));
    EXPECT_EQ(190, qzberrno);
    Rsv_freeDupTimeTbl(dup);
    EXPECT_EQ(1, freeOn("h1", w)); // the trial left the real table alone

    // A failure on the real table gives back what it took.
    EXPECT_EQ(-1, Rsv_chkupdRsv4NewTimeWindow(t, e, later.c_str(), 1));
    EXPECT_EQ(1, freeOn("h1", w));
    EXPECT_EQ(2, freeOn("h1", later));
    // The planner's own modification refuses a window the state file cannot carry, or one
    // whose end has no date, before it takes anything.
    const std::string free2Long = std::string(70, '0') + later;
    // The third text is a recurring window, which does not fit a reservation made for a single
    // date.
    for (const std::string &bad :
         {free2Long, rsvtest::window(from, 6776776000000), std::string("10:00-11:00")}) {
        qzberrno = 0;
        EXPECT_EQ(-1, Rsv_chkupdRsv4NewTimeWindow(t, e, bad.c_str(), 1)) << bad;
        EXPECT_EQ(36, qzberrno) << bad;
        EXPECT_EQ(1, freeOn("h1", w));
    }

    const std::string free2 = rsvtest::window(from + 2 * 86400, from + 2 * 86400 + 3600);
    dup = RsvTimeTbl_new(nullptr);
    ASSERT_EQ(0, Rsv_dupTimeTbl4CurrRsv(t, e, dup));
    EXPECT_EQ(0, Rsv_chkupdRsv4NewTimeWindow(dup, e, free2.c_str(), 0));
    Rsv_freeDupTimeTbl(dup);
    // The move takes two calls: this one works on the planner's slots, then RsvEnt_updateWithMod
    // brings the entry in line with the request. The checks on text, duration and free slots come
    // after both.
    ASSERT_EQ(0, Rsv_chkupdRsv4NewTimeWindow(t, e, free2.c_str(), 1));
    Mod m("alice#0", RSV_OPT_MOD_WINDOW, free2.c_str(), 0, 0, {});
    RsvEnt_updateWithMod(e, &m.req);
    EXPECT_EQ(free2, e->timeWindow);
    EXPECT_EQ(3600, e->duration);
    // The flag stays in the entry's options after the update.
    EXPECT_NE(0, e->options & RSV_OPT_MOD_WINDOW);
    EXPECT_EQ(4, freeOn("h1", w));
    EXPECT_EQ(1, freeOn("h1", free2));
    host.removeHost("h1");
    qzberrno = 0;
    // With its host unknown the reservation cannot be moved, even to a window that was free
    // before.
    EXPECT_EQ(-1, Rsv_chkupdRsv4NewTimeWindow(t, e, w.c_str(), 1));
    EXPECT_EQ(QZBE_BAD_HOST, qzberrno);
}

TEST_F(RsvMod, AddingHostsAndSlots)
{
    host.addHost("h1", 8);
    host.addHost("h2", 8);
    rsvtest::Request add(RSV_OPT_USER, "alice", w.c_str(), 2, 2, {"h1"});
    free(RsvTimeTbl_addEntry(t, &add.req));
    RsvEnt *e = RsvTimeTbl_getEntry(t, "alice#0");
    // Slots in use are set by hand, to see that merging new slots into the existing host entry
    // keeps these counts.
    e->hosts[0].usedSlots = 1;
    e->hosts[0].heldSlots = 1;
    // The host program gives the request the entry's window.
    Mod more("alice#0", RSV_OPT_ADDHOST, w.c_str(), 3, 3, {"h1"});
    ASSERT_EQ(0, RsvTimeTbl_modEntrywithAddHosts(t, &more.req)) << qzberrno;
    ASSERT_EQ((Slots{{"h1", 5}}), slotsOf(e)); // old and new slots in one entry
    EXPECT_EQ(1, e->hosts[0].usedSlots);
    EXPECT_EQ(1, e->hosts[0].heldSlots);
    EXPECT_EQ(3, freeOn("h1", w));

    Mod other("alice#0", RSV_OPT_ADDHOST, w.c_str(), 4, 4, {"h2"});
    ASSERT_EQ(0, RsvTimeTbl_modEntrywithAddHosts(t, &other.req));
    // A newly added host goes in front of those already held, so an index into hosts does not mean
    // the same host after an addition.
    EXPECT_EQ((Slots{{"h2", 4}, {"h1", 5}}), slotsOf(e));
    EXPECT_EQ(4, freeOn("h2", w));

    // h1 has 3 slots free and h2 has 4, so 20 cannot be met. The checks below show that the hosts
    // held and the free slots on h1 are unchanged.
    Mod tooMany("alice#0", RSV_OPT_ADDHOST, w.c_str(), 20, 20, {"h1", "h2"});
    EXPECT_EQ(-1, RsvTimeTbl_modEntrywithAddHosts(t, &tooMany.req));
    EXPECT_EQ(190, qzberrno);
    Mod unknown("carol#0", RSV_OPT_ADDHOST, w.c_str(), 1, 1, {"h1"});
    EXPECT_EQ(-1, RsvTimeTbl_modEntrywithAddHosts(t, &unknown.req));
    EXPECT_EQ(311, qzberrno);
    EXPECT_EQ((Slots{{"h2", 4}, {"h1", 5}}), slotsOf(e));
    EXPECT_EQ(3, freeOn("h1", w));
}

TEST_F(RsvMod, RemovingSlotsAndHosts)
{
    host.addHost("ha", 2, 2);
    host.addHost("hb", 2, 2);
    // Each call starts over with one reservation, again called alice#0 thanks to the reset
    // numbering. The first removal finds nothing and its result is ignored. A pointer from an
    // earlier call refers to a removed entry and has to be replaced by the returned one.
    auto fresh = [&](int lo) {
        RsvTimeTbl_removeEntry(t, "alice#0");
        RsvId_reset();
        rsvtest::Request add(RSV_OPT_USER, "alice", w.c_str(), lo, lo, {"ha", "hb"});
        free(RsvTimeTbl_addEntry(t, &add.req));
        return RsvTimeTbl_getEntry(t, "alice#0");
    };
    RsvEnt *e = fresh(4);
    // Slots are taken from the hosts in order: both of ha, then 1 of hb. A host left with none
    // drops out of the list, and the result is the number of slots removed.
    Mod three("alice#0", RSV_OPT_RMHOST, nullptr, 3, 3, {});
    EXPECT_EQ(3, RsvTimeTbl_modEntryWithRmHosts(t, &three.req, nullptr, RSV_RM_SLOTS));
    EXPECT_EQ((Slots{{"hb", 1}}), slotsOf(e));
    EXPECT_EQ(2, freeOn("ha", w));
    EXPECT_EQ(1, freeOn("hb", w));

    e = fresh(4);
    // Removing all 4 slots would leave the reservation empty, which is refused with 317.
    Mod four("alice#0", RSV_OPT_RMHOST, nullptr, 4, 4, {});
    EXPECT_EQ(-1, RsvTimeTbl_modEntryWithRmHosts(t, &four.req, nullptr, RSV_RM_SLOTS));
    EXPECT_EQ(317, qzberrno);
    EXPECT_EQ((Slots{{"ha", 2}, {"hb", 2}}), slotsOf(e)); // nothing changed
    EXPECT_EQ(0, freeOn("ha", w));

    // Whole hosts: a host with slots in use cannot go.
    HashTable *asked = nullptr;
    ASSERT_EQ(0, Rsv_addHostToTab(&asked, "ha"));
    EXPECT_EQ(-1, Rsv_addHostToTab(&asked, "nohost"));
    EXPECT_EQ(QZBE_BAD_HOST, qzberrno);
    e->hosts[0].usedSlots = 1;
    Mod whole("alice#0", RSV_OPT_RMHOST, nullptr, 0, 0, {"ha"});
    EXPECT_EQ(-1, RsvTimeTbl_modEntryWithRmHosts(t, &whole.req, asked, RSV_RM_HOSTS));
    EXPECT_EQ(330, qzberrno);
    e->hosts[0].usedSlots = 0;
    // In this mode too the result counts slots, not hosts: ha held 2. With the use count back at
    // 0, the same request that failed before now goes through.
    EXPECT_EQ(2, RsvTimeTbl_modEntryWithRmHosts(t, &whole.req, asked, RSV_RM_HOSTS));
    EXPECT_EQ((Slots{{"hb", 2}}), slotsOf(e));
    EXPECT_EQ(2, freeOn("ha", w));
    Rsv_freeHostTab(asked);

    // A requested host the reservation does not hold.
    asked = nullptr;
    ASSERT_EQ(0, Rsv_addHostToTab(&asked, "ha"));
    // The request is repeated after ha has left the reservation, so it now asks for a host that is
    // not held.
    EXPECT_EQ(-1, RsvTimeTbl_modEntryWithRmHosts(t, &whole.req, asked, RSV_RM_HOSTS));
    EXPECT_EQ(327, qzberrno);
    EXPECT_EQ(-1, Rsv_rmHosts_checkHostsInRsv(asked));
    // Without a table of hosts there is nothing to check, and the result is 0.
    EXPECT_EQ(0, Rsv_rmHosts_checkHostsInRsv(nullptr));
    Rsv_freeHostTab(asked);
    Mod unknown("carol#0", RSV_OPT_RMHOST, nullptr, 1, 1, {});
    EXPECT_EQ(-1, RsvTimeTbl_modEntryWithRmHosts(t, &unknown.req, nullptr, RSV_RM_SLOTS));
    EXPECT_EQ(311, qzberrno);

    // Slots in use stop a removal that needs them.
    e = fresh(4);
    // Held slots count as in use like used ones: 2 on ha and 1 on hb leave a single slot to
    // remove, but the request wants 2.
    e->hosts[0].usedSlots = 2;
    e->hosts[1].heldSlots = 1;
    Mod two("alice#0", RSV_OPT_RMHOST, nullptr, 2, 2, {});
    EXPECT_EQ(-1, RsvTimeTbl_modEntryWithRmHosts(t, &two.req, nullptr, RSV_RM_SLOTS));
    EXPECT_EQ(330, qzberrno);
}

TEST_F(RsvMod, OwnerDescriptionAndFlags)
{
    // The entry starts with a window flag from an earlier change, to show that the next update
    // clears it.
    RsvEnt *e = RsvEnt_new(RSV_OPT_USER | RSV_OPT_PAIR_A | RSV_OPT_MOD_WINDOW, "alice", w.c_str());
    Mod m("alice#0",
          RSV_OPT_MOD_OWNER | RSV_OPT_GROUP | RSV_OPT_MOD_PAIR | RSV_OPT_PAIR_B | RSV_OPT_DESC |
              RSV_OPT_DISABLE,
          nullptr, 0, 0, {});
    m.req.addReq.name = strdup("staff");
    m.req.addReq.desc = strdup("new text");
    const int o = RsvEnt_updateWithMod(e, &m.req);
    EXPECT_EQ(o, e->options);
    EXPECT_STREQ("staff", e->name);
    EXPECT_STREQ("new text", e->desc);
    // The new owner's kind replaces the old one and PAIR_B replaces PAIR_A. The description's flag
    // is not kept in the options, although the text itself is taken.
    EXPECT_EQ(
        RSV_OPT_GROUP | RSV_OPT_PAIR_B | RSV_OPT_MOD_PAIR | RSV_OPT_MOD_OWNER | RSV_OPT_DISABLE, o);
    // A pair change that does not name PAIR_B goes back to PAIR_A. The owner and disable flags of
    // the update before are gone, while the group stays.
    Mod back("alice#0", RSV_OPT_MOD_PAIR, nullptr, 0, 0, {});
    EXPECT_EQ(RSV_OPT_GROUP | RSV_OPT_PAIR_A | RSV_OPT_MOD_PAIR,
              RsvEnt_updateWithMod(e, &back.req));
    // An owner the state file could not carry as one field is not taken.
    Mod blank("alice#0", RSV_OPT_MOD_OWNER | RSV_OPT_USER, nullptr, 0, 0, {});
    blank.req.addReq.name = strdup("two words");
    const int kept = RsvEnt_updateWithMod(e, &blank.req);
    EXPECT_STREQ("staff", e->name);
    // The kept owner keeps its kind: a group does not turn into a user of the same name.
    EXPECT_EQ(RSV_OPT_GROUP, kept & (RSV_OPT_USER | RSV_OPT_GROUP | RSV_OPT_MOD_OWNER));
    RsvEnt_free(e);
}

} // namespace
