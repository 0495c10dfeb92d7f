// Compute units: type lists, member checks by level, overlapping members, pattern and "~"
// members, live host additions and EXCLUSIVE=CU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/computeunit.h"
#include "batch/conf/hostpattern.h"
#include "batch/conf/queueattrs.h"
#include "readers_fixture.h"

namespace
{

// Exercises compute unit configuration against a fixed list of types, where a type's position in
// the list is its level: enclosure 1, rack 2, cabinet 3. Accepted members are remembered across
// calls, so the order of checks within a test matters: a host or unit taken once is refused to
// another unit of the same level. The fixture resets the types and memberships around each test,
// and its helpers build units and turn a refusal into its reason code. Further tests cover type
// lists, member patterns, group expansion and the queue's EXCLUSIVE value.
class ComputeUnit : public ReaderTest
{
  protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        resetCU_all();
        ASSERT_EQ(parseCU_types("enclosure rack! cabinet", nullptr), 0);
        resetCU_members();
    }
    void TearDown() override
    {
        resetCU_all();
        ReaderTest::TearDown();
    }
    groupConfEnt *unit(const char *name, int level, const char *members = nullptr)
    {
        groupConfEnt *g = hostGroup(name, members, members);
        // A compute unit is a host group with this flag and a level. Both are set before the name
        // is registered.
        g->groupFlags |= GRP_COMPUTE_UNIT;
        g->cuTypeIndex = level;
        addCU_name(g);
        return g;
    }
    int check(groupConfEnt *u, const char *member)
    {
        return checkCU_member(u, member, "qzb.hosts", 20, 0, 1) ? 0 : lastCode(u, member);
    }
    static int lastCode(groupConfEnt *u, const char *member)
    {
        // The second call may hand back an allocated text, which is released here unused.
        char *what = nullptr;
        const int rc = checkCU_canContain(u, member, &what);
        free(what);
        return rc;
    }
};

TEST(CuTypes, Lists)
{
    // The error buffer receives the offending word: a second default mark gives -5, a repeated
    // type -2 and a bad character -3. A null list gives -28 with no word. After each failure there
    // must be no type table.
    struct Case {
        const char *value;
        int rc;
        const char *word;
    } cases[] = {
        {"a! b!", -5, "b!"}, {"a b!x", -5, "b!x"},     {"a b a", -2, "a"},
        {"a-b", -3, "a-b"},  {"rack@x", -3, "rack@x"}, {nullptr, -28, ""},
    };
    for (const Case &c : cases) {
        char err[512] = "";
        EXPECT_EQ(parseCU_types(c.value, err), c.rc) << (c.value ? c.value : "(null)");
        EXPECT_STREQ(err, c.word);
        EXPECT_EQ(getCU_typeTable(), nullptr);
    }
    // A type name may have 59 characters; 60 is refused.
    EXPECT_EQ(parseCU_types(std::string(59, 'x').c_str(), nullptr), 0);
    EXPECT_EQ(parseCU_types(std::string(60, 'x').c_str(), nullptr), -4);
    ASSERT_EQ(parseCU_types("enclosure rack! cabinet", nullptr), 0);
    EXPECT_EQ(getCU_numTypes(), 3);
    // Types count from 1, and the "!" after rack makes level 2 the default.
    EXPECT_EQ(getCU_defaultType(), 2);
    EXPECT_STREQ(getCU_typeName(1), "enclosure");
    EXPECT_STREQ(getCU_typeName(3), "cabinet");
    int level = 0;
    // Blanks around the type name are ignored.
    EXPECT_EQ(checkCU_type(" rack ", "qzb.queues", 1, 0, &level), 1);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(checkCU_type("shelf", "qzb.queues", 1, 0, &level), 0);
    // This test does not use the fixture, so it must clear the types itself. Afterwards even
    // "rack" is unknown.
    resetCU_all();
    EXPECT_EQ(checkCU_type("rack", "qzb.queues", 1, 0, &level), 0);
}

