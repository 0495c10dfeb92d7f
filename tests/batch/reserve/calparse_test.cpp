// Tests of the calendar-expression grammar: tree shapes, value checks with their error numbers
// and texts, syntax errors, calendar references and what a failed parse gives back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "batch/reserve/calexpr.h"
#include "batch/reserve/calscan.h"
#include "caltest.h"

using caltest::d;

namespace
{

// Calendars the lookup hook knows, by the name it is asked for.
std::map<std::string, calCalendar *> known;
// Every name passed to lookup, in call order and including misses, so a test can compare the whole
// search sequence and not just its result.
std::vector<std::string> asked;
int released = 0;

// Records the name before searching, so failed lookups show up too. It leaves refCount alone,
// which means any count a test sees was taken by the parser.
calCalendar *lookup(const char *name)
{
    asked.push_back(name);
    auto it = known.find(name);
    return it == known.end() ? nullptr : it->second;
}

// Only counts the call and drops one reference. The calendars are locals of the tests, so nothing
// may be freed here.
void release(calCalendar *cal)
{
    ++released;
    cal->refCount--;
}

// The hooks are globals shared with every other test in the program, so they are cleared on both
// sides of each test. A test without its own hook runs with no calendars known at all.
class CalParse : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Entries may point to locals of a test that has already returned, so they have to go
        // before the next lookup.
        known.clear();
        asked.clear();
        released = 0;
        calLookupHook = nullptr;
        calReleaseHook = nullptr;
    }
    void TearDown() override
    {
        calLookupHook = nullptr;
        calReleaseHook = nullptr;
    }
};

// The type behind left follows from kind: a calTerm for a term, a calIntNode list for a date set,
// another calExprNode for the operators. Hence the kind is checked before the cast.
const calTerm *termOf(const calExprNode *e)
{
    EXPECT_EQ(e->kind, CAL_EXPR_TERM);
    return static_cast<const calTerm *>(e->left);
}

// The null check ends only this helper, not the calling test; it is there to keep the field reads
// below from crashing.
void expectSelection(const calSelection *s, int first, int last, int step)
{
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->first, first);
    EXPECT_EQ(s->last, last);
    EXPECT_EQ(s->step, step);
}

} // namespace

TEST_F(CalParse, TermWithYearMonthAndDay)
{
    calExprNode *tree = calParseCalendar("2024:mar:mon(1)", "joe");
    ASSERT_NE(tree, nullptr) << calErrText;
    const calTerm *t = termOf(tree);
    ASSERT_NE(t->years, nullptr);
    EXPECT_EQ(t->years->kind, 2);
    expectSelection(t->years->range, 2024, 2024, 1);
    EXPECT_EQ(t->years->next, nullptr);
    ASSERT_NE(t->months, nullptr);
    // A named month has its zero-based number as kind, so mar gives 2, while its selection counts
    // from 1 and gives 3. Weekdays likewise use their number as kind, with mon as 1.
    EXPECT_EQ(t->months->kind, 2);
    expectSelection(t->months->selection, 3, 3, 1);
    ASSERT_NE(t->days, nullptr);
    EXPECT_EQ(t->days->kind, 1);
    expectSelection(t->days->selection, 1, 1, 1);
    EXPECT_EQ(t->days->next, nullptr);
    EXPECT_EQ(calErrno, 0);
    calFreeTree(tree);
}

TEST_F(CalParse, DateSetsAndRanges)
{
    calExprNode *tree = calParseCalendar("(2024/1/15, 2024/1/1, 2024/1/15)", nullptr);
    ASSERT_NE(tree, nullptr) << calErrText;
    EXPECT_EQ(tree->kind, CAL_EXPR_DATES);
    // Dates are stored as year * 10000 + (month - 1) * 100 + day, so 1 January 2024 is 20240001.
    // The three dates written come back sorted, with the repeated one dropped.
    EXPECT_EQ(caltest::values(static_cast<calIntNode *>(tree->left)),
              (std::vector<int>{20240001, 20240015}));
    calFreeTree(tree);

    tree = calParseCalendar("range(2024/1/1):*", nullptr);
    ASSERT_NE(tree, nullptr) << calErrText;
    EXPECT_EQ(termOf(tree)->years->kind, 5);
    // A range holds coded dates instead of year numbers, and has step 0. A missing end becomes
    // INT_MAX.
    expectSelection(termOf(tree)->years->range, 20240001, INT_MAX, 0);
    EXPECT_EQ(termOf(tree)->days->kind, 10);
    calFreeTree(tree);

    tree = calParseCalendar("range(99/12/31, 2024/2/31):*", nullptr);
    ASSERT_NE(tree, nullptr) << calErrText; // the day is not checked against the month
    // The two-digit year 99 is read as 1999, and December is stored as 11, giving 19991131. The
    // end, 31 February, becomes 20240131 because only the limit of 31 applies.
    expectSelection(termOf(tree)->years->range, 19991131, 20240131, 0);
    calFreeTree(tree);
}

