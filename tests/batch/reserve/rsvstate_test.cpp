// Reservation ids per owner, and the state and id files: line forms old and new, quotes and
// line breaks in descriptions, empty creators, and files replaced whole.
#include <gtest/gtest.h>

#include <sstream>

#include "batch/api/qzberr.h"
#include "tests/batch/events/evtest_util.h"
#include "tests/batch/reserve/rsvtest.h"

namespace
{

using qzpeer::FakeRsvHost;

struct RsvIds : ::testing::Test {
    FakeRsvHost host;
    RsvTimeTbl *t = RsvTimeTbl_new("x/rsv.state");
    ~RsvIds() override { RsvTimeTbl_destroy(t); }
    std::string next(int options, const char *owner, const char *name = nullptr)
    {
        rsvtest::Request r(options, owner, "0-1", 1, 1, {});
        if (name != nullptr)
            r.req.rsvName = strdup(name);
        char *id = RsvId_new(t, &r.req);
        std::string out = id != nullptr ? id : "NULL";
        free(id);
        return out;
    }
    void own(const char *id, const char *owner)
    {
        RsvEnt *e = RsvEnt_new(RSV_OPT_USER, owner, "0-1");
        e->rsvId = strdup(id);
        h_addEnt_(&t->rsvTab, id, nullptr)->data = e;
    }
};

TEST_F(RsvIds, NumbersPerOwnerCycleBelowTheLimit)
{
    host.setMaxPerOwner(3);
    EXPECT_EQ("alice#0", next(RSV_OPT_USER, "alice"));
    own("alice#0", "alice");
    own("alice#2", "alice");
    RsvId_setCur("alice#2");
    EXPECT_EQ("alice#1", next(RSV_OPT_USER, "alice")); // wraps from 0 past the used 0
    own("alice#1", "alice");
    EXPECT_EQ("NULL", next(RSV_OPT_USER, "alice")); // three of three
    EXPECT_EQ("bob#0", next(RSV_OPT_USER, "bob"));
    EXPECT_EQ("bob#1", next(RSV_OPT_USER, "bob"));
}

TEST_F(RsvIds, SystemAndNamedRequestsMoveTheOwnersNumber)
{
    EXPECT_EQ("system#0", next(RSV_OPT_SYSTEM, "root"));
    EXPECT_EQ("root#1", next(RSV_OPT_USER, "root"));
    EXPECT_EQ("r1", next(RSV_OPT_USER | RSV_OPT_NAMED, "root", "r1"));
    EXPECT_EQ("root#3", next(RSV_OPT_USER, "root"));
    // A system id taken under another owner is not handed out again.
    own("system#0", "bob");
    RsvId_reset();
    EXPECT_EQ("system#1", next(RSV_OPT_SYSTEM, "root"));
}

TEST_F(RsvIds, IdsUnderAChangedOwnerAreSkipped)
{
    own("al#0", "bob"); // made by al, owner changed to bob since
    EXPECT_EQ("al#1", next(RSV_OPT_USER, "al"));
}

TEST(RsvStateLine, RoundTripWithQuotesRangesAndAnEmptyCreator)
{
    FakeRsvHost host;
    host.addHost("hosta", 8, INT32_MAX, {"a"});
    RsvEnt *e = RsvEnt_new(RSV_OPT_USER | RSV_OPT_RECURRING, "alice", "1:9:00-1:10:00");
    e->rsvId = strdup("alice#4");
    e->uid = 1001;
    e->rsvReqTime = 1893456000;
    e->activeSince = 1893457000;
    snprintf(e->creator, sizeof e->creator, "%s", "admin");
    e->desc = strdup("say \"hi\"\nthere");
    e->numHosts = 2;
    e->hosts = static_cast<ResAlloc *>(calloc(2, sizeof(ResAlloc)));
    e->hosts[0] = ResAlloc{strdup("hosta"), 2, 0, 0};
    e->hosts[1] = ResAlloc{strdup("gone"), 1, 0, 0};
    e->disabledDurations = listCreate("disabled durations");
    listInsertEntryAtBack(e->disabledDurations, &rsvtest::range(2030, 1, 14, 2030, 1, 15)->links);
    char *line = RsvEnt_ToString(e);
    ASSERT_NE(nullptr, line);
    EXPECT_STREQ("8.3 1893456000 9 alice#4 alice 1:9:00-1:10:00 2 1001 hosta 2 gone 1 admin "
                 "\"say \"\"hi\"\" there\" 1 14 0 0 2030 15 0 0 2030 1893457000",
                 line);
    RsvEnt *back = RsvEnt_newByString(line);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("alice#4", back->rsvId);
    EXPECT_EQ(1001, back->uid);
    EXPECT_EQ(9, back->options);
    EXPECT_EQ(2, back->numHosts);
    EXPECT_STREQ("gone", back->hosts[1].host);
    EXPECT_STREQ("admin", back->creator);
    EXPECT_STREQ("say \"hi\" there", back->desc);
    ASSERT_NE(nullptr, back->disabledDurations);
    EXPECT_EQ(1, back->disabledDurations->numEnts);
    EXPECT_EQ(1893457000, back->activeSince);
    EXPECT_EQ(3600, back->duration);
    free(line);
    RsvEnt_free(back);

    e->creator[0] = '\0';
    line = RsvEnt_ToString(e);
    back = RsvEnt_newByString(line);
    ASSERT_NE(nullptr, back) << line;
    EXPECT_STREQ("", back->creator);
    EXPECT_STREQ("say \"hi\" there", back->desc);
    EXPECT_EQ(1893457000, back->activeSince);
    free(line);
    RsvEnt_free(back);
    RsvEnt_free(e);
}

// Times past 2038 go through the 32-bit fields of the state file and come back: the active
// reservation is still active after two restarts.
TEST(RsvStateFiles, TimesPast2038SurviveRestarts)
{
    FakeRsvHost host;
    host.addHost("hosta", 8);
    rsvtest::TempDir dir;
    const int64_t requested = 2200000000, since = 2200003600; // 2039
    std::string state = dir.file("rsv.state");
    RsvTimeTbl *t = RsvTimeTbl_new(state.c_str());
    RsvEnt *e = rsvtest::bound(t, "alice#3", "alice", "9:00-11:00",
                               RSV_OPT_USER | RSV_OPT_RECURRING, {{"hosta", 2}});
    e->rsvReqTime = requested;
    e->activeSince = since;
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        RsvTimeTbl_logStat(t);
        std::string line = rsvtest::slurp(state);
        ASSERT_FALSE(line.empty());
        line.pop_back();
        RsvTimeTbl_destroy(t);
        // The next run reads the line back into a table of its own and writes it again.
        RsvEnt *back = RsvEnt_newByString(line.c_str());
        ASSERT_NE(nullptr, back) << line;
        EXPECT_EQ(requested, back->rsvReqTime) << line;
        EXPECT_EQ(since, back->activeSince) << line;
        state = dir.file(("rsv" + std::to_string(restart) + ".state").c_str());
        t = RsvTimeTbl_new(state.c_str());
        h_addEnt_(&t->rsvTab, back->rsvId, nullptr)->data = back;
    }
    RsvTimeTbl_destroy(t);
}

