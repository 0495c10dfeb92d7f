// The host query against the fake master batch daemon: the names it sends (listed, local, all
// hosts from the local host, another cluster's), the records, the refusals and the daemon's
// bad-name answers, and its timing lines.
#include "infoquery_testutil.h"

namespace
{

using namespace infotest;

// The list names hostb before hosta and the answer keeps that order, so hosts[1] is hosta and
// hosts[0] is hostb in the checks below.
TEST_F(InfoTest, HostRecordsFromTheDaemon)
{
    char hosta[] = "hosta";
    char hostb[] = "hostb";
    char *list[] = {hostb, hosta};
    int n = 2;
    hostInfoEnt *hosts = qzb_hostinfoPlain(list, &n);
    ASSERT_EQ(Names({"hostb", "hosta"}), namesOf(hosts, n, &hostInfoEnt::hostName));
    const hostInfoEnt &a = hosts[1];
    EXPECT_EQ(4, a.numSlots);
    EXPECT_EQ(1, a.numUsusp);
    EXPECT_FLOAT_EQ(12.5f, a.cpuFactor);
    EXPECT_STREQ("8:00-18:00", a.dispatchWindows);
    EXPECT_STREQ("opened by qzadmin", a.adminActionComment);
    // Asserted rather than expected, because the next two lines read elements 3 and 2 of arrays
    // that hold nIdx values.
    ASSERT_EQ(4, a.nIdx);
    EXPECT_FLOAT_EQ(2048.0f, a.realLoad[3]);
    EXPECT_FLOAT_EQ(7.0f, a.loadStop[2]);
    EXPECT_EQ(HOST_STAT_BUSY, hosts[0].status);
    qzpeer::InfoSeen seen = info->last(QZBR_HOST_INFO);
    EXPECT_EQ(0, seen.options);
    EXPECT_EQ(Names({"hostb", "hosta"}), seen.names);
    // The exact request body: the options word, the count of 2, both names in list order, then the
    // requirement, which travels as an empty text when the caller gives none.
    EXPECT_EQ(hexOf(Wire().i(0).i(2).s("hostb").s("hosta").s("").b),
              hexOf(lastBody(QZBR_HOST_INFO)));
}

// With a null list the count chooses the query: 0 asks for all hosts and 1 for the local host. The
// found column is the count handed back through the same argument.
TEST_F(InfoTest, HostNamesSent)
{
    char hosta[] = "hosta";
    char remote[] = "remote";
    char *withCluster[] = {hosta, remote};
    struct Case {
        const char *what;
        char **hosts;
        int count;
        const char *resReq;
        int options;
        // The options that reach the daemon, which can differ from the caller's: 0x4008 loses bit
        // 0x8 and arrives as 0x4000, while a requirement over all hosts turns 0 into 0x280.
        int sentOptions;
        Names names;
        Names extras;
        int found;
    } cases[] = {
        {"all hosts", nullptr, 0, nullptr, 0, 0, {}, {}, 5},
        {"the local host", nullptr, 1, nullptr, 0, 0, {"hosta"}, {}, 1},
        // Every host, with the requirement evaluated from the local host.
        {"all hosts with a requirement", nullptr, 0, "select[mem>100]", 0, 0x280, {}, {"hosta"}, 5},
        // Option 0x8 is the host-group summary's: the plain query clears it.
        {"summary bit cleared", nullptr, 0, nullptr, 0x4008, 0x4000, {}, {}, 5},
        // A cluster name turns the query into one for all hosts of that cluster.
        {"cluster second", withCluster, 2, nullptr, 0, 0, {}, {}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The call overwrites its count, so each case works on a copy.
        int n = c.count;
        hostInfoEnt *hosts = qzb_hostinfo(c.hosts, &n, c.resReq, c.options);
        EXPECT_NE(nullptr, hosts);
        EXPECT_EQ(c.found, n);
        qzpeer::InfoSeen seen = info->last(QZBR_HOST_INFO);
        EXPECT_EQ(c.sentOptions, seen.options);
        EXPECT_EQ(c.names, seen.names);
        EXPECT_EQ(c.extras, seen.extras);
        EXPECT_EQ(c.resReq != nullptr ? c.resReq : "", seen.resReq);
    }
    // Checked once after the loop, since the record accumulates: only the last case passes a list,
    // so its two names, in list order, are all that may have been looked up.
    EXPECT_EQ(Names({"hosta", "remote"}), table().asked);
    EXPECT_EQ(Names{"remote"}, roadtest::lim().clustersAsked);
}

// Each case puts its name second, behind the valid hosta. Names of 62 and 63 characters end in the
// same error, and only the sent column tells them apart: the first is refused by the daemon, the
// second before anything is sent.
TEST_F(InfoTest, HostNamesRefusedOrUnknown)
{
    std::string h62 = nameOf(62, 'h');
    std::string h63 = nameOf(63, 'h');
    char hosta[] = "hosta";
    NameCase cases[] = {
        {"unknown host", "nosuch", true, QZBE_BAD_HOST, 1},
        {"host group without members", "hgempty", true, QZBE_HGROUP_NO_MEMBER, 1},
        {"host group", "hg1", true, 0, 3},
        {"name of 62", h62.c_str(), true, QZBE_BAD_HOST, 1},
        {"name of 63", h63.c_str(), false, QZBE_BAD_HOST, 1},
        {"null name", nullptr, false, QZBE_BAD_HOST, 1},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        char *list[] = {hosta, const_cast<char *>(c.second)};
        expectOutcome(QZBR_HOST_INFO, c.sent, c.err, c.count,
                      [&](int *n) { return qzb_hostinfo(list, n, nullptr, 0) != nullptr; });
    }
}

TEST_F(InfoTest, HostRequirementLength)
{
    // 7 characters of "select[", 503 of filling and the closing bracket make 511, the longest
    // requirement accepted; one trailing space makes 512.
    std::string r511 = "select[" + nameOf(503, 'm') + "]";
    std::string r512 = r511 + " ";
    int n = 0;
    EXPECT_NE(nullptr, qzb_hostinfo(nullptr, &n, r511.c_str(), 0));
    EXPECT_EQ(r511, info->last(QZBR_HOST_INFO).resReq);
    n = 0;
    EXPECT_EQ(nullptr, qzb_hostinfo(nullptr, &n, r512.c_str(), 0));
    EXPECT_EQ(QZBE_BAD_RESREQ, qzberrno);
    // Only the first query went out, so the longer requirement was refused locally.
    EXPECT_EQ(1, sent(QZBR_HOST_INFO));
}

TEST_F(InfoTest, HostFailures)
{
    int n = -1;
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, nullptr));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // Without a list only 0 and 1 have a meaning, so 3 is refused.
    n = 3;
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // No local host name: the base library's failure.
    table().me.clear();
    // A count of 1 without a list needs the local host's name, which is now empty.
    n = 1;
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(QZBE_QZMLIB, qzberrno);
    // This must come before the first successful query, as it shows that none of the refusals
    // above reached the daemon.
    EXPECT_EQ(0, sent(QZBR_HOST_INFO));

