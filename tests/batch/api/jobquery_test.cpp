// The job-information stream against the fake master batch daemon: the open with its request,
// the jobs read one by one in their full and brief forms, the end of the stream and the close.
#include "jobquery_testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/units.h"

namespace
{

using namespace jobqtest;
using qzpeer::JobForm;

class JobStream : public JobQueryTest
{
  protected:
    // The sample with its jobs replaced by count copies of them in turn, numbered from first.
    qzpeer::JobStreamData numbered(int count, int first) const
    {
        qzpeer::JobStreamData out = data;
        out.jobs.clear();
        for (int i = 0; i < count; i++) {
            qzpeer::FakeJob j = data.jobs[static_cast<size_t>(i) % data.jobs.size()];
            j.number = first + i;
            j.index = 0;
            out.jobs.push_back(j);
        }
        return out;
    }
};

TEST_F(JobStream, OpensOnTheQueryPortAndReadsFullJobsToTheEnd)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    EXPECT_EQ(channelsBefore + 1, openChannels());
    EXPECT_EQ(0, mbd.main().seenCount());
    ASSERT_EQ(2, mbd.query().seenCount());
    SeenRequest req = lastRequest(mbd.query());
    ASSERT_TRUE(req.ok);
    EXPECT_EQ(0x10, req.options);
    char me[512];
    ASSERT_EQ(0, getQZMUser_(me, sizeof me));
    EXPECT_EQ(me, req.user);
    EXPECT_EQ("", req.hostList);
    EXPECT_EQ("", req.queue);
    EXPECT_EQ("", req.jobName);
    EXPECT_EQ("", req.description);

    int more = -1;
    jobInfoEnt *e = qzb_readjobinfo(&more);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(2, more);
    EXPECT_EQ(jobIdOf(101), e->jobId);
    EXPECT_STREQ("alice", e->user);
    EXPECT_EQ(4, e->status);
    EXPECT_EQ(1700000000, e->submitTime);
    EXPECT_EQ(1700000060, e->startTime);
    EXPECT_FLOAT_EQ(12.5f, e->cpuTime);
    ASSERT_EQ(2, e->numExHosts);
    EXPECT_STREQ("hosta", e->exHosts[0]);
    EXPECT_STREQ("hostb", e->exHosts[1]);
    ASSERT_EQ(1, e->numJobHosts);
    EXPECT_STREQ("hostb", e->jobHosts[0]);
    EXPECT_STREQ("normal", e->submit.queue);
    EXPECT_STREQ("sim-1", e->submit.jobName);
    EXPECT_STREQ("sleep 60", e->submit.command);
    EXPECT_STREQ("hosta", e->fromHost);
    EXPECT_STREQ("/home/alice", e->cwd);
    EXPECT_EQ(2048, e->submit.rLimits[1]);

    e = qzb_readjobinfo(&more);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(1, more);
    EXPECT_EQ(jobIdOf(102, 3), e->jobId);
    EXPECT_STREQ("bob", e->user);
    EXPECT_EQ(3, e->reasons);
    ASSERT_EQ(2, e->numReasons);
    EXPECT_EQ(65539, e->reasonTb[0]);
    EXPECT_EQ(7, e->reasonTb[1]);
    EXPECT_STREQ("waiting for hosts", e->reasonText);
    EXPECT_EQ(0, e->numExHosts);

    e = qzb_readjobinfo(nullptr);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(jobIdOf(103), e->jobId);
    EXPECT_EQ(1, e->exitStatus);
    EXPECT_EQ(1700000300, e->endTime);

    more = -7;
    EXPECT_EQ(nullptr, qzb_readjobinfo(&more));
    EXPECT_EQ(QZBE_EOF, qzberrno);
    EXPECT_EQ(-7, more);
    EXPECT_EQ(channelsBefore, openChannels());
    // Reading on, and closing, after the end do no harm.
    EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
    EXPECT_EQ(QZBE_EOF, qzberrno);
    EXPECT_EQ(-1, qzb_closejobinfo());
    EXPECT_EQ(channelsBefore, openChannels());
}

