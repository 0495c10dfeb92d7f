// Heap copies, bounded copies and appends, directory parts and the "NO" test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"

namespace
{

TEST(Putstr, CopiesAndNeverAnswersNullForNull)
{
    // A null text gives an empty string on the heap, so the caller can use the result without a
    // null test but has to free it like any other copy.
    char *empty = putstr_(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);

    const char text[] = "abc";
    char *copy = putstr_(text);
    ASSERT_NE(copy, nullptr);
    // The pointers must differ: the copy is freed below, and freeing the local array would be an
    // error.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "abc");
    free(copy);
}

TEST(Myrealloc, AllocatesForNullAndKeepsContentsWhenGrowing)
{
    char *p = static_cast<char *>(myrealloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    // Four bytes include the terminator, which the string comparison after the growth relies on.
    memcpy(p, "abc", 4);
    p = static_cast<char *>(myrealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    // Writing the last byte lets a memory checker notice a block smaller than the 4096 bytes asked
    // for.
    p[4095] = 'x';
    free(p);
}

TEST(CallocOrNull, NullForZeroCountElseZeroed)
{
    // Plain calloc may return either null or a unique pointer for a zero count; here the answer is
    // fixed to null.
    EXPECT_EQ(callocOrNull_(0, 8), nullptr);
    int *p = static_cast<int *>(callocOrNull_(3, sizeof(int)));
    ASSERT_NE(p, nullptr);
    // The OR of the three numbers is 0 only if each of them is 0.
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    free(p);
}

TEST(StrncpyTerminated, AlwaysEndsAtTheLastByte)
{
    char buf[8];
    // The filler shows how far a call writes. With size 4 the text is cut to three characters and
    // its end, and byte 4 keeps its 'z'.
    memset(buf, 'z', sizeof buf);
    strncpyTerminated_(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'z');
    strncpyTerminated_(buf, "ab", 4);
    EXPECT_STREQ(buf, "ab");
    memset(buf, 'z', sizeof buf);
    // With size 0 there is no last byte to end the text in, so nothing at all may be written.
    strncpyTerminated_(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'z');
}

TEST(StrcatBounded, FitsExactlyOrCutsAndTerminates)
{
    // The size counts the whole buffer, including the text already there and the terminator. "ab"
    // plus "cd" fills 5 bytes exactly; "cde" is cut to "cd" and answered with -1. A null text also
    // gives -1 but changes nothing.
    struct Case {
        const char *start;
        const char *text;
        int result;
        const char *after;
    } cases[] = {
        {"ab", "cd", 0, "abcd"}, {"ab", "cde", -1, "abcd"}, {"", "abcd", 0, "abcd"},
        {"abcd", "", 0, "abcd"}, {"abcd", "e", -1, "abcd"}, {"ab", nullptr, -1, "ab"},
    };
    for (const Case &c : cases) {
        // The function is told 5 bytes; the 3 behind them keep the filler and reveal a write that
        // goes too far.
        char buf[5 + 3];
        memset(buf, 'z', sizeof buf);
        strcpy(buf, c.start);
        EXPECT_EQ(strcatBounded_(buf, 5, c.text), c.result) << c.start << "+" << c.text;
        EXPECT_STREQ(buf, c.after);
        EXPECT_EQ(buf[5], 'z') << "wrote past the size";
    }
    char full[5];
    // The buffer holds no terminator, so the search for the end of the text has to stop at the
    // size. The call is refused and the last byte stays as it was.
    memset(full, 'x', sizeof full);
    EXPECT_EQ(strcatBounded_(full, sizeof full, "a"), -1);
    EXPECT_EQ(full[4], 'x');
}

TEST(StrToLowerInPlace, AsciiLettersOnly)
{
    // The byte 0xC4 is a capital letter in Latin-1, but it must stay unchanged because only A to Z
    // are converted.
    char text[] = "AbC-\xC4Z";
    EXPECT_EQ(strToLowerInPlace_(text), text);
    EXPECT_STREQ(text, "abc-\xC4z");
    EXPECT_EQ(strToLowerInPlace_(nullptr), nullptr);
}

TEST(DirPartOf, TextBeforeTheLastSeparatorOfEitherKind)
{
    // Slash and backslash count alike, and the last one decides. No separator, or only one at the
    // very start, gives null, so "/file" has no directory part, while the second slash of "//x"
    // leaves "/".
    struct Case {
        std::string path;
        const char *dir;
    } cases[] = {
        {"/a/b/c", "/a/b"},
        {"a\\b/c", "a\\b"},
        {"a/b\\c", "a/b"},
        {"c:\\x\\y.txt", "c:\\x"},
        {"//x", "/"},
        {"a/", "a"},
        {"/file", nullptr},
        {"\\file", nullptr},
        {"file", nullptr},
        {"", nullptr},
        {std::string(4096, 'd') + "/f", nullptr},
    };
    for (const Case &c : cases) {
        const char *dir = dirPartOf_(c.path.c_str());
        if (c.dir == nullptr)
            EXPECT_EQ(dir, nullptr) << c.path;
        else
            EXPECT_STREQ(dir, c.dir) << c.path;
    }
    // 4095 characters are the longest directory part that is returned; the table above shows 4096
    // answered with null, not cut.
    const std::string longest = std::string(4095, 'd') + "/f";
    const char *dir = dirPartOf_(longest.c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(strlen(dir), 4095u);
    EXPECT_EQ(dirPartOf_(nullptr), nullptr);
}

TEST(DirPartOf, TrailByteThatLooksLikeABackslashIsNoSeparator)
{
    // The bytes 0x95 0x5C form one double-byte character in Shift-JIS, and the second equals a
    // backslash. The literal is split because a hex escape has no fixed length and would take in
    // the "b" as another digit.
    const char path[] = "a/\x95\x5c"
                        "b";
    // With the mode on, the trail byte is skipped and the slash is the last separator; with it
    // off, the same byte splits the character. The mode is global, so ending on 0 also restores it
    // for other tests.
    setMultiByteMode_(1);
    const std::string on = dirPartOf_(path);
    setMultiByteMode_(0);
    const std::string off = dirPartOf_(path);
    EXPECT_EQ(on, "a");
    EXPECT_EQ(off, "a/\x95");
}

TEST(IsNotNo, OnlyNoInAnyCaseIsNo)
{
    for (const char *no : {"NO", "no", "No", "nO"})
        EXPECT_EQ(isNotNo_(no), 0) << no;
    // The whole text has to match, so a prefix, a longer word or a leading blank counts as not
    // "no". So does the null below.
    for (const char *other : {"N", "NOT", "yes", "", " no"})
        EXPECT_EQ(isNotNo_(other), 1) << other;
    EXPECT_EQ(isNotNo_(nullptr), 1);
}

} // namespace
