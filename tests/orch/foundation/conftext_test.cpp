// Configuration text readers: logical lines, words, values in parentheses, key columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orch/foundation/conftext.h"
#include "orch/foundation/vemerror.h"
#include "textfile_fixture.h"
#include "vemlog_capture.h"

namespace
{

using Lines = std::vector<std::string>;

// Every line the reader gives, and the counter at the end.
Lines readAll(const std::string &bytes, int commentFlag, bool intoCallerBuffer, int *counter)
{
    OrchTextFile f(bytes);
    Lines out;
    // confReadLineBuf starts from a null buffer of size 0, allocates what it needs and reuses it
    // from call to call; the caller frees it once at the end.
    char *buf = nullptr;
    int size = 0;
    *counter = 0;
    for (;;) {
        char *line = intoCallerBuffer ? confReadLineBuf(f.get(), counter, commentFlag, &buf, &size)
                                      : confReadLine(f.get(), counter, commentFlag);
        if (line == nullptr)
            break;
        // Copied at once, because the next call may overwrite the text.
        out.emplace_back(line);
    }
    // buf is still null when confReadLine did the reading, and free accepts that.
    free(buf);
    return out;
}

TEST(ConfText, LogicalLines)
{
    // count is the number of line ends consumed, not of lines returned: "x \" joined with "y" is
    // one line but counts 2, blank and comment lines count too, and "key value" without a newline
    // counts 0. The two readers differ on backslashes: at a continuation confReadLine leaves one
    // more blank, and inside a line it drops the backslash that confReadLineBuf keeps. With flag 0
    // the # text stays.
    struct Case {
        const char *in;
        int flag;
        Lines fromReadLine;
        Lines fromReadLineBuf;
        int count;
    } cases[] = {
        {"a # note\n", 1, {"a"}, {"a"}, 1},
        {"x \\\ny\n", 1, {"x  y"}, {"x y"}, 2},
        {"x \\\r\ny\r\n", 1, {"x  y"}, {"x y"}, 2}, // continuation written with CRLF
        {"a\\b\n", 1, {"ab"}, {"a\\b"}, 1},
        {"}\n   \n\t\n", 1, {"}"}, {"}"}, 3},
        {"key value", 1, {"key value"}, {"key value"}, 0},
        {"a\tb  \r\n# all comment\nc\n", 1, {"a b", "c"}, {"a b", "c"}, 3},
        {"a # b\n", 0, {"a # b"}, {"a # b"}, 1},
        {"\xEF\xBB\xBFkey value\n", 1, {"key value"}, {"key value"}, 1},
        {"", 1, {}, {}, 0},
    };
    for (const Case &c : cases) {
        int count = 0;
        EXPECT_EQ(readAll(c.in, c.flag, false, &count), c.fromReadLine) << c.in;
        EXPECT_EQ(count, c.count) << c.in;
        EXPECT_EQ(readAll(c.in, c.flag, true, &count), c.fromReadLineBuf) << c.in;
        EXPECT_EQ(count, c.count) << c.in;
    }
}

TEST(ConfText, LongLinesGrowTheBuffers)
{
    // The short line comes after one of 5000 characters, so the buffer that grew is used again for
    // much less text.
    std::string longWord(5000, 'w');
    int count = 0;
    Lines lines = readAll(longWord + "\nshort\n", 1, true, &count);
    // Stops the test here if the count is wrong, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longWord);
    EXPECT_EQ(readAll(longWord + "\n", 1, false, &count), Lines{longWord});
}

TEST(ConfText, ReadLineBufArguments)
{
    OrchTextFile f("a\n");
    int size = 0;
    vemerrno = 0;
    EXPECT_EQ(confReadLineBuf(f.get(), nullptr, 1, nullptr, &size), nullptr);
    EXPECT_EQ(vemerrno, VEME_BAD_ARGS);
    char *buf = nullptr;
    EXPECT_EQ(confBufGrow(&buf, nullptr, 10), -1);
    // The third argument is an amount to add and not a new size: the same call takes size from 0
    // to 10 and then to 20.
    EXPECT_EQ(confBufGrow(&buf, &size, 10), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(confBufGrow(&buf, &size, 10), 0);
    EXPECT_EQ(size, 20);
    free(buf);
}

TEST(ConfText, NextLineSkipsBlankAndCommentLines)
{
    OrchTextFile f("\xEF\xBB\xBF  # c\n\n   first line\n#x\nsecond");
    char *line = confNextLine(f.get());
    ASSERT_NE(line, nullptr);
    // Leading blanks are gone but the newline is kept. The last line of the file has none, so
    // "second" comes back without one.
    EXPECT_STREQ(line, "first line\n");
    line = confNextLine(f.get());
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(confNextLine(f.get()), nullptr);
}

TEST(ConfText, FindBeginReturnsTheRestOfTheLine)
{
    OrchTextFile f("junk line\n# Begin nothing\n  BEGIN Section  # why\nx\n");
    int num = 0;
    char *rest = confFindBegin(f.get(), &num);
    ASSERT_NE(rest, nullptr);
    // The result starts right after the keyword, so the blank before Section stays, while the
    // comment and the blanks in front of it are dropped. BEGIN matches in any case, but not inside
    // a comment.
    EXPECT_STREQ(rest, " Section");
    // The counter includes the two lines skipped on the way.
    EXPECT_EQ(num, 3);
    EXPECT_EQ(confFindBegin(f.get(), &num), nullptr);
}

// A suite of its own, because GoogleTest does not let TEST and TEST_F share a suite name.
class ConfTextLog : public VemLogCapture
{
};

TEST_F(ConfTextLog, SectionEnds)
{
    // The file name and this number appear only in the messages, as "avu.conf(12)".
    int num = 12;
    char plain[] = "End Host";
    EXPECT_EQ(confIsSectionEnd(plain, "avu.conf", &num, "host"), 1);
    EXPECT_TRUE(lines().empty());
    char bare[] = "end";
    // A missing or wrong name still ends the section and returns 1; it just logs an error. A
    // caller therefore cannot see the mismatch in the result.
    EXPECT_EQ(confIsSectionEnd(bare, "avu.conf", &num, "Host"), 1);
    char wrong[] = "end Queue";
    EXPECT_EQ(confIsSectionEnd(wrong, "avu.conf", &num, "Host"), 1);
    char other[] = "endless Host";
    // The keyword must be a whole word, so "endless" does not end a section.
    EXPECT_EQ(confIsSectionEnd(other, "avu.conf", &num, "Host"), 0);
    char empty[] = "   ";
    EXPECT_EQ(confIsSectionEnd(empty, "avu.conf", &num, "Host"), 0);
    // Exactly two messages, from the bare end and the wrong name; the other three calls log
    // nothing.
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].level, LOG_ERR);
    EXPECT_EQ(lines()[0].text, "avu.conf(12): section Host ended without section name, ignored");
    EXPECT_EQ(lines()[1].text,
              "avu.conf(12): section Host ended with wrong section name Queue,ignored");
}

