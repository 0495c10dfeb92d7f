// Codecs of the job-information requests: the body of request 2 at the versions that change
// it, its overflow table both ways, its size estimate, and the selected-field body of 91.
#include <gtest/gtest.h>

#include "base/wire/framing.h"
#include "batch/api/jobquery.h"
#include "subrec_testutil.h"

namespace
{

using namespace subtest;

// A request whose texts the test owns.
struct Request {
    // These strings own the texts, while req holds bare pointers into them.
    std::string user = "u", queue = "q", hosts = "h1 ", jobName = "", app = "", description = "d";
    jobInfoReq req{};
    Request()
    {
        req.options = 0x10;
        // The id joins number 7 and array index 2, which travel apart: the number goes early in
        // the body, the index only in the later part that older peers do not get.
        joinJobId64(&req.jobId, 7, 2);
        point();
    }
    // Assigning to a string may move its characters, so this must run again after every change to
    // the texts and before req is used.
    void point()
    {
        req.userName = user.data();
        req.queue = queue.data();
        req.hostList = hosts.data();
        req.jobName = jobName.data();
        req.app = app.data();
        req.jobDescription = description.data();
    }
    // The extension list is the one part of req allocated separately; the strings release
    // themselves.
    ~Request() { valuePairList_free(&req.submitExt); }
};

TEST(JobInfoReqCodec, WireFormAtTheVersionsThatChangeIt)
{
    Request r;
    ASSERT_EQ(0, valuePairList_set(&r.req.submitExt, 1003, "x"));
    Bytes common = xstr("u");
    append(common, words({7, 0x10}));
    append(common, xstr("q"));
    append(common, xstr("h1 "));
    append(common, xstr(""));
    struct Case {
        int version;
        Bytes tail;
    };
    // Version 24 appends the array index, the application name and a table of two entries, in
    // which the description travels under id 24 ahead of the extension 1003.
    Bytes v24 = words({2});
    append(v24, xstr(""));
    append(v24, words({2, 24}));
    append(v24, xstr("d"));
    append(v24, words({1003}));
    append(v24, xstr("x"));
    Bytes v22 = words({2});
    append(v22, xstr(""));
    // The tail shrinks with the version: 22 has no table, 16 has only the array index, and 7 has
    // nothing after the job name.
    const Case cases[] = {{24, v24}, {22, v22}, {16, words({2})}, {7, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Bytes expected = common;
        append(expected, c.tail);
        EXPECT_EQ(hexOf(expected), hexOf(encodeOf<jobInfoReq>(xdr_jobInfoReq, &r.req, c.version)));
    }
}

// Decoding keeps the description and the extension under their ids and drops the rest; an
// older peer's request has an empty application name, its index 0.
TEST(JobInfoReqCodec, DecodeTakesTheTableBackAndDefaultsOlderFields)
{
    Bytes in = xstr("alice");
    append(in, words({9, 4}));
    append(in, xstr("normal"));
    append(in, xstr("hosta hostb "));
    append(in, xstr("sim"));
    append(in, words({3}));
    // Taken here because a version 16 body ends with the array index, the 3 just added.
    const Bytes old = in;
    append(in, xstr("app1"));
    // Three entries follow, with ids 5, 24 and 1003.
    append(in, words({3, 5}));
    append(in, xstr("dropped"));
    append(in, words({24}));
    append(in, xstr("a long description"));
    append(in, words({1003}));
    append(in, xstr("ext"));
    jobInfoReq req{};
    ASSERT_EQ(1, decodeFrom<jobInfoReq>(xdr_jobInfoReq, in, &req, 24));
    EXPECT_STREQ("alice", req.userName);
    int number = 0, index = 0;
    splitJobId64(req.jobId, &number, &index);
    EXPECT_EQ(9, number);
    EXPECT_EQ(3, index);
    EXPECT_EQ(4, req.options);
    EXPECT_STREQ("normal", req.queue);
    EXPECT_STREQ("hosta hostb ", req.hostList);
    EXPECT_STREQ("sim", req.jobName);
    EXPECT_STREQ("app1", req.app);
    EXPECT_STREQ("a long description", req.jobDescription);
    ASSERT_NE(nullptr, req.submitExt);
    // Of the three entries, 5 is dropped and 24 becomes jobDescription, so only 1003 stays in the
    // list.
    EXPECT_EQ(1, req.submitExt->count);
    EXPECT_STREQ("ext", valuePairList_get(req.submitExt, 1003));
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoReq>, &req, nullptr);

    // Decodes into the same record, so nothing of the first request may survive the release; the
    // null description below checks that.
    ASSERT_EQ(1, decodeFrom<jobInfoReq>(xdr_jobInfoReq, old, &req, 16));
    EXPECT_STREQ("", req.app);
    EXPECT_EQ(nullptr, req.jobDescription);
    xdr_freeRecord(xdrCodecOf<xdr_jobInfoReq>, &req, nullptr);

    // Every shorter prefix fails and keeps nothing (the leak checker watches).
    for (size_t n = 0; n < in.size(); n += 4) {
        Bytes cut(in.begin(), in.begin() + static_cast<long>(n));
        jobInfoReq part{};
        EXPECT_EQ(0, decodeFrom<jobInfoReq>(xdr_jobInfoReq, cut, &part, 24)) << n;
        // Even when the user name was already decoded, a later failure must release it and leave
        // null behind.
        EXPECT_EQ(nullptr, part.userName);
        EXPECT_EQ(nullptr, part.submitExt);
    }
}

// The size estimate holds every request the open can build, header included.
TEST(JobInfoReqCodec, SizeEstimateHoldsTheEncodedMessage)
{
    // Lengths 0 to 8 meet every padding remainder twice. In the full case the long texts stay
    // fixed and len varies the extension texts.
    for (size_t len = 0; len < 9; len++) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(testing::Message() << len << (full ? " full" : ""));
            Request r;
            std::string t(len, 't');
            r.user = full ? std::string(511, 'u') : t;
            r.queue = full ? std::string(58, 'q') : t;
            r.hosts = full ? std::string(3000, 'h') : t;
            r.jobName = full ? std::string(510, 'j') : t;
            r.app = full ? std::string(60, 'a') : t;
            r.description = full ? std::string(4094, 'd') : t;
            // The assignments above replaced the texts, so the pointers have to be taken again.
            r.point();
            // Adds 29 extensions, which with the description makes 30 table entries.
            for (int id = 0; full && id < 29; id++)
                ASSERT_EQ(0, valuePairList_set(&r.req.submitExt, 2000 + id, t.c_str()));
            int size = xdrsize_jobInfoReq(&r.req);
            // The buffer has exactly the estimated size, so the encoding fails if the estimate is
            // a single unit short.
            std::vector<char> buf(static_cast<size_t>(size));
            XDR xs;
            xdrmem_create(&xs, buf.data(), static_cast<uint32_t>(size), XDR_ENCODE);
            QZMHeader hdr{};
            hdr.opCode = 2;
            EXPECT_EQ(1, xdr_encodeMsg(&xs, &r.req, &hdr, xdrCodecOf<xdr_jobInfoReq>, 0, nullptr));
        }
    }
}

