// Shell words of command lines and the quoted token splitter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/util.h"

namespace
{

TEST(NextShellWord, Table)
{
    // The word is reported as a start and a length within the text. Leading blanks and an opening
    // quote are skipped, so "  ls" starts at 2 and a quoted word at 1. An unquoted word ends at a
    // blank or at one of ; | < > &. A quoted one runs to the same kind of quote, or to the end of
    // the text if that quote is missing.
    struct Case {
        const char *text;
        int offset;
        const char *word;
    } cases[] = {
        {"  ls -l", 2, "ls"},
        {"\t\ncmd;x", 2, "cmd"},
        {"a|b", 0, "a"},
        {"x>y", 0, "x"},
        {"x<y", 0, "x"},
        {"x&", 0, "x"},
        {"\"my prog\" arg", 1, "my prog"},
        {"'a b' c", 1, "a b"},
        {"'a b", 1, "a b"},
        {"\"it's\"", 1, "it's"},
        {"", 0, ""},
        {"   ", 3, ""},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        int len = -1;
        char *start = nextShellWord_(text.data(), &len);
        EXPECT_EQ(start - text.data(), c.offset) << c.text;
        // No terminator is written behind the word, so the string has to be built from start and
        // length.
        EXPECT_EQ(std::string(start, static_cast<size_t>(len)), c.word) << c.text;
    }
    int len = -1;
    EXPECT_EQ(nextShellWord_(nullptr, &len), nullptr);
    // A null text still writes the length, so a caller that reads only the length gets 0.
    EXPECT_EQ(len, 0);
}

TEST(ReplaceShellWord, KeepsTheTextsQuotesAndDropsTheReplacements)
{
    // Only the first word of the replacement is used: "dir /w" contributes "dir". Quotes around
    // the old word stay in place and those of the replacement are dropped, so "a b" goes into an
    // unquoted place without quotes.
    struct Case {
        const char *text, *replacement, *result;
    } cases[] = {
        {"ls -l", "dir /w", "dir -l"},
        {"  \"old prog\" arg", "'new'", "  \"new\" arg"},
        {"old;next", "\"a b\"", "a b;next"},
        {"", "new", "new"},
    };
    for (const Case &c : cases) {
        char dst[64];
        EXPECT_EQ(replaceShellWord_(c.text, c.replacement, dst, sizeof dst), 0) << c.text;
        EXPECT_STREQ(dst, c.result);
    }
}

TEST(ReplaceShellWord, RefusesWhatDoesNotFit)
{
    char dst[7];
    EXPECT_EQ(replaceShellWord_("ls -l", "dir", dst, 7), 0); // "dir -l" and its end
    EXPECT_STREQ(dst, "dir -l");
    // "dirx -l" has 7 characters and needs 8 bytes with its end, one more than the buffer holds.
    EXPECT_EQ(replaceShellWord_("ls -l", "dirx", dst, 7), -1);
    EXPECT_EQ(replaceShellWord_(nullptr, "x", dst, 7), -1);

    // Source and destination are the same array and the new word is longer than the old. Writing
    // straight into the destination would overwrite the blank and "rest" before they were read.
    char same[32] = "'old' rest";
    EXPECT_EQ(replaceShellWord_(same, "newer", same, sizeof same), 0);
    EXPECT_STREQ(same, "'newer' rest");
}

// Takes over the words: each is copied and then freed, so the pointers in the array are dead
// afterwards. The array itself is left for the caller to free.
std::vector<std::string> copyWords(char **words, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(words[i]);
        free(words[i]);
    }
    return out;
}

TEST(ParseString2Tokens, SplitsOnBlanksAndSingleQuotes)
{
    // A single quote also ends the word before it, so "ab'cd'ef" gives three words, unlike in a
    // shell. Two quotes with nothing between them give an empty word, and double quotes are
    // ordinary characters.
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"a 'b c' d", {"a", "b c", "d"}}, {"  \t\nx  ", {"x"}},
        {"ab'cd'ef", {"ab", "cd", "ef"}}, {"''", {""}},
        {"'a\"b' \"c", {"a\"b", "\"c"}},
    };
    for (const Case &c : cases) {
        char **words = nullptr;
        int count = -1;
        // The number of words comes back twice, as the result and through the count pointer.
        EXPECT_EQ(parseString2Tokens(c.text, 0, &words, &count), static_cast<int>(c.words.size()))
            << c.text;
        ASSERT_EQ(count, static_cast<int>(c.words.size()));
        EXPECT_EQ(copyWords(words, count), c.words);
        free(words);
    }
}

TEST(ParseString2Tokens, ExtraSlotsFollowTheWords)
{
    char **words = nullptr;
    int count = 0;
    // Two extra slots make an array of four pointers for two words. The extra slots are counted
    // neither in the result nor in count.
    ASSERT_EQ(parseString2Tokens("x y", 2, &words, &count), 2);
    words[2] = nullptr;
    words[3] = nullptr; // inside the array: the sanitizer would object otherwise
    // Since count is still 2, copyWords does not touch the extra slots.
    EXPECT_EQ(copyWords(words, count), (std::vector<std::string>{"x", "y"}));
    free(words);
}

TEST(ParseString2Tokens, FailuresLeaveTheOutputsAlone)
{
    struct Case {
        // A text without words and an unclosed quote both give -2; null arguments, tested below,
        // give -1.
        const char *text;
        int result;
    } cases[] = {{"", -2}, {" \t ", -2}, {"a 'b", -2}, {"'", -2}};
    for (const Case &c : cases) {
        // Neither value is real: the pointer must not be followed or freed, and both only serve to
        // show that a failed call writes to neither output.
        char **words = reinterpret_cast<char **>(0x1);
        int count = 77;
        EXPECT_EQ(parseString2Tokens(c.text, 1, &words, &count), c.result) << c.text;
        EXPECT_EQ(words, reinterpret_cast<char **>(0x1));
        EXPECT_EQ(count, 77);
    }
    char **words = nullptr;
    int count = 0;
    EXPECT_EQ(parseString2Tokens(nullptr, 0, &words, &count), -1);
    EXPECT_EQ(parseString2Tokens("a", 0, nullptr, &count), -1);
    EXPECT_EQ(parseString2Tokens("a", 0, &words, nullptr), -1);
}

} // namespace
