// Requeue exit values, bulk submissions and their size estimates.
#include <gtest/gtest.h>

#include <string>

#include "base/wire/xdrauth.h"
#include "batch/api/requeuerec.h"
#include "batch/api/submitsize.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// Encodes batch records to bytes, compares them with hand-written words, decodes them back and
// frees them, and checks the size functions against worked sums. Records go through a shared
// encode and decode helper that takes the peer version, 24 here. The size functions matter because
// the encoded submission must fit in what they estimate. Failed decodes are checked as closely as
// good ones, since a caller may free the record afterwards. The last test changes a process-wide
// hint and has to put it back.
TEST(Requeue, ValuesTravelAsCountAndElementsOfSixteenBytes)
{
    requeueExitValue values[3] = {{0, 0, 1}, {1, 5, 1}, {0, 2147483647, 1}};
    requeueValueList list{3, values};
    Bytes wire = encodeOf(xdr_requeue, &list, 24);
    EXPECT_EQ(hexOf(wire), hexOf(words({3, 16, 0, 0, 1, 16, 1, 5, 1, 16, 0, 2147483647, 1})));

    requeueValueList got{};
    ASSERT_EQ(decodeFrom(xdr_requeue, wire, &got, 24), 1);
    ASSERT_EQ(got.numValues, 3);
    EXPECT_EQ(got.valueList[1].exclude, 1);
    EXPECT_EQ(got.valueList[2].exitValue, 2147483647);
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_requeue>, &got, &h);
    EXPECT_EQ(got.valueList, nullptr);

    // An empty list is just its count word, so the null array pointer is never followed.
    requeueValueList none{0, nullptr};
    EXPECT_EQ(hexOf(encodeOf(xdr_requeue, &none, 24)), "00 00 00 00");
}

TEST(Requeue, MalformedListsLeaveItEmptyAndLog)
{
    LogCapture log;
    const std::vector<Bytes> bad = {
        words({}),                      // no count
        words({1000, 16, 0, 1, 1}),     // count beyond the body
        words({0x80000000}),            // negative count
        words({2, 16, 0, 1, 1, 16, 0}), // second element cut
        words({1, 8, 0, 1, 1}),         // element shorter than what it holds
    };
    // The log capture spans the whole loop, so the two messages checked at the end may come from
    // different inputs.
    for (const Bytes &in : bad) {
        requeueValueList got{};
        EXPECT_EQ(decodeFrom(xdr_requeue, in, &got, 24), 0) << hexOf(in);
        EXPECT_EQ(got.numValues, 0);
        EXPECT_EQ(got.valueList, nullptr);
    }
    EXPECT_TRUE(log.has("xdr_requeue: xdr_int() failed."));
    EXPECT_TRUE(log.has("xdr_requeue: xdr_arrayElement() failed, xdr_requeueExitValues."));
}

TEST(SubmitReqFixed, SizeGrowsWithLongPaths)
{
    struct Case {
        size_t cwd, in, out, err;
        int size;
    };
    // Up to 254 characters a path costs nothing beyond the fixed 968. From 255 it adds 8 plus its
    // length, with the result kept a multiple of four: 968 + 8 + 255 = 1231 gives 1232. In the
    // last row three paths add 264 each, 1760 in total; rounding 257 up to 260 by itself would
    // give 1764.
    const Case cases[] = {
        {10, 0, 0, 0, 968},
        {254, 254, 0, 0, 968},
        {255, 0, 0, 0, 976 + 256},
        {300, 0, 0, 0, 1276},
        {300, 300, 0, 0, 1276 + 8 + 300},
        {0, 255, 256, 257, 968 + (8 + 256) + (8 + 256) + (8 + 256)},
    };
    for (const Case &c : cases) {
        Submission s;
        s.put(s.req.cwd, std::string(c.cwd, 'c'));
        s.put(s.req.inFile, std::string(c.in, 'i'));
        s.put(s.req.outFile, std::string(c.out, 'o'));
        s.put(s.req.errFile, std::string(c.err, 'e'));
        EXPECT_EQ(xdrsize_submitReqFixed(&s.req), c.size) << c.cwd << " " << c.in;
    }
}

