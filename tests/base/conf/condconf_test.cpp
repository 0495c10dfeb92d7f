// The conditional configuration reader: branches chosen by conditions, macros, directive
// errors, the formatted walk with comments and continued lines, rewinds and deep nesting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/conf/condconf.h"
#include "base/runtime/errors.h"
#include "base/runtime/strtime.h"
#include "conffiles_fixture.h"

namespace
{

using Lines = std::vector<std::pair<int, std::string>>;

// Every line of the walk with its line number.
Lines walk(ConfHandle *h, int confFormat)
{
    // Reads on from where the handle stands to its end, so a second walk gives nothing without a
    // rewind. confFormat 0 returns lines as written; 1 joins continued lines and cuts comments.
    Lines out;
    int lineNo = 0;
    for (char *line; (line = confGetNextLine_(h, &lineNo, confFormat)) != nullptr;)
        out.emplace_back(lineNo, line);
    return out;
}

std::vector<std::string> texts(const Lines &lines)
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        out.push_back(l.second);
    return out;
}

void setCondition(ConfHandle *h, const std::string &name, int value)
{
    // A condition has one entry however often the file uses it, so one assignment switches all its
    // branches. An unknown name is a test failure, because otherwise a misspelt one would just
    // leave the branch off.
    for (int i = 0; i < h->nConds; i++)
        if (name == h->condNames[i]) {
            h->condValues[i] = value;
            return;
        }
    ADD_FAILURE() << "no condition " << name;
}

// Collects the handles a test opens and frees them in TearDown, so a test that an assertion ends
// early still releases them.
class CondConf : public ConfFilesTest
{
  protected:
    void TearDown() override
    {
        // Handles go before the base class clears up what the tests share.
        for (ConfHandle *h : handles_)
            confHandleFree_(h);
        ConfFilesTest::TearDown();
    }
    ConfHandle *keep(ConfHandle *h)
    {
        // Null passes through unrecorded, so open also serves the tests that expect a read to
        // fail.
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }
    ConfHandle *open(const std::string &path) { return keep(qz_getconf(path.c_str())); }

    std::vector<ConfHandle *> handles_;
};

TEST_F(CondConf, FileWithoutDirectivesComesBackLineForLine)
{
    ConfHandle *h = open(write("alpha\n\n  beta  gamma\nlast"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nConds, 0);
    EXPECT_EQ(walk(h, 0), (Lines{{1, "alpha"}, {3, "  beta  gamma"}, {4, "last"}}));
    // A file without lines has no blocks at all.
    ConfHandle *empty = open(write(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->file->root, nullptr);
    // An empty file is no error: it gives a usable handle whose walk ends at once.
    EXPECT_EQ(confGetNextLine_(empty, nullptr, 1), nullptr);
}

TEST_F(CondConf, BranchesFollowTheConditionsTheOwnerSets)
{
    // When both time and weekend hold, the earlier branch wins. inner alone changes nothing,
    // because its block lies inside the one for outer.
    struct Case {
        std::vector<std::string> trueNames;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {"first line", "other line", "last line"}},
        {{"time(8:00-18:00)"}, {"first line", "work line", "last line"}},
        {{"weekend"}, {"first line", "weekend line", "last line"}},
        {{"time(8:00-18:00)", "weekend"}, {"first line", "work line", "last line"}},
        {{"outer"}, {"first line", "other line", "outer line", "last line"}},
        {{"outer", "inner"}, {"first line", "other line", "outer line", "inner line", "last line"}},
        {{"inner"}, {"first line", "other line", "last line"}},
    };
    for (const Case &c : cases) {
        // Condition values and the walk position belong to the handle, so each case reads the file
        // anew.
        ConfHandle *h = open(confDataFile("conditional.conf"));
        ASSERT_NE(h, nullptr);
        for (const std::string &name : c.trueNames)
            setCondition(h, name, 1);
        EXPECT_EQ(texts(walk(h, 1)), c.lines) << testing::PrintToString(c.trueNames);
    }
}

TEST_F(CondConf, ConditionNamesResolveMacrosAndDropComments)
{
    ConfHandle *h = open(confDataFile("conditional.conf"));
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names(h->condNames, h->condNames + h->nConds);
    // WORKHOURS names DAYTIME, which was resolved when WORKHOURS was defined.
    EXPECT_EQ(names, (std::vector<std::string>{"time(8:00-18:00)", "weekend", "outer", "inner"}));
    // Conditions start out false. The reader does not evaluate them; the owner has to set the
    // values before the walk.
    for (int i = 0; i < h->nConds; i++)
        EXPECT_EQ(h->condValues[i], 0);
    setCondition(h, "outer", 1);
    setCondition(h, "inner", 1);
    Lines lines = walk(h, 1);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], (Lines::value_type{13, "outer line"}));
    EXPECT_EQ(lines[3], (Lines::value_type{15, "inner line"}));
    EXPECT_EQ(lines[4], (Lines::value_type{18, "last line"}));
}

