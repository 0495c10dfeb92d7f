// Allocation helpers that log a failed allocation under the caller's name.
#include "orch/foundation/vemalloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemlog.h"

namespace
{

// Allocations left before the injected failures start; negative: none injected.
std::atomic<long> allocsLeft{-1};

// Each call uses up one unit of the countdown. With 2 set, two calls return false as the count
// goes 2, 1, 0. From then on each call returns true, because zero is not decremented, until
// vemAllocFailAfter_ stores a new value.
bool injectFailure()
{
    long left = allocsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            return true;
        // A failed exchange reloads left, so the loop tests for zero again and two threads cannot
        // both take the last unit.
        if (allocsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

const char *nameOf(const char *caller)
{
    return caller != nullptr ? caller : "";
}

} // namespace

extern "C" {

void vemAllocFailAfter_(long n)
{
    // Zero makes the very next allocation fail.
    allocsLeft.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

void *vemMalloc_(size_t size)
{
    return injectFailure() ? nullptr : malloc(size);
}

void *vemCalloc_(size_t count, size_t size)
{
    return injectFailure() ? nullptr : calloc(count, size);
}

// An injected failure skips realloc, so the old block stays valid and still belongs to the caller.
void *vemRealloc_(void *block, size_t size)
{
    return injectFailure() ? nullptr : realloc(block, size);
}

// The text must not be null. The copy includes the terminator and is released with free.
char *vemStrdup_(const char *text)
{
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(vemMalloc_(n));
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

void *logMalloc(size_t size, const char *caller)
{
    void *p = vemMalloc_(size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:malloc() failed for size %d", nameOf(caller), static_cast<int>(size));
    return p;
}

void *logRealloc(void *block, size_t size, const char *caller)
{
    void *p = vemRealloc_(block, size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:realloc() failed for size %d", nameOf(caller), static_cast<int>(size));
    return p;
}

void *logCalloc(size_t count, size_t size, const char *caller)
{
    void *p = vemCalloc_(count, size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:calloc() failed for count %d size %d", nameOf(caller),
                static_cast<int>(count), static_cast<int>(size));
    return p;
}
}
