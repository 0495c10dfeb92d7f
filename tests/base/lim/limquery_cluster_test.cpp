// Cluster and master queries against the fake LIM: the cached cluster name, the master that
// moves the client's addresses, cluster information across protocol versions with its bit
// vectors and masks, the known clusters, the configuration and its flagged resources, the
// name and number queries, the cluster's manager names, and malformed replies.
#include <gtest/gtest.h>

#include <cstring>

#include "limquery_testutil.h"

using namespace querytest;
using qzpeer::Misbehaviour;

namespace
{

// Sends cluster, master, configuration, name and number queries to the fake LIM and checks both
// the decoded structures and the requests the fake recorded. The fixture tests call startQueries()
// first and then shape the reply: setVersion() picks the protocol, misbehave() spoils a set number
// of replies to one op code, and setRawBody() replaces a body until clearRaw(). Some answers are
// kept by the client and others are asked for again, so the expected request counts depend on the
// order of calls within a test. The conversion test needs no fake and hands hand-built reply
// structures straight to the converters.
constexpr int kLimeDenied = 9; // reply code: permission denied by the LIM

} // namespace

TEST_F(QueryTest, ClusterNameIsAskedOnceAndKeptOnlyWhenFetched)
{
    startQueries();
    // The refusal comes before the first good fetch, so a client that kept the failure would
    // return null again on the next call.
    lim().misbehave(Misbehaviour::ReplyCode, 1, kLimeDenied, LIM_OP_CLUSTER_NAME);
    EXPECT_EQ(nullptr, qz_getclustername());
    EXPECT_EQ(QZE_LIM_DENIED, qzerrno);

    char *first = qz_getclustername();
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("qzcluster", first);
    // The same pointer comes back because the kept name is handed out. The count of 2 below is the
    // refused request plus the one that succeeded; this third call sends nothing.
    EXPECT_EQ(first, qz_getclustername());
    EXPECT_EQ(2, lim().seenCount(LIM_OP_CLUSTER_NAME));
    EXPECT_EQ(0, lim().seenCount(LIM_OP_CLUSTER_NAME, 1));

    char buf[16];
    // The name has 9 characters, so 10 bytes are the least that hold it with its terminator.
    ASSERT_EQ(0, getname_(LIM_OP_CLUSTER_NAME, buf, 10));
    EXPECT_STREQ("qzcluster", buf);
    EXPECT_EQ(-1, getname_(LIM_OP_CLUSTER_NAME, buf, 5)); // four characters do not hold it
}

TEST_F(QueryTest, MasterNameIsAskedEveryTimeAndMovesTheMasterAddresses)
{
    startQueries();
    lim().set("master", "hostb");
    char *master = qz_getmastername();
    ASSERT_NE(nullptr, master);
    EXPECT_STREQ("hostb", master);
    // The name hostb has been turned into an address that keeps the fake's own port, which is how
    // later requests still reach this fake.
    EXPECT_EQ("127.0.0.1", limtest::hostOf(limChanAddr_(3)));
    EXPECT_EQ(lim().port(), limtest::portOf(limChanAddr_(3)));
    EXPECT_EQ(lim().port(), limtest::portOf(limChanAddr_(1)));

    // Candidates mode must neither stop the query nor leave getCandidatesCall_() nonzero after it.
    // The count of 2 shows that the second call asked again and did not reuse the first name.
    setMasterCandidatesMode(1);
    ASSERT_NE(nullptr, qz_getmastername());
    EXPECT_EQ(0, getCandidatesCall_());
    EXPECT_EQ(2, lim().seenCount(LIM_OP_MASTER_INFO, 0));

    // A reply does arrive here, but a master whose name leads to no address is as good as none:
    // the result is null with its own error code.
    lim().set("master", "nowhere");
    EXPECT_EQ(nullptr, qz_getmastername());
    EXPECT_EQ(QZE_MASTR_UNKNW, qzerrno);
}

