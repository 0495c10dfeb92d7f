// Host, load and shared-resource queries against the fake LIM: host information across
// protocol versions, unknown types and models, the UDP-versus-TCP choice of the load query,
// index filters, too few hosts, shared resources, the host-count adjustment, the one-text
// request, malformed replies and the path buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/runtime/util.h"
#include "limquery_testutil.h"

using namespace querytest;
using qzpeer::Misbehaviour;

namespace
{

// Checks host, load, shared-resource and host-count calls against the fake LIM, looking at the
// decoded records and at the requests the fake recorded. A fixture test calls startQueries(), then
// sets the protocol version or a raw body, makes the call and reads the last request; comparing
// request counts before and after shows that a refused argument was not sent. Counts are often
// passed by pointer, wanted number in and received number out, so tests set them again between
// calls. The conversion and path tests need no fake. Here, find() looks a record up by name, which
// frees the host checks from the reply's order, and gives null when there is none.
const qzHostInfo *find(const qzHostInfo *hosts, int n, const char *name)
{
    for (int i = 0; i < n; i++)
        if (strcmp(hosts[i].hostName, name) == 0)
            return &hosts[i];
    return nullptr;
}

constexpr int kExact = 1; // option bit 0 of the load query

} // namespace

// Every version at which the host records gain fields, and one before the first.
TEST_F(QueryTest, HostInformationAcrossProtocolVersions)
{
    startQueries();
    for (int version : {3, 4, 6, 7, 14, 15, 16, 17, 18, 24}) {
        SCOPED_TRACE(version);
        queries->setVersion(version);
        int n = -1;
        qzHostInfo *hosts = qz_gethostinfo(nullptr, &n, nullptr, 0, 0);
        ASSERT_NE(nullptr, hosts);
        ASSERT_EQ(4, n);
        const qzHostInfo *a = find(hosts, n, "hosta");
        ASSERT_NE(nullptr, a);
        EXPECT_STREQ("LINUX", a->hostType);
        EXPECT_STREQ("M1", a->hostModel);
        EXPECT_FLOAT_EQ(12.5f, a->cpuFactor);
        EXPECT_EQ((Names{"linux", "gpu"}), names(a->resources, a->nRes));
        // The second resource list arrives from version 14 on; before that it has to be empty and
        // not a copy of the first.
        EXPECT_EQ(version >= 14 ? Names{"gpu"} : Names{}, names(a->resources2, a->nRes2));
        EXPECT_EQ(1, a->isServer);
        EXPECT_EQ(1, a->statusOk);
        EXPECT_EQ(4, a->nIndices);
        EXPECT_FLOAT_EQ(3.5f, a->loadThresholds[3]);
        EXPECT_STREQ("-", a->runWindow);
        EXPECT_EQ(8192, a->staticValues[1]);
        EXPECT_EQ(2, a->staticValues[4]);
        EXPECT_EQ(11, a->auxValue1);
        // Missing fields do not all read as zero: auxValue3 and auxValue4 are 2 and 1 before
        // version 15, and auxValue5 is -1 before version 18.
        EXPECT_EQ(version >= 15 ? 13 : 2, a->auxValue3);
        EXPECT_EQ(version >= 15 ? 14 : 1, a->auxValue4);
        EXPECT_EQ(version >= 18 ? 15 : -1, a->auxValue5);
        EXPECT_STREQ(version >= 16 ? "127.0.0.1" : "", a->addrText);

        const qzHostInfo *b = find(hosts, n, "hostb");
        ASSERT_NE(nullptr, b);
        EXPECT_STREQ("NTX64", b->hostType);
        // isServer takes the values 0, 1 and 2 in these records, so comparing it with 1 alone
        // would miss hostb.
        EXPECT_EQ(2, b->isServer);
        EXPECT_STREQ("0:00-6:00", b->runWindow);
        const qzHostInfo *c = find(hosts, n, "hostc");
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1, c->isServer);
        // Being a server and being in order are separate: hostc is still a server while its status
        // is not ok.
        EXPECT_EQ(0, c->statusOk);
        // Unknown type (128) and model (1026, sent as 128 before version 18, past the table).
        const qzHostInfo *d = find(hosts, n, "hostd");
        ASSERT_NE(nullptr, d);
        EXPECT_STREQ("unknown", d->hostType);
        EXPECT_STREQ("unknown", d->hostModel);
        EXPECT_FLOAT_EQ(1.0f, d->cpuFactor);
        EXPECT_EQ(0, d->isServer);
    }
    qzpeer::QueryRequest req = queries->last(LIM_OP_HOST_INFO);
    EXPECT_TRUE(req.tcp);
    // Without a list or a requirement the request still carries a text of one blank, and its name
    // list holds the asking host alone.
    EXPECT_EQ(0, req.ofWhat);
    EXPECT_EQ(0, req.numHosts);
    EXPECT_EQ(" ", req.text);
    EXPECT_EQ((Names{"hosta"}), req.names);
}