TEST_F(JobStream, BriefJobsCarryTheirShortForm)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Brief);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    jobInfoEnt *e = qzb_readjobinfo(nullptr);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(JOBINFO_TYPE_BRIEF, e->type);
    EXPECT_EQ(jobIdOf(101), e->jobId);
    EXPECT_STREQ("alice", e->user);
    EXPECT_EQ(4, e->status);
    EXPECT_EQ(1700000060, e->startTime);
    EXPECT_FLOAT_EQ(12.5f, e->cpuTime);
    EXPECT_STREQ("sim-1", e->submit.jobName);
    EXPECT_EQ(1700000000, e->submitTime);
    // The brief form counts the execution hosts without naming them.
    EXPECT_EQ(2, e->numExHosts);
    EXPECT_EQ(nullptr, e->exHosts);
    e = qzb_readjobinfo(nullptr);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(jobIdOf(102, 3), e->jobId);
    EXPECT_STREQ("arr[1-5]", e->submit.jobName);
    ASSERT_NE(nullptr, qzb_readjobinfo(nullptr));
    EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
    EXPECT_EQ(QZBE_EOF, qzberrno);
}

// What the request carries from the caller's arguments.
TEST_F(JobStream, RequestCarriesTheArgumentsAndTheOptionsSent)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    qzpeer::serveJobStream(mbd.main(), data, JobForm::Full);
    struct Case {
        int options;
        const char *host;
        int sent;
    };
    const Case cases[] = {
        {0, nullptr, 0x10}, // nothing but display bits: 0x10
        {0x2000 | 0x200 | 0x100 | 0x80, nullptr, 0x10},
        {0x10000, nullptr, 0x10010}, // the keep bit survives
        {0x10080, nullptr, 0x10010}, //
        {0x4, nullptr, 0x4},         // other bits go as they are
        {0x1000, nullptr, 0x1001},   // 0x1000 brings 0x1
        {0x200004, nullptr, 0x4},    // 0x200000 never goes
        {0x200000, nullptr, 0x10},   //
        {0x8004, nullptr, 0x8004},   // 0x8000 stays without hosts,
        {0x8004, "hosta", 0x4},      // goes with them,
        {0x8004, "remote", 0x8004},  // and stays for a cluster
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << (c.host ? c.host : ""));
        ASSERT_EQ(3, qzb_openjobinfo(jobIdOf(7, 2), "job*", "carol", "short", c.host, c.options))
            << qzberrno;
        SeenRequest req =
            lastRequest(c.host && strcmp(c.host, "remote") == 0 ? mbd.main() : mbd.query());
        ASSERT_TRUE(req.ok);
        EXPECT_EQ(c.sent, req.options);
        EXPECT_EQ(7, req.number);
        EXPECT_EQ(2, req.index);
        EXPECT_EQ("carol", req.user);
        EXPECT_EQ("short", req.queue);
        EXPECT_EQ("job*", req.jobName);
        EXPECT_EQ("", req.app);
        EXPECT_EQ(0, qzb_closejobinfo());
    }
    EXPECT_EQ(channelsBefore, openChannels());
}

