// Word readers: words, list items, tokens, enclosed values and quoted fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/words.h"

namespace
{

using Words = std::vector<std::string>;

// Every result of one reader over a text, until it gives NULL.
template <class Reader> Words readAll(const std::string &text, Reader reader)
{
    // The reader moves a cursor through the text, so it works on a private, writable copy that
    // lives as long as the loop.
    std::string copy = text;
    char *cursor = copy.data();
    Words out;
    // Each result is copied before the next call, since several of the readers tested here write
    // into one buffer again and again. The limit of 100 stops the loop if a reader fails to
    // advance.
    for (char *w; out.size() < 100 && (w = reader(&cursor)) != nullptr;)
        out.emplace_back(w);
    return out;
}

} // namespace

TEST(BlankSet, IsExactlyTheSixBytes)
{
    // All 256 byte values are tried, including 0x85 and 0xA0, which isspace may accept in some
    // locales.
    for (int c = 0; c < 256; c++) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(isBlankChar_(c), blank ? 1 : 0) << c;
    }
}

TEST(NextWord, SplitsAtTheBlankSet)
{
    // A word longer than the buffer is split and not lost: 5000 characters come back as 4095 and
    // the remaining 905.
    struct {
        std::string text;
        Words words;
    } cases[] = {
        {" \tone\v\ftwo\r\n ", {"one", "two"}},
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"a", {"a"}},
        // No locale: non-breaking space and next-line bytes are not blanks.
        {"a\xa0"
         "b c\x85",
         {"a\xa0"
          "b",
          "c\x85"}},
        {std::string(5000, 'x') + " y", {std::string(4095, 'x'), std::string(905, 'x'), "y"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readAll(c.text, nextWord_), c.words) << c.text.substr(0, 40);

    std::string text = "  one two";
    char *cursor = text.data();
    nextWord_(&cursor);
    EXPECT_STREQ(cursor, " two"); // the blank after the word stays
    EXPECT_EQ(nextWord_(nullptr), nullptr);
    // Two kinds of null are covered: no cursor at all, and a cursor that points to no text.
    char *null = nullptr;
    EXPECT_EQ(nextWord_(&null), nullptr);
}

TEST(NextWord, IntoTheCallersBufferCutsAtItsSize)
{
    // Four bytes hold three characters and the end, so "abcdefg" arrives as "abc", "def" and "g".
    char buf[4];
    auto into = [&buf](char **c) { return nextWordInto_(c, buf, sizeof buf); };
    EXPECT_EQ(readAll("abcdefg h", into), (Words{"abc", "def", "g", "h"}));

    std::string text = "word";
    char *cursor = text.data();
    EXPECT_EQ(nextWordInto_(&cursor, nullptr, 10), nullptr);
    EXPECT_EQ(nextWordInto_(&cursor, buf, 0), nullptr);
    EXPECT_EQ(nextWordInto_(&cursor, buf, 1), nullptr); // no room for one character
    EXPECT_EQ(nextWordInto_(&cursor, buf, -3), nullptr);
    // None of the refused calls may consume input, so the caller can retry with a proper buffer.
    EXPECT_STREQ(cursor, "word");
}

TEST(NextWord, KeepBlanksReturnsTheBlanksBeforeEachWord)
{
    // Blanks go with the word that follows them. Those at the end have no such word and form a
    // last result of their own, so " " is not taken for the end of the text.
    EXPECT_EQ(readAll("  a\tb ", nextWordKeepBlanks_), (Words{"  a", "\tb", " "}));
    EXPECT_EQ(readAll(" \t ", nextWordKeepBlanks_), (Words{" \t "}));
    EXPECT_EQ(readAll("", nextWordKeepBlanks_), Words{});
    // The blanks count towards the limit: 3000 of them leave room for 1095 of the 4095 characters,
    // and 1905 remain for the next call.
    EXPECT_EQ(readAll(std::string(3000, ' ') + std::string(3000, 'x'), nextWordKeepBlanks_),
              (Words{std::string(3000, ' ') + std::string(1095, 'x'), std::string(1905, 'x')}));
}

TEST(NextListItem, StopsBeforeSeparators)
{
    std::string text = " a,b";
    char *cursor = text.data();
    EXPECT_STREQ(nextListItem_(&cursor), "a");
    EXPECT_STREQ(cursor, ",b");
    // The cursor still stands on the comma, so the reader keeps answering null until the caller
    // steps over the separator.
    EXPECT_EQ(nextListItem_(&cursor), nullptr);
    // The opening bracket is a separator too, so readAll ends after "host" and does not reach "x".
    EXPECT_EQ(readAll("host[1-3] x", nextListItem_), Words{"host"});
    EXPECT_EQ(readAll("x y]", nextListItem_), (Words{"x", "y"}));
    // The limit is larger than that of nextWord_: 4607 characters, which leaves 393 of the 5000.
    EXPECT_EQ(readAll(std::string(5000, 'i'), nextListItem_),
              (Words{std::string(4607, 'i'), std::string(393, 'i')}));
}

TEST(NextBracketWord, DropsBlanksInsideBrackets)
{
    // Inside brackets a blank does not end the word but is left out, so a list written with blanks
    // stays one word. The word goes on behind the closing bracket, as in "[ab]c".
    EXPECT_EQ(readAll(" hosts[1, 2,\t3] other [a b]c d", nextBracketWord_),
              (Words{"hosts[1,2,3]", "other", "[ab]c", "d"}));
    // A closing bracket without an opening one is an ordinary character and does not disturb the
    // split at the blank.
    EXPECT_EQ(readAll("x] y", nextBracketWord_), (Words{"x]", "y"}));
    EXPECT_EQ(readAll(std::string(5000, 'b'), nextBracketWord_),
              (Words{std::string(4095, 'b'), std::string(905, 'b')}));
    char buf[6];
    auto into = [&buf](char **c) { return nextBracketWordInto_(c, buf, sizeof buf); };
    // The first call fills its five characters with "h[1,2" and stops inside the brackets. The
    // next call does not remember that: it reads "]" as a plain word that ends at the blank.
    EXPECT_EQ(readAll("h[1, 2] z", into), (Words{"h[1,2", "]", "z"}));
    std::string text = "w";
    char *cursor = text.data();
    EXPECT_EQ(nextBracketWordInto_(&cursor, nullptr, 6), nullptr);
    EXPECT_EQ(nextBracketWordInto_(&cursor, buf, 0), nullptr);
}

TEST(NextTokenDelim, SkipsAndStopsAtDelimiters)
{
    auto colon = [](char **c) { return nextTokenDelim_(c, ":"); };
    // Runs of delimiters are skipped before a token, so no empty tokens arise and a text of
    // delimiters alone gives none.
    EXPECT_EQ(readAll("::a:bc::d", colon), (Words{"a", "bc", "d"}));
    EXPECT_EQ(readAll(":::", colon), Words{});
    std::string text = "a b<c";
    char *cursor = text.data();
    EXPECT_STREQ(nextTokenDelim_(&cursor, " <"), "a");
    EXPECT_STREQ(cursor, " b<c"); // the delimiter is not consumed
    // Without a delimiter set the answer is null, although text is left at the cursor.
    EXPECT_EQ(nextTokenDelim_(&cursor, nullptr), nullptr);
    // A token beyond the buffer is cut; the rest is the next token.
    EXPECT_EQ(readAll(std::string(5000, 't'), colon),
              (Words{std::string(4607, 't'), std::string(393, 't')}));
    auto alloc = [](char **c) { return nextTokenDelimAlloc_(c, ":"); };
    // The allocating variant has no such limit: 9000 characters come back in one piece.
    EXPECT_EQ(readAll(std::string(9000, 't') + ":u", alloc), (Words{std::string(9000, 't'), "u"}));
}

TEST(NextQuotedToken, TakesQuotedOrPlainTokens)
{
    auto dq = [](char **c) { return nextQuotedToken_(c, "\""); };
    // An opening quote also ends a plain token, so c"d e" gives "c" and then "d e". A blank inside
    // quotes belongs to the token.
    EXPECT_EQ(readAll("  \"a b\" c\"d e\"", dq), (Words{"a b", "c", "d e"}));
    EXPECT_EQ(qzerrno, 126); // the end: no token

    struct {
        const char *text, *quotes, *token, *rest;
    } cases[] = {
        // The closing character is the first of the set that occurs in the rest of the text.
        {"'abc\"de' x", "\"'", "abc", "de' x"},
        {"'abc' x", "\"'", "abc", " x"},
        {"\tx", "\"", "\tx", ""}, // only spaces are skipped
    };
    for (auto c : cases) {
        std::string text = c.text;
        char *cursor = text.data();
        EXPECT_STREQ(nextQuotedToken_(&cursor, c.quotes), c.token) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
    // An unclosed quote, quotes around nothing or only blanks, a text without a token and a quoted
    // part of 2048 characters all give null and 126. The caller cannot tell them apart by the
    // error number.
    for (std::string bad :
         Words{"\"open", "\"\"", "\"   \"", "", "   ", "\"" + std::string(2048, 'q') + "\""}) {
        char *cursor = bad.data();
        // Cleared for each text, because the 126 left by the one before would otherwise satisfy
        // the check.
        qzerrno = 0;
        EXPECT_EQ(nextQuotedToken_(&cursor, "\""), nullptr) << bad.substr(0, 20);
        EXPECT_EQ(qzerrno, 126);
    }
    // 2047 characters are the longest quoted token accepted, one less than in the refused text
    // above.
    std::string fits = "\"" + std::string(2047, 'q') + "\"";
    char *cursor = fits.data();
    EXPECT_EQ(std::string(nextQuotedToken_(&cursor, "\"")), std::string(2047, 'q'));
}

TEST(NextEnclosed, ValuesAndTheirVariants)
{
    // The variants differ in what they do with blanks. "value" trims them and reduces runs to one;
    // "nested" and "keep" leave inner blanks in place; "noblanks" removes them all. "value"
    // refuses text glued to the closing character, while "nested" and "keep" skip it: "(a)b c"
    // gives "a" and "c". "nested" counts inner pairs, so it refuses equal opening and closing
    // characters, which cannot nest.
    struct Case {
        const char *name;
        // All four variants share this signature, so one loop can drive them.
        char *(*reader)(char **, char, char);
        const char *text;
        char open, close;
        Words values; // read until NULL
        int err;      // qzerrno after the last call
    } cases[] = {
        {"value", nextEnclosedValue_, "(a b) c", '(', ')', {"a b", "c"}, 0},
        {"value", nextEnclosedValue_, "( a  b )", '(', ')', {"a b"}, 0},
        {"value", nextEnclosedValue_, "(a b )", '(', ')', {"a b"}, 0},
        {"value", nextEnclosedValue_, "( a b)", '(', ')', {"a b"}, 0},
        {"value", nextEnclosedValue_, "(a) (b c)", '(', ')', {"a", "b c"}, 0},
        {"value", nextEnclosedValue_, "plain (x)", '(', ')', {"plain", "x"}, 0},
        {"value", nextEnclosedValue_, "\"x y\" z", '"', '"', {"x y", "z"}, 0},
        {"value", nextEnclosedValue_, "()", '(', ')', {""}, 0},
        {"value", nextEnclosedValue_, "(a)b", '(', ')', {}, 68},
        {"value", nextEnclosedValue_, "(a b)c", '(', ')', {}, 68},
        {"value", nextEnclosedValue_, "(a b", '(', ')', {}, 68},
        {"value", nextEnclosedValue_, "(", '(', ')', {}, 68},
        {"nested", nextEnclosedNested_, "((a) (b)) x", '(', ')', {"(a) (b)", "x"}, 0},
        {"nested", nextEnclosedNested_, "(a (b c ) ) x", '(', ')', {"a (b c )", "x"}, 0},
        {"nested", nextEnclosedNested_, "(a b )", '(', ')', {"a b"}, 0},
        {"nested", nextEnclosedNested_, "(a)b c", '(', ')', {"a", "c"}, 0},
        {"nested", nextEnclosedNested_, "((a) b", '(', ')', {}, 68},
        {"nested", nextEnclosedNested_, "'a' b", '\'', '\'', {}, 68},
        {"keep", nextEnclosedKeepBlanks_, "(a  b\t) c", '(', ')', {"a  b\t", "c"}, 0},
        {"keep", nextEnclosedKeepBlanks_, "(a)b c", '(', ')', {"a", "c"}, 0},
        {"keep", nextEnclosedKeepBlanks_, "(a  b", '(', ')', {}, 68},
        {"noblanks", nextEnclosedNoBlanks_, " ( a b\t) (c)", '(', ')', {"ab", "c"}, 0},
        {"noblanks", nextEnclosedNoBlanks_, "(a b", '(', ')', {}, 68},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        char *cursor = text.data();
        Words got;
        // The limit of 10 ends the loop should a reader return values without moving on.
        for (char *v; got.size() < 10 && (v = c.reader(&cursor, c.open, c.close)) != nullptr;)
            got.emplace_back(v);
        EXPECT_EQ(got, c.values) << c.name << ": " << c.text;
        // Null alone does not say why reading stopped: 0 stands for the end of the text, 68 for a
        // value that is not properly closed.
        EXPECT_EQ(qzerrno, c.err) << c.name << ": " << c.text;
    }

    // Values longer than the word buffer are gathered whole.
    std::string v(3000, 'v'), w(3000, 'w'), x(3000, 'x');
    std::string big = "(" + v + " " + w + " " + x + ")";
    char *cursor = big.data();
    char *value = nextEnclosedValue_(&cursor, '(', ')');
    ASSERT_NE(value, nullptr);
    // Comparing inside EXPECT_TRUE keeps the 9002 characters out of the failure message.
    EXPECT_TRUE(value == v + " " + w + " " + x);

    // A word without the open character: its whole word, 126, the cursor behind the word.
    std::string text = "  word rest";
    cursor = text.data();
    EXPECT_STREQ(nextEnclosedNoBlanks_(&cursor, '(', ')'), "word");
    EXPECT_EQ(qzerrno, 126);
    EXPECT_STREQ(cursor, " rest");
    EXPECT_EQ(nextEnclosedValue_(nullptr, '(', ')'), nullptr);
    EXPECT_EQ(nextEnclosedNoBlanks_(nullptr, '(', ')'), nullptr);
}

TEST(DropBlanksInBrackets, OwnsOnlyTheBracketedForm)
{
    // Only blanks between the brackets go; those behind the closing bracket stay.
    EXPECT_STREQ(dropBlanksInBrackets_("h[1, 2 ,3] x y"), "h[1,2,3] x y");
    // Without brackets the result is a heap copy that the caller has to free. The result of the
    // bracketed form above is not freed, so a caller must know which of the two it got.
    char *copy = dropBlanksInBrackets_("no brackets here");
    EXPECT_STREQ(copy, "no brackets here");
    free(copy);
    EXPECT_EQ(dropBlanksInBrackets_(nullptr), nullptr);
}

TEST(CharTests, SearchesAndCursorSteps)
{
    EXPECT_EQ(hasChar_('b', "abc"), 1);
    EXPECT_EQ(hasChar_('z', "abc"), 0);
    // The terminator does not count as part of the text; strchr would find it.
    EXPECT_EQ(hasChar_('\0', "abc"), 0);
    EXPECT_EQ(hasChar_('a', nullptr), 0);
    // The set of wanted characters comes first and the text second. Here the apostrophe of "it's"
    // is found.
    EXPECT_EQ(hasAnyChar_("'\"", "it's"), 1);
    EXPECT_EQ(hasAnyChar_("'\"", "plain"), 0);
    EXPECT_EQ(hasAnyChar_(nullptr, "x"), 0);

    std::string text = "a\x80";
    char *cursor = text.data();
    EXPECT_EQ(nextCharFromStr_(&cursor), 'a');
    // The byte 0x80 arrives as a signed value, -128 and not 128.
    EXPECT_EQ(nextCharFromStr_(&cursor), -128);
    EXPECT_EQ(nextCharFromStr_(&cursor), -1);
    // A second call at the end gives -1 again, so the cursor does not run past the terminator.
    EXPECT_EQ(nextCharFromStr_(&cursor), -1);
    EXPECT_EQ(nextCharFromStr_(nullptr), -1);

    // Newlines are removed wherever they stand, at the start, between letters and at the end, and
    // the rest closes up within the same array.
    char lines[] = "\na\nb\n\n";
    stripNewlines_(lines);
    EXPECT_STREQ(lines, "ab");
    stripNewlines_(nullptr);
}

TEST(QuotedField, DoubledQuotesRoundTrip)
{
    // The result is the index just behind the closing quote. In the first text the field opens at
    // index 3 and closes at 11, hence 12. Text before the opening quote is skipped. A doubled
    // quote stands for one quote within the field, so a text that ends in one has no closing quote
    // and gives -1.
    struct {
        const char *text;
        int index;
        const char *out;
    } cases[] = {
        {"12 \"a\"\"b\"\"c\" 7", 12, "a\"b\"c"},
        {"\"\"", 2, ""},
        {"no quote", -1, ""},
        {"\"unclosed", -1, nullptr},
        {"\"ends in a doubled one\"\"", -1, nullptr},
    };
    for (auto c : cases) {
        // Starts out empty, so the case without a quote also shows that nothing was written.
        char out[64] = "";
        EXPECT_EQ(getQuotedField_(c.text, out), c.index) << c.text;
        // A field that is not closed may have been copied in part, so its output is not checked.
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out) << c.text;
        }
    }
    EXPECT_EQ(getQuotedField_(nullptr, nullptr), -1);

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(putQuotedField_(f, "say \"hi\""), 0);
    EXPECT_EQ(putQuotedField_(f, ""), 0);
    EXPECT_EQ(putQuotedField_(f, nullptr), -1);
    EXPECT_EQ(putQuotedField_(nullptr, "x"), -1);
    // C requires a repositioning call between writing and reading on one stream; this one also
    // goes back to the first field.
    rewind(f);
    char line[64] = "";
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    // Each field is written with a blank in front and inner quotes doubled, and the refused null
    // call has left no trace. The three quotes after "hi" are one doubled quote and the closing
    // one.
    EXPECT_STREQ(line, " \"say \"\"hi\"\"\" \"\"");
    char out[64];
    int n = getQuotedField_(line, out);
    EXPECT_STREQ(out, "say \"hi\"");
    // Reading goes on at the returned index. What remains is a blank and two quotes, so the empty
    // field ends at index 3.
    EXPECT_EQ(getQuotedField_(line + n, out), 3);
    EXPECT_STREQ(out, "");
}
