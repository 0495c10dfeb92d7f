// Path, name and text helpers of the batch library.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/hostcache.h"
#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzberr.h"
#include "batch/api/qzbutil.h"

namespace
{

// String helpers with C linkage for paths, host names, percentages, token counts and growing text.
// The state they share is one scratch buffer, which formatScratch fills and appendFmtStr copies
// from; it stays allocated between calls. Failure shows in the return value, and
// generateHostOfficialName also sets qzberrno when memory runs out. unixPathPart_ and trimBlanks
// edit the caller's text in place, while generateHostOfficialName and strdupMin256 return heap
// memory that the caller has to free.
constexpr size_t kMinCopy = 256;
constexpr size_t kFmtStart = 32769;
// The limit holds for one call: a fresh buffer can grow from 32769 to 32769 * 64 = 2097216 bytes
// before formatScratch gives up.
constexpr int kFmtDoublings = 6;
constexpr int kNoPercent = 2147483647;
constexpr size_t kHostNameSize = 1025;
constexpr float kFloatEps = 0.0001f;

// Pointer and size change together: a null buffer goes with size 0, and the next call then
// allocates kFmtStart bytes again.
char *fmtScratch = nullptr;
size_t fmtScratchSize = 0;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *copyOrLog(const char *text, const char *call)
{
    char *c = putstr_(text);
    if (c == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "generateHostOfficialName", call);
        qzberrno = QZBE_NO_MEM;
    }
    return c;
}

// Formats into the scratch buffer, doubling it while the text does not fit.
int formatScratch(const char *fmt, va_list args)
{
    if (fmtScratch == nullptr) {
        fmtScratch = static_cast<char *>(malloc(kFmtStart));
        if (fmtScratch == nullptr)
            return -1;
        fmtScratchSize = kFmtStart;
    }
    for (int doubled = 0;; ++doubled) {
        va_list copy;
        // vsnprintf uses up the list it is given, and a second round needs the arguments again, so
        // each round works on a copy.
        va_copy(copy, args);
        const int n = vsnprintf(fmtScratch, fmtScratchSize, fmt, copy);
        va_end(copy);
        if (n < 0)
            return -1;
        // n leaves out the terminator, hence the strict comparison: 32768 characters fit into
        // 32769 bytes, 32769 do not.
        if (static_cast<size_t>(n) < fmtScratchSize)
            return n;
        char *grown = doubled < kFmtDoublings
                          ? static_cast<char *>(realloc(fmtScratch, fmtScratchSize * 2))
                          : nullptr;
        // Reached at the doubling limit and when realloc fails. In both cases the old block is
        // still allocated, so it is freed here.
        if (grown == nullptr) {
            free(fmtScratch);
            fmtScratch = nullptr;
            fmtScratchSize = 0;
            return -1;
        }
        fmtScratch = grown;
        fmtScratchSize *= 2;
    }
}

} // namespace