TEST_F(CalParse, YearKinds)
{
    // The kind depends on two things: fiscal or calendar year, and one year or all of them.
    // Leaving out the parentheses means the same as writing (*).
    struct {
        const char *text;
        int kind;
    } cases[] = {{"fy(2024):*", 1}, {"fy:*", 4},       {"yy(*):*", 3}, {"yy:*", 3},
                 {"*:*", 3},        {"yy(2024):*", 2}, {"fy(*):*", 4}};
    for (const auto &c : cases) {
        calExprNode *tree = calParseCalendar(c.text, nullptr);
        ASSERT_NE(tree, nullptr) << c.text << ": " << calErrText;
        EXPECT_EQ(termOf(tree)->years->kind, c.kind) << c.text;
        calFreeTree(tree);
    }
}

TEST_F(CalParse, ChainsKeepTheirOrder)
{
    // Number ranges come out reversed; named items keep the written order.
    calExprNode *tree = calParseCalendar("2023,2025-:jan,mar-:1-3,10", nullptr);
    ASSERT_NE(tree, nullptr) << calErrText;
    const calTerm *t = termOf(tree);
    // 2025- was written last but heads the chain. Its open end stays INT_MAX, whereas the open end
    // of mar- below is filled in as 12.
    expectSelection(t->years->range, 2025, INT_MAX, 1);
    expectSelection(t->years->next->range, 2023, 2023, 1);
    EXPECT_EQ(t->months->kind, 0);
    EXPECT_EQ(t->months->next->kind, 14);
    expectSelection(t->months->next->selection, 3, 12, 1);
    EXPECT_EQ(t->days->kind, 7);
    expectSelection(t->days->selection, 10, 10, 1);
    expectSelection(t->days->next->selection, 1, 3, 1);
    calFreeTree(tree);

    tree = calParseCalendar("*:week(1),week(-1,*,2):day(1), day(-1) , sat-", nullptr);
    EXPECT_EQ(tree, nullptr); // days of a list cannot mix with weekday ranges
    tree = calParseCalendar("*:week(1),week(-1,*,2):day(1),day(-1)", nullptr);
    ASSERT_NE(tree, nullptr) << calErrText;
    t = termOf(tree);
    EXPECT_EQ(t->months->kind, 12);
    // Negative positions and * are kept as written, -1 and INT_MAX, since the number of weeks to
    // count from is not known until a period is evaluated.
    expectSelection(t->months->next->selection, -1, INT_MAX, 2);
    EXPECT_EQ(t->days->kind, 9);
    expectSelection(t->days->next->selection, -1, -1, 1);
    calFreeTree(tree);
}

// && and || have equal precedence, so the first text reads as mon && (tue || wed). A leading !
// covers everything after it, as in !(mon && tue), unless parentheses end it sooner.
TEST_F(CalParse, AndOrGroupRightAndNotTakesTheRest)
{
    calExprNode *tree = calParseCalendar("mon && tue || wed", nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, CAL_EXPR_AND);
    EXPECT_EQ(static_cast<calExprNode *>(tree->left)->kind, CAL_EXPR_TERM);
    EXPECT_EQ(static_cast<calExprNode *>(tree->right)->kind, CAL_EXPR_OR);
    calFreeTree(tree);

    tree = calParseCalendar("! mon && tue", nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, CAL_EXPR_NOT);
    EXPECT_EQ(static_cast<calExprNode *>(tree->left)->kind, CAL_EXPR_AND);
    calFreeTree(tree);

    tree = calParseCalendar("(! mon) && tue", nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, CAL_EXPR_AND);
    calFreeTree(tree);

    tree = calParseCalendar("== mon", nullptr); // "==" is the same token as '!'
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, CAL_EXPR_NOT);
    calFreeTree(tree);
}

