// The selected-field stream (request 91) with its host-group condensing, and requests 37 and
// 80, against the fake master batch daemon.
#include <gtest/gtest.h>

#include "base/wire/xdrauth.h"
#include "base/runtime/units.h"
#include "jobquery_testutil.h"
#include "road_testutil.h"

namespace
{

using namespace jobqtest;
using qzpeer::JobForm;

// Drives the job query calls against a scripted fake daemon: a test sets the replies, makes the
// call, then checks the result, qzberrno, the request the daemon saw and the number of open
// channels. A selected-field query opens with qzb_queryjobinfo_ext, which returns the head and
// perhaps a group list, and then gives one record per qzb_readjobinfoFields call until the end, a
// failure or qzb_closejobinfo. The request carries field keys while the reader takes row indexes,
// so both must come from the same rows in the same order. The later tests cover the host name
// condensing on its own and two requests that go to the daemon's main port.
class JobFields : public JobQueryTest
{
  protected:
    // Rows 0 to 5 of the field table, and their keys.
    std::vector<int> rows = {0, 1, 2, 3, 4, 5};
    // Looks the keys up afresh on each call, so a test that replaces rows first gets keys that
    // match the new selection.
    std::vector<int> keys()
    {
        std::vector<int> k;
        for (int r : rows)
            k.push_back(jobFieldHandlerTable[r].key);
        return k;
    }
};

// Copies the names into strings so that tests compare text and not pointers. A null host array
// gives an empty list whatever its count says.
std::vector<std::string> hostsOf(const jobInfoEnt *e)
{
    std::vector<std::string> out;
    for (int i = 0; e->exHosts != nullptr && i < e->numExHosts; i++)
        out.emplace_back(e->exHosts[i]);
    return out;
}

using Names = std::vector<std::string>;

TEST_F(JobFields, SelectedFieldsWithHostGroupsCondenseExecutionHosts)
{
    qzpeer::serveJobFields(mbd.query(), data, rows, true);
    std::vector<int> k = keys();
    // 2097152 is 1 << 21, the option bit that asks for the group list; the tests below show that
    // other bits may be set beside it.
    jobInfoHeadGroups *pair =
        qzb_queryjobinfo_ext(static_cast<int>(k.size()), k.data(), "options=2097152 user=all");
    ASSERT_NE(nullptr, pair) << qzberrno;
    ASSERT_NE(nullptr, pair->head);
    EXPECT_EQ(3, pair->head->numJobs);
    ASSERT_EQ(3, pair->head->numHosts);
    EXPECT_STREQ("hostb", pair->head->hostNames[1]);
    ASSERT_NE(nullptr, pair->groups);
    EXPECT_EQ(3, pair->groups->numGroups);

    // The request: the field keys and the query text, on the query port.
    std::vector<qzpeer::BatchSeen> seen = mbd.query().seen();
    const qzpeer::BatchSeen *s = lastSeen(seen, qzpeer::kJobInfoFields);
    ASSERT_NE(nullptr, s);
    jobFieldQuery q{};
    ASSERT_TRUE(decodeSeen(*s, xdr_jobFieldQuery, &q));
    EXPECT_EQ(k, std::vector<int>(q.fields, q.fields + q.numFields));
    EXPECT_STREQ("options=2097152 user=all", q.query);
    // Decoding allocated the key array and the query text, so the record has to be released once
    // it has been compared.
    xdr_freeRecord(xdrCodecOf<xdr_jobFieldQuery>, &q, nullptr);

    // Starts at a value the call does not return here, so the check below proves that it was
    // written. It counts the records still to come: 2, then 1, then 0 for the three jobs.
    int more = -1;
    jobInfoEnt *e = qzb_readjobinfoFields(&more, static_cast<int>(rows.size()), rows.data(), pair);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(2, more);
    EXPECT_EQ(jobIdOf(101), e->jobId);
    EXPECT_EQ(4, e->status);
    EXPECT_STREQ("alice", e->user);
    EXPECT_STREQ("sim-1", e->submit.jobName);
    EXPECT_STREQ("normal", e->submit.queue);
    // Without a group list this same job reads as hosta and hostb; passing the pair to the reader
    // is what turns them into group names.
    EXPECT_EQ((Names{"linuxhosts", "winhosts"}), hostsOf(e));

    e = qzb_readjobinfoFields(&more, static_cast<int>(rows.size()), rows.data(), pair);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(jobIdOf(102, 3), e->jobId);
    // A job with no execution hosts must pass through the condensing with its count still 0.
    EXPECT_EQ(0, e->numExHosts);
    // A remote host is no member of a local group.
    e = qzb_readjobinfoFields(&more, static_cast<int>(rows.size()), rows.data(), pair);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ((Names{"hostc@remote"}), hostsOf(e));
    EXPECT_EQ(0, more);
    // Reading past the last record gives null with QZBE_EOF. The channel count is back at its
    // start although nobody called qzb_closejobinfo, so the stream closes itself at the end.
    EXPECT_EQ(nullptr,
              qzb_readjobinfoFields(&more, static_cast<int>(rows.size()), rows.data(), pair));
    EXPECT_EQ(QZBE_EOF, qzberrno);
    EXPECT_EQ(channelsBefore, openChannels());
}

// The group list comes only when the query's options ask for it and the peer sends it.
TEST_F(JobFields, GroupListOnlyWhenAskedOfAPeerThatSendsIt)
{
    struct Case {
        const char *query;
        int version;
        bool groups;
    };
    // 2097153 is the group bit plus 1, which shows that the bit is tested and not the whole value.
    // The last case sets the bit but speaks to a version 23 peer, whose stream has no group list,
    // so the client must not try to read one.
    for (const Case &c :
         {Case{"options=2097152", 24, true}, Case{"options=2097153", 24, true},
          Case{"options=4", 24, false}, Case{"", 24, false}, Case{"options=2097152", 23, false}}) {
        SCOPED_TRACE(testing::Message() << c.query << " v" << c.version);
        // The version has to be in place before serveJobFields is given the data for the replies.
        data.version = c.version;
        qzpeer::serveJobFields(mbd.query(), data, rows, c.groups);
        std::vector<int> k = keys();
        jobInfoHeadGroups *pair =
            qzb_queryjobinfo_ext(static_cast<int>(k.size()), k.data(), c.query);
        ASSERT_NE(nullptr, pair) << qzberrno;
        EXPECT_EQ(3, pair->head->numJobs);
        EXPECT_EQ(c.groups, pair->groups != nullptr);
        jobInfoEnt *e =
            qzb_readjobinfoFields(nullptr, static_cast<int>(rows.size()), rows.data(), pair);
        ASSERT_NE(nullptr, e) << qzberrno;
        Names expected = c.groups ? Names{"linuxhosts", "winhosts"} : Names{"hosta", "hostb"};
        EXPECT_EQ(expected, hostsOf(e));
        // Two of the three records are still unread, so the query is closed by hand before the
        // next case opens another.
        EXPECT_EQ(0, qzb_closejobinfo());
    }
}

TEST_F(JobFields, CountAndTheAnswersThatEndTheQuery)
{
    qzpeer::serveJobFields(mbd.query(), data, rows, false);
    std::vector<int> k = keys();
    int n = static_cast<int>(k.size());
    // Gives just the number of jobs from the head, yet the query stays open behind it and still
    // needs qzb_closejobinfo.
    EXPECT_EQ(3, queryJobInfoCount_(n, k.data(), "options=0"));
    EXPECT_EQ(0, qzb_closejobinfo());

    // Nothing matches: the pair with an empty head, and no connection kept.
    mbd.query().setReply(qzpeer::kJobInfoFields, QZBE_NO_JOB);
    // No match is not reported as a null pair: the caller has to look at numJobs or qzberrno. The
    // count call differs, giving -1 for the same answer and not 0.
    jobInfoHeadGroups *pair = qzb_queryjobinfo_ext(n, k.data(), "options=0");
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(QZBE_NO_JOB, qzberrno);
    EXPECT_EQ(0, pair->head->numJobs);
    EXPECT_EQ(nullptr, pair->groups);
    EXPECT_EQ(channelsBefore, openChannels());
    EXPECT_EQ(-1, queryJobInfoCount_(n, k.data(), "options=0"));
    EXPECT_EQ(QZBE_NO_JOB, qzberrno);

    struct Case {
        const char *what;
        int code;
        std::vector<char> body;
        int err;
    };
    // A nonzero reply code becomes the error, here 18 as QZBE_BAD_QUEUE. A reply with code 0 still
    // fails with QZBE_XDR when its body does not decode: the short head is the three words 2, 0
    // and 7 and then stops.
    const Case cases[] = {
        {"daemon error", 18, {}, QZBE_BAD_QUEUE},
        {"empty head", 0, {}, QZBE_XDR},
        {"short head", 0, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7}, QZBE_XDR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mbd.query().setReply(qzpeer::kJobInfoFields, c.code, c.body);
        EXPECT_EQ(nullptr, qzb_queryjobinfo_ext(n, k.data(), "options=0"));
        EXPECT_EQ(c.err, qzberrno);
        // A caller that gets null has nothing to close, so the failed open must have released its
        // own connection.
        EXPECT_EQ(channelsBefore, openChannels());
        EXPECT_EQ(-1, queryJobInfoCount_(n, k.data(), "options=0"));
    }

    // Arguments that make no request.
    mbd.query().forget();
    EXPECT_EQ(nullptr, qzb_queryjobinfo_ext(n, k.data(), nullptr));
    EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    EXPECT_EQ(nullptr, qzb_queryjobinfo_ext(-1, k.data(), ""));
    EXPECT_EQ(nullptr, qzb_queryjobinfo_ext(2, nullptr, ""));
    EXPECT_EQ(0, mbd.query().seenCount());
}

TEST_F(JobFields, MessageLengthLineAndTheQueryLimit)
{
    qzpeer::serveJobFields(mbd.query(), data, rows, false);
    // The length line is logged only under the communication class, and the mask is global, so the
    // old value is kept to be put back for later tests.
    int saved = LogClassBits[0];
    LogClassBits[0] |= LC_COMM;
    int keys2[] = {jobFieldHandlerTable[0].key, jobFieldHandlerTable[1].key};
    // The text "options=10" has 10 characters and there are two keys, so the logged length is 8 +
    // 1060 + 2 * 8 = 1084.
    ASSERT_NE(nullptr, qzb_queryjobinfo_ext(2, keys2, "options=10"));
    LogClassBits[0] = saved;
    // 10 characters rounded down to 8, 1060, 8 per field.
    EXPECT_NE(std::string::npos,
              logged().find("qzb_queryjobinfo_ext: The length of the job info query message is: "
                            "<1084>"));

    // With a single try the refusal ends the call with QZBE_QUERY_LIMIT instead of leading to
    // another attempt.
    setTries("1");
    qzpeer::refuseQueries(mbd.query(), 1, qzpeer::kJobInfoFields);
    // The message for the user goes to stderr, so capturing must begin before the call that prints
    // it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, qzb_queryjobinfo_ext(2, keys2, "options=10"));
    EXPECT_EQ(QZBE_QUERY_LIMIT, qzberrno);
    EXPECT_EQ("Batch system concurrent query limit exceeded ... \n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(channelsBefore, openChannels());
}

// The selected-field stream scales an old peer's size limits whatever the unit for limits.
TEST_F(JobFields, OldPeersLimitsAlwaysScale)
{
    int saved = unitForLimits_;
    unitForLimits_ = 2;
    data.version = 4;
    // Set before the replies and the keys are made, since the served stream, the request and the
    // reader's row list must all name the same two fields.
    rows = {0, 3};
    qzpeer::serveJobFields(mbd.query(), data, rows, false);
    std::vector<int> k = keys();
    ASSERT_NE(nullptr, qzb_queryjobinfo_ext(2, k.data(), ""));
    // Both the remaining count and the pair are optional: null for the first means the caller does
    // not want it, null for the second leaves host names as they came.
    jobInfoEnt *e = qzb_readjobinfoFields(nullptr, 2, rows.data(), nullptr);
    ASSERT_NE(nullptr, e) << qzberrno;
    EXPECT_EQ(2, e->submit.rLimits[1]);
    EXPECT_EQ(4, e->submit.rLimits[2]);
    unitForLimits_ = saved;
}

TEST_F(JobFields, FieldPacketsThatDoNotDecodeFailCleanly)
{
    std::vector<qzpeer::BatchReply> stream = qzpeer::jobFieldReplies(data, rows, 24, false);
    // Reply 0 is the head and reply 1 the first job's fields. Only the latter is cut, so the open
    // succeeds and the error shows up at the first read.
    std::vector<char> &first = stream[1].body;
    // Six bytes is not a whole number of 4-byte XDR units, so the body ends in the middle of one.
    first.resize(first.size() - 6);
    mbd.query().setReplies(qzpeer::kJobInfoFields, stream);
    std::vector<int> k = keys();
    ASSERT_NE(nullptr, qzb_queryjobinfo_ext(static_cast<int>(k.size()), k.data(), ""));
    EXPECT_EQ(nullptr,
              qzb_readjobinfoFields(nullptr, static_cast<int>(rows.size()), rows.data(), nullptr));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    // The failed read drops the connection itself; no close call comes in between.
    EXPECT_EQ(channelsBefore, openChannels());

    // A field index outside the table decodes nothing.
    mbd.query().setReplies(qzpeer::kJobInfoFields, qzpeer::jobFieldReplies(data, rows, 24, false));
    ASSERT_NE(nullptr, qzb_queryjobinfo_ext(static_cast<int>(k.size()), k.data(), ""));
    // Row 0 is valid and row 7 is not, so the reader must check each index before using it on the
    // table. The packet itself is whole, but the error is still QZBE_XDR.
    int bad[] = {0, 7};
    EXPECT_EQ(nullptr, qzb_readjobinfoFields(nullptr, 2, bad, nullptr));
    EXPECT_EQ(QZBE_XDR, qzberrno);
    EXPECT_EQ(channelsBefore, openChannels());
}

// Host groups replace the names they hold: by name, "all" for local names, "allremote" once
// a remote name has been met; only host groups with members take part.
TEST(CondenseHostNames, GroupsReplaceTheNamesTheyHold)
{
    struct G {
        const char *name;
        int kind;
        const char *members;
    };
    // Order matters, since the first group that holds a name wins: hosta becomes pair although
    // everything holds it too. Kinds 2 and 3 take part; users has kind 1 and is passed over, so
    // hostc becomes everything.
    const G defs[] = {{"pair", 2, "hosta hostb"},
                      {"users", 1, "hostc"},
                      {"none", 2, "-"},
                      {"everything", 3, "all"},
                      {"far", 2, "allremote"}};
    std::vector<groupInfoEnt> ents;
    for (const G &g : defs) {
        groupInfoEnt e{};
        // The entries point at string literals, so the condensing may read the group texts but
        // must not write to or free them.
        e.groupName = const_cast<char *>(g.name);
        e.memberList = const_cast<char *>(g.members);
        e.groupKind = g.kind;
        ents.push_back(e);
    }
    // Points into the storage of ents, which must not grow from here on.
    groupInfoReply groups{static_cast<int32_t>(ents.size()), ents.data()};
    jobInfoHead head{};
    jobInfoHeadGroups pair{&head, &groups};

    struct Case {
        Names in;
        Names out;
    };
    // The outcome for a local name depends on what came before it: hostz becomes far in the first
    // case because x@c1 precedes it, but everything in the second, where no remote name was met.
    const Case cases[] = {
        {{"hostc", "hosta", "x@c1", "hostb", "hostz"},
         {"everything", "pair", "far", "pair", "far"}},
        {{"hostb", "hostz"}, {"pair", "everything"}},
        {{"y@c2"}, {"far"}},
    };
    for (const Case &c : cases) {
        std::vector<char *> names;
        // The names must be on the heap because condenseHostNames_ replaces them in place and the
        // loop below frees whatever pointers it finds. Each replacement has to be its own
        // allocation, as pair and far both occur twice in one result.
        for (const std::string &n : c.in)
            names.push_back(strdup(n.c_str()));
        condenseHostNames_(static_cast<int>(names.size()), names.data(), &pair);
        Names got(names.begin(), names.end());
        EXPECT_EQ(c.out, got);
        // Without a pair or a group list nothing changes.
        jobInfoHeadGroups noGroups{&head, nullptr};
        condenseHostNames_(static_cast<int>(names.size()), names.data(), &noGroups);
        condenseHostNames_(static_cast<int>(names.size()), names.data(), nullptr);
        EXPECT_EQ(c.out, Names(names.begin(), names.end()));
        for (char *n : names)
            free(n);
    }
    // A null name array is tolerated even with a positive count.
    condenseHostNames_(3, nullptr, &pair);
}

class MoreRequests : public JobQueryTest
{
};

TEST_F(MoreRequests, NameCountRequestChecksItsArgumentsAndSendsNamesWithCounts)
{
    char a[] = "a";
    char b[] = "b";
    char *names[] = {a, b};
    int counts[] = {0, 2};
    int negative[] = {0, -1};
    // Mode 0 is accepted and goes out as 1, which the decoded request below confirms.
    const jobNameCountReq good{jobIdOf(42, 5), 2, names, 0, counts};
    struct Case {
        const char *what;
        jobNameCountReq req;
    };
    // Each entry breaks one rule. Mode 4 has neither of the bits 1 and 2, and the negative count
    // is the second one, so checking the first alone would let it through.
    const Case refused[] = {
        {"no names", {jobIdOf(42), 0, names, 0, counts}},
        {"null names", {jobIdOf(42), 2, nullptr, 0, counts}},
        {"null counts", {jobIdOf(42), 2, names, 0, nullptr}},
        {"negative job id", {-1, 2, names, 0, counts}},
        {"mode without its bits", {jobIdOf(42), 2, names, 4, counts}},
        {"negative count", {jobIdOf(42), 2, names, 1, negative}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, jobNameCountRequest_(&c.req));
        EXPECT_EQ(QZBE_BAD_ARG, qzberrno);
    }
    EXPECT_EQ(-1, jobNameCountRequest_(nullptr));
    // Every refusal above happened before anything was sent to the daemon.
    EXPECT_EQ(0, mbd.main().seenCount());

    EXPECT_EQ(0, jobNameCountRequest_(&good)) << qzberrno;
    std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
    const qzpeer::BatchSeen *s = lastSeen(seen, qzpeer::kJobNameCount);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->authOk);
    jobNameCountReq got{};
    ASSERT_TRUE(decodeSeen(*s, xdr_jobNameCountReq, &got));
    EXPECT_EQ(jobIdOf(42, 5), got.jobId);
    EXPECT_EQ(1, got.mode); // 0 goes as 1
    ASSERT_EQ(2, got.count);
    EXPECT_STREQ("a", got.names[0]);
    EXPECT_EQ(0, got.counts[0]);
    EXPECT_STREQ("b", got.names[1]);
    EXPECT_EQ(2, got.counts[1]);
    xdr_freeRecord(xdrCodecOf<xdr_jobNameCountReq>, &got, nullptr);
    EXPECT_EQ(0, mbd.query().seenCount());

    // The daemon's refusal is the error.
    mbd.main().setReply(qzpeer::kJobNameCount, QZBE_BAD_JOBID);
    EXPECT_EQ(-1, jobNameCountRequest_(&good));
    EXPECT_EQ(QZBE_BAD_JOBID, qzberrno);
}

// The largest count still fits the request's buffer beside its name.
TEST_F(MoreRequests, NameCountRequestHasRoomForTheLargestCounts)
{
    // Lengths 3, 4, 1 and 300 need 1, 0, 3 and 0 bytes of XDR padding, so an estimate that forgets
    // padding has a chance to show.
    std::vector<std::string> texts = {"abc", "abcd", "x", std::string(300, 'n')};
    std::vector<char *> names;
    std::vector<int> counts;
    for (std::string &t : texts) {
        // The pointers stay valid because texts is already complete and is not resized afterwards.
        names.push_back(t.data());
        counts.push_back(2147483647);
    }
    jobNameCountReq req{jobIdOf(1), static_cast<int>(names.size()), names.data(), 2, counts.data()};
    EXPECT_EQ(0, jobNameCountRequest_(&req)) << qzberrno;
    EXPECT_EQ(1, mbd.main().seenCount(qzpeer::kJobNameCount));
}

TEST_F(MoreRequests, JobUsageRequestSendsNamesAndDecodesTheUsage)
{
    QZ_SKIP_IF_REFUSALS_UNRELIABLE();
    qzpeer::serveJobUsage(mbd.main(), data);
    std::string n1 = "101";
    std::string n2 = "102[3]";
    char *texts[] = {n1.data(), n2.data()};
    jobUsageQuery names{2, texts};
    jobUsageReply usage{};
    // Return values tell the failures apart: -1 for missing arguments, -5 for a daemon error or an
    // undecodable reply, -4 when the daemon refuses the connection.
    EXPECT_EQ(-1, jobUsageRequest_(nullptr, &usage));
    EXPECT_EQ(-1, jobUsageRequest_(&names, nullptr));

    ASSERT_EQ(0, jobUsageRequest_(&names, &usage)) << qzberrno;
    // The count is the reply's own: two names went out and three entries came back.
    ASSERT_EQ(3, usage.count);
    EXPECT_EQ(jobIdOf(101), usage.entries[0]->jobId);
    EXPECT_EQ(1024, usage.entries[0]->rusage.mem);
    EXPECT_EQ(2048, usage.entries[0]->rusage.swap);
    EXPECT_EQ(30, usage.entries[0]->rusage.utime);
    EXPECT_EQ(4, usage.entries[0]->rusage.stime);
    EXPECT_EQ(jobIdOf(102, 3), usage.entries[1]->jobId);
    freeJobUsageReply(&usage);

    std::vector<qzpeer::BatchSeen> seen = mbd.main().seen();
    const qzpeer::BatchSeen *s = lastSeen(seen, qzpeer::kJobUsage);
    ASSERT_NE(nullptr, s);
    // Unlike the name count request above, this one is sent without authentication data.
    EXPECT_FALSE(s->hasAuth);
    jobUsageQuery got{};
    ASSERT_TRUE(decodeSeen(*s, xdr_jobUsageQuery, &got));
    ASSERT_EQ(2, got.count);
    EXPECT_STREQ("101", got.names[0]);
    EXPECT_STREQ("102[3]", got.names[1]);
    freeJobUsageQuery(&got);

    struct Case {
        const char *what;
        int code;
        std::vector<char> body;
        int err;
    };
    // The last body announces 9 entries but has only 4 bytes after the count, so it must fail as
    // QZBE_XDR.
    const Case cases[] = {
        {"daemon error", 5, {}, 5},
        {"empty body", 0, {}, QZBE_XDR},
        {"count past the body", 0, {0, 0, 0, 9, 0, 0, 0, 4}, QZBE_XDR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mbd.main().setReply(qzpeer::kJobUsage, c.code, c.body);
        // A leftover count proves that a failed call resets the reply, so a caller never walks
        // entries that are not there.
        usage.count = 77;
        EXPECT_EQ(-5, jobUsageRequest_(&names, &usage));
        EXPECT_EQ(c.err, qzberrno);
        EXPECT_EQ(0, usage.count);
        EXPECT_EQ(nullptr, usage.entries);
    }

    setTries("1");
    mbd.main().refuse(true);
    // Keeps the messages of the failed connection out of the test output; the text itself is not
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-4, jobUsageRequest_(&names, &usage));
    testing::internal::GetCapturedStderr();
    mbd.main().refuse(false);
}

} // namespace
