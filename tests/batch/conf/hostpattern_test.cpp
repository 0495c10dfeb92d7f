// Host-name patterns: the conversions of lists into expressions, refused brackets, range
// expressions checked against every number they must and must not match, bracket lists, and
// matching through the standard library's hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/log.h"
#include "batch/api/qzberr.h"
#include "batch/conf/hostpattern.h"
#include "readers_fixture.h"

namespace
{

// A compile hook that hands back the text unchanged, so the conversion itself is seen.
char *textHook(const char *text)
{
    // The extra byte takes the terminator along, so the copy is a complete C string that heapText
    // can read and free.
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    memcpy(copy, text, n);
    return copy;
}

// Stands for an engine that rejects the expression. HooksDecideTheResult expects the conversion to
// turn this null into error 249.
char *refuseHook(const char *)
{
    return nullptr;
}

// The match hook is a plain function with no state of its own, so the count lives here and the
// test resets it before counting.
int matchCalls = 0;
int countingMatch(const char *, const char *)
{
    matchCalls++;
    return 1;
}

// Takes ownership of the block and frees it. A null result becomes "<null>", which keeps it apart
// from an empty text; free accepts null, so both paths end the same way.
std::string heapText(char *p)
{
    std::string s = p != nullptr ? p : "<null>";
    free(p);
    return s;
}

class HostPattern : public ReaderTest
{
  protected:
    // Reads the compile hook's result as text, so it fits textHook and refuseHook. Tests with the
    // standard hooks call convertToRegExp directly and treat the result as opaque.
    std::string convert(const char *list) { return heapText(convertToRegExp(list)); }
};

TEST_F(HostPattern, ListsConvertToExpressions)
{
    // Must come before the first conversion: with no compile hook a list such as h[1-3] gives
    // null, as HooksDecideTheResult shows.
    setRegExpCompileHook(textHook);
    // A plain name loses its domain and gives two branches, the bare name and the name followed by
    // a dot. A trailing star needs no ending, while other patterns end in "($|[.].*)". For
    // node[100-199] the shared 1 moves in front, then 0[0-9] covers 100-109, 9[0-9] covers 190-199
    // and [1-8][0-9] covers 110-189.
    struct Case {
        const char *list;
        const char *text;
    } cases[] = {
        {"hostA.cluster1", "^hostA$|^hostA[.].*"},
        {"h*", "^h.*"},
        {"*h", "^.*h($|[.].*)"},
        {"h[1-3]", "^h([1-3])($|[.].*)"},
        {"h[1-10]x", "^h([1-9]|10)x($|[.].*)"},
        {"h[5]", "^h5($|[.].*)"},
        {"h[1-3]*", "^h([1-3]).*"},
        {"node[100-199]", "^node1(0[0-9]|9[0-9]|[1-8][0-9])($|[.].*)"},
        {"a b*", "^a$|^a[.].*|^b.*"},
        {"a *", ""},
        {"h[0]", "^h0($|[.].*)"},
        {"h[0-5]", "^h([0-5])($|[.].*)"},
        {"h[999999999]", "^h999999999($|[.].*)"},
        // Operators no host name holds stay literal: they add no branch, group or repeat.
        {"a+b", "^a\\+b$|^a\\+b[.].*"},
        {"*++l", "^.*\\+\\+l($|[.].*)"},
        {"x|y*", "^x\\|y.*"},
        {"h(1)?[2-3]{4}$^\\", "^h\\(1\\)\\?([2-3])\\{4\\}\\$\\^\\\\($|[.].*)"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a code left by an earlier conversion cannot be taken for this
        // one's.
        qzberrno = 0;
        EXPECT_EQ(convert(c.list), c.text) << c.list;
        EXPECT_EQ(qzberrno, 0) << c.list;
    }
}

TEST_F(HostPattern, BadBracketsAreRefusedWith249)
{
    setRegExpCompileHook(textHook);
    // Refused are leading zeros (05, 007, 0123), a start not below the end (3-3, 10-1), letters,
    // commas, a second dash, an empty bracket, two brackets in one word and ten digits; nine
    // digits pass in the test above. The last list shows that one bad word refuses the whole list,
    // even after a good one.
    for (const char *list :
         {"h[05]", "h[007-9]", "h[3-3]", "h[10-1]", "h[a-b]", "h[1,2]", "h[1-2-3]", "h[]",
          "rack[1-2]n[1-4]", "h[1234567890]", "h[1-0123]", "ok h[x]"}) {
        qzberrno = 0;
        EXPECT_EQ(convert(list), "<null>") << list;
        EXPECT_EQ(qzberrno, 249) << list;
    }
}

TEST_F(HostPattern, HooksDecideTheResult)
{
    // A missing compile hook gives null but is no error, so the code stays 0. A hook that refuses,
    // further down, gives the same null with 249.
    qzberrno = 0;
    EXPECT_EQ(convert("h[1-3]"), "<null>");
    EXPECT_EQ(qzberrno, 0);
    EXPECT_EQ(convert("a *"), "") << "every host needs no engine";
    setRegExpCompileHook(refuseHook);
    EXPECT_EQ(convert("h[1-3]"), "<null>");
    EXPECT_EQ(qzberrno, 249);

    setRegExpMatchHook(countingMatch);
    // None of the next three calls may reach the hook. countingMatch returns 1 for any input, so a
    // result of 0 together with a count of 0 shows that matchRegExp answered by itself.
    matchCalls = 0;
    EXPECT_EQ(matchRegExp("", "hosta"), 0);
    EXPECT_EQ(matchRegExp("^h", ""), 0);
    EXPECT_EQ(matchRegExp(nullptr, "hosta"), 0);
    EXPECT_EQ(matchCalls, 0);
    EXPECT_EQ(matchRegExp("^h", "hosta"), 1);
    EXPECT_EQ(matchCalls, 1);
    EXPECT_EQ(getCU_regExp(""), nullptr);
}

TEST_F(HostPattern, ConversionIsTracedWithTheTraceClass)
{
    setRegExpCompileHook(textHook);
    LogClassBits[0] |= LC_TRACE;
    // The returned string can be ignored without a leak, because convert has already freed the
    // heap block; the test reads the log instead.
    convert("h*");
    EXPECT_NE(logged().find("convertToRegExp: Converted <h*> to <^h.*>"), std::string::npos)
        << logged();
}

TEST(RangeExpression, GivenExamples)
{
    // The alternatives split the range by digit count and leading digits. For 12-345: 1[2-9] is
    // 12-19, [2-9][0-9] is 20-99, 34[0-5] is 340-345, 3[0-3][0-9] is 300-339 and [1-2][0-9][0-9]
    // is 100-299. Digits common to both bounds go in front of the group, as the 10 in 100-105.
    struct Case {
        int a, b;
        const char *text;
    } cases[] = {
        {1, 100, "([1-9]|[1-9][0-9]|100)"},
        {5, 25, "([5-9]|2[0-5]|1[0-9])"},
        {99, 101, "(99|10[0-1])"},
        {100, 105, "10([0-5])"},
        {12, 345, "(1[2-9]|[2-9][0-9]|34[0-5]|3[0-3][0-9]|[1-2][0-9][0-9])"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(heapText(numRangeToRegExp(c.a, c.b)), c.text) << c.a << "-" << c.b;
}

// A range expression as the engine reads it: leading digits, then "(" alternatives of digits
// and "[x-y]" classes separated by "|" and ")". Matching it directly keeps the property test
// fast; the standard engine reads the same texts in StandardHooksMatchHostNames.
struct RangeMatcher {
    // Digits before the group, such as "10" in "10([0-5])"; empty when the text starts with the
    // group.
    std::string prefix;
    // One inclusive character range per digit position, so an alternative's length is the digit
    // count it accepts. A plain digit is a range with equal ends.
    std::vector<std::vector<std::pair<char, char>>> alternatives;

    // Expects a text with a "(" in it, as numRangeToRegExp returns for the pairs in GivenExamples.
    explicit RangeMatcher(const std::string &text)
    {
        size_t i = text.find('(');
        prefix = text.substr(0, i);
        // The first alternative is opened here, since a "|" opens only the ones after it.
        alternatives.emplace_back();
        for (i++; i < text.size() && text[i] != ')'; i++) {
            if (text[i] == '|') {
                alternatives.emplace_back();
            } else if (text[i] == '[') {
                // In "[x-y]" the ends stand one and three places after the bracket. Adding 4 moves
                // to the "]", and the loop's own step then passes it.
                alternatives.back().emplace_back(text[i + 1], text[i + 3]);
                i += 4;
            } else {
                alternatives.back().emplace_back(text[i], text[i]);
            }
        }
    }
    // The whole string must match. With "([5-9]|2[0-5]|1[0-9])" the text "23" skips the one-digit
    // alternative, then fits 2 and 0-5.
    bool matches(const std::string &s) const
    {
        // A string shorter than the prefix compares unequal and leaves here, so the substr below
        // never starts past the end.
        if (s.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::string rest = s.substr(prefix.size());
        for (const auto &alt : alternatives) {
            // Equal length does the work of the anchors and keeps rest[k] within bounds.
            if (alt.size() != rest.size())
                continue;
            bool ok = true;
            for (size_t k = 0; k < alt.size() && ok; k++)
                ok = rest[k] >= alt[k].first && rest[k] <= alt[k].second;
            if (ok)
                return true;
        }
        return false;
    }
};

// The expression accepts exactly the numbers a to b among the probes.
void expectExactRange(long long a, long long b, const std::vector<long long> &probes)
{
    const std::string text = heapText(numRangeToRegExp(static_cast<int>(a), static_cast<int>(b)));
    const RangeMatcher re(text);
    for (long long n : probes) {
        // A probe of a - 1 is -1 when the range starts at 0, and the expressions know digits only.
        if (n < 0)
            continue;
        const bool inside = n >= a && n <= b;
        // A failed ASSERT leaves this function but not its caller, so the remaining ranges are
        // still checked.
        ASSERT_EQ(re.matches(std::to_string(n)), inside)
            << a << "-" << b << " on " << n << " with " << text;
        // Written with a leading zero the number is never matched.
        ASSERT_FALSE(re.matches("0" + std::to_string(n))) << a << "-" << b << " " << text;
    }
}

TEST(RangeExpression, EngineAgreesWithTheDirectReading)
{
    for (auto [a, b] : {std::pair{1, 100}, {5, 25}, {12, 345}, {100, 199}, {7, 1000}}) {
        const std::string text = heapText(numRangeToRegExp(a, b));
        // The groups are never read back, so nosubs spares the engine from recording them.
        const std::regex re("^" + text + "$", std::regex::extended | std::regex::nosubs);
        const RangeMatcher direct(text);
        // Runs past 1000, the highest upper bound above, so numbers beyond each range are compared
        // as well.
        for (int n = 0; n <= 1100; n++)
            ASSERT_EQ(std::regex_match(std::to_string(n), re), direct.matches(std::to_string(n)))
                << text << " " << n;
    }
}

TEST(RangeExpression, MatchesExactlyTheNumbersOfTheRange)
{
    std::vector<long long> small;
    for (long long n = 0; n <= 130; n++)
        small.push_back(n);
    // The upper bound starts at a + 1 because a range needs a start below its end. Probes up to
    // 130 reach beyond the highest b, 120.
    for (long long a = 0; a <= 110; a++)
        for (long long b = a + 1; b <= 120; b++)
            expectExactRange(a, b, small);

    // The fixed seed repeats the same ranges on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 1500; round++) {
        // One to nine digits keeps both bounds below 1000000000, which fits the int casts in
        // expectExactRange.
        const int digits = 1 + static_cast<int>(rng() % 9);
        long long top = 1;
        for (int i = 0; i < digits; i++)
            top *= 10;
        long long a = static_cast<long long>(rng() % static_cast<unsigned long long>(top));
        long long b = static_cast<long long>(rng() % static_cast<unsigned long long>(top));
        // Every third round forces bounds of different length: b = 4567 gives a = 456. When b is 0
        // both are 0, and the check below skips the round.
        if (round % 3 == 0)
            a = b / 10;
        if (a == b)
            continue;
        if (a > b)
            std::swap(a, b);
        std::vector<long long> probes = {a - 1, a, a + 1, b - 1, b, b + 1, 0, 999999999};
        // Adds 9 and 10, 99 and 100 and so on, the places where the digit count changes and
        // another set of alternatives takes over.
        for (long long p = 1; p <= 1000000000LL; p *= 10) {
            probes.push_back(p - 1);
            probes.push_back(p);
        }
        for (int k = 0; k < 30; k++)
            probes.push_back(
                a + static_cast<long long>(rng() % static_cast<unsigned long long>(b - a + 1)));
        for (int k = 0; k < 10; k++)
            probes.push_back(static_cast<long long>(rng() % 1000000000ULL));
        expectExactRange(a, b, probes);
    }
}

TEST(BracketList, EachItemBecomesAWord)
{
    // Each item keeps the text around the bracket, and a range stays a range. The words then hold
    // one item per bracket, a form convertToRegExp accepts, while it refuses h[1,2].
    EXPECT_EQ(heapText(expandBracketList("h[1,3-5]x", 2)), " h[1]x h[3-5]x");
    EXPECT_EQ(heapText(expandBracketList("h[1,,2]", 3)), " h[1] h[2]");
    EXPECT_EQ(heapText(expandBracketList("h[1]", 0)), " h[1]") << "the count sizes nothing";
    EXPECT_EQ(heapText(expandBracketList("h1", 1)), "<null>");
    EXPECT_EQ(heapText(expandCU_bracketList("", 1)), "<null>");
}

TEST(PatternWords, Recognised)
{
    EXPECT_EQ(isRegExpName("node*"), 1);
    EXPECT_EQ(isRegExpName("node[1-2]"), 1);
    // Both brackets are present, but in the wrong order they make no pattern.
    EXPECT_EQ(isRegExpName("node]1["), 0);
    EXPECT_EQ(isRegExpName("node"), 0);
    // Only a star standing alone as a word counts; the one in "b*" does not.
    EXPECT_EQ(hasStarWord("a * b"), 1);
    EXPECT_EQ(hasStarWord("a b*"), 0);
    EXPECT_EQ(hasStarWord(nullptr), 0);
    char *text = mycat(nullptr, "ab", "test");
    // The returned pointer replaces the old one, which the test does not free itself; heapText
    // frees the final text.
    text = mycat(text, "cd", "test");
    EXPECT_EQ(heapText(text), "abcd");
}

TEST_F(HostPattern, StandardHooksMatchHostNames)
{
    useStdRegExpHooks();
    struct Case {
        const char *list;
        const char *name;
        int match;
    } cases[] = {
        {"node[1-64]", "node1", 1},      {"node[1-64]", "node64", 1},
        {"node[1-64]", "node65", 0},     {"node[1-64]", "node01", 0},
        {"node[1-64]", "node7.corp", 1}, {"node[1-64]", "node7x", 0},
        {"node*", "nodeX.corp", 1},      {"node*", "xnode", 0},
        {"hosta.corp", "hosta", 1},      {"hosta", "hosta.example.com", 1},
        {"hosta", "hostab", 0},          {"a b*", "bz", 1},
    };
    for (const Case &c : cases) {
        // The compiled form belongs to the caller and is released with plain free, as in the other
        // tests with the standard hooks.
        char *compiled = convertToRegExp(c.list);
        ASSERT_NE(compiled, nullptr) << c.list;
        EXPECT_EQ(matchRegExp(compiled, c.name), c.match) << c.list << " " << c.name;
        free(compiled);
    }
    qzberrno = 0;
    EXPECT_EQ(convertToRegExp("h(["), nullptr) << "a text the engine refuses";
    EXPECT_EQ(qzberrno, 249);
}

// Stacked wildcards made the standard library's backtracking matcher take minutes (a fuzz input
// "*++l" against "node12"); each of these must answer at once.
TEST_F(HostPattern, StandardHooksMatchStackedWildcardsInBoundedTime)
{
    useStdRegExpHooks();
    // Forty "*a" and a final "*b" against a name without a b: a backtracking matcher would try a
    // vast number of splits before giving up.
    std::string stars;
    for (int i = 0; i < 40; i++)
        stars += "*a";
    stars += "*b";
    const std::string manyA(1000, 'a');
    struct Case {
        std::string list;
        std::string name;
        int match;
    } cases[] = {
        {"*++l", "node12", 0}, {"*++l", "x++l", 1},     {"*++l", "*++l", 1},
        {stars, manyA, 0},     {stars, manyA + "b", 1}, {"*a+*a+*a+*a+*a+*a+*a+*a+*b", manyA, 0},
    };
    for (const Case &c : cases) {
        char *compiled = convertToRegExp(c.list.c_str());
        ASSERT_NE(compiled, nullptr) << c.list;
        EXPECT_EQ(matchRegExp(compiled, c.name.c_str()), c.match) << c.list;
        free(compiled);
    }
    // A hook text that holds nested repeats itself (another caller's expression).
    char *raw = stdRegExpCompile("^.*++l($|[.].*)");
    // Calling the compile function directly skips the conversion, which would have escaped the
    // pluses, so they arrive as repeat operators.
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(stdRegExpMatch(raw, "node12"), 0);
    EXPECT_EQ(stdRegExpMatch(raw, manyA.c_str()), 0);
    free(raw);
}

TEST_F(HostPattern, StandardHooksTakeLongListsWithoutDeepRecursion)
{
    useStdRegExpHooks();
    // Thousands of alternatives would recurse once each in a single expression.
    std::string list;
    for (int i = 0; i < 2500; i++)
        list += "host" + std::to_string(i) + " ";
    list += "rack[1-200]";
    char *compiled = convertToRegExp(list.c_str());
    ASSERT_NE(compiled, nullptr);
    // The last of the 2500 plain names, given with a domain, so the search has to get through the
    // long list and use the dotted branch.
    EXPECT_EQ(matchRegExp(compiled, "host2499.corp"), 1);
    EXPECT_EQ(matchRegExp(compiled, "rack150"), 1);
    EXPECT_EQ(matchRegExp(compiled, "rack201"), 0);
    EXPECT_EQ(matchRegExp(compiled, std::string(1025, 'h').c_str()), 0) << "no host name is longer";
    free(compiled);
    EXPECT_EQ(convertToRegExp(std::string(3000, 'n').append("*").c_str()), nullptr)
        << "a branch too long to match safely is refused";
}

} // namespace
