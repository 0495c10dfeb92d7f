// Reader tables: look-ups, group and user entries, expansion, membership, the walks that find
// "all" (with cycles made by live updates), remote host words and share holders' groups.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/hash.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/readertables.h"
#include "batch/conf/readerwork.h"
#include "batch/conf/wordlist.h"
#include "readers_fixture.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{

// Copies the result into a vector and releases the C array, so that tests can compare names and
// their order with ==. A null result also comes out as an empty vector.
std::vector<std::string> expand(const char *name, int kind)
{
    // The start value is no possible count; if expandGrp left it unset, the loop would add
    // nothing.
    int count = -7;
    char **names = expandGrp(name, &count, kind);
    std::vector<std::string> out;
    for (int i = 0; names != nullptr && i < count; i++)
        out.emplace_back(names[i]);
    releaseTextArray(names, count);
    return out;
}

using Names = std::vector<std::string>;

// Gives the tests below their own suite name. The inherited SetUp and TearDown start and leave
// each of them with empty tables, so a test only fills in the entries it needs.
class Tables : public ReaderTest
{
};

TEST_F(Tables, LookUps)
{
    batchHost("hosta.example.com");
    EXPECT_NE(findHostEntry("HOSTA"), nullptr) << "any case, no domain";
    EXPECT_EQ(findHostEntry("hostab"), nullptr);
    // hostb is in the hosts file but was not added as a batch host: the batch host table decides,
    // not name resolution.
    EXPECT_EQ(isHostName("hostb"), 0);
    EXPECT_EQ(isHostName("hosta"), 1);
    userGroup("ug", "u1 u2");
    EXPECT_NE(findUserGroup("ug"), nullptr);
    // User group names are compared with their case, unlike the host names above.
    EXPECT_EQ(findUserGroup("UG"), nullptr);
    hostGroup("hg", "hosta");
    // User groups and host groups live in separate tables, so a user group's name is unknown among
    // host groups.
    EXPECT_EQ(findHostGroup("ug"), nullptr);
    EXPECT_EQ(findGroupInTable(hostGroupTable, "hg", numHostGroups), findHostGroup("hg"));
    EXPECT_EQ(findQueueEntry("normal"), nullptr);
    EXPECT_EQ(listHasAll("a all b"), 1);
    // Only a whole word counts; "alls" merely begins with it.
    EXPECT_EQ(listHasAll("a alls"), 0);
}

// Queues found by name as the table grows, and not found once it is released, even when the
// next table comes at the same place with other names.
TEST_F(Tables, QueueLookUpsThroughGrowthAndRelease)
{
    auto add = [](const std::string &name) {
        queueInfoEnt q;
        initQueueRecord(&q);
        q.queueName = putstr_(name.c_str());
        return addQueue(&q, "qzb.queues", 1);
    };
    // The second round uses other names, so anything remembered from the released table would show
    // up as a wrong hit or a miss.
    for (int round = 0; round < 2; round++) {
        const std::string prefix = round == 0 ? "q" : "r";
        for (int i = 0; i < 500; i++) {
            ASSERT_EQ(add(prefix + std::to_string(i)), 1);
            // Looked up while it grows: each new entry is found, the next one is not there yet.
            ASSERT_NE(findQueueEntry((prefix + std::to_string(i)).c_str()), nullptr) << i;
            // The name asked for here is the one added in the next turn, so a remembered miss
            // would make that turn's first look-up fail.
            ASSERT_EQ(findQueueEntry((prefix + std::to_string(i + 1)).c_str()), nullptr) << i;
        }
        for (int i = 0; i < 500; i++) {
            const queueInfoEnt *q = findQueueEntry((prefix + std::to_string(i)).c_str());
            ASSERT_NE(q, nullptr) << prefix << i;
            EXPECT_EQ(q->queueName, prefix + std::to_string(i));
        }
        // In round 0 this name was never added; in round 1 it belonged to the table released
        // before.
        EXPECT_EQ(findQueueEntry(round == 0 ? "r0" : "q0"), nullptr);
        releaseQueueWork(1);
        EXPECT_EQ(findQueueEntry((prefix + "0").c_str()), nullptr);
    }
}

