// Line readers: logical lines from streams, texts and the shared block buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime/errors.h"
#include "base/runtime/lines.h"

namespace
{

using Lines = std::vector<std::string>;

// A stream over the bytes, opened in binary so carriage returns reach the reader on every build.
class TextFile
{
  public:
    // The process id keeps parallel test runs apart, and the serial number keeps files within one
    // process apart. If the file cannot be written or opened, get() returns nullptr and the caller
    // has to check it.
    explicit TextFile(const std::string &bytes)
    {
        static int serial;
        path_ =
            std::filesystem::temp_directory_path() /
            ("qz_lines_test_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".txt");
        FILE *w = fopen(path_.string().c_str(), "wb");
        if (w != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), w);
            fclose(w);
        }
        stream_ = fopen(path_.string().c_str(), "rb");
    }
    // The stream is closed before the file is removed, because some platforms refuse to delete an
    // open file.
    ~TextFile()
    {
        if (stream_ != nullptr)
            fclose(stream_);
        std::filesystem::remove(path_);
    }
    FILE *get() const { return stream_; }

  private:
    std::filesystem::path path_;
    FILE *stream_ = nullptr;
};

// The counter is the number of newlines consumed, which can differ from the number of lines
// returned.
struct Result {
    Lines lines;
    int counter = 0;
};

Result fromStream(const std::string &text, int flag,
                  char *(*reader)(FILE *, int *, int) = getNextLogicalLine_)
{
    TextFile f(text);
    Result r;
    if (f.get() == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return r;
    }
    // Stops at 100 lines, so a reader that never reports the end fails the comparison instead of
    // hanging. Each line is copied into a string before the next call.
    for (char *l; r.lines.size() < 100 && (l = reader(f.get(), &r.counter, flag)) != nullptr;)
        r.lines.emplace_back(l);
    return r;
}

// Works like fromStream, but the reader moves a cursor through memory. It runs over a private
// copy, since the reader takes a writable pointer and the caller's text is used again for the
// other readers.
Result fromText(const std::string &text, int flag,
                char *(*reader)(char **, int *, int) = getNextLineFromStr_)
{
    std::string copy = text;
    char *cursor = copy.data();
    Result r;
    for (char *l; r.lines.size() < 100 && (l = reader(&cursor, &r.counter, flag)) != nullptr;)
        r.lines.emplace_back(l);
    return r;
}

} // namespace

// The same rules hold for a stream, a text and the block-buffered stream.
TEST(LogicalLines, RulesTable)
{
    // Flag 1 turns on comments and continuations; 0 leaves # and backslash as plain characters.
    // The counter follows newlines: three joined lines and one more give two results but a count
    // of 4, and a last line without a newline adds nothing. A backslash with its newline becomes
    // one blank, so "one \" and "two" join with two blanks.
    struct {
        const char *name;
        std::string text;
        int flag;
        Lines lines;
        int counter;
    } cases[] = {
        {"plain", "a b\nc\n", 1, {"a b", "c"}, 2},
        {"blanks fold one for one", "  a \t b\v\fc  \n", 1, {"  a   b  c"}, 1},
        {"carriage returns fold and go", "a\r\nb\r\n", 1, {"a", "b"}, 2},
        {"continuation", "one \\\ntwo\n", 1, {"one  two"}, 2},
        {"continuation over three", "a\\\nb\\\nc\nd\n", 1, {"a b c", "d"}, 4},
        {"comment after a value", "key=v   # note\nnext\n", 1, {"key=v", "next"}, 2},
        {"comment lines count", "# c\n# d\nv\n", 1, {"", "", "v"}, 3},
        {"hash inside quotes", "k=\"a # b\" # c\n", 1, {"k=\"a # b\""}, 1},
        {"quote after backslash does not open", "a\\\"#b\n", 1, {"a\\\""}, 1},
        {"hash after backslash is kept", "a\\#b\n", 1, {"a\\#b"}, 1},
        {"backslash before a blank goes", "a\\\tb\n", 1, {"a b"}, 1},
        {"backslash before CR does not continue", "a\\\r\nb\n", 1, {"a", "b"}, 2},
        {"backslash at the end", "ab\\", 1, {"ab"}, 0},
        {"flag clear: plain characters", "a # b \\\nc\n", 0, {"a # b \\", "c"}, 2},
        {"blank lines", "\n   \n", 1, {"", " "}, 2},
        {"last line without newline", "x", 1, {"x"}, 0},
        {"last line of one char and blanks", "x  ", 1, {}, 0},
        {"last line of two chars", "xy  ", 1, {"xy"}, 0},
        {"last line of one blank", " ", 1, {" "}, 0},
        {"comment to the end", "ab # c", 1, {"ab"}, 0},
        {"empty input", "", 1, {}, 0},
        {"long line", std::string(10000, 'L') + "\n", 1, {std::string(10000, 'L')}, 1},
    };
    for (const auto &c : cases) {
        Result s = fromStream(c.text, c.flag);
        EXPECT_EQ(s.lines, c.lines) << "stream: " << c.name;
        EXPECT_EQ(s.counter, c.counter) << "stream: " << c.name;
        // The end of the input also returns nullptr, so the error number has to stay 0 to tell it
        // from a failure.
        EXPECT_EQ(qzerrno, 0) << c.name;
        Result t = fromText(c.text, c.flag);
        EXPECT_EQ(t.lines, c.lines) << "text: " << c.name;
        EXPECT_EQ(t.counter, c.counter) << "text: " << c.name;
        Result b = fromStream(c.text, c.flag, getNextLineBuffered_);
        EXPECT_EQ(b.lines, c.lines) << "buffered: " << c.name;
        EXPECT_EQ(b.counter, c.counter) << "buffered: " << c.name;
    }
}

