// Small helpers shared by the batch configuration readers: allocation-failure reports and
// blank-separated words taken without the word reader's static buffer.
#ifndef QZ_BATCH_CONF_CONFUTIL_H
#define QZ_BATCH_CONF_CONFUTIL_H

#include <cstddef>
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

} // namespace bconf

#endif