// Hosts sharing a first label across many table and index growths (with a reserve in the
// middle): each look-up finds the first host added that matches, in any case, or nothing.
TEST_F(Tables, HostLookUpsThroughGrowth)
{
    const int n = 3000;
    for (int i = 0; i < n; i++) {
        // At i = 1500 the table already holds 3000 hosts, so the reserve for 6000 has to keep
        // existing entries findable.
        if (i == n / 2)
            reserveHostIndex(2 * n);
        const std::string label = "n" + std::to_string(i);
        ASSERT_NE(batchHost((label + ".x").c_str()), nullptr);
        ASSERT_NE(batchHost((label + ".y").c_str()), nullptr);
    }
    ASSERT_EQ(numHosts, 2 * n);
    struct Case {
        std::string asked;
        const char *found; // the host name expected, or NULL
    };
    // Every seventh label is enough to sample the whole range without six look-ups for each of the
    // 3000.
    for (int i = 0; i < n; i += 7) {
        const std::string label = "n" + std::to_string(i);
        const std::string x = label + ".x", y = label + ".y";
        // For i = 7, "n7" fits both n7.x and n7.y and must give n7.x, which was added first.
        // "N7.Y" must find the second host despite its case, "n7.z" must not settle for the shared
        // label, and "n70000" lies beyond the last label, n2999.
        const Case cases[] = {
            {label, x.c_str()},      {"N" + std::to_string(i), x.c_str()},
            {y, y.c_str()},          {"N" + std::to_string(i) + ".Y", y.c_str()},
            {label + ".z", nullptr}, {label + "0000", nullptr},
        };
        for (const Case &c : cases) {
            const hostConfEnt *e = findHostEntry(c.asked.c_str());
            // EXPECT_STREQ takes two null pointers as equal, so expected misses need no branch of
            // their own.
            EXPECT_STREQ(e != nullptr ? e->hostName : nullptr, c.found) << c.asked;
        }
    }
    // Forgetting the index only costs a rebuild.
    resetHostIndex();
    ASSERT_NE(findHostEntry("n2999.y"), nullptr);
    EXPECT_STREQ(findHostEntry("n2999.y")->hostName, "n2999.y");
}