TEST(BulkSub, EncodingMarksEachSubmissionAndDecodingKeepsOnlyTheCount)
{
    Submission a, b;
    // One entry starts with the bulk bit set beside another bit, the other without it, to show
    // that encoding adds the bit and keeps the rest.
    b.req.options3 = SUB3_BULK_SUBMIT | 0x1;
    bulkSubReqEnt ents[2] = {};
    ents[0].submitReq = a.req;
    ents[1].submitReq = b.req;
    for (bulkSubReqEnt &e : ents) {
        e.auth.uid = 7;
        strcpy(e.auth.userName, "user1");
    }
    bulkSubReq req{2, ents};
    Bytes wire = encodeOf(xdr_bulkSubReq, &req, 24);
    // Encoding writes the bulk bit into the caller's own entries, not just into the bytes.
    EXPECT_EQ(ents[0].submitReq.options3, SUB3_BULK_SUBMIT);
    EXPECT_EQ(ents[1].submitReq.options3, SUB3_BULK_SUBMIT | 0x1);
    EXPECT_EQ(wordAt(wire, 0), 2u);

    bulkSubReq got{};
    ASSERT_EQ(decodeFrom(xdr_bulkSubReq, wire, &got, 24), 1);
    EXPECT_EQ(got.numReqs, 2);
    // The count says 2 while the array is null, so a decoded record must not be walked by its
    // count.
    EXPECT_EQ(got.reqs, nullptr);

    // The sum is cut down to a multiple of four before 12 is added, so the estimate may differ
    // from the plain sum of its parts.
    int ent = xdrsize_bulkSubReqEnt(&ents[0]);
    EXPECT_EQ(ent,
              ((static_cast<int>(xdrsize_submitReq(&ents[0].submitReq)) +
                xdrsize_submitReqFixed(&ents[0].submitReq) + xdrsize_authRecord(&ents[0].auth)) &
               ~3) +
                  12);
    EXPECT_EQ(xdrsize_bulkSubReq(&req),
              ((4 + ent + 4 + xdrsize_bulkSubReqEnt(&ents[1]) + 4) & ~3) + 4);
    // The estimate may exceed the encoded length but must not fall below it, or a buffer of that
    // size would be too small.
    EXPECT_GE(xdrsize_bulkSubReq(&req), static_cast<int>(wire.size()));
}

TEST(BulkSub, RepliesRoundTripAndFailedDecodesLeaveAFreeableRecord)
{
    char s1[] = "first", s2[] = "second", e[] = "";
    bulkSubReplyEnt ents[2] = {};
    ents[0].hdr = peer(24);
    ents[0].hdr.opCode = 0;
    // A job id with bits above the low 32 shows that both halves survive the trip.
    ents[0].reply = {s1, (int64_t{3} << 32) | 100, s2, 1};
    ents[1].hdr = peer(24);
    ents[1].hdr.opCode = 12;
    ents[1].reply = {e, 101, e, 0};
    bulkSubReply reply{2, ents};
    Bytes wire = encodeOf(xdr_bulkSubReply, &reply, 24);

    bulkSubReply got{};
    ASSERT_EQ(decodeFrom(xdr_bulkSubReply, wire, &got, 24), 1);
    ASSERT_EQ(got.numReplies, 2);
    EXPECT_STREQ(got.replies[0].reply.str1, "first");
    EXPECT_EQ(got.replies[0].reply.jobId, ents[0].reply.jobId);
    EXPECT_EQ(got.replies[1].hdr.opCode, 12);
    QZMHeader h = peer(24);
    xdr_freeRecord(xdrCodecOf<xdr_bulkSubReply>, &got, &h);

    // Cuts the reply at each length short of the whole, so decoding stops inside each field in
    // turn; the partly filled record must still be freeable.
    for (size_t n = 0; n < wire.size(); n++) {
        bulkSubReply cut{};
        ASSERT_EQ(decodeFrom(xdr_bulkSubReply,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        xdr_freeRecord(xdrCodecOf<xdr_bulkSubReply>, &cut, &h);
    }
    bulkSubReply huge{};
    // A count of 1073741824 with a single word behind it must fail and leave no array.
    EXPECT_EQ(decodeFrom(xdr_bulkSubReply, words({0x40000000, 8}), &huge, 24), 0);
    EXPECT_EQ(huge.replies, nullptr);

    bulkSubJobReply sized{s1, 0, nullptr, 0};
    EXPECT_EQ(xdrsize_bulkSubJobReply(&sized), 8 + 24 + 4);
    EXPECT_EQ(xdrsize_bulkSubReplyEnt(&ents[0]),
              ((getHdrSize_() + xdrsize_bulkSubJobReply(&ents[0].reply)) & ~3) + 12);
}

TEST(SubmitPeerVersion, StoresTheHint)
{
    EXPECT_EQ(setSubmitPeerVersion(12), 12);
    EXPECT_EQ(submitPeerVersion_(), 12);
    // The hint outlives the test, so 12 must not stay behind for tests that run later in the
    // process.
    setSubmitPeerVersion(-1);
}

} // namespace
