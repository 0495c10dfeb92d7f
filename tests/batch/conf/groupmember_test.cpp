// Group members: user and host checks, silent and reported refusals kept in step with the
// member text, duplicates, operating-system groups, whole values, pattern members and the
// member text of a compute unit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/groupmember.h"
#include "batch/conf/hostpattern.h"
#include "readers_fixture.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#endif

namespace
{

// A std::string cannot be built from a null pointer, and the marker also keeps a list that was
// never made apart from an empty one.
std::string text(const char *p)
{
    return p != nullptr ? p : "<null>";
}

class GroupMember : public ReaderTest
{
  protected:
    // Adds every word of value the way a group section does, with the member text in step.
    std::string members(groupConfEnt *g, const char *value, int kind, int options)
    {
        // The full value has to be in memberText before the first word is added, because addMember
        // gets the address of that text and takes refused words out of it as it goes.
        free(g->memberText);
        g->memberText = putstr_(value);
        std::string v = value;
        size_t start = 0;
        while (start < v.size()) {
            // The last word has no blank after it, so its end is the size of the value. For "u1 ug
            // u2" the words start at 0, 3 and 6, and the next start, 9, is past the size of 8 and
            // ends the loop.
            size_t end = v.find(' ', start);
            if (end == std::string::npos)
                end = v.size();
            // Two blanks in a row give an empty word, which is skipped.
            if (end > start)
                addMember(g, v.substr(start, end - start).c_str(), kind, "qzb.hosts", 3, "",
                          options, 1, &g->memberText);
            start = end + 1;
        }
        return text(g->memberList);
    }
};

TEST_F(GroupMember, UserGroupNamingItself)
{
    groupConfEnt *g = userGroup("ug", nullptr);
    EXPECT_EQ(members(g, "u1 ug u2", GRP_KIND_USER, 0x1), "u1 u2");
    EXPECT_NE(logged().find("addMember: File qzb.hosts at line 3: Recursive member in Unix group "
                            "<ug>; ignored"),
              std::string::npos);
    EXPECT_EQ(qzberrno, 98);
}

TEST_F(GroupMember, NoChecksWithOptionsZeroButNoDuplicates)
{
    groupConfEnt *u = userGroup("ug", nullptr);
    // Options 0 turns off the check that a name exists, yet the second ghost1 is still dropped,
    // and without a message. For hosts the same rule makes hosta.example.com a repeat of hosta.
    EXPECT_EQ(members(u, "ghost1 ghost2 ghost1", GRP_KIND_USER, 0), "ghost1 ghost2");
    groupConfEnt *h = hostGroup("hg", nullptr);
    EXPECT_EQ(members(h, "nosuchhost hosta hosta.example.com", GRP_KIND_HOST, 0),
              "nosuchhost hosta");
    // The text keeps a blank after every word, including the last one, unlike the member list.
    EXPECT_EQ(text(h->memberText), "nosuchhost hosta ");
    EXPECT_EQ(logged(), "");
}

TEST_F(GroupMember, MemberTextRewrittenByOthersAtTheSameAddress)
{
    // While a value is read, others rewrite the member text too; the allocator may hand the
    // new text the old one's address (simulated here by writing it in place).
    groupConfEnt *g = userGroup("ug", nullptr);
    g->memberText = putstr_("u1 u2 u3 ");
    {
        // The scope spans both addMember calls on the same text, and the final text is checked
        // only after it has closed.
        MemberRunScope run(g, GRP_KIND_USER, &g->memberText);
        ASSERT_EQ(addMember(g, "u1", GRP_KIND_USER, "qzb.users", 3, "", 0, 1, &g->memberText), 1);
        const char *before = g->memberText;
        // The new text is shorter than the old one, so it fits in place and the address stays the
        // same. Comparing addresses alone would therefore not show that the text has changed.
        strcpy(g->memberText, "u1 u3 ");
        EXPECT_EQ(addMember(g, "u1", GRP_KIND_USER, "qzb.users", 3, "", 0, 1, &g->memberText), 0)
            << "a duplicate";
        // Taking the duplicate out leaves the text at a new address. The old pointer is only
        // compared here and not read through.
        EXPECT_NE(g->memberText, before);
    }
    // The result must come from the text as it stands, "u1 u3 ", and not from a remembered "u1 u2
    // u3 ", or u2 would come back.
    EXPECT_EQ(text(g->memberText), "u3 ") << "u2 was taken out by the other writer";
    EXPECT_EQ(text(g->memberList), "u1");
}

TEST_F(GroupMember, HostChecks)
{
    clusterHosts({"hosta.example.com", "hostb.example.com", "hostc.example.com"});
    // The three values of isServer cover the three outcomes: 1 is accepted, 2 is refused without a
    // message and 0 is refused with one.
    clusterConfCopy.hosts[0].isServer = 1;
    clusterConfCopy.hosts[1].isServer = 2;
    clusterConfCopy.hosts[2].isServer = 0;
    groupConfEnt *g = hostGroup("hg", nullptr);
    // Only the first word survives. The last one differs from it in case and domain but means the
    // same host, so it adds nothing.
    EXPECT_EQ(members(g, "hosta hostb hostc nosuch hg hostA.example.com", GRP_KIND_HOST, 0x1),
              "hosta");
    EXPECT_EQ(text(g->memberText), "hosta ");
    const std::string log = logged();
    EXPECT_EQ(log.find("hostb"), std::string::npos) << "a second-kind server goes silently";
    EXPECT_NE(log.find("addMember: File qzb.hosts at line 3: Host <hostc.example.com> is not a "
                       "static server; ignored"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Bad host/group name <nosuch> in group <hg>; entry <nosuch> ignored"),
              std::string::npos);
    EXPECT_NE(log.find("Recursive member in Unix group <hg>"), std::string::npos);

    // Once the batch system has a host of its own, being a cluster server is no longer enough:
    // hosta was accepted above and is now refused with the same options.
    batchHost("hostd");
    groupConfEnt *g2 = hostGroup("hg2", nullptr);
    EXPECT_EQ(members(g2, "hosta", GRP_KIND_HOST, 0x1), "<null>");
    EXPECT_NE(logged().find("Host <hosta.example.com> is not used by the batch system; ignored"),
              std::string::npos);

    partition("hp", "hostd");
    groupConfEnt *g3 = hostGroup("hg3", nullptr);
    // The log still holds the refusals of the first two groups, so it is emptied before checking
    // that this group reports nothing.
    clearLog();
    EXPECT_EQ(members(g3, "unknownhost hp", GRP_KIND_HOST, 0x1), "unknownhost hp");
    EXPECT_EQ(logged(), "") << "with partitions, names are not checked";
}

TEST_F(GroupMember, ComputeUnitMembersAreChecked)
{
    groupConfEnt *g = hostGroup("cu", nullptr);
    g->groupFlags |= GRP_COMPUTE_UNIT;
    g->cuTypeIndex = 1;
    // The option that skips host checks does not lift the rules for compute units, so "all" is
    // still refused.
    EXPECT_EQ(members(g, "all", GRP_KIND_HOST, READOPT_COMPUTE_UNIT | READOPT_NO_HOST_CHECK),
              "<null>")
        << "a first-level unit takes no \"all\" (no types here: nothing is reported)";
}

TEST_F(GroupMember, WholeValues)
{
    groupConfEnt *h = hostGroup("hg", nullptr);
    EXPECT_EQ(addAllMembers(h, "all ~hosta", "qzb.hosts", nullptr, GRP_KIND_HOST, 0, 0, 0), 0);
    EXPECT_EQ(text(h->memberList), "all ~hosta") << "an exclusion keeps a host value from all";
    groupConfEnt *u = userGroup("ug", nullptr);
    // A user value differs from a host value here: "all" absorbs the exclusion, and the member
    // text is cut down to match.
    EXPECT_EQ(addAllMembers(u, "all ~u1", "qzb.users", nullptr, GRP_KIND_USER, 0, 0, 0), 0);
    EXPECT_EQ(text(u->memberList), "all");
    EXPECT_EQ(text(u->memberText), "all ");
    groupConfEnt *s = hostGroup("star", nullptr);
    // The star becomes "all" and moves behind allremote in the list, while the text keeps the
    // words and order as written.
    EXPECT_EQ(addAllMembers(s, "* allremote", "qzb.hosts", nullptr, GRP_KIND_HOST, 0, 0, 0), 0);
    EXPECT_EQ(text(s->memberList), "allremote all");
    EXPECT_EQ(text(s->memberText), "* allremote ");
    groupConfEnt *r = hostGroup("remote", nullptr);
    EXPECT_EQ(addAllMembers(r, "~x allremote", "qzb.hosts", nullptr, GRP_KIND_HOST, 0, 1, -3), 0);
    EXPECT_EQ(text(r->memberList), "allremote");
    groupConfEnt *n = hostGroup("none", nullptr);
    // The exclusion cancels the only member. That is still a return of 0, so callers must be ready
    // for a null member list.
    EXPECT_EQ(addAllMembers(n, "hosta ~hosta", "qzb.hosts", nullptr, GRP_KIND_HOST, 0, 0, -3), 0);
    EXPECT_EQ(n->memberList, nullptr);
    groupConfEnt *p = hostGroup("pat", nullptr);
    EXPECT_EQ(addAllMembers(p, "node* hostb", "qzb.hosts", nullptr, GRP_KIND_HOST, 0, 0, 0), 0);
    EXPECT_EQ(text(p->memberList), "hostb") << "patterns are left to the pattern members";
}

TEST_F(GroupMember, PatternMembers)
{
    char *inc = nullptr;
    char *exc = nullptr;
    // Without a compile hook the call still returns 0 and leaves the pattern null, so the return
    // value alone does not tell whether there is a pattern.
    EXPECT_EQ(handleRegMember("node[1-3] ~node2 hosta", &inc, &exc), 0);
    EXPECT_EQ(inc, nullptr) << "no compile hook";
    useStdRegExpHooks();
    // The comma lists single values where the dash above gives a range, so node1 and node3 match
    // but node2 does not. The word with the tilde goes to the separate exclusion pattern, where
    // node2* also covers node22.
    EXPECT_EQ(handleRegMember("node[1,3] ~node2* hosta", &inc, &exc), 0);
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(exc, nullptr);
    EXPECT_EQ(matchRegExp(inc, "node3"), 1);
    EXPECT_EQ(matchRegExp(inc, "node2"), 0);
    EXPECT_EQ(matchRegExp(exc, "node22"), 1);
    // Both patterns belong to the caller.
    free(inc);
    free(exc);
    qzberrno = 0;
    // inc still holds the address freed above, so the null check also shows that the call resets
    // its outputs when a pattern is bad. The cleared qzberrno ties the 249 to this call.
    EXPECT_EQ(handleRegMember("node[a-b]", &inc, &exc), 0);
    EXPECT_EQ(inc, nullptr);
    EXPECT_EQ(qzberrno, 249);
}

TEST_F(GroupMember, ComputeUnitMemberText)
{
    clusterHosts({"hosta.example.com", "hostb.example.com"});
    clusterConfCopy.hosts[0].isServer = 1;
    hostGroup("hg", "hostc");
    groupConfEnt *cu = hostGroup("cu", nullptr);
    // The pattern and the second hostc are left out. Among the exclusions, ~hg stays as a group,
    // ~hosta gets its full cluster name, and ~hostb and ~nosuch go, since hostb was not marked as
    // a server and nosuch is unknown.
    EXPECT_EQ(buildCUMemberText(cu, "node* hostc ~hg ~hosta ~hostb ~nosuch hostc"), 0);
    EXPECT_EQ(text(cu->memberText), "hostc ~hg ~hosta.example.com ");
}

#if !defined(_WIN32)
// An operating-system group with a member the user database knows, if this system has one.
struct group *groupWithKnownMember()
{
    setgrent();
    struct group *found = nullptr;
    while (struct group *g = getgrent()) {
        for (char **m = g->gr_mem; m != nullptr && *m != nullptr; m++)
            if (getpwnam(*m) != nullptr) {
                // This break leaves only the member loop. The test after it leaves the outer loop
                // too, before another getgrent call can overwrite the entry that was found.
                found = g;
                break;
            }
        if (found != nullptr)
            break;
    }
    endgrent();
    return found;
}

TEST_F(GroupMember, OperatingSystemGroups)
{
    // The group is made up, so the refusal does not depend on what the system's group database
    // holds.
    struct group fake {
    };
    char *none[] = {const_cast<char *>("ghost-user-a"), nullptr};
    fake.gr_name = const_cast<char *>("ghostgrp");
    fake.gr_mem = none;
    userGroup("first", nullptr);
    EXPECT_EQ(addUnixGrp(&fake, nullptr, "qzb.users", 4, "", 0), nullptr);
    EXPECT_EQ(numUserGroups, 1) << "no known member: the table is unchanged";
    EXPECT_NE(logged().find("addUnixGrp: File qzb.users at line 4: Bad user name <ghost-user-a> in "
                            "group <ghostgrp>; ignored"),
              std::string::npos);

    struct group *g = groupWithKnownMember();
    if (g == nullptr)
        GTEST_SKIP() << "no operating-system group with a known member here";
    // The name is copied because the entry sits in storage that later group lookups may reuse.
    const std::string name = g->gr_name;
    groupConfEnt *reading = userGroup("reading", nullptr);
    // The slash after the name asks for an operating-system group, and it stays part of both the
    // member word and the name of the new group.
    EXPECT_EQ(members(reading, (name + "/").c_str(), GRP_KIND_USER, READOPT_EXPAND), name + "/");
    // The table now holds "first", the new group and "reading": the insertion has moved "reading"
    // from index 1 to 2, so an index taken before such a call may no longer fit.
    ASSERT_EQ(numUserGroups, 3);
    EXPECT_EQ(std::string(userGroupTable[1]->groupName), name + "/")
        << "the new group comes before the group being read";
    EXPECT_STREQ(userGroupTable[2]->groupName, "reading");
    ASSERT_EQ(userConfResult.numGroups, 1);
    EXPECT_EQ(std::string(userConfResult.groups[0].groupName), name + "/");
    // Equal texts at different addresses show that the table and the result can each release their
    // own copy.
    EXPECT_NE(userConfResult.groups[0].groupName, userGroupTable[1]->groupName)
        << "the user configuration has texts of its own";
}
#endif

} // namespace
