// Bounded copies and formatting, string lists, domain upper-casing, digit texts, wait statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/runtime/boundstr.h"
#include "base/runtime/util.h"

namespace
{

// Exercises small text helpers at the exact sizes where they succeed or fail, then several
// functions that interpret a text or a number. The bounded writers differ in what they leave
// behind when space runs out: strncpyChecked_ and snprintfChecked_ empty the buffer, strcatPrintf_
// keeps the old text, and strToUpperCopy_ stores what fits. Callers that rely on one of these
// outcomes cannot simply switch to another helper.
TEST(BoundStr, StrncpyChecked)
{
    char buf[4];
    EXPECT_EQ(strncpyChecked_(buf, "abc", sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strncpyChecked_(buf, "abcd", sizeof buf), -1); // no room for the terminator
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strncpyChecked_(buf, "", sizeof buf), 0);
    EXPECT_EQ(strncpyChecked_(nullptr, "a", 4), -1);
    EXPECT_EQ(strncpyChecked_(buf, nullptr, 4), -1);
    EXPECT_EQ(strncpyChecked_(buf, "a", 0), -1);
}

TEST(BoundStr, SnprintfChecked)
{
    char buf[6];
    // "12-ab" is five characters and fills the six bytes with its terminator; "123-ab" below needs
    // seven and fails.
    EXPECT_EQ(snprintfChecked_(buf, sizeof buf, "%d-%s", 12, "ab"), 0);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(snprintfChecked_(buf, sizeof buf, "%d-%s", 123, "ab"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(snprintfChecked_(buf, 0, "x"), -1);
    EXPECT_EQ(snprintfChecked_(buf, -3, "x"), -1);
    EXPECT_EQ(snprintfChecked_(nullptr, 6, "x"), -1);
}

TEST(BoundStr, StrlenBounded)
{
    // The terminator must lie within the bound: "abc" needs 4, and with 3 the result is -1 instead
    // of a shortened length.
    EXPECT_EQ(strlenBounded_("abc", 4), 3);
    EXPECT_EQ(strlenBounded_("abc", 3), -1);
    EXPECT_EQ(strlenBounded_("", 1), 0);
    EXPECT_EQ(strlenBounded_(nullptr, 10), -1);
    // Reads no further than the bound: an unterminated array is fine.
    const char raw[3] = {'x', 'y', 'z'};
    EXPECT_EQ(strlenBounded_(raw, 3), -1);
}

TEST(BoundStr, StrcatPrintfKeepsTheOldTextWhenFull)
{
    char buf[8] = "ab";
    EXPECT_EQ(strcatPrintf_(buf, sizeof buf, "%s%d", "c", 4), 0);
    EXPECT_STREQ(buf, "abc4");
    EXPECT_EQ(strcatPrintf_(buf, sizeof buf, "%s", "xyz"), 0); // exactly fills it
    EXPECT_STREQ(buf, "abc4xyz");
    EXPECT_EQ(strcatPrintf_(buf, sizeof buf, "%s", "q"), -1);
    EXPECT_STREQ(buf, "abc4xyz");
    char two[4] = "a";
    EXPECT_EQ(strcatPrintf_(two, sizeof two, "%s", "long text"), -1);
    EXPECT_STREQ(two, "a");
    char unterminated[4];
    memset(unterminated, 'x', sizeof unterminated);
    // With no terminator inside the given size there is no end to append to, so even an empty
    // addition fails.
    EXPECT_EQ(strcatPrintf_(unterminated, sizeof unterminated, "%s", ""), -1);
    EXPECT_EQ(strcatPrintf_(nullptr, 4, "%s", ""), -1);
}

TEST(BoundStr, StrToUpperCopyCutsToTheDestination)
{
    char buf[5];
    // The source has five characters counting the backslash, so a five-byte buffer keeps four of
    // them and the terminator.
    strToUpperCopy_("dom\\u", buf, sizeof buf);
    EXPECT_STREQ(buf, "DOM\\");
    strToUpperCopy_("ab", buf, sizeof buf);
    EXPECT_STREQ(buf, "AB");
    char guard[4] = {'x', 'x', 'x', 'x'};
    // A size of 1 leaves room for the terminator alone; guard[1] proves that nothing is written
    // after it.
    strToUpperCopy_("abcdef", guard, 1);
    EXPECT_EQ(guard[0], '\0');
    EXPECT_EQ(guard[1], 'x');
    strToUpperCopy_(nullptr, buf, sizeof buf); // nothing to copy, nothing done
}

TEST(BoundStr, IsInStringList)
{
    const char *list[] = {"alpha", "beta", nullptr, "delta"};
    EXPECT_EQ(isInStringList_("beta", list, 4), 1);
    EXPECT_EQ(isInStringList_("beta", list, 1), 0);  // beyond the count
    EXPECT_EQ(isInStringList_("delta", list, 4), 0); // a NULL entry ends the list
    // The comparison is case-sensitive.
    EXPECT_EQ(isInStringList_("Alpha", list, 4), 0);
    EXPECT_EQ(isInStringList_(nullptr, list, 4), 0);
    EXPECT_EQ(isInStringList_("a", nullptr, 4), 0);
}

TEST(BoundStr, UpperCaseDomainPart)
{
    struct Case {
        // "y" and "yes" in any case turn the conversion on, and other texts such as "yess" leave
        // it off. Only the part before the first backslash changes, so "a\b\c" becomes "A\b\c",
        // and a name without a backslash stays as it is.
        const char *setting;
        const char *name;
        const char *want;
    } cases[] = {
        {"yes", "dom\\user", "DOM\\user"}, {"Y", "corp.x\\bob", "CORP.X\\bob"},
        {"YeS", "a\\b\\c", "A\\b\\c"},     {"no", "dom\\user", "dom\\user"},
        {"", "dom\\user", "dom\\user"},    {"yess", "dom\\user", "dom\\user"},
        {"y", "plainuser", "plainuser"},
    };
    for (const Case &c : cases) {
        // The variable changes between rows, so the function has to see its current value on each
        // call; remembering the first one would fail here. A failed set stops the test, as the row
        // would otherwise run under the previous setting.
        ASSERT_EQ(setEnvVar_("QZB_UPPERCASE_DOMAIN_NAME", c.setting), 0);
        char name[64];
        strcpy(name, c.name);
        EXPECT_EQ(upperCaseDomainPart_(name), 0);
        EXPECT_STREQ(name, c.want) << "setting " << c.setting;
    }
    EXPECT_EQ(upperCaseDomainPart_(nullptr), 0);
    // An empty setting leaves names unchanged, so later tests do not inherit the last row's "y".
    setEnvVar_("QZB_UPPERCASE_DOMAIN_NAME", "");
}

TEST(BoundStr, IsInt64String)
{
    // Only digits are accepted, with no sign or blank, and the value must fit a signed 64-bit
    // integer: 9223372036854775807 is the last that passes.
    struct Case {
        const char *text;
        int want;
    } cases[] = {
        {"0", 1},
        {"42", 1},
        {"9223372036854775807", 1},
        {"9223372036854775808", 0},
        {"99999999999999999999", 0},
        {"", 0},
        {nullptr, 0},
        {"-1", 0},
        {"+1", 0},
        {"12a", 0},
        {" 1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isInt64String_(c.text), c.want) << (c.text ? c.text : "NULL");
}

TEST(BoundStr, WaitStatusText)
{
    struct Case {
        // The low seven bits hold the signal, 0x80 the core flag and the next byte the exit code
        // or stop signal. 0x137f has 0x7f in its low byte, so 0x13 is stop signal 19. A signal
        // combined with a non-zero high byte is a core dump if the flag is set (0x0185) and
        // invalid if not (0x0105).
        int status;
        const char *text;
    } cases[] = {
        {0x0000, "Exited with code 0"},
        {0x0100, "Exited with code 1"},
        {0xff00, "Exited with code 255"},
        {0x0009, "Terminated by signal 9"},
        {0x0089, "Terminated by signal 9"}, // core bit with no high byte
        {0x137f, "Stopped by signal 19"},
        {0x0185, "Core dump"},
        {0x0105, "Invalid status 261"},
        {0x1000007, "Terminated by signal 7"}, // the port layer's kill code, passed unshifted
    };
    for (const Case &c : cases)
        EXPECT_STREQ(waitStatusText_(c.status), c.text) << std::hex << c.status;
}

} // namespace
