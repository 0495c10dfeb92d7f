// Words of configuration lines taken as spans of the line, of any length and without copies,
// for the section readers and the conditional reader.
#ifndef QZ_CONF_CONFWORDS_H
#define QZ_CONF_CONFWORDS_H

#include <stddef.h>

namespace confwords
{

struct Word {
    const char *p = nullptr;
    size_t n = 0;
};

bool isBlank(char c);
const char *skipBlanks(const char *p);
// The next blank-separated word at *cursor, which moves past it; false when only blanks
// remain.
bool next(const char **cursor, Word *word);
// The first word of line and, in *rest, the text right after it; false for a line of blanks.
bool first(const char *line, Word *word, const char **rest);
// Equal to text in any letter case.
bool equalsNoCase(Word word, const char *text);
bool equalsNoCase(const char *a, const char *b);
// A heap copy of n bytes and a terminator; NULL when memory runs out.
char *copy(const char *p, size_t n);

} // namespace confwords

#endif
