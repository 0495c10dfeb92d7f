// Line classification and the value tokenizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/liveconf/lictoken.h"
#include "liveconf_support.h"

namespace
{

// "kind:text" per entry; a sub-list as "kind{...}"; a title as "kind[title]:text".
std::string shape(ListHead *list)
{
    // Entries are joined by one blank and white space is kept as text, so "1:  " is an entry of
    // one blank followed by the joining blank. Expected strings must be counted with that in mind.
    std::string out;
    for (auto *e = LIC_FIRST(LiCItemInfo, list); e != LIC_END(LiCItemInfo, list); e = e->forw) {
        if (!out.empty())
            out += " ";
        out += std::to_string(e->type);
        if (e->title != nullptr)
            out += std::string("[") + e->title + "]";
        // isList decides what data points to: another list, written by recursion, or text, where
        // null is shown as empty.
        if (e->isList)
            out += "{" + shape(static_cast<ListHead *>(e->data)) + "}";
        else
            out += ":" + std::string(e->data != nullptr ? static_cast<char *>(e->data) : "");
    }
    return out;
}

// Owns a section for one test and frees its name and titles at the end. It must not be copied, as
// both copies would free the same memory.
struct Section {
    LiCSection s{};
    // Kind 'V' has a title line and rows below it, kind 'H' has KEY = value lines. Without titles
    // the title list stays null, as horizontal sections need none.
    Section(char kind, const char *titles)
    {
        s.kind = kind;
        s.name = strdup("Test");
        if (titles != nullptr) {
            // The title parser takes a writable buffer, so it works on a copy.
            std::string t(titles);
            EXPECT_EQ(0, LiC_createSectionTitleList(t.data(), &s));
        }
    }
    ~Section()
    {
        LiC_freeItemInfoList(s.titleList);
        free(s.name);
    }
};

// Keeps the list of the latest tokenizing in list_, so a test can inspect it after fill() and need
// not free it.
class TokenizerTest : public livetest::EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The classifier remembers what it saw on earlier lines, so each test must start it
        // afresh.
        LiC_resetClassifier();
    }
    void TearDown() override
    {
        LiC_freeItemInfoList(list_);
        EngineTest::TearDown();
    }
    // Each call starts with an empty list, and the text is copied because the tokenizer takes a
    // writable buffer. The result is 0 for success, 1 when a row does not match its titles and -1
    // when the text cannot be split. If name is given, it receives the item's name.
    int fill(const std::string &text, LiCSection *section, int nested = 0, char *name = nullptr)
    {
        LiC_freeItemInfoList(list_);
        list_ = listCreate("itemInfoList");
        std::string copy(text);
        return LiC_fillListWithOneItem(copy.data(), list_, section, nested, name);
    }
    // Null until the first fill(); freeing it is still fine in tests that do not call fill().
    ListHead *list_ = nullptr;
};

// The order of the cases matters. After a Begin line, the first line that is neither blank nor
// comment decides: with "=" it is 5, without it is the title line, 4, and the lines below are 5.
// "endless" shows that End must be a whole word.
TEST_F(TokenizerTest, LineKinds)
{
    struct Case {
        const char *text;
        int kind;
    } cases[] = {
        {"  # word\n", 0},
        {"\t\\ \n", 1},
        {"\n", 1},
        {"Begin Queue\n", 3},
        {"QUEUE_NAME = a\n", 5}, // after Begin: a horizontal section
        {"END Queue\n", 6},
        {"Begin Host\n", 3},
        {"# between\n", 0},
        {"HOST_NAME MXJ # a=b\n", 4}, // the comment does not count
        {"hosta 2\n", 5},
        {"endless 1\n", 5},
        {"\\#x\n", 0},
    };
    for (const Case &c : cases) {
        std::string t(c.text);
        EXPECT_EQ(c.kind, LiC_classifyLine(t.data())) << c.text;
    }
}

// A backslash continues the line only if nothing but blanks follow it and it is not inside a
// comment.
TEST_F(TokenizerTest, ContinuedLines)
{
    EXPECT_NE(nullptr, LiC_isContinuedLine("a = b \\  "));
    EXPECT_NE(nullptr, LiC_isContinuedLine("a \\\t"));
    EXPECT_EQ(nullptr, LiC_isContinuedLine("a = b \\ # c"));
    EXPECT_EQ(nullptr, LiC_isContinuedLine("a # \\"));
    EXPECT_EQ(nullptr, LiC_isContinuedLine("a \\ b"));
    EXPECT_EQ(nullptr, LiC_isContinuedLine(""));
    EXPECT_EQ(nullptr, LiC_isContinuedLine(nullptr));
}

