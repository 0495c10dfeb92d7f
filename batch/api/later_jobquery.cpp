// Stand-in for the host-range expansion: one bracket group of numbers and number ranges,
// zero-padded to the start number's width; any other bracket use is refused as a whole.
#include "batch/api/later_jobquery.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/api/qzberr.h"

namespace
{

// Expands a host word and appends the names to a process-wide list. The word is first expanded in
// full into a local vector, so a malformed one leaves the list as it was; then the total is
// checked against the limit, the array grown and each name copied. Calls that build one list must
// pass the same count along, since it tells how much of the array is in use.
constexpr int kBadRange = 344;
constexpr int kMaxDigits = 9;

char **names = nullptr;

// One number or range of the bracket group; a single number has start equal to end.
struct Element {
    long start;
    long end;
    int width;
};

// "12" or "01-10"; false when it is neither.
bool readElement(const std::string &text, Element *e)
{
    size_t dash = text.find('-');
    std::string a = text.substr(0, dash);
    // The split is at the first dash, so 1-2-3 leaves 2-3 as the end, which the digit test
    // refuses.
    std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
    for (const std::string &n : {a, b}) {
        if (n.empty() || n.size() > kMaxDigits)
            return false;
        for (char c : n) {
            if (!isdigit(static_cast<unsigned char>(c)))
                return false;
        }
    }
    e->start = strtol(a.c_str(), nullptr, 10);
    e->end = strtol(b.c_str(), nullptr, 10);
    e->width = static_cast<int>(a.size());
    return e->start <= e->end;
}

bool expand(const std::string &word, std::vector<std::string> *out)
{
    size_t open = word.find('[');
    size_t close = word.find(']');
    if (open == std::string::npos && close == std::string::npos) {
        out->push_back(word);
        return true;
    }
    if (open == std::string::npos || close == std::string::npos || close < open ||
        word.find_first_of("[]", close + 1) != std::string::npos ||
        word.find('[', open + 1) < close)
        return false;
    std::string prefix = word.substr(0, open);
    std::string suffix = word.substr(close + 1);
    // The added comma ends the last element like the others. host[1-3,05]x becomes 1-3,05, and
    // yields host1x, host2x, host3x and host05x; an empty group gives an empty element and is
    // refused.
    std::string range = word.substr(open + 1, close - open - 1) + ",";
    size_t from = 0;
    for (size_t comma = range.find(','); comma != std::string::npos;
         from = comma + 1, comma = range.find(',', from)) {
        Element e{};
        if (!readElement(range.substr(from, comma - from), &e))
            return false;
        for (long v = e.start; v <= e.end; v++) {
            char number[32];
            snprintf(number, sizeof number, "%0*ld", e.width, v);
            out->push_back(prefix + number + suffix);
        }
    }
    return true;
}

} // namespace

extern "C" char **expandHostRange(const char *word, int *count, int limit, int *err)
{
    std::vector<std::string> more;
    if (word == nullptr || count == nullptr || !expand(word, &more)) {
        if (err != nullptr)
            *err = kBadRange;
        return nullptr;
    }
    // The earlier list now belongs to the caller, so it is dropped without freeing.
    if (*count == 0)
        names = nullptr;
    if (static_cast<long>(limit) < static_cast<long>(*count) + static_cast<long>(more.size())) {
        *err = QZBE_MAX_ASKED_HOSTS;
        *count = 0;
        return nullptr;
    }
    size_t total = static_cast<size_t>(*count) + more.size();
    char **grown = static_cast<char **>(realloc(names, total * sizeof(char *)));
    if (grown != nullptr) {
        names = grown;
        for (const std::string &name : more) {
            // The count grows with each copy made, so after a failure it tells the cleanup how
            // many names to free.
            names[*count] = strdup(name.c_str());
            if (names[*count] == nullptr)
                break;
            (*count)++;
        }
        if (static_cast<size_t>(*count) == total)
            return names;
    }
    for (int i = 0; names != nullptr && i < *count; i++)
        free(names[i]);
    free(names);
    names = nullptr;
    *count = 0;
    *err = QZBE_NO_MEM;
    return nullptr;
}
