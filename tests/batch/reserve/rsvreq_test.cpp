// Reservation requests against the fake master batch daemon: argument checks, what goes on
// the wire, and the replies turned into results.
#include <gtest/gtest.h>

#include <ctime>

#include "batch/reserve/rsvreq.h"
#include "tests/batch/api/jobquery_testutil.h"
#include "tests/peers/fakembd_rsv.h"

namespace
{

using qzpeer::FakeRsvBook;

// Each test sends client calls to the fake daemons of the base fixture and then looks in up to
// three places: the return value with qzberrno, the entries FakeRsvBook stored or last received,
// and the log of requests the daemons saw. The log separates a refusal made by the client, which
// leaves no entry, from one answered by the daemon. Because the book is emptied before each test,
// ids such as alice#1 and indexes into reservations() depend only on the calls of that test. Texts
// a test supplies stay its own, while null texts the client fills in are heap memory the test
// frees.
class RsvRequests : public jobqtest::JobQueryTest
{
  protected:
    void SetUp() override
    {
        jobqtest::JobQueryTest::SetUp();
        // The book is reached through static calls and so outlives a fixture; entries left by
        // another test would shift the ids and indexes expected here.
        FakeRsvBook::reset();
        const int64_t now = static_cast<int64_t>(time(nullptr));
        // Starts one hour ahead and lasts one hour, so the window lies in the future whenever the
        // test runs.
        window = std::to_string(now + 3600) + "-" + std::to_string(now + 7200);
    }
    // An add request over caller-owned texts.
    rsvAddReq request(uint32_t options, const char *owner, int procs)
    {
        // Fields not set here stay null or zero, desc among them. Owner and window are borrowed,
        // not copied: the fixture's window string must not change while a request made from it is
        // in use.
        rsvAddReq r{};
        r.options = options;
        r.name = const_cast<char *>(owner);
        r.minNumProcs = procs;
        r.timeWindow = window.data();
        return r;
    }
    // Gathers from both daemons, so a test need not know which one a request went to. The copies
    // come in the main daemon's order, then the query daemon's, not in order of time across the
    // two.
    std::vector<qzpeer::BatchSeen> seenOf(int opCode)
    {
        std::vector<qzpeer::BatchSeen> out;
        for (qzpeer::FakeBatchd *d : {&mbd.main(), &mbd.query()})
            for (const qzpeer::BatchSeen &s : d->seen())
                if (s.opCode == opCode)
                    out.push_back(s);
        return out;
    }
    std::string window;
};

TEST_F(RsvRequests, AddChecksAndSends)
{
    char id[64] = "";
    // A system reservation needs no owner and may ask for no processors.
    rsvAddReq sys = request(RSV_OPT_SYSTEM, nullptr, 0);
    ASSERT_EQ(0, rsvRequestAdd(&sys, id, sizeof id)) << qzberrno;
    EXPECT_STREQ("system#0", id);
    ASSERT_EQ(1u, seenOf(QZBR_RSV_ADD).size());
    EXPECT_TRUE(seenOf(QZBR_RSV_ADD)[0].authOk);
    EXPECT_EQ("", FakeRsvBook::reservations()[0].owner);
    free(sys.desc); // defaulted to a heap ""

    // The last row differs from a valid request only in the recurring bit: the fixture's window is
    // in the absolute start-end form, which gives 36, while a malformed weekly window further down
    // gives 337.
    struct Case {
        uint32_t options;
        const char *owner;
        int procs;
        int err;
    } cases[] = {
        {RSV_OPT_USER, "alice", 0, QZBE_BAD_ARG},
        {0x10, "alice", 1, QZBE_BAD_ARG},
        {RSV_OPT_USER, nullptr, 1, QZBE_BAD_ARG},
        {RSV_OPT_USER, "alice", -1, QZBE_BAD_ARG},
        {RSV_OPT_USER | RSV_OPT_RECURRING, "alice", 1, 36},
    };
    for (const Case &c : cases) {
        rsvAddReq r = request(c.options, c.owner, c.procs);
        EXPECT_EQ(-1, rsvRequestAdd(&r, id, sizeof id));
        EXPECT_EQ(c.err, qzberrno) << c.options;
    }
    EXPECT_EQ(-1, rsvRequestAdd(nullptr, id, sizeof id));

    // Host texts of 64 characters or more are ranges or nothing.
    std::string longName(70, 'h');
    // Both texts exceed the limit, 71 characters for the range and 70 for the plain name, so
    // length alone does not decide: only the one with brackets gets through.
    std::string range = std::string(66, 'h') + "[1-9]";
    char *hosts[] = {range.data(), longName.data()};
    rsvAddReq r = request(RSV_OPT_USER, "alice", 1);
    r.numAskedHosts = 2;
    r.askedHosts = hosts;
    EXPECT_EQ(-1, rsvRequestAdd(&r, id, sizeof id));
    EXPECT_EQ(QZBE_BAD_HOST, qzberrno);
    // With the count at 1 the plain name stays in the array but is no longer part of the request,
    // so the same struct is now accepted.
    r.numAskedHosts = 1;
    std::string desc(600, 'd');
    r.desc = desc.data();
    ASSERT_EQ(0, rsvRequestAdd(&r, id, sizeof id)) << qzberrno;
    // The number is 1 although this is alice's first stored reservation: the system one took 0,
    // and the refused requests in between used up none.
    EXPECT_STREQ("alice#1", id);
    EXPECT_EQ(512u, FakeRsvBook::reservations()[1].desc.size());
    EXPECT_EQ(range, FakeRsvBook::reservations()[1].hosts[0]);
    // The call writes to the caller's struct: maxNumProcs went in as 0 and comes back equal to
    // minNumProcs.
    EXPECT_EQ(1, r.maxNumProcs);

    // The caller's buffer bounds the id; a description may not break a line.
    rsvAddReq small = request(RSV_OPT_USER, "alice", 1);
    char tiny[4];
    EXPECT_EQ(-1, rsvRequestAdd(&small, tiny, sizeof tiny));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    free(small.desc);
    rsvAddReq broken = request(RSV_OPT_USER, "alice", 1);
    char lines[] = "a\nb";
    broken.desc = lines;
    EXPECT_EQ(-1, rsvRequestAdd(&broken, id, sizeof id));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);

