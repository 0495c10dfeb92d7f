// Value-list editing, new rows and keys with their defaults, key updates and member removal:
// each as an input file and the file the edited model writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/liveconf/licedit.h"
#include "batch/liveconf/liclookup.h"
#include "batch/liveconf/lictoken.h"
#include "liveconf_support.h"

namespace
{

using livetest::writeFile;

// Edits parsed configuration in memory and compares the text written from it, character by
// character, with a whole expected file. SetUp starts the engine and registers the object types,
// file() writes and loads an input, item() finds the entry to edit, and written() turns the same
// line list back into text. Tests that run a table reset the engine and call SetUp again for each
// case, since an edit changes the loaded model. The primitives at the end work on value lists
// built by hand, which the test has to free itself.
class EditTest : public livetest::EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(0, start());
        addObject(1, "UserGroup", 1, "qzb.users");
        addObject(2, "Host", 2, "qzb.hosts");
        addObject(3, "HostGroup", 2, "qzb.hosts");
        addObject(5, "Queue", 3, "qzb.queues");
        addObject(6, "Limit", 4, "qzb.resources");
    }
    // The file id must be the one SetUp gave the type: 1 for users, 2 for hosts, 3 for queues and
    // 4 for resources. The returned list is the live model, so text written from it after an edit
    // shows that edit.
    ListHead *file(int fileId, const char *name, const std::string &text)
    {
        writeFile(conf_ / name, text);
        return load(fileId, name);
    }
    LiCItem *item(int type, const char *name)
    {
        LiCItem *i = LiC_findItem(type, name);
        // EXPECT, because a fatal ASSERT can't be used in a function that returns a value. A
        // missing item is therefore reported and null goes back to the caller, which may then
        // crash on it.
        EXPECT_NE(nullptr, i) << name;
        return i;
    }
};

// Holds the two layouts that are easy to break: USERS runs over a continuation line with two
// values and then one, and the FAIRSHARE list is joined to its word without a blank.
const std::string kQueue = "Begin Queue\nQUEUE_NAME = q\nUSERS = u1 u2 \\\n        u3\n"
                           "FAIRSHARE = USER_SHARES[[u1, 10] [u2, 5]]\nPRIORITY = 3\nEnd Queue\n";

TEST_F(EditTest, UpdateHorizontalKeys)
{
    // With "a b c d" the first line keeps its two places, and c and d both go to the continuation
    // line under the old indent. An added key is written as NICE=5 without blanks around the sign,
    // and emptying a key that is not there changes nothing.
    struct Case {
        const char *key, *value, *expected;
    } cases[] = {
        // An empty value takes the key's lines out.
        {"USERS", "",
         "Begin Queue\nQUEUE_NAME = q\nFAIRSHARE = USER_SHARES[[u1, 10] [u2, 5]]\nPRIORITY = 3\n"
         "End Queue\n"},
        // The new values keep the old line breaking and indent.
        {"USERS", "a b c d",
         "Begin Queue\nQUEUE_NAME = q\nUSERS = a b \\\n        c d\n"
         "FAIRSHARE = USER_SHARES[[u1, 10] [u2, 5]]\nPRIORITY = 3\nEnd Queue\n"},
        // The share list is replaced; the word stays joined to it.
        {"FAIRSHARE", "[u3, 1]",
         "Begin Queue\nQUEUE_NAME = q\nUSERS = u1 u2 \\\n        u3\n"
         "FAIRSHARE = USER_SHARES[[u3, 1]]\nPRIORITY = 3\nEnd Queue\n"},
        // A key the item lacks is added as a line of its own.
        {"NICE", "5",
         "Begin Queue\nQUEUE_NAME = q\nUSERS = u1 u2 \\\n        u3\n"
         "FAIRSHARE = USER_SHARES[[u1, 10] [u2, 5]]\nPRIORITY = 3\nNICE=5\nEnd Queue\n"},
        {"NICE", "", kQueue.c_str()},
    };
    for (const Case &c : cases) {
        // A fresh engine and a fresh load of kQueue, so no case sees the edit of another.
        LiC_contextReset_();
        SetUp();
        ListHead *lines = file(3, "qzb.queues", kQueue);
        EXPECT_EQ(0, LiC_updateOneKeyInItem(item(5, "q"), c.key, c.value)) << c.key;
        EXPECT_EQ(c.expected, written(lines)) << c.key << "=" << c.value;
    }
}