// A state line whose buffer cannot be had says whether it failed at first or while growing.
namespace stateline
{
void *failLines(size_t count, size_t size, const char *tag)
{
    return strcmp(tag, "RsvEnt_ToString") == 0 ? nullptr : calloc(count, size);
}
} // namespace stateline

TEST(RsvStateLine, BufferFailuresAreNamed)
{
    FakeRsvHost host;
    RsvPlannerCallbacks failing{};
    failing.allocate = stateline::failLines;
    failing.release = free;
    RsvEnt *e = RsvEnt_new(RSV_OPT_USER, "alice", "100-200");
    e->rsvId = strdup("alice#4");
    Rsv_setCallbacks(&failing);
    const struct {
        size_t descLength;
        std::string logged;
    } cases[] = {
        {10, "RsvEnt_ToString: failed to allocate memory (<524> bytes) for sbuf"},
        {600, "RsvEnt_ToString: failed to re-allocate memory (<"},
    };
    for (const auto &c : cases) {
        evtest::LogCapture log;
        free(e->desc);
        e->desc = strdup(std::string(c.descLength, 'd').c_str());
        qzberrno = 0;
        EXPECT_EQ(nullptr, RsvEnt_ToString(e));
        EXPECT_EQ(QZBE_NO_MEM, qzberrno);
        bool found = false;
        for (const std::string &l : log.lines())
            found = found || l.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.logged;
    }
    Rsv_setCallbacks(nullptr);
    RsvEnt_free(e);
}

