// Host lists with exclusions: hosts, groups, partitions and patterns excluded, "+N" levels,
// unknown exclusions dropped from the caller's copy, the failures, and the small list tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/neghosts.h"
#include "readers_fixture.h"

namespace
{

// resolveBatchNegHosts takes a list with '~' exclusions and returns both a number and a new list.
// A number of zero or more counts the hosts taken out, and a negative one is a failure without a
// list. The tests compare the two together as a Result. Batch hosts, groups and partitions come
// from the fixture's tables, so a test adds what it needs before resolving. The later tests cover
// smaller helpers that look into groups or cut suffixes off words.
class NegHosts : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        batchHost("hostA");
        batchHost("hostB");
        batchHost("hostC");
    }
    // The result and the resolved list ("<none>" when none is given).
    std::pair<int, std::string> resolve(const char *list, int mode = 0, char **copy = nullptr)
    {
        char *out = nullptr;
        const int rc = resolveBatchNegHosts(list, &out, mode, copy);
        std::string text = out != nullptr ? out : "<none>";
        free(out);
        return {rc, text};
    }
};

using Result = std::pair<int, std::string>;

TEST_F(NegHosts, ExclusionTable)
{
    hostGroup("hg", "hostA hostB");
    hostGroup("hgall", "all");
    hostGroup("hgempty", "");
    // "all ~hg" takes out two hosts and leaves hostC, hence {2, "hostC"}. A list is expanded when
    // something is excluded from it; "hg hostC" comes back as written. -3 means that no host is
    // left, and -2 that a word is malformed, such as a lone "~". In mode 1 a level is understood:
    // "all+3" passes +3 on to each remaining host and "hostA+x" is refused, while an empty level
    // as in "hostA+" is kept.
    struct Case {
        const char *list;
        int mode;
        Result result;
    } cases[] = {
        {"all ~hostA", 0, {1, "hostB hostC"}},
        {"hostA hostB ~hostC", 0, {0, "hostA hostB"}},
        {"~hostA", 0, {-3, "<none>"}},
        {"~", 0, {-2, "<none>"}},
        {"~all", 0, {-3, "<none>"}},
        {"all ~hgall", 0, {-3, "<none>"}},
        {"all ~hg", 0, {2, "hostC"}},
        {"hg ~hostB", 0, {1, "hostA"}},
        {"hg hostC", 0, {0, "hg hostC"}},
        {"* ~hostc.example.com", 0, {1, "hostA hostB"}},
        {"hostA+2 hostB ~hostB", 1, {1, "hostA+2"}},
        {"hostA+x", 1, {-2, "<none>"}},
        {"hostA+ hostB", 1, {0, "hostA+ hostB"}},
        {"all+3 ~hostA", 1, {1, "hostB+3 hostC+3"}},
        {"hostA+2", 0, {0, "hostA+2"}},
        {"hgempty hostA", 0, {0, "hgempty hostA"}},
        {"all ~hgempty", 0, {0, "all"}},
        {"hostA! ~hostA", 0, {-3, "<none>"}},
    };
    for (const Case &c : cases) {
        qzberrno = 0;
        const Result got = resolve(c.list, c.mode);
        EXPECT_EQ(got.first, c.result.first) << c.list;
        EXPECT_EQ(got.second, c.result.second) << c.list;
    }
}

TEST_F(NegHosts, BangHostsAndPartitions)
{
    partition("hp", "hostB hostC");
    // Excluding a partition takes out its members, so hostB and hostC count as two.
    EXPECT_EQ(resolve("all ~hp"), (Result{2, "hostA"}));
    hostGroup("hx", "hostX");
    EXPECT_EQ(resolve("hostA hostX! ~hx"), (Result{1, "hostA"}))
        << "a name ending in '!' that is no batch host is compared without it";
    EXPECT_NE(logged().find("resolveBatchNegHosts:Failed to official name for hostX. Bad host"),
              std::string::npos);
}

TEST_F(NegHosts, UnknownExclusionIsDroppedFromTheCallersCopy)
{
    // The copy has to be a heap string, as the call rewrites it. Afterwards it lacks the unknown
    // word and ends with a blank.
    char *copy = putstr_("all ~nosuch ~hostB");
    // Just hostB counts. The unknown name sets qzberrno and is logged, but the rest of the list is
    // still resolved.
    EXPECT_EQ(resolve("all ~nosuch ~hostB", 0, &copy), (Result{1, "hostA hostC"}));
    EXPECT_STREQ(copy, "all ~hostB ");
    EXPECT_EQ(qzberrno, 98);
    EXPECT_NE(logged().find("resolveBatchNegHosts(): host/group name \"~nosuch\" is ignored."),
              std::string::npos)
        << logged();
    free(copy);
}

TEST_F(NegHosts, PatternExclusionsNeedBothHooks)
{
    batchHost("node1");
    batchHost("node2");
    // Nothing is excluded, yet "all" comes back as the five host names: a pattern makes the list
    // expand even when it has no effect.
    EXPECT_EQ(resolve("all ~node*"), (Result{0, "hostA hostB hostC node1 node2"}))
        << "without hooks the patterns are ignored";
    useStdRegExpHooks();
    EXPECT_EQ(resolve("all ~node*"), (Result{2, "hostA hostB hostC"}));
    // The bracket selects node2 alone, so the count is 1 and node1 stays.
    EXPECT_EQ(resolve("all ~node[2]"), (Result{1, "hostA hostB hostC node1"}));
    EXPECT_EQ(resolve("all ~host[A,C]"), (Result{-1, "<none>"}))
        << "a comma list expands to brackets; letters are no numeric bracket";
    // The bracket names both hosts of the list, so no host is left and the result is -3.
    EXPECT_EQ(resolve("node1 node2 ~node[1,2]"), (Result{-3, "<none>"}));
    EXPECT_EQ(resolve("hostA ~node*"), (Result{0, "hostA"})) << "patterns rebuild the list";
}

