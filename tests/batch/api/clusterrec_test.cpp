// Remote-cluster records: the name list, cluster records with and without pairs, the extended
// part of version 11 and the reply's storage.
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// A cluster with heap texts: two items and, from version 17, two pairs.
rmbCluInfoEnt makeCluster(const std::string &name)
{
    // The strings and both arrays come from malloc-family calls because OwnedClusters hands each
    // record to the codec's free direction, which must be able to release every part. Both pairs
    // are set whatever the version; leaving them off the wire below version 17 is the encoder's
    // work.
    rmbCluInfoEnt c{};
    c.clusterName = dup(name);
    c.numItems = 2;
    c.items = static_cast<rmbCluItem *>(calloc(2, sizeof(rmbCluItem)));
    c.items[0] = {dup("q1"), dup("rq1"), 1, 2};
    c.items[1] = {dup("q2"), dup("rq2"), 3, 4};
    c.numPairs = 2;
    c.pairs = static_cast<stringPair *>(calloc(2, sizeof(stringPair)));
    c.pairs[0] = {dup("a"), dup("b")};
    c.pairs[1] = {dup("c"), dup("")};
    return c;
}

// Owns the records that a test sends. A reply under test only borrows recs.data(), so the outgoing
// reply is never freed itself and must not outlive this object.
struct OwnedClusters {
    std::vector<rmbCluInfoEnt> recs;
    explicit OwnedClusters(int n)
    {
        for (int i = 0; i < n; i++)
            recs.push_back(makeCluster("cluster" + std::to_string(i)));
    }
    ~OwnedClusters()
    {
        // Version 24 lies above the pairs' gate of 17, so the release covers a record with pairs
        // even when the test encoded it for an older peer.
        for (rmbCluInfoEnt &c : recs)
            freeAt(xdr_rmbCluInfoEnt, &c, 24);
    }
};

} // namespace

TEST(RemoteClusterReply, PairsFromVersion17)
{
    for (int version : {16, 17}) {
        SCOPED_TRACE(version);
        OwnedClusters sent(2);
        rmbCluInfoReply out{2, sent.recs.data()};
        rmbCluInfoReply in{};
        ASSERT_EQ(decodeAt(xdr_rmbCluInfoReply, &in, encodeAt(xdr_rmbCluInfoReply, &out, version),
                           version),
                  1);
        ASSERT_EQ(in.numClusters, 2);
        // The second cluster is checked, not the first: its name reads correctly only if the
        // decoder consumed exactly the bytes of the first one, with the pairs at version 17 and
        // without them at 16.
        const rmbCluInfoEnt &c = in.clusters[1];
        EXPECT_STREQ(c.clusterName, "cluster1");
        ASSERT_EQ(c.numItems, 2);
        EXPECT_STREQ(c.items[1].name2, "rq2");
        EXPECT_EQ(c.items[1].value1, 3);
        EXPECT_EQ(c.items[1].value2, 4);
        if (version >= 17) {
            ASSERT_EQ(c.numPairs, 2);
            EXPECT_STREQ(c.pairs[0].second, "b");
            EXPECT_STREQ(c.pairs[1].second, "");
        } else {
            // The sender held two pairs here too, so a zero count and a null array show that they
            // did not travel.
            EXPECT_EQ(c.numPairs, 0);
            EXPECT_EQ(c.pairs, nullptr);
        }
    }
}

TEST(RemoteClusterReply, NoClusters)
{
    Wire w;
    w.i(0);
    rmbCluInfoReply in{};
    ASSERT_EQ(decodeAt(xdr_rmbCluInfoReply, &in, w.b, 24), 1);
    // The count word is the whole message, and no array is made for it.
    EXPECT_EQ(in.numClusters, 0);
    EXPECT_EQ(in.clusters, nullptr);
}

// Each decode releases the previous reply; the free direction releases the last one.
TEST(RemoteClusterReply, NextDecodeReleasesThePrevious)
{
    OwnedClusters sent(3);
    rmbCluInfoReply out{3, sent.recs.data()};
    // One encoding serves all three decodes, which go into the same record so that the second and
    // third find a filled one.
    Bytes bytes = encodeAt(xdr_rmbCluInfoReply, &out, 24);
    rmbCluInfoReply in{};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(decodeAt(xdr_rmbCluInfoReply, &in, bytes, 24), 1);
    EXPECT_STREQ(in.clusters[2].items[0].name1, "q1");
    freeAt(xdr_rmbCluInfoReply, &in, 24);
    // Free also clears the pointer and the count, so the record does not keep pointing at released
    // clusters.
    EXPECT_EQ(in.clusters, nullptr);
    EXPECT_EQ(in.numClusters, 0);
}

