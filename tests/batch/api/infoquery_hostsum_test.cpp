// The host query's summary by host group: members found by name, "all" and "allremote", slots
// and jobs added up, hosts counted by state, hosts in no group, and the host copies.
#include <climits>

#include "infoquery_testutil.h"
#include "tests/peers/fakembd_infodata.h"

namespace
{

using namespace infotest;

struct Counts {
    int ok, busy, closed, full, unreach, unavail;
    bool operator==(const Counts &o) const
    {
        return ok == o.ok && busy == o.busy && closed == o.closed && full == o.full &&
               unreach == o.unreach && unavail == o.unavail;
    }
};

Counts countsOf(const hostGroupSummary &e)
{
    return {e.numOk, e.numBusy, e.numClosed, e.numFull, e.numUnreach, e.numUnavail};
}

struct Result {
    hostInfoQueryResult *r = nullptr;
    ~Result() { freeHostInfoQueryResult_(r); }
};

TEST_F(InfoTest, SummaryByHostGroup)
{
    int n = 0;
    Result res{hostInfoQuery_(nullptr, &n, nullptr, INFO_GROUP_SUMMARY)};
    ASSERT_NE(nullptr, res.r);
    EXPECT_EQ(INFO_GROUP_SUMMARY, info->last(QZBR_HOST_INFO).options);
    // Groups in the order hosts first meet them; user groups and "-" lists are not looked at.
    ASSERT_EQ(5, n);
    ASSERT_EQ(5, res.r->count);
    hostGroupSummary *s = res.r->summaries;
    Names groups;
    for (int i = 0; i < n; i++)
        groups.emplace_back(s[i].groupName != nullptr ? s[i].groupName : "<none>");
    EXPECT_EQ(Names({"hg1", "hgall", "rack1", "rack2", "hgremote"}), groups);

    // hg1: hosta (OK) and hostb (busy).
    const hostInfoEnt &hg1 = *s[0].host;
    EXPECT_STREQ("hg1", hg1.hostName);
    EXPECT_EQ(12, hg1.numSlots);
    EXPECT_EQ(10, hg1.numJobs);
    EXPECT_EQ(9, hg1.numRun);
    EXPECT_EQ(1, hg1.numUsusp);
    EXPECT_EQ(1, hg1.numReserved);
    EXPECT_EQ(0, hg1.status);
    EXPECT_EQ((Counts{1, 1, 0, 0, 0, 0}), countsOf(s[0]));
    // The copy owns its thresholds and windows; they start as the first member's.
    ASSERT_EQ(4, hg1.nIdx);
    EXPECT_FLOAT_EQ(3.0f, hg1.loadSched[2]);
    EXPECT_FLOAT_EQ(8.0f, hg1.loadStop[3]);
    EXPECT_STREQ("8:00-18:00", hg1.dispatchWindows);

    // hgall ("all"): the four local hosts, one of each state; not the remote host.
    EXPECT_EQ(16, s[1].host->numSlots);
    EXPECT_EQ((Counts{1, 1, 1, 0, 1, 0}), countsOf(s[1]));
    EXPECT_EQ((Counts{1, 1, 0, 0, 0, 0}), countsOf(s[2]));
    EXPECT_EQ((Counts{0, 0, 1, 0, 0, 0}), countsOf(s[3]));
    // hgremote ("allremote"): the host whose name has an at sign.
    EXPECT_EQ(16, s[4].host->numSlots);
    EXPECT_EQ((Counts{1, 0, 0, 0, 0, 0}), countsOf(s[4]));
}

// A daemon before version 15 sends no groups: every host stands alone, uncounted.
TEST_F(InfoTest, SummaryWithoutGroups)
{
    info->setVersion(14);
    int n = 0;
    Result res{hostInfoQuery_(nullptr, &n, nullptr, INFO_GROUP_SUMMARY)};
    ASSERT_NE(nullptr, res.r);
    ASSERT_EQ(5, n);
    for (int i = 0; i < n; i++) {
        const hostGroupSummary &e = res.r->summaries[i];
        EXPECT_EQ(nullptr, e.groupName);
        EXPECT_EQ((Counts{0, 0, 0, 0, 0, 0}), countsOf(e));
    }
    EXPECT_STREQ("hostd", res.r->summaries[3].host->hostName);
    EXPECT_STREQ("hoste@remote", res.r->summaries[4].host->hostName);
}

// Slot sums beyond an int, or negative, become 2147483647; an OK member clears the status.
TEST_F(InfoTest, SummarySumsSaturate)
{
    qzpeer::InfoArena arena;
    std::vector<hostInfoEnt> hosts(4);
    const char *lines[][2] = {{"h1", "0x4"}, {"h2", "0"}, {"h3", "0x40"}, {"h4", "0x1"}};
    int32_t slots[] = {2147483000, 2147483000, -1, -1};
    for (int i = 0; i < 4; i++) {
        qzpeer::InfoEntry e{"host", lines[i][0], {{"status", lines[i][1]}}};
        qzpeer::buildHost(e, 0, arena, hosts[i]);
        hosts[i].numSlots = slots[i];
        hosts[i].numJobs = INT_MAX;
    }
    batchHostInfoReply reply{0, 4, 0, hosts.data(), 0};
    qzpeer::InfoEntry big{"hostgroup", "big", {{"members", "h1 h2"}}};
    qzpeer::InfoEntry neg{"hostgroup", "neg", {{"members", "h3 h4"}}};
    groupInfoReply list{};
    qzpeer::buildGroups({&big, &neg}, list);
    hostInfoGroupReply pair{&reply, &list};
    std::vector<char> body = qzpeer::encodeInfoBody(24, &pair, xdrCodecOf<xdr_hostInfoGroupReply>);
    freeGroupList_(&list);
    mbd.main().setReply(QZBR_HOST_INFO, 0, body);

    int n = 0;
    Result res{hostInfoQuery_(nullptr, &n, nullptr, INFO_GROUP_SUMMARY)};
    ASSERT_NE(nullptr, res.r);
    ASSERT_EQ(2, n);
    const hostGroupSummary &b = res.r->summaries[0];
    EXPECT_EQ(INT_MAX, b.host->numSlots);
    EXPECT_EQ(INT_MAX, b.host->numJobs);
    EXPECT_EQ(0, b.host->status);
    EXPECT_EQ((Counts{1, 0, 1, 0, 0, 0}), countsOf(b));
    // Both members unavailable or busy: the first member's status stays.
    const hostGroupSummary &ng = res.r->summaries[1];
    EXPECT_EQ(INT_MAX, ng.host->numSlots);
    EXPECT_EQ(HOST_STAT_UNAVAIL, ng.host->status);
    EXPECT_EQ((Counts{0, 1, 0, 0, 0, 1}), countsOf(ng));
}

TEST_F(InfoTest, SummaryOfAnErrorAnswer)
{
    char hosta[] = "hosta";
    char nosuch[] = "nosuch";
    char *list[] = {hosta, nosuch};
    int n = 2;
    EXPECT_EQ(nullptr, hostInfoQuery_(list, &n, nullptr, INFO_GROUP_SUMMARY));
    EXPECT_EQ(QZBE_BAD_HOST, qzberrno);
    EXPECT_EQ(1, n);
    // The plain query after it still has its records.
    n = 0;
    EXPECT_NE(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(5, n);
}

TEST(CopyHostInfo, OwnsNameThresholdsAndWindows)
{
    qzpeer::InfoArena arena;
    hostInfoEnt src{};
    qzpeer::InfoEntry e{"host", "hostx", {{"windows", "0:00-6:00"}, {"loadSched", "1,2"}}};
    qzpeer::buildHost(e, 2, arena, src);

    hostInfoEnt copy{};
    ASSERT_EQ(0, copyHostInfo(&copy, &src, nullptr));
    EXPECT_STREQ("hostx", copy.hostName);
    EXPECT_NE(src.hostName, copy.hostName);
    EXPECT_NE(src.loadSched, copy.loadSched);
    EXPECT_NE(src.dispatchWindows, copy.dispatchWindows);
    EXPECT_STREQ("0:00-6:00", copy.dispatchWindows);
    EXPECT_FLOAT_EQ(2.0f, copy.loadSched[1]);
    EXPECT_EQ(src.realLoad, copy.realLoad); // shared
    free(copy.hostName);
    free(copy.loadSched);
    free(copy.loadStop);
    free(copy.dispatchWindows);

    // Without load indices only the name is the copy's own.
    qzpeer::buildHost(e, 0, arena, src);
    ASSERT_EQ(0, copyHostInfo(&copy, &src, "group"));
    EXPECT_STREQ("group", copy.hostName);
    EXPECT_EQ(src.dispatchWindows, copy.dispatchWindows);
    free(copy.hostName);
}

} // namespace