TEST(LogicalLines, RawCopyKeepsWhatWasRead)
{
    // The raw copy keeps the tab and the inner newline that the logical line turns into blanks,
    // but drops the continuation backslash and the comment. The count ends at 3: one newline
    // inside the joined line, one after the comment and one for the empty line.
    TextFile f("one \\\ntwo\t# c\n\nlast");
    int n = 0;
    char *raw = nullptr;
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, &raw, 1), "one  two");
    EXPECT_STREQ(raw, "one \ntwo\t");
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, &raw, 1), "");
    EXPECT_STREQ(raw, "");
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, nullptr, 1), "last");
    // At the end of the input the raw pointer is set to nullptr as well, so it does not keep the
    // previous line.
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, &raw, 1), nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(n, 3);
}

// A line far longer than the starting buffer reads whole, and the short lines around it read
// as they are: the buffers grow for the long line and serve the next line after it.
TEST(LogicalLines, LongLineBetweenShortOnes)
{
    // 262144 characters. In the text below, the second long line is followed by two blanks and a
    // continuation, which adds a third, hence the three blanks before y in the expected result.
    const std::string longLine(1 << 18, 'x');
    const std::string text = "a b\n" + longLine + "\nc\n" + longLine + "  \\\ny\nd";
    const Lines want = {"a b", longLine, "c", longLine + "   y", "d"};
    // Compared whole, reported by line lengths: a megabyte of x helps no one.
    auto lengths = [](const Lines &lines) {
        std::string out;
        for (const std::string &l : lines)
            out += std::to_string(l.size()) + " ";
        return out;
    };
    for (const Lines &got : {fromStream(text, 1).lines, fromText(text, 1).lines,
                             fromStream(text, 1, getNextLineBuffered_).lines})
        EXPECT_TRUE(got == want) << lengths(got) << "against " << lengths(want);

    // Repeats the check with the raw copy, which has to grow along with the logical line. Reading
    // "end" afterwards shows that nothing of the long line is left in either.
    TextFile f("short\n" + longLine + "\tz\nend");
    int n = 0;
    char *raw = nullptr;
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, &raw, 1), "short");
    EXPECT_STREQ(raw, "short");
    // The right side is a std::string, so == compares the characters and not the pointers.
    EXPECT_TRUE(getNextLineEx_(f.get(), &n, 1, &raw, 1) == longLine + " z");
    EXPECT_TRUE(raw == longLine + "\tz");
    EXPECT_STREQ(getNextLineEx_(f.get(), &n, 1, &raw, 1), "end");
    EXPECT_STREQ(raw, "end");
}

