// Regular-expression hooks served by the standard library's extended (POSIX ERE) grammar, for
// programs that have no engine of their own: the compiled form is the checked text itself.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>

#include "batch/conf/hostpattern.h"

namespace
{

// The last expression matched: a reader matches many names against one list.
std::mutex cacheLock;
std::string cachedText;
std::regex cachedRegex;
bool cacheValid = false;

const std::regex &compiledFor(const char *text)
{
    if (!cacheValid || cachedText != text) {
        cacheValid = false;
        cachedRegex.assign(text, std::regex::extended | std::regex::nosubs);
        cachedText = text;
        cacheValid = true;
    }
    return cachedRegex;
}

} // namespace

extern "C" {

char *stdRegExpCompile(const char *text)
{
    if (text == nullptr)
        return nullptr;
    try {
        std::lock_guard<std::mutex> hold(cacheLock);
        compiledFor(text);
    } catch (...) {
        return nullptr;
    }
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

int stdRegExpMatch(const char *compiled, const char *name)
{
    if (compiled == nullptr || name == nullptr)
        return 0;
    try {
        std::lock_guard<std::mutex> hold(cacheLock);
        return std::regex_search(name, compiledFor(compiled)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void useStdRegExpHooks(void)
{
    setRegExpCompileHook(stdRegExpCompile);
    setRegExpMatchHook(stdRegExpMatch);
}

} // extern "C"
