// Host-name ranges: the state machine that checks and counts a range word, and the expansion
// into names written as wide as the word's numbers were.
#include "batch/api/hostrange.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "batch/api/qzberr.h"

namespace
{

enum CharClass { kComma, kDash, kOpen, kClose, kDigit, kOther, kEnd };
constexpr int kRefused = -1;
constexpr int kAccepted = 99;

// Next state by state (0 start, 1 prefix, 2 after "[", 3 start number, 4 after ",", 5 after
// "-", 6 end number, 7 after "]") and character class.
constexpr int kNext[8][7] = {
    {1, 1, 2, -1, 1, 1, -1},   {1, 1, 2, -1, 1, 1, 99},     {-1, -1, -1, -1, 3, -1, -1},
    {4, 5, -1, 7, 3, -1, -1},  {-1, -1, -1, -1, 3, -1, -1}, {-1, -1, -1, -1, 6, -1, -1},
    {4, -1, -1, 7, 6, -1, -1}, {7, 7, -1, -1, 7, 7, 99},
};
// What a refused character means, by the state that met it.
constexpr int kRefusal[8] = {344, 344, 341, 349, 343, 342, 349, 344};

constexpr int kMaxDigits = 9;
constexpr int kErrLimit = 375;

int classOf(char c)
{
    switch (c) {
    case ',':
        return kComma;
    case '-':
        return kDash;
    case '[':
        return kOpen;
    case ']':
        return kClose;
    case '\0':
        return kEnd;
    default:
        return c >= '0' && c <= '9' ? kDigit : kOther;
    }
}

// One number of a range element as written: zeros ahead of its value, its other digits and
// the value (kept only while it can still be valid).
struct Number {
    int lead = 0;
    int sig = 0;
    int64_t value = 0;

    void add(char c)
    {
        if (c == '0' && value == 0) {
            lead++;
            return;
        }
        sig++;
        if (digits() <= kMaxDigits)
            value = value * 10 + (c - '0');
    }
    int digits() const { return lead + sig; }
    // Leading zeros, one fewer for a value of 0 (its last zero is the value).
    int zeros() const { return value == 0 ? lead - 1 : lead; }
};

// Closes the element just read into total: 0, or the batch error number.
int closeElement(Number &start, Number &end, int64_t &total)
{
    if (start.digits() > kMaxDigits || end.digits() > kMaxDigits)
        return 346;
    if (end.digits() == 0) {
        total += 1;
    } else {
        if (end.digits() < start.digits())
            return 347;
        if (end.value < start.value)
            return 345;
        total += end.value - start.value + 1;
    }
    if (total > INT_MAX)
        total = INT_MAX;
    if (start.zeros() < end.zeros())
        return 348;
    start = Number{};
    end = Number{};
    return 0;
}

// A heap copy the caller frees with free().
char *heapCopy(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void releaseList(char ***list, int *count)
{
    for (int i = 0; *list != nullptr && i < *count; i++)
        free((*list)[i]);
    free(*list);
    *list = nullptr;
    *count = 0;
}

// The number at text as the expansion reads it: a value of 0 has its last zero as its digit.
Number readNumber(const char *&text)
{
    Number n;
    while (*text >= '0' && *text <= '9')
        n.add(*text++);
    if (n.value == 0 && n.lead > 0) {
        n.lead--;
        n.sig++;
    }
    return n;
}

// Appends the names of a checked range word; false when memory ran out.
bool appendRange(const std::string &word, char **list, int *count)
{
    size_t open = word.find('[');
    size_t close = word.find(']');
    std::string prefix = word.substr(0, open);
    std::string suffix = word.substr(close + 1);
    std::string range = word.substr(open + 1, close - open - 1);
    const char *p = range.c_str();
    while (*p != '\0') {
        Number start = readNumber(p);
        Number end = start;
        if (*p == '-')
            end = readNumber(++p);
        if (*p == ',')
            p++;
        std::string zeros(static_cast<size_t>(end.lead), '0');
        int width = start.digits() - end.lead;
        for (int64_t v = start.value; v <= end.value; v++) {
            char number[32];
            snprintf(number, sizeof number, "%0*d", width, static_cast<int>(v));
            char *name = heapCopy(prefix + zeros + number + suffix);
            if (name == nullptr)
                return false;
            list[(*count)++] = name;
        }
    }
    return true;
}

} // namespace

extern "C" {

int countHostRange_(const char *word, int *err)
{
    int unused;
    if (err == nullptr)
        err = &unused;
    if (word == nullptr) {
        *err = QZBE_BAD_ARG;
        return -1;
    }
    int state = 0;
    bool closed = false;
    Number start;
    Number end;
    int64_t total = 0;
    for (size_t i = 0;; i++) {
        if (i > 0) {
            char consumed = word[i - 1];
            if (state == 3) {
                start.add(consumed);
            } else if (state == 6) {
                end.add(consumed);
            } else if (state == 4 || (state == 7 && !closed)) {
                closed = state == 7;
                int e = closeElement(start, end, total);
                if (e != 0) {
                    *err = e;
                    return -1;
                }
            }
        }
        int cls = classOf(word[i]);
        int next = kNext[state][cls];
        if (next == kAccepted)
            return total > 0 ? static_cast<int>(total) : 1;
        if (next == kRefused) {
            *err = cls == kEnd ? 344 : kRefusal[state];
            return -1;
        }
        state = next;
    }
}

int expandHostRangeInto_(const char *word, int *count, int limit, int *err, char ***list)
{
    int unused;
    if (err == nullptr)
        err = &unused;
    if (count == nullptr || list == nullptr || (*count > 0 && *list == nullptr)) {
        *err = QZBE_BAD_ARG;
        return -1;
    }
    int n = countHostRange_(word, err);
    if (n < 0)
        return -1;
    if (*count <= 0) {
        *count = 0;
        *list = nullptr;
    }
    if (static_cast<int64_t>(limit) < static_cast<int64_t>(n) + *count) {
        *err = kErrLimit;
        *count = 0;
        return -1;
    }
    bool ok = false;
    auto *grown =
        static_cast<char **>(realloc(*list, (static_cast<size_t>(*count) + n) * sizeof(char *)));
    if (grown != nullptr) {
        *list = grown;
        try {
            if (strchr(word, '[') == nullptr || strchr(word, ']') == nullptr) {
                char *name = heapCopy(word);
                if (name != nullptr)
                    grown[(*count)++] = name;
                ok = name != nullptr;
            } else {
                ok = appendRange(word, grown, count);
            }
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    if (!ok) {
        releaseList(list, count);
        qzberrno = QZBE_NO_MEM;
        *err = QZBE_NO_MEM;
        return -1;
    }
    return 0;
}

char **expandHostRange(const char *word, int *count, int limit, int *err)
{
    static char **names = nullptr;
    if (count != nullptr && *count <= 0)
        names = nullptr;
    if (expandHostRangeInto_(word, count, limit, err, &names) != 0)
        return nullptr;
    return names;
}
}
