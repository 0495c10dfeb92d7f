// The group queries against the fake master batch daemon: user groups, host groups (also of
// another cluster), compute units with their text, the count limit and the daemon's answers.
#include "infoquery_testutil.h"

namespace
{

using namespace infotest;

TEST_F(InfoTest, UserAndHostGroups)
{
    int n = 0;
    groupInfoEnt *groups = qzb_usergrpinfo(nullptr, &n, 0);
    ASSERT_EQ(Names({"ug1", "ug2"}), namesOf(groups, n, &groupInfoEnt::groupName));
    EXPECT_STREQ("alice bob", groups[0].memberList);
    EXPECT_STREQ("alice", groups[0].administrators);
    ASSERT_EQ(2, groups[0].numUserShares);
    EXPECT_STREQ("bob", groups[0].userShareList[1].name);
    EXPECT_EQ(5, groups[0].userShareList[1].share);
    qzpeer::InfoSeen seen = info->last(QZBR_GROUP_INFO);
    EXPECT_EQ(INFO_USER_GROUPS | INFO_ALL_GROUPS, seen.options);
    EXPECT_TRUE(seen.names.empty());

    char hg1[] = "hg1";
    char hgall[] = "hgall";
    char *list[] = {hgall, hg1};
    n = 2;
    groups = qzb_hostgrpinfo(list, &n, 0);
    ASSERT_EQ(Names({"hgall", "hg1"}), namesOf(groups, n, &groupInfoEnt::groupName));
    EXPECT_STREQ("all", groups[0].memberList);
    EXPECT_EQ(GROUP_KIND_HOST, groups[1].groupKind);
    EXPECT_EQ(hexOf(Wire().i(INFO_HOST_GROUPS).i(2).s("hgall").s("hg1").s("").b),
              hexOf(lastBody(QZBR_GROUP_INFO)));
}

// Host groups may come from another cluster's master; a user group name is never a cluster's.
TEST_F(InfoTest, GroupsOfAnotherCluster)
{
    char hg1[] = "hg1";
    char remote[] = "remote";
    char *list[] = {hg1, remote};
    int n = 2;
    EXPECT_NE(nullptr, qzb_hostgrpinfo(list, &n, 0));
    qzpeer::InfoSeen seen = info->last(QZBR_GROUP_INFO);
    EXPECT_EQ(INFO_HOST_GROUPS | INFO_ALL_GROUPS, seen.options);
    EXPECT_TRUE(seen.names.empty());
    EXPECT_EQ(4, n);
    EXPECT_EQ(Names({"hg1", "remote"}), table().asked);
    EXPECT_EQ(Names{"remote"}, roadtest::lim().clustersAsked);

    table().asked.clear();
    char *users[] = {remote};
    n = 1;
    EXPECT_EQ(nullptr, qzb_usergrpinfo(users, &n, 0));
    EXPECT_EQ(28, qzberrno);
    EXPECT_EQ(0, n);
    EXPECT_TRUE(table().asked.empty());
    EXPECT_EQ(Names{"remote"}, info->last(QZBR_GROUP_INFO).names);
}

// At most 4096 names: all of them travel, whatever their length.
TEST_F(InfoTest, GroupCountLimit)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 4097; i++)
        texts.push_back("group" + std::to_string(i) + nameOf(40, 'g'));
    std::vector<char *> list;
    for (std::string &t : texts)
        list.push_back(t.data());
    int n = 4097;
    EXPECT_EQ(nullptr, qzb_hostgrpinfo(list.data(), &n, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(0, sent(QZBR_GROUP_INFO));
    n = 4096;
    EXPECT_EQ(nullptr, qzb_hostgrpinfo(list.data(), &n, 0));
    EXPECT_EQ(28, qzberrno);
    qzpeer::InfoSeen seen = info->last(QZBR_GROUP_INFO);
    ASSERT_EQ(4096u, seen.names.size());
    EXPECT_EQ(texts[4095], seen.names[4095]);
    n = -1;
    EXPECT_EQ(nullptr, qzb_hostgrpinfo(list.data(), &n, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_hostgrpinfo(list.data(), nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
}

TEST_F(InfoTest, ComputeUnits)
{
    char *text = nullptr;
    int n = 0;
    groupInfoEnt *units = qzb_hostgrpinfo2(nullptr, &n, INFO_COMPUTE_UNITS, &text);
    ASSERT_EQ(Names({"rack1", "rack2"}), namesOf(units, n, &groupInfoEnt::groupName));
    EXPECT_EQ(2, units[0].unitType);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("rack enclosure", text);
    free(text);
    EXPECT_EQ(INFO_COMPUTE_UNITS | INFO_HOST_GROUPS | INFO_ALL_GROUPS,
              info->last(QZBR_GROUP_INFO).options);

    // An unknown unit: the daemon's error with the units it knows.
    char rack1[] = "rack1";
    char nocu[] = "nocu";
    char *list[] = {rack1, nocu};
    n = 2;
    text = nullptr;
    units = qzb_hostgrpinfo2(list, &n, INFO_COMPUTE_UNITS, &text);
    EXPECT_EQ(398, qzberrno);
    EXPECT_EQ(Names{"rack1"}, namesOf(units, n, &groupInfoEnt::groupName));
    free(text);

    // No text out-parameter, or the plain entries.
    n = 0;
    EXPECT_EQ(nullptr, qzb_hostgrpinfo(nullptr, &n, INFO_COMPUTE_UNITS));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_usergrpinfo(nullptr, &n, INFO_COMPUTE_UNITS));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);

    // A daemon before version 22 sends no text: nothing is returned.
    info->setVersion(21);
    text = nullptr;
    n = 0;
    EXPECT_EQ(nullptr, qzb_hostgrpinfo2(nullptr, &n, INFO_COMPUTE_UNITS, &text));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, text);
}

// A failed group query leaves no list behind, also after one that had groups.
TEST_F(InfoTest, GroupFailuresLeaveNoList)
{
    int n = 0;
    ASSERT_NE(nullptr, qzb_hostgrpinfo(nullptr, &n, 0));
    ASSERT_EQ(4, n);
    AnswerCase cases[] = {
        {"daemon error", 147, {}, 147},
        {"success without a body", 0, {}, QZBE_XDR},
        {"more groups than the body holds", 0, Wire().i(9).b, QZBE_XDR},
        {"truncated group", 0, Wire().i(1).i(64).s("g").b, QZBE_XDR},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(QZBR_GROUP_INFO, c);
        n = 0;
        EXPECT_EQ(nullptr, qzb_hostgrpinfo(nullptr, &n, 0));
        EXPECT_EQ(c.err, qzberrno);
        EXPECT_EQ(0, n);
    }
}

} // namespace
