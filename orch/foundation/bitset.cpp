// Bit sets of non-negative integers with a map that grows on demand.
#include "orch/foundation/bitset.h"

#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemalloc_internal.h"

extern "C" {

// Keeps integers as bits in a heap array of words, so a lookup costs one shift and one mask.
// Adding goes through setGrow first, while setRemove and setIsMember leave the map's size alone
// and treat a number beyond it as absent. A set and its map are two heap blocks with one owner,
// released together by setDestroy; a copy has a map of its own and is destroyed separately.
bitSet *setCreate(unsigned words)
{
    if (words == 0)
        words = 8;
    auto *set = static_cast<bitSet *>(vemCalloc_(1, sizeof(bitSet)));
    if (set == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    set->map = static_cast<unsigned *>(vemCalloc_(words, sizeof(unsigned)));
    if (set->map == nullptr) {
        free(set);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    set->words = words;
    set->size = static_cast<int>(words * 256);
    return set;
}

int setGrow(bitSet *set, int t)
{
    if (set == nullptr || t < 0) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    // Word index of t plus one: 31 needs 1 word, 32 needs 2. The map grows to exactly this, so
    // rising members reallocate at each new word.
    unsigned need = static_cast<unsigned>(t) / 32 + 1;
    if (set->words >= need)
        return 0;
    // Zeroed, so the words past the copied ones hold no members. The old map stays in place until
    // this succeeds.
    auto *map = static_cast<unsigned *>(vemCalloc_(need, sizeof(unsigned)));
    if (map == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    memcpy(map, set->map, set->words * sizeof(unsigned));
    free(set->map);
    set->map = map;
    set->words = need;
    set->size = static_cast<int>(need * 32);
    return 0;
}

int setAdd(bitSet *set, int t)
{
    if (setGrow(set, t) != 0)
        return -1;
    set->map[t / 32] |= 1u << (t % 32);
    set->members++;
    return 0;
}

void setRemove(bitSet *set, int t)
{
    if (set == nullptr || t < 0 || static_cast<unsigned>(t) / 32 >= set->words)
        return;
    set->map[t / 32] &= ~(1u << (t % 32));
    set->members--;
}

int setIsMember(const bitSet *set, int t)
{
    if (set == nullptr || t < 0 || static_cast<unsigned>(t) / 32 >= set->words)
        return 0;
    return (set->map[t / 32] & (1u << (t % 32))) != 0 ? 1 : 0;
}

bitSet *setCopy(const bitSet *set)
{
    if (set == nullptr)
        return nullptr;
    auto *copy = static_cast<bitSet *>(vemCalloc_(1, sizeof(bitSet)));
    if (copy == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    *copy = *set;
    // The struct assignment also copied the source's map pointer; without a map of its own,
    // destroying both sets would free one block twice.
    copy->map = static_cast<unsigned *>(vemCalloc_(set->words, sizeof(unsigned)));
    if (copy->map == nullptr) {
        free(copy);
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    memcpy(copy->map, set->map, set->words * sizeof(unsigned));
    return copy;
}

void setDestroy(bitSet *set)
{
    if (set == nullptr)
        return;
    free(set->map);
    free(set);
}
}
