// The loader: configuration files into the model and back, byte for byte; items, names, clashes
// and conditional blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/hash.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"
#include "liveconf_support.h"

namespace
{

using livetest::EngineTest;
using livetest::readFile;
using livetest::writeFile;

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class LoaderTest : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(0, start());
        addObject(0, "User", 1, "qzb.users");
        addObject(1, "UserGroup", 1, "qzb.users");
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(3, "HostGroup", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
        addObject(6, "Limit", 4, "qzb.resources");
    }
    HashTable *items() { return LiC_getContext()->itemTable; }
    bool hasKey(const char *key) { return h_findEnt_(items(), key) != nullptr; }
};

TEST_F(LoaderTest, FilesComeBackByteForByte)
{
    struct Case {
        const char *file;
        int fileId;
        const char *bareEnd; // the bare End line of the fixture and what it becomes
        const char *completed;
    } cases[] = {
        {"qzb.users", 1, "\nEnd\n", "\nEnd UserGroup\n"},
        {"qzb.hosts", 2, nullptr, nullptr},
        {"qzb.queues", 3, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        useFixture(c.file);
        ListHead *lines = load(c.fileId, c.file);
        ASSERT_NE(nullptr, lines);
        std::string expected = readFile(conf_ / c.file);
        if (c.bareEnd != nullptr)
            expected = replaced(expected, c.bareEnd, c.completed);
        EXPECT_EQ(expected, written(lines)) << c.file;
    }
    // The objects are items under their names.
    for (const char *key : {"ug1@UserGroup", "ug2@UserGroup", "ug4@UserGroup", "u1@User",
                            "default@User", "hosta@Host", "hostb@Host", "default@Host",
                            "hg1@HostGroup", "hg2@HostGroup", "normal@Queue", "short@Queue"})
        EXPECT_TRUE(hasKey(key)) << key;
    EXPECT_FALSE(hasKey("ug3@UserGroup"));
    EXPECT_FALSE(LiC_isTimeBasedConf(1));
}

TEST_F(LoaderTest, CarriageReturnsAndMarksSurvive)
{
    const std::string text =
        "Begin Queue\r\nQUEUE_NAME = crlf # note\r\nPRIORITY = 3\r\nEnd Queue\r\n"
        "\r\n# tail\r\n";
    writeFile(conf_ / "qzb.queues", text);
    ListHead *lines = load(3, "qzb.queues");
    EXPECT_EQ(text, written(lines));
    char *value = LiC_getItemKeyValue(5, "crlf", "PRIORITY");
    ASSERT_NE(nullptr, value);
    free(value);
}

TEST_F(LoaderTest, ConditionalBlocks)
{
    useFixture("qzb.hosts.cond", "qzb.hosts");
    // Directive lines and both branches come back where they stand.
    const std::string expected = readFile(conf_ / "qzb.hosts");
    ListHead *lines = load(2, "qzb.hosts", {{"time(8:00-18:00)", 1}});
    EXPECT_EQ(expected, written(lines));
    EXPECT_TRUE(LiC_isTimeBasedConf(2));
    // Rows of the inactive branch are items without a name of their own.
    EXPECT_TRUE(hasKey("hosta@Host"));
    EXPECT_TRUE(hasKey("hostb@Host"));
    EXPECT_TRUE(hasKey("hostc@Host"));
    EXPECT_TRUE(hasKey("#NO_NAME_OUTOFTIME@Host"));
    char *mxj = LiC_getItemKeyValue(2, "hosta", "MXJ");
    EXPECT_STREQ("2", mxj);
    free(mxj);
    // A whole section in a false branch is comment lines only.
    EXPECT_FALSE(hasKey("hgnight@HostGroup"));
    int sections = 0;
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw)
        sections += l->type == LIC_LINE_SECTION;
    EXPECT_EQ(1, sections);
}

