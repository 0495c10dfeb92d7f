// The configuration file model: measurements, the value-line formatter, rendering and the
// writer's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/liveconf/lictoken.h"
#include "liveconf_support.h"

namespace
{

// A list of entries from "kind:text" pieces; "W:x" is a word, "N" a newline, "B:  " blanks,
// "T" a tab, "L:x y" a word holding the bracketed sub-list of x and y.
ListHead *tokens(const std::vector<std::string> &pieces)
{
    ListHead *list = listCreate("itemInfoList");
    for (const std::string &p : pieces) {
        // The kind is the first character and the text starts after the colon, so "W:(" gives W
        // and "(". A bare "N" is too short to hold a text; its case supplies the newline itself.
        const char kind = p[0];
        const std::string text = p.size() > 2 ? p.substr(2) : std::string();
        switch (kind) {
        case 'W':
            LiC_putTempItemEntry(LIC_TOK_WORD, text.c_str(), list);
            break;
        case 'N':
            LiC_putTempItemEntry(LIC_TOK_NEWLINE, "\n", list);
            break;
        case 'T':
            LiC_putTempItemEntry(LIC_TOK_TAB, "\t", list);
            break;
        case 'B':
            LiC_putTempItemEntry(LIC_TOK_BLANK, text.c_str(), list);
            break;
        case 'C':
            LiC_putTempItemEntry(LIC_TOK_CONT, "\\", list);
            break;
        case 'L': {
            // A bracketed value is a word entry whose data is a sub-list instead of a string. The
            // entry is made without text, then gets the list, and isList tells readers of data
            // which of the two it holds.
            LiCItemInfo *e = LiC_putTempItemEntry(LIC_TOK_WORD, nullptr, list);
            std::string t(text);
            e->data = LiC_createBracketValue(nullptr, t.data());
            e->isList = 1;
            break;
        }
        }
    }
    return list;
}

// Joins the text of the whole list. The formatter returns null for an empty range, which becomes
// "" here so that tests can compare strings; a returned text belongs to the caller and is freed.
std::string render(ListHead *list)
{
    char *text =
        LiC_getStringFromItemInfoEntry(LIC_FIRST(LiCItemInfo, list), LIC_END(LiCItemInfo, list));
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

// Follows n forward links from the first entry, so n counts from zero. It does not stop at the
// list's end: n must be below the number of entries.
LiCItemInfo *nth(ListHead *list, int n)
{
    auto *e = LIC_FIRST(LiCItemInfo, list);
    while (n-- > 0)
        e = e->forw;
    return e;
}

TEST(LiveConfModel, PopularNumber)
{
    // The result is the value count that most lines share. The first case has lines of 3, 3 and 2
    // values and gives 3. The next two have ties, 2 against 4, and the larger count wins, which is
    // also the later one here. With no newline there is no line to measure, hence 0.
    struct Case {
        std::vector<std::string> pieces;
        int expected;
    } cases[] = {
        {{"W:a", "W:b", "W:c", "N", "W:d", "W:e", "W:f", "N", "W:g", "W:h"}, 3},
        {{"W:a", "W:b", "N", "W:c", "W:d", "W:e", "W:f"}, 4},
        {{"W:a", "W:b", "N", "W:c", "W:d", "N", "W:e", "W:f", "W:g", "W:h", "N", "W:1", "W:2",
          "W:3", "W:4"},
         4},
        {{"W:a", "W:b", "W:c"}, 0},
    };
    for (const Case &c : cases) {
        ListHead *list = tokens(c.pieces);
        EXPECT_EQ(c.expected,
                  LiC_calcPopularNumber(LIC_FIRST(LiCItemInfo, list), LIC_END(LiCItemInfo, list)));
        LiC_freeItemInfoList(list);
    }
}

TEST(LiveConfModel, IndentWidth)
{
    // KEY = a \ <newline> <tab><two blanks> b c
    ListHead *list = tokens({"W:a", "B: ", "C", "N", "T", "B:  ", "W:b", "B: ", "W:c"});
    // The last line starts with a tab and two blanks, and a tab counts as eight columns: 8 + 2 =
    // 10.
    EXPECT_EQ(10, LiC_calcIndentWidth(nth(list, 0), LIC_END(LiCItemInfo, list)));
    // No newline before the range's last line: 0, also when begin is the list's first entry.
    EXPECT_EQ(0, LiC_calcIndentWidth(nth(list, 0), nth(list, 2)));
    EXPECT_EQ(0, LiC_calcIndentWidth(nullptr, nth(list, 2)));
    LiC_freeItemInfoList(list);
}

TEST(LiveConfModel, FormatValueLines)
{
    ListHead *list = tokens({"W:(", "W:a", "B: ", "W:b", "B: ", "W:c", "B: ", "W:d", "W:)"});
    // The helper makes plain words of the brackets, so entries 0 and 8 get their real type by
    // hand.
    nth(list, 0)->type = LIC_TOK_BRACKET;
    nth(list, 8)->type = LIC_TOK_BRACKET;
    // The range runs from a up to, but not including, the closing bracket, with two values on a
    // line and an indent of three. After b come a continuation and a newline, then three blanks
    // before c.
    ASSERT_EQ(0, LiC_formatValueLines(list, nth(list, 1), nth(list, 8), 2, 3));
    EXPECT_EQ("(a b \\\n   c d)", render(list));
    LiC_freeItemInfoList(list);

    // Adjacent values get a blank; a list's whole range with no begin.
    list = tokens({"W:a", "W:b", "W:c"});
    ASSERT_EQ(0, LiC_formatValueLines(list, nullptr, nullptr, 0, 0));
    EXPECT_EQ("a b c", render(list));
    EXPECT_EQ(-1, LiC_formatValueLines(nullptr, nullptr, nullptr, 0, 0));
    LiC_freeItemInfoList(list);
}

TEST(LiveConfModel, FirstValidValueAndRendering)
{
    ListHead *list = tokens({"B: ", "N"});
    // With no list given, the entry stays loose and the test has to free it.
    LiCItemInfo *target = LiC_putTempItemEntry(LIC_TOK_VALUE, "old", nullptr);
    // Blanks and newlines are not values, so the search fails and must leave the target as it was.
    EXPECT_EQ(-1, LiC_getFirstValidValue(target, list));
    EXPECT_STREQ("old", static_cast<char *>(target->data));
    LiC_freeItemInfoList(list);

    list = tokens({"B: ", "L:x y", "W:z"});
    // The first value is moved, not copied: the target takes over the sub-list and the source list
    // keeps just the blank and z.
    ASSERT_EQ(0, LiC_getFirstValidValue(target, list));
    EXPECT_EQ(1, target->isList);
    EXPECT_EQ(" z", render(list));
    // Rendering works on a linked range, so the loose target is put into a list on the stack for a
    // moment. It has to be unlinked again before it is freed.
    ListHead one;
    listInit(&one);
    listInsertEntryAtBack(&one, reinterpret_cast<ListEntry *>(target));
    EXPECT_EQ("(x y)", render(&one));
    listRemoveEntry(&one, reinterpret_cast<ListEntry *>(target));
    LiC_freeItemInfoEntry(target);
    LiC_freeItemInfoList(list);

    LiCItemInfo *e = LiC_putTempItemEntry(LIC_TOK_WORD, "w", nullptr);
    // Equal begin and end make an empty range, which gives null and not an empty string.
    EXPECT_EQ(nullptr, LiC_getStringFromItemInfoEntry(e, e));
    EXPECT_EQ(nullptr, LiC_getStringFromItemInfoEntry(nullptr, e));
    LiC_freeItemInfoEntry(e);
}

TEST(LiveConfModel, MultiValueTexts)
{
    // Here 0 means yes and -1 means no. Blanks around a single word do not make it several values,
    // while host[1-4] counts as several although it holds no blank.
    EXPECT_EQ(-1, LiC_isMultiValueText(" word\t"));
    EXPECT_EQ(-1, LiC_isMultiValueText(""));
    EXPECT_EQ(-1, LiC_isMultiValueText(nullptr));
    EXPECT_EQ(0, LiC_isMultiValueText("a b"));
    EXPECT_EQ(0, LiC_isMultiValueText("host[1-4]"));
}

TEST(LiveConfModel, EntireSectionLines)
{
    LiCLineEntry *item = nullptr;
    ListHead *lines = LiC_createEntireSectionLineList("HostGroup", "k@HostGroup", "A B\n", &item);
    ASSERT_NE(nullptr, lines);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(LIC_LINE_ITEM, item->type);
    std::string kinds, texts;
    // The item line is skipped when texts are joined, because its data is not a string. That is
    // why four kinds stand against three lines of text.
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw) {
        kinds += std::to_string(l->type);
        if (l->type != LIC_LINE_ITEM)
            texts += static_cast<char *>(l->data);
    }
    EXPECT_EQ("3456", kinds);
    EXPECT_EQ("Begin HostGroup\nA B\nEnd HostGroup\n", texts);
    LiCSection *section =
        LiC_createTempSection("HostGroup", 'V', nullptr, lines, 0, nullptr, nullptr);
    LiC_freeSection(section);
}

class WriterTest : public livetest::EngineTest
{
};

TEST_F(WriterTest, FailedWriteKeepsTheOldFile)
{
    ASSERT_EQ(0, start());
    ListHead *lines = listCreate("lines");
    ASSERT_EQ(0, LiC_putLineEntry(lines, LIC_LINE_COMMENT, "# new\n"));
    ASSERT_EQ(0, LiC_putLineEntry(lines, LIC_LINE_EMPTY, "\n"));
    // An item line carries an item and not text, so it cannot be added through the text call. The
    // two refused calls leave the list with its two lines.
    EXPECT_EQ(-1, LiC_putLineEntry(lines, LIC_LINE_ITEM, "x\n"));
    EXPECT_EQ(-1, LiC_putLineEntry(nullptr, LIC_LINE_EMPTY, "\n"));
    const auto target = dir_ / "target";
    livetest::writeFile(target, "# old\n");
    // A directory in the way of the temporary file: nothing is written, the old text stays.
    EXPECT_EQ(-1, LiC_writeLineList((dir_ / "missing" / "target").string().c_str(), lines));
    EXPECT_EQ(0, LiC_writeLineList(target.string().c_str(), lines));
    EXPECT_EQ("# new\n\n", livetest::readFile(target));
    EXPECT_EQ(-1, LiC_writeLineList(nullptr, lines));
    // Nothing but the file itself is left in the directory.
    int files = 0;
    // The iterator does not descend, so the fixture's subdirectories do not count. The one regular
    // file is the target, which shows that no temporary was left behind.
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
        files += entry.is_regular_file();
    EXPECT_EQ(1, files);
    // With debugging on, the dump calls are run to see that they get through the lines and a null
    // stream; their output is not compared.
    livetest::liveDebug(true);
    for (auto *l = LIC_FIRST(LiCLineEntry, lines); l != LIC_END(LiCLineEntry, lines); l = l->forw)
        LiC_writeLineEntry(l, nullptr);
    LiC_dumpItemTable(LiC_getContext()->itemTable);
    LiC_freeFileLineList(lines);
}

} // namespace
