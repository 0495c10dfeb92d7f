// Job usage query and reply, job signal and job text requests, remote-cluster reply sizes.
#include <gtest/gtest.h>

#include <string>

#include "batch/api/usagerec.h"
#include "subrec_testutil.h"

using namespace subtest;

namespace
{

// Checks the wire form of signal, text and usage records by encoding them, comparing most of the
// results with words built by hand, and decoding them back. The peer version passed to the codec
// decides which trailing or optional words are present, so the same record is tried at several
// versions. Usage records are also decoded from every shorter prefix of their encoding, to show
// what a cut message leaves behind. The size functions are checked separately against written-out
// sums, which are allowances and can exceed the encoded length.
TEST(JobSignalReq, SpecialValuesCarryTimeAndFlags)
{
    struct Case {
        int sig;
        int version;
        Bytes wire;
    };
    // The id has 2 in its high half and 55 in its low half. The low half follows the signal on the
    // wire, while the high half is a later word that a version 7 peer does not get.
    jobId64 id = (int64_t{2} << 32) | 55;
    // Signals -1, -3 and -27 put the time 1000 and the flags 3 right after the low half of the id;
    // 9 and -2 leave both out. The last field, 6, appears in the version 24 rows only.
    const Case cases[] = {
        {9, 7, words({9, 55})},
        {9, 8, words({9, 55, 2})},
        {9, 24, words({9, 55, 2, 6})},
        {-1, 8, words({0xFFFFFFFF, 55, 1000, 3, 2})},
        {-3, 24, words({0xFFFFFFFD, 55, 1000, 3, 2, 6})},
        {-27, 7, words({0xFFFFFFE5, 55, 1000, 3})},
        {-2, 8, words({0xFFFFFFFE, 55, 2})},
    };
    for (const Case &c : cases) {
        jobSignalReq req{c.sig, id, 1000, 3, 6};
        EXPECT_EQ(hexOf(encodeOf(xdr_jobSignalReq, &req, c.version)), hexOf(c.wire))
            << c.sig << " v" << c.version;
        jobSignalReq got{};
        ASSERT_EQ(decodeFrom(xdr_jobSignalReq, c.wire, &got, c.version), 1);
        // At version 7 the high half never travels, so the id comes back as plain 55.
        EXPECT_EQ(got.jobId, c.version >= 8 ? id : 55);
        // The record starts zeroed, so flags that were not on the wire read back as 0.
        EXPECT_EQ(got.sigFlags, c.sig == -2 || c.sig == 9 ? 0 : 3);
    }
}

TEST(JobTextReq, WireOrderBoundsAndOlderPeers)
{
    char t1[] = "first", t2[] = "second", t[] = "outer";
    // The wire order differs from the field order: the third field, 2, goes first, then 1, the low
    // id half 77 and 3. The high half 4 comes last, after the outer text.
    jobTextHead head{1, (int64_t{4} << 32) | 77, 2, 3, t1, t2};
    jobTextReq req{&head, t};
    Bytes wire = encodeOf(xdr_jobTextReq, &req, 24);
    Bytes expect = words({2, 1, 77, 3});
    append(expect, xstr("first"));
    append(expect, xstr("second"));
    append(expect, xstr("outer"));
    append(expect, words({4}));
    EXPECT_EQ(hexOf(wire), hexOf(expect));

    jobTextHead gotHead{};
    // The decoder fills a head supplied by the caller, so the pointer must be set before decoding.
    jobTextReq got{&gotHead, nullptr};
    ASSERT_EQ(decodeFrom(xdr_jobTextReq, wire, &got, 24), 1);
    EXPECT_EQ(gotHead.jobId, head.jobId);
    EXPECT_STREQ(gotHead.text2, "second");
    QZMHeader h = peer(24);
    // Releasing the record also clears the decoded text pointers in the head, which lets the same
    // head be decoded into again.
    xdr_freeRecord(xdrCodecOf<xdr_jobTextReq>, &got, &h);
    EXPECT_EQ(gotHead.text1, nullptr);

    // Dropping the last four bytes removes exactly the high id half, which gives the message as a
    // version 7 peer sends it.
    Bytes v7(wire.begin(), wire.end() - 4);
    ASSERT_EQ(decodeFrom(xdr_jobTextReq, v7, &got, 7), 1);
    EXPECT_EQ(gotHead.jobId, 77);
    xdr_freeRecord(xdrCodecOf<xdr_jobTextReq>, &got, &h);

    // The request still points at this head, so the overlong first text alone makes the encoding
    // fail.
    std::string long129(129, 'x');
    head.text1 = long129.data();
    Encoder e;
    EXPECT_EQ(xdr_jobTextReq(&e.x, &req, &h), 0);
    jobTextReq noHead{nullptr, nullptr};
    EXPECT_EQ(xdr_jobTextReq(&e.x, &noHead, &h), 0);
}

TEST(JobUsage, QueryEncodesNamesAsElements)
{
    jobUsageQuery empty{0, nullptr};
    EXPECT_EQ(hexOf(encodeOf(xdr_jobUsageQuery, &empty, 24)), "00 00 00 00");
    EXPECT_EQ(xdrsize_jobUsageQuery(&empty), 4);
    EXPECT_EQ(xdrsize_jobUsageQuery(nullptr), 0);

    char a[] = "abc", b[] = "defgh";
    // The null third name is reached only by the query whose count is 3.
    char *names[3] = {a, b, nullptr};
    jobUsageQuery q{2, names};
    Bytes wire = encodeOf(xdr_jobUsageQuery, &q, 24);
    // Each name is preceded by a word that counts itself plus the string: "abc" takes 4 + 4 + 4 =
    // 12 and "defgh" takes 4 + 4 + 8 = 16.
    Bytes expect = words({2, 12});
    append(expect, xstr("abc"));
    append(expect, words({16}));
    append(expect, xstr("defgh"));
    EXPECT_EQ(hexOf(wire), hexOf(expect));
    // The allowance is 36, while the encoding takes 4 + 12 + 16 = 32 bytes.
    EXPECT_EQ(xdrsize_jobUsageQuery(&q), 4 + 12 + 4 + 12 + 4);
    jobUsageQuery withNull{3, names};
    // A null name still costs 12, and each of the two real names adds 4 more.
    EXPECT_EQ(xdrsize_jobUsageQuery(&withNull), 4 + 16 + 16 + 12);

    jobUsageQuery got{};
    ASSERT_EQ(decodeFrom(xdr_jobUsageQuery, wire, &got, 24), 1);
    EXPECT_STREQ(got.names[1], "defgh");
    freeJobUsageQuery(&got);
    EXPECT_EQ(got.count, 0);
    // Every proper prefix must fail and leave the query empty, so a caller has nothing to release
    // after a failed decode.
    for (size_t n = 0; n < wire.size(); n++) {
        jobUsageQuery cut{};
        ASSERT_EQ(decodeFrom(xdr_jobUsageQuery,
                             Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut, 24),
                  0);
        EXPECT_EQ(cut.count, 0);
        EXPECT_EQ(cut.names, nullptr);
    }
    Encoder e;
    EXPECT_EQ(xdr_jobUsageQuery(&e.x, &q, nullptr), 0);
}

TEST(JobUsage, EntriesCarryTheirIndexAlwaysAndThreadsFromVersionThirteen)
{
    pidInfo pids[2] = {{1, 0, 1, 9}, {2, 1, 1, 9}};
    int pg[1] = {1};
    jobUsageEnt ent{(int64_t{6} << 32) | 42, 5, 1234, {10, 20, 30, 40, 2, pids, 1, pg, 8}};
    jobUsageEnt *ents[1] = {&ent};
    jobUsageReply reply{1, ents};
    EXPECT_EQ(xdrsize_jobUsageReply(&reply), 4 + 52 + 40 + 8);
    EXPECT_EQ(xdrsize_jobUsageReply(nullptr), 0);
    for (int version : {12, 13}) {
        Bytes wire = encodeOf(xdr_jobUsageReply, &reply, version);
        // Two words come before the entry's fields, so the low half of the job id sits at byte 8
        // and the high half at byte 12.
        EXPECT_EQ(wordAt(wire, 8), 42u);
        EXPECT_EQ(wordAt(wire, 12), 6u);
        jobUsageReply got{};
        ASSERT_EQ(decodeFrom(xdr_jobUsageReply, wire, &got, version), 1);
        ASSERT_EQ(got.count, 1);
        EXPECT_EQ(got.entries[0]->jobId, ent.jobId);
        EXPECT_EQ(got.entries[0]->rusage.pidInfo[1].pid, 2);
        // A version 12 message has no thread count, so the field reads 0 after decoding.
        EXPECT_EQ(got.entries[0]->rusage.nthreads, version == 12 ? 0 : 8);
        freeJobUsageReply(&got);
        for (size_t n = 0; n < wire.size(); n++) {
            jobUsageReply cut{};
            // At version 12 a message lacking no more than its last four bytes still decodes; any
            // shorter one fails. At version 13 every cut fails.
            ASSERT_EQ(decodeFrom(xdr_jobUsageReply,
                                 Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), &cut,
                                 version),
                      version == 12 && n + 4 >= wire.size() ? 1 : 0)
                << n;
            freeJobUsageReply(&cut);
        }
    }
    jobUsageReply huge{};
    // The count claims far more entries than eight bytes can hold. The decode must fail and leave
    // no entry array.
    EXPECT_EQ(decodeFrom(xdr_jobUsageReply, words({0x7FFFFFFF, 16}), &huge, 24), 0);
    EXPECT_EQ(huge.entries, nullptr);
}

