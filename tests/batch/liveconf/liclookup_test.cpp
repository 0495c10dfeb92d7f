// Item look-up and value comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"
#include "liveconf_support.h"

namespace
{

using livetest::writeFile;

// Gives the look-up tests a started engine with four object types, and helpers that turn C strings
// and entry ranges into std::string so that no test has to free them.
class LookupTest : public livetest::EngineTest
{
  protected:
    // The base set-up and start() come before the objects are added. Host and HostGroup share file
    // 2, so loading that file once fills both.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(0, start());
        addObject(1, "UserGroup", 1, "qzb.users");
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(3, "HostGroup", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
    }
    std::string value(int type, const char *name, const char *key)
    {
        // The returned text belongs to the caller. Null, which stands for a missing key as well as
        // an empty value, becomes "<null>".
        char *v = LiC_getItemKeyValue(type, name, key);
        std::string out = v != nullptr ? v : "<null>";
        free(v);
        return out;
    }
    // Finds the entries that make up the key's value. begin and end are both part of the range,
    // and begin stays null if nothing is found.
    LiCItemInfo *range(int type, const char *name, const char *key, LiCItemInfo **end)
    {
        LiCItemInfo *begin = nullptr;
        LiCItem *item = LiC_findItem(type, name);
        EXPECT_NE(nullptr, item) << name;
        EXPECT_EQ(0, LiC_findEntryFromItem(item, key, &begin, end)) << key;
        return begin;
    }
    std::string rangeText(LiCItemInfo *begin, LiCItemInfo *end)
    {
        // LiC_getStringFromItemInfoEntry stops before its second argument, so the entry after the
        // last one is passed; passing end itself would lose the last word.
        char *t = LiC_getStringFromItemInfoEntry(begin, end->forw);
        std::string out = t != nullptr ? t : "<null>";
        free(t);
        return out;
    }
};

TEST_F(LookupTest, HostsByAlias)
{
    writeFile(conf_ / "qzb.hosts", "Begin Host\nHOST_NAME MXJ\nhosta-alias 3\nhostz 1\nEnd Host\n");
    load(2, "qzb.hosts");
    // Stored under the official name; found under either; an unknown host as given.
    EXPECT_NE(nullptr, LiC_findEntryFromHashTbl(2, "hosta"));
    // The pointers are compared, which shows that both names lead to one item and not to two equal
    // ones.
    EXPECT_EQ(LiC_findItem(2, "hosta"), LiC_findItem(2, "hosta-alias"));
    EXPECT_EQ("3", value(2, "hosta-alias", "MXJ"));
    // The key is given in lower case although the title row has MXJ: value look-up ignores case.
    EXPECT_EQ("1", value(2, "hostz", "mxj"));
    EXPECT_EQ('V', LiC_getSectionKind("hosta", 2));
    EXPECT_EQ(0, LiC_getSectionKind("nohost", 2));
    EXPECT_EQ(nullptr, LiC_findItem(2, nullptr));
    // Type 7 was not added in SetUp, so the name alone must not find the host.
    EXPECT_EQ(nullptr, LiC_findItem(7, "hosta"));
}

TEST_F(LookupTest, KeyRanges)
{
    // The queues hold the awkward cases: q1 sets USERS twice, q2 sets it and then repeats it with
    // nothing after the equals sign, and EMPTY has brackets with only a blank inside.
    writeFile(conf_ / "qzb.queues",
              "Begin Queue\nQUEUE_NAME = q1\nUSERS = u1\nPRIORITY = 3\nUSERS = u2 u3\n"
              "FAIRSHARE = USER_SHARES [[u1, 10] [u2, 5]]\nEMPTY = ( )\nEnd Queue\n"
              "Begin Queue\nQUEUE_NAME = q2\nUSERS = u1\nUSERS =\nEnd Queue\n");
    load(3, "qzb.queues");
    LiCItemInfo *end = nullptr;
    LiCItemInfo *begin = range(5, "q1", "users", &end);
    // The later USERS line wins over "u1", even with another key between them.
    EXPECT_EQ("u2 u3", rangeText(begin, end));
    begin = range(5, "q2", "USERS", &end);
    // A later line without a value does not win, so q2 keeps "u1".
    EXPECT_EQ("u1", rangeText(begin, end));
    begin = range(5, "q1", "FAIRSHARE", &end);
    // The range starts behind the word USER_SHARES, while LiC_getItemKeyValue returns the value
    // with that word.
    EXPECT_EQ("[[u1, 10] [u2, 5]]", rangeText(begin, end));
    EXPECT_EQ("USER_SHARES [[u1, 10] [u2, 5]]", value(5, "q1", "FAIRSHARE"));
    // An empty value sets the flag; a missing key does not.
    EXPECT_EQ("<null>", value(5, "q1", "EMPTY"));
    // LiC_emptyValue is shared state that the next look-up sets again, so it must be read right
    // after the call it belongs to.
    EXPECT_EQ(1, LiC_emptyValue);
    EXPECT_EQ("<null>", value(5, "q1", "MISSING"));
    EXPECT_EQ(0, LiC_emptyValue);
    liveConfReq req{};
    req.objectType = 5;
    req.identity = const_cast<char *>("q1");
    EXPECT_EQ(0, LiC_itemExists(&req));
    EXPECT_EQ(0, LiC_keyExistInItem(&req, "PRIORITY"));
    // Unlike the range look-up, which found "users", this test of a key's presence is
    // case-sensitive.
    EXPECT_EQ(-1, LiC_keyExistInItem(&req, "priority"));
    req.identity = const_cast<char *>("q9");
    EXPECT_EQ(-1, LiC_itemExists(&req));
    EXPECT_EQ(-1, LiC_keyExistInItem(&req, "PRIORITY"));
    EXPECT_EQ(-1, LiC_findEntryFromItem(nullptr, "USERS", &begin, &end));
    // begin still pointed at the FAIRSHARE value, so null here shows that a failed search clears
    // it and leaves no stale entry.
    EXPECT_EQ(nullptr, begin);
}

TEST_F(LookupTest, NamesOfTheSections)
{
    std::string text = "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\n";
    // Splitting 25 and 15 names over two sections, with a Host section between them, shows that
    // the list covers all sections of the type and skips the others.
    for (int i = 0; i < 25; i++)
        text += "hg" + std::to_string(i) + " (a)\n";
    text += "End HostGroup\nBegin Host\nHOST_NAME MXJ\nhostq 1\nEnd Host\nBegin HostGroup\n"
            "GROUP_NAME GROUP_MEMBER\n";
    for (int i = 25; i < 40; i++)
        text += "hg" + std::to_string(i) + " (a)\n";
    text += "End HostGroup\n";
    writeFile(conf_ / "qzb.hosts", text);
    load(2, "qzb.hosts");
    int count = -1;
    char **names = LiC_getKeyList4LinesOfObjectSection(3, &count);
    ASSERT_NE(nullptr, names);
    ASSERT_EQ(40, count);
    for (int i = 0; i < count; i++) {
        // The names come in file order across both sections, hg0 to hg39. The caller frees each
        // name and then the array.
        EXPECT_EQ("hg" + std::to_string(i), names[i]);
        free(names[i]);
    }
    free(names);
    // No user group file was loaded, so there are no names to return.
    EXPECT_EQ(nullptr, LiC_getKeyList4LinesOfObjectSection(1, &count));
    EXPECT_EQ(nullptr, LiC_getKeyList4LinesOfObjectSection(3, nullptr));
    EXPECT_NE(nullptr, LiC_getFirstSectionLine(LiC_getLineList(2)));
    // Section names match in any case, and an unknown one gives -1 since 0 is a valid type.
    EXPECT_EQ(3, LiC_getObjectTypeBySection("hostgroup"));
    EXPECT_EQ(-1, LiC_getObjectTypeBySection("Nothing"));
    EXPECT_STREQ("HostGroup", LiC_getSectionName(3));
}

TEST_F(LookupTest, MemberEquality)
{
    writeFile(conf_ / "qzb.hosts", "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\n"
                                   "hg1 (hosta host[1-4] hostb)\nEnd HostGroup\n");
    load(2, "qzb.hosts");
    LiCItemInfo *end = nullptr;
    LiCItemInfo *value = range(3, "hg1", "GROUP_MEMBER", &end);
    // A bracketed value is one entry whose data is a list of its own, so the cast below is valid
    // only when isList is set.
    ASSERT_TRUE(value->isList);
    auto *members = static_cast<ListHead *>(value->data);
    const char *attr = LiC_getAttrKey(3, "GROUP_MEMBER");
    ASSERT_STREQ("GROUP_MEMBER@HostGroup", attr);
    // The key is copied so that the comparisons below do not depend on the returned buffer.
    const std::string attrKey(attr);
    // A loose entry that is in no list, used as the value to search for; the test has to free it.
    LiCItemInfo *probe = LiC_putTempItemEntry(LIC_TOK_WORD, "host", nullptr);
    // "host" with its range is not the plain host.
    EXPECT_EQ(nullptr, LiC_itemInfoListExist(attrKey.c_str(), LIC_FIRST(LiCItemInfo, members),
                                             LIC_END(LiCItemInfo, members), probe));
    // The entry owns its text, so the old text is freed and a heap copy takes its place, which
    // LiC_freeItemInfoEntry can release later.
    free(probe->data);
    probe->data = strdup("hostb");
    EXPECT_NE(nullptr, LiC_itemInfoListExist(attrKey.c_str(), LIC_FIRST(LiCItemInfo, members),
                                             LIC_END(LiCItemInfo, members), probe));
    // An empty range finds nothing, although the probe now holds a member's name.
    EXPECT_EQ(nullptr, LiC_itemInfoListExist(attrKey.c_str(), nullptr, nullptr, probe));
    LiC_freeItemInfoEntry(probe);
}

// A compare function returns 1 for equal values, the reverse of LiC_attrValueEqual, which returns
// 0 for them.
int sameNoCase(const char *a, const char *b)
{
    return strcasecmp(a, b) == 0 ? 1 : 0;
}

TEST_F(LookupTest, CompareFunctionsAndShareLists)
{
    // The function is tied to one key of one object type. The next two calls lack a key or a
    // function and must not disturb this entry.
    LiC_registerAttrCmpFunc(3, "GROUP_MEMBER", sameNoCase);
    LiC_registerAttrCmpFunc(3, nullptr, sameNoCase);
    LiC_registerAttrCmpFunc(3, "OTHER", nullptr);
    EXPECT_EQ(0, LiC_attrValueEqual("GROUP_MEMBER@HostGroup", "HostA", "hosta"));
    // GROUP_NAME has no function of its own, so the plain comparison applies and the difference in
    // case counts.
    EXPECT_EQ(-1, LiC_attrValueEqual("GROUP_NAME@HostGroup", "HostA", "hosta"));
    EXPECT_EQ(0, LiC_attrValueEqual(nullptr, "x", "x"));
    EXPECT_EQ(nullptr, LiC_getAttrKey(7, "KEY"));
    // A type without a section name still gives a key, with nothing after the "@", while type 7
    // gives null.
    EXPECT_STREQ("KEY@", LiC_getAttrKey(15, "KEY"));

    LiCSection sec{};
    sec.kind = 'H';
    // Shares are compared by name only: "[u1, 10]" equals "[ u1 ,5 ]" despite the different
    // numbers and blanks. The name must match whole, so u1 and u12 differ.
    struct Case {
        const char *a, *b;
        int equal;
    } cases[] = {
        {"[u1, 10]", "[ u1 ,5 ]", 0},
        {"[u1,10]", "[u12,10]", -1},
        {"(a b)", "(a\tb)", 0},
        {"(a b)", "(a c)", -1},
    };
    for (const Case &c : cases) {
        // LiC_createBracketValue takes writable text, so each literal is copied into a string
        // first.
        std::string a(c.a), b(c.b);
        ListHead *la = LiC_createBracketValue(&sec, a.data());
        ListHead *lb = LiC_createBracketValue(&sec, b.data());
        EXPECT_EQ(c.equal, LiC_listStringsEqual(la, lb)) << c.a << " " << c.b;
        LiC_freeItemInfoList(la);
        LiC_freeItemInfoList(lb);
    }
    // Two missing lists count as equal.
    EXPECT_EQ(0, LiC_listStringsEqual(nullptr, nullptr));
    // These tests answer 0 for yes and -1 for no, so the result cannot be used directly as a
    // condition.
    EXPECT_EQ(0, LiC_isNameKey("QUEUE_NAME"));
    EXPECT_EQ(-1, LiC_isNameKey("USERS"));
    EXPECT_EQ(-1, LiC_isNameKey(nullptr));
    EXPECT_EQ(0, LiC_isValueEntry(nullptr));
}

} // namespace