// Every version at which the cluster record gains fields, and the one before the first.
TEST_F(QueryTest, ClusterInformationAcrossProtocolVersions)
{
    startQueries();
    for (int version : {2, 3, 4, 6, 8, 9, 11, 24}) {
        SCOPED_TRACE(version);
        queries->setVersion(version);
        // The start value of -1 makes sure that the 2 checked below was written by the call.
        int n = -1;
        qzClusterInfo *info = qz_clusterinfo(nullptr, &n, nullptr, 0, 0);
        ASSERT_NE(nullptr, info);
        ASSERT_EQ(2, n);
        const qzClusterInfo &c = info[0];
        EXPECT_STREQ("qzcluster", c.clusterName);
        EXPECT_STREQ("hosta", c.masterName);
        EXPECT_STREQ("zero", c.auxName0);
        EXPECT_EQ(1, c.status);
        EXPECT_EQ(3, c.numServers);
        EXPECT_EQ(1, c.numClients);
        EXPECT_EQ(21, c.auxValue1);
        // Bit vectors from version 4 (types and models from 8), masks before: the same names.
        EXPECT_EQ((Names{"r15s", "linux", "win", "gpu"}), names(c.resources, c.nResources));
        EXPECT_EQ((Names{"LINUX", "NTX64"}), names(c.hostTypes, c.nHostTypes));
        EXPECT_EQ((Names{"M2"}), names(c.hostModels, c.nHostModels));
        // A version 2 record has no managers, which gives a count of 0. That is why managerIds is
        // indexed only from version 3 on.
        EXPECT_EQ(version >= 3 ? (Names{"qzadmin", "ops"}) : Names{},
                  names(c.managerNames, c.nManagers));
        if (version >= 3) {
            EXPECT_EQ(501, c.managerIds[1]);
        }
        // Fields that an older record lacks read as 0 or as an empty string, so callers can use
        // them without knowing the version.
        EXPECT_EQ(version >= 6 ? 25 : 0, c.auxValue5);
        EXPECT_STREQ(version >= 9 ? "text" : "", c.auxText);
        EXPECT_STREQ(version >= 11 ? "one" : "", c.auxName1);
        EXPECT_STREQ(version >= 11 ? "two" : "", c.auxName2);

        const qzClusterInfo &r = info[1];
        EXPECT_STREQ("remote", r.clusterName);
        EXPECT_EQ((Names{"lic"}), names(r.resources, r.nResources));
        // When nothing is selected the count is 0 and the array pointer is null, so callers have
        // to go by the count before they index.
        EXPECT_EQ(0, r.nHostModels);
        EXPECT_EQ(nullptr, r.hostModels);
        EXPECT_EQ(0, r.nManagers);
    }
    qzerrno = 0;
    char *list[] = {const_cast<char *>("remote")};
    int n = 0;
    qzClusterInfo *one = qz_clusterinfo("select[ok]", &n, list, 1, 7);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, n);
    qzpeer::QueryRequest req = queries->last(LIM_OP_CLUSTER_INFO);
    EXPECT_TRUE(req.tcp);
    EXPECT_EQ("select[ok]", req.text);
    EXPECT_EQ((Names{"remote"}), req.names);
    EXPECT_EQ(7, req.options);
}

