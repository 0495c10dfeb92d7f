// Allocation-failure reports and word splitting shared by the batch configuration readers.
#include "batch/conf/confutil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/port/port_identity.h"
#include "base/runtime/errors.h"
#include "base/runtime/log.h"
#include "batch/api/qzberr.h"

namespace bconf
{

void noMemory(const char *routine, const char *allocator, size_t size)
{
    // The size is narrowed to int to match %d, so a very large request is logged with a different
    // number.
    qz_logMsg(LOG_ERR, "%s: %s(%d) failed, %m.", routine, allocator, static_cast<int>(size));
    qzberrno = QZBE_NO_MEM;
}

void noMemoryCall(const char *routine, const char *call)
{
    qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", routine, call);
    qzberrno = QZBE_NO_MEM;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words are copies, so they outlive text. Runs of blanks never produce empty words: "  a b "
// gives "a" and "b".
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    if (text == nullptr)
        return out;
    const char *p = text;
    for (;;) {
        while (*p != '\0' && isBlank(*p))
            p++;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && !isBlank(*p))
            p++;
        out.emplace_back(start, static_cast<size_t>(p - start));
    }
    return out;
}

// Lengths are compared before the characters, so "h1" is not found in "h10 h12" but is in "h10
// h1". An empty word, or one with a blank inside, never matches.
bool hasWord(const char *text, const char *word)
{
    if (text == nullptr || word == nullptr)
        return false;
    const size_t n = strlen(word);
    const char *p = text;
    for (;;) {
        while (*p != '\0' && isBlank(*p))
            p++;
        if (*p == '\0')
            return false;
        const char *start = p;
        while (*p != '\0' && !isBlank(*p))
            p++;
        if (static_cast<size_t>(p - start) == n && strncmp(start, word, n) == 0)
            return true;
    }
}

bool equalsNoCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    // True only if both texts ended together: "tmp" against "TMPDIR" stops at the end of one and
    // at "D" in the other, which differ.
    return *a == *b;
}

// Allocated with malloc, not new, because the callers release such texts with free().
char *heapCopy(const std::string &s)
{
    char *copy = static_cast<char *>(malloc(s.size() + 1));
    if (copy != nullptr)
        memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

bool knownUser(const char *name)
{
    const int saved = qzerrno;
    const bool known = getpwqzmuserEnh(name) != nullptr;
    qzerrno = saved;
    return known;
}

} // namespace bconf