// Messages are compared whole, including leading and trailing blanks and newlines. Ranges of named
// months and weekdays are reported by internal number, so mar-jan gives <2-0>, while numeric
// months appear as typed. No lookup hook is set, which is why mycal does not exist.
TEST_F(CalParse, ValueChecks)
{
    struct {
        const char *text;
        int error;
        const char *message;
    } cases[] = {
        {"1800:mon", 1, "Invalid Year spec 1800-1800 \n"},
        {"2000-1850:*", 1, "Invalid Year spec 2000-1850 \n"},
        {"yy(1800):*", 1, "Invalid Year spec 1800 "},
        {"yy(1850,1700,-1):*", 1, "Invalid Year spec 1700 "},
        {"*:mar-jan:*", 2, " month error <2-0>"},
        {"2005-2003:*", 5, " range error <2005-2003>"},
        {"5-3", 3, " day error <5-3>"},
        {"32", 3, " day error <32>"},
        {"99999999999", 3, " day error <2147483647>"}, // digits past the int range stay at INT_MAX
        {"0-40", 3, " day error <0-40>"},
        {"*:13:*", 2, " month error <13>"},
        {"*:0-2:*", 2, " month error <0-2>"},
        {"sat-mon", 3, " week day error <6-1>"},
        {"(2024/13/1)", 2, " month error <13>"},
        {"(2024/1/32)", 3, " day error <32>"},
        {"(2024/0/0)", 2, " month error <0>"},
        {"(300000/1/1)", 1, "Invalid Year spec 300000 "},
        {"mycal", 4, "calendar invalid/non-exist <mycal>"},
        // Selections whose walk never moves or runs against its step.
        {"mon(1,5,0)", 5, "[error 1]  line 1  near \")\":  syntax error"},
        {"mon(3,3,0)", 5, "[error 1]  line 1  near \")\":  syntax error"},
        {"*:month(1,*,-2):*", 5, "[error 1]  line 1  near \"):*\":  syntax error"},
        {"mon(1,3,-1)", 5, "[error 1]  line 1  near \")\":  syntax error"},
        {"day(3,1,1)", 5, "[error 1]  line 1  near \")\":  syntax error"},
        {"day(-1,-3,1)", 5, "[error 1]  line 1  near \")\":  syntax error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(calParseCalendar(c.text, "joe"), nullptr) << c.text;
        EXPECT_EQ(calErrno, c.error) << c.text;
        EXPECT_STREQ(calErrText, c.message) << c.text;
    }
}

// The quoted text runs from the offending token to the end of the input. When the input ends too
// early there is nothing to quote, and the line is given as 0.
TEST_F(CalParse, SyntaxErrors)
{
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"week(1):mon", "[error 1]  line 1  near \"week(1):mon\":  syntax error"},
        {"mon &&", "[error 1]  line 0:  syntax error"},
        {"mon tue", "[error 1]  line 1  near \"tue\":  syntax error"},
        {"\n\nmon )", "[error 1]  line 3  near \")\":  syntax error"},
        {"1.5", "[error 1]  line 1  near \"1.5\":  syntax error"},
        {"", "[error 1]  line 0:  syntax error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(calParseCalendar(c.text, nullptr), nullptr) << c.text;
        EXPECT_EQ(calErrno, 5) << c.text;
        EXPECT_STREQ(calErrText, c.message) << c.text;
        EXPECT_EQ(calLineNo, 1);
    }
}

TEST_F(CalParse, DeepNestingOverflowsTheStack)
{
    // No ! can be reduced before its operand is complete, so all 400 wait on the parser's stack at
    // once. The 100 open parentheses further down still fit.
    std::string text(400, '!');
    text += "mon";
    EXPECT_EQ(calParseCalendar(text.c_str(), nullptr), nullptr);
    EXPECT_EQ(calErrno, 5);
    EXPECT_NE(strstr(calErrText, "yacc stack overflow"), nullptr) << calErrText;
    // strstr returns the first match, so this equality holds only if the message starts with the
    // prefix.
    EXPECT_STREQ(strstr(calErrText, "[error 1]"), calErrText);

    std::string nested = std::string(100, '(') + "mon" + std::string(100, ')');
    calExprNode *tree = calParseCalendar(nested.c_str(), nullptr);
    ASSERT_NE(tree, nullptr) << calErrText;
    calFreeTree(tree);
}

TEST_F(CalParse, OverlongNamesAreRefused)
{
    std::string name = "a";
    // Each round adds 151 characters, so the loop stops at 1 + 8 * 151 = 1209. The name is refused
    // for its length with error 5, not as an unknown calendar with error 4.
    while (name.size() < 1100)
        name += "@" + std::string(150, 'b');
    EXPECT_EQ(calParseCalendar(name.c_str(), nullptr), nullptr);
    EXPECT_EQ(calErrno, 5);
    EXPECT_NE(strstr(calErrText, "name too long"), nullptr) << calErrText;
}