TEST_F(EditTest, UpdateLimitAndNewShareKey)
{
    ListHead *limits = file(4, "qzb.resources", "Begin Limit\nNAME = l1\nUSERS = u1\nEnd Limit\n");
    // A limit keeps the emptied key with "-" as its value, where a queue would lose the whole
    // line.
    EXPECT_EQ(0, LiC_updateOneKeyInItem(item(6, "l1"), "USERS", ""));
    EXPECT_EQ("Begin Limit\nNAME = l1\nUSERS = -\nEnd Limit\n", written(limits));
    ListHead *queues = file(3, "qzb.queues", "Begin Queue\nQUEUE_NAME=q\nEnd Queue\n");
    // The caller passes the bare share list; the USER_SHARES[...] around it is added when the key
    // is new, just as it is kept when the key exists.
    EXPECT_EQ(0, LiC_updateOneKeyInItem(item(5, "q"), "FAIRSHARE", "[u1, 1]"));
    EXPECT_EQ("Begin Queue\nQUEUE_NAME=q\nFAIRSHARE=USER_SHARES[[u1, 1]]\nEnd Queue\n",
              written(queues));
}

// Here values are found by their column under the title line, so an emptied cell needs a
// placeholder, or the cells after it would move to the wrong title.
const std::string kHosts = "Begin Host\nHOST_NAME MXJ r1m\nhosta 2 ()\nhostb 4 3.5\n\nEnd Host\n";

TEST_F(EditTest, UpdateVerticalColumns)
{
    ListHead *lines = file(2, "qzb.hosts", kHosts);
    // The emptied MXJ cell becomes "-".
    EXPECT_EQ(0, LiC_updateOneKeyInItem(item(2, "hosta"), "MXJ", ""));
    // Two values in one cell are put in brackets, "(1.0 2.0)", so that they still fill a single
    // column.
    EXPECT_EQ(0, LiC_updateOneKeyInItem(item(2, "hostb"), "r1m", "1.0 2.0"));
    // A new column: the edited row takes the value, the others the section's default.
    EXPECT_EQ(0, LiC_updateOneKeyInItem(item(2, "hosta"), "swp", "5"));
    EXPECT_EQ(
        "Begin Host\nHOST_NAME MXJ r1m\tswp\nhosta - ()\t5\nhostb 4 (1.0 2.0)\t()\n\nEnd Host\n",
        written(lines));
    // Three titles were read and swp makes four; the count has to grow with the title line.
    EXPECT_EQ(4, item(2, "hosta")->section->titleCount);
}

TEST_F(EditTest, NewRowsTakeDefaults)
{
    ListHead *lines = file(1, "qzb.users",
                           "Begin UserGroup\nGROUP_NAME GROUP_MEMBER USER_SHARES GROUP_ADMIN\n"
                           "ug1 (a) () ()\n# last comment\n\nEnd UserGroup\n");
    LiCSection *section = item(1, "ug1")->section;
    // The row goes below the last comment but above the blank line that ends the section. Its name
    // cell holds "-" for now: the name in the key is not written into the row, so the caller sets
    // GROUP_NAME separately.
    LiCItem *row = LiC_CreateEmptyItemInSection(section, "ug2@UserGroup");
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(2, section->itemCount);
    EXPECT_EQ("Begin UserGroup\nGROUP_NAME GROUP_MEMBER USER_SHARES GROUP_ADMIN\nug1 (a) () ()\n"
              "# last comment\n-\t-\t()\t()\n\nEnd UserGroup\n",
              written(lines));
    // The same key again: the row starts over in place.
    EXPECT_EQ(0, LiC_updateOneKeyInItem(row, "GROUP_NAME", "ug2"));
    // The row is found again by its key, so the count stays at 2 and no second ug2 appears.
    ASSERT_NE(nullptr, LiC_CreateEmptyItemInSection(section, "ug2@UserGroup"));
    EXPECT_EQ(2, section->itemCount);
    EXPECT_EQ(nullptr, LiC_CreateEmptyItemInSection(nullptr, "x"));

    // A section built by hand with just the fields set here. The name points at a literal, so the
    // section must not be passed to anything that would free it.
    LiCSection host{};
    host.kind = 'V';
    host.name = const_cast<char *>("Host");
    std::string titles = "HOST_NAME model type server mem\n";
    ASSERT_EQ(0, LiC_createSectionTitleList(titles.data(), &host));
    struct Case {
        const char *key, *text;
    } defaults[] = {
        {"HOST_NAME", "()"}, {"model", "!"}, {"type", "!"}, {"server", "1"}, {"mem", "()"}};
    LiCSection group{};
    group.kind = 'V';
    group.name = const_cast<char *>("UserGroup");
    for (const Case &c : defaults) {
        // Starts with a value, which the default has to replace.
        LiCItemInfo *cell = LiC_putTempItemEntry(LIC_TOK_VALUE, "old", nullptr);
        ASSERT_EQ(0, LiC_set2DefaultValue(&host, cell, c.key));
        std::string shown = cell->isList ? "()" : static_cast<char *>(cell->data);
        EXPECT_EQ(c.text, shown) << c.key;
        // The same cell is used again on purpose. For HOST_NAME it goes from the list of a Host to
        // the plain "-" of a UserGroup, so the change from list to word is covered too.
        ASSERT_EQ(0, LiC_set2DefaultValue(&group, cell, c.key));
        shown = cell->isList ? "()" : static_cast<char *>(cell->data);
        // The section makes a difference for HOST_NAME alone, which falls back to "-"; model,
        // type, server and mem get the same default in both.
        EXPECT_EQ(strcmp(c.key, "model") == 0 || strcmp(c.key, "type") == 0 ? "!"
                  : strcmp(c.key, "server") == 0                            ? "1"
                  : strcmp(c.key, "mem") == 0                               ? "()"
                                                                            : "-",
                  shown)
            << c.key;
        LiC_freeItemInfoEntry(cell);
    }
    // The title list is the one part of the hand-built sections that was allocated, so it is freed
    // separately.
    LiC_freeItemInfoList(host.titleList);
}