TEST_F(QueryTest, HostListsTakeOfficialNamesAndClusterNames)
{
    startQueries();
    char *list[] = {const_cast<char *>("hostb"), const_cast<char *>("remote")};
    int n = 0;
    ASSERT_NE(nullptr, qz_gethostinfo("select[ok]", &n, list, 2, 3));
    qzpeer::QueryRequest req = queries->last(LIM_OP_HOST_INFO);
    EXPECT_EQ(1, req.ofWhat);
    EXPECT_EQ(3, req.options);
    EXPECT_EQ("select[ok]", req.text);
    // The asking host is put in front, then the caller's names in their order; the cluster name
    // travels among the host names.
    EXPECT_EQ((Names{"hosta", "hostb", "remote"}), req.names);

    struct Row {
        const char *what;
        const char *resReq;
        char **list;
        int listSize;
        int err;
    };
    char *unknown[] = {const_cast<char *>("nohost")};
    char *nullName[] = {nullptr};
    // A requirement exactly as long as QZ_RESREQ_MAX is already too long.
    std::string longReq(QZ_RESREQ_MAX, 'x');
    Row rows[] = {
        {"unknown host", nullptr, unknown, 1, limquery::kErrBadHost},
        {"null name", nullptr, nullName, 1, QZE_BAD_ARGS},
        {"list size without list", nullptr, nullptr, 2, QZE_BAD_ARGS},
        {"requirement of 512 characters", longReq.c_str(), nullptr, 0, QZE_BAD_ARGS},
    };
    // The good query above has been counted, so the rows are measured against this number and not
    // against zero.
    const int before = lim().seenCount(LIM_OP_HOST_INFO);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        qzerrno = 0;
        EXPECT_EQ(nullptr, qz_gethostinfo(row.resReq, &n, row.list, row.listSize, 0));
        EXPECT_EQ(row.err, qzerrno);
    }
    EXPECT_EQ(before, lim().seenCount(LIM_OP_HOST_INFO));
}

TEST_F(QueryTest, HostTypeModelAndCpuFactor)
{
    startQueries();
    EXPECT_STREQ("NTX64", qz_gethosttype("hostb"));
    // Null stands for this host. The request then names hosta twice, first as the asking host and
    // then as the one asked about.
    EXPECT_STREQ("M1", qz_gethostmodel(nullptr));
    EXPECT_EQ((Names{"hosta", "hosta"}), queries->last(LIM_OP_HOST_INFO).names);
    EXPECT_EQ("-", queries->last(LIM_OP_HOST_INFO).text);
    // A host of unknown model still gives a usable factor, the neutral 1.0, and not a null
    // pointer.
    float *factor = qz_hostcpufactor("hostd");
    ASSERT_NE(nullptr, factor);
    EXPECT_FLOAT_EQ(1.0f, *factor);
    EXPECT_STREQ("unknown", qz_gethosttype("hostd"));

    factor = qz_modelcpufactor("M2");
    ASSERT_NE(nullptr, factor);
    EXPECT_FLOAT_EQ(20.0f, *factor);
    EXPECT_FALSE(queries->last(LIM_OP_MODEL_FACTOR).tcp);
    EXPECT_EQ("M2", queries->last(LIM_OP_MODEL_FACTOR).text);
    // An unknown model is treated differently from an unknown host model: the caller named it, so
    // the answer is null with an error and not 1.0.
    EXPECT_EQ(nullptr, qz_modelcpufactor("M7"));
    EXPECT_EQ(QZE_UNKWN_MODEL, qzerrno);
    // Null means the model of this host: 12.5 is the factor of M1, the model hosta has.
    factor = qz_modelcpufactor(nullptr);
    ASSERT_NE(nullptr, factor);
    EXPECT_FLOAT_EQ(12.5f, *factor);

    // A host the LIM does not list has no first record.
    hosttest::dns.names["hoste"] = {"hoste", {"127.0.0.1"}};
    EXPECT_EQ(nullptr, qz_gethosttype("hoste"));
}