TEST_F(QueryTest, ClusterListsAreCheckedAgainstTheKnownClustersFetchedOnce)
{
    startQueries();
    // A list size of 2 without a list is turned down before the known clusters are fetched, hence
    // no request at all.
    EXPECT_EQ(nullptr, qz_clusterinfo(nullptr, nullptr, nullptr, 2, 0));
    EXPECT_EQ(QZE_BAD_ARGS, qzerrno);
    EXPECT_EQ(0, lim().seenCount());

    lim().misbehave(Misbehaviour::ReplyCode, 1, kLimeDenied, LIM_OP_CLUSTER_LIST);
    // The three answers differ: -1 when the list cannot be fetched, 1 for a known cluster, 0 for
    // an unknown one. The failure is not kept, so the second call fetches again and succeeds.
    EXPECT_EQ(-1, qz_knowncluster("qzcluster"));
    EXPECT_EQ(1, qz_knowncluster("qzcluster"));
    EXPECT_EQ(0, qz_knowncluster("hosta"));

    // Cluster names are compared with their letter case, so the upper-case spelling is unknown.
    // The kept list is enough to tell: the list count stays at 2, one refused and one good, and no
    // cluster request goes out.
    char *differentCase[] = {const_cast<char *>("QZCLUSTER")};
    EXPECT_EQ(nullptr, qz_clusterinfo(nullptr, nullptr, differentCase, 1, 0));
    EXPECT_EQ(QZE_BAD_CLUSTER, qzerrno);
    EXPECT_EQ(2, lim().seenCount(LIM_OP_CLUSTER_LIST, 0));
    EXPECT_EQ(0, lim().seenCount(LIM_OP_CLUSTER_INFO));
}

// Conversion bounds: bit counts and masks never select past the reply's name table.
TEST(ClusterConversion, BitsAndMasksStayInsideTheNameTable)
{
    char r0[] = "r0", r1[] = "r1", r2[] = "r2";
    char *resNames[] = {r0, r1, r2};
    char t0[] = "T0";
    shortInfoTable table{};
    table.nRes = 3;
    table.resNames = resNames;
    table.nTypes = 1;
    table.typeNames[0] = t0;

    // With all 64 bits set, each position past the third name would select something if the bit
    // count were trusted over the table size.
    int32_t allRes[2] = {-1, -1};
    int32_t allTypes[1] = {-1};
    clusterInfoRec recs[2] = {};
    strcpy(recs[0].clusterName, "bits");
    recs[0].nResBits = 64; // more bits than the table has names
    recs[0].resBits = allRes;
    recs[0].nTypeBits = 1;
    recs[0].typeBits = allTypes;
    strcpy(recs[1].clusterName, "masks");
    // The bit counts of this record stay 0 and its masks supply the names. 5 is binary 101, which
    // picks positions 0 and 2, r0 and r2; -1 sets all bits, yet gives one type and no model
    // because the table holds no more.
    recs[1].resMask = 5;
    recs[1].typeMask = -1;
    recs[1].modelMask = -1;
    clusterInfoReply reply{2, &table, recs};

    qzClusterInfo *info = convertClusterInfo_(&reply);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ((Names{"r0", "r1", "r2"}), names(info[0].resources, info[0].nResources));
    EXPECT_EQ((Names{"T0"}), names(info[0].hostTypes, info[0].nHostTypes));
    EXPECT_EQ((Names{"r0", "r2"}), names(info[1].resources, info[1].nResources));
    EXPECT_EQ((Names{"T0"}), names(info[1].hostTypes, info[1].nHostTypes));
    EXPECT_EQ(0, info[1].nHostModels);
    EXPECT_EQ(nullptr, info[1].hostModels);

    char **out = nullptr;
    // 0x6 is binary 110, so positions 1 and 2 are chosen and the count returned is 2.
    int32_t word = 0x6;
    EXPECT_EQ(2, bitsToNames_(&out, 3, &word, resNames, 3));
    EXPECT_EQ((Names{"r1", "r2"}), names(out, 2));
    // The array belongs to the caller. After this line out still holds the old address, so the
    // null checks below prove that the converters overwrite it even when they select nothing.
    free(out);
    EXPECT_EQ(0, bitsToNames_(&out, 0, &word, resNames, 3));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, maskToNames_(&out, 0, resNames, 3));
    EXPECT_EQ(nullptr, out);
    // This test has no fixture to clear the query state, so it resets the state itself.
    limQueryReset_();
}