TEST_F(LoaderTest, ConditionFalseSwapsTheRows)
{
    useFixture("qzb.hosts.cond", "qzb.hosts");
    load(2, "qzb.hosts", {{"time(8:00-18:00)", 0}});
    char *mxj = LiC_getItemKeyValue(2, "hosta", "MXJ");
    EXPECT_STREQ("1", mxj);
    free(mxj);
    // Both rows of the inactive branch: the second under the clash rules of hosts.
    int noName = 0;
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(items(), &walk); e != nullptr; e = h_iterNext_(&walk))
        noName += strncmp(e->key, "#NO_NAME_OUTOFTIME", 18) == 0;
    EXPECT_EQ(2, noName);
}

TEST_F(LoaderTest, ClashesKeepOneKeyPerItem)
{
    writeFile(conf_ / "qzb.hosts", "Begin Host\nHOST_NAME MXJ\nhosta 1\nhosta 2\nEnd Host\n");
    writeFile(conf_ / "qzb.queues", "Begin Queue\nQUEUE_NAME=q\nPRIORITY=1\nEnd Queue\n"
                                    "Begin Queue\nQUEUE_NAME=q\nPRIORITY=2\nEnd Queue\n");
    ListHead *hosts = load(2, "qzb.hosts");
    ListHead *queues = load(3, "qzb.queues");
    // For hosts the newest row takes the plain key; for queues the first keeps it.
    char *v = LiC_getItemKeyValue(2, "hosta", "MXJ");
    EXPECT_STREQ("2", v);
    free(v);
    v = LiC_getItemKeyValue(5, "q", "PRIORITY");
    EXPECT_STREQ("1", v);
    free(v);
    EXPECT_EQ(4, items()->count);
    // Every item line holds its item's current key, and both files still write back.
    HashWalk walk;
    for (HashEntry *e = h_iterFirst_(items(), &walk); e != nullptr; e = h_iterNext_(&walk)) {
        auto *item = static_cast<LiCItem *>(e->data);
        EXPECT_STREQ(e->key, static_cast<char *>(item->line->data));
    }
    EXPECT_EQ(readFile(conf_ / "qzb.hosts"), written(hosts));
    EXPECT_EQ(readFile(conf_ / "qzb.queues"), written(queues));
}

TEST_F(LoaderTest, ItemsOfAnotherFileCarryAMark)
{
    // Queues registered for file 3, met in file 9.
    writeFile(conf_ / "other", "Begin Queue\nQUEUE_NAME=q\nEnd Queue\n");
    load(9, "other");
    EXPECT_TRUE(hasKey("q_@Queue"));
    EXPECT_EQ(nullptr, LiC_findItem(5, "q"));
}

std::vector<int> gFirstFlags;
void limitName(const char *, int first, char *nameBuf)
{
    gFirstFlags.push_back(first);
    snprintf(nameBuf, LIC_NAME_SIZE, "limit%zu", gFirstFlags.size());
}

TEST_F(LoaderTest, LimitRowsWithoutANameAskTheDaemon)
{
    const std::string text = "Begin Limit\nUSERS QUEUES SLOTS\nu1 normal 4\n- short 2\nEnd Limit\n";
    writeFile(conf_ / "qzb.resources", text);
    // Without the callback the rows are comment lines: written back, not editable.
    ListHead *lines = load(4, "qzb.resources");
    EXPECT_EQ(text, written(lines));
    EXPECT_EQ(0, items()->count);

    gFirstFlags.clear();
    LiC_contextReset_();
    LiC_loaderReset();
    ASSERT_EQ(0, start());
    addObject(6, "Limit", 4, "qzb.resources");
    ASSERT_EQ(0, LiC_setLimitNameFunc(limitName));
    lines = load(4, "qzb.resources");
    EXPECT_EQ(text, written(lines));
    EXPECT_EQ((std::vector<int>{1, 0}), gFirstFlags);
    EXPECT_TRUE(hasKey("limit1@Limit"));
    EXPECT_TRUE(hasKey("limit2@Limit"));
}