TEST(LogicalLines, NonBlankReadersSkipBlankLines)
{
    // Skipped lines still count, so line numbers stay right: three before "a", "a" itself, the
    // blank line, and two for "b", whose continuation joins an empty line. That makes 7.
    std::string text = "\n  \n# only a comment\na\n \t \nb \\\n\n";
    Lines want = {"a", "b"};
    Result s = fromStream(text, 1, getNextLineNumbered_);
    EXPECT_EQ(s.lines, want);
    EXPECT_EQ(s.counter, 7);
    Result t = fromText(text, 1, getNextNonBlankLineFromStr_);
    EXPECT_EQ(t.lines, want);
    EXPECT_EQ(t.counter, 7);

    TextFile f(text);
    EXPECT_STREQ(getNextLine_(f.get(), 1), "a");
    EXPECT_STREQ(getNextLine_(f.get(), 1), "b");
    EXPECT_EQ(getNextLine_(f.get(), 1), nullptr);
}

// A UTF-8 byte-order mark is skipped at the start of a file only; a file without one, or one
// too short to hold one, reads as it is.
TEST(LogicalLines, ByteOrderMarkAtTheStartOfAFile)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        Lines want;
    };
    // The mark is dropped only when all three bytes open the file. A mark on the second line stays
    // in the text, two matching bytes followed by X are given back whole, and a file holding just
    // the mark has no lines.
    const Case cases[] = {
        {bom + "KEY=1\nB\n", {"KEY=1", "B"}},
        {"KEY=1\n" + bom + "B\n", {"KEY=1", bom + "B"}},
        {"\xEF\xBBX\n", {"\xEF\xBBX"}},
        {"ab", {"ab"}},
        {bom, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fromStream(c.text, 1, getNextLineNumbered_).lines, c.want);
    }
}

TEST(LogicalLines, TextEndsAtByteFF)
{
    // The literal is split because c and d would otherwise be read as further hex digits of \xff.
    std::string text = "ab\xff"
                       "cd\nef";
    char *cursor = text.data();
    int n = 0;
    // The byte ends the line and is passed over, so the next call goes on with "cd". It is not
    // counted as a newline, which leaves n at 1.
    EXPECT_STREQ(getNextLineFromStr_(&cursor, &n, 1), "ab");
    EXPECT_STREQ(getNextLineFromStr_(&cursor, &n, 1), "cd");
    EXPECT_STREQ(getNextLineFromStr_(&cursor, &n, 1), "ef");
    EXPECT_EQ(getNextLineFromStr_(&cursor, &n, 1), nullptr);
    EXPECT_EQ(getNextLineFromStr_(&cursor, &n, 1), nullptr);
    EXPECT_EQ(n, 1);
}

TEST(LogicalLines, NullArgumentsEndTheInput)
{
    // A non-null start value that is never dereferenced; finding nullptr afterwards proves that
    // the call cleared it.
    char *raw = reinterpret_cast<char *>(1);
    EXPECT_EQ(getNextLineEx_(nullptr, nullptr, 1, &raw, 1), nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(getNextLogicalLine_(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(getNextLine_(nullptr, 1), nullptr);
    EXPECT_EQ(getNextLineFromStr_(nullptr, nullptr, 1), nullptr);
    // Two cases differ here: no cursor at all in the call above, and a cursor that itself points
    // nowhere.
    char *null = nullptr;
    EXPECT_EQ(getNextNonBlankLineFromStr_(&null, nullptr, 1), nullptr);
    EXPECT_EQ(getNextLineBuffered_(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(readBufferedByte_(nullptr), -1);
    // A NULL counter is simply not counted.
    TextFile f("a\nb\n");
    EXPECT_STREQ(getNextLogicalLine_(f.get(), nullptr, 1), "a");
}

TEST(BufferedBytes, EveryByteAcrossRefills)
{
    // The pattern holds every byte value, including 0xFF. That byte must come back as 255;
    // returned as -1 it would look like the end and stop the loop at i = 255.
    std::string bytes;
    for (int i = 0; i < 70000; i++)
        bytes.push_back(static_cast<char>(i % 256));
    TextFile f(bytes);
    int i = 0;
    // A mismatch also leaves the loop, so a failing check reports the position of the first wrong
    // or missing byte.
    for (int c; (c = readBufferedByte_(f.get())) != -1; i++)
        if (c != i % 256)
            break;
    EXPECT_EQ(i, 70000);
    // Reading past the end gives -1 again rather than old bytes from the buffer.
    EXPECT_EQ(readBufferedByte_(f.get()), -1);
}