// The master on NTX64 (hostb) and this host on LINUX (hosta): the other family. Asked once.
TEST_F(QueryTest, MasterOfTheOtherSystemFamily)
{
    startQueries();
    lim().set("master", "hostb");
    EXPECT_EQ(1, isMasterCrossSystem());
    // The fake's record is emptied, so a count of zero after the second call proves that the
    // answer was remembered.
    lim().forget();
    EXPECT_EQ(1, isMasterCrossSystem());
    EXPECT_EQ(0, lim().seenCount());
}

TEST_F(QueryTest, LoadQueryGoesToTheLocalLimOnlyForExactlyTheLocalHost)
{
    startQueries();
    struct Row {
        const char *host;
        int wanted;
        bool tcp;
    };
    // The second and third rows each change one thing in the first: another host, or two hosts
    // wanted. Either is enough to move the query from UDP to TCP.
    Row rows[] = {{"hosta", 1, false}, {"hostb", 1, true}, {"hosta", 2, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + std::to_string(row.wanted));
        char *list[] = {const_cast<char *>(row.host)};
        // n carries the wanted number in and the received number out. In the third row 2 goes in
        // and 1 comes back, which is no error without the exact bit.
        int n = row.wanted;
        char **idx = nullptr;
        hostLoad *loads = qz_loadinfo(nullptr, &n, 0, nullptr, list, 1, &idx);
        ASSERT_NE(nullptr, loads);
        EXPECT_EQ(1, n);
        EXPECT_STREQ(row.host, loads[0].hostName);
        EXPECT_EQ(row.tcp, queries->last(LIM_OP_LOAD).tcp);
        EXPECT_EQ((Names{"hosta", row.host}), queries->last(LIM_OP_LOAD).names);
    }
    char *list[] = {const_cast<char *>("hostb")};
    int n = 0;
    // The host name given here takes the place of the local one as the first name of the request.
    hostLoad *loads = qz_loadinfoHosts(nullptr, &n, 0, "hostc", list, 1);
    ASSERT_NE(nullptr, loads);
    EXPECT_EQ((Names{"hostc", "hostb"}), queries->last(LIM_OP_LOAD).names);
    EXPECT_EQ(1, queries->last(LIM_OP_LOAD).numHosts);
}

