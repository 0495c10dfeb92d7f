// Tests of the calendar scanner: the keyword table, tokens and value texts, line numbers,
// the end-of-input hook, error locations and the calendar-name check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch/reserve/calscan.h"

namespace
{

// Feeds fixed texts to the calendar scanner and compares the token numbers, texts and line numbers
// that come back. The scanner works on global state (its input, calLineNo, calTokenText,
// calValueText), so a test resets it, sets the input and calls calScan() once per token until 0
// marks the end. scanAll() wraps that sequence for the table-driven tests, while the others step
// by hand because they look at the globals between tokens. calCheckName() needs no such set-up and
// is expected to leave calLineNo at 1.
std::vector<int> scanAll(const char *text)
{
    calScanReset();
    calScanSetInput(text);
    std::vector<int> out;
    // The cap of 100 tokens turns a scanner that never answers 0 into a failed comparison instead
    // of an endless loop.
    for (int t = calScan(); t != 0 && out.size() < 100; t = calScan())
        out.push_back(t);
    return out;
}

} // namespace

TEST(CalScan, KeywordTableIsSortedAndEndsWithZzzz)
{
    // Strictly less, so a duplicate word fails as well as a misplaced one.
    for (int i = 1; i < CAL_KEYWORD_COUNT; ++i)
        EXPECT_LT(strcmp(calKeywordTable[i - 1].name, calKeywordTable[i].name), 0)
            << calKeywordTable[i].name;
    EXPECT_STREQ(calKeywordTable[CAL_KEYWORD_COUNT - 1].name, "zzzz");
    EXPECT_EQ(calKeywordTable[CAL_KEYWORD_COUNT - 1].token, 41);
    // Short and long forms share a token, and the numbers run in calendar order: mon 4 to sun 10,
    // jan 11 to dec 22.
    struct {
        const char *word;
        int token;
    } words[] = {
        {"apr", 14},     {"april", 14},     {"aug", 18},      {"august", 18},   {"dates", 40},
        {"day", 28},     {"dec", 22},       {"december", 22}, {"feb", 12},      {"february", 12},
        {"fri", 8},      {"friday", 8},     {"fy", 24},       {"h", 35},        {"jan", 11},
        {"january", 11}, {"jul", 17},       {"july", 17},     {"jun", 16},      {"june", 16},
        {"m", 36},       {"mar", 13},       {"march", 13},    {"may", 15},      {"mon", 4},
        {"monday", 4},   {"month", 26},     {"nov", 21},      {"november", 21}, {"oct", 20},
        {"october", 20}, {"quarter", 27},   {"range", 39},    {"sat", 9},       {"saturday", 9},
        {"sep", 19},     {"september", 19}, {"sun", 10},      {"sunday", 10},   {"thu", 7},
        {"thursday", 7}, {"tue", 5},        {"tuesday", 5},   {"wed", 6},       {"wednesday", 6},
        {"week", 25},    {"yy", 23},        {"zzzz", 41}};
    // Makes the list exhaustive: a keyword added to the table without a row here stops the test.
    ASSERT_EQ(sizeof words / sizeof words[0], static_cast<size_t>(CAL_KEYWORD_COUNT));
    for (const auto &w : words)
        EXPECT_EQ(scanAll(w.word), std::vector<int>{w.token}) << w.word;
}

TEST(CalScan, Tokens)
{
    // Single characters come back as their own codes, which overlap the named tokens: '"' and ".."
    // are both 34, '&' and a plain word both 38. "1..5" reads "1." as a number with a point (2),
    // then '.', then the integer 5 (1). Quoted texts and comments run to the last closing mark on
    // the line, so "'x' && 'y'" is one token and the first "mon" in the comment row is swallowed;
    // a newline ends that reach. Bytes above 127 must come back positive, as 0xe9.
    struct {
        const char *text;
        std::vector<int> tokens;
    } cases[] = {
        {"mon-fri", {4, '-', 8}},
        {"Monday", {4}},
        {"MONDAY", {4}},
        {"Zzzz", {41}},
        {"mondays", {38}},
        {"Mon_1", {38}},
        {"1..5", {2, '.', 1}},
        {"12.5 7", {2, 1}},
        {"|| && <= >= == ..", {29, 30, 31, 32, 33, 34}},
        {"! \" $ % & ' ( )", {33, 34, 36, 37, 38, 39, 40, 41}},
        {": , - * / @ [ ]", {':', ',', '-', '*', '/', '@', '[', ']'}},
        {"'x' && 'y'", {37}},
        {"'x'\n&& 'y'", {37, 30, 37}},
        {"'open", {39, 38}},
        {"/* a */ mon /* b */ tue", {5}},
        {"/*/ mon", {'/', '*', '/', 4}},
        {"# 12 x", {1, 38}},
        {"2024:mar:mon(1)", {1, ':', 13, ':', 4, '(', 1, ')'}},
        {"\t\n  ", {}},
        {"\xe9t\xe9", {0xe9, 38, 0xe9}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scanAll(c.text), c.tokens) << c.text;
}

TEST(CalScan, ValueTextKeepsLastValueToken)
{
    calScanReset();
    calScanSetInput("mondays & 42 'a b' fri");
    EXPECT_EQ(calScan(), 38);
    EXPECT_STREQ(calValueText, "mondays");
    // The code of '&' equals the word token, so the number alone cannot show that this is not a
    // second word.
    EXPECT_EQ(calScan(), 38); // a lone '&' leaves the value text alone
    EXPECT_STREQ(calValueText, "mondays");
    EXPECT_EQ(calScan(), 1);
    EXPECT_STREQ(calValueText, "42");
    EXPECT_EQ(calScan(), 37);
    EXPECT_STREQ(calValueText, "'a b'");
    EXPECT_EQ(calScan(), 7 + 1);
    EXPECT_STREQ(calValueText, "'a b'"); // keywords leave it too
    // calTokenText follows every token read here, unlike calValueText.
    EXPECT_STREQ(calTokenText, "fri");
    EXPECT_EQ(calScan(), 0);
}

TEST(CalScan, LongTokensAreCutNotOverrun)
{
    std::string word(500, 'a');
    std::vector<int> tokens = scanAll(word.c_str());
    // An overlong word is split, not refused: the remainder is scanned on as further word tokens.
    EXPECT_EQ(tokens, (std::vector<int>{38, 38, 38}));
    std::string quoted = "'" + std::string(300, 'q') + "'";
    tokens = scanAll(quoted.c_str());
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.front(), 39); // no closing quote within a token's reach
    // Strictly less leaves room for the terminating null.
    EXPECT_LT(strlen(calValueText), static_cast<size_t>(CAL_TOKEN_TEXT_SIZE));
}