TEST_F(NegHosts, AllTakesTheClusterHostsWithoutBatchHosts)
{
    // With the batch hosts gone, "all" can only be filled from the cluster set up on the next
    // line.
    clearTables();
    clusterHosts({"hostA", "hostB"});
    EXPECT_EQ(resolve("all ~hostB"), (Result{0, "all"}))
        << "hostB is no batch host and no group: the exclusion names nothing known";
    // Now hostB is known as the member of a group, so it can be excluded, and "all" expands to the
    // cluster's hosts.
    hostGroup("hgb", "hostB");
    EXPECT_EQ(resolve("all ~hgb"), (Result{1, "hostA"}));
}

TEST(HostCells, FillCell)
{
    hostCell cell;
    // The result is the size including terminators: five letters and one for "hostA", and three
    // more for "12", which makes 9. Freeing the name is enough, as the level needs no free of its
    // own.
    EXPECT_EQ(fillCell(&cell, "hostA", nullptr), 6);
    EXPECT_STREQ(cell.name, "hostA");
    EXPECT_EQ(cell.level, nullptr);
    free(cell.name);
    EXPECT_EQ(fillCell(&cell, "hostA", "12"), 9);
    EXPECT_STREQ(cell.level, "12");
    free(cell.name);
}

TEST_F(NegHosts, ListTests)
{
    hostGroup("inner", "hostA allremote");
    hostGroup("outer", "hostB inner");
    // "outer" reaches "allremote" through "inner", so it is found only by a walk that enters
    // nested groups. The two loop groups name each other and would keep a walk without a cycle
    // check running for ever.
    hostGroup("loop1", "hostB loop2");
    hostGroup("loop2", "hostC loop1");
    EXPECT_EQ(hasAllRemoteWord("a allremote"), 1);
    EXPECT_EQ(hasAllRemoteWord(nullptr), 0);
    EXPECT_EQ(groupsHaveAllRemote("hostA outer"), 1);
    EXPECT_EQ(groupsHaveAllRemote("allremote"), 0) << "plain words are skipped";
    EXPECT_EQ(groupsHaveAllRemote("loop1"), 0) << "a cycle ends the walk";
    EXPECT_EQ(listHasAllRemote("allremote", 2), 1);
    EXPECT_EQ(listHasAllRemote("outer", 2), 1);
    // With 1 as the second argument the group is not looked into; with 2 the same list is found to
    // contain "allremote".
    EXPECT_EQ(listHasAllRemote("outer", 1), 0);
    EXPECT_EQ(listHasAllRemote("loop1", 2), 0);
    EXPECT_EQ(getNumUserGroups(), 0);
}

TEST(ListWords, PlusLevelsAndMilliseconds)
{
    // The result 1 means that the word is in order, not that something was cut: plain "normal"
    // gives 1 too. A bad level gives 0 and leaves the text alone.
    struct Plus {
        const char *in;
        int rc;
        const char *out;
    } plus[] = {{"normal+2", 1, "normal"},
                {"normal+", 1, "normal"},
                {"normal+a", 0, "normal+a"},
                {"normal", 1, "normal"}};
    for (const Plus &p : plus) {
        char buf[32];
        strcpy(buf, p.in);
        EXPECT_EQ(stripPlusLevel(buf), p.rc) << p.in;
        EXPECT_STREQ(buf, p.out) << p.in;
    }
    // Here 1 means that a suffix was cut, along with the blank before it, and 2 that there was
    // none. "ms" alone leaves an empty text.
    struct Ms {
        const char *in;
        int rc;
        const char *out;
    } ms[] = {{"100ms", 1, "100"}, {"100 ms", 1, "100"}, {"100", 2, "100"}, {"ms", 1, ""}};
    for (const Ms &m : ms) {
        char buf[32];
        strcpy(buf, m.in);
        EXPECT_EQ(stripMsSuffix(buf), m.rc) << m.in;
        EXPECT_STREQ(buf, m.out) << m.in;
    }
    EXPECT_EQ(stripMsSuffix(nullptr), -1);
}

TEST(HostDefaults, DefaultLine)
{
    // The defaults outlive a single test, so they are reset before the checks and again at the
    // end.
    resetHostDefaults();
    EXPECT_EQ(hostDefaultsSet(), 0);
    EXPECT_EQ(getDefaultHostJobLimit(), -1);
    // This is 2 to the power 31, the value INT_MAX takes when it is turned into a float; it stands
    // for a rate that is not set.
    EXPECT_EQ(getDefaultHostExitRate(), 2147483648.0f);
    setDefaultHostJobLimit(4);
    setDefaultHostExitRate(2.5f);
    EXPECT_EQ(hostDefaultsSet(), 1);
    EXPECT_EQ(getDefaultHostJobLimit(), 4);
    EXPECT_EQ(getDefaultHostExitRate(), 2.5f);
    resetHostDefaults();
}

} // namespace
