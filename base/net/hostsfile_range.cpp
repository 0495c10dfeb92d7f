// Host-name ranges such as node[1-3,7] or rack[a-d]: the syntax check, the generator of the
// names a range stands for, and the membership test; with the small token helpers.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/net/hostcache_internal.h"
#include "base/net/hostsfile.h"
#include "base/runtime/log.h"

using namespace nscache;

namespace
{

constexpr char kBlanks[] = " \t\n\v\f\r";

bool isBlank(char c)
{
    return c != '\0' && strchr(kBlanks, c) != nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The range messages are format messages: sent only while tracing.
#define RANGE_LOG(level, ...)                                                                      \
    do {                                                                                           \
        if (traceOn())                                                                             \
            logMsg(level, __VA_ARGS__);                                                            \
    } while (0)

// One item of a range list: a single value (lo == hi) or lo-hi. An item whose hi is below
// its lo stands for lo alone.
struct RangeItem {
    long long lo;
    long long hi;
    bool contains(long long v) const { return lo <= hi ? v >= lo && v <= hi : v == lo; }
};

struct Range {
    std::string prefix;
    bool alpha = false;
    std::vector<RangeItem> items;
};

// Pieces of text between delimiters, empty pieces skipped.
std::vector<std::string> split(const std::string &text, char delim)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(delim, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A judged value: numbers must fit a signed 32-bit int; letters are their character.
bool valueOf(std::string &piece, bool *alpha, bool *numeric, long long *value)
{
    int kind = chkRangeField(piece.data());
    if (kind < 0)
        return false;
    piece.resize(strlen(piece.c_str()));
    if (kind == 1) {
        *alpha = true;
        *value = static_cast<unsigned char>(piece[0]);
        return true;
    }
    *numeric = true;
    errno = 0;
    long long v = strtoll(piece.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX)
        return false;
    *value = v;
    return true;
}

// The syntax check of checkRangeSyntax, keeping what it learnt of the range.
bool parseRangeText(const char *text, Range *out)
{
    static const char fn[] = "checkRangeSyntax";
    if (text == nullptr)
        return false;
    const char *p = text;
    while (isBlank(*p))
        p++;
    const char *open = strchr(p, '[');
    if (open == nullptr) {
        RANGE_LOG(LOG_DEBUG, "%s: %s does not contain [, skip the syntax check.", fn, text);
        return false;
    }
    if (open == p) {
        RANGE_LOG(LOG_ERR, "%s: %s does not contain a name", fn, text);
        return false;
    }
    const char *end = p + strlen(p);
    while (end > p && isBlank(end[-1]))
        end--;
    const char *close = strchr(p, ']');
    if ((close != nullptr && close < open) || end[-1] != ']') {
        RANGE_LOG(LOG_ERR, "%s: [] do not match in %s", fn, text);
        return false;
    }
    std::string list(open + 1, end - 1);
    std::vector<std::string> items = split(list, ',');
    if (items.empty()) {
        RANGE_LOG(LOG_ERR, "%s: %s contains NULL range specification", fn, text);
        return false;
    }
    bool alpha = false;
    bool numeric = false;
    out->items.clear();
    for (std::string &item : items) {
        std::vector<std::string> values;
        if (item.find('-') != std::string::npos) {
            values = split(item, '-');
            if (values.size() != 2)
                return false;
        } else {
            values.push_back(item);
        }
        long long v[2] = {0, 0};
        for (size_t i = 0; i < values.size(); i++) {
            if (!valueOf(values[i], &alpha, &numeric, &v[i]))
                return false;
            if (alpha && numeric) {
                RANGE_LOG(LOG_ERR, "%s: %s Cannot mix digital and alphabetical indices", fn, text);
                return false;
            }
        }
        out->items.push_back({v[0], values.size() == 2 ? v[1] : v[0]});
    }
    out->prefix.assign(p, open);
    out->alpha = alpha;
    return true;
}

bool parseRange(const char *text, Range *out)
{
    return guarded(false, [&] { return parseRangeText(text, out); });
}

// prefix and value into buf, whole or not at all (buf keeps the previous name otherwise).
char *writeName(char *buf, int size, const Range &r, long long value)
{
    const char *fmt = r.alpha ? "%s%c" : "%s%lld";
    int n = r.alpha ? snprintf(nullptr, 0, fmt, r.prefix.c_str(), static_cast<char>(value))
                    : snprintf(nullptr, 0, fmt, r.prefix.c_str(), value);
    if (n < 0 || n >= size)
        return nullptr;
    if (r.alpha)
        snprintf(buf, static_cast<size_t>(size), fmt, r.prefix.c_str(), static_cast<char>(value));
    else
        snprintf(buf, static_cast<size_t>(size), fmt, r.prefix.c_str(), value);
    return buf;
}

// The value a name carries after the prefix: its decimal number, else its character.
long long nameValue(const char *rest)
{
    if (!isDigit(rest[0]))
        return static_cast<unsigned char>(rest[0]);
    long long v = strtoll(rest, nullptr, 10);
    return v;
}

} // namespace

extern "C" {

int checkRangeSyntax(const char *text)
{
    Range r;
    return parseRange(text, &r) ? 1 : 0;
}

int chkRangeField(char *text)
{
    static const char fn[] = "chkRangeField";
    if (text == nullptr)
        return -1;
    size_t lead = 0;
    while (isBlank(text[lead]))
        lead++;
    size_t len = strlen(text + lead);
    memmove(text, text + lead, len + 1);
    while (len > 0 && isBlank(text[len - 1]))
        text[--len] = '\0';
    if (len == 0) {
        RANGE_LOG(LOG_ERR, "%s: range min/max Field cannot be NULL", fn);
        return -1;
    }
    if (isDigit(text[0])) {
        size_t i = 0;
        while (isDigit(text[i]))
            i++;
        if (text[i] == '\0')
            return 0;
        if (isLetter(text[i])) {
            RANGE_LOG(LOG_ERR, "%s: %s Cannot mix digital and alphabetical indices", fn, text);
            return -1;
        }
    } else if (isLetter(text[0])) {
        if (text[1] == '\0')
            return 1;
        RANGE_LOG(LOG_ERR, "%s: Alphabetical field can only be one letter", fn);
        return -1;
    }
    RANGE_LOG(LOG_ERR,
              "%s: %s contains illegal range specification, no white spaces between values is "
              "allowed",
              fn, text);
    return -1;
}

char *nextAlphaNumericRange(char *buf, int size, const char *range)
{
    if (buf == nullptr || size <= 0 || range == nullptr || range[0] == '\0')
        return nullptr;
    Range r;
    if (!parseRange(range, &r)) {
        // No range: the text stands for itself, once.
        if (buf[0] != '\0')
            return nullptr;
        return copyWhole(buf, static_cast<size_t>(size), range) ? buf : nullptr;
    }
    if (buf[0] == '\0')
        return writeName(buf, size, r, r.items[0].lo);
    size_t plen = r.prefix.size();
    if (strlen(buf) <= plen || strncmp(buf, r.prefix.c_str(), plen) != 0)
        return nullptr;
    long long prev = nameValue(buf + plen);
    // The series is the items in order, each lo..hi. The previous name sits at the first item
    // that holds it; the next is the following value of that item or the first of the next
    // item. A value that an earlier item holds already ends the series: a list that repeats
    // or overlaps itself must not loop for ever.
    size_t pos = 0;
    while (pos < r.items.size() && !r.items[pos].contains(prev))
        pos++;
    if (pos == r.items.size())
        return nullptr;
    long long next;
    size_t at;
    if (r.items[pos].lo <= r.items[pos].hi && prev < r.items[pos].hi) {
        next = prev + 1;
        at = pos;
    } else if (pos + 1 < r.items.size()) {
        next = r.items[pos + 1].lo;
        at = pos + 1;
    } else {
        return nullptr;
    }
    for (size_t j = 0; j < at; j++)
        if (r.items[j].contains(next))
            return nullptr;
    return writeName(buf, size, r, next);
}

long long rangeNameCount_(const char *range)
{
    Range r;
    if (range == nullptr || !parseRange(range, &r))
        return 1;
    long long total = 0;
    for (const RangeItem &item : r.items)
        total += item.lo <= item.hi ? item.hi - item.lo + 1 : 1;
    return total;
}

int rangeTooLarge_(const char *range, const char *file, int line)
{
    if (rangeNameCount_(range) <= HOST_RANGE_MAX_NAMES)
        return 0;
    logMsg(LOG_ERR, "%s(%d): host range %s stands for more than %d names; line ignored",
           file != nullptr ? file : "", line, range, HOST_RANGE_MAX_NAMES);
    return 1;
}

int isNameInRange_(const char *name, const char *range)
{
    if (name == nullptr || name[0] == '\0' || range == nullptr || range[0] == '\0')
        return 0;
    Range r;
    if (!parseRange(range, &r))
        return 0;
    while (isBlank(*name))
        name++;
    size_t plen = r.prefix.size();
    if (strlen(name) <= plen || strncmp(name, r.prefix.c_str(), plen) != 0)
        return 0;
    long long value = nameValue(name + plen);
    for (const RangeItem &item : r.items)
        if (item.contains(value))
            return 1;
    return 0;
}

char *nextRangeToken_(char **cursor, const char *delims, char *buf, size_t size)
{
    if (cursor == nullptr || *cursor == nullptr || buf == nullptr)
        return nullptr;
    char *p = *cursor;
    while (*p != '\0' && charInSet_(static_cast<unsigned char>(*p), delims))
        p++;
    size_t n = 0;
    while (p[n] != '\0' && !charInSet_(static_cast<unsigned char>(p[n]), delims))
        n++;
    *cursor = p + n;
    // An empty or over-long token gives none: a cut token would be another word.
    if (n == 0 || n >= size)
        return nullptr;
    memcpy(buf, p, n);
    buf[n] = '\0';
    return buf;
}

char *nextToken_(char **cursor, const char *delims)
{
    static char token[2048];
    return nextRangeToken_(cursor, delims, token, sizeof token);
}

int appendBounded_(char *buf, int size, const char *text)
{
    if (buf == nullptr || text == nullptr || size <= 0)
        return -1;
    size_t cap = static_cast<size_t>(size);
    size_t len = strnlen(buf, cap);
    if (len >= cap)
        return -1;
    size_t add = strlen(text);
    if (len + add < cap) {
        memcpy(buf + len, text, add + 1);
        return 0;
    }
    memcpy(buf + len, text, cap - 1 - len);
    buf[cap - 1] = '\0';
    return -1;
}

int charInSet_(int c, const char *set)
{
    if (set == nullptr || c == '\0')
        return 0;
    for (const char *s = set; *s != '\0'; s++)
        if (static_cast<unsigned char>(*s) == static_cast<unsigned char>(c))
            return 1;
    return 0;
}
}
