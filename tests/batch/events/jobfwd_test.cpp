// Forwarded jobs, messages, occupy requests, attributes and chunks.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/qzberr.h"
#include "batch/events/evfile.h"
#include "evtest_util.h"

namespace
{

using evtest::errText;
using evtest::golden;
using evtest::Rec;
using evtest::writtenBy;

// Three reserved hosts, two of them equal, are written as the two entries "2*hostA" and "hostB"
// with a count of 2, and reading that line back expands them to 3.
TEST(JobForward, ReservedHostsAreGroupedAndTheCountIsTheEntries)
{
    Rec r(golden("JOB_FORWARD", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    jobForwardLog &p = r.rec.eventLog.jobForwardLog;
    // The second entry is made equal to the first so that the two can be grouped; strdup and
    // realloc match the free used on the old string.
    free(p.reserHosts[1]);
    p.reserHosts[1] = strdup("hostA");
    char **grown = static_cast<char **>(realloc(p.reserHosts, 3 * sizeof(char *)));
    ASSERT_NE(grown, nullptr);
    p.reserHosts = grown;
    p.reserHosts[2] = strdup("hostB");
    p.numReserHosts = 3;
    // The options are shared by the whole process, so the old value is saved and put back right
    // after the write.
    const int saved = eventOptions;
    setEventOptions(2);
    const std::string line = writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); });
    eventOptions = saved;
    EXPECT_NE(line.find(" 101 2 \"remote1\" \"2*hostA\" \"hostB\" 0 1"), std::string::npos) << line;
    Rec back(line);
    ASSERT_EQ(back.rc, 0) << errText();
    EXPECT_EQ(back.rec.eventLog.jobForwardLog.numReserHosts, 3);
}

TEST(JobAccept, RemoteIdIs64BitsAndOlderLinesGetDefaults)
{
    Rec full(golden("JOB_ACCEPT", "full-7.06"));
    ASSERT_EQ(full.rc, 0) << errText();
    // 8589934693 is 2 * 4294967296 + 101, so a reader that kept only the low 32 bits would yield
    // 101.
    EXPECT_EQ(full.rec.eventLog.jobAcceptLog.remoteJid, 8589934693LL);
    EXPECT_EQ(full.rec.eventLog.jobAcceptLog.jobRmtAttr, 1);
    Rec v40(golden("JOB_ACCEPT", "v4.0"));
    ASSERT_EQ(v40.rc, 0) << errText();
    EXPECT_EQ(v40.rec.eventLog.jobAcceptLog.idx, 3);
    EXPECT_EQ(v40.rec.eventLog.jobAcceptLog.jobRmtAttr, 0);
    Rec v30(golden("JOB_ACCEPT", "v3.0"));
    ASSERT_EQ(v30.rc, 0) << errText();
    EXPECT_EQ(v30.rec.eventLog.jobAcceptLog.idx, 0);
    // The string reader takes JOB_ACCEPT lines too.
    logRec *r = qzb_getnewjob_from_string(golden("JOB_ACCEPT", "full-7.06").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->eventLog.jobAcceptLog.cluster, "remote1");
}

TEST(JobOccupyReq, RequestsAreListedAndAMismatchWritesNothing)
{
    Rec r(golden("JOB_OCCUPY_REQ", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    jobOccupyReqLog &p = r.rec.eventLog.jobOccupyReqLog;
    ASSERT_NE(p.occupyRequests, nullptr);
    const auto *second = static_cast<const occupyReq *>(ptrListNth_(1, p.occupyRequests));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->execCluster, "c3");
    EXPECT_EQ(second->execJid, 306);
    EXPECT_STREQ(second->occupyHosts[0], "h3");
    EXPECT_EQ(second->jobId, 101);
    EXPECT_NE(ptrListFindNode_(1, const_cast<char *>("c2"), p.occupyRequests), nullptr);
    // With selector 0 the key is a number carried in the pointer itself, not an address, and it is
    // matched against execJid (306) rather than jobId (101).
    EXPECT_EQ(occupyReqCompare(reinterpret_cast<void *>(intptr_t{306}),
                               const_cast<occupyReq *>(second), 0),
              0);
    // An unknown selector such as 7 counts as a difference, even though "c3" is this request's
    // cluster.
    EXPECT_EQ(occupyReqCompare(const_cast<char *>("c3"), const_cast<occupyReq *>(second), 7), 1);

    // The list still holds two requests, so a count of 3 must make the writer fail before any byte
    // goes out.
    p.numOccupyRequests = 3;
    int rc = 0;
    EXPECT_EQ(writtenBy([&](FILE *f) { return qzb_puteventrec(f, &r.rec); }, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(qzberrno, 50);
    // Called directly, the body writer also writes nothing, so the refusal does not rest on
    // qzb_puteventrec alone.
    EXPECT_EQ(writtenBy([&](FILE *f) { return writeJobOccupyReq(f, &p); }), "");
    p.numOccupyRequests = 2;
}

TEST(JobMessages, AcknowledgementsShareTheMessageLayout)
{
    Rec msg(golden("JOB_MSG", "full-7.06"));
    ASSERT_EQ(msg.rc, 0) << errText();
    EXPECT_STREQ(msg.rec.eventLog.jobMsgLog.msg, "hello \"world\"");
    Rec ack(golden("JOB_MSG_ACK", "full-7.06"));
    ASSERT_EQ(ack.rc, 0) << errText();
    EXPECT_STREQ(ack.rec.eventLog.jobMsgAckLog.msg, "ok");
    freeLogRec(&ack.rec);
    EXPECT_EQ(ack.rec.eventLog.jobMsgAckLog.src, nullptr);
}

TEST(JobChunk, MembersAndHosts)
{
    Rec r(golden("JOB_CHUNK", "full-7.06"));
    ASSERT_EQ(r.rc, 0) << errText();
    ASSERT_EQ(r.rec.eventLog.jobChunkLog.memSize, 2);
    EXPECT_EQ(r.rec.eventLog.jobChunkLog.memJobId[1], 102);
    // The line claims two billion members but lists only 1 and 2; reading must end in error 46
    // rather than accept the count.
    Rec huge("\"JOB_CHUNK\" \"7.06\" 5 2000000000 1 2");
    EXPECT_EQ(huge.rc, -1);
    EXPECT_EQ(qzberrno, 46);
}

} // namespace
