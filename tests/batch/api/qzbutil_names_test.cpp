// Name lists: "N*name" splitting, grouping, the three print forms and the two parsers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "batch/api/qzbutil.h"

namespace
{

using Entries = std::vector<std::pair<std::string, int>>;

// Copies the list by value, in list order, so that gtest can compare and print it as a whole. A
// null list gives the same empty result as a list with count 0, so tests that care about the
// difference check the pointer itself.
Entries entriesOf(const nameCountList *list)
{
    Entries out;
    for (int i = 0; list != nullptr && i < list->count; ++i)
        out.emplace_back(list->names[i], list->counts[i]);
    return out;
}

struct SplitCase {
    const char *text;
    const char *name;
    int count;
};

TEST(NameLists, SplitNameTakesTheCountBeforeTheLastStar)
{
    const SplitCase cases[] = {
        {"3*hostA", "hostA", 3},
        {"0*hostA", "hostA", 1},
        {"-2*hostA", "hostA", 1},
        {"hostA", "hostA", 1},
        {"4*", "", 1},
        {"x*hostB", "hostB", 1},
        {"2*3*hostC", "hostC", 3},
        {"", "", 1},
    };
    for (const SplitCase &c : cases) {
        // Starts at a value no row expects, so a call that leaves the count unwritten fails the
        // check below.
        int count = -9;
        const char *name = qzb_splitName(c.text, &count);
        ASSERT_NE(name, nullptr) << c.text;
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    int count = 0;
    EXPECT_EQ(qzb_splitName(nullptr, &count), nullptr);
    EXPECT_EQ(qzb_splitName("a", nullptr), nullptr);
}

TEST(NameLists, SplitNameKeepsAtMostItsBuffer)
{
    const std::string longName(3000, 'h');
    int count = 0;
    // The argument is a temporary that is gone after this statement, while the name is read later.
    // The returned pointer must therefore not point into the argument.
    const char *name = qzb_splitName(("5*" + longName).c_str(), &count);
    ASSERT_NE(name, nullptr);
    // 2047 characters and the terminator make 2048 bytes. The count is still taken from the front
    // of the over-long text.
    EXPECT_EQ(std::string(name), longName.substr(0, 2047));
    EXPECT_EQ(count, 5);
}

TEST(NameLists, CompressGroupsEqualTextsInOrderOfFirstAppearance)
{
    // The two "a" texts are separate arrays, so grouping them takes a comparison of characters,
    // not of addresses.
    char a[] = "a", b[] = "b", a2[] = "a", c[] = "c", upperA[] = "A";
    char *texts[] = {a, b, a2, nullptr, c, upperA};
    // The null text is left out: six slots give counts of 2 + 1 + 1 + 1 = 5.
    const Entries expected = {{"a", 2}, {"b", 1}, {"c", 1}, {"A", 1}};
    EXPECT_EQ(entriesOf(qzb_compressStrList(texts, 6)), expected);
    EXPECT_EQ(entriesOf(qzb_compressStrList2(texts, 6)), expected);

    nameCountList *empty = qzb_compressStrList(texts, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(qzb_compressStrList(nullptr, 2), nullptr);
}

TEST(NameLists, PrintFormsWriteCountsAndNames)
{
    char a[] = "a", hb[] = "hostB";
    char *names[] = {a, hb};
    int counts[] = {2, 1};
    const nameCountList list{2, names, counts};
    EXPECT_STREQ(qzb_printNameList(&list, NAMELIST_FORM_STAR), "2*a 1*hostB ");
    EXPECT_STREQ(qzb_printNameList(&list, NAMELIST_FORM_PAIR), "a 2 hostB 1 ");
    // Form 0 writes no counts and repeats the name instead, twice for a.
    EXPECT_STREQ(qzb_printNameList(&list, 0), "a a hostB ");
    EXPECT_EQ(qzb_printNameList(nullptr, 1), nullptr);

    // The buffer grows past its first 512 bytes.
    std::string big(700, 'n');
    char *bigName = big.data();
    int three = 3;
    const nameCountList large{1, &bigName, &three};
    // Three names of 700 characters with a blank after each make 2103 characters.
    EXPECT_EQ(std::string(qzb_printNameList(&large, 0)), big + " " + big + " " + big + " ");
}

TEST(NameLists, ParseLongStrCountsRunsOfEqualWords)
{
    // Only neighbours are merged: the last a opens a second entry, where qzb_compressStrList would
    // count it with the first.
    EXPECT_EQ(entriesOf(qzb_parseLongStr("a a b a")), (Entries{{"a", 2}, {"b", 1}, {"a", 1}}));
    EXPECT_EQ(entriesOf(qzb_parseLongStr("  h1\th1\n h1 ")), (Entries{{"h1", 3}}));
    // Blanks alone are a valid list of no words, while the empty text below gives null.
    nameCountList *blank = qzb_parseLongStr("   ");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->count, 0);
    EXPECT_EQ(qzb_parseLongStr(""), nullptr);
    EXPECT_EQ(qzb_parseLongStr(nullptr), nullptr);
}

TEST(NameLists, ParseShortStrReadsPairsOrStarGroups)
{
    EXPECT_EQ(entriesOf(qzb_parseShortStr("h1 2 h2 4", NAMELIST_FORM_PAIR)),
              (Entries{{"h1", 2}, {"h2", 4}}));
    // A name without its count fails the whole parse; no partial list comes back.
    EXPECT_EQ(qzb_parseShortStr("h1 2 h2", NAMELIST_FORM_PAIR), nullptr);
    EXPECT_EQ(entriesOf(qzb_parseShortStr("2*h1 h2 3*h3", NAMELIST_FORM_STAR)),
              (Entries{{"h1", 2}, {"h2", 1}, {"h3", 3}}));
    EXPECT_EQ(qzb_parseShortStr("", NAMELIST_FORM_STAR), nullptr);
    nameCountList *blank = qzb_parseShortStr(" \t", NAMELIST_FORM_PAIR);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->count, 0);
}

TEST(NameLists, PrintAndParseAreInverse)
{
    char h1[] = "h1", h2[] = "h2";
    char *names[] = {h1, h2};
    int counts[] = {4, 1};
    const nameCountList list{2, names, counts};
    const std::string star = qzb_printNameList(&list, NAMELIST_FORM_STAR);
    EXPECT_EQ(entriesOf(qzb_parseShortStr(star.c_str(), NAMELIST_FORM_STAR)),
              (Entries{{"h1", 4}, {"h2", 1}}));
    const std::string pair = qzb_printNameList(&list, NAMELIST_FORM_PAIR);
    EXPECT_EQ(entriesOf(qzb_parseShortStr(pair.c_str(), NAMELIST_FORM_PAIR)),
              (Entries{{"h1", 4}, {"h2", 1}}));
    const std::string plain = qzb_printNameList(&list, 0);
    // The plain form survives the round trip because h1 and h2 differ: two neighbouring entries
    // with the same name would merge into one run.
    EXPECT_EQ(entriesOf(qzb_parseLongStr(plain.c_str())), (Entries{{"h1", 4}, {"h2", 1}}));
}

} // namespace