TEST_F(QueryTest, ClusterConfigurationAndItsFlaggedResources)
{
    startQueries();
    // The two versions lie on either side of the change: before 8 the architecture reads as empty
    // and the model reference as 1.
    for (int version : {7, 8}) {
        SCOPED_TRACE(version);
        queries->setVersion(version);
        qzInfo *info = qz_clusterconf();
        ASSERT_NE(nullptr, info);
        ASSERT_EQ(8, info->nRes);
        EXPECT_STREQ("gpu", info->resTable[6].name);
        EXPECT_STREQ("gpus-per-host", info->resTable[6].description);
        EXPECT_EQ(3, info->nTypes);
        EXPECT_STREQ("NTX86", info->hostTypes[2]);
        ASSERT_EQ(2, info->nModels);
        EXPECT_FLOAT_EQ(20.0f, info->cpuFactors[1]);
        EXPECT_EQ(4, info->numIndices);
        EXPECT_STREQ(version >= 8 ? "aarch64" : "", info->hostArchs[1]);
        EXPECT_EQ(version >= 8 ? 4 : 1, info->modelRefs[1]);
    }
    EXPECT_TRUE(lim().seen().back().tcp);

    // A null argument leaves it to the call to find a configuration. The result is an array ended
    // by a null entry, so flagged[1] being null means that gpu is the sole match.
    resItemInfo **flagged = qz_flaggedResources(nullptr);
    ASSERT_NE(nullptr, flagged);
    ASSERT_NE(nullptr, flagged[0]);
    EXPECT_STREQ("gpu", flagged[0]->name);
    EXPECT_EQ(nullptr, flagged[1]);

    qzInfo *none = qz_clusterconf();
    ASSERT_NE(nullptr, none);
    // The flag is cleared in the returned table itself, and passing that table shows that the call
    // reads its argument. No match gives an array whose first entry is null, which callers can
    // tell from a null result.
    for (int i = 0; i < none->nRes; i++)
        none->resTable[i].flags &= ~RES_PER_HOST;
    resItemInfo **empty = qz_flaggedResources(none);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, empty[0]);
}

TEST_F(QueryTest, NameAndNumberQueries)
{
    startQueries();
    char x[] = "x", yy[] = "yy";
    char *list[] = {x, yy};
    nameList req{2, list};
    nameQueryReply reply{};
    ASSERT_EQ(0, qz_limNameQuery(&req, &reply));
    EXPECT_EQ(7, reply.value);
    ASSERT_EQ(2, reply.count);
    EXPECT_STREQ("text-yy", reply.items[1]->text);
    EXPECT_EQ(2, reply.items[1]->num2);
    // Freeing also sets the count to 0. The same reply variable is filled again by the UDP call
    // below, so its first contents have to be released before that.
    freeNameQueryReply_(&reply);
    EXPECT_EQ(0, reply.count);
    EXPECT_TRUE(queries->last(LIM_OP_NAME_QUERY).tcp);

    ASSERT_EQ(0, qz_limNameQueryUdp(&req, &reply));
    EXPECT_FALSE(queries->last(LIM_OP_NAME_QUERY).tcp);
    freeNameQueryReply_(&reply);

    int value = 5;
    intQueryReply *ir = qz_limIntQuery(&value);
    ASSERT_NE(nullptr, ir);
    EXPECT_EQ(5, ir->value);
    EXPECT_STREQ("int", ir->name);
    ASSERT_EQ(1, ir->count1);
    EXPECT_STREQ("f", ir->items1[0].text6);
    qz_freeLimIntReply(ir);
    qz_freeLimIntReply(nullptr);

    lim().misbehave(Misbehaviour::ReplyCode, 1, kLimeDenied, LIM_OP_INT_QUERY);
    EXPECT_EQ(nullptr, qz_limIntQuery(&value));

    // Both the array and its strings are allocated on the heap, because freeStringList_ releases
    // them; literals could not be used here.
    stringList sl{2, static_cast<char **>(calloc(2, sizeof(char *)))};
    sl.strings[0] = putstr_("a");
    sl.strings[1] = putstr_("b");
    freeStringList_(&sl);
    EXPECT_EQ(0, sl.count);
    EXPECT_EQ(nullptr, sl.strings);
}

