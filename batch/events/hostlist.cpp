// Grouping host lists for writing and expanding them after reading.
#include "batch/events/hostlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/runtime/strtime.h"
#include "base/runtime/util.h"
#include "batch/events/evframe.h"
#include "batch/events/evline_internal.h"

namespace
{

// A bit of eventOptions, tested with &, so other option bits may be set beside it.
constexpr int kGroupHostLists = 2;

// The repeat count of an "N*name" entry, or 0 when the entry is a plain name.
int64_t repeatOf(const char *entry, const char **name)
{
    // The part before the star must be digits only and a name must follow, so "*a", "3*" and
    // "x3*b" are all plain names.
    const char *star = mbStrchr_(entry, '*');
    if (star == nullptr || star == entry || star[1] == '\0')
        return 0;
    for (const char *p = entry; p < star; p++)
        if (*p < '0' || *p > '9')
            return 0;
    // The value decides: leading zeros add digits, not copies.
    const char *digits = entry;
    // Stops before the last digit, so "007*h" is read as 7 and "000*h" as 0, which makes that
    // entry a plain name.
    while (digits + 1 < star && *digits == '0')
        digits++;
    // Eighteen digits always fit an int64_t. A longer number is not converted; the value returned
    // is one above the limit, so expandHostList refuses the list.
    if (star - digits > 18) // beyond any list this library accepts
        return HOSTLIST_EXPAND_MAX + 1;
    const int64_t n = strtoll(digits, nullptr, 10);
    // name moves only for a real repeat, so callers set it to the whole entry beforehand.
    if (n > 0)
        *name = star + 1;
    return n;
}

} // namespace

namespace evline
{

// Adds the count and then the names. The count has to be the grouped one when grouping took place,
// because a reader takes that many quoted entries.
void addHostList(EventLine &l, int count, char **names)
{
    int groupedCount = 0;
    char **grouped = nullptr;
    // A builder has no return value, so the failure leaves as an exception.
    if (compressHostList(count, names, &groupedCount, &grouped) != 0)
        throw std::bad_alloc();
    if (grouped != nullptr) {
        count = groupedCount;
        names = grouped;
    }
    l.addInt(count);
    for (int i = 0; i < count && names != nullptr; i++)
        l.addQuoted(names[i]);
    if (grouped != nullptr)
        freeStrArray(groupedCount, grouped);
}

} // namespace evline

