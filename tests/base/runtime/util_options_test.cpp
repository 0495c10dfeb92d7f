// The option-word reader, colon tokens and integer pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/runtime/util.h"

namespace
{

// One option read from fresh argument words, with messages going to a buffer.
struct OptResult {
    std::string name; // "(null)" for NULL
    std::string arg;  // "(null)" for NULL
    // Value of optWordIndex_ after the call, that is, the word the next call would look at.
    int index;
    std::string message;
};

// Building a std::string from a null pointer is undefined, so null results become a visible text
// that the tables can compare.
std::string orNull(const char *text)
{
    return text != nullptr ? text : "(null)";
}

// Runs getOptWord_ once from a known start. Index and argument live in globals that keep their
// values between calls, so both are reset here and copied into the result together with the
// message.
OptResult readOption(std::vector<const char *> words, const char *optString)
{
    std::vector<char *> argv;
    for (const char *w : words)
        argv.push_back(const_cast<char *>(w));
    // The extra null ends the list as in main's argv; it is not counted in the argc passed below,
    // which comes from words.
    argv.push_back(nullptr);
    char buf[OPT_WORD_MSG_SIZE] = "";
    // getOptWord_ takes the address of a buffer pointer, hence the separate variable: an array has
    // no pointer of its own to take the address of.
    char *msg = buf;
    optWordIndex_ = 1;
    optWordArg_ = nullptr;
    const char *name = getOptWord_(static_cast<int>(words.size()), argv.data(), optString, &msg);
    return {orNull(name), orNull(optWordArg_), optWordIndex_, buf};
}

TEST(GetOptWord, OneWordTable)
{
    // In the option string "|" ends a name without an argument and ":" one with an argument. The
    // argument may share the word ("-m5", next index 2) or follow it ("-m 5", next index 3). A
    // returned ":" means an error. A word starting with "--" ends the walk and is stepped over,
    // whereas a plain word ends it and stays current. The last case shows a name of 20 letters
    // returned with only its first 15.
    struct Case {
        std::vector<const char *> words;
        const char *optString;
        OptResult want;
    } cases[] = {
        {{"prog", "-m", "5", "file"}, "m:", {"m", "5", 3, ""}},
        {{"prog", "-m5"}, "m:", {"m", "5", 2, ""}},
        {{"prog", "-V"}, "V|h|m:u:", {"V", "(null)", 2, ""}},
        {{"prog", "-u", "x"}, "V|h|m:u:", {"u", "x", 3, ""}},
        {{"prog", "-x"}, "m:", {":", "(null)", 2, "prog: illegal option -- x\n"}},
        {{"prog", "-m"}, "m:", {":", "(null)", 2, "prog: option requires an argument -- m\n"}},
        {{"prog", "-Vx"},
         "V|m:",
         {":", "(null)", 2, "prog: option cannot have an argument -- V\n"}},
        {{"prog", "-"}, "V|", {":", "(null)", 2, "prog: illegal option -- -\n"}},
        {{"prog", "--", "-V"}, "V|", {"(null)", "(null)", 2, ""}},
        {{"prog", "--V"}, "V|", {"(null)", "(null)", 2, ""}},
        {{"prog", "file", "-V"}, "V|", {"(null)", "(null)", 1, ""}},
        {{"prog"}, "V|", {"(null)", "(null)", 1, ""}},
        {{"prog", "-V"}, nullptr, {"(null)", "(null)", 1, ""}},
        // A last name without "|" or ":" ends the walk quietly.
        {{"prog", "-u"}, "V|u", {":", "(null)", 2, ""}},
        {{"prog", "-V"}, "V|u", {"V", "(null)", 2, ""}},
        // Names also match as prefixes: the longer one must come first.
        {{"prog", "-mx"}, "mx|m:", {"mx", "(null)", 2, ""}},
        {{"prog", "-mx"}, "m:mx|", {"m", "x", 2, ""}},
        {{"prog", "-abcdefghijklmnopqrst"},
         "abcdefghijklmnopqrst|",
         {"abcdefghijklmno", "(null)", 2, ""}},
    };
    for (const Case &c : cases) {
        const OptResult got = readOption(c.words, c.optString);
        // The table also has a case with the program name alone, where words[1] does not exist.
        const std::string where = c.words.size() > 1 ? c.words[1] : "(none)";
        EXPECT_EQ(got.name, c.want.name) << where << " " << orNull(c.optString);
        EXPECT_EQ(got.arg, c.want.arg) << where;
        EXPECT_EQ(got.index, c.want.index) << where;
        EXPECT_EQ(got.message, c.want.message) << where;
    }
}

TEST(GetOptWord, WalksACommandLine)
{
    const char *words[] = {"prog", "-V", "-m", "5", "-ux", "--", "-h", nullptr};
    char **argv = const_cast<char **>(words);
    // The walk bypasses readOption, so the index left by an earlier test has to be reset here.
    optWordIndex_ = 1;
    std::vector<std::string> seen;
    // Each call goes on from the index the call before left, so nothing may reset it inside the
    // loop.
    for (const char *name; (name = getOptWord_(7, argv, "V|h|m:u:", nullptr)) != nullptr;)
        seen.push_back(std::string(name) + "=" + orNull(optWordArg_));
    EXPECT_EQ(seen, (std::vector<std::string>{"V=(null)", "m=5", "u=x"}));
    // "--" is word 5 and is consumed, which leaves the index on "-h" at 6. That word is not read
    // as an option.
    EXPECT_EQ(optWordIndex_, 6);
}

TEST(GetOptWord, MessagesGoToStderrWithoutABuffer)
{
    const char *words[] = {"prog", "-q", nullptr};
    optWordIndex_ = 1;
    // With a null message argument the text goes to stderr, so the capture must begin before the
    // call.
    testing::internal::CaptureStderr();
    const char *name = getOptWord_(2, const_cast<char **>(words), "m:", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: illegal option -- q\n");
    EXPECT_STREQ(name, ":");
}

TEST(GetOptWord, LongProgramNameAndOptionStayWithinTheMessageBuffer)
{
    const std::string prog(1000, 'p');
    const std::string option = "-" + std::string(1000, 'q');
    const OptResult got = readOption({prog.c_str(), option.c_str()}, "m:");
    EXPECT_EQ(got.name, ":");
    // The two inputs together have about 2000 characters; the message has to leave room for its
    // end within OPT_WORD_MSG_SIZE.
    EXPECT_LT(got.message.size(), static_cast<size_t>(OPT_WORD_MSG_SIZE));
    // rfind with position 0 only looks at the very start, so this tests a prefix: the program name
    // is cut to 100 characters and the fixed wording behind it stays whole.
    EXPECT_EQ(got.message.rfind(std::string(100, 'p') + ": illegal option -- ", 0), 0u);
    // The newline must survive the cut of the long option, or the next message would continue on
    // the same line.
    EXPECT_EQ(got.message.back(), '\n');
}

TEST(NextColonToken, TakesTokensBetweenColonsAndEquals)
{
    // Both ":" and "=" separate, while a blank belongs to the token. Two separators in a row yield
    // an empty token, so "d::e" gives "d", "" and "e".
    char text[] = "a b:c=d::e";
    char *cursor = text;
    std::vector<std::string> tokens;
    for (const char *t; (t = nextColonToken_(&cursor)) != nullptr;)
        tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a b", "c", "d", "", "e"}));
    EXPECT_EQ(*cursor, '\0');
    EXPECT_EQ(nextColonToken_(nullptr), nullptr);
}

TEST(NextColonToken, RefusesTokensLongerThanItsBuffer)
{
    std::string text = std::string(511, 'x') + ":y";
    char *cursor = text.data();
    ASSERT_NE(nextColonToken_(&cursor), nullptr);
    // The text is 513 characters long and 2 remain at the cursor, so it has moved by 511 and
    // stands on the colon, not behind it.
    EXPECT_EQ(strlen(text.data()) - strlen(cursor), 511u);

    // Assigning may move the string's storage, so the cursor has to be taken again.
    text = std::string(512, 'x');
    cursor = text.data();
    EXPECT_EQ(nextColonToken_(&cursor), nullptr);
    // A token of 512 characters is refused without moving the cursor, so calling again would fail
    // in the same way.
    EXPECT_EQ(cursor, text.data());
}

TEST(ParseIntPair, Table)
{
    // Marks a number that was not given. The same value is stored for both numbers when the pair
    // is invalid.
    constexpr int kUnset = 2147483647;
    // Slash and comma both separate the numbers, and either number may be missing, but a lone
    // comma is an error while an empty text is not. One leading colon is skipped, and reading
    // stops at the next colon or equals sign: ":7,8=rest" leaves "=rest". "-2147483647" fails
    // because it lies below the floor of the integer check.
    struct Case {
        const char *text;
        int result, first, second;
        const char *rest;
    } cases[] = {
        {"3/4", 0, 3, 4, ""},
        {"3,4", 0, 3, 4, ""},
        {",4", 0, kUnset, 4, ""},
        {"3,", 0, 3, kUnset, ""},
        {"5", 0, 5, kUnset, ""},
        {":7,8=rest", 0, 7, 8, "=rest"},
        {" -2,-3", 0, -2, -3, ""},
        {"x,4", -1, kUnset, kUnset, ""},
        {"3,y", -1, kUnset, kUnset, ""},
        {",", -1, kUnset, kUnset, ""},
        {"1,2,3", -1, kUnset, kUnset, ""},
        {"-2147483647,1", -1, kUnset, kUnset, ""},
        {"", 0, kUnset, kUnset, ""},
        {":", 0, kUnset, kUnset, ":"},
        {"::5", 0, kUnset, kUnset, ":5"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        char *cursor = text.data();
        // Neither 1 is a result in the table, so an output that was not written would show, also
        // on failure.
        int first = 1, second = 1;
        EXPECT_EQ(parseIntPair_(&cursor, &first, &second), c.result) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
        // The cursor position is only checked for pairs that were accepted.
        if (c.result == 0) {
            EXPECT_STREQ(cursor, c.rest) << c.text;
        }
    }
    int first = 1, second = 1;
    // A null cursor counts as an empty text: the result is 0, but the outputs are still set to
    // kUnset.
    EXPECT_EQ(parseIntPair_(nullptr, &first, &second), 0);
    EXPECT_EQ(first, kUnset);
    // 600 digits fit neither a token of 511 characters nor an int.
    std::string overlong = std::string(600, '1');
    char *cursor = overlong.data();
    EXPECT_EQ(parseIntPair_(&cursor, &first, &second), -1);
}

} // namespace