TEST(JobFieldQueryCodec, WireFormAndMalformedBodies)
{
    int keys[] = {4, 8};
    jobFieldQuery q{2, keys, const_cast<char *>("options=1")};
    Bytes expected = words({2, 4, 8});
    append(expected, xstr("options=1"));
    Bytes wire = encodeOf<jobFieldQuery>(xdr_jobFieldQuery, &q, 24);
    EXPECT_EQ(hexOf(expected), hexOf(wire));

    jobFieldQuery got{};
    ASSERT_EQ(1, decodeFrom<jobFieldQuery>(xdr_jobFieldQuery, wire, &got, 24));
    ASSERT_EQ(2, got.numFields);
    EXPECT_EQ(8, got.fields[1]);
    EXPECT_STREQ("options=1", got.query);
    xdr_freeRecord(xdrCodecOf<xdr_jobFieldQuery>, &got, nullptr);

    // The whole body is 28 bytes: 4 for the count, 8 for the keys, 4 for the text length and 12
    // for its 9 characters with padding. Keeping 8 bytes leaves a count of 2 with one key.
    const Bytes bad[] = {
        words({0x7fffffff, 1, 2}),             // a count the body cannot hold
        words({0xffffffff}),                   // a negative count
        Bytes(wire.begin(), wire.end() - 4),   // the text cut short
        Bytes(wire.begin(), wire.begin() + 8), // the keys cut short
    };
    for (const Bytes &b : bad) {
        SCOPED_TRACE(hexOf(b));
        jobFieldQuery part{};
        EXPECT_EQ(0, decodeFrom<jobFieldQuery>(xdr_jobFieldQuery, b, &part, 24));
        // When only the text is cut the keys have already been read, yet they too must be released
        // and nulled.
        EXPECT_EQ(nullptr, part.fields);
        EXPECT_EQ(nullptr, part.query);
    }
    // A count of 1 without a key array must fail the encoding rather than be followed through the
    // null pointer.
    jobFieldQuery noKeys{1, nullptr, const_cast<char *>("")};
    Encoder e;
    EXPECT_EQ(0, xdr_jobFieldQuery(&e.x, &noKeys, nullptr));
}

} // namespace
