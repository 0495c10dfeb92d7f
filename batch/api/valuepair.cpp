// valuePairList: the {id, text} extension pairs of the submission and job records.
#include <cstdlib>
#include <cstring>

#include "base/runtime/log.h"
#include "base/runtime/util.h"
#include "batch/api/qzbutil.h"

namespace
{

// A null list counts as empty, so callers may pass the list pointer unchecked. The first match is
// the only one, because valuePairList_set replaces the value of a known id.
int indexOf(const valuePairList *list, int id)
{
    for (int i = 0; list != nullptr && i < list->count; ++i)
        if (list->ids[i] == id)
            return i;
    return -1;
}

int stringSize(const char *text)
{
    // At least the XDR size, length word and padded characters together, and a multiple of 4: "ab"
    // gives 8 + (3 & ~3) = 8, "abc" gives 8 + 4 = 12.
    return text == nullptr ? 8 : 8 + static_cast<int>((strlen(text) + 1) & ~static_cast<size_t>(3));
}

} // namespace

extern "C" {

int valuePairList_set(valuePairList **owner, int id, const char *value)
{
    if (owner == nullptr)
        return -1;
    if (LogClassBits[0] & LC_TRACE)
        qz_logMsg(LOG_DEBUG, "adding value pair with id:%d, value:<%s>", id,
                  value != nullptr ? value : "");
    // Copied before the list is touched, so a failure here leaves the old value in place.
    char *copy = putstr_(value);
    if (copy == nullptr)
        return -1;
    if (*owner == nullptr) {
        *owner = static_cast<valuePairList *>(calloc(1, sizeof(valuePairList)));
        if (*owner == nullptr) {
            free(copy);
            return -1;
        }
    }
    valuePairList *list = *owner;
    const int at = indexOf(list, id);
    if (at >= 0) {
        free(list->values[at]);
        list->values[at] = copy;
        return 0;
    }
    const auto n = static_cast<size_t>(list->count) + 1;
    auto *ids = static_cast<int *>(realloc(list->ids, n * sizeof(int)));
    // Each array is stored as soon as it has moved, because realloc has already released the old
    // block. If only one grows, count stays as it was and the list remains consistent.
    if (ids != nullptr)
        list->ids = ids;
    auto *values = static_cast<char **>(realloc(list->values, n * sizeof(char *)));
    if (values != nullptr)
        list->values = values;
    if (ids == nullptr || values == nullptr) {
        free(copy);
        return -1;
    }
    list->ids[list->count] = id;
    list->values[list->count++] = copy;
    return 0;
}

// The string still belongs to the list; setting the same id again or freeing the list ends its
// life.
const char *valuePairList_get(const valuePairList *list, int id)
{
    const int at = indexOf(list, id);
    return at >= 0 ? list->values[at] : nullptr;
}

void valuePairList_free(valuePairList **owner)
{
    if (owner == nullptr || *owner == nullptr)
        return;
    valuePairList *list = *owner;
    for (int i = 0; i < list->count; ++i)
        free(list->values[i]);
    free(list->values);
    free(list->ids);
    free(list);
    *owner = nullptr;
}

valuePairList *valuePairList_copy(const valuePairList *list)
{
    if (list == nullptr)
        return nullptr;
    auto *copy = static_cast<valuePairList *>(calloc(1, sizeof(valuePairList)));
    if (copy == nullptr)
        return nullptr;
    if (list->count > 0) {
        const auto n = static_cast<size_t>(list->count);
        copy->ids = static_cast<int *>(calloc(n, sizeof(int)));
        copy->values = static_cast<char **>(calloc(n, sizeof(char *)));
        if (copy->ids == nullptr || copy->values == nullptr) {
            // count is still 0 here, so no entry of a null values array is read.
            valuePairList_free(&copy);
            return nullptr;
        }
    }
    // copy->count is the loop index too, so a failed copy frees just the strings already made.
    for (; copy->count < list->count; ++copy->count) {
        const int i = copy->count;
        copy->ids[i] = list->ids[i];
        copy->values[i] = putstr_(list->values[i]);
        if (copy->values[i] == nullptr) {
            valuePairList_free(&copy);
            return nullptr;
        }
    }
    return copy;
}

int xdrsize_valuePairList(const valuePairList *list)
{
    if (list == nullptr)
        return 0;
    int size = 0;
    for (int i = 0; i < list->count; ++i)
        size += 4 + stringSize(list->values[i]);
    // The last 4 bytes hold the count. One pair with "ab" takes 4 + 8 + 4 = 16.
    return (size & ~3) + 4;
}

} // extern "C"