    // Recurring windows are checked as such before anything is sent.
    rsvAddReq rec = request(RSV_OPT_USER | RSV_OPT_RECURRING, "alice", 1);
    // The start has no weekday but the end has one, so the text is neither a daily window nor a
    // weekly one.
    char bad[] = "8:00-1:9:00";
    rec.timeWindow = bad;
    EXPECT_EQ(-1, rsvRequestAdd(&rec, id, sizeof id));
    EXPECT_EQ(337, qzberrno);
    // The three are the system request, the host range and the one with the tiny buffer, whose id
    // is known only from the reply. A return of -1 therefore does not prove that nothing was sent.
    EXPECT_EQ(3u, seenOf(QZBR_RSV_ADD).size());
}

TEST_F(RsvRequests, NamedReservations)
{
    // Digits, hyphens and underscores are accepted after a leading letter; a leading digit, a
    // space, an empty text and null are refused.
    const std::pair<const char *, int> names[] = {{"r1", 0}, {"my-res_2", 0}, {"1r", -1},
                                                  {"", -1},  {"a-b c", -1},   {nullptr, -1}};
    for (const auto &[n, rc] : names)
        EXPECT_EQ(rc, isValidRsvName(n)) << (n ? n : "NULL");
    EXPECT_EQ(0, isValidRsvName(std::string(40, 'a').c_str()));
    EXPECT_EQ(-1, isValidRsvName(std::string(41, 'a').c_str()));

    char id[64] = "";
    rsvAddReq r = request(RSV_OPT_USER | RSV_OPT_NAMED, "alice", 1);
    char bad[] = "1r";
    r.rsvName = bad;
    EXPECT_EQ(-1, rsvRequestAdd(&r, id, sizeof id));
    EXPECT_EQ(322, qzberrno);
    char good[] = "my-res_2";
    r.rsvName = good;
    ASSERT_EQ(0, rsvRequestAdd(&r, id, sizeof id)) << qzberrno;
    EXPECT_STREQ("my-res_2", id);
    // The local name check gave the same 322 for "1r"; here it means the name is already taken, so
    // the code alone does not tell which side refused.
    EXPECT_EQ(-1, rsvRequestAdd(&r, id, sizeof id)); // the daemon's answer comes through
    EXPECT_EQ(322, qzberrno);
    free(r.desc);
}