TEST_F(CalParse, CalendarReferencesAreLookedUpAndHeld)
{
    // The tree keeps a bare pointer to the calendar, so these locals must outlive every tree that
    // refers to them.
    calCalendar holidays{};
    holidays.status = 0;
    calCalendar broken{};
    broken.status = -1;
    known["holidays@SYS"] = &holidays;
    known["broken"] = &broken;
    calLookupHook = lookup;
    calReleaseHook = release;

    calExprNode *tree = calParseCalendar("holidays(1) || mon", "joe");
    ASSERT_NE(tree, nullptr) << calErrText;
    // A name without @ is tried as written, then with the owner, then with SYS, stopping at the
    // first hit. A name that already has an @ is asked for once, as team@joe shows below.
    EXPECT_EQ(asked, (std::vector<std::string>{"holidays", "holidays@joe", "holidays@SYS"}));
    const calDayNode *day = termOf(static_cast<calExprNode *>(tree->left))->days;
    EXPECT_EQ(day->kind, 11);
    EXPECT_EQ(day->calendar, &holidays);
    // The node keeps the name as written in the expression, not holidays@SYS under which it was
    // found.
    EXPECT_STREQ(day->name, "holidays");
    expectSelection(day->selection, 1, 1, 1);
    EXPECT_EQ(holidays.refCount, 1);
    calFreeTree(tree);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(holidays.refCount, 0);

    // The lookup succeeds here, but a calendar with status -1 is refused with the same error as a
    // missing one.
    EXPECT_EQ(calParseCalendar("broken", "joe"), nullptr);
    EXPECT_EQ(calErrno, 4);
    EXPECT_STREQ(calErrText, "calendar invalid/non-exist <broken>");

    known["team@joe"] = &holidays;
    asked.clear();
    tree = calParseCalendar("team@joe", "ann");
    ASSERT_NE(tree, nullptr) << calErrText;
    EXPECT_EQ(asked, (std::vector<std::string>{"team@joe"}));
    calFreeTree(tree);
    asked.clear();
    EXPECT_EQ(calParseCalendar("other", "ann"), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"other", "other@ann", "other@SYS"}));

    // A parse that fails after taking a reference gives it back.
    released = 0;
    EXPECT_EQ(calParseCalendar("holidays && (", "joe"), nullptr);
    // The count was 0 before this parse, so 0 again together with one release shows that the
    // reference was really taken and returned.
    EXPECT_EQ(holidays.refCount, 0);
    EXPECT_EQ(released, 1);
}

// The assertions only prove that each text fails; the texts stop at different points so that
// partly built date lists, terms and operators all have to be cleaned up.
TEST_F(CalParse, FailedParsesLoseNothing)
{
    // Under the sanitizers a leak of any block or date list shows here.
    const char *texts[] = {"(2024/1/1, 2024/1/2", "(2024/1/1) ||", "2024:jan:1-5 && (2024/1/1,",
                           "5-3,7-1", "1800,1700:jan-:mon(1)", "x@y@z && mon(",
                           // whole expressions followed by more text
                           "2024:jan:mon(1) )", "(2024/1/1) mon", "mon &&&"};
    for (const char *text : texts)
        EXPECT_EQ(calParseCalendar(text, "joe"), nullptr) << text;
    calIntPoolFree();
}

TEST_F(CalParse, CheckModeBuildsNothing)
{
    // Calling calParseExpr directly leaves the setup to the caller: reset the scanner, then give
    // it the input, and clear calErrno by hand.
    calScanReset();
    calScanSetInput("2024:jan:mon(1) || (2024/1/1) || cal@x");
    calErrno = 0;
    // A marker that is never dereferenced; finding it unchanged proves that check mode does not
    // write to the result pointer.
    calExprNode *tree = reinterpret_cast<calExprNode *>(0x1);
    EXPECT_EQ(calParseExpr(&tree, 0), 0);
    EXPECT_EQ(tree, reinterpret_cast<calExprNode *>(0x1));
    EXPECT_EQ(calErrno, 0); // references are not looked up

    calScanReset();
    calScanSetInput("5-3:*");
    // The return value reports syntax only. A failed value check still returns 0 and shows in
    // calErrno alone, so a caller has to look at both.
    EXPECT_EQ(calParseExpr(&tree, 0), 0);
    EXPECT_EQ(calErrno, 5); // the checks that need no tree still run
    EXPECT_STREQ(calErrText, " range error <5-3>");

    calScanReset();
    calScanSetInput("mon &&");
    EXPECT_EQ(calParseExpr(&tree, 0), 1);
}
