// Regular-expression hooks served by the standard library's extended (POSIX ERE) grammar, for
// programs that have no engine of their own: the compiled form is the checked text itself.
//
// The library's matcher recurses once per alternative and per character of a branch; inside a
// JVM thread's stack a long host list would overflow it. So the top-level alternatives of a
// text are compiled and tried a few at a time, branches are bounded, and so are the names
// matched. Its default backtracking matcher also takes exponential time on stacked wildcards
// ("*a*a*a...", ".*++"), so libstdc++'s polynomial (breadth-first) matcher is asked for.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "batch/conf/hostpattern.h"

namespace
{

// Longest branch and longest host name taken; alternatives compiled together.
constexpr size_t kMaxBranch = 2048;
constexpr size_t kMaxName = 1024;
constexpr size_t kBranchesPerRegex = 32;

#if defined(__GLIBCXX__)
constexpr std::regex::flag_type kGrammar =
    std::regex::extended | std::regex::nosubs | std::regex_constants::__polynomial;
#else
constexpr std::regex::flag_type kGrammar = std::regex::extended | std::regex::nosubs;
#endif

// The alternatives of a text at parenthesis depth 0 (a "|" inside "[...]" or escaped is no
// separator).
std::vector<std::string> topLevelBranches(const std::string &text)
{
    std::vector<std::string> branches(1);
    int depth = 0;
    bool inClass = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (!inClass && c == '\\' && i + 1 < text.size()) {
            branches.back() += c;
            branches.back() += text[++i];
            continue;
        }
        if (inClass) {
            if (c == ']' && branches.back().back() != '[')
                inClass = false;
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            depth--;
        } else if (c == '|' && depth == 0) {
            branches.emplace_back();
            continue;
        }
        branches.back() += c;
    }
    return branches;
}

// The last text compiled or matched: a reader matches many names against one list.
std::mutex cacheLock;
std::string cachedText;
std::vector<std::regex> cachedRegexes;
bool cacheValid = false;

// Throws when the text cannot be compiled or a branch is too long.
const std::vector<std::regex> &compiledFor(const char *text)
{
    if (cacheValid && cachedText == text)
        return cachedRegexes;
    cacheValid = false;
    cachedRegexes.clear();
    const std::vector<std::string> branches = topLevelBranches(text);
    for (size_t first = 0; first < branches.size(); first += kBranchesPerRegex) {
        std::string chunk;
        for (size_t i = first; i < branches.size() && i < first + kBranchesPerRegex; i++) {
            if (branches[i].size() > kMaxBranch)
                throw std::regex_error(std::regex_constants::error_complexity);
            if (i > first)
                chunk += "|";
            chunk += branches[i];
        }
        cachedRegexes.emplace_back(chunk, kGrammar);
    }
    cachedText = text;
    cacheValid = true;
    return cachedRegexes;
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
    if (compiled == nullptr || name == nullptr || strlen(name) > kMaxName)
        return 0;
    try {
        std::lock_guard<std::mutex> hold(cacheLock);
        for (const std::regex &re : compiledFor(compiled))
            if (std::regex_search(name, re))
                return 1;
        return 0;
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