TEST_F(RsvRequests, RemoveAndInformation)
{
    FakeRsvBook::add({"alice#0", "alice", "1-2", "first", 1, 2, {"hosta", "hostb"}});
    FakeRsvBook::add({"bob#0", "bob", "3-4", "", 1, 1, {"hostc"}});
    // Starts at a value no reply can give, so a call that leaves the count unwritten is noticed.
    int count = -1;
    RsvInfoEnt *all = rsvRequestInfo(nullptr, &count, 0);
    ASSERT_NE(nullptr, all) << qzberrno;
    ASSERT_EQ(2, count);
    EXPECT_STREQ("alice#0", all[0].rsvId);
    ASSERT_EQ(2, all[0].numRsvHosts);
    EXPECT_STREQ("hostb", all[0].rsvHosts[1].host);
    EXPECT_EQ(2, all[0].rsvHosts[1].numRsvSlots);
    ASSERT_EQ(1, all[0].numRsvJobs);
    // The 64-bit id holds 3 in its upper half and 1001 in its lower, 12884902889 in all; cut to 32
    // bits it would read 1001.
    EXPECT_EQ((int64_t{3} << 32) | 1001, all[0].jobIds[0]);
    ASSERT_NE(nullptr, all[0].disabledDurations);
    EXPECT_STREQ("Mon Jan 5 2009", all[0].disabledDurations[0]);
    // The list of disabled days carries no count of its own; a null pointer ends it.
    EXPECT_EQ(nullptr, all[0].disabledDurations[1]);
    EXPECT_STREQ("first", all[0].desc);
    // Must run before the next request overwrites count, which has to match the array being freed.
    freeRsvInfoResult(all, count);
    EXPECT_EQ(0, seenOf(QZBR_RSV_INFO)[0].length); // the header alone

    RsvInfoEnt *one = rsvRequestInfo("bob#0", &count, 0);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, count);
    EXPECT_STREQ("bob", one[0].name);
    freeRsvInfoResult(one, count);
    EXPECT_EQ(nullptr, rsvRequestInfo("carol#0", &count, 0));
    EXPECT_EQ(0, count);
    EXPECT_EQ(191, qzberrno);
    EXPECT_EQ(nullptr, rsvRequestInfo(nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);

    EXPECT_EQ(-1, rsvRequestRemove(nullptr));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(-1, rsvRequestRemove("carol#0"));
    EXPECT_EQ(191, qzberrno);
    EXPECT_EQ(0, rsvRequestRemove("alice#0"));
    EXPECT_EQ(1u, FakeRsvBook::reservations().size());
    EXPECT_TRUE(seenOf(QZBR_RSV_REMOVE)[0].authOk);
    // With nothing left the list is empty, not an error.
    EXPECT_EQ(0, rsvRequestRemove("bob#0"));
    // A null result stands for both failure and an empty list, and only qzberrno tells them apart.
    // It is cleared first because it may still hold the 191 of the failed removal.
    qzberrno = 0;
    EXPECT_EQ(nullptr, rsvRequestInfo(nullptr, &count, 0));
    EXPECT_EQ(0, qzberrno);
}