    n = 0;
    // The local name is still empty here; a query for all hosts without a requirement does not
    // need it.
    ASSERT_NE(nullptr, qzb_hostinfoPlain(nullptr, &n));
    mbd.main().setReply(QZBR_HOST_INFO, QZBE_MBATCHD);
    n = 0;
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(QZBE_MBATCHD, qzberrno);
    EXPECT_EQ(0, n);
    // A success code with no body cannot be decoded, so the caller gets a decoding error instead
    // of an empty list.
    mbd.main().setReply(QZBR_HOST_INFO, QZBE_NO_ERROR);
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    EXPECT_EQ(0, n);
    // No hosts at all: null, and no error.
    Bytes none = Wire().i(0).i(0).i(4).i(0).b;
    // The four words are the host count, the bad-host index, the number of load indices and the
    // flags. They decode without error, so only qzberrno separates this null from a failure.
    mbd.main().setReply(QZBR_HOST_INFO, QZBE_NO_ERROR, std::vector<char>(none.begin(), none.end()));
    EXPECT_EQ(nullptr, qzb_hostinfoPlain(nullptr, &n));
    EXPECT_EQ(0, qzberrno);
    EXPECT_EQ(0, n);
}

TEST_F(InfoTest, HostTimingLines)
{
    captureLog();
    LogClassBits[1] = 1;
    int n = 0;
    // The requirement matters here: it makes a query for all hosts look up the local host's names,
    // which is the first timed step.
    ASSERT_NE(nullptr, qzb_hostinfo(nullptr, &n, "select[mem>100]", 0));
    EXPECT_TRUE(logHas("L0 qz_getmyhostnames rtime "));
    EXPECT_TRUE(logHas("L0 callmaster rtime "));
    n = 1;
    ASSERT_NE(nullptr, qzb_hostinfo(nullptr, &n, nullptr, 0));
    EXPECT_TRUE(logHas("L0 qz_getmyhostname2 rtime "));
    // Lines logged so far contain "rtime" too and would spoil the final check if they stayed.
    logLines().clear();
    LogClassBits[1] = 0;
    // The count is still 1 from the previous answer, so this repeats the local-host query with
    // timing off.
    ASSERT_NE(nullptr, qzb_hostinfo(nullptr, &n, nullptr, 0));
    EXPECT_FALSE(logHas("rtime"));
}

} // namespace