TEST_F(Tables, AddGroupKeepsTheGroupBeingDefinedLast)
{
    userGroup("A", nullptr);
    userGroup("B", nullptr);
    // The last argument 1 keeps the current last group in last place: A, B becomes A, new, B. The
    // fixture's helpers pass 0.
    groupConfEnt *added = addGroup(userGroupTable, "new", &numUserGroups, 1);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(numUserGroups, 3);
    EXPECT_STREQ(userGroupTable[0]->groupName, "A");
    EXPECT_STREQ(userGroupTable[1]->groupName, "new");
    EXPECT_STREQ(userGroupTable[2]->groupName, "B");
    // In an empty table the new group simply comes first.
    int count = 0;
    groupConfEnt *table[2] = {};
    groupConfEnt *first = addGroup(table, "only", &count, 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(table[0], first);
    // This table is local, so clearTables does not know it and the group has to be freed here.
    freeGroupEntry(first);
    free(first);
}

// While userGroupIndex is set, addGroup enters new user groups there and findUserGroup answers
// from it alone; with the pointer null, look-ups go to the table again.
TEST_F(Tables, AddGroupIndexesUserGroupsDuringARead)
{
    HashTable index;
    h_initTab(&index, 64);
    userGroupIndex = &index;
    groupConfEnt *g = userGroup("indexed", "u1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->groupFlags & (GRP_INDEXED | GRP_INDEXED_AUX), GRP_INDEXED | GRP_INDEXED_AUX);
    EXPECT_EQ(findUserGroup("indexed"), g);
    // Takes the group out of the index only. It stays in userGroupTable, which lets the next two
    // look-ups give different answers.
    unindexGroup(g);
    EXPECT_EQ(findUserGroup("indexed"), nullptr) << "the index answers while it exists";
    EXPECT_EQ(findGroupInTable(userGroupTable, "indexed", numUserGroups), g)
        << "a miss in the index falls through to the table";
    // The index is destroyed without its data, since the groups still belong to the table. The
    // global pointer must be cleared too, because it refers to a local variable.
    h_destroyTabKeepData_(&index);
    userGroupIndex = nullptr;
    EXPECT_EQ(findUserGroup("indexed"), g);
}

TEST_F(Tables, AddGroupRefusesAFullTable)
{
    int count = MAX_GROUPS;
    // The extra slot gives a write past the limit a place inside the array, where the test can see
    // it.
    groupConfEnt *table[MAX_GROUPS + 1] = {};
    qzberrno = 0;
    EXPECT_EQ(addGroup(table, "one-too-many", &count, 0), nullptr);
    EXPECT_EQ(count, MAX_GROUPS);
    EXPECT_EQ(table[MAX_GROUPS], nullptr) << "no slot past the table is written";
    EXPECT_EQ(qzberrno, 98);
}

// The numbers given to addUser are the job limit, the per-processor limit and the pending job
// limit; the last argument says whether an existing user is overridden.
TEST_F(Tables, Users)
{
    ASSERT_EQ(addUser("u1", 5, 2.0f, 7, "qzb.users", 0), 1);
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(addUser(("grow" + std::to_string(i)).c_str(), 1, 1.0f, 1, nullptr, 0), 1);
    // u1 and the twelve others make 13 users, yet the capacity is 20: the table grows by more than
    // one slot at a time.
    EXPECT_EQ(userCapacity, 20);
    EXPECT_EQ(addUser("u1", 9, 3.0f, 9, "qzb.users", 0), 0);
    EXPECT_EQ(qzberrno, 98);
    EXPECT_NE(logged().find("addUser: qzb.users: User <u1> is multiply defined; retaining old "
                            "definition"),
              std::string::npos);
    // The refused call asked for 9, so 5 shows that the old definition was left alone.
    EXPECT_EQ(findUser("u1")->maxJobs, 5);
    clearLog();
    EXPECT_EQ(addUser("u1", 9, 3.0f, 9, nullptr, 0), 0);
    EXPECT_EQ(logged(), "") << "silent without a file name";
    // With the override flag the same name is accepted and its limits are replaced.
    EXPECT_EQ(addUser("u1", 9, 3.0f, 11, "qzb.users", 1), 1);
    userInfoEnt *u = findUser("u1");
    EXPECT_EQ(u->maxJobs, 9);
    EXPECT_EQ(u->maxPendJobs, 11);
    EXPECT_EQ(u->jlPerProcessor, 3.0f);
    EXPECT_EQ(u->numRun, INT_MAX);
}

TEST_F(Tables, UsersOfARebuiltTableAtTheOldAddressAreFound)
{
    // The tables released and read again, the allocator handing back the old table's place.
    ASSERT_EQ(addUser("alice", 1, 1.0f, 1, nullptr, 0), 1);
    // Looks alice up once, so that anything a look-up remembers about this table exists before the
    // table is replaced.
    ASSERT_NE(findUser("alice"), nullptr);
    // Keeps the array itself alive while its entry is freed, so the same address can be used again
    // below.
    userInfoEnt **old = userTable;
    freeUserEntry(userTable[0]);
    free(userTable[0]);
    userTable = nullptr;
    numUsers = userCapacity = 0;
    ASSERT_EQ(addUser("bob", 1, 1.0f, 1, nullptr, 0), 1);
    // Moves bob's entry into the old array. The table then has its former address and its former
    // count of one but another user, so neither address nor count can tell that it changed.
    old[0] = userTable[0];
    free(userTable);
    userTable = old;
    EXPECT_EQ(addUser("bob", 2, 1.0f, 1, "qzb.users", 0), 0) << "a second bob is refused";
    EXPECT_EQ(numUsers, 1);
    EXPECT_EQ(findUser("bob"), userTable[0]);
    EXPECT_EQ(findUser("alice"), nullptr);
}

// Expansion follows nested groups in list order. A name that is no group expands to itself, and an
// empty group to nothing.
TEST_F(Tables, ExpandGroups)
{
    userGroup("ug1", "u1 u2");
    userGroup("ug2", "ug1 u3 ug1");
    userGroup("ugall", "u9 all");
    userGroup("ugsub", "u5 ugallonly");
    userGroup("ugallonly", "all");
    userGroup("ugempty", "");
    userGroup("ugtwice", "u1 ug1");
    // A group named again adds nothing more; a name listed twice stays twice.
    struct Case {
        const char *name;
        Names names;
    } cases[] = {
        {"nosuch", {"nosuch"}}, {"ug2", {"u1", "u2", "u3"}}, {"ugtwice", {"u1", "u1", "u2"}},
        {"ugallonly", {"all"}}, {"ugall", {"u9", "all"}},    {"ugsub", {"all"}},
        {"ugempty", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.name, GRP_KIND_USER), c.names) << c.name;

    // Host expansion also opens partitions, both as a member of a group and when asked for
    // directly.
    hostGroup("hg", "hosta hp");
    partition("hp", "hostb hostc");
    EXPECT_EQ(expand("hg", GRP_KIND_HOST), (Names{"hosta", "hostb", "hostc"}));
    EXPECT_EQ(expand("hp", GRP_KIND_HOST), (Names{"hostb", "hostc"}));
}

// Stands in for a pattern expander. The group owns its member list, so the old text is freed
// before the new one takes its place.
void fillFromPattern(groupConfEnt *group, int64_t)
{
    free(group->memberList);
    group->memberList = putstr_("hostc hostd");
}

TEST_F(Tables, ExpandAPatternGroupThroughTheGroupHook)
{
    groupConfEnt *g = hostGroup("pg", "", "host[c-d]");
    // The flag marks the group for the hook. Without a hook the empty member list is all there is;
    // once one is installed, expansion lets it fill the list first.
    g->groupFlags |= GRP_HAS_PATTERN;
    EXPECT_EQ(expand("pg", GRP_KIND_HOST), Names{});
    setRegExpGroupHook(fillFromPattern);
    EXPECT_EQ(expand("pg", GRP_KIND_HOST), (Names{"hostc", "hostd"}));
}

TEST_F(Tables, CyclesEndEveryWalk)
{
    // A live update can make two groups name each other.
    userGroup("c1", "u1 c2");
    userGroup("c2", "u2 c1");
    hostGroup("h1", "hosta h2");
    hostGroup("h2", "hostb h1", "hostb h1");
    // 255 reports a cycle, apart from the plain answers 0 and 1.
    EXPECT_EQ(membersReachAll("c1", GRP_KIND_USER), 255);
    EXPECT_EQ(membersImplyAll("h1", GRP_KIND_HOST), 255);
    // Expansion and the membership checks do not report the cycle: they skip a group already
    // visited and answer from what they found.
    EXPECT_EQ(expand("c1", GRP_KIND_USER), (Names{"u1", "u2"}));
    // u3 is in neither group, so the search must go right round the cycle and still end; u2 is
    // found in the second group.
    EXPECT_EQ(isGroupMember("u3", findUserGroup("c1"), GRP_KIND_USER, 1), 0);
    EXPECT_EQ(isGroupMember("u2", findUserGroup("c1"), GRP_KIND_USER, 1), 1);
    EXPECT_EQ(isHostInGroup("hostc", "h1"), 0);
    EXPECT_EQ(isHostInGroup("hostb", "h1"), 1);
}

// Groups of each level name both groups of the level below: every group is reached by many
// routes, and each walk must visit it once (a walk per route doubles with every level).
TEST_F(Tables, LayeredHierarchyIsWalkedOncePerGroup)
{
    // From a40 there are 2^40 routes down to level 0, about 10^12, so a walk that followed each
    // route would not finish in practice.
    const int levels = 40;
    userGroup("a0", "u0");
    userGroup("b0", "u1");
    hostGroup("ha0", "hosta");
    hostGroup("hb0", "hostb", "hostb");
    for (int k = 1; k <= levels; k++) {
        const std::string a = "a" + std::to_string(k - 1), b = "b" + std::to_string(k - 1);
        // For k = 1 these are "a0 b0" and "ha0 hb0", and both groups of level 1 get the same list.
        const std::string users = a + " " + b, hosts = "h" + a + " h" + b;
        userGroup(("a" + std::to_string(k)).c_str(), users.c_str());
        userGroup(("b" + std::to_string(k)).c_str(), users.c_str());
        hostGroup(("ha" + std::to_string(k)).c_str(), hosts.c_str(), hosts.c_str());
        hostGroup(("hb" + std::to_string(k)).c_str(), hosts.c_str(), hosts.c_str());
    }
    const std::string top = "a" + std::to_string(levels), hostTop = "h" + top;
    EXPECT_EQ(expand(top.c_str(), GRP_KIND_USER), (Names{"u0", "u1"}));
    EXPECT_EQ(expand(hostTop.c_str(), GRP_KIND_HOST), (Names{"hosta", "hostb"}));
    struct Member {
        const char *name;
        int kind;
        // Refers to top or hostTop, which are declared before the array and outlive it.
        const std::string &group;
        int expected;
    } members[] = {
        {"nobody", GRP_KIND_USER, top, 0},
        {"u1", GRP_KIND_USER, top, 1},
        {"hostc", GRP_KIND_HOST, hostTop, 0},
        {"hostb.example.com", GRP_KIND_HOST, hostTop, 1},
    };
    for (const Member &m : members) {
        const groupConfEnt *g = m.kind == GRP_KIND_USER ? findUserGroup(m.group.c_str())
                                                        : findHostGroup(m.group.c_str());
        EXPECT_EQ(isGroupMember(m.name, g, m.kind, 1), m.expected) << m.name;
    }
    EXPECT_EQ(isHostInGroup("hostc", hostTop.c_str()), 0);
    // Reaching a group by several routes is no cycle, so the answer here must be 0 and not 255.
    EXPECT_EQ(membersReachAll(top.c_str(), GRP_KIND_USER), 0);
    EXPECT_EQ(membersReachAll(hostTop.c_str(), GRP_KIND_HOST), 0);
    EXPECT_EQ(membersImplyAll(hostTop.c_str(), GRP_KIND_HOST), 0);
    // A group above the layers that reaches a cycle still tells the cycle.
    userGroup("loop", (top + " loop").c_str());
    EXPECT_EQ(membersReachAll("loop", GRP_KIND_USER), 255);
}

// membersReachAll looks for the word "all", also through nested groups. membersImplyAll looks for
// lists that mean everything without saying so, by "*" or by holding nothing but exclusions.
TEST_F(Tables, WalksFindAll)
{
    hostGroup("hall", "hosta all");
    hostGroup("hnested", "hostb hall");
    hostGroup("hplain", "hostc", "hostc");
    // The member text differs from the list on purpose: the list holds a plain host, and only the
    // text shows the exclusion or the star.
    hostGroup("hneg", "hostd", "~hostd");
    hostGroup("hstar", "hostd", "*");
    struct Case {
        const char *list;
        int reach;
        int imply;
    } cases[] = {
        {"hostd all", 1, 0}, {"hnested", 1, 0},     {"hplain hostd", 0, 0},
        {"~hall", 0, 1},     {"hplain hneg", 0, 1}, {"hstar", 0, 1},
        {"hostd *", 0, 1},   {"~a ~b", 0, 1},       {"", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(membersReachAll(c.list, GRP_KIND_HOST), c.reach) << c.list;
        EXPECT_EQ(membersImplyAll(c.list, GRP_KIND_HOST), c.imply) << c.list;
    }
    EXPECT_EQ(onlyExclusions("~a ~b"), 1);
    EXPECT_EQ(onlyExclusions("~a b"), 0);
    // An empty list has no exclusion in it, so it does not count as exclusions only.
    EXPECT_EQ(onlyExclusions(""), 0);
}

TEST_F(Tables, Membership)
{
    userGroup("everyone", "all");
    userGroup("team", "u1 sub");
    userGroup("sub", "u2");
    groupConfEnt *everyone = findUserGroup("everyone");
    // The last argument decides whether "all" in the list matches any user: u7 is a member with 1
    // and not with 0.
    EXPECT_EQ(isDirectMember("u7", everyone, GRP_KIND_USER, 1), 1);
    EXPECT_EQ(isDirectMember("u7", everyone, GRP_KIND_USER, 0), 0);
    EXPECT_EQ(isGroupMember("u7", everyone, GRP_KIND_USER, 1), 1);
    EXPECT_EQ(isGroupMember("team", everyone, GRP_KIND_USER, 1), 0) << "a group is no user";
    // u2 belongs to team only through sub, which the direct check does not open and the group
    // check does.
    EXPECT_EQ(isDirectMember("u2", findUserGroup("team"), GRP_KIND_USER, 1), 0);
    EXPECT_EQ(isGroupMember("u2", findUserGroup("team"), GRP_KIND_USER, 1), 1);
    EXPECT_EQ(isGroupMember("~u1", findUserGroup("team"), GRP_KIND_USER, 1), 0);
    EXPECT_EQ(isGroupMember("", findUserGroup("team"), GRP_KIND_USER, 1), 0);

    hostGroup("hosts", "hosta.example.com hostb");
    // As a host, HOSTA matches hosta.example.com in any case and without its domain. The same list
    // read as users needs the exact word, so "hosta" fails on the next line.
    EXPECT_EQ(isDirectMember("HOSTA", findHostGroup("hosts"), GRP_KIND_HOST, 0), 1);
    EXPECT_EQ(isDirectMember("hosta", findHostGroup("hosts"), GRP_KIND_USER, 0), 0);
    EXPECT_EQ(isHostInGroup("hostb.example.com", "hosts"), 1);

    groupConfEnt *admins = userGroup("admins", "u1");
    admins->adminList = putstr_("boss[usershares] deputy");
    // The name check ignores the bracketed part after "boss", while the word check compares the
    // whole word and so finds only "deputy".
    EXPECT_EQ(adminListHasName("boss", admins), 1);
    EXPECT_EQ(adminListHasWord("boss", admins), 0);
    EXPECT_EQ(adminListHasWord("deputy", admins), 1);
    EXPECT_EQ(memberListHasWord("u1", admins), 1);
    EXPECT_EQ(memberInAnyGroup("u2", userGroupTable, numUserGroups), 1);
    EXPECT_EQ(adminInAnyGroup("deputy", userGroupTable, numUserGroups), 1);
    EXPECT_EQ(adminInAnyGroup("nobody", userGroupTable, numUserGroups), 0);
}

TEST_F(Tables, RemoteHostWords)
{
    // A word is remote when the part after "@" names a listed cluster other than the local one;
    // "allremote" is remote by itself.
    clusters({"local", "far"}, "local");
    EXPECT_EQ(isRemoteHostWord("allremote"), 1);
    EXPECT_EQ(isRemoteHostWord("hosta@far"), 1);
    EXPECT_EQ(isRemoteHostWord("hosta@local"), 0);
    EXPECT_EQ(isRemoteHostWord("hosta@unknown"), 0);
    EXPECT_EQ(isRemoteHostName("hosta"), 0);
    EXPECT_EQ(hasRemoteHostWord("hostb hosta@far"), 1);
    EXPECT_EQ(hasRemoteHostWord(nullptr), 0);
    hostGroup("open", "hostb allremote");
    // The answer 2 tells a match through "allremote" from a match by name, which gives 1.
    // hosta@local is not remote, so "allremote" does not cover it.
    EXPECT_EQ(isDirectMember("hosta@far", findHostGroup("open"), GRP_KIND_HOST, 0), 2);
    EXPECT_EQ(isDirectMember("hosta@local", findHostGroup("open"), GRP_KIND_HOST, 0), 0);
    EXPECT_EQ(findCluster(nullptr), nullptr);
    EXPECT_NE(logged().find("findCluster: clusterName is Null"), std::string::npos);
}

TEST_F(Tables, HostNegation)
{
    hostGroup("hg", "hostc hostd");
    partition("hp", "hostb");
    // The excluded name may be a host group, a partition or a host, and the host is matched with
    // or without its domain. Here hostd is excluded as a member of hg.
    EXPECT_EQ(isHostNegated(" hosta ~hg", "hostd"), 1);
    EXPECT_EQ(isHostNegated("~hp", "hostb.example.com"), 1);
    EXPECT_EQ(isHostNegated("~hosta.example.com", "hosta"), 1);
    EXPECT_EQ(isHostNegated("~host*", "hosta"), 0) << "patterns are not exclusions here";
    EXPECT_EQ(isHostNegated("hosta", "hosta"), 0);
    EXPECT_EQ(isHostNegated("   ", "hosta"), 0);
}

TEST_F(Tables, ReplaceHostGroupHasOneOwnerPerText)
{
    hostGroup("hg", "hosta");
    groupConfEnt fresh;
    initGroupEntry(&fresh);
    fresh.groupName = putstr_("hg");
    fresh.memberList = putstr_("hostb hostc");
    // The texts move into the table's group and the caller's pointers are cleared, so each text
    // keeps exactly one owner.
    EXPECT_EQ(replaceHostGroup(&fresh), 0);
    EXPECT_STREQ(findHostGroup("hg")->memberList, "hostb hostc");
    EXPECT_EQ(fresh.memberList, nullptr) << "the table took the texts over";
    freeGroupEntry(&fresh); // frees nothing twice: the sanitizer would tell
    groupConfEnt other;
    initGroupEntry(&other);
    other.groupName = putstr_("nosuch");
    // Without a group of that name the result is 0 as well, but the texts stay with the caller,
    // who has to free them.
    EXPECT_EQ(replaceHostGroup(&other), 0);
    EXPECT_STREQ(other.groupName, "nosuch");
    freeGroupEntry(&other);
}

TEST_F(Tables, SmallHelpers)
{
    EXPECT_EQ(setSkipUserDupCheck(1), 1);
    EXPECT_EQ(getSkipUserDupCheck(), 1);
    // clearTables does not touch this setting, so it is put back by hand for the tests that
    // follow.
    setSkipUserDupCheck(0);
    char *t = appendAllocString(nullptr, "ab");
    // The first argument is handed over and may be reallocated, so only the returned pointer is
    // used afterwards. Null is accepted as a start, and appending null returns the text unchanged.
    t = appendAllocString(t, "cd");
    EXPECT_STREQ(t, "abcd");
    EXPECT_EQ(appendAllocString(t, nullptr), t);
    free(t);
    userInfoEnt u;
    initUserEntry(&u);
    // INT_MAX is 2147483647, which a float cannot hold exactly; it rounds up to 2^31.
    EXPECT_EQ(u.jlPerProcessor, 2147483648.0f);
    EXPECT_EQ(u.maxPendJobs, INT_MAX);
}

#if !defined(_WIN32)
TEST_F(Tables, ShareHoldersOperatingSystemGroups)
{
    struct group *g = getgrgid(getgid());
    if (g == nullptr)
        GTEST_SKIP() << "the process's group has no name here";
    const std::string name = g->gr_name;
    // A trailing slash asks for a group explicitly. Without it, a name that is also a user's is
    // not taken as a group, as checked below where such a pair exists.
    EXPECT_NE(getShareUnixGrp((name + "/").c_str()), nullptr);
    EXPECT_EQ(getShareUnixGrp("default"), nullptr);
    EXPECT_EQ(getShareUnixGrp("others"), nullptr);
    EXPECT_EQ(getShareUnixGrp("no-such-group-of-this-test"), nullptr);
    EXPECT_EQ(getShareUnixGrp(nullptr), nullptr);
    struct passwd *pw = getpwuid(getuid());
    if (pw != nullptr && getgrnam(pw->pw_name) != nullptr) {
        EXPECT_EQ(getShareUnixGrp(pw->pw_name), nullptr) << "a user is no group holder";
        EXPECT_NE(getShareUnixGrp((std::string(pw->pw_name) + "/").c_str()), nullptr);
    }
    // The group may share its name with a user, in which case the first check may fail; either
    // outcome is accepted, so the test does not depend on the machine's accounts.
    EXPECT_EQ(isUserGroupOrOsGroup(name.c_str()) == 1 || getpwnam(name.c_str()) != nullptr, true);
    userGroup("ug", "u1");
    EXPECT_EQ(isUserGroupOrOsGroup("ug"), 1);
    EXPECT_EQ(isUserGroupOrOsGroup(""), 0);
}
#endif

} // namespace
