// Text arrays and word lists: splitting, joining, finding with exclusions and levels, adding and
// removing words, and a failed rebuild that loses nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/conf/wordlist.h"
#include "readers_fixture.h"

namespace
{

// Checks the two forms of a word list: the array of words that splitWords makes, and the
// blank-separated text that joinWords, addListWord and removeListWord rebuild. These calls take
// the address of list_ and may replace the text or set it to null, so the fixture frees whatever
// it holds at the end. The helper shows a null text as "<null>", which lets a test compare it
// without reading through null.
std::string text(const char *p)
{
    return p != nullptr ? p : "<null>";
}

class WordList : public ReaderTest
{
  protected:
    void TearDown() override
    {
        free(list_);
        ReaderTest::TearDown();
    }
    char *list_ = nullptr;
};

TEST_F(WordList, SplitAndJoin)
{
    char **words = nullptr;
    EXPECT_EQ(splitWords("", &words), 0);
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(splitWords("   \t ", &words), 0);
    EXPECT_EQ(words, nullptr);
    ASSERT_EQ(splitWords("  a  b\tc ", &words), 3);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[2], "c");
    // Leaves a gap in the array: joinWords must skip the null slot, and clearing it keeps
    // releaseTextArray from freeing the word twice.
    free(words[1]);
    words[1] = nullptr;
    list_ = putstr_("old");
    EXPECT_EQ(joinWords(&list_, words, 3), 1);
    EXPECT_EQ(text(list_), "a c ");
    // Joining no words leaves a null list, not an empty text.
    EXPECT_EQ(joinWords(&list_, nullptr, 0), 1);
    EXPECT_EQ(list_, nullptr);
    releaseTextArray(words, 3);
    // The array goes even when it holds no counted text: nothing leaks (the sanitizer tells).
    releaseTextArray(static_cast<char **>(calloc(2, sizeof(char *))), 0);
}

TEST_F(WordList, FindIgnoresExclusionAndLevelOfListWords)
{
    char *words[] = {const_cast<char *>("~x"), const_cast<char *>("hostA+2"),
                     const_cast<char *>("hostb")};
    EXPECT_EQ(findWord(words, 3, "hostA", 0), 1);
    EXPECT_EQ(findWord(words, 3, "~hostA", 0), 1);
    // A level is ignored in the list's words only, so a sought word that carries one does not
    // match.
    EXPECT_EQ(findWord(words, 3, "hostA+2", 0), -1);
    EXPECT_EQ(findWord(words, 3, "x", 0), 0);
    EXPECT_EQ(findWord(words, 3, "HOSTB", 0), -1);
    // With 1 as the last argument the words are compared as host names, so the short name matches
    // the full one.
    EXPECT_EQ(findWord(words, 3, "hostb.example.com", 1), 2) << "the same host";
    EXPECT_EQ(listHasWord("a ~b c+1", "b"), 1);
    EXPECT_EQ(listHasWord("a ~b c+1", "d"), 0);
}

TEST_F(WordList, AddAndRemove)
{
    list_ = putstr_("a  b c");
    // Removing an absent word still succeeds, and the rebuild evens out the double blank.
    EXPECT_EQ(removeListWord(&list_, "d", 0), 1);
    EXPECT_EQ(text(list_), "a b c ");
    EXPECT_EQ(removeListWord(&list_, "b", 0), 1);
    EXPECT_EQ(text(list_), "a c ");
    free(list_);
    list_ = putstr_("a b");
    EXPECT_EQ(addListWord(&list_, "c", 0), 1);
    EXPECT_EQ(text(list_), "a b c ");
    // A word already present is not added again, yet the call returns 1.
    EXPECT_EQ(addListWord(&list_, "b", 0), 1);
    EXPECT_EQ(text(list_), "a b c ");
    free(list_);
    list_ = nullptr;
    EXPECT_EQ(addListWord(&list_, "x", 0), 1);
    EXPECT_EQ(text(list_), "x ");
    EXPECT_EQ(addListWord(nullptr, "x", 0), 0);
    EXPECT_EQ(addListWord(&list_, nullptr, 0), 0);
    EXPECT_EQ(removeListWord(&list_, nullptr, 0), 0);
    char *none = nullptr;
    EXPECT_EQ(removeListWord(&none, "x", 0), 0);
    // The text "x " takes three bytes and "x y" needs four, so the block is enlarged before the
    // copy.
    list_ = static_cast<char *>(realloc(list_, 32));
    strcpy(list_, "x y");
    EXPECT_EQ(removeListWord(&list_, "x", 0), 1);
    EXPECT_EQ(removeListWord(&list_, "y", 0), 1);
    EXPECT_EQ(list_, nullptr) << "an emptied list is no text";
}

} // namespace