TEST_F(RsvRequests, ModifyChecks)
{
    FakeRsvBook::add({"alice#0", "alice", "1-2", "", 1, 2, {"hosta"}});
    char rsvId[] = "alice#0";
    char hostName[] = "hostb";
    char *hosts[] = {hostName, nullptr};
    char resReq[] = "mem>100";
    char disable[] = "5";
    char win[] = "8:00-1:9:00";
    // DISABLE fails without its text, with hosts beside the text, or with DISABLE_NOTEXT while a
    // text is given. ADDHOST without hosts fails whether 0 or 2 processors are asked for, and gets
    // its own code, 316, when only a resource requirement is given. RMHOST fails without hosts,
    // and also with them once a resource requirement is added.
    struct Case {
        uint32_t options;
        bool withHosts, withReq, withDisable, withWindow;
        int procs;
        int err;
    } cases[] = {
        {RSV_OPT_ADDHOST, false, true, false, false, 0, 316},
        {RSV_OPT_DISABLE | RSV_OPT_ADDHOST, true, false, false, false, 1, QZBE_BAD_ARG},
        {RSV_OPT_DISABLE, false, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_DISABLE | RSV_OPT_DISABLE_NOTEXT, false, false, true, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_DISABLE, true, false, true, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_ADDHOST | RSV_OPT_DESC, true, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_ADDHOST, false, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_ADDHOST, false, false, false, false, 2, QZBE_BAD_ARG},
        {RSV_OPT_RMHOST, true, true, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_RMHOST, false, false, false, false, 0, QZBE_BAD_ARG},
        {0, true, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_USER, false, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_DESC, false, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_EXEC, false, false, false, false, 0, QZBE_BAD_ARG},
        {RSV_OPT_RECURRING, false, false, false, true, 0, 337},
    };
    for (const Case &c : cases) {
        rsvModReq m{};
        m.rsvId = rsvId;
        m.addReq.options = c.options;
        m.addReq.askedHosts = c.withHosts ? hosts : nullptr;
        m.addReq.numAskedHosts = c.withHosts ? 1 : 0;
        m.addReq.resReq = c.withReq ? resReq : nullptr;
        m.modArg = c.withDisable ? disable : nullptr;
        m.addReq.timeWindow = c.withWindow ? win : nullptr;
        m.addReq.minNumProcs = c.procs;
        EXPECT_EQ(-1, rsvRequestModify(&m));
        EXPECT_EQ(c.err, qzberrno) << std::hex << c.options;
    }
    EXPECT_EQ(-1, rsvRequestModify(nullptr));
    // A new owner the daemon's state file could not carry as one field.
    char twoWords[] = "al ice";
    rsvModReq owner{};
    owner.rsvId = rsvId;
    owner.addReq.options = RSV_OPT_MOD_OWNER | RSV_OPT_USER;
    owner.addReq.name = twoWords;
    EXPECT_EQ(-1, rsvRequestModify(&owner));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // Covers the whole table, the null request and the bad owner: all were refused before reaching
    // the daemon.
    EXPECT_EQ(0u, seenOf(QZBR_RSV_MODIFY).size());

    rsvModReq m{};
    m.rsvId = rsvId;
    m.modArg = disable;
    m.addReq.options = RSV_OPT_DISABLE;
    ASSERT_EQ(0, rsvRequestModify(&m)) << qzberrno;
    EXPECT_EQ("5", FakeRsvBook::lastMod().disableText);
    EXPECT_EQ("alice#0", FakeRsvBook::lastMod().rsvId);
    EXPECT_TRUE(seenOf(QZBR_RSV_MODIFY)[0].authOk);
    for (char *t : {m.addReq.name, m.addReq.resReq, m.addReq.timeWindow, m.addReq.desc})
        free(t); // defaulted to heap texts

    rsvModReq other{};
    char unknown[] = "carol#0";
    other.rsvId = unknown;
    std::string desc(600, 'x');
    other.addReq.desc = desc.data();
    other.addReq.options = RSV_OPT_DESC;
    EXPECT_EQ(-1, rsvRequestModify(&other));
    EXPECT_EQ(311, qzberrno);
    // The fake keeps the request it refused with 311, so the cut from 600 to 512 characters can be
    // seen even though the change failed.
    EXPECT_EQ(512u, FakeRsvBook::lastMod().desc.size());
    // The rule for freeing is the same as above but the fields differ: here modArg went in null
    // and was filled in, while desc points into the local string and must not be freed.
    for (char *t : {other.addReq.name, other.addReq.resReq, other.addReq.timeWindow, other.modArg})
        free(t);
}