TEST(RsvStateLine, OlderAndDamagedLines)
{
    FakeRsvHost host;
    host.addHost("hosta", 8, INT32_MAX, {"a"});
    // Seven leading fields: the old form, uid 0; an alias is read as the official name.
    RsvEnt *old = RsvEnt_newByString("4.0 1893456000 1 alice#1 alice 100-200 1 a 2");
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(0, old->uid);
    EXPECT_STREQ("hosta", old->hosts[0].host);
    EXPECT_EQ(2, old->hosts[0].numSlots);
    EXPECT_STREQ("", old->creator);
    RsvEnt_free(old);
    // Version 7.0 ends after the creator.
    RsvEnt *v7 = RsvEnt_newByString("7.0 1893456000 1 alice#1 alice 100-200 1 1001 a 2 bob");
    ASSERT_NE(nullptr, v7);
    EXPECT_STREQ("bob", v7->creator);
    EXPECT_EQ(nullptr, v7->desc);
    EXPECT_EQ(nullptr, v7->disabledDurations);
    EXPECT_EQ(0, v7->activeSince);
    RsvEnt_free(v7);
    // No quoted description: kept with what was read.
    RsvEnt *partial =
        RsvEnt_newByString("8.3 1893456000 1 alice#1 alice 100-200 1 1001 a 2 bob nodesc 0 0");
    ASSERT_NE(nullptr, partial);
    EXPECT_EQ(nullptr, partial->desc);
    RsvEnt_free(partial);
    const char *bad[] = {
        "8.3 1893456000 1 alice#1 alice",
        "8.3 1893456000 1 alice#1 alice 100-200 2 1001 a 2",
        "8.3 1893456000 1 alice#1 alice 100-200 99999999 1001 a 2",
        "8.3 1893456000 1 alice#1 alice 100-200 -1 1001",
        "8.3 1893456000 1 alice#1 alice 100-200 1 1001 a 2 bob \"d\" 2 1 2 3 2030 1 2 3 2030",
        "8.3 1893456000 1 alice#1 alice 100-200 1 1001 a 2 bob \"d\" 0",
        "8.3 1893456000 1 alice#1 alice 100-200 1 1001 a 2",
    };
    for (const char *line : bad)
        EXPECT_EQ(nullptr, RsvEnt_newByString(line)) << line;
    EXPECT_EQ(0, host.outstanding());
}

// A state file written before windows were checked for length: the over-long window is read
// whole and its reservation restored, one without hosts is kept (and said so), and none of
// the others is lost on the way back or in the next rewrite.
TEST(RsvStateFiles, OverlongFieldsLoseNoReservation)
{
    FakeRsvHost host;
    host.addHost("hosta", 8);
    rsvtest::TempDir dir;
    const std::string state = dir.file("rsv.state");
    const std::string zeros(80, '0');
    const std::string longWindow = zeros + "1900000000-" + zeros + "1900003600";
    const std::string lines[] = {
        "8.3 1893456000 1 alice#0 alice 1900000000-1900003600 1 1001 hosta 2 alice \"\" 0 0",
        "8.3 1893456000 1 bob#0 bob " + longWindow + " 1 1002 hosta 3 bob \"\" 0 0",
        "8.3 1893456000 1 carol#0 carol 1900000000-1900003600 0 1003 carol \"\" 0 0",
        "8.3 1893456000 1 dave#0 dave 1900000000-1900003600 1 1004 hosta 1 " +
            std::string(60, 'd') + " \"\" 0 0",
    };
    evtest::LogCapture log;
    RsvTimeTbl *t = RsvTimeTbl_new(state.c_str());
    for (const std::string &line : lines) {
        RsvEnt *e = RsvEnt_newByString(line.c_str());
        ASSERT_NE(nullptr, e) << line;
        RsvTimeTbl_restoreEntry(t, e);
    }
    EXPECT_EQ(4, t->rsvTab.count);
    const RsvEnt *bob = RsvTimeTbl_getEntry(t, "bob#0");
    ASSERT_NE(nullptr, bob);
    EXPECT_EQ(longWindow, bob->timeWindow);
    EXPECT_EQ(3600, bob->duration);
    ASSERT_EQ(1, bob->numHosts);
    EXPECT_EQ(3, bob->hosts[0].numSlots);
    EXPECT_EQ(2, Rsv_getMaxAvailonHost(t, "hosta", "1900000000-1900003600", 0, nullptr));
    EXPECT_TRUE(log.has("RsvEnt_newByString: the time window of reservation <bob#0> is longer "
                        "than 79 characters"));
    EXPECT_TRUE(log.has("RsvTimeTbl_restoreEntry: reservation <carol#0> holds no hosts; "
                        "restored without slots"));
    EXPECT_TRUE(log.has("RsvEnt_newByString: the creator of reservation <dave#0> is cut to 39 "
                        "characters"));

    // Written again and read back: every reservation is still there.
    RsvTimeTbl_logStat(t);
    RsvTimeTbl_destroy(t);
    std::istringstream in(rsvtest::slurp(state));
    RsvTimeTbl *again = RsvTimeTbl_new(state.c_str());
    std::string line;
    while (std::getline(in, line))
        RsvTimeTbl_restoreEntry(again, RsvEnt_newByString(line.c_str()));
    EXPECT_EQ(4, again->rsvTab.count);
    for (const char *id : {"alice#0", "bob#0", "carol#0", "dave#0"})
        EXPECT_NE(nullptr, RsvTimeTbl_getEntry(again, id)) << id;
    EXPECT_EQ(2, Rsv_getMaxAvailonHost(again, "hosta", "1900000000-1900003600", 0, nullptr));
    RsvTimeTbl_destroy(again);
}