TEST(RemoteClusterReplyEx, ExtraPartFromVersion11)
{
    OwnedClusters sent(1);
    namedCount a[] = {{dup("na"), 1}, {dup("nb"), 2}};
    namedCount b[] = {{dup("nc"), 3}};
    // The extra part holds the value 42, two counts in the first list and one in the second; the
    // arrays are on the stack and only their names are on the heap.
    rmbCluInfoReplyEx out{{1, sent.recs.data()}, {42, 2, a, 1, b}};
    for (int version : {10, 11}) {
        SCOPED_TRACE(version);
        rmbCluInfoReplyEx in{};
        memset(&in.extra, 0x5A, sizeof in.extra); // whatever the caller's record held
        ASSERT_EQ(decodeAt(xdr_rmbCluInfoReplyEx, &in,
                           encodeAt(xdr_rmbCluInfoReplyEx, &out, version), version),
                  1);
        ASSERT_EQ(in.reply.numClusters, 1);
        EXPECT_STREQ(in.reply.clusters[0].clusterName, "cluster0");
        if (version >= 11) {
            EXPECT_EQ(in.extra.extraValue, 42);
            ASSERT_EQ(in.extra.numNamedA, 2);
            EXPECT_STREQ(in.extra.namedA[1].name, "nb");
            EXPECT_EQ(in.extra.namedA[1].count, 2);
            ASSERT_EQ(in.extra.numNamedB, 1);
            EXPECT_EQ(in.extra.namedB[0].count, 3);
        } else {
            // A version 10 peer sends no extra part, so the decoder itself must overwrite the 0x5A
            // filling with zeros. The free below depends on that, as it would otherwise work from
            // leftover counts and pointers.
            rmbCluExtra zero{};
            EXPECT_EQ(memcmp(&in.extra, &zero, sizeof zero), 0);
        }
        // The caller owns the extended part: releasing it leaves the clusters alone.
        freeAt(xdr_rmbCluExtra, &in.extra, version);
        EXPECT_EQ(in.extra.namedA, nullptr);
        EXPECT_EQ(in.extra.numNamedB, 0);
        EXPECT_STREQ(in.reply.clusters[0].items[0].name1, "q1");
    }
    // Only the names are freed by hand, since the arrays live on the stack and the clusters belong
    // to sent.
    for (namedCount &n : a)
        free(n.name);
    free(b[0].name);
}

TEST(ClusterNameList, RoundTripAndReplacement)
{
    char *names[] = {dup("c1"), dup("another-cluster")};
    clusterNameList out{2, names};
    Bytes bytes = encodeAt(xdr_rmbCluNameList, &out, 24);
    // The count 2 comes first, then length 2 with "c1" and two zero bytes, then length 15 with
    // fifteen letters and one zero byte: 4 + 8 + 20 = 32 bytes.
    EXPECT_EQ(hexOf(bytes), "00 00 00 02 00 00 00 02 63 31 00 00 00 00 00 0F 61 6E 6F 74 68 65 72 "
                            "2D 63 6C 75 73 74 65 72 00");
    clusterNameList in{};
    ASSERT_EQ(decodeAt(xdr_rmbCluNameList, &in, bytes, 24), 1);
    ASSERT_EQ(in.count, 2);
    EXPECT_STREQ(in.names[1], "another-cluster");
    // This decode goes into the record that still holds two names, and the shorter list must
    // replace them.
    Wire one;
    one.i(1).s("solo");
    ASSERT_EQ(decodeAt(xdr_rmbCluNameList, &in, one.b, 24), 1);
    ASSERT_EQ(in.count, 1);
    EXPECT_STREQ(in.names[0], "solo");
    freeAt(xdr_rmbCluNameList, &in, 24);
    EXPECT_EQ(in.names, nullptr);
    for (char *n : names)
        free(n);
}
