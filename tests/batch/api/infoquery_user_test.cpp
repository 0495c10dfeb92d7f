// The user query and the remote-cluster queries against the fake master batch daemon.
#include "infoquery_testutil.h"

#include "base/runtime/errors.h"
#include "base/port/port_identity.h"

namespace
{

using namespace infotest;

TEST_F(InfoTest, UsersFromTheDaemon)
{
    int n = 0;
    userInfoEnt *users = qzb_userinfo(nullptr, &n);
    ASSERT_EQ(3, n);
    ASSERT_NE(nullptr, users);
    EXPECT_STREQ("alice", users[0].userName);
    EXPECT_EQ(10, users[0].maxJobs);
    EXPECT_EQ(100, users[0].maxPendJobs);
    EXPECT_FLOAT_EQ(2.5f, users[0].jlPerProcessor);
    EXPECT_STREQ("default", users[2].userName);

    char alice[] = "alice";
    char bob[] = "bob";
    char *list[] = {bob, alice};
    // The list is in the opposite order to the fixture's records, so the check on users[0] shows
    // that the request's order decides.
    n = 2;
    users = qzb_userinfo(list, &n);
    ASSERT_EQ(2, n);
    EXPECT_STREQ("bob", users[0].userName);
    // The body holds the options, the count, the names in list order and a closing empty string.
    EXPECT_EQ(hexOf(Wire().i(0).i(2).s("bob").s("alice").s("").b), hexOf(lastBody(QZBR_USER_INFO)));
}

// A count of 1 with a null list asks about the calling user, whose name the query fills in itself.
// The returned record is not checked, because the account running the test need not be among the
// daemon's users; the request is what matters.
TEST_F(InfoTest, TheCallingUser)
{
    char me[512] = {};
    ASSERT_EQ(0, getQZMUser_(me, sizeof me));
    int n = 1;
    qzb_userinfo(nullptr, &n);
    EXPECT_EQ(Names{me}, info->last(QZBR_USER_INFO).names);
    EXPECT_EQ(0, info->last(QZBR_USER_INFO).options);
}

// Error 16 covers both an unknown user and a name refused before sending, so the message count
// separates the two: 511 characters still go out, 512 do not. In the four cases the count ends as
// 1, the index of the second name.
TEST_F(InfoTest, UserNamesRefusedOrUnknown)
{
    std::string u511 = nameOf(511, 'u');
    std::string u512 = nameOf(512, 'u');
    char alice[] = "alice";
    NameCase cases[] = {
        {"unknown user", "zed", true, 16, 1},
        {"name of 511", u511.c_str(), true, 16, 1},
        {"name of 512", u512.c_str(), false, 16, 1},
        {"null name", nullptr, false, 16, 1},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        char *list[] = {alice, const_cast<char *>(c.second)};
        expectOutcome(QZBR_USER_INFO, c.sent, c.err, c.count,
                      [&](int *n) { return qzb_userinfo(list, n) != nullptr; });
    }
    int n = -1;
    EXPECT_EQ(nullptr, qzb_userinfo(nullptr, &n));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // With a null list, 0 means all users and 1 the caller, so 2 is the first count that needs
    // names.
    n = 2;
    EXPECT_EQ(nullptr, qzb_userinfo(nullptr, &n));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    mbd.main().setReply(QZBR_USER_INFO, QZBE_MBATCHD);
    n = 0;
    EXPECT_EQ(nullptr, qzb_userinfo(nullptr, &n));
    EXPECT_EQ(QZBE_MBATCHD, qzberrno);
    EXPECT_EQ(0, n);
}

TEST_F(InfoTest, RemoteClusters)
{
    // The count is output alone in this query, so the -1 must not matter; the number of names is
    // the third argument.
    int n = -1;
    rmbCluInfoEnt *clusters = qzb_rmbcluinfo(&n, nullptr, 0);
    ASSERT_EQ(2, n);
    ASSERT_NE(nullptr, clusters);
    EXPECT_STREQ("rc1", clusters[0].clusterName);
    ASSERT_EQ(2, clusters[0].numItems);
    EXPECT_STREQ("rq2", clusters[0].items[1].name2);
    EXPECT_EQ(3, clusters[0].items[1].value1);
    ASSERT_EQ(1, clusters[0].numPairs);
    EXPECT_STREQ("b", clusters[0].pairs[0].second);
    // A request without names is a single zero word, with no closing empty string as in the user
    // request.
    EXPECT_EQ(hexOf(Wire().i(0).b), hexOf(lastBody(QZBR_RMBCLU_INFO)));

    char rc2[] = "rc2";
    char *list[] = {rc2};
    clusters = qzb_rmbcluinfo(&n, list, 1);
    ASSERT_EQ(1, n);
    EXPECT_STREQ("rc2", clusters[0].clusterName);
    EXPECT_EQ(hexOf(Wire().i(1).s("rc2").b), hexOf(lastBody(QZBR_RMBCLU_INFO)));

    char nosuch[] = "nosuch";
    list[0] = nosuch;
    EXPECT_EQ(nullptr, qzb_rmbcluinfo(&n, list, 1));
    EXPECT_EQ(83, qzberrno);
    // An unknown cluster leaves 0, not the index of the name as the user query does.
    EXPECT_EQ(0, n);

    // A count with no names is the caller's mistake: the base library's error 3.
    qzerrno = 0;
    // Starts at 5 to show that the count is cleared even when the arguments are refused.
    n = 5;
    EXPECT_EQ(nullptr, qzb_rmbcluinfo(&n, nullptr, 1));
    EXPECT_EQ(QZE_BAD_ARGS, qzerrno);
    EXPECT_EQ(0, n);
    // The three messages are the queries for all clusters, for rc2 and for nosuch. The refused
    // call added none.
    EXPECT_EQ(3, sent(QZBR_RMBCLU_INFO));

    // No clusters: no array.
    mbd.main().setReply(QZBR_RMBCLU_INFO, 0, {0, 0, 0, 0});
    // Null with qzberrno 0 is an empty answer, so a caller must look at the error and not at the
    // pointer to detect failure.
    EXPECT_EQ(nullptr, qzb_rmbcluinfo(&n, nullptr, 0));
    EXPECT_EQ(0, qzberrno);
    EXPECT_EQ(0, n);
}

TEST_F(InfoTest, RemoteClustersExtended)
{
    // The versions lie around both gates: 10 has neither part, 11 has the extended part without
    // pairs, and 24 has both.
    for (int version : {10, 11, 24}) {
        SCOPED_TRACE(version);
        info->setVersion(version);
        int n = 0;
        rmbCluInfoReplyEx *ex = qzb_rmbcluinfoEx(&n, nullptr, 0);
        ASSERT_NE(nullptr, ex);
        EXPECT_EQ(2, n);
        EXPECT_EQ(2, ex->reply.numClusters);
        EXPECT_STREQ("rc2", ex->reply.clusters[1].clusterName);
        // Pairs from version 17, the extended part from version 11.
        EXPECT_EQ(version >= 17 ? 1 : 0, ex->reply.clusters[0].numPairs);
        if (version >= 11) {
            EXPECT_EQ(7, ex->extra.extraValue);
            ASSERT_EQ(2, ex->extra.numNamedA);
            EXPECT_STREQ("y", ex->extra.namedA[1].name);
            EXPECT_EQ(2, ex->extra.namedA[1].count);
            ASSERT_EQ(1, ex->extra.numNamedB);
            EXPECT_EQ(3, ex->extra.namedB[0].count);
        } else {
            // For an older daemon the extended part must come back zeroed, because the release
            // below walks its counts and pointers in that case too.
            EXPECT_EQ(0, ex->extra.extraValue);
            EXPECT_EQ(0, ex->extra.numNamedA);
            EXPECT_EQ(nullptr, ex->extra.namedB);
        }
        // The extended part is the caller's.
        XDR release{};
        // Running the codec with XDR_FREE releases what the extended part points to. That part
        // lies inside ex, so this has to come before free(ex).
        release.x_op = XDR_FREE;
        xdr_rmbCluExtra(&release, &ex->extra, nullptr);
        free(ex);
    }
    // A body that breaks off in the extended part.
    Bytes cut = Wire().i(0).i(7).i(3).b;
    // The body gives no clusters, an extra value of 7 and a count of 3 with no entries after it.
    // The last pass of the loop left the daemon at version 24, so the extended part is expected.
    mbd.main().setReply(QZBR_RMBCLU_INFO, 0, std::vector<char>(cut.begin(), cut.end()));
    int n = 0;
    EXPECT_EQ(nullptr, qzb_rmbcluinfoEx(&n, nullptr, 0));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    EXPECT_EQ(0, n);
}

} // namespace