// Arguments out of bounds fail before anything is sent, and leave no connection behind.
TEST_F(JobStream, ArgumentsOutOfBoundsFailBeforeSending)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    const std::string longHost(63, 'u');
    struct Case {
        const char *what;
        jobId64 id;
        std::string jobName, user, queue, host;
        int maxHosts;
        int err; // 0: accepted
    };
    const Case cases[] = {
        {"queue of 58", 0, "", "", std::string(58, 'q'), "", 512, 0},
        {"queue of 59", 0, "", "", std::string(59, 'q'), "", 512, QZBE_BAD_QUEUE},
        {"job name of 510", 0, std::string(510, 'j'), "", "", "", 512, 0},
        {"job name of 511", 0, std::string(511, 'j'), "", "", "", 512, 42},
        {"user of 511", 0, "", std::string(511, 'u'), "", "", 512, 0},
        {"user of 512", 0, "", std::string(512, 'u'), "", "", 512, 16},
        {"negative job id", -2, "", "", "", "", 512, QZBE_BAD_ARG},
        {"unknown name of 62", 0, "", "", "", std::string(62, 'u'), 512, 0},
        {"unknown name of 63", 0, "", "", "", longHost, 512, QZBE_BAD_HOST},
        {"three names, limit 3", 0, "", "", "", "node[1-3]", 3, 0},
        {"three names, limit 2", 0, "", "", "", "node[1-3]", 2, QZBE_MAX_ASKED_HOSTS},
        {"two words, limit 3", 0, "", "", "", "hosta node[1-3]", 3, QZBE_MAX_ASKED_HOSTS},
        {"range without its end", 0, "", "", "", "node[1-]", 512, 342},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mbd.query().forget();
        qzbMaxAskedHosts = c.maxHosts;
        auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
        int rc =
            qzb_openjobinfo(c.id, text(c.jobName), text(c.user), text(c.queue), text(c.host), 0);
        if (c.err == 0) {
            EXPECT_EQ(3, rc) << qzberrno;
            EXPECT_EQ(1, mbd.query().seenCount(qzpeer::kJobInfo));
            qzb_closejobinfo();
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(c.err, qzberrno);
            EXPECT_EQ(0, mbd.query().seenCount());
        }
        EXPECT_EQ(channelsBefore, openChannels());
    }
    qzbMaxAskedHosts = 512;
}

// Every word of the host argument is expanded in order; names are resolved to the official
// name the load manager knows, the rest go as given.
TEST_F(JobStream, HostArgumentIsExpandedAndResolved)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    struct Case {
        const char *host;
        const char *list;
    };
    const Case cases[] = {
        {"hosta", "hosta "},
        {"a1", "hosta "},                     // an alias: the official name
        {"node[1-3]", "node1 node2 node3 "},  // resolved, but no batch host: as given
        {"node[01-02]x", "node01x node02x "}, // zero-padded, with a suffix
        {"a1 node[2-3] hostb", "hosta node2 node3 hostb "},
        {"ghost x@elsewhere", "ghost x@elsewhere "}, // unresolved or remote: as given
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, c.host, 0)) << qzberrno;
        SeenRequest req = lastRequest(mbd.query());
        ASSERT_TRUE(req.ok);
        EXPECT_EQ(c.list, req.hostList);
        qzb_closejobinfo();
    }
}

// A cluster among the names sends the request to that cluster's master with no host list:
// another cluster on the master's ordinary port, the local one on its query port.
TEST_F(JobStream, ClusterNameRedirectsTheRequest)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    qzpeer::serveJobStream(mbd.main(), data, JobForm::Full);
    struct Case {
        const char *host;
        bool remote;
    };
    for (const Case &c :
         {Case{"remote", true}, Case{"hosta remote", true}, Case{"qzcluster", false}}) {
        SCOPED_TRACE(c.host);
        mbd.main().forget();
        mbd.query().forget();
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, c.host, 0)) << qzberrno;
        qzpeer::FakeBatchd &to = c.remote ? mbd.main() : mbd.query();
        qzpeer::FakeBatchd &other = c.remote ? mbd.query() : mbd.main();
        EXPECT_EQ(0, other.seenCount());
        SeenRequest req = lastRequest(to);
        ASSERT_TRUE(req.ok);
        EXPECT_EQ("", req.hostList);
        int err = 0;
        EXPECT_EQ(3u, readAll(&err).size());
        EXPECT_EQ(QZBE_EOF, err);
    }
    std::vector<std::string> asked = queries->last(LIM_OP_CLUSTER_INFO).names;
    EXPECT_EQ(std::vector<std::string>{"qzcluster"}, asked);
}