TEST_F(QueryTest, LoadQueryCountsFiltersAndIndexNames)
{
    startQueries();
    // With no hosts listed, a wanted count of 0 asks for all of them and goes out as
    // LOAD_ALL_HOSTS.
    int n = 0;
    char **idx = nullptr;
    hostLoad *loads = qz_loadinfo(nullptr, &n, kExact | 4, nullptr, nullptr, 0, &idx);
    ASSERT_NE(nullptr, loads);
    ASSERT_EQ(4, n);
    EXPECT_EQ((Names{"r15s", "r1m", "ut", "mem"}), names(idx, 4));
    // The index names end with a null entry, so they can be walked without a count.
    EXPECT_EQ(nullptr, idx[4]);
    EXPECT_FLOAT_EQ(0.7f, loads[0].li[1]);
    EXPECT_EQ(2, loads[1].status[0]);
    qzpeer::QueryRequest req = queries->last(LIM_OP_LOAD);
    EXPECT_TRUE(req.tcp);
    EXPECT_EQ(LOAD_ALL_HOSTS, req.numHosts);
    EXPECT_EQ(4, req.options); // the exact-count bit is cleared when all are wanted
    EXPECT_EQ(" ", req.text);

    // A null count pointer means one host, unlike a count of 0.
    ASSERT_NE(nullptr, qz_loadinfoSimple(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(1, queries->last(LIM_OP_LOAD).numHosts);

    char r15s[] = "r15s", ut[] = "ut";
    char *wanted[] = {r15s, ut, nullptr};
    struct Row {
        const char *resReq;
        std::string sent;
    };
    // A colon follows each index name, the last one included, and the filter comes after the
    // requirement with a blank between.
    Row rows[] = {{nullptr, "filter[r15s:ut:]"}, {"type==LINUX", "type==LINUX filter[r15s:ut:]"}};
    for (const Row &row : rows) {
        // The call points this variable at the reply's names. Working on a copy keeps wanted as
        // the filter for the next row and for indexFilterText_ below.
        char **names = wanted;
        n = 0;
        ASSERT_NE(nullptr, qz_loadinfo(row.resReq, &n, 0, nullptr, nullptr, 0, &names));
        EXPECT_EQ(row.sent, queries->last(LIM_OP_LOAD).text);
        EXPECT_STREQ("r15s", names[0]); // the reply's names come back
    }
    EXPECT_STREQ("r15s:ut:", indexFilterText_(wanted));

    const int sent = lim().seenCount(LIM_OP_LOAD);
    std::string name300(300, 'a');
    // Two names of 300 characters, each with its colon, make 602, which is above the limit of 512.
    char *longNames[] = {name300.data(), name300.data(), nullptr};
    char empty[] = "";
    char *emptyNames[] = {empty, nullptr};
    // Each part fits by itself, but the 480 characters and the 26 letters with their colon make
    // 507, above 501 even before the filter brackets are added.
    std::string req480(480, 'r');
    char *twenty[] = {const_cast<char *>("abcdefghijklmnopqrstuvwxyz"), nullptr};
    struct Bad {
        const char *what;
        const char *resReq;
        char **filter;
    };
    Bad bad[] = {{"filter above 512", nullptr, longNames},
                 {"empty filter", nullptr, emptyNames},
                 {"requirement and filter above 501", req480.c_str(), twenty}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        char **names = b.filter;
        qzerrno = 0;
        EXPECT_EQ(nullptr, qz_loadinfo(b.resReq, &n, 0, nullptr, nullptr, 0, &names));
        EXPECT_EQ(QZE_BAD_ARGS, qzerrno);
    }
    // The pointer to the names is required. A pointer to a null list, as used earlier, means no
    // filter and is accepted.
    EXPECT_EQ(nullptr, qz_loadinfo(nullptr, &n, 0, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(QZE_BAD_ARGS, qzerrno);
    EXPECT_EQ(sent, lim().seenCount(LIM_OP_LOAD));
}

TEST_F(QueryTest, TooFewHostsUnlessAClusterIsListed)
{
    startQueries();
    char *two[] = {const_cast<char *>("hosta"), const_cast<char *>("hostb")};
    char **idx = nullptr;
    // Two listed hosts cannot give exactly three, so the client fails with QZE_NO_HOST and spares
    // the LIM the question.
    int n = 3;
    EXPECT_EQ(nullptr, qz_loadinfo(nullptr, &n, kExact, nullptr, two, 2, &idx));
    EXPECT_EQ(QZE_NO_HOST, qzerrno);
    EXPECT_EQ(0, lim().seenCount(LIM_OP_LOAD));
    EXPECT_STREQ("Not enough host(s) currently eligible", qz_sysmsg());

    // The count is set afresh before each call, since the call writes the received number into it.
    n = 3;
    ASSERT_NE(nullptr, qz_loadinfo(nullptr, &n, 0, nullptr, two, 2, &idx)); // no exact bit
    // A cluster name can stand for many hosts, so the two entries no longer prove that three are
    // too many; the LIM gets the count of 3 and decides.
    char *cluster[] = {const_cast<char *>("hostb"), const_cast<char *>("qzcluster")};
    n = 3;
    ASSERT_NE(nullptr, qz_loadinfo(nullptr, &n, kExact, nullptr, cluster, 2, &idx));
    EXPECT_EQ(3, queries->last(LIM_OP_LOAD).numHosts);
    // All hosts and an exact number exclude each other, so the exact bit is dropped and the
    // options go out as 0.
    n = 0;
    ASSERT_NE(nullptr, qz_loadinfo(nullptr, &n, kExact, nullptr, cluster, 2, &idx));
    EXPECT_EQ(LOAD_ALL_HOSTS, queries->last(LIM_OP_LOAD).numHosts);
    EXPECT_EQ(0, queries->last(LIM_OP_LOAD).options);
    EXPECT_EQ(4, n);
}

TEST_F(QueryTest, SharedResourcesByNameAndAll)
{
    startQueries();
    int n = 0;
    sharedResInfo *all = qz_sharedresourceinfo(nullptr, &n, nullptr);
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(2, n);
    EXPECT_STREQ("lic", all[0].resourceName);
    ASSERT_EQ(2, all[0].nInstances);
    EXPECT_STREQ("5", all[0].instances[1].value);
    EXPECT_EQ((Names{"hosta", "hostb"}),
              names(all[0].instances[0].hostNames, all[0].instances[0].nHosts));
    qzpeer::QueryRequest req = queries->last(LIM_OP_SHARED_RES);
    EXPECT_TRUE(req.tcp);
    // Asking for all resources sends one empty name, not an empty list.
    EXPECT_EQ((Names{""}), req.names);
    EXPECT_EQ(" ", req.text);

    char gpu[] = "gpu";
    char *one[] = {gpu};
    n = 1;
    sharedResInfo *g = qz_sharedresourceinfo(one, &n, "hostb");
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(1, n);
    EXPECT_STREQ("gpu", g[0].resourceName);
    EXPECT_EQ("hostb", queries->last(LIM_OP_SHARED_RES).text);
    EXPECT_STREQ("gpu", gpu); // the caller's names are the caller's

    // The names lie on the two sides of the length limit: 38 characters pass and 39 do not. After
    // the failure n is 1, the position of the refused name counted from 0.
    std::string name38(38, 'r'), name39(39, 'r');
    char *names39[] = {name38.data(), name39.data()};
    n = 2;
    EXPECT_EQ(nullptr, qz_sharedresourceinfo(names39, &n, nullptr));
    EXPECT_EQ(QZE_BAD_RESOURCE, qzerrno);
    EXPECT_EQ(1, n);

    struct Row {
        const char *what;
        char **names;
        int *count;
        const char *host;
        int err;
    };
    int negative = -1, two = 2, zero = 0;
    // A host name this long gives the same error as an unknown host, not QZE_BAD_ARGS.
    std::string host64(64, 'h');
    Row rows[] = {{"no count", nullptr, nullptr, nullptr, QZE_BAD_ARGS},
                  {"negative count", nullptr, &negative, nullptr, QZE_BAD_ARGS},
                  {"count without names", nullptr, &two, nullptr, QZE_BAD_ARGS},
                  {"unknown host", nullptr, &zero, "nohost", limquery::kErrBadHost},
                  {"host of 64 characters", nullptr, &zero, host64.c_str(), limquery::kErrBadHost}};
    const int sent = lim().seenCount(LIM_OP_SHARED_RES);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        qzerrno = 0;
        EXPECT_EQ(nullptr, qz_sharedresourceinfo(row.names, row.count, row.host));
        EXPECT_EQ(row.err, qzerrno);
    }
    EXPECT_EQ(sent, lim().seenCount(LIM_OP_SHARED_RES));
}

TEST_F(QueryTest, HostCountsAndTheOneTextRequest)
{
    startQueries();
    hostCountEntry entries[2] = {};
    strcpy(entries[0].hostName, "hostb");
    // A negative count is raised to 0, both in the request and in the caller's own entry, so the
    // array passed in may be changed by the call.
    entries[0].count = -3;
    strcpy(entries[1].hostName, "hostc");
    entries[1].count = 2;
    ASSERT_EQ(0, qz_loadadjust(nullptr, entries, 2));
    qzpeer::QueryRequest req = queries->last(LIM_OP_LOAD_ADJ);
    EXPECT_TRUE(req.tcp);
    EXPECT_EQ((Names{"hostb", "hostc"}), req.names);
    EXPECT_EQ((Names{"0", "2"}), req.values);
    EXPECT_EQ(0, entries[0].count);

    EXPECT_EQ(-1, qz_loadadjust(nullptr, entries, 0));
    EXPECT_EQ(-1, qz_loadadjust(nullptr, nullptr, 1));
    std::string longReq(QZ_RESREQ_MAX, 'x');
    EXPECT_EQ(-1, qz_loadadjust(longReq.c_str(), entries, 2));
    EXPECT_EQ(QZE_BAD_ARGS, qzerrno);
    // One unknown host stops the whole request even though hostb is valid. The count of 1 below is
    // the first, successful call.
    strcpy(entries[1].hostName, "nohost");
    EXPECT_EQ(-1, qz_loadadjust(nullptr, entries, 2));
    EXPECT_EQ(1, lim().seenCount(LIM_OP_LOAD_ADJ));

    ASSERT_EQ(0, limStringRequest_("hello"));
    EXPECT_FALSE(queries->last(LIM_OP_STRING_REQ).tcp);
    EXPECT_EQ("hello", queries->last(LIM_OP_STRING_REQ).text);
    // Null is sent as a single blank, as in the other requests without a text.
    ASSERT_EQ(0, limStringRequest_(nullptr));
    EXPECT_EQ(" ", queries->last(LIM_OP_STRING_REQ).text);
    std::string text513(513, 't');
    EXPECT_EQ(-1, limStringRequest_(text513.c_str()));
}

// Host and load replies that claim more than their arrays hold are refused whole; a previous
// result stays in place.
TEST_F(QueryTest, MalformedHostRepliesAreRefused)
{
    startQueries();
    int n = 0;
    // This result is kept to the end, where reading it again shows that no refused reply released
    // or overwrote it.
    qzHostInfo *good = qz_gethostinfo(nullptr, &n, nullptr, 0, 0);
    ASSERT_NE(nullptr, good);
    struct Row {
        const char *what;
        int opCode;
        std::vector<char> body;
    };
    // Host bodies open with five counts, hosts first, types fourth and models fifth; load bodies
    // give hosts and then indices. Each row makes one of them impossible, by size, by sign or
    // because the body ends after it.
    Row rows[] = {
        {"200 host types", LIM_OP_HOST_INFO, Wire().i(0).i(0).i(0).i(200).i(0).bytes()},
        {"2000 host models", LIM_OP_HOST_INFO, Wire().i(0).i(0).i(0).i(0).i(2000).bytes()},
        {"hosts past the body", LIM_OP_HOST_INFO, Wire().i(70000).i(1).i(0).i(0).i(0).bytes()},
        {"indices past the body", LIM_OP_LOAD, Wire().i(1).i(1000000).bytes()},
        {"negative hosts", LIM_OP_LOAD, Wire().i(-1).i(0).bytes()},
        {"shared resources past the body", LIM_OP_SHARED_RES, Wire().i(5000000).i(0).bytes()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        queries->clearRaw();
        queries->setRawBody(row.opCode, row.body);
        qzerrno = 0;
        // The count and the index pointer start afresh in each row, so no row hands the next one a
        // filter or a wanted number.
        int count = 0;
        char **idx = nullptr;
        if (row.opCode == LIM_OP_HOST_INFO)
            EXPECT_EQ(nullptr, qz_gethostinfo(nullptr, &count, nullptr, 0, 0));
        else if (row.opCode == LIM_OP_LOAD)
            EXPECT_EQ(nullptr, qz_loadinfo(nullptr, &count, 0, nullptr, nullptr, 0, &idx));
        else
            EXPECT_EQ(nullptr, qz_sharedresourceinfo(nullptr, &count, nullptr));
        EXPECT_EQ(QZE_XDR, qzerrno);
    }
    EXPECT_STREQ("hosta", good[0].hostName);
}

// Indices outside the reply's name table are unknown; resource bits past the host's words are
// never read.
TEST(HostConversion, IndicesAndWordsStayInsideTheTable)
{
    char r0[] = "r0", r1[] = "r1", r2[] = "r2", t0[] = "T0", m0[] = "M0";
    char *resNames[] = {r0, r1, r2};
    shortInfoTable table{};
    table.nRes = 3;
    table.resNames = resNames;
    table.nTypes = 1;
    table.typeNames[0] = t0;
    table.nModels = 1;
    table.modelNames[0] = m0;
    table.cpuFactors[0] = 3.0f;
    // All 32 bits are set for a table of three names, so the list has to stop at the table's end
    // and not at the word's.
    int32_t bits[1] = {-1};
    // Type and model stay 0 in the second host, which is a valid position: it gets T0 and the
    // factor 3.0 of the first model, while the first host falls back to unknown and 1.0.
    shortHInfo hosts[2] = {};
    strcpy(hosts[0].hostName, "h0");
    hosts[0].hostType = 5;    // beyond the one type
    hosts[0].hostModel = 200; // below 1026 but beyond the one model
    hosts[0].nResWords = 1;
    hosts[0].resBits = bits;
    hosts[0].resBits2 = bits;
    strcpy(hosts[1].hostName, "h1");
    // This host has no resource words, so the mask is used: 4 is binary 100, which picks position
    // 2, r2. The second list has no such mask and stays empty.
    hosts[1].resourceMask = 4;
    hostInfoReply reply{2, 0, &table, hosts};
    qzHostInfo *info = convertHostInfo_(&reply);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("unknown", info[0].hostType);
    EXPECT_STREQ("unknown", info[0].hostModel);
    EXPECT_FLOAT_EQ(1.0f, info[0].cpuFactor);
    EXPECT_EQ((Names{"r0", "r1", "r2"}), names(info[0].resources, info[0].nRes));
    EXPECT_STREQ("T0", info[1].hostType);
    EXPECT_FLOAT_EQ(3.0f, info[1].cpuFactor);
    EXPECT_EQ((Names{"r2"}), names(info[1].resources, info[1].nRes));
    EXPECT_EQ(0, info[1].nRes2);
    // No fixture cleans up after this test, so the converted result is dropped here.
    limQueryReset_();
}

TEST(PathBuffer, CopiesAndChangesDirectory)
{
    // 5000 characters are more than either call takes. The copy is refused with null, not
    // shortened, since a cut path would name another place.
    std::string tooLong(5000, 'p');
    EXPECT_EQ(nullptr, pathCopyStatic_(tooLong.c_str()));
    EXPECT_EQ(-1, chdirChecked_(tooLong.c_str()));
    char *copy = pathCopyStatic_("some/path");
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("some/path", copy);

    // The working directory belongs to the whole process, so it is noted here and put back below
    // for the tests that run later.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::path tmp = std::filesystem::temp_directory_path();
    EXPECT_EQ(0, chdirChecked_(tmp.string().c_str()));
    // Both sides are resolved first, because the temporary directory may be reached through a link
    // and then be reported under another name.
    EXPECT_EQ(std::filesystem::canonical(tmp),
              std::filesystem::canonical(std::filesystem::current_path()));
    std::filesystem::current_path(before);
    // The result is checked as nonzero and not as -1, so only the overlong path is tied to an
    // exact value.
    EXPECT_NE(0, chdirChecked_("no/such/directory/here"));
}

// The load reply gains its flag words at versions 5 and 13: the loads read the same.
TEST_F(QueryTest, LoadReplyAcrossProtocolVersions)
{
    startQueries();
    for (int version : {4, 5, 12, 13, 24}) {
        SCOPED_TRACE(version);
        queries->setVersion(version);
        int n = 0;
        char **idx = nullptr;
        hostLoad *loads = qz_loadinfo(nullptr, &n, 0, nullptr, nullptr, 0, &idx);
        ASSERT_NE(nullptr, loads);
        ASSERT_EQ(4, n);
        // The last host, its last index and the last index name are checked because flag words
        // skipped or read wrongly would shift whatever follows them in the reply.
        EXPECT_STREQ("hostd", loads[3].hostName);
        EXPECT_FLOAT_EQ(1.0f, loads[3].li[3]);
        EXPECT_STREQ("mem", idx[3]);
    }
}
