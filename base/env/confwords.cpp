// Words of configuration lines taken as spans of the line.
#include "base/env/confwords.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/runtime/words.h"

namespace confwords
{

namespace
{
int lower(char c)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    return tolower(static_cast<unsigned char>(c));
}
} // namespace

bool isBlank(char c)
{
    return isBlankChar_(static_cast<unsigned char>(c)) != 0;
}

const char *skipBlanks(const char *p)
{
    while (*p != '\0' && isBlank(*p))
        p++;
    return p;
}

// On false the word is empty and the cursor stands at the terminator, so further calls also return
// false.
bool next(const char **cursor, Word *word)
{
    const char *p = skipBlanks(*cursor);
    const char *end = p;
    while (*end != '\0' && !isBlank(*end))
        end++;
    *cursor = end;
    word->p = p;
    word->n = static_cast<size_t>(end - p);
    return word->n > 0;
}

// For "a = b" the word is "a" and rest begins at the blank before "=".
bool first(const char *line, Word *word, const char **rest)
{
    const char *cursor = line;
    bool found = next(&cursor, word);
    if (rest != nullptr)
        *rest = cursor;
    return found;
}

// A Word has no terminator, so its length ends the loop; text must end at the same place.
bool equalsNoCase(Word word, const char *text)
{
    size_t i = 0;
    for (; i < word.n; i++)
        if (text[i] == '\0' || lower(word.p[i]) != lower(text[i]))
            return false;
    return text[i] == '\0';
}

bool equalsNoCase(const char *a, const char *b)
{
    return equalsNoCase(Word{a, strlen(a)}, b);
}

// The caller frees the copy. With n of 0 it is an empty string, not NULL.
char *copy(const char *p, size_t n)
{
    auto *c = static_cast<char *>(malloc(n + 1));
    if (c == nullptr)
        return nullptr;
    memcpy(c, p, n);
    c[n] = '\0';
    return c;
}

} // namespace confwords
