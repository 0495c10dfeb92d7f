// Resource-limit records: values by type, usage with its trailer by version, the cell table,
// the limit reply with and without the cluster configuration, the kind/name list and sizes.
#include "batch/api/limitrec.h"
#include "batchrec_testutil.h"

using namespace batchrec;

namespace
{

// The records take plain char pointers. Strings made here are literals, so a record built from
// them must not be written through or handed to a free function; the tests release just what they
// decoded.
char *cstr(const char *t)
{
    return const_cast<char *>(t);
}

// Sends a flag, a number and a string in one set. The type in each entry decides which member of
// the value is coded, so it has to agree with the member assigned.
TEST(LimitRecords, ValuesByType)
{
    Limit_RsrcInfo values[3] = {};
    values[0] = {cstr("swp"), 1, LIMIT_VALUE_BOOL, {}};
    values[0].value.boolValue = 1;
    values[1] = {cstr("mem"), 2, LIMIT_VALUE_FLOAT, {}};
    values[1].value.floatValue = 2.5f;
    values[2] = {cstr("os"), 3, LIMIT_VALUE_STRING, {}};
    values[2].value.stringValue = cstr("linux");
    Limit_RL_ResourceSet set{3, values};
    Bytes wire = encodeAt(xdr_Limit_RL_ResourceSet, &set, 24);
    Limit_RL_ResourceSet got{};
    ASSERT_EQ(1, decodeAt(xdr_Limit_RL_ResourceSet, &got, wire, 24));
    ASSERT_EQ(3, got.numResources);
    EXPECT_EQ(1, got.resourceV[0].value.boolValue);
    EXPECT_FLOAT_EQ(2.5f, got.resourceV[1].value.floatValue);
    EXPECT_STREQ("linux", got.resourceV[2].value.stringValue);
    EXPECT_EQ(3, got.resourceV[2].attr);
    freeLimit_RL_ResourceSet(&got);
    EXPECT_EQ(nullptr, got.resourceV);

    // S("swp") 12 + 16; S("os") 8, then 20 and "linux" 4.
    EXPECT_EQ(28, xdrsize_Core_RsrcInfo(&values[0]));
    EXPECT_EQ(32, xdrsize_Core_RsrcInfo(&values[2]));
    EXPECT_EQ(0, xdrsize_Core_RsrcInfo(nullptr));
    // Inside a set each entry takes 4 more than its own size: 28 becomes 32 for "swp" and "mem",
    // 32 becomes 36 for "os". With 4 before and 4 after, the total is 108.
    EXPECT_EQ(4 + 32 + 32 + 36 + 4, xdrsize_Limit_RL_ResourceSet(&set));

    // A string value that is missing cannot be sent; the failing step is logged.
    values[2].value.stringValue = nullptr;
    // The capture has to exist before the failing call, or the message would be missed.
    LogCapture log;
    Encoder e(1024);
    QZMHeader h = peer(24);
    EXPECT_EQ(0, xdr_Limit_RsrcInfo(&e.x, &values[2], &h));
    EXPECT_TRUE(log.has("xdr_Limit_RsrcInfo: xdr_STRING() failed."));
}

// The trailer is carried from version 24 on. At 23 it is neither written nor read, so the body is
// still used up exactly and the decoded trailer is 0 instead of 77.
TEST(LimitRecords, UsageTrailerByVersion)
{
    Limit_RsrcInfo v{cstr("slots"), 0, LIMIT_VALUE_FLOAT, {}};
    v.value.floatValue = 4.0f;
    Limit_RL_ResourceSet set{1, &v};
    limitUsageItem item{cstr("user1"), &set};
    Limit_RL_RsrcUsage usage{1, &item, 77};
    for (int version : {23, 24}) {
        SCOPED_TRACE(version);
        Bytes wire = encodeAt(xdr_Limit_RL_RsrcUsage, &usage, version);
        Limit_RL_RsrcUsage got{};
        Decoder d(wire);
        QZMHeader h = peer(version);
        ASSERT_EQ(1, xdr_Limit_RL_RsrcUsage(&d.x, &got, &h));
        EXPECT_EQ(0u, xdrRemaining_(&d.x));
        EXPECT_EQ(version >= 24 ? 77 : 0, got.trailer);
        EXPECT_STREQ("user1", got.item[0].name);
        EXPECT_FLOAT_EQ(4.0f, got.item[0].rsrcSet->resourceV[0].value.floatValue);
        freeAt(xdr_Limit_RL_RsrcUsage, &got, version);
        EXPECT_EQ(nullptr, got.item);
    }
}

// With a row count of 0 the codec must not touch the four null row arrays; the column and value
// names are still sent after the three counts.
TEST(LimitRecords, TableWithoutRowsCarriesCountsAndNames)
{
    char *cols[] = {cstr("c1"), cstr("c2")};
    char *vals[] = {cstr("v1")};
    limitUsageTable t{0, 2, 1, cols, vals, nullptr, nullptr, nullptr, nullptr};
    Bytes wire = encodeAt(xdr_limitUsageTable, &t, 24);
    EXPECT_EQ(hexOf(Wire().i(0).i(2).i(1).s("c1").s("c2").s("v1").b), hexOf(wire));
    limitUsageTable got{};
    ASSERT_EQ(1, decodeAt(xdr_limitUsageTable, &got, wire, 24));
    EXPECT_STREQ("c2", got.colNames[1]);
    EXPECT_EQ(nullptr, got.cells);
    freeAt(xdr_limitUsageTable, &got, 24);
}

// A table of two rows of two cells and one value, with a reply around it.
struct OwnedTable {
    char *cols[2] = {cstr("c1"), cstr("c2")};
    char *vals[1] = {cstr("v1")};
    char *cellNames[1] = {cstr("n")};
    // Cells with one name and cells with none alternate, so the null name list is met in both
    // rows.
    limitCell row0[2] = {{1, cellNames, cstr("t00")}, {0, nullptr, cstr("t01")}};
    limitCell row1[2] = {{0, nullptr, cstr("t10")}, {1, cellNames, cstr("t11")}};
    // Indexed by row and then column: cells[1][1] is the cell with the text "t11".
    limitCell *cells[2] = {row0, row1};
    float v0[1] = {1.5f};
    float v1[1] = {2.5f};
    float *values[2] = {v0, v1};
    char *rowNames[2] = {cstr("r0"), cstr("r1")};
    char *rowTexts[2] = {cstr("x0"), cstr("x1")};
    // The table points at the arrays above, so the object must stay in place and outlive any reply
    // that borrows the table.
    limitUsageTable t{2, 2, 1, cols, vals, cells, values, rowNames, rowTexts};
};

// The reply is encoded once, at version 24, and those bytes are read at both versions. The cluster
// configuration comes last, so a version 14 reader gets the whole table and stops with bytes left
// over.
TEST(LimitRecords, ReplyWithAndWithoutClusterConfiguration)
{
    OwnedTable table;
    limitInfoReply reply{};
    reply.count = 5;
    reply.table = table.t;
    reply.clusterInfo.nTypes = 1;
    strcpy(reply.clusterInfo.hostTypes[0], "LINUX");
    Bytes wire = encodeAt(xdr_limitInfoReply, &reply, 24);
    for (int version : {14, 24}) {
        SCOPED_TRACE(version);
        limitInfoReply got{};
        Decoder d(wire);
        QZMHeader h = peer(version);
        ASSERT_EQ(1, xdr_limitInfoReply(&d.x, &got, &h));
        // Bytes remain at version 14 and none at 24; either outcome reversed would mean that the
        // version gate has moved.
        EXPECT_EQ(version >= 15, xdrRemaining_(&d.x) == 0);
        EXPECT_EQ(version >= 15 ? 1 : 0, got.clusterInfo.nTypes);
        EXPECT_EQ(5, got.count);
        ASSERT_EQ(2, got.table.numRows);
        EXPECT_STREQ("t11", got.table.cells[1][1].text);
        EXPECT_STREQ("n", got.table.cells[1][1].names[0]);
        EXPECT_FLOAT_EQ(2.5f, got.table.values[1][0]);
        EXPECT_STREQ("x1", got.table.rowTexts[1]);
        freeAt(xdr_limitInfoReply, &got, version);
    }
    EXPECT_GT(xdrsize_limitInfoReply(&reply), 185728);
    EXPECT_EQ(0, xdrsize_limitInfoReply(nullptr));
}

// Sends a named list of two entries and reads it back, then checks that the release clears the
// name pointer and that the computed size adds up to 80.
TEST(LimitRecords, KindNameList)
{
    kindNameEntry ents[2] = {{1, cstr("alpha")}, {2, cstr("beta")}};
    kindNameList list{cstr("kinds"), 2, ents};
    Bytes wire = encodeAt(xdr_kindNameList, &list, 24);
    kindNameList got{};
    ASSERT_EQ(1, decodeAt(xdr_kindNameList, &got, wire, 24));
    EXPECT_STREQ("beta", got.entries[1].entryName);
    EXPECT_EQ(2, got.entries[1].kind);
    freeAt(xdr_kindNameList, &got, 24);
    EXPECT_EQ(nullptr, got.name);
    // S("kinds") 12 + 8 + (12 + 12 + 4) twice, rounded, + 4.
    EXPECT_EQ(12 + 8 + 28 + 28 + 4, xdrsize_kindNameList(&list));
}

} // namespace
