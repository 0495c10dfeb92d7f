// Host-management requests through a named host's LIM against the fake: preconditions that
// send nothing, the master asked first, the records carried, reply codes that are never read
// as success, the fetched text and the cluster's Windows hosts.
#include <gtest/gtest.h>

#include <string>

#include "limquery_testutil.h"

using namespace querytest;
using qzpeer::Misbehaviour;

namespace
{

constexpr int kHostNotLocked = 14;

} // namespace

class HostMgmtTest : public QueryTest
{
  protected:
    void SetUp() override
    {
        QueryTest::SetUp();
        startQueries();
        port = std::to_string(lim().port());
    }
    std::string port;
};

TEST_F(HostMgmtTest, PreconditionsSendNothing)
{
    char k1[] = "k1", k2[] = "k2", k4[] = "k4", k5[] = "k5", v[] = "v";
    // The null sits at index 2, so calls with a count of 2 stop short of it and fail for their own
    // reason; the count of 5 reaches it.
    char *keys[] = {k1, k2, nullptr, k4, k5};
    char *values[] = {v, v, v, v, v};
    char buf[64];
    const char *h = "127.0.0.1";
    const char *p = port.c_str();
    EXPECT_EQ(-1, limHostMgmtKeyValues_(h, p, 0, keys, values));
    EXPECT_EQ(-1, limHostMgmtKeyValues_("", p, 2, keys, values));
    EXPECT_EQ(-1, limHostMgmtKeyValues_(h, "", 2, keys, values));
    EXPECT_EQ(-1, limHostMgmtKeyValues_(h, nullptr, 2, keys, values));
    EXPECT_EQ(-1, limHostMgmtKeyValues_(h, p, 5, keys, values)); // the third key is missing
    EXPECT_EQ(-1, limHostMgmtStrings_(h, p, 1, nullptr));
    EXPECT_EQ(-1, limHostMgmtNamedKeyValues_(h, p, "", 1, keys, values));
    EXPECT_EQ(-1, limHostMgmtText_(h, p, ""));
    EXPECT_EQ(-1, limHostMgmtQuery_(h, p, buf, 0));
    EXPECT_EQ(-1, limWindowsHostList_(h, p, nullptr, 10));
    // Counting without an op code takes in the master question too, so a check made only after
    // that question would show up here.
    EXPECT_EQ(0, lim().seenCount());
}

TEST_F(HostMgmtTest, RecordsGoToTheMasterTheHostNames)
{
    const char *h = "127.0.0.1";
    char k1[] = "k1", k2[] = "k2", v1[] = "v1", v2[] = "v2";
    char *keys[] = {k1, k2};
    char *values[] = {v1, v2};
    ASSERT_EQ(0, limHostMgmtKeyValues_(h, port.c_str(), 2, keys, values));
    EXPECT_EQ((Names{"k1", "k2"}), queries->last(LIM_OP_MGMT_KEYVALUES).names);
    EXPECT_EQ((Names{"v1", "v2"}), queries->last(LIM_OP_MGMT_KEYVALUES).values);
    EXPECT_STREQ(port.c_str(), baseConfParams[AVU_LIM_PORT].value);

    ASSERT_EQ(0, limHostMgmtStrings_(h, port.c_str(), 2, keys));
    EXPECT_EQ((Names{"k1", "k2"}), queries->last(LIM_OP_MGMT_STRINGS).names);
    ASSERT_EQ(0, limHostMgmtNamedKeyValues_(h, port.c_str(), "group1", 1, keys, values));
    EXPECT_EQ("group1", queries->last(LIM_OP_MGMT_NAMED).text);
    // The count of 1 decides what is sent, although both arrays hold two entries.
    EXPECT_EQ((Names{"v1"}), queries->last(LIM_OP_MGMT_NAMED).values);
    ASSERT_EQ(0, limHostMgmtText_(h, port.c_str(), "a text"));
    EXPECT_EQ("a text", queries->last(LIM_OP_MGMT_TEXT).text);

    // Each asked where the master is first.
    std::vector<qzpeer::Seen> seen = lim().seen();
    // Four calls at two requests each give eight, with the master question at indices 0, 2, 4 and
    // 6; a master remembered from an earlier call would shorten the list.
    ASSERT_EQ(8u, seen.size());
    for (size_t i = 0; i < seen.size(); i += 2)
        EXPECT_EQ(LIM_OP_MGMT_MASTER, seen[i].opCode);
}

// A refusal gives the master's reply code; an exchange that never produced a reply is a
// failure, never the success that a zeroed header would read as.
TEST_F(HostMgmtTest, ReplyCodesAndFailedExchanges)
{
    const char *h = "127.0.0.1";
    char k[] = "k";
    char *keys[] = {k};
    lim().misbehave(Misbehaviour::ReplyCode, 1, kHostNotLocked, LIM_OP_MGMT_STRINGS);
    EXPECT_EQ(kHostNotLocked, limHostMgmtStrings_(h, port.c_str(), 1, keys));
    lim().misbehave(Misbehaviour::ReplyCode, 1, 77, LIM_OP_MGMT_STRINGS);
    EXPECT_EQ(77, limHostMgmtStrings_(h, port.c_str(), 1, keys));
    lim().misbehave(Misbehaviour::Drop, 1, 0, LIM_OP_MGMT_STRINGS);
    EXPECT_EQ(-1, limHostMgmtStrings_(h, port.c_str(), 1, keys));
    lim().misbehave(Misbehaviour::ShortDatagram, 1, 0, LIM_OP_MGMT_TEXT);
    EXPECT_EQ(-1, limHostMgmtText_(h, port.c_str(), "t"));
    // The refusal hits the master question, and its code 14 is not handed on: the caller gets -1,
    // as for a failed exchange.
    lim().misbehave(Misbehaviour::ReplyCode, 1, kHostNotLocked, LIM_OP_MGMT_MASTER);
    EXPECT_EQ(-1, limHostMgmtText_(h, port.c_str(), "t"));
    EXPECT_EQ(0, limHostMgmtText_(h, port.c_str(), "t"));
}

TEST_F(HostMgmtTest, TextOfTheHostItself)
{
    // The old content exposes a call that returns 0 without writing.
    char buf[32] = "old";
    ASSERT_EQ(0, limHostMgmtQuery_("127.0.0.1", port.c_str(), buf, sizeof buf));
    EXPECT_STREQ("masters-text", buf);
    // The text has 12 characters and needs 13 bytes with its terminator, so 5 must fail.
    char small[5];
    EXPECT_EQ(-1, limHostMgmtQuery_("127.0.0.1", port.c_str(), small, sizeof small));
}

TEST_F(HostMgmtTest, WindowsHostsOfTheCluster)
{
    char buf[64];
    int rc = limWindowsHostList_("127.0.0.1", port.c_str(), buf, sizeof buf);
    // Skipping takes both a failure and no recorded request; once the fake has seen the request, a
    // failure is a real one.
    if (rc != 0 && queries->count(LIM_OP_WIN_HOSTS) == 0)
        GTEST_SKIP() << "no reserved port can be had here";
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("hostb hostc", buf);
    EXPECT_TRUE(queries->last(LIM_OP_WIN_HOSTS).tcp);

    // Both names need 12 bytes with the terminator. With 10 the call fails, yet it leaves the
    // whole name "hostb" and not a cut "hostb hos".
    char small[10];
    EXPECT_EQ(-1, limWindowsHostList_("127.0.0.1", port.c_str(), small, sizeof small));
    EXPECT_STREQ("hostb", small);
}
