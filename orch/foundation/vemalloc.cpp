// Allocation helpers that log a failed allocation under the caller's name.
#include "orch/foundation/vemalloc.h"

#include <cstdlib>

#include "orch/foundation/vemlog.h"

namespace
{

const char *nameOf(const char *caller)
{
    return caller != nullptr ? caller : "";
}

} // namespace

extern "C" {

void *logMalloc(size_t size, const char *caller)
{
    void *p = malloc(size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:malloc() failed for size %d", nameOf(caller), static_cast<int>(size));
    return p;
}

void *logRealloc(void *block, size_t size, const char *caller)
{
    void *p = realloc(block, size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:realloc() failed for size %d", nameOf(caller), static_cast<int>(size));
    return p;
}

void *logCalloc(size_t count, size_t size, const char *caller)
{
    void *p = calloc(count, size);
    if (p == nullptr)
        vem_log(LOG_ERR, "%s:calloc() failed for count %d size %d", nameOf(caller),
                static_cast<int>(count), static_cast<int>(size));
    return p;
}
}