TEST(CalScan, LineNumbersFollowNewlines)
{
    calScanReset();
    calScanSetInput("mon\n\ntue\nwed");
    EXPECT_EQ(calScan(), 4);
    EXPECT_EQ(calLineNo, 1);
    EXPECT_EQ(calScan(), 5);
    // Two newlines lie between "mon" and "tue", so the count goes from 1 to 3 before the token is
    // returned.
    EXPECT_EQ(calLineNo, 3);
    calScanSetInput("# 12 x");
    // Set-up in reverse order: the reset takes the count from 3 back to 1 but keeps the input just
    // set.
    calScanReset();
    EXPECT_EQ(calScan(), 1);
    EXPECT_EQ(calLineNo, 1);
}

TEST(CalScan, EndOfInputHookStops)
{
    // In lex scanners a wrap result of 1 means that no further input follows.
    EXPECT_EQ(calLexWrap(), 1);
    EXPECT_EQ(calLexWrap(), 1);
}

TEST(CalScan, ErrorLocation)
{
    char buf[CAL_LOCATION_SIZE];
    calScanReset();
    calScanSetInput("mon && 12345678901234");
    calScan();
    calScan();
    // The excerpt starts at the current token, "&&", and runs on into text not yet scanned, here
    // for ten characters in all.
    EXPECT_EQ(calErrorLocation(buf), 1);
    EXPECT_STREQ(buf, " line 1  near \"&& 1234567\": ");
    calScan();
    calScan();
    EXPECT_STREQ(calTokenText, "");
    calErrorLocation(buf);
    EXPECT_STREQ(buf, " line 0: ");
    std::string longToken = std::string(40, 'x');
    calScanReset();
    calScanSetInput(longToken.c_str());
    calScan();
    calErrorLocation(buf);
    EXPECT_STREQ(buf, " line 1  near \"xxxxxxxxxxxxxxxxxxxx\": ");
    // The scanner's state outlives the test, so it is put back to the start for whichever test
    // runs next.
    calScanReset();
}

TEST(CalScan, NameCheck)
{
    // Keywords are matched in any case but quoted as written, as in "March". After '@' the message
    // blames the last text read: "3" for "mycal@3", but "mycal" for "mycal@", where no user name
    // follows.
    struct {
        const char *name;
        int valid;
        const char *message;
    } cases[] = {
        {"mycal", 1, ""},
        {"mycal@joe", 1, ""},
        {"sun", 0, "Name cannot be name of week: \"sun\""},
        {"March", 0, "Name cannot be name of month: \"March\""},
        {"2cal", 0, "Name cannot start with digits: \"2cal\""},
        {"1.5", 0, "Name cannot start with digits: \"1.5\""},
        {"h", 0, "Name cannot be reserved word: \"h\""},
        {"range", 0, "Name cannot be reserved word: \"range\""},
        {"'x'", 0, "Name cannot be reserved word: \"'x'\""},
        {"mycal@", 0, "User name is wrong: \"mycal\""},
        {"mycal@3", 0, "User name is wrong: \"3\""},
        {"a b", 0, "Name is invalid: \"a b\""},
        {"a@b@c", 0, "Name is invalid: \"a@b@c\""},
        {"", 0, "Name is invalid: \"\""},
        {":x", 0, "Name is invalid: \":x\""},
    };
    for (const auto &c : cases) {
        // Starts as null so that a valid name passes only if the check itself sets an empty
        // message.
        const char *message = nullptr;
        EXPECT_EQ(calCheckName(c.name, &message), c.valid) << c.name;
        EXPECT_STREQ(message, c.message) << c.name;
        EXPECT_EQ(calLineNo, 1);
    }
    std::string huge(5000, 'w');
    // The leading digit forces the error that quotes the name, so 5001 characters must be cut to
    // fit the message.
    huge = "1" + huge;
    const char *message = nullptr;
    EXPECT_EQ(calCheckName(huge.c_str(), &message), 0);
    EXPECT_LT(strlen(message), static_cast<size_t>(1100));
}