TEST_F(TokenizerTest, VerticalRowWithAGroup)
{
    Section sec('V', "HOST_NAME MXJ\n");
    EXPECT_EQ(2, sec.s.titleCount);
    char name[LIC_NAME_SIZE] = {0};
    ASSERT_EQ(0, fill("hostA  (a b)\n", &sec.s, 0, name));
    // Values carry the title of their column. The group is one value of MXJ whose sub-list holds
    // the brackets, members and blanks.
    EXPECT_EQ("11[HOST_NAME]:hostA 1:   11[MXJ]{5:( 9:a 1:  9:b 5:)} 6:\n", shape(list_));
    EXPECT_STREQ("hostA", name);
    // A third value has no column; a row short of values is a format error too.
    EXPECT_EQ(1, fill("hostA  (a b) c\n", &sec.s));
    EXPECT_EQ(1, fill("hostA\n", &sec.s));
    // A word directly followed by a group counts once.
    ASSERT_EQ(0, fill("host[1-4] 3\n", &sec.s));
    // Both entries belong to HOST_NAME, so 3 falls to MXJ. Counted as two values, they would push
    // 3 into a third column and make the row a format error.
    EXPECT_EQ("11[HOST_NAME]:host 11[HOST_NAME]{5:[ 9:1-4 5:]} 1:  11[MXJ]:3 6:\n", shape(list_));
}

TEST_F(TokenizerTest, HorizontalKeysAndContinuation)
{
    Section sec('H', nullptr);
    char name[LIC_NAME_SIZE] = {0};
    ASSERT_EQ(0, fill("QUEUE_NAME = normal \\\nPRIORITY=3\n", &sec.s, 0, name));
    // PRIORITY is an 11 here, like normal, and not a 10 as a key would be: the backslash makes the
    // second line part of the first key's value.
    EXPECT_EQ("10:QUEUE_NAME 1:  8:= 1:  11:normal 1:  3:\\ 6:\n 11:PRIORITY 8:= 11:3 6:\n",
              shape(list_));
    // In a horizontal section the name is the value of QUEUE_NAME, not the first word.
    EXPECT_STREQ("normal", name);
    // Without a continuation the next line starts with a key.
    ASSERT_EQ(0, fill("A=1\nB = (x y) # c\n", &sec.s));
    EXPECT_EQ("10:A 8:= 11:1 6:\n 10:B 1:  8:= 1:  11{5:( 9:x 1:  9:y 5:)} 1:  4:# c 6:\n",
              shape(list_));
}

// A call that fails must leave the list as it found it, so that callers can go on using it.
TEST_F(TokenizerTest, FailuresLeaveNothingBehind)
{
    Section sec('H', nullptr);
    struct Case {
        const char *text;
        int result;
    } cases[] = {
        {"A = ((a)\n", -1},  // unbalanced
        {"A = b # end", -1}, // a comment without a line end
        {"A = [a] (b (c))\n", 0},
        {"A = [a (b]\n", -1}, // only the same bracket nests: the inner group is unclosed
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, fill(c.text, &sec.s)) << c.text;
        if (c.result != 0) {
            // An empty list is a ring whose head points to itself; the cast is needed because head
            // and entries have different types.
            EXPECT_EQ(list_->forw, reinterpret_cast<ListEntry *>(list_)) << c.text;
        }
    }
    // Entries already on the list stay; only the failed call's are taken off.
    LiC_freeItemInfoList(list_);
    list_ = listCreate("itemInfoList");
    std::string good("A=1\n"), bad("B=(x\n");
    ASSERT_EQ(0, LiC_fillListWithOneItem(good.data(), list_, &sec.s, 0, nullptr));
    EXPECT_EQ(-1, LiC_fillListWithOneItem(bad.data(), list_, &sec.s, 0, nullptr));
    EXPECT_EQ("10:A 8:= 11:1 6:\n", shape(list_));
}