TEST_F(RsvRequests, Policies)
{
    int count = 0, n = -1;
    rsvPolicyEnt *all = rsvRequestPolicies(&count, nullptr, &n, RSV_POLICY_ALL);
    ASSERT_NE(nullptr, all) << qzberrno;
    ASSERT_EQ(2, n);
    EXPECT_STREQ("p2", all[1].name);
    EXPECT_STREQ("p2-window", all[1].text3);

    char p1[] = "p1", zz[] = "zz";
    char *names[] = {p1, zz};
    count = 1;
    rsvPolicyEnt *one = rsvRequestPolicies(&count, names, &n, 0);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, n);
    EXPECT_STREQ("p1-users", one[0].text1);
    // count is both input and output: two names go in, and on 208 the position of the bad name
    // comes back, so it has to be set again before a later call.
    count = 2;
    EXPECT_EQ(nullptr, rsvRequestPolicies(&count, names, &n, 0));
    EXPECT_EQ(208, qzberrno);
    EXPECT_EQ(1, count); // the daemon's index of the unknown name

    std::string longName(60, 'p');
    char *tooLong[] = {p1, longName.data()};
    count = 2;
    // Taken before four calls that must fail in the client; the comparison after them shows that
    // none was sent. The over-long name gets the same 208 and index 1 that the daemon gave for an
    // unknown one.
    const int sent = static_cast<int>(seenOf(QZBR_RSV_POLICIES).size());
    EXPECT_EQ(nullptr, rsvRequestPolicies(&count, tooLong, &n, 0));
    EXPECT_EQ(208, qzberrno);
    EXPECT_EQ(1, count);
    count = 1;
    EXPECT_EQ(nullptr, rsvRequestPolicies(&count, nullptr, &n, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, rsvRequestPolicies(&count, names, &n, 0x80));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, rsvRequestPolicies(nullptr, names, &n, 0));
    EXPECT_EQ(sent, static_cast<int>(seenOf(QZBR_RSV_POLICIES).size()));

    // The struct is on the stack but all it points to is heap memory, so freeRsvPolicyInfo may
    // release the contents and not the struct itself. Item lists other than the one at index 2
    // stay null with a count of zero.
    rsvPolicyInfo info{};
    info.name = strdup("p1");
    info.numItems[2] = 1;
    info.items[2] = static_cast<rsvPolicyItem *>(calloc(1, sizeof(rsvPolicyItem)));
    info.items[2][0].name = strdup("x");
    info.numTexts = 1;
    info.texts = static_cast<char **>(calloc(1, sizeof(char *)));
    info.texts[0] = strdup("t");
    freeRsvPolicyInfo(&info);
    EXPECT_EQ(nullptr, info.name);
    // A null field becomes an empty heap text that the caller owns, as with the texts freed after
    // the add and modify requests.
    char *field = nullptr;
    EXPECT_EQ(0, defaultEmptyText(&field));
    EXPECT_STREQ("", field);
    free(field);
}

} // namespace