TEST_F(CondConf, MacrosResolveOneLevelAtDefinitionTime)
{
    // B names A while A means x; redefining A later does not change B.
    ConfHandle *h = open(write("#define A x\n#define B A\n#define A y\n"
                               "#if B\nb\n#endif\n#if A\na\n#endif\n#if C\nc\n#endif\n"));
    ASSERT_NE(h, nullptr);
    std::vector<std::string> names(h->condNames, h->condNames + h->nConds);
    // The list holds resolved names in order of first use: B gives x, A by then gives y, and C,
    // which no macro defines, stands for itself.
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "C"}));
    setCondition(h, "x", 1);
    // Only x is true, so the block under the redefined A stays out.
    EXPECT_EQ(texts(walk(h, 1)), (std::vector<std::string>{"b"}));
}

TEST_F(CondConf, ElifChainTakesTheFirstTrueBranchOrTheElse)
{
    const char *text = "#if a\nA\n#elif b\nB\n#elif c\nC\n#else\nE\n#endif\nafter\n";
    // With a and b both true only A comes back: later branches are not looked at once one is
    // taken. The line after the chain follows in each case.
    struct Case {
        std::vector<std::string> trueNames;
        std::string taken;
    } cases[] = {{{}, "E"}, {{"a", "b"}, "A"}, {{"b", "c"}, "B"}, {{"c"}, "C"}};
    for (const Case &c : cases) {
        ConfHandle *h = open(write(text));
        ASSERT_NE(h, nullptr);
        for (const std::string &name : c.trueNames)
            setCondition(h, name, 1);
        EXPECT_EQ(texts(walk(h, 1)), (std::vector<std::string>{c.taken, "after"}));
    }
}

TEST_F(CondConf, MalformedDirectivesEndTheReadWithTheirMessage)
{
    // The number is that of the faulty directive, such as 5 for the elif after the else. A missing
    // endif shows only at the end of the file and gets the number of the last line, 4 in the first
    // such case.
    struct Case {
        const char *content;
        const char *message; // after the path
    } cases[] = {
        {"a\n#endif\n", "(2): If-less endif."},
        {"#else\n", "(1): If-less else."},
        {"#elif x\n", "(1): If-less elif."},
        {"#if x\na\n#else\nb\n#elif y\nc\n#endif\nd\n", "(5): Elif after else."},
        {"#if x\na\n#else\nb\n", "(4): Missing endif."},
        {"#if x\n#if y\n#endif\n", "(3): Missing endif."},
        {"#if   # only a comment\n#endif\n", "(1): Condition name expected after #if.."},
        {"#if x\n#elif\n#endif\n", "(2): Condition name expected after #elif.."},
        {"#define A\n", "(1): Both macro and condition name expected after #define."},
        {"#define A #comment\n", "(1): Both macro and condition name expected after #define."},
    };
    for (const Case &c : cases) {
        clearLog();
        const std::string path = write(c.content);
        // Any nonzero value would do: it shows that the reader sets qzerrno to 0 for a malformed
        // file. Together with the null result, that is how a caller tells it from a file that
        // cannot be opened, which gives QZE_NO_FILE.
        qzerrno = 55;
        EXPECT_EQ(open(path), nullptr) << c.content;
        EXPECT_EQ(qzerrno, 0) << c.content;
        // Compares the whole log, so a second message would fail the test: the read stops at the
        // first fault.
        EXPECT_EQ(logged(), "qz_getconf: " + path + c.message + "\n") << c.content;
    }
    // The else of an inner block leaves the outer chain open for its elif.
    clearLog();
    const std::string nested = write("#if x\n#if y\n#else\n#endif\n#elif z\n#endif\nd\n");
    EXPECT_NE(open(nested), nullptr) << logged();
    clearLog();
    const std::string path = write("#define\n");
    EXPECT_EQ(open(path), nullptr);
    EXPECT_EQ(logged(), "qz_getconf: " + path +
                            "(1): Both macro and condition name expected after #define.\n");
}

TEST_F(CondConf, DirectiveWordsNeedTheHashJoinedAndAnyCase)
{
    ConfHandle *h = open(write("# if x\n#ifdef y\n#IF z\nin\n#EndIf\n"));
    ASSERT_NE(h, nullptr);
    // The one condition is z. It stays false, so "in" is missing from the walk, while the first
    // two lines are plain text.
    EXPECT_EQ(h->nConds, 1);
    // Walked without formatting, because formatting would cut both lines at their "#" and leave
    // nothing.
    EXPECT_EQ(texts(walk(h, 0)), (std::vector<std::string>{"# if x", "#ifdef y"}));
}