TEST_F(LoaderTest, ListenerJoinsContinuedLinesAndCompletesBareEnd)
{
    ListHead *lines = listCreate("lines");
    ASSERT_EQ(0, LiC_registerLineList(3, lines));
    for (const char *l : {"End", "Begin Queue", "QUEUE_NAME=x \\", "  PRIORITY=1", "End"})
        ASSERT_EQ(0, LiC_lineListenerFunc(3, l, 1));
    // The End outside any section is kept as it stands.
    EXPECT_EQ("End\nBegin Queue\nQUEUE_NAME=x \\\n  PRIORITY=1\nEnd Queue\n", written(lines));
    // The continued line is one logical line: PRIORITY is a value, not a key.
    liveConfReq req{};
    req.objectType = 5;
    req.identity = const_cast<char *>("x");
    EXPECT_EQ(-1, LiC_keyExistInItem(&req, "PRIORITY"));
    EXPECT_EQ(0, LiC_keyExistInItem(&req, "QUEUE_NAME"));
    EXPECT_EQ(-1, LiC_lineListenerFunc(3, nullptr, 1));
}

TEST_F(LoaderTest, UnparsableRowsStayAsComments)
{
    // A row with a third value under two titles, an unclosed bracket, a key line that fails.
    const std::string text = "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b) extra\n"
                             "hg2 (a b\nhg3 (c)\nEnd HostGroup\n";
    const std::string queues = "Begin Queue\nQUEUE_NAME=q\nUSERS=(a b\nPRIORITY=3\nEnd Queue\n";
    writeFile(conf_ / "qzb.hosts", text);
    writeFile(conf_ / "qzb.queues", queues);
    ListHead *lines = load(2, "qzb.hosts");
    EXPECT_EQ(text, written(lines));
    // The key line that fails stands as it was, once, among the item's tokens.
    EXPECT_EQ(queues, written(load(3, "qzb.queues")));
    EXPECT_FALSE(hasKey("hg1@HostGroup"));
    EXPECT_FALSE(hasKey("hg2@HostGroup"));
    EXPECT_TRUE(hasKey("hg3@HostGroup"));
    char *v = LiC_getItemKeyValue(5, "q", "PRIORITY");
    EXPECT_STREQ("3", v);
    free(v);
}

TEST_F(LoaderTest, UnterminatedSectionIsKeptAsItStands)
{
    // A section cut short by the next Begin, and one left open by a continued line at the end.
    const std::string text = "\xEF\xBB\xBF# queues\nBegin Queue\nQUEUE_NAME=open\n"
                             "Begin Queue\nQUEUE_NAME=kept\nEnd Queue\nPRIORITY = 1\nEnd\n"
                             "Begin Queue\nQUEUE_NAME=last \\\nEnd Queue\n# after\nPRIORITY = 2\n"
                             "USERS=a \\";
    writeFile(conf_ / "qzb.queues", text);
    ListHead *lines = load(3, "qzb.queues");
    // The last line had no newline and gets none.
    EXPECT_EQ(text, written(lines));
    EXPECT_EQ(nullptr, LiC_findItem(5, "open"));
    EXPECT_EQ(nullptr, LiC_findItem(5, "last"));
    EXPECT_NE(nullptr, LiC_findItem(5, "kept"));
}

TEST_F(LoaderTest, DisabledPersistenceLoadsNothing)
{
    LiC_disablePersist();
    useFixture("qzb.queues");
    ListHead *lines = load(3, "qzb.queues");
    EXPECT_EQ(lines->forw, reinterpret_cast<ListEntry *>(lines));
    EXPECT_EQ(0, items()->count);
}

TEST_F(LoaderTest, TooLongNameIsAnInternalFailure)
{
    const std::string name(4400, 'n');
    writeFile(conf_ / "qzb.queues", "Begin Queue\nQUEUE_NAME=" + name + "\nEnd Queue\n");
    const std::string text = readFile(conf_ / "qzb.queues");
    ListHead *lines = load(3, "qzb.queues");
    EXPECT_EQ(LIC_PERSIST_INTERNAL, LiC_getPersistFailFlag());
    EXPECT_EQ(text, written(lines));
}

TEST(LoaderConditions, Normalised)
{
    char text[] = "time(8:00-18:00)  \t# comment";
    LiC_normalizeCondition(text);
    EXPECT_STREQ("time(8:00-18:00)", text);
    char empty[] = "";
    LiC_normalizeCondition(empty);
    EXPECT_EQ(0, LiC_isConditionTrue(nullptr, text));
}

} // namespace