extern "C" {

// The names a, b, a, a become "3*a" and "b" with *outCount 2. The caller owns the new list and
// releases it with freeStrArray; NULL in *outNames means that the original list is to be used.
int compressHostList(int count, char **names, int *outCount, char ***outNames)
{
    if (count < 0 || (count > 0 && names == nullptr) || outCount == nullptr || outNames == nullptr)
        return -1;
    *outCount = 0;
    *outNames = nullptr;
    if (count == 0 || (eventOptions & kGroupHostLists) == 0)
        return 0;
    try {
        // groups keeps the order of first occurrence and index finds a name's place in it. The
        // pointers in groups belong to the caller's list and are needed only during this call.
        std::vector<std::pair<const char *, int>> groups;
        std::unordered_map<std::string, size_t> index;
        for (int i = 0; i < count; i++) {
            if (names[i] == nullptr)
                continue;
            auto [at, isNew] = index.try_emplace(names[i], groups.size());
            if (isNew)
                groups.emplace_back(names[i], 1);
            else
                groups[at->second].second++;
        }
        // Equal sizes mean no repeated and no NULL name. A NULL entry alone makes them differ, and
        // the list then comes back without it.
        if (groups.size() == static_cast<size_t>(count))
            return 0;
        // The extra element keeps the size above zero even when every name was NULL, so a NULL
        // result can only mean no memory.
        auto **out = static_cast<char **>(calloc(groups.size() + 1, sizeof(char *)));
        if (out == nullptr)
            return -1;
        for (size_t g = 0; g < groups.size(); g++) {
            const std::string entry = groups[g].second > 1
                                          ? std::to_string(groups[g].second) + "*" + groups[g].first
                                          : std::string(groups[g].first);
            if ((out[g] = putstr_(entry.c_str())) == nullptr) {
                // Only the g entries before this one hold texts.
                freeStrArray(static_cast<int>(g), out);
                return -1;
            }
        }
        *outCount = static_cast<int>(groups.size());
        *outNames = out;
        return 0;
    } catch (const std::bad_alloc &) {
        // Caught here because the function has C linkage and its callers expect a return code.
        return -1;
    }
}

int condenseHostList(int count, char **names, int *outCount, char ***outNames)
{
    return compressHostList(count, names, outCount, outNames);
}

int writeHostList(FILE *file, int count, char **names)
{
    if (file == nullptr || count < 0 || (count > 0 && names == nullptr))
        return -1;
    return evline::buildAndWrite(
               file, [&](evline::EventLine &l) { evline::addHostList(l, count, names); }) == 0
               ? 0
               : -1;
}

int expandHostList(int *count, char ***names)
{
    if (count == nullptr || *count < 0 || names == nullptr || (*count > 0 && *names == nullptr))
        return 35;
    // At 5.1 and below "3*a" is kept as an ordinary name.
    if (*count == 0 || !versionAbove(5.1))
        return 0;
    char **old = *names;
    const int oldCount = *count;
    // Size the result first: a line cannot make the reader allocate without bound, by the
    // number of names nor by their bytes (a short entry of long names).
    int64_t total = 0;
    int64_t bytes = 0;
    bool plain = true; // no repeat and no gap: the list is its own expansion
    for (int i = 0; i < oldCount; i++) {
        const char *name = old[i];
        if (old[i] == nullptr) {
            plain = false;
            continue;
        }
        // name is then the text behind the star or the whole entry, so its length below is that of
        // one copy.
        const int64_t n = repeatOf(old[i], &name);
        plain = plain && n <= 0;
        const int64_t copies = n > 0 ? n : 1;
        total += copies;
        // Checked before the byte product is formed, which keeps copies small enough for the
        // multiplication. "1000*hostA" adds 1000 to total and, with 8-byte pointers, 1000 * (5 + 1
        // + 8) = 14000 to bytes.
        if (total > HOSTLIST_EXPAND_MAX)
            return 35;
        bytes += copies * static_cast<int64_t>(strlen(name) + 1 + sizeof(char *));
        if (bytes > HOSTLIST_EXPAND_BYTES_MAX) {
            // Appends behind the text already there; the length is capped so that room for the
            // terminating NUL remains.
            const size_t len = strnlen(eventErrText, sizeof eventErrText - 1);
            snprintf(eventErrText + len, sizeof eventErrText - len,
                     ": host list expands past %d bytes", HOSTLIST_EXPAND_BYTES_MAX);
            return 46;
        }
    }
    if (plain)
        return 0;
    // The list never gets shorter: "2*a" followed by two NULL entries gives 3 slots, two copies
    // and one empty.
    const int outCount = static_cast<int>(total > oldCount ? total : oldCount);
    auto **out =
        static_cast<char **>(evline::newBlock(static_cast<size_t>(outCount) * sizeof(char *)));
    if (out == nullptr)
        return 55;
    int at = 0;
    for (int i = 0; i < oldCount; i++) {
        if (old[i] == nullptr)
            continue; // slots left over at the end stay empty
        const char *name = old[i];
        // The same parse as in the sizing pass, so the copies written cannot exceed the slots
        // counted there.
        const int64_t n = repeatOf(old[i], &name);
        for (int64_t k = 0; k < (n > 0 ? n : 1); k++)
            if ((out[at++] = evline::newText(name, strlen(name))) == nullptr) {
                freeStrArray(outCount, out);
                return 55;
            }
    }
    // The old list is released only after every copy succeeded, which is what leaves it intact on
    // failure.
    freeStrArray(oldCount, old);
    *names = out;
    *count = outCount;
    return 0;
}

// count must be the number of slots in the array, not of the texts in use, or the texts behind it
// are lost.
void freeStrArray(int count, char **array)
{
    if (array == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        evline::releaseText(array[i]);
        array[i] = nullptr;
    }
    evline::releaseBlock(array);
}

} // extern "C"