TEST(RemoteClusterSizes, FlatAllowancesPerClusterItemAndPair)
{
    rmbCluInfoReply empty{0, nullptr};
    EXPECT_EQ(xdrsize_rmbCluInfoReply(&empty), 116);
    rmbCluExtra none{};
    EXPECT_EQ(xdrsize_rmbCluExtra(&none), 16);
    EXPECT_EQ(xdrsize_rmbCluInfoReply(nullptr), 0);
    EXPECT_EQ(xdrsize_rmbCluExtra(nullptr), 0);

    char p1[] = "abc";
    stringPair pairs[2] = {{p1, nullptr}, {nullptr, nullptr}};
    rmbCluItem items[3] = {};
    rmbCluInfoEnt clusters[1] = {{p1, 3, items, 2, pairs}};
    rmbCluInfoReply reply{1, clusters};
    // The sum is 692. The empty reply accounts for 16 + 100, the three items for 432, and the
    // pairs for 24 and 20, where "abc" makes the difference of 4. The last 100 is for the cluster
    // itself.
    EXPECT_EQ(xdrsize_rmbCluInfoReply(&reply), 16 + 100 + 3 * 144 + (12 + 8 + 4) + (16 + 4) + 100);
    char n1[] = "abcdefg";
    namedCount named[2] = {{n1, 1}, {nullptr, 2}};
    // Both lists share one array, but the second has a count of 1 and so measures only the
    // seven-character name.
    rmbCluExtra extra{0, 2, named, 1, named};
    // The inner sum is 64, already a multiple of 4, so the result is 68.
    EXPECT_EQ(xdrsize_rmbCluExtra(&extra), ((4 + 4 + (12 + 8) + 12 + 4 + (12 + 8)) & ~3) + 4);
    rmbCluInfoReplyEx ex{reply, extra};
    EXPECT_EQ(xdrsize_rmbCluInfoReplyEx(&ex),
              xdrsize_rmbCluInfoReply(&reply) + xdrsize_rmbCluExtra(&extra));
}

} // namespace
