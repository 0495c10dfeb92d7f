// Small helpers shared by the batch configuration readers: allocation-failure reports and
// blank-separated words taken without the word reader's static buffer.
#ifndef QZ_BATCH_CONF_CONFUTIL_H
#define QZ_BATCH_CONF_CONFUTIL_H

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace bconf
{

// "%s: %s(%d) failed, %m." and qzberrno 55.
void noMemory(const char *routine, const char *allocator, size_t size);
// "%s: %s() failed, %m." and qzberrno 55.
void noMemoryCall(const char *routine, const char *call);

bool isBlank(char c);
// The blank-separated words of text (none for NULL).
std::vector<std::string> words(const char *text);
// True when one blank-separated word of text equals word exactly.
bool hasWord(const char *text, const char *word);
// Equal texts in any letter case (ASCII).
bool equalsNoCase(const char *a, const char *b);
// A malloc'ed copy of s, NULL when memory runs out.
char *heapCopy(const std::string &s);
// True when the user database knows the name; qzerrno is left as it was.
bool knownUser(const char *name);
// *out := a new array of byte copies of the n table entries (none for n <= 0), replacing the
// old array; false with the no-memory report under routine's name.
template <typename T>
bool copyEntries(T **out, int *count, T *const *table, int n, const char *routine)
{
    free(*out);
    *out = nullptr;
    *count = 0;
    if (n <= 0)
        return true;
    *out = static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
    if (*out == nullptr) {
        noMemory(routine, "malloc", static_cast<size_t>(n) * sizeof(T));
        return false;
    }
    for (int i = 0; i < n; i++)
        (*out)[i] = *table[i];
    *count = n;
    return true;
}

} // namespace bconf

#endif
