// The queue query against the fake master batch daemon: what it asks for, the records it
// returns, the names it refuses, the daemon's errors, the cluster of a host argument and the
// limits of older daemons.
#include "infoquery_testutil.h"

#include "base/runtime/units.h"

namespace
{

using namespace infotest;

// The count, not the list, picks the form of the query: 0 asks for all queues even when a list is
// passed, and 1 with a null list asks for the default queue. The caller's own option, 0x4000 here,
// has to stay set beside the bit that the query adds.
TEST_F(InfoTest, QueueAllOrDefault)
{
    char normal[] = "normal";
    char *list[] = {normal};
    struct Case {
        char **queues;
        int count;
        int option;
        Names expected;
    } cases[] = {
        {nullptr, 0, INFO_ALL_QUEUES, {"normal", "night", "short"}},
        {list, 0, INFO_ALL_QUEUES, {"normal", "night", "short"}},
        {nullptr, 1, INFO_DEFAULT_QUEUE, {"normal"}},
    };
    for (const Case &c : cases) {
        // The count is both input and output, so each case works on a copy: it goes in as the
        // number of names and comes back as the number of records.
        int n = c.count;
        queueInfoEnt *queues = qzb_queueinfo(c.queues, &n, nullptr, nullptr, 0x4000);
        EXPECT_EQ(c.expected, namesOf(queues, n, &queueInfoEnt::queueName));
        // One empty name stands for all or the default queue.
        qzpeer::InfoSeen seen = info->last(QZBR_QUEUE_INFO);
        EXPECT_EQ(0x4000 | c.option, seen.options);
        EXPECT_EQ(Names{""}, seen.names);
        EXPECT_TRUE(seen.extras.empty());
        EXPECT_EQ("", seen.resReq);
    }
}

TEST_F(InfoTest, QueueRecordsFromTheDaemon)
{
    char normal[] = "normal";
    char night[] = "night";
    char *list[] = {night, normal};
    int n = 2;
    queueInfoEnt *queues = qzb_queueinfo(list, &n, nullptr, nullptr, 0);
    ASSERT_EQ(2, n);
    ASSERT_NE(nullptr, queues);
    EXPECT_EQ(0, qzberrno);
    // Records come back in the order of the request. night was asked for first, so normal is at
    // index 1 and queues[0] below is night.
    const queueInfoEnt &q = queues[1];
    EXPECT_STREQ("normal", q.queueName);
    EXPECT_STREQ("For normal low priority jobs", q.queueDescription);
    EXPECT_EQ(30, q.priority);
    EXPECT_EQ(0x6, q.policyFlags);
    EXPECT_EQ(6, q.numJob);
    EXPECT_EQ(1048576, q.limits[QZB_LIMIT_FSIZE]);
    EXPECT_EQ(64, q.limits[QZB_LIMIT_THREAD]);
    // Stops the test here if the count is wrong, because the next lines index the threshold arrays
    // up to 3.
    ASSERT_EQ(4, q.nIdx);
    EXPECT_FLOAT_EQ(1.5f, q.loadSched[0]);
    EXPECT_FLOAT_EQ(10.0f, q.loadStop[3]);
    ASSERT_EQ(3, q.numShareAccts);
    EXPECT_STREQ("bob", q.shareAccts[1].name);
    EXPECT_EQ(5, q.shareAccts[1].shares);
    EXPECT_EQ(30, q.preemptDelayTime);
    EXPECT_STREQ("20:00-8:00", queues[0].runWindowTime);
    EXPECT_EQ(-1, queues[0].preemptDelayTime);
}

// Listed names, then the user name, then the host name; bits 0x100 and 0x80 announce them.
TEST_F(InfoTest, QueueRequestBytes)
{
    char normal[] = "normal";
    char shortQ[] = "short";
    char *list[] = {normal, shortQ};
    int n = 2;
    ASSERT_NE(nullptr, qzb_queueinfo(list, &n, "hosta", "alice", 0));
    // 0x180 is 0x100 for the user plus 0x80 for the host. The count word 2 covers the queue names
    // alone, although the user and the host follow in the same run of strings. An empty string
    // closes the body.
    EXPECT_EQ(hexOf(Wire().i(0x180).i(2).s("normal").s("short").s("alice").s("hosta").s("").b),
              hexOf(lastBody(QZBR_QUEUE_INFO)));
    n = 0;
    ASSERT_NE(nullptr, qzb_queueinfo(nullptr, &n, "hostb", nullptr, 0));
    // 0x81 is the host bit 0x80 plus 1 for all queues. The single empty name is counted, and the
    // host name after it is not.
    EXPECT_EQ(hexOf(Wire().i(0x81).i(1).s("").s("hostb").s("").b),
              hexOf(lastBody(QZBR_QUEUE_INFO)));
}

// The longest names that still go out are 62 characters for a queue or host and 511 for a user. An
// unknown queue of 62 and a refused one of 63 both end in error 18, so the daemon's message count
// is what tells them apart. A bad queue leaves its index, 1, in the count, while a bad user or
// host leaves 0.
TEST_F(InfoTest, QueueNamesRefusedOrSent)
{
    std::string q62 = nameOf(62);
    std::string q63 = nameOf(63);
    std::string u511 = nameOf(511, 'u');
    std::string u512 = nameOf(512, 'u');
    std::string h62 = nameOf(62, 'h');
    std::string h63 = nameOf(63, 'h');
    char normal[] = "normal";
    struct Case {
        const char *what;
        const char *second; // the second queue name
        const char *host;
        const char *user;
        bool sent;
        int err;
        int count; // *numQueues afterwards
    } cases[] = {
        {"queue of 62", q62.c_str(), nullptr, nullptr, true, 18, 1},
        {"queue of 63", q63.c_str(), nullptr, nullptr, false, 18, 1},
        {"null queue", nullptr, nullptr, nullptr, false, 18, 1},
        {"user of 511", "night", nullptr, u511.c_str(), true, 0, 2},
        {"user of 512", "night", nullptr, u512.c_str(), false, 16, 0},
        {"host of 62", "night", h62.c_str(), nullptr, true, 0, 2},
        {"host of 63", "night", h63.c_str(), nullptr, false, 23, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first name is a known queue, so an error about the second must report index 1 and
        // cannot be mistaken for a count reset to 0.
        char *list[] = {normal, const_cast<char *>(c.second)};
        expectOutcome(QZBR_QUEUE_INFO, c.sent, c.err, c.count,
                      [&](int *n) { return qzb_queueinfo(list, n, c.host, c.user, 0) != nullptr; });
    }
}

TEST_F(InfoTest, QueueBadArguments)
{
    char normal[] = "normal";
    char *list[] = {normal};
    int negative = -1;
    // A null list is valid with 0 (all) or 1 (default), so 2 is the smallest count for which the
    // missing list is an error.
    int two = 2;
    EXPECT_EQ(nullptr, qzb_queueinfo(list, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_queueinfo(list, &negative, nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_queueinfo(nullptr, &two, nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    // Checked once for the three calls above: bad arguments must be caught before a request
    // leaves.
    EXPECT_EQ(0, sent(QZBR_QUEUE_INFO));
}

TEST_F(InfoTest, QueueUnknownToTheDaemon)
{
    char normal[] = "normal";
    char nosuch[] = "nosuch";
    char *list[] = {normal, nosuch};
    int n = 2;
    EXPECT_EQ(nullptr, qzb_queueinfo(list, &n, nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_BAD_QUEUE, qzberrno);
    // On a bad queue the count becomes the index of the offending name: normal at 0 is known,
    // nosuch at 1 is not.
    EXPECT_EQ(1, n);
}

// A host argument that names a cluster is not sent: the request goes to that cluster's master.
TEST_F(InfoTest, QueueOfAnotherCluster)
{
    qzpeer::FakeBatchd remoteMbd("remote-mbatchd");
    // Declared after remoteMbd, so it is destroyed before the fake it was built on, also when an
    // assertion leaves the test early.
    std::unique_ptr<qzpeer::InfoMbd> remoteInfo;
    // The second fake needs the same port number as the local one, on another loopback address. If
    // it cannot start, remoteMaster is not set here and the local fake receives the request
    // instead.
    if (remoteMbd.start("127.0.0.2", mbd.main().port())) {
        remoteInfo = std::make_unique<qzpeer::InfoMbd>(remoteMbd);
        ASSERT_TRUE(remoteInfo->load(fixture("info.mbd")));
        roadtest::lim().remoteMaster = "127.0.0.2";
    }
    int n = 0;
    queueInfoEnt *queues = qzb_queueinfo(nullptr, &n, "remote", "alice", 0);
    ASSERT_NE(nullptr, queues);
    EXPECT_EQ(3, n);
    // Holds with either fake, since it checks the lookup by cluster name and not where the request
    // ended up.
    EXPECT_EQ(Names{"remote"}, roadtest::lim().clustersAsked);
    qzpeer::InfoMbd &asked = remoteInfo != nullptr ? *remoteInfo : *info;
    qzpeer::InfoSeen seen = asked.last(QZBR_QUEUE_INFO);
    // There is no host bit: "remote" chose the master and was used up by that, so the user is the
    // one extra name.
    EXPECT_EQ(INFO_ALL_QUEUES | INFO_EXTRA_USER, seen.options);
    EXPECT_EQ(Names{"alice"}, seen.extras);
    if (remoteInfo != nullptr) {
        EXPECT_EQ(0, sent(QZBR_QUEUE_INFO));
        remoteInfo.reset();
    } else {
        GTEST_LOG_(INFO) << "127.0.0.2 cannot share the port here: the local fake stood in";
    }
}

// Daemons before version 5 count the size limits in bytes: kilobytes unless a unit is set.
TEST_F(InfoTest, QueueLimitsOfOlderDaemons)
{
    int savedUnit = unitForLimits_;
    struct Case {
        int version;
        int unit;
        bool scaled;
    } cases[] = {
        {4, -1, true}, {4, UNIT_NONE, true}, {4, UNIT_MB, false}, {5, -1, false}, {24, -1, false}};
    char normal[] = "normal";
    char *list[] = {normal};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " unit " + std::to_string(c.unit));
        unitForLimits_ = c.unit;
        info->setVersion(c.version);
        int n = 1;
        queueInfoEnt *q = qzb_queueinfo(list, &n, nullptr, nullptr, 0);
        ASSERT_NE(nullptr, q);
        // With version 4 and no unit, 1048576 bytes become 1024 and 16384 become 16. The CPU limit
        // of -1 and the run limit of 3600 are not sizes and must come through undivided.
        int32_t k = c.scaled ? 1024 : 1;
        EXPECT_EQ(-1, q->limits[QZB_LIMIT_CPU]);
        EXPECT_EQ(1048576 / k, q->limits[QZB_LIMIT_FSIZE]);
        EXPECT_EQ(2048 / k, q->limits[QZB_LIMIT_DATA]);
        EXPECT_EQ(4096 / k, q->limits[QZB_LIMIT_STACK]);
        EXPECT_EQ(0, q->limits[QZB_LIMIT_CORE]);
        EXPECT_EQ(8192 / k, q->limits[QZB_LIMIT_RSS]);
        EXPECT_EQ(16384 / k, q->limits[QZB_LIMIT_SWAP]);
        EXPECT_EQ(3600, q->limits[QZB_LIMIT_RUN]);
        // The record's own gates: no share accounts and default processor limits before 5.
        EXPECT_EQ(c.version >= 5 ? 3 : 0, q->numShareAccts);
        // Versions 4 and 5 fall below the gate at 9 and get 1; version 24 gets the 2 that the
        // daemon sends.
        EXPECT_EQ(c.version >= 9 ? 2 : 1, q->minProcessorsLimit);
    }
    unitForLimits_ = savedUnit;
}

// A failed query returns no records, also where the previous call left some.
TEST_F(InfoTest, QueueFailuresReturnNoRecords)
{
    int n = 0;
    ASSERT_NE(nullptr, qzb_queueinfo(nullptr, &n, nullptr, nullptr, 0));
    ASSERT_EQ(3, n);
    // An error code from the daemon is passed on as it is, while a success whose body cannot be
    // decoded becomes QZBE_XDR. The third body announces 500 queues and the fourth -1 load
    // indices, and neither has a record behind it.
    AnswerCase cases[] = {
        {"daemon error", 50, {}, 50},
        {"success without a body", 0, {}, QZBE_XDR},
        {"more queues than the body holds", 0, Wire().i(500).i(0).i(4).b, QZBE_XDR},
        {"negative load indices", 0, Wire().i(1).i(0).i(-1).b, QZBE_XDR},
        {"unknown queue without an index", QZBE_BAD_QUEUE, {}, QZBE_BAD_QUEUE},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(QZBR_QUEUE_INFO, c);
        n = 0;
        EXPECT_EQ(nullptr, qzb_queueinfo(nullptr, &n, nullptr, nullptr, 0));
        EXPECT_EQ(c.err, qzberrno);
        // This covers the unknown queue too: with no index in the answer, the count stays 0.
        EXPECT_EQ(0, n);
    }
}

TEST_F(InfoTest, QueueRoadFailure)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    limtest::setEnv("QZB_NTRIES", "1");
    aimAtMbd();
    mbd.main().refuse(true);
    int n = 0;
    // Captured to keep whatever the failing connection prints out of the test output; the text
    // itself is dropped below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, qzb_queueinfo(nullptr, &n, nullptr, nullptr, 0));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(QZBE_CONN_REFUSED, qzberrno);
    EXPECT_EQ(0, n);
}

} // namespace