TEST(RsvStateFiles, WrittenWholeAndReadBack)
{
    FakeRsvHost host;
    host.addHost("hosta", 8);
    rsvtest::TempDir dir;
    const std::string state = dir.file("rsv.state");
    RsvTimeTbl *t = RsvTimeTbl_new(state.c_str());
    EXPECT_EQ(dir.file("rsv.ids"), t->idPath);
    rsvtest::bound(t, "alice#3", "alice", "1900000000-1900003600", RSV_OPT_USER, {{"hosta", 2}});
    rsvtest::bound(t, "bob#0@remote", "bob", "1900000000-1900003600", RSV_OPT_USER, {{"hosta", 1}});
    RsvTimeTbl_logStat(t);
    const std::string text = rsvtest::slurp(state);
    EXPECT_NE(std::string::npos, text.find("alice#3"));
    EXPECT_EQ(std::string::npos, text.find("bob#0@remote")); // other clusters' stay out
    EXPECT_EQ('\n', text.back());
    EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
    EXPECT_EQ("8.3\n2\n", rsvtest::slurp(t->idPath).substr(0, 6));
    EXPECT_NE(std::string::npos, rsvtest::slurp(t->idPath).find("alice 3 \n"));

    // The id file read back; a line of one word is skipped, the count bounds the reading.
    rsvtest::spit(t->idPath, "\xEF\xBB\xBF"
                             "8.3\r\n3\r\nalice 12 \r\nlonely\r\ncarol 4\r\nzed 9\r\n");
    RsvId_reset();
    initRsvIdTbl(t->idPath);
    rsvtest::Request r(RSV_OPT_USER, "alice", "0-1", 1, 1, {});
    char *id = RsvId_new(t, &r.req);
    EXPECT_STREQ("alice#13", id);
    free(id);
    rsvtest::Request z(RSV_OPT_USER, "zed", "0-1", 1, 1, {});
    id = RsvId_new(t, &z.req);
    EXPECT_STREQ("zed#0", id); // beyond the count
    free(id);
    initRsvIdTbl(dir.file("missing.ids").c_str());

#if !defined(_WIN32)
    // Rewritten in place of the old file: its mode stays, and a link is written through.
    namespace fs = std::filesystem;
    fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
    const std::string real = dir.file("real.state");
    fs::rename(state, real);
    fs::create_symlink(real, state);
    RsvTimeTbl_logStat(t);
    EXPECT_TRUE(fs::is_symlink(state));
    EXPECT_NE(std::string::npos, rsvtest::slurp(real).find("alice#3"));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(real).permissions() & fs::perms::all);
    for (const auto &f : fs::directory_iterator(dir.path))
        EXPECT_EQ(std::string::npos, f.path().string().find(".tmp")) << f.path();
#endif

    // A state file that cannot be written leaves both files as they were.
    const std::string before = rsvtest::slurp(t->idPath);
    RsvTimeTbl *lost = RsvTimeTbl_new(dir.file("no/such/rsv.state").c_str());
    rsvtest::bound(lost, "alice#9", "alice", "1900000000-1900003600", RSV_OPT_USER, {{"hosta", 2}});
    RsvTimeTbl_logStat(lost);
    EXPECT_EQ(before, rsvtest::slurp(t->idPath));
    RsvTimeTbl_destroy(lost);
    RsvTimeTbl_destroy(t);
}

} // namespace