TEST_F(CondConf, MissingPathOrFileFailsWithNoFile)
{
    qzerrno = 0;
    // A null path and an absent file give the same error code; the messages differ.
    EXPECT_EQ(qz_getconf(nullptr), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_EQ(logged(), "qz_getconf: Null filename.\n");
    clearLog();
    const std::string path = (dir_ / "absent.conf").string();
    EXPECT_EQ(qz_getconf(path.c_str()), nullptr);
    EXPECT_EQ(qzerrno, QZE_NO_FILE);
    EXPECT_EQ(logged(), "qz_getconf: Can't open configuration file <" + path + ">.\n");
}

TEST_F(CondConf, FormattedWalkJoinsContinuedLinesAndCutsComments)
{
    ConfHandle *h = open(confDataFile("continued.conf"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(walk(h, 1),
              (Lines{{3, "one   joined line"}, {5, "keepthis"}, {6, "tab and  spaces"}}));

    ConfHandle *raw = open(confDataFile("continued.conf"));
    ASSERT_NE(raw, nullptr);
    Lines lines = walk(raw, 0);
    // The unformatted walk keeps the pieces apart, with their backslashes, and returns the comment
    // line too.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].second, "one \\");
    EXPECT_EQ(lines[3], (Lines::value_type{4, "# a comment line"}));
}

TEST_F(CondConf, FormattedWalkEdgeCases)
{
    struct Case {
        const char *content;
        Lines lines;
    } cases[] = {
        // A continuation that reaches the end of the file is dropped.
        {"a\nb \\\n", {{1, "a"}}},
        // An empty line ends a continuation (its number is given back); empty lines before
        // anything are skipped.
        {"\\\n\nx \\\n\ny\n", {{4, "x "}, {5, "y"}}},
        // "#" cuts the line even inside quotes; a backslash before other text stays.
        {"k = \"a#b\"\npath c:\\dir\n", {{1, "k = \"a"}, {2, "path c:\\dir"}}},
        // Lines of a branch joined across the end of the branch.
        {"#if x\nin \\\n#endif\nout\n", {{4, "out"}}},
    };
    for (const Case &c : cases) {
        ConfHandle *h = open(write(c.content));
        ASSERT_NE(h, nullptr) << c.content;
        EXPECT_EQ(walk(h, 1), c.lines) << c.content;
    }
}

TEST_F(CondConf, ShiftJisTrailByteIsNoBackslashInMultiByteMode)
{
    // 0x95 0x5C is one character whose second byte is a backslash.
    const std::string path = write("\x95\x5c\nnext\n");
    // The mode is a setting outside the handle, so it is switched on before the file is read and
    // walked, and off again before the second read of the same bytes.
    setMultiByteMode_(1);
    ConfHandle *h = open(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(texts(walk(h, 1)), (std::vector<std::string>{"\x95\x5c", "next"}));
    setMultiByteMode_(0);
    ConfHandle *plain = open(path);
    ASSERT_NE(plain, nullptr);
    // In single-byte mode the 0x5C at the end of the line is a continuation: it is dropped and the
    // next line is joined to the 0x95 before it.
    EXPECT_EQ(texts(walk(plain, 1)), (std::vector<std::string>{"\x95next"}));
}

TEST_F(CondConf, WalkStaysAtItsEndAndRewindsToTheFirstBlock)
{
    ConfHandle *h = open(confDataFile("conditional.conf"));
    ASSERT_NE(h, nullptr);
    setCondition(h, "outer", 1);
    setCondition(h, "inner", 1);
    const Lines all = walk(h, 1);
    // Further calls after the end keep returning null in either format; the walk does not start
    // over by itself.
    EXPECT_EQ(confGetNextLine_(h, nullptr, 1), nullptr);
    EXPECT_EQ(confGetNextLine_(h, nullptr, 0), nullptr);

    // A rewind after the end, and one in the middle of a nested branch.
    h->file->cur = h->file->root;
    // A rewind takes both assignments: cur chooses the block and lineIdx the line within it. The
    // walk stack is not touched by the caller.
    h->file->lineIdx = 0;
    EXPECT_EQ(walk(h, 1), all);
    h->file->cur = h->file->root;
    h->file->lineIdx = 0;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(confGetNextLine_(h, nullptr, 1), nullptr);
    // The fourth line is "inner line", two blocks deep. top is the index of the last entry, so 1
    // means two entries.
    EXPECT_EQ(h->file->walkStack->top, 1);
    h->file->cur = h->file->root;
    h->file->lineIdx = 0;
    // The rewind left two entries of the interrupted walk on the stack. If the reader did not
    // discard them, it would return to those blocks later and give lines twice.
    EXPECT_EQ(walk(h, 1), all);
    // -1 is the empty stack: the finished walk has taken off everything it put on.
    EXPECT_EQ(h->file->walkStack->top, -1);
}

TEST_F(CondConf, NullHandlesAndHandlesWithoutFileStateGiveNothing)
{
    EXPECT_EQ(confGetNextLine_(nullptr, nullptr, 1), nullptr);
    // Value initialisation leaves the file pointer null; both walk functions must check it before
    // use.
    ConfHandle bare{};
    EXPECT_EQ(confGetNextLine_(&bare, nullptr, 0), nullptr);
    EXPECT_EQ(confWalkNext_(&bare, nullptr), nullptr);
    confHandleFree_(nullptr);
}

TEST_F(CondConf, DeepNestingAndLongChainsAreReadWalkedAndFreed)
{
    // Deep enough that recursion over the tree would run out of stack.
    constexpr int kDepth = 100000;
    // Each level adds one #if and one text line, so with c true the walk returns 100000 lines. All
    // levels name the same condition, so there is one entry to set. TearDown then frees the tree,
    // which covers the release as well.
    std::string text;
    for (int i = 0; i < kDepth; i++)
        text += "#if c\nx\n";
    for (int i = 0; i < kDepth; i++)
        text += "#endif\n";
    ConfHandle *h = open(write(text));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nConds, 1);
    setCondition(h, "c", 1);
    EXPECT_EQ(walk(h, 1).size(), static_cast<size_t>(kDepth));

    // Blocks chained one after the other.
    std::string chain;
    // c stays false here, and its blocks are empty anyway, so only the "line" texts come back, one
    // for each round.
    for (int i = 0; i < kDepth; i++)
        chain += "line\n#if c\n#endif\n";
    ConfHandle *c = open(write(chain));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(walk(c, 0).size(), static_cast<size_t>(kDepth));
}

TEST(CondConfBlocks, AttachFollowsTheParentsState)
{
    // A block without a condition has only its next link. With a condition, state 0 tries then and
    // after it else, state 1 tries else and after it next, and state 2 goes to next alone. Where
    // next is already taken, in the rows for no condition and for state 2, nothing is attached and
    // the result is 0.
    struct Case {
        bool conditional;
        char state;
        bool hasThen, hasElse, hasNext;
        const char *expected; // "then", "else", "next" or "none"
    } cases[] = {
        {false, 0, false, false, false, "next"}, {false, 0, false, false, true, "none"},
        {true, 0, false, false, false, "then"},  {true, 0, true, false, false, "else"},
        {true, 1, false, false, false, "else"},  {true, 1, false, true, false, "next"},
        {true, 2, false, false, false, "next"},  {true, 2, false, false, true, "none"},
    };
    for (const Case &c : cases) {
        // other merely occupies a link, so the attach function finds it taken; block is the one
        // whose place is looked up afterwards.
        ConfBlock parent{}, other{}, block{};
        char cond[] = "c";
        parent.condition = c.conditional ? cond : nullptr;
        parent.state = c.state;
        parent.thenBranch = c.hasThen ? &other : nullptr;
        parent.elseBranch = c.hasElse ? &other : nullptr;
        parent.next = c.hasNext ? &other : nullptr;
        const int attached = confBlockAttach_(&parent, &block);
        // "lost" would mean that the call reported success although none of the three links points
        // to the block.
        const char *where = !attached                     ? "none"
                            : parent.thenBranch == &block ? "then"
                            : parent.elseBranch == &block ? "else"
                            : parent.next == &block       ? "next"
                                                          : "lost";
        EXPECT_STREQ(where, c.expected) << int(c.state) << c.hasThen << c.hasElse << c.hasNext;
    }
}

TEST(CondConfBlocks, StackDoublesAndPopsInReverse)
{
    CondStack *s = condStackNew_();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 5);
    EXPECT_EQ(s->top, -1);
    // Twelve pushes exceed the first capacity of 5 and the doubled one of 10, so the stack ends at
    // 20. The entries pushed before each growth must survive it, which the pops below check.
    ConfBlock blocks[12]{};
    for (ConfBlock &b : blocks)
        ASSERT_EQ(pushStack(s, &b), 0);
    EXPECT_EQ(s->capacity, 20);
    for (int i = 11; i >= 0; i--)
        EXPECT_EQ(condStackPop_(s), &blocks[i]);
    // Popping an empty stack gives null and is no error.
    EXPECT_EQ(condStackPop_(s), nullptr);
    condStackFree_(s);
}

} // namespace
