// Shift-JIS-aware search, byte classes and the escape conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace
{

// The multi-byte mode outlives the test that sets it. Tests that switch it on use this fixture, so
// that it is off again afterwards even when an assertion fails.
class MultiByte : public testing::Test
{
  protected:
    void TearDown() override { setMultiByteMode_(0); }
};

// The rows sit on both sides of each range edge: lead bytes change at 0x81, 0x9f, 0xe0 and 0xf5,
// trail bytes at 0x40, 0x7e, 0x80 and 0xfc, with 0x7f as a gap.
TEST(SjisBytes, LeadAndTrailClassesIgnoreTheMode)
{
    struct Case {
        int byte, lead, trail;
    } cases[] = {
        {0x3f, 0, 0}, {0x40, 0, 1}, {0x5c, 0, 1}, {0x7e, 0, 1}, {0x7f, 0, 0},
        {0x80, 0, 1}, {0x81, 1, 1}, {0x9f, 1, 1}, {0xa0, 0, 1}, {0xdf, 0, 1},
        {0xe0, 1, 1}, {0xf5, 1, 1}, {0xf6, 0, 1}, {0xfc, 0, 1}, {0xfd, 0, 0},
    };
    // As a signed char, 0x81 is -127, so the classifiers have to reduce their argument to a byte
    // before comparing ranges.
    for (const Case &c : cases) {
        EXPECT_EQ(isSjisLeadByte_(c.byte), c.lead) << std::hex << c.byte;
        EXPECT_EQ(isSjisTrailByte_(c.byte), c.trail) << std::hex << c.byte;
        // A signed char of the same byte classifies alike.
        EXPECT_EQ(isSjisLeadByte_(static_cast<signed char>(c.byte)), c.lead);
    }
}

TEST_F(MultiByte, CharAtNeedsTheModeAndBothBytes)
{
    // The trail byte 0x5c is also the ASCII backslash, which is why a bytewise search can mistake
    // half a character for a separator.
    const char pair[] = "\x95\x5c";
    // The byte after this lead is the terminating NUL, which is no trail byte, so no pair is
    // formed and nothing past the end is needed.
    const char leadAtEnd[] = "\x95";
    EXPECT_EQ(isSjisCharAt_(pair), 0);
    setMultiByteMode_(1);
    EXPECT_EQ(isSjisCharAt_(pair), 1);
    EXPECT_EQ(isSjisCharAt_(leadAtEnd), 0);
    EXPECT_EQ(isSjisCharAt_("a\\"), 0);
}

// Pairs are formed from the front, so the run of lead bytes before a backslash decides its
// meaning. In 81 81 5c the first two bytes pair up and the backslash at 2 stands alone; in 81 81
// 81 5c it is the trail of the second pair and is not found.
TEST_F(MultiByte, SearchSkipsTrailBytesOnlyInTheMode)
{
    // The first text is split into two literals because a following b would be read as another
    // digit of the hex escape.
    struct Case {
        const char *text;
        char ch;
        int firstOff, firstOn; // -1: not found
        int lastOff, lastOn;
    } cases[] = {
        {"a\x95\x5c"
         "b\\c",
         '\\', 2, 4, 4, 4},
        {"\x95\x5c", '\\', 1, -1, 1, -1},
        {"\x95\x5c", '\x95', 0, 0, 0, 0},
        {"\x81\x81\x5c", '\\', 2, 2, 2, 2},
        {"\x81\x81\x81\x5c", '\\', 3, -1, 3, -1},
        {"ab\x95", '\x95', 2, 2, 2, 2},
        {"x/y/z", '/', 1, 1, 3, 3},
        {"xyz", '/', -1, -1, -1, -1},
    };
    for (const Case &c : cases) {
        for (int on = 0; on <= 1; on++) {
            setMultiByteMode_(on);
            const char *first = mbStrchr_(c.text, c.ch);
            const char *last = mbStrrchr_(c.text, c.ch);
            EXPECT_EQ(first ? first - c.text : -1, on ? c.firstOn : c.firstOff)
                << c.text << " mode " << on;
            EXPECT_EQ(last ? last - c.text : -1, on ? c.lastOn : c.lastOff)
                << c.text << " mode " << on;
        }
    }
}

// Searching for NUL differs by direction: mbStrchr_ returns the terminator as strchr does, but
// mbStrrchr_ returns null where strrchr would return the terminator.
TEST(MbSearch, NulAndNullTexts)
{
    const char empty[] = "";
    const char abc[] = "abc";
    EXPECT_EQ(mbStrchr_(empty, '\0'), empty);
    EXPECT_EQ(mbStrchr_(abc, '\0'), abc + 3);
    EXPECT_EQ(mbStrrchr_(empty, '\0'), nullptr);
    EXPECT_EQ(mbStrrchr_(abc, '\0'), nullptr);
    EXPECT_EQ(mbStrrchr_(empty, 'a'), nullptr);
    EXPECT_EQ(mbStrchr_(nullptr, 'a'), nullptr);
    EXPECT_EQ(mbStrrchr_(nullptr, 'a'), nullptr);
}

// Exactly four hex digits are needed, otherwise the escape stays as written. Code point 0 becomes
// the two bytes C0 80, so that the result is not cut short by a NUL.
TEST(UnescapeUnicode, CodePointsBecomeUtf8)
{
    struct Case {
        std::string text, result;
    } cases[] = {
        {"\\u00e9", "\xC3\xA9"},
        {"\\u0041", "A"},
        {"\\u20AC", "\xE2\x82\xAC"},
        {"\\u07FF", "\xDF\xBF"},
        {"\\u0080", "\xC2\x80"},
        {"\\u0800", "\xE0\xA0\x80"},
        {"\\uffff", "\xEF\xBF\xBF"},
        {"a\\u0000b", "a\xC0\x80"
                      "b"},
        {"\\u41", "\\u41"},
        {"x\\u00e", "x\\u00e"},
        {"\\u00g1", "\\u00g1"},
        {"\\u", "\\u"},
        {"caf\\u00e9 \\u0041\\u0042", "caf\xC3\xA9 AB"},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        // The conversion works in place. It fits because six characters of escape turn into at
        // most three bytes.
        unescapeUnicode_(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.result) << c.text;
    }
    unescapeUnicode_(nullptr);
}

// An escape here is a backslash, an x and three octal digits: 351 octal is 233, the byte E9. In
// 181 and 238 the digit 8 is not octal, so the text stays.
TEST(UnescapeOctalArgs, HighBytesOnlyWhenAskedFor)
{
    struct Case {
        const char *word, *converted;
    } cases[] = {
        {"a\\x351b", "a\xE9"
                     "b"},
        {"\\x200\\x377", "\x80\xFF"},
        {"\\x181", "\\x181"},
        {"\\x238", "\\x238"},
        {"\\x2", "\\x2"},
        {"\\x35", "\\x35"},
        {"\\y351", "\\y351"},
        {"plain", "plain"},
    };
    // Only the single letter y or Y switches the conversion on; "yes" does not. The variable
    // changes between rounds, so it has to be read again on each call.
    for (const char *setting : {"y", "Y", "yes", "n", static_cast<const char *>(nullptr)}) {
        ASSERT_EQ(setEnvVar_("QZM_CONVERT_8BIT_INPUT", setting), 0);
        const bool convert = setting != nullptr && std::string(setting).size() == 1 &&
                             (setting[0] == 'y' || setting[0] == 'Y');
        std::vector<std::string> words;
        // Each round needs fresh copies, since the previous one may have rewritten its words in
        // place.
        for (const Case &c : cases)
            words.push_back(c.word);
        // The pointers are taken only after all words are stored, because a growing vector could
        // move the strings and leave them dangling.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // The closing null mirrors the argv of main and is not part of the count passed on.
        argv.push_back(nullptr);
        unescapeOctalArgs_(static_cast<int>(words.size()), argv.data());
        for (size_t i = 0; i < words.size(); i++)
            EXPECT_EQ(std::string(argv[i]), convert ? cases[i].converted : cases[i].word)
                << cases[i].word << " with " << (setting ? setting : "(unset)");
    }
    unescapeOctalArgs_(1, nullptr);
}

} // namespace
