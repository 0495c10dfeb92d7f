// Text arrays and word lists of the configuration readers.
#include "batch/conf/wordlist.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/net/hostcache.h"
#include "batch/api/qzberr.h"
#include "batch/conf/confutil.h"

namespace
{

// Returns a pointer into the same text and drops one sign only: "~~a" becomes "~a".
const char *dropTilde(const char *w)
{
    return w[0] == '~' ? w + 1 : w;
}

// The two sides are treated differently: only the list word is cut at "+". A list word "~ann+3"
// matches "ann", but searching for "ann+3" does not find it, because the list side has become
// "ann".
bool sameWord(const char *listWord, const char *word, int mode)
{
    std::string a = dropTilde(listWord);
    const size_t plus = a.find('+');
    if (plus != std::string::npos)
        a.resize(plus);
    const char *b = dropTilde(word);
    if (mode == 1)
        return ns_isSameHost_(a.c_str(), b) != 0;
    return a == b;
}

int findIn(const std::vector<std::string> &words, const char *word, int mode)
{
    for (size_t i = 0; i < words.size(); i++)
        if (sameWord(words[i].c_str(), word, mode))
            return static_cast<int>(i);
    return -1;
}

// Replaces *list with the words, each followed by one blank; false (list unchanged) when
// memory runs out.
bool rebuild(char **list, const std::vector<std::string> &words, const char *routine)
{
    std::string text;
    for (const std::string &w : words)
        text += w + " ";
    char *fresh = nullptr;
    // Without words the list becomes null and not an empty text.
    if (!words.empty()) {
        fresh = bconf::heapCopy(text);
        if (fresh == nullptr) {
            bconf::noMemory(routine, "malloc", text.size() + 1);
            return false;
        }
    }
    // The old text is freed only after the new one exists, which keeps the list intact on failure.
    free(*list);
    *list = fresh;
    return true;
}

} // namespace

extern "C" {

void releaseTextArray(char **array, int count)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++)
        free(array[i]);
    free(array);
}

// The caller owns the array and its texts and gives them back with releaseTextArray. The pointer
// is cleared first, so it is null after every kind of failure.
int splitWords(const char *text, char ***array)
{
    if (array == nullptr)
        return 0;
    *array = nullptr;
    try {
        const std::vector<std::string> words = bconf::words(text);
        if (words.empty())
            return 0;
        char **out = static_cast<char **>(calloc(words.size(), sizeof(char *)));
        if (out == nullptr) {
            bconf::noMemory("splitWords", "calloc", words.size() * sizeof(char *));
            return 0;
        }
        for (size_t i = 0; i < words.size(); i++) {
            out[i] = bconf::heapCopy(words[i]);
            if (out[i] == nullptr) {
                // Only the first i texts exist at this point, so i is the count to free.
                releaseTextArray(out, static_cast<int>(i));
                bconf::noMemory("splitWords", "malloc", words[i].size() + 1);
                return 0;
            }
        }
        *array = out;
        return static_cast<int>(words.size());
    } catch (const std::bad_alloc &) {
        // The word vector can throw, and the exception must not pass through the C interface.
        bconf::noMemoryCall("splitWords", "malloc");
        return 0;
    }
}

int joinWords(char **text, char **words, int count)
{
    if (text == nullptr)
        return 0;
    try {
        std::vector<std::string> list;
        // The words are copied before rebuild() frees the old text, so they may even point into
        // it. A null array or a count of 0 empties the list and still gives 1.
        for (int i = 0; words != nullptr && i < count; i++)
            if (words[i] != nullptr)
                list.emplace_back(words[i]);
        return rebuild(text, list, "joinWords") ? 1 : 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("joinWords", "malloc");
        return 0;
    }
}

int findWord(char **words, int count, const char *word, int mode)
{
    if (words == nullptr || word == nullptr)
        return -1;
    for (int i = 0; i < count; i++)
        if (words[i] != nullptr && sameWord(words[i], word, mode))
            return i;
    return -1;
}

// Takes out the first match only. An absent word is no failure: the list is still rebuilt with
// single blanks and the result is 1. Removing the last word leaves a null list.
int removeListWord(char **list, const char *word, int mode)
{
    if (list == nullptr || *list == nullptr || word == nullptr)
        return 0;
    try {
        std::vector<std::string> words = bconf::words(*list);
        const int at = findIn(words, word, mode);
        if (at >= 0)
            words.erase(words.begin() + at);
        return rebuild(list, words, "removeListWord") ? 1 : 0;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("removeListWord", "malloc");
        return 0;
    }
}

int addListWord(char **list, const char *word, int mode)
{
    if (list == nullptr || word == nullptr)
        return 0;
    try {
        // A word that is already there leaves the list as it is and counts as success.
        if (findIn(bconf::words(*list), word, mode) >= 0)
            return 1;
        std::string text = *list != nullptr ? *list : "";
        // A list that does not end in a blank gets one first, or the new word would merge with the
        // last: "a b" plus "c" becomes "a b c ".
        if (!text.empty() && !bconf::isBlank(text.back()))
            text += " ";
        text += word;
        text += " ";
        char *fresh = bconf::heapCopy(text);
        if (fresh == nullptr) {
            bconf::noMemory("addListWord", "malloc", text.size() + 1);
            return 0;
        }
        // Freed last, because word may point into the old list.
        free(*list);
        *list = fresh;
        return 1;
    } catch (const std::bad_alloc &) {
        bconf::noMemoryCall("addListWord", "malloc");
        return 0;
    }
}

int listHasWord(const char *list, const char *word)
{
    if (list == nullptr || word == nullptr)
        return 0;
    try {
        return findIn(bconf::words(list), word, 0) >= 0 ? 1 : 0;
    } catch (const std::bad_alloc &) {
        // Running out of memory looks the same as an absent word here, and no error is reported.
        return 0;
    }
}

} // extern "C"
