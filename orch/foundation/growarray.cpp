// Growable arrays: a counted header in front of the caller's elements, doubled when full.
#include "orch/foundation/growarray.h"

#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemalloc_internal.h"

namespace
{

constexpr int initialCapacity = 10;
constexpr size_t spareBytes = 8;

// Padded to 16 bytes so that the elements after it are aligned for any type.
struct alignas(16) Header {
    int capacity;
    int count;
    int elementSize;
};

Header *headerOf(const void *array)
{
    return reinterpret_cast<Header *>(const_cast<char *>(static_cast<const char *>(array)) -
                                      sizeof(Header));
}

char *elementsOf(Header *h)
{
    return reinterpret_cast<char *>(h) + sizeof(Header);
}

size_t blockSize(int capacity, int elementSize)
{
    return sizeof(Header) + static_cast<size_t>(capacity) * static_cast<size_t>(elementSize) +
           spareBytes;
}

// Doubles the capacity when the array is full; false (array unchanged) when it cannot.
bool growIfFull(void **array)
{
    Header *h = headerOf(*array);
    if (h->count < h->capacity)
        return true;
    if (h->capacity > 0x3fffffff) {
        vemerrno = VEME_NO_MEM;
        return false;
    }
    int capacity = h->capacity * 2;
    auto *grown = static_cast<Header *>(vemRealloc_(h, blockSize(capacity, h->elementSize)));
    if (grown == nullptr) {
        vemerrno = VEME_NO_MEM;
        return false;
    }
    grown->capacity = capacity;
    *array = elementsOf(grown);
    return true;
}

} // namespace

extern "C" {

void *growArrayCreate(int elementSize)
{
    if (elementSize < 1) {
        vemerrno = VEME_BAD_ARGS;
        return nullptr;
    }
    auto *h = static_cast<Header *>(vemCalloc_(1, blockSize(initialCapacity, elementSize)));
    if (h == nullptr) {
        vemerrno = VEME_NO_MEM;
        return nullptr;
    }
    h->capacity = initialCapacity;
    h->count = 0;
    h->elementSize = elementSize;
    return elementsOf(h);
}

int growArrayCount(const void *array)
{
    return array != nullptr ? headerOf(array)->count : 0;
}

int growArrayFree(void *array)
{
    if (array != nullptr)
        free(headerOf(array));
    return 0;
}

int growArrayRemove(void *array, int index)
{
    if (array == nullptr)
        return -1;
    Header *h = headerOf(array);
    if (index < 0 || index >= h->count)
        return -1;
    char *base = elementsOf(h);
    size_t size = static_cast<size_t>(h->elementSize);
    memmove(base + index * size, base + (index + 1) * size, (h->count - index - 1) * size);
    return --h->count;
}

int growArrayReserve(void **array)
{
    if (array == nullptr || *array == nullptr)
        return -1;
    return growIfFull(array) ? 0 : -1;
}

int growArrayInsert(void **array, const void *source, int position)
{
    if (array == nullptr || *array == nullptr || source == nullptr)
        return -1;
    // Grows before the position is checked, as callers may have come to expect.
    if (!growIfFull(array))
        return -1;
    Header *h = headerOf(*array);
    if (position < 0 || position > h->count)
        return -1;
    char *base = elementsOf(h);
    size_t size = static_cast<size_t>(h->elementSize);
    memmove(base + (position + 1) * size, base + position * size, (h->count - position) * size);
    memcpy(base + position * size, source, size);
    return ++h->count;
}

int growArrayInsertValue(void **array, uint64_t value, int position)
{
    if (array == nullptr || *array == nullptr)
        return -1;
    size_t size = static_cast<size_t>(headerOf(*array)->elementSize);
    if (size <= sizeof value)
        return growArrayInsert(array, &value, position);
    // Never read past the value: wider elements get its 8 bytes and zeros.
    char *wide = static_cast<char *>(vemCalloc_(1, size));
    if (wide == nullptr) {
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    memcpy(wide, &value, sizeof value);
    int rc = growArrayInsert(array, wide, position);
    free(wide);
    return rc;
}

int growArrayAppendPtr(void **array, void *pointer)
{
    if (array == nullptr || *array == nullptr ||
        headerOf(*array)->elementSize != static_cast<int>(sizeof pointer))
        return -1;
    return growArrayInsert(array, &pointer, headerOf(*array)->count);
}

int growArrayAppend(void **array, const void *source)
{
    if (array == nullptr || *array == nullptr)
        return -1;
    // The count is read after a possible growth inside the insertion, so pass the end marker.
    if (!growIfFull(array))
        return -1;
    return growArrayInsert(array, source, headerOf(*array)->count);
}
}