TEST_F(ComputeUnit, MembersByLevel)
{
    groupConfEnt *e1 = unit("e1", 1);
    groupConfEnt *e2 = unit("e2", 1);
    EXPECT_EQ(check(e1, "hosta"), 0);
    // The full name is matched with the short "hosta" that e1 already holds, so the same host
    // cannot enter a second enclosure under another spelling.
    EXPECT_EQ(check(e2, "hosta.example.com"), CU_TAKEN);
    EXPECT_NE(logged().find("checkCU_member: File qzb.hosts at line 20: <hosta.example.com> "
                            "appears in more than one compute unit of type <enclosure> in "
                            "qzb.hosts. Ignored after first entry."),
              std::string::npos)
        << logged();
    EXPECT_EQ(qzberrno, 98);
    EXPECT_EQ(check(e1, "all"), CU_ALL);
    EXPECT_EQ(check(e1, "all@far"), CU_ALL_AT);
    // The group is refused for what it contains: "allremote" is found among its members, not in
    // the name being checked.
    hostGroup("remote", "hostb allremote");
    EXPECT_EQ(check(e2, "remote"), CU_GROUP_ALLREMOTE);
    EXPECT_NE(logged().find("<remote> contains a member \"allremote\". The host group with member "
                            "\"allremote\" cannot be a member of any compute units."),
              std::string::npos);
    // One taken host is enough to refuse the whole group: hosta is in e1, though hostc is free.
    hostGroup("withA", "hostc hosta");
    EXPECT_EQ(check(e2, "withA"), CU_GROUP_TAKEN);
    EXPECT_EQ(check(e2, "e1"), CU_CONTAINS_CU);

    // A level 2 unit accepts enclosures only, so a plain host is refused, and so is r2, which has
    // the same level. Accepting e2 also records it, which is why r2 cannot have it afterwards.
    groupConfEnt *r1 = unit("r1", 2);
    EXPECT_EQ(check(r1, "hostd"), CU_HOST_IN_HIGHER);
    EXPECT_NE(logged().find("The compute unit cannot contain host or host group <hostd> as a "
                            "member. This compute unit can only contain <enclosure> type."),
              std::string::npos);
    EXPECT_EQ(check(r1, "e2"), 0);
    groupConfEnt *r2 = unit("r2", 2);
    EXPECT_EQ(check(r1, "r2"), CU_WRONG_LEVEL);
    EXPECT_EQ(check(r2, "e2"), CU_TAKEN) << "e2 already belongs to r1";

    // Live additions use the same memberships but other codes: 390 for a host already held by
    // another enclosure, 392 for a host added to a unit above the first level. The refused hostd
    // is still free, so e2 gets it, and e1 can take it only after it is removed.
    EXPECT_EQ(checkCU_hostAdd(e2, "hosta"), 390);
    EXPECT_EQ(checkCU_hostAdd(e2, "hostd"), 0);
    EXPECT_EQ(checkCU_hostAdd(e1, "hostd"), 390);
    EXPECT_EQ(checkCU_hostAdd(r1, "hostc"), 392);
    removeCU_host("hostd");
    EXPECT_EQ(checkCU_hostAdd(e1, "hostd"), 0);
    // An unknown unit name gives -1.
    EXPECT_EQ(checkCU_canContainByName("nosuch", "hostb", nullptr), -1);
}

TEST_F(ComputeUnit, FirstLevelHostGroupsRecordTheirMembers)
{
    groupConfEnt *e1 = unit("e1", 1);
    hostGroup("pair", "hosta hostb");
    // Accepting the group records each of its hosts, so hostb alone is then refused to e2.
    EXPECT_EQ(check(e1, "pair"), 0);
    groupConfEnt *e2 = unit("e2", 1);
    EXPECT_EQ(check(e2, "hostb"), CU_TAKEN);
    EXPECT_EQ(checkCU_name("ok-name", "f", 1, 0), 1);
    // A bad character and an empty name share one code, while a name already used by a partition
    // has its own.
    EXPECT_EQ(checkCU_name("bad@name", "f", 1, 0), -9);
    EXPECT_EQ(checkCU_name("", "f", 1, 0), -9);
    partition("part", "hostc");
    EXPECT_EQ(checkCU_name("part", "f", 1, 0), -10);
}