TEST_F(EditTest, RemoveMembers)
{
    // What remains depends on the layout: a group row that loses its last member shows "-", a
    // queue key that loses its last user goes with its line, and a share list stays as
    // "USER_SHARES[]". Shares are matched by user, so "[u1, 3]" takes out "[u1, 10]".
    struct Case {
        int type;
        const char *name, *key, *values, *file, *expected;
    } cases[] = {
        {3, "hg1", "GROUP_MEMBER", "b",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b c)\nEnd HostGroup\n",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a c)\nEnd HostGroup\n"},
        {3, "hg1", "GROUP_MEMBER", "a",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a)\nEnd HostGroup\n",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 -\nEnd HostGroup\n"},
        {3, "hg1", "GROUP_MEMBER", "zz",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b)\nEnd HostGroup\n",
         "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (a b)\nEnd HostGroup\n"},
        // A member alone on a continuation line takes the line with it, and the blank that set
        // the continuation mark off.
        {5, "q", "USERS", "u3", kQueue.c_str(),
         "Begin Queue\nQUEUE_NAME = q\nUSERS = u1 u2\n"
         "FAIRSHARE = USER_SHARES[[u1, 10] [u2, 5]]\nPRIORITY = 3\nEnd Queue\n"},
        {5, "q", "USERS", "u1",
         "Begin Queue\nQUEUE_NAME = q\nUSERS = u1\nPRIORITY = 3\nEnd Queue\n",
         "Begin Queue\nQUEUE_NAME = q\nPRIORITY = 3\nEnd Queue\n"},
        {5, "q", "FAIRSHARE", "[u1, 3]",
         "Begin Queue\nQUEUE_NAME = q\nFAIRSHARE = USER_SHARES[[u1, 10]]\nEnd Queue\n",
         "Begin Queue\nQUEUE_NAME = q\nFAIRSHARE = USER_SHARES[]\nEnd Queue\n"},
        {5, "q", "ADMINS", "x", "Begin Queue\nQUEUE_NAME = q\nEnd Queue\n",
         "Begin Queue\nQUEUE_NAME = q\nEnd Queue\n"},
    };
    for (const Case &c : cases) {
        LiC_contextReset_();
        SetUp();
        const int fileId = c.type == 5 ? 3 : 2;
        ListHead *lines = file(fileId, c.type == 5 ? "qzb.queues" : "qzb.hosts", c.file);
        const std::string attr = LiC_getAttrKey(c.type, c.key);
        // The result is 0 even if the member or the whole key is absent, so it doesn't tell
        // whether anything was removed.
        EXPECT_EQ(0, LiC_rmOneKeyInItem(item(c.type, c.name), attr.c_str(), c.key, c.values))
            << c.values;
        EXPECT_EQ(c.expected, written(lines)) << c.key << " -" << c.values;
    }
}