TEST_F(QueryTest, ClusterManagerNamesIgnoreLetterCase)
{
    startQueries();
    // Asking does not load the names: until loadClusterHostNames_() has run, even a real manager
    // name gives 0.
    EXPECT_EQ(0, isClusterHostName_("qzadmin"));
    loadClusterHostNames_();
    EXPECT_EQ(1, isClusterHostName_("QZADMIN"));
    EXPECT_EQ(1, isClusterHostName_("ops"));
    EXPECT_EQ(0, isClusterHostName_("nobody"));
    EXPECT_EQ(0, isClusterHostName_(nullptr));

    // A failing query leaves the names as they were.
    lim().misbehave(Misbehaviour::ReplyCode, 1, kLimeDenied, LIM_OP_CLUSTER_INFO);
    loadClusterHostNames_();
    EXPECT_EQ(1, isClusterHostName_("ops"));
}

// Replies that claim more than their arrays or name tables hold are refused whole.
TEST_F(QueryTest, MalformedClusterRepliesAreRefused)
{
    startQueries();
    struct Row {
        const char *what;
        int opCode;
        std::vector<char> body;
    };
    // A table of one type whose cluster claims 100 type bits.
    char t0[] = "T0";
    shortInfoTable table{};
    table.nTypes = 1;
    table.typeNames[0] = t0;
    // Four words hold 128 bits, so the claimed 100 are backed by data. What they exceed is the
    // table, which has one type.
    int32_t words[4] = {-1, -1, -1, -1};
    clusterInfoRec rec{};
    strcpy(rec.clusterName, "qzcluster");
    rec.nTypeBits = 100;
    rec.typeBits = words;
    clusterInfoReply tooManyBits{1, &table, &rec};
    // In the hand-written cluster bodies the first number counts clusters, the third types and the
    // fourth models; configuration bodies start with resources and types. The bodies end soon
    // after their counts, so a believed count would lead past the data.
    std::vector<Row> rows = {
        {"200 host types", LIM_OP_CLUSTER_INFO, Wire().i(0).i(0).i(200).i(0).bytes()},
        {"2000 host models", LIM_OP_CLUSTER_INFO, Wire().i(0).i(0).i(0).i(2000).bytes()},
        {"type bits beyond the table", LIM_OP_CLUSTER_INFO,
         encoded(xdrCodecOf<xdr_clusterInfoReply>, &tooManyBits)},
        {"a million clusters", LIM_OP_CLUSTER_INFO, Wire().i(1000000).i(0).i(0).i(0).bytes()},
        {"129 types in the configuration", LIM_OP_CLUSTER_CONF, Wire().i(0).i(129).bytes()},
        {"resource rows past the body", LIM_OP_CLUSTER_CONF, Wire().i(50000).bytes()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        queries->clearRaw();
        queries->setRawBody(row.opCode, row.body);
        // The error is zeroed for each row; otherwise QZE_XDR left by the row before could pass
        // for this one's.
        qzerrno = 0;
        if (row.opCode == LIM_OP_CLUSTER_INFO)
            EXPECT_EQ(nullptr, qz_clusterinfo(nullptr, nullptr, nullptr, 0, 0));
        else
            EXPECT_EQ(nullptr, qz_clusterconf());
        EXPECT_EQ(QZE_XDR, qzerrno);
    }
    queries->clearRaw();
    // One name follows a count of a million. The answer is -1, could not be told, although the
    // name asked about is the one that was sent.
    queries->setRawBody(LIM_OP_CLUSTER_LIST, Wire().i(1000000).s("qzcluster").bytes());
    EXPECT_EQ(-1, qz_knowncluster("qzcluster"));
    queries->clearRaw();
    // With the raw bodies gone an ordinary query works again, so the refusals left nothing behind
    // that spoils later replies.
    EXPECT_NE(nullptr, qz_clusterinfo(nullptr, nullptr, nullptr, 0, 0));
}