TEST(ConfText, Words)
{
    char text[] = "  one\ttwo  three ";
    char *cursor = text;
    // As large as the whole text, so any word in it fits with its terminator.
    char buf[sizeof text];
    EXPECT_STREQ(confNextWord(&cursor, buf), "one");
    EXPECT_STREQ(confNextWordStatic(&cursor), "two");
    // The record takes over where the plain cursor stopped, and its pos can go back to
    // confNextWord, so the reading functions can be mixed on one text.
    confCursor rec{cursor};
    EXPECT_STREQ(confNextValue(&rec), "three");
    EXPECT_EQ(confNextValue(&rec), nullptr);
    EXPECT_EQ(confNextWord(&rec.pos, buf), nullptr);

    // A word longer than the static buffer comes in pieces; nothing is written past it.
    std::string big(5000, 'z');
    std::string text2 = big + " tail";
    char *c2 = text2.data();
    char *w = confNextWordStatic(&c2);
    ASSERT_NE(w, nullptr);
    // A piece holds 4095 characters plus the terminator. Of the 5000 letters, 905 are left and
    // come as the next word, and only then "tail".
    EXPECT_EQ(std::string(w).size(), 4095u);
    EXPECT_EQ(std::string(confNextWordStatic(&c2)), std::string(905, 'z'));
    EXPECT_STREQ(confNextWordStatic(&c2), "tail");
}