TEST_F(EditTest, PrimitivesOnValues)
{
    LiCSection sec{};
    sec.kind = 'H';
    // The answers read the other way round from a truth value: 0 means empty and -1 means not
    // empty. A lone "-" in brackets and "!" both count as empty.
    struct Case {
        const char *text;
        int empty;
    } empties[] = {{"()", 0}, {"( - )", 0}, {"!", 0}, {"", 0}, {"(a)", -1}, {"word", -1}};
    for (const Case &c : empties) {
        std::string t(c.text);
        LiCItemInfo *e = LiC_putTempItemEntry(LIC_TOK_VALUE, nullptr, nullptr);
        ListHead *v = LiC_createBracketValue(&sec, t.data());
        ASSERT_NE(nullptr, v);
        // The entry takes over whatever it is given. A bracketed text hands it the parsed list;
        // for the others it gets a string of its own and the unused list is freed at once.
        if (c.text[0] == '(') {
            e->data = v;
            e->isList = 1;
        } else {
            e->data = strdup(c.text);
            LiC_freeItemInfoList(v);
        }
        EXPECT_EQ(c.empty, LiC_isEmptyValue(e)) << c.text;
        LiC_freeItemInfoEntry(e);
    }
    std::string range = "host[1-4]", shares = "[[u1,1] [u2,2]]";
    ListHead *r = LiC_createBracketValue(&sec, range.data());
    ListHead *s = LiC_createBracketValue(&sec, shares.data());
    // Both nodes are reached by counting steps from the front, so a change in how values are split
    // into entries would make these point elsewhere.
    LiCItemInfo *rangeGroup = LIC_FIRST(LiCItemInfo, r)->forw->forw;
    LiCItemInfo *shareList = LIC_FIRST(LiCItemInfo, s)->forw;
    // 0 means yes here as well. The bracket of "host[1-4]" is part of a host name, while the one
    // under FAIRSHARE encloses shares.
    EXPECT_EQ(-1, LiC_isBracketValue("GROUP_MEMBER", rangeGroup));
    EXPECT_EQ(0, LiC_isBracketValue("FAIRSHARE", shareList));
    EXPECT_EQ(-1, LiC_isBracketValue("FAIRSHARE", nullptr));
    LiC_freeItemInfoList(r);
    LiC_freeItemInfoList(s);

    // Members into "(a b c)" with three or four a line, and into "()".
    struct Insert {
        // The number called popular is how many words a line should hold. With 3, "a b c" is full
        // and d starts a continuation line; with 4 it still fits; in an empty list it stands
        // without a blank on either side.
        const char *list;
        int popular;
        const char *expected;
    } inserts[] = {{"a b c", 3, "(a b c \\\n  d)"}, {"a b c", 4, "(a b c d)"}, {"", 3, "(d)"}};
    for (const Insert &c : inserts) {
        std::string t(c.list);
        ListHead *l = LiC_createBracketValue(&sec, t.data());
        LiCItemInfo *added = LiC_putTempItemEntry(LIC_TOK_WORD, "d", nullptr);
        // The new entry goes between the opening and the closing bracket, the first and last
        // nodes. From then on the list owns it, so freeing the list is enough.
        ASSERT_EQ(0,
                  LiC_insertMember(l, LIC_FIRST(LiCItemInfo, l),
                                   reinterpret_cast<LiCItemInfo *>(l->back), c.popular, 2, added));
        char *text = LiC_getStringFromItemInfoList(l);
        EXPECT_STREQ(c.expected, text) << c.list;
        free(text);
        LiC_freeItemInfoList(l);
    }

    // A single value of a row becomes a list holding it, with the column title moved up.
    ListHead *row = listCreate("row");
    // Made directly in the row, unlike the entries above that were created without a list, so it
    // goes when the row is freed.
    LiCItemInfo *value = LiC_putTempItemEntry(LIC_TOK_VALUE, "user1", row);
    value->title = strdup("GROUP_MEMBER");
    LiC_putTempItemEntry(LIC_TOK_NEWLINE, "\n", row);
    // The first and last value of the range are the same node, so exactly one value is wrapped.
    LiCItemInfo *multi = LiC_createMuliValueList(row, value, value);
    ASSERT_NE(nullptr, multi);
    EXPECT_STREQ("GROUP_MEMBER", multi->title);
    // The title has to move, not be copied: the column now belongs to the list, and the value
    // inside is a plain word.
    EXPECT_EQ(nullptr, value->title);
    EXPECT_EQ(LIC_TOK_WORD, value->type);
    char *text = LiC_getStringFromItemInfoList(row);
    EXPECT_STREQ("(user1)\n", text);
    free(text);
    LiC_removeDashValues(row);
    LiC_freeItemInfoList(row);
    char chars[] = "a~b~c";
    // The character is replaced by a blank in place, which is why the text is a writable array.
    EXPECT_EQ(0, LiC_replaceChar(chars, '~'));
    EXPECT_STREQ("a b c", chars);
}

} // namespace