// LIC_NAME_SIZE characters leave no room for the terminating zero. The name is not cut short,
// which could make it match another item; the call fails and sets the persist flag.
TEST_F(TokenizerTest, LongNameIsAnInternalFailure)
{
    Section sec('H', nullptr);
    char name[LIC_NAME_SIZE] = {0};
    EXPECT_EQ(-1, fill("QUEUE_NAME=" + std::string(LIC_NAME_SIZE, 'q') + "\n", &sec.s, 0, name));
    EXPECT_EQ(LIC_PERSIST_INTERNAL, LiC_getPersistFailFlag());
}

// Leading blanks, the final blank, the backslash and the newline are dropped and brackets are put
// around the rest, while the three blanks between a and b are kept.
TEST_F(TokenizerTest, BracketValues)
{
    Section sec('H', nullptr);
    std::string text = "  a   b \\\n";
    ListHead *v = LiC_createBracketValue(&sec.s, text.data());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("5:( 9:a 1:    9:b 5:)", shape(v));
    LiC_freeItemInfoList(v);
    int len = 0;
    // The brackets and outer blanks are skipped, and the length comes back separately, so the
    // result must be read by length and not as a terminated string. A value with nothing inside
    // gives null.
    const char *p = LiC_trimValue(" ( a b ) ", &len);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("a b", std::string(p, static_cast<size_t>(len)));
    EXPECT_EQ(nullptr, LiC_trimValue(" ( ) ", &len));
    EXPECT_EQ(nullptr, LiC_trimValue("", &len));
}

TEST_F(TokenizerTest, TitlesByIndex)
{
    // A tab and blanks both separate titles, and the comment is not counted as one.
    Section sec('V', "GROUP_NAME\tGROUP_MEMBER  # c\n");
    EXPECT_EQ(2, sec.s.titleCount);
    EXPECT_STREQ("GROUP_MEMBER", LiC_getTitleByIndex(sec.s.titleList, 1));
    EXPECT_EQ(nullptr, LiC_getTitleByIndex(sec.s.titleList, 2));
    EXPECT_EQ(nullptr, LiC_getTitleByIndex(sec.s.titleList, -1));
    EXPECT_EQ(-1, LiC_countTitles(nullptr));
}

// A row with an empty value is skipped, so three keys give two columns. The same keys take two
// forms: a vertical section gets a bracketed group and a title line, a horizontal one gets plain
// values and KEY=value lines.
TEST_F(TokenizerTest, ItemsFromKeyLists)
{
    LiCKeyRow rows[] = {{const_cast<char *>("GROUP_NAME"), const_cast<char *>("hg9"), 0},
                        {const_cast<char *>("SKIPPED"), const_cast<char *>(""), 0},
                        {const_cast<char *>("GROUP_MEMBER"), const_cast<char *>("a b"), 0},
                        {nullptr, nullptr, 0}};
    Section v('V', nullptr);
    char *title = nullptr;
    ListHead *row = LiC_createItemInfoFromKeyList(rows, &v.s, &title);
    ASSERT_NE(nullptr, row);
    EXPECT_STREQ("GROUP_NAME\tGROUP_MEMBER\n", title);
    // The section's title count is set by the call, so it matches the new title line.
    EXPECT_EQ(2, v.s.titleCount);
    EXPECT_EQ("11[GROUP_NAME]:hg9 1:\t 11[GROUP_MEMBER]{5:( 9:a 1:  9:b 5:)} 1:\t 6:\n",
              shape(row));
    free(title);
    LiC_freeItemInfoList(row);

    Section h('H', nullptr);
    // title still holds the pointer freed above, so the null check below shows that the call
    // clears it for a horizontal section.
    row = LiC_createItemInfoFromKeyList(rows, &h.s, &title);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(nullptr, title);
    EXPECT_EQ("10:GROUP_NAME 8:= 11:hg9 6:\n 10:GROUP_MEMBER 8:= 11:a 1:  11:b 6:\n", shape(row));
    LiC_freeItemInfoList(row);

    // If no key has a value there is nothing to build, and the result is null, as it is for a null
    // list.
    LiCKeyRow none[] = {{const_cast<char *>("A"), nullptr, 0}, {nullptr, nullptr, 0}};
    EXPECT_EQ(nullptr, LiC_createItemInfoFromKeyList(none, &v.s, &title));
    EXPECT_EQ(nullptr, LiC_createItemInfoFromKeyList(nullptr, &v.s, &title));
}

} // namespace
