// Hash-table wrappers keyed by text or by 64-bit id, the sorted int list, and the scaling of
// a submission's size limits.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "batch/api/qzbutil.h"

namespace
{

constexpr int kHashBuckets = 50;

// The limits that are sizes: file, data, stack, core, memory and swap.
constexpr int kSizeLimits[] = {1, 2, 3, 4, 5, 8};
constexpr int kKB = 1024;
// 0x200000 is 2097152, and times 1024 that is exactly 2^31, one more than INT_MAX. The largest
// limit that fits is therefore 2097151, which gives 2147482624.
constexpr int kFitIn2G = 0x200000;

// The longest 64-bit value in decimal takes 20 characters with its sign, so 24 bytes hold it and
// the terminator. The wrappers build the key as a temporary, so its text lasts only until the
// table call returns.
struct IdKey {
    char text[24];
    explicit IdKey(int64_t id) { snprintf(text, sizeof text, "%" PRId64, id); }
};

// A null result covers both a key that was already there and an add that gave no entry. An
// existing entry keeps its data and is reached through the get functions.
HashEntry *addNew(HashTable *table, const char *key)
{
    int isNew = 0;
    HashEntry *e = h_addEnt_(table, key, &isNew);
    return e != nullptr && isNew ? e : nullptr;
}

int removeKeepData(HashTable *table, const char *key)
{
    HashEntry *e = table != nullptr && key != nullptr ? h_findEnt_(table, key) : nullptr;
    if (e == nullptr)
        return 0;
    // Cleared first so that h_removeEnt_ is handed an entry without data. A caller that still has
    // to release the data must fetch the pointer before removing the key.
    e->data = nullptr;
    h_removeEnt_(table, e);
    return 1;
}

// Tells whether value belongs in front of a list element. The head's value picks the direction:
// ascending, 5 goes in front of 7, and descending, in front of 3.
bool before(const intList *head, int listValue, int value)
{
    return head->value != 0 ? listValue > value : listValue < value;
}

} // namespace

extern "C" {

void qzbHashInit(HashTable *table)
{
    if (table != nullptr)
        h_initTab(table, kHashBuckets);
}

HashEntry *qzbHashAddId(HashTable *table, int64_t id)
{
    return table != nullptr ? addNew(table, IdKey(id).text) : nullptr;
}

int qzbHashRemoveId(HashTable *table, int64_t id)
{
    return removeKeepData(table, IdKey(id).text);
}

HashEntry *qzbHashGetId(HashTable *table, int64_t id)
{
    return table != nullptr ? h_findEnt_(table, IdKey(id).text) : nullptr;
}

HashEntry *qzbHashAddStr(HashTable *table, const char *key)
{
    return table != nullptr && key != nullptr ? addNew(table, key) : nullptr;
}

int qzbHashRemoveStr(HashTable *table, const char *key)
{
    return removeKeepData(table, key);
}

HashEntry *qzbHashGetStr(HashTable *table, const char *key)
{
    return table != nullptr && key != nullptr ? h_findEnt_(table, key) : nullptr;
}

intList *intList_new(int ascending)
{
    auto *head = static_cast<intList *>(malloc(sizeof(intList)));
    if (head == nullptr)
        return nullptr;
    head->value = ascending;
    // An empty list is a head linked to itself, so inserts and walks need no null checks on the
    // links.
    head->next = head;
    head->prev = head;
    return head;
}

int intList_insert(intList *head, int value)
{
    if (head == nullptr)
        return -1;
    // The order lets one walk find both a duplicate and the insertion point. In an ascending 2, 5,
    // 9 the value 5 stops at its equal, 7 stops at 9, and 12 runs round to the head, in front of
    // which lies the tail.
    intList *at = head->next;
    for (; at != head; at = at->next) {
        if (at->value == value)
            return 0;
        if (before(head, at->value, value))
            break;
    }
    // Allocated only after the search, so a duplicate costs no memory and a failure leaves the
    // list as it was.
    auto *node = static_cast<intList *>(malloc(sizeof(intList)));
    if (node == nullptr)
        return -1;
    node->value = value;
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    return 0;
}

intList *intList_next(intList *head, intList *node, int *value)
{
    // The step is read from node itself, so node must still be linked. At the end *value keeps
    // what it held.
    if (head == nullptr || node == nullptr || node->next == head)
        return nullptr;
    if (value != nullptr)
        *value = node->next->value;
    return node->next;
}

void intList_free(intList *head)
{
    if (head == nullptr)
        return;
    for (intList *p = head->next; p != head;) {
        intList *next = p->next;
        free(p);
        p = next;
    }
    free(head);
}

int intList_min(intList *head, int *value)
{
    if (head == nullptr || value == nullptr || head->next == head)
        return -1;
    *value = head->value != 0 ? head->next->value : head->prev->value;
    return 0;
}

int intList_max(intList *head, int *value)
{
    if (head == nullptr || value == nullptr || head->next == head)
        return -1;
    *value = head->value != 0 ? head->prev->value : head->next->value;
    return 0;
}

int intList_count(intList *head)
{
    int n = 0;
    if (head != nullptr)
        for (const intList *p = head->next; p != head; p = p->next)
            ++n;
    return n;
}

void scaleLimitsKB(int *limits, int toMB)
{
    if (limits == nullptr)
        return;
    // Zero and negative limits pass through in both directions. To MB the remainder is dropped, so
    // 3000 becomes 2; to KB, 3000000 would give 3072000000 and is held at INT_MAX.
    for (int i : kSizeLimits) {
        if (limits[i] <= 0)
            continue;
        if (toMB) {
            limits[i] /= kKB;
        } else {
            // A limit too large for KB stays the largest int rather than wrapping negative.
            const int64_t kb = static_cast<int64_t>(limits[i]) * kKB;
            limits[i] = kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
        }
    }
}

int limitsFitIn2G(const int *limits)
{
    if (limits == nullptr)
        return 1;
    for (int i : kSizeLimits)
        if (limits[i] > 0 && limits[i] >= kFitIn2G)
            return 0;
    return 1;
}

} // extern "C"