TEST_F(ComputeUnit, PatternAndExclusionMembers)
{
    useStdRegExpHooks();
    for (const char *h : {"node1", "node2", "node3", "node4", "node5"})
        batchHost(h);
    // The pattern node[1-4] gives four hosts, and ~node3 takes one away, leaving node1, node2 and
    // node4. Expanded lists end with a blank, while a list without patterns comes back unchanged.
    // The text is compared only on success.
    struct Case {
        const char *members;
        int rc;
        const char *text;
    } cases[] = {
        {"node[1-4] ~node3", 0, "node1 node2 node4 "},
        {"node* ~node[2-5]", 0, "node1 "},
        {"~*", CU_EXCLUDE_STAR, ""},
        {"node1 *", CU_PATTERN_STAR, ""},
        {"node[05]", CU_BAD_PATTERN, ""},
        {"node1 node2", 0, "node1 node2"},
    };
    int serial = 0;
    for (const Case &c : cases) {
        // The cases reuse the same hosts, so memberships left from one case must not make node1
        // look taken in the next.
        resetCU_members();
        groupConfEnt *u = unit(("u" + std::to_string(++serial)).c_str(), 1);
        u->memberText = putstr_(c.members);
        // The function may replace the text through the pointer, so it gets its own allocated
        // copy, and whatever the pointer holds afterwards is freed.
        char *text = putstr_(c.members);
        EXPECT_EQ(checkCU_memberRegExp(&text, u, "qzb.hosts", 7, hostTable, numHosts,
                                       hostGroupTable, numHostGroups),
                  c.rc)
            << c.members;
        if (c.rc == 0) {
            EXPECT_STREQ(text, c.text) << c.members;
        }
        free(text);
    }
    EXPECT_NE(logged().find("checkCU_memberRegExp: File qzb.hosts at line 7: <~*> contains "
                            "\"~*\" which removes all compute unit members and leaves the compute "
                            "unit empty. Ignoring line."),
              std::string::npos)
        << logged();
}

TEST_F(ComputeUnit, ExpandHostgroup)
{
    char *out = nullptr;
    // A name that is not a group expands to itself, with the same trailing blank as a real group.
    // The caller frees the result.
    ASSERT_EQ(expandHostgroup(&out, "nosuch"), 0);
    EXPECT_STREQ(out, "nosuch ");
    free(out);
    hostGroup("pair", "hosta hostb");
    ASSERT_EQ(expandHostgroup(&out, "pair"), 0);
    EXPECT_STREQ(out, "hosta hostb ");
    free(out);
}

TEST_F(ComputeUnit, Exclusive)
{
    queueInfoEnt *q = queue("qx", 1);
    auto apply = [&](const char *value) {
        // The log and the error number are cleared before each call, so the checks that follow see
        // only that call. The value 0x1 is the policy bit being set or cleared.
        ConfKeyRow row{"EXCLUSIVE", const_cast<char *>(value), 0};
        clearLog();
        qzberrno = 0;
        return checkCU_exclusive("qzb.queues", 40, q, &row, 0x1, "EXCLUSIVE");
    };
    EXPECT_EQ(apply("CU"), 0);
    // Plain CU takes the default type, so the level is 2 for rack.
    EXPECT_EQ(q->cuExclusive, 2);
    EXPECT_EQ(q->policyFlags & 0x1, 0x1);
    // The keyword is accepted in lower case, and the blanks inside the brackets are dropped from
    // the stored type name.
    EXPECT_EQ(apply("cu[ enclosure ]"), 0);
    EXPECT_EQ(q->cuExclusive, 1);
    EXPECT_STREQ(q->computeUnitExclusive, "enclosure");
    // Empty brackets fail without a message, and the policy bit set by the earlier calls is
    // cleared.
    EXPECT_EQ(apply("CU[ ]"), -1);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(q->policyFlags & 0x1, 0);
    // Plain exclusivity sets the policy bit but resets the level to 0, so no earlier compute unit
    // setting stays in force.
    EXPECT_EQ(apply("Y"), 0);
    EXPECT_EQ(q->cuExclusive, 0);
    EXPECT_EQ(q->policyFlags & 0x1, 0x1);
    EXPECT_EQ(apply("CU[rack] x"), -1);
    EXPECT_NE(logged().find("checkCU_exclusive: File qzb.queues in section Queue ending at line "
                            "40: Error near \" x\", no value expected after ']'. Ignoring line."),
              std::string::npos)
        << logged();
    EXPECT_EQ(apply("CU[shelf]"), -1);
    EXPECT_NE(logged().find("The type <shelf> is not defined in COMPUTE_UNIT_TYPES"),
              std::string::npos);
    EXPECT_EQ(apply("maybe"), -1);
    EXPECT_NE(logged().find("EXCLUSIVE value <maybe> is not valid; line ignored"),
              std::string::npos);
    // Without any types there is no default to fall back on, so the plain CU accepted at the start
    // is now refused.
    resetCU_all();
    EXPECT_EQ(apply("CU"), -1);
    EXPECT_NE(logged().find("You cannot set a queue to EXCLUSIVE=CU until you have specified "
                            "COMPUTE_UNIT_TYPES in qzb.params."),
              std::string::npos);
    // The stored type name is allocated. Clearing the pointer after freeing it keeps the queue
    // from holding a stale address.
    free(q->computeUnitExclusive);
    q->computeUnitExclusive = nullptr;
}

} // namespace
