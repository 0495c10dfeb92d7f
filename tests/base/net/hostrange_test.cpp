// Host-name ranges: syntax, the names a range stands for, membership, and the token helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/net/hostsfile.h"

namespace
{

// The generator is driven by its own output: each call reads the name the last call left in the
// buffer and puts the next one there. The loop must therefore hand back the same buffer untouched
// and copy each name out before the next call overwrites it.
std::vector<std::string> expand(const char *range, int size = 1025)
{
    std::vector<std::string> names;
    // The zero fill matters, since an empty buffer asks for the first name of the series.
    std::vector<char> buf(static_cast<size_t>(size), '\0');
    // A bound far above any list here: the generator must end every series by itself.
    for (int i = 0; i < 1000 && nextAlphaNumericRange(buf.data(), size, range) != nullptr; i++)
        names.emplace_back(buf.data());
    return names;
}

TEST(HostRange, SyntaxAcceptsNumbersAndLettersAndRefusesTheRest)
{
    struct Case {
        const char *text;
        // Compared for equality, so the checker must answer exactly 1 or 0, not just some non-zero
        // value.
        int ok;
    } cases[] = {
        {"node[1-3,7]", 1}, {"node[01-03]", 1},
        {"rack[a-c]", 1},   {"  node[1]  ", 1},
        {"node[1 - 3]", 1}, {"node[1,,3]", 1},
        {"node[1-2,a]", 0}, {"node[a-2]", 0},
        {"node[]", 0},      {"[1-3]", 0},
        {"node[1-3]x", 0},  {"node]1[", 0},
        {"node", 0},        {"node[1-]", 0},
        {"node[-3]", 0},    {"node[1-2-3]", 0},
        {"node[1 2]", 0},   {"node[ab]", 0},
        {"node[1a]", 0},    {"node[1.5]", 0},
        {"node[,]", 0},     {"node[3000000000]", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkRangeSyntax(c.text), c.ok) << c.text;
    EXPECT_EQ(checkRangeSyntax(nullptr), 0);
}

TEST(HostRange, FieldJudgesOneValueAndTrimsIt)
{
    struct Case {
        const char *in;
        // 0 means a number, 1 a single letter and -1 neither.
        int kind;
        const char *trimmed;
    } cases[] = {
        {" 12 ", 0, "12"}, {"007", 0, "007"}, {"b", 1, "b"},  {" Z\t", 1, "Z"},
        {"ab", -1, "ab"},  {"1a", -1, "1a"},  {"  ", -1, ""}, {"1 2", -1, "1 2"},
        {"1.", -1, "1."},  {"+1", -1, "+1"},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The field is trimmed in place, so a literal cannot be passed directly; it is copied into
        // a writable buffer first.
        strcpy(buf, c.in);
        EXPECT_EQ(chkRangeField(buf), c.kind) << c.in;
        // Trimming also happens when the value is refused: two blanks give -1 and leave an empty
        // string.
        EXPECT_STREQ(buf, c.trimmed) << c.in;
    }
    EXPECT_EQ(chkRangeField(nullptr), -1);
}

TEST(HostRange, GeneratesTheNamesInListOrder)
{
    // Numbers are generated without leading zeros, so 01-03 gives node1 to node3. A descending
    // span such as 3-1 yields its start only, and a text that fails the syntax check, like
    // node[1-2,a], comes back whole as one plain name.
    struct Case {
        const char *range;
        std::vector<std::string> names;
    } cases[] = {
        {"node[1-3,7]", {"node1", "node2", "node3", "node7"}},
        {"node[01-03]", {"node1", "node2", "node3"}},
        {"rack[a-c]", {"racka", "rackb", "rackc"}},
        {"n[1-2,5-6]", {"n1", "n2", "n5", "n6"}},
        {"node[3-1]", {"node3"}},
        {"n[5-9,4]", {"n5", "n6", "n7", "n8", "n9", "n4"}},
        {"hosta", {"hosta"}},
        {"node[1-2,a]", {"node[1-2,a]"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.range), c.names) << c.range;
}

// Only the name in the buffer tells the generator where it stands, so a value listed twice could
// not tell its two places apart. The series stops at the first value that an earlier item already
// covers: n[5-6,1-9] gives 5, 6, then 1 to 4, and ends before 5 would come again. The values 7 to
// 9 are not reached.
TEST(HostRange, RepeatedOrOverlappingValuesEndTheSeries)
{
    struct Case {
        const char *range;
        std::vector<std::string> names;
    } cases[] = {
        {"node[1,1]", {"node1"}},
        {"node[1,1-3]", {"node1"}},
        {"node[1-3,2-5]", {"node1", "node2", "node3"}},
        {"node[1-5,3-7]", {"node1", "node2", "node3", "node4", "node5"}},
        {"n[5-6,1-9]", {"n5", "n6", "n1", "n2", "n3", "n4"}},
        {"r[a-c,b]", {"ra", "rb", "rc"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.range), c.names) << c.range;
}

TEST(HostRange, GeneratorRefusesNamesThatDoNotFitAndForeignBuffers)
{
    // node10 needs 7 bytes with its terminator: the series ends rather than handing out a cut name.
    EXPECT_EQ(expand("node[9-10]", 6), (std::vector<std::string>{"node9"}));
    // A plain name obeys the same size limit as a generated one.
    EXPECT_TRUE(expand("averylongplainhostname", 8).empty());
    // A buffer that holds neither an empty string nor a name of this range cannot be continued:
    // other5 has the wrong prefix, and the bare node below has no value after it.
    char buf[32] = "other5";
    EXPECT_EQ(nextAlphaNumericRange(buf, sizeof buf, "node[1-9]"), nullptr);
    strcpy(buf, "node");
    EXPECT_EQ(nextAlphaNumericRange(buf, sizeof buf, "node[1-9]"), nullptr);
    EXPECT_EQ(nextAlphaNumericRange(nullptr, 8, "node[1]"), nullptr);
    EXPECT_EQ(nextAlphaNumericRange(buf, 0, "node[1]"), nullptr);
    // Even with a buffer ready to start, an empty range has no first name.
    buf[0] = '\0';
    EXPECT_EQ(nextAlphaNumericRange(buf, sizeof buf, ""), nullptr);
}

// The prefix is compared with case, the number by value, so node05 counts as 5. Text after the
// number is ignored, as in node5x and node1.x.com, and so are leading blanks in the name. A range
// without brackets has no members, not even its own text, so plain names need a comparison of
// their own.
TEST(HostRange, MembershipFollowsPrefixAndValue)
{
    struct Case {
        const char *name;
        const char *range;
        int in;
    } cases[] = {
        {"node05", "node[1-10]", 1}, {"node5x", "node[5]", 1},      {"rackb", "rack[a-c]", 1},
        {"NODE5", "node[1-10]", 0},  {"node11", "node[1-10]", 0},   {"node", "node[1-3]", 0},
        {"node7", "node[1-3,7]", 1}, {"node4", "node[1-3,7]", 0},   {"  node2", "node[1-3]", 1},
        {"node3", "node[3-1]", 1},   {"node2", "node[3-1]", 0},     {"hosta", "hosta", 0},
        {"node1", "node[1-2,a]", 0}, {"node1.x.com", "node[1]", 1}, {"", "node[1]", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isNameInRange_(c.name, c.range), c.in) << c.name << " in " << c.range;
    EXPECT_EQ(isNameInRange_(nullptr, "node[1]"), 0);
    EXPECT_EQ(isNameInRange_("node1", nullptr), 0);
}

TEST(HostRange, TokensSkipDelimitersAndRefuseOverlongOnes)
{
    char text[] = "  alpha,,beta gamma";
    char *cursor = text;
    std::vector<std::string> tokens;
    for (char *t; (t = nextToken_(&cursor, " ,")) != nullptr;)
        tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // A finished walk keeps answering null when it is asked again.
    EXPECT_EQ(nextToken_(&cursor, " "), nullptr);

    std::string longer(3000, 'x');
    longer += " next";
    cursor = longer.data();
    // Null is also the answer for a token that is too long, so it does not prove that the text has
    // ended. The cursor has moved past the 3000 characters, and the next call finds the token
    // behind them.
    EXPECT_EQ(nextToken_(&cursor, " "), nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(nextToken_(&cursor, " "), "next");
}

TEST(HostRange, TokensIntoTheCallersBufferDoNotOverwriteOneAnother)
{
    // Two walks side by side, as two threads would make them: each token stays its own.
    char first[] = "vm1,vm2";
    char second[] = "  rack-a";
    char *c1 = first, *c2 = second;
    char b1[16], b2[16];
    char *t1 = nextRangeToken_(&c1, ",", b1, sizeof b1);
    char *t2 = nextRangeToken_(&c2, " -", b2, sizeof b2);
    // The result is the caller's buffer itself, so a token lasts only until the next call with
    // that buffer.
    ASSERT_EQ(t1, b1);
    ASSERT_EQ(t2, b2);
    EXPECT_STREQ(t1, "vm1");
    EXPECT_STREQ(t2, "rack");
    EXPECT_STREQ(nextRangeToken_(&c1, ",", b1, sizeof b1), "vm2");
    EXPECT_STREQ(t2, "rack");
    EXPECT_EQ(nextRangeToken_(&c1, ",", b1, sizeof b1), nullptr);

    // A token that does not fit is none, and the walk goes on after it.
    char text[] = "abcdefgh,ij";
    char *cursor = text;
    char small[8];
    // Eight letters need nine bytes with the terminator, one more than the buffer has.
    EXPECT_EQ(nextRangeToken_(&cursor, ",", small, sizeof small), nullptr);
    EXPECT_STREQ(nextRangeToken_(&cursor, ",", small, sizeof small), "ij");
    EXPECT_EQ(nextRangeToken_(nullptr, ",", small, sizeof small), nullptr);
    cursor = text;
    EXPECT_EQ(nextRangeToken_(&cursor, ",", nullptr, 8), nullptr);
}

TEST(HostRange, AppendStaysWithinTheBuffer)
{
    char buf[8] = "ab";
    EXPECT_EQ(appendBounded_(buf, sizeof buf, "cd"), 0);
    EXPECT_STREQ(buf, "abcd");
    // The whole text would need 11 bytes. The part that fits is kept and terminated, and -1
    // reports the cut, so a caller that ignores the result works on a shortened string.
    EXPECT_EQ(appendBounded_(buf, sizeof buf, "efghij"), -1);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(appendBounded_(buf, sizeof buf, nullptr), -1);
    // There is no terminator within the four bytes, so the search for the end of the text has to
    // stop at the buffer size.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(appendBounded_(full, sizeof full, "x"), -1);
    EXPECT_EQ(charInSet_('b', "abc"), 1);
    EXPECT_EQ(charInSet_('z', "abc"), 0);
    // The set's own terminator is not a member, unlike with strchr, which would find it.
    EXPECT_EQ(charInSet_('\0', "abc"), 0);
    EXPECT_EQ(charInSet_('a', nullptr), 0);
}

} // namespace