TEST(ConfText, ParenthesisedValues)
{
    // Each text is read value by value until the list runs out. Null stands for the end of the
    // text or an unclosed parenthesis, while "( )" is a real, empty value. Blanks just inside the
    // parentheses are not part of the value.
    struct Case {
        const char *text;
        std::vector<const char *> values; // null: the reader gives null there
    } cases[] = {
        {"( a b ) c", {"a b", "c", nullptr}},
        {"(a", {nullptr}},
        {"(a b", {nullptr}},
        {"(x) (y z) w", {"x", "y z", "w"}},
        {"(a b)c d", {"a b", "d"}}, // the rest of the closing word is dropped
        {"( )", {""}},
        {"(", {nullptr}},
        {"plain", {"plain", nullptr}},
    };
    for (const Case &c : cases) {
        // A copy, because the cursor needs writable text; it has to live as long as rec points
        // into it.
        std::string text = c.text;
        confCursor rec{text.data()};
        for (const char *want : c.values) {
            char *got = confNextParenValue(&rec);
            if (want == nullptr)
                EXPECT_EQ(got, nullptr) << c.text;
            else if (got == nullptr)
                ADD_FAILURE() << c.text << ": no value, wanted " << want;
            else
                EXPECT_STREQ(got, want) << c.text;
        }
    }
    // A value longer than the first heap buffer grows it.
    std::string words = "(";
    // The 600 words with their blanks come to 4690 characters: 10 of 6, 90 of 7 and 500 of 8.
    for (int i = 0; i < 600; i++)
        words += " word" + std::to_string(i);
    words += " ) end";
    confCursor rec{words.data()};
    char *v = confNextParenValue(&rec);
    ASSERT_NE(v, nullptr);
    // The start of the value must survive the move to a larger buffer.
    EXPECT_EQ(std::string(v).substr(0, 12), "word0 word1 ");
    EXPECT_GT(std::string(v).size(), 4000u);
    EXPECT_STREQ(confNextParenValue(&rec), "end");
}

TEST(ConfText, TrimSpaces)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"  a b \t\r\n", "a b"}, {"\t \n", ""}, {"x", "x"}, {"", ""}};
    for (const Case &c : cases) {
        std::string s = c.in;
        confTrimSpaces(s.data());
        // The trim works in place and does not change the string's own size, so the comparison
        // goes through c_str(), which stops at the new terminator.
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
}

TEST(ConfText, KeyColumnsAndValues)
{
    char nameKey[] = "NAME";
    char valueKey[] = "VALUE";
    confKeyRow rows[] = {{nameKey, nullptr, 0}, {valueKey, nullptr, 0}, {nullptr, nullptr, 0}};

    // The header names the columns in the opposite order to the rows, and in lower case. NAME
    // therefore gets position 1 and VALUE position 0.
    char header[] = "value name";
    EXPECT_EQ(confMatchKeys(rows, header, 1), 1);
    EXPECT_EQ(rows[0].position, 1);
    EXPECT_EQ(rows[1].position, 0);

    // The parentheses make "big value" one value for column 0, so it lands in rows[1], and host1
    // from column 1 lands in rows[0].
    char data[] = "(big value) host1";
    EXPECT_EQ(confReadKeyValues(rows, data), 0);
    EXPECT_STREQ(rows[0].value, "host1");
    EXPECT_STREQ(rows[1].value, "big value");

    // A lone dash holds a column's place and gives an empty string, not null.
    char dash[] = "- h2";
    EXPECT_EQ(confReadKeyValues(rows, dash), 0);
    EXPECT_STREQ(rows[1].value, "");
    EXPECT_STREQ(rows[0].value, "h2");

    // Too few values, too many, and an unclosed parenthesis. Each failure also clears the values
    // left from the line before, so old data cannot be taken for new.
    for (const char *bad : {"only", "a b c", "(unclosed b"}) {
        std::string line = bad;
        EXPECT_EQ(confReadKeyValues(rows, line.data()), -1) << bad;
        EXPECT_EQ(rows[0].value, nullptr) << bad;
        EXPECT_EQ(rows[1].value, nullptr) << bad;
    }

    // With all set to 1 every key must be in the header; with 0 some may be missing, even all of
    // them. A repeated or unknown name is refused even with 0.
    struct Header {
        const char *line;
        int all;
        int want;
    } headers[] = {
        {"NAME NAME", 0, 0}, {"NAME OTHER", 0, 0}, {"name", 0, 1}, {"name", 1, 0}, {"", 0, 1},
    };
    for (const Header &h : headers) {
        std::string line = h.line;
        EXPECT_EQ(confMatchKeys(rows, line.data(), h.all), h.want) << h.line;
    }
    // With only NAME positioned, one value fills it.
    char one[] = "name";
    // Matched afresh because the headers above have changed the positions. VALUE now has no
    // column, so its value stays null.
    ASSERT_EQ(confMatchKeys(rows, one, 0), 1);
    char v1[] = "h3";
    EXPECT_EQ(confReadKeyValues(rows, v1), 0);
    EXPECT_STREQ(rows[0].value, "h3");
    EXPECT_EQ(rows[1].value, nullptr);
    char none[] = "";
    // NAME still has a column, so an empty line is one value short.
    EXPECT_EQ(confReadKeyValues(rows, none), -1);
}

} // namespace