// While mbatchd runs as many queries as it takes, the open waits a second and tries again,
// as often as QZB_NTRIES allows, saying so on stderr.
TEST_F(JobStream, ConcurrentQueryLimitIsRetriedWithItsMessages)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    const std::string limit = "Batch system concurrent query limit exceeded ... ";
    const std::string retry = "retrying in 1 second(s).\n";

    setTries("2");
    qzpeer::refuseQueries(mbd.query(), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(QZBE_QUERY_LIMIT, qzberrno);
    EXPECT_EQ(limit + retry + limit + "\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(2, mbd.query().seenCount(qzpeer::kJobInfo));
    EXPECT_EQ(channelsBefore, openChannels());

    // The refusal may come as the answer to the handshake as well.
    setTries("3");
    mbd.query().forget();
    qzpeer::refuseQueries(mbd.query(), 1);
    mbd.query().fault(qzpeer::BatchFault::HandshakeCode, 1, qzpeer::kQueryLimit,
                      qzpeer::kBatchHandshake);
    testing::internal::CaptureStderr();
    EXPECT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    EXPECT_EQ(limit + retry + limit + retry, testing::internal::GetCapturedStderr());
    int err = 0;
    EXPECT_EQ(3u, readAll(&err).size());
    EXPECT_EQ(channelsBefore, openChannels());
}

// A refusal or a head that does not decode fails the open and closes the connection.
TEST_F(JobStream, FailedOpenClosesTheConnection)
{
    struct Case {
        const char *what;
        int code;
        std::vector<char> body;
        int err;
    };
    const Case cases[] = {
        {"no matching job", 1, {}, QZBE_NO_JOB},
        {"daemon error", 18, {}, QZBE_BAD_QUEUE},
        {"empty head", 0, {}, QZBE_XDR},
        {"short head", 0, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 101}, QZBE_XDR},
        {"huge job count", 0, {0x7f, -1, -1, -1, 0, 0, 0, 0}, QZBE_XDR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mbd.query().setReply(qzpeer::kJobInfo, c.code, c.body);
        EXPECT_EQ(-1, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(c.err, qzberrno);
        EXPECT_EQ(channelsBefore, openChannels());
        EXPECT_EQ(-1, qzb_closejobinfo());
        EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
        EXPECT_EQ(QZBE_EOF, qzberrno);
    }
}

// A job packet that does not decode fails the read cleanly: no crash, nothing read past the
// packet, the connection closed, and nothing of the record left to be read as a job.
TEST_F(JobStream, MalformedJobPacketsFailCleanly)
{
    std::vector<char> good = qzpeer::encodeJob(data.jobs[0], JobForm::Full, 24);
    std::vector<char> brief = qzpeer::encodeJob(data.jobs[1], JobForm::Brief, 24);
    ASSERT_GT(good.size(), 100u);
    std::vector<std::pair<std::string, std::vector<char>>> bad;
    for (size_t cut : {size_t{4}, size_t{44}, size_t{76}, good.size() / 2, good.size() - 4})
        bad.emplace_back("full cut at " + std::to_string(cut),
                         std::vector<char>(good.begin(), good.begin() + static_cast<long>(cut)));
    bad.emplace_back("brief cut", std::vector<char>(brief.begin(), brief.end() - 8));
    // numExHosts of the full form (after type, two texts, eight counters and six words).
    std::vector<char> huge = good;
    huge[72] = 0x7f;
    huge[73] = huge[74] = huge[75] = static_cast<char>(0xff);
    bad.emplace_back("huge host count", huge);
    std::vector<char> negative = good;
    negative[72] = negative[73] = negative[74] = negative[75] = static_cast<char>(0xff);
    bad.emplace_back("negative host count", negative);

    for (const auto &[what, body] : bad) {
        SCOPED_TRACE(what);
        std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(data, JobForm::Full, 24);
        // head, a good job, the bad one, a good one, the end
        stream.insert(stream.begin() + 2, qzpeer::BatchReply{0, 9, body});
        mbd.query().setReplies(qzpeer::kJobInfo, stream);
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        int more = -1;
        jobInfoEnt *e = qzb_readjobinfo(&more);
        ASSERT_NE(nullptr, e) << qzberrno;
        EXPECT_EQ(jobIdOf(101), e->jobId);
        more = -1;
        EXPECT_EQ(nullptr, qzb_readjobinfo(&more));
        EXPECT_EQ(QZBE_XDR, qzberrno);
        EXPECT_EQ(-1, more);
        // The record of the first job is gone, not left behind to be taken for a job.
        EXPECT_EQ(0, e->jobId);
        EXPECT_EQ(nullptr, e->user);
        EXPECT_EQ(nullptr, e->exHosts);
        EXPECT_EQ(channelsBefore, openChannels());
        EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
        EXPECT_EQ(QZBE_EOF, qzberrno);
    }
}

// The stream as the daemon writes it, whatever the size of the pieces it arrives in: the same
// jobs in the same order, with the same fourth words, to the same end. The small pieces cut the
// fixture's stream (each piece is a segment of its own, so a long stream would only flood the
// loopback); the large ones a longer stream with a packet beyond the reader's receive block.
TEST_F(JobStream, PiecesOfAnySizeGiveTheSameJobs)
{
    qzbRecvTimeout = 30; // a generous bound: a flood of tiny segments may be resent
    struct Job {
        jobId64 id;
        int more;
        std::string name, command, host;
        bool operator==(const Job &) const = default;
    };
    auto readJobs = [&](int *err) {
        std::vector<Job> out;
        int more = -1;
        jobInfoEnt *e;
        while ((e = qzb_readjobinfo(&more)) != nullptr)
            out.push_back({e->jobId, more, e->submit.jobName != nullptr ? e->submit.jobName : "",
                           e->submit.command != nullptr ? e->submit.command : "",
                           e->numExHosts > 0 ? e->exHosts[0] : ""});
        *err = qzberrno;
        return out;
    };
    qzpeer::JobStreamData longer = data;
    for (int i = 0; i < 100; i++) {
        qzpeer::FakeJob j = data.jobs[static_cast<size_t>(i) % data.jobs.size()];
        j.number = 5000 + i;
        j.name = "piece-" + std::to_string(i);
        j.exHosts = {"hosta", "hostb"};
        if (i == 50)
            j.command = std::string(70000, 'c'); // one packet beyond 64 KiB
        longer.jobs.push_back(j);
    }
    struct Run {
        const qzpeer::JobStreamData *stream;
        std::vector<size_t> pieces;
    };
    for (const Run &run : {Run{&data, {1, 2, 3, 5, 7, 16, 17}},
                           Run{&longer, {255, 4096, 65535, 65536, 65537, 1 << 20}}}) {
        const int jobs = static_cast<int>(run.stream->jobs.size());
        qzpeer::serveJobStream(mbd.query(), *run.stream, JobForm::Full);
        mbd.query().setPieceSize(0);
        ASSERT_EQ(jobs, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        int err = 0;
        std::vector<Job> whole = readJobs(&err);
        ASSERT_EQ(static_cast<size_t>(jobs), whole.size());
        EXPECT_EQ(QZBE_EOF, err);
        EXPECT_EQ(0, whole.back().more);
        if (run.stream == &longer) {
            EXPECT_EQ(70000u, whole[53].command.size());
        }
        for (size_t piece : run.pieces) {
            SCOPED_TRACE(piece);
            mbd.query().setPieceSize(piece);
            ASSERT_EQ(jobs, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0))
                << qzberrno << " " << qzerrno;
            std::vector<Job> got = readJobs(&err);
            EXPECT_EQ(QZBE_EOF, err);
            EXPECT_TRUE(got == whole) << got.size() << " jobs";
            EXPECT_EQ(channelsBefore, openChannels());
        }
    }
}

// A daemon that stops in the middle of a packet and keeps the connection open: the read gives
// up after the receive time-out, as a failed read (not the end of the list), and closes the
// connection.
TEST_F(JobStream, StallInsideAPacketTimesOut)
{
    qzbRecvTimeout = 1;
    std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(data, JobForm::Full, 24);
    size_t hdr = static_cast<size_t>(getHdrSize_());
    // The head, the first job, then the second's header and half its body.
    size_t cut =
        3 * hdr + stream[0].body.size() + stream[1].body.size() + stream[2].body.size() / 2;
    for (size_t at : {cut, 2 * hdr + stream[0].body.size() + stream[1].body.size() + 5}) {
        SCOPED_TRACE(at);
        mbd.query().setReplies(qzpeer::kJobInfo, stream);
        mbd.query().fault(qzpeer::BatchFault::StallAt, 1, static_cast<int>(at), qzpeer::kJobInfo);
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        ASSERT_NE(nullptr, qzb_readjobinfo(nullptr)) << qzberrno;
        qzerrno = 0;
        EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
        EXPECT_EQ(QZBE_QZMLIB, qzberrno);
        EXPECT_EQ(QZE_TIME_OUT, qzerrno);
        EXPECT_EQ(channelsBefore, openChannels());
    }
    // The same cut with the connection closed there is a lost connection, not a time-out.
    mbd.query().setReplies(qzpeer::kJobInfo, stream);
    mbd.query().fault(qzpeer::BatchFault::StallAt, 1, static_cast<int>(cut), qzpeer::kJobInfo);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    ASSERT_NE(nullptr, qzb_readjobinfo(nullptr)) << qzberrno;
    mbd.query().stop();
    qzerrno = 0;
    EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
    EXPECT_EQ(QZBE_QZMLIB, qzberrno);
    EXPECT_EQ(QZE_MSG_SYS, qzerrno);
}

// A list cut short, inside a packet or between two, is a failed read: only the end packet ends
// the list (47); what comes after the failure reads as no stream at all.
TEST_F(JobStream, ListCutShortIsAFailedReadNotTheEnd)
{
    std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(data, JobForm::Full, 24);
    const int hdr = getHdrSize_();
    const int between = 2 * hdr + static_cast<int>(stream[0].body.size() + stream[1].body.size());
    for (int at : {-1, between}) {
        SCOPED_TRACE(at);
        mbd.query().setReplies(qzpeer::kJobInfo, stream);
        mbd.query().fault(qzpeer::BatchFault::CutAt, 1, at, qzpeer::kJobInfo);
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        int read = 0;
        while (qzb_readjobinfo(nullptr) != nullptr)
            read++;
        EXPECT_EQ(QZBE_QZMLIB, qzberrno);
        EXPECT_EQ(QZE_MSG_SYS, qzerrno);
        EXPECT_LT(read, 3);
        EXPECT_EQ(channelsBefore, openChannels());
        EXPECT_EQ(nullptr, qzb_readjobinfo(nullptr));
        EXPECT_EQ(QZBE_EOF, qzberrno);
    }
}

// A daemon that trickles its list, each piece well within the receive time-out, still ends
// the stream within its whole bound: the receive time-out and the floor rate's time for the
// bytes received, counted from the open's answer. The trickle would take minutes.
TEST_F(JobStream, TrickledListEndsWithinItsBound)
{
    qzbRecvTimeout = 1;
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    mbd.query().fault(qzpeer::BatchFault::Trickle, 1, 4, qzpeer::kJobInfo);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    const auto opened = std::chrono::steady_clock::now();
    while (qzb_readjobinfo(nullptr) != nullptr) {
    }
    const auto took = std::chrono::steady_clock::now() - opened;
    EXPECT_EQ(QZBE_QZMLIB, qzberrno);
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
    EXPECT_EQ(channelsBefore, openChannels());
    // The bound is about 1 s here; far below the trickle's own time, with room for a loaded
    // machine.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The stream's bound grows with the bytes that came, not with the count the head announced: a
// daemon announcing a huge list and trickling it below the floor rate, each piece well within
// the read time-out, fails within the receive time-out and the floor rate's time for the bytes
// received. The trickle would take 12 s.
TEST_F(JobStream, HugeAnnouncedListTrickledEndsWithinTheSettingsBound)
{
    qzbRecvTimeout = 1;
    qzpeer::JobStreamData many = numbered(150, 7000);
    for (qzpeer::FakeJob &j : many.jobs)
        j.command = std::string(1000, 'k');
    many.announcedJobs = 100000; // a count that buys no time
    std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(many, JobForm::Full, 24);
    mbd.query().setVersion(24);
    mbd.query().setReplies(qzpeer::kJobInfo, stream);
    // 20 KB/s, below the floor of 64 KiB/s.
    constexpr int kPiece = 2048;
    mbd.query().fault(qzpeer::BatchFault::Trickle, 1, kPiece, qzpeer::kJobInfo);
    ASSERT_EQ(100000, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    const auto opened = std::chrono::steady_clock::now();
    int read = 0;
    while (qzb_readjobinfo(nullptr) != nullptr)
        read++;
    const auto took = std::chrono::steady_clock::now() - opened;
    EXPECT_EQ(QZBE_QZMLIB, qzberrno);
    EXPECT_EQ(QZE_TIME_OUT, qzerrno);
    EXPECT_LT(read, 150);
    EXPECT_EQ(channelsBefore, openChannels());
    // At most the records read, the one in coming and a piece read ahead arrived.
    long long bytes = kPiece;
    for (int i = 1; i <= read + 1 && i < static_cast<int>(stream.size()); i++)
        bytes += getHdrSize_() + static_cast<long long>(stream[static_cast<size_t>(i)].body.size());
    const auto bound = std::chrono::seconds(1) + std::chrono::milliseconds(bytes * 1000 / 65536);
    EXPECT_LT(took, bound + std::chrono::seconds(4)) << "margin for a loaded machine";
}

// A list at a steady rate above the floor rate arrives whole, though it takes longer than the
// receive time-out: many small records, big records far fewer than 2,000 a second, and one
// record that alone takes longer to come than the receive time-out.
TEST_F(JobStream, ListAtASteadyRateAboveTheFloorArrivesWhole)
{
    struct Case {
        const char *what;
        int jobs;
        size_t command; // characters of each job's command, 0 for the sample's
        int pieces;     // the list after its head in this many pieces, 100 ms apart
    };
    const Case cases[] = {
        {"2,500 records a second for 1.6 s", 4000, 0, 16},
        {"250 records of 8 KB a second (2 MB/s) for 2 s", 500, 8000, 20},
        {"one record of 300 KB at 200 KB/s", 1, 300000, 15},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        qzpeer::JobStreamData big = numbered(k.jobs, 10000);
        if (k.command > 0) {
            for (qzpeer::FakeJob &j : big.jobs)
                j.command = std::string(k.command, 'k');
        }
        std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(big, JobForm::Full, 24);
        size_t rest = 0;
        for (size_t i = 1; i < stream.size(); i++)
            rest += static_cast<size_t>(getHdrSize_()) + stream[i].body.size();
        mbd.query().setVersion(24);
        mbd.query().setReplies(qzpeer::kJobInfo, stream);
        mbd.query().fault(qzpeer::BatchFault::Trickle, 1,
                          static_cast<int>((rest + k.pieces - 1) / k.pieces), qzpeer::kJobInfo);
        // The open waits for the fake to encode the list, which a loaded machine can stretch
        // past a second; the reads are what the one-second time-out is about.
        qzbRecvTimeout = 10;
        ASSERT_EQ(k.jobs, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0))
            << qzberrno << " " << qzerrno;
        qzbRecvTimeout = 1;
        int read = 0;
        jobInfoEnt *e;
        while ((e = qzb_readjobinfo(nullptr)) != nullptr) {
            EXPECT_EQ(jobIdOf(10000 + read), e->jobId);
            read++;
        }
        EXPECT_EQ(QZBE_EOF, qzberrno) << qzerrno;
        EXPECT_EQ(k.jobs, read);
        EXPECT_EQ(channelsBefore, openChannels());
    }
}

// The stream's bound is on the library's own waits: a caller that takes its time between
// reads (longer in all than the bound) against a daemon that sent everything at once still gets
// every job, though most of the list was still in the socket, beyond the read-ahead window,
// when the bound had passed.
TEST_F(JobStream, SlowCallerReadsEveryJobOfAPromptDaemon)
{
    qzbRecvTimeout = 1;
    qzpeer::JobStreamData big = numbered(40, 7000);
    for (qzpeer::FakeJob &j : big.jobs)
        j.command = std::string(8000, 'k'); // 40 of them fill the window several times
    qzpeer::serveJobStream(mbd.query(), big, JobForm::Full);
    ASSERT_EQ(40, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    int read = 0;
    jobInfoEnt *e;
    while ((e = qzb_readjobinfo(nullptr)) != nullptr) {
        EXPECT_EQ(jobIdOf(7000 + read), e->jobId);
        read++;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // 2 s in all
    }
    EXPECT_EQ(QZBE_EOF, qzberrno) << qzerrno;
    EXPECT_EQ(40, read);
    EXPECT_EQ(channelsBefore, openChannels());
}

// Only the time spent waiting for the daemon counts: a caller that pauses past the whole bound
// right after the open, while the daemon still trickles the list, has its bound left for the
// rest of the list, which arrives well within it.
TEST_F(JobStream, CallersOwnTimeDoesNotUseUpTheStreamsBound)
{
    qzbRecvTimeout = 2;
    std::vector<qzpeer::BatchReply> stream = qzpeer::jobStreamReplies(data, JobForm::Full, 24);
    size_t rest = 0;
    for (size_t i = 1; i < stream.size(); i++)
        rest += static_cast<size_t>(getHdrSize_()) + stream[i].body.size();
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    // Thirty pieces, 100 ms apart: the list is whole 3 s after the open.
    mbd.query().fault(qzpeer::BatchFault::Trickle, 1, static_cast<int>((rest + 29) / 30),
                      qzpeer::kJobInfo);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int err = 0;
    EXPECT_EQ(3u, readAll(&err).size());
    EXPECT_EQ(QZBE_EOF, err) << qzerrno;
    EXPECT_EQ(channelsBefore, openChannels());
}

// A new open does not leave the previous stream's connection open behind it.
TEST_F(JobStream, NewOpenClosesTheStreamLeftOpen)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_NE(nullptr, qzb_readjobinfo(nullptr));
    ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(channelsBefore + 1, openChannels());
    int err = 0;
    EXPECT_EQ(3u, readAll(&err).size());
    EXPECT_EQ(channelsBefore, openChannels());
}

// Size limits of a peer older than version 5 come in KB: divided by 1024 unless the base
// library has a unit for limits.
TEST_F(JobStream, OldPeersLimitsScaleByTheUnitForLimits)
{
    int saved = unitForLimits_;
    data.version = 4;
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    for (auto [unit, expected] : {std::pair{0, 2}, std::pair{-1, 2}, std::pair{2, 2048}}) {
        SCOPED_TRACE(unit);
        unitForLimits_ = unit;
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        jobInfoEnt *e = qzb_readjobinfo(nullptr);
        ASSERT_NE(nullptr, e) << qzberrno;
        EXPECT_EQ(expected, e->submit.rLimits[1]);
        EXPECT_EQ(1, e->type);
        qzb_closejobinfo();
    }
    unitForLimits_ = saved;
}

// Timing lines of the open and the read, by the timing level.
TEST_F(JobStream, TimingLinesFollowTheTimingLevel)
{
    qzpeer::serveJobStream(mbd.query(), data, JobForm::Full);
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        LogClassBits[1] = level;
        clearLog();
        ASSERT_EQ(3, qzb_openjobinfo(0, nullptr, nullptr, nullptr, nullptr, 0)) << qzberrno;
        ASSERT_NE(nullptr, qzb_readjobinfo(nullptr));
        std::string log = logged();
        for (const char *step :
             {"L0 callmaster rtime ", "L0 getQZMUser_ rtime ", "L0 readNextPacket rtime "})
            EXPECT_EQ(level > 0, log.find(step) != std::string::npos) << step;
        for (const char *step :
             {"L1 strcpy rtime ", "L1 xdr_encodeMsg rtime ", "L1 xdrmem_create rtime ",
              "L1 xdr_jobInfoReply rtime ", "L1 xdr_destroy rtime "})
            EXPECT_EQ(level > 1, log.find(step) != std::string::npos) << step;
        qzb_closejobinfo();
    }
}

} // namespace