extern "C" {

// Cuts the text at the bar and drops the blanks before it, so "/a/b | C:\x" becomes "/a/b". The
// bar is overwritten, so winPathPart_ has to be called first if both parts are wanted from one
// buffer.
char *unixPathPart_(char *text)
{
    if (text == nullptr)
        return nullptr;
    char *bar = strchr(text, '|');
    if (bar == nullptr)
        return text[0] == '/' ? text : nullptr;
    *bar = '\0';
    while (bar > text && isspace(static_cast<unsigned char>(bar[-1])))
        *--bar = '\0';
    return text;
}

// Returns a pointer into text, which stays unchanged: "/a | C:\b" gives "C:\b". Without a bar the
// whole text counts if it starts with a backslash or has a colon as its second character.
char *winPathPart_(char *text)
{
    if (text == nullptr)
        return nullptr;
    char *bar = strchr(text, '|');
    if (bar == nullptr)
        return text[0] == '\\' || (text[0] != '\0' && text[1] == ':') ? text : nullptr;
    ++bar;
    while (isBlank(*bar))
        ++bar;
    return bar;
}

int checkWildcardPath_(const char *text)
{
    if (text == nullptr)
        return -1;
    for (const char *p = strchr(text, '*'); p != nullptr; p = strchr(p + 1, '*'))
        if (p[1] != '\0' && p[1] != '/' && p[1] != '*')
            return -1;
    return 0;
}

int isValidJobGroupPath(const char *text)
{
    if (text == nullptr || text[0] != '/' || strstr(text, "//") != nullptr)
        return 0;
    for (const char *p = text; *p != '\0'; ++p)
        if (isBlank(*p))
            return 0;
    const size_t n = strlen(text);
    // The root "/" is the one path that may end in a slash.
    return n == 1 || text[n - 1] != '/' ? 1 : 0;
}

int toNqsName_(const char *text, char *buf, int size)
{
    if (text == nullptr || buf == nullptr || size < 0)
        return -1;
    const char *at = strchr(text, '@');
    if (static_cast<size_t>(size) < 6 + strlen(text) + 1 || at == nullptr)
        return -1;
    snprintf(buf, static_cast<size_t>(size), "nqs://%s:%.*s", at + 1, static_cast<int>(at - text),
             text);
    return 0;
}

int isNqsName_(const char *text)
{
    return text != nullptr && strncmp(text, "nqs://", 6) == 0 ? 1 : 0;
}

// Looks up the part before '@', cut at its first dot, and puts the cluster part back after the
// official name. A name that does not resolve comes back as a copy if it has an '@', else as null.
char *generateHostOfficialName(const char *name)
{
    if (name == nullptr)
        return nullptr;
    if (strcmp(name, "lost_and_found") == 0)
        return copyOrLog(name, "strdup");
    const char *at = strchr(name, '@');
    const size_t hostLen = at != nullptr ? static_cast<size_t>(at - name) : strlen(name);
    char *host = static_cast<char *>(calloc(hostLen + 1, 1));
    if (host == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "generateHostOfficialName", "calloc");
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    memcpy(host, name, hostLen);
    if (char *dot = strchr(host, '.'); dot != nullptr)
        *dot = '\0';
    char official[kHostNameSize];
    const bool resolved =
        ns_getHostNameByName_(host, official, static_cast<int>(sizeof official)) != nullptr;
    free(host);
    if (!resolved)
        return at != nullptr ? copyOrLog(name, "strdup") : nullptr;
    if (at == nullptr)
        return copyOrLog(official, "strdup");
    // strlen(at) already counts the '@': "h1" with "@c1" needs 2 + 3 + 1 = 6 bytes.
    const size_t size = strlen(official) + strlen(at) + 1;
    char *full = static_cast<char *>(calloc(size, 1));
    if (full == nullptr) {
        qz_logMsg(LOG_ERR, "%s: %s() failed, %m.", "generateHostOfficialName", "calloc");
        qzberrno = QZBE_NO_MEM;
        return nullptr;
    }
    snprintf(full, size, "%s@%s", official, at + 1);
    return full;
}

void trimBlanks(char *text)
{
    if (text == nullptr || *text == '\0')
        return;
    char *start = text;
    while (isspace(static_cast<unsigned char>(*start)))
        ++start;
    size_t n = strlen(start);
    while (n > 0 && isspace(static_cast<unsigned char>(start[n - 1])))
        --n;
    // Source and target overlap, which memmove allows. For text of blanks alone n is 0 and the
    // result is empty.
    memmove(text, start, n);
    text[n] = '\0';
}

int appendKeyValue_(keyValueEnt **array, int *count, const char *key, const char *value)
{
    if (array == nullptr || count == nullptr || key == nullptr || value == nullptr || *count < 0)
        return -1;
    char *k = putstr_(key);
    char *v = putstr_(value);
    // The array grows only after both copies exist, so on failure the caller's array and count are
    // still valid and unchanged.
    auto *grown = k != nullptr && v != nullptr
                      ? static_cast<keyValueEnt *>(realloc(
                            *array, (static_cast<size_t>(*count) + 1) * sizeof(keyValueEnt)))
                      : nullptr;
    if (grown == nullptr) {
        free(k);
        free(v);
        return -1;
    }
    grown[*count].key = k;
    grown[*count].value = v;
    *array = grown;
    ++*count;
    return 0;
}

// The old block is freed before text is read, so text must not point into it. The copy has at
// least 256 zero-filled bytes; 256 characters take 257.
char *strdupMin256(char *old, const char *text)
{
    if (text == nullptr)
        return nullptr;
    free(old);
    const size_t n = strlen(text);
    char *copy = static_cast<char *>(calloc(n >= kMinCopy ? n + 1 : kMinCopy, 1));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

int parsePercentInt(const char *text, int upper, int lower)
{
    if (text == nullptr)
        return kNoPercent;
    char *copy = putstr_(text);
    if (copy == nullptr)
        return kNoPercent;
    const size_t n = strlen(copy);
    char *percent = strchr(copy, '%');
    int value = kNoPercent;
    // strchr finds the first percent sign, so it must also be the last character: "50%" passes,
    // "50%%" does not.
    if (n > 0 && percent == copy + n - 1) {
        *percent = '\0';
        value = parseIntBounded_(copy, upper, lower);
    }
    free(copy);
    return value;
}

int countTokens_(const char *text)
{
    if (text == nullptr)
        return -1;
    int n = 0;
    for (const char *p = text; *p != '\0';) {
        while (isBlank(*p))
            ++p;
        if (*p == '\0')
            break;
        ++n;
        while (*p != '\0' && !isBlank(*p))
            ++p;
    }
    return n;
}

// The text is formatted in full before *text is reallocated, so an argument may point into *text
// itself. On failure *text is left as it was.
int appendFmtStr(char **text, const char *fmt, ...)
{
    if (text == nullptr || fmt == nullptr)
        return -1;
    va_list args;
    va_start(args, fmt);
    const int n = formatScratch(fmt, args);
    va_end(args);
    if (n < 0)
        return -1;
    const size_t old = *text != nullptr ? strlen(*text) : 0;
    auto *grown = static_cast<char *>(realloc(*text, old + static_cast<size_t>(n) + 1));
    if (grown == nullptr)
        return -1;
    memcpy(grown + old, fmtScratch, static_cast<size_t>(n) + 1);
    *text = grown;
    return 0;
}

int parseOptionsValue_(const char *text)
{
    const char *p = text != nullptr ? strstr(text, "options=") : nullptr;
    return p != nullptr ? atoi(p + strlen("options=")) : 0;
}

int atoiOrInfinite(const char *text)
{
    return isIntString_(text) ? atoi(text) : INFINIT_INT;
}

int floatEqual(float a, float b)
{
    const float d = a - b;
    // The tolerance is absolute and exclusive. A NaN gives 0 because both comparisons fail.
    return d > -kFloatEps && d < kFloatEps ? 1 : 0;
}

int strEqualNoCase_(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return 0;
    // At least one text has ended here, so the characters match only if both have: "ab" and "abc"
    // differ.
    return *a == *b ? 1 : 0;
}

} // extern "C"
