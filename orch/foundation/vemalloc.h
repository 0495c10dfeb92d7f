/* Allocation helpers of the orchestrator client: on failure they log under the caller's name
 * and return null; they never stop the process. */
#ifndef QZ_ORCH_VEMALLOC_H
#define QZ_ORCH_VEMALLOC_H

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

void *logMalloc(size_t size, const char *caller);
void *logRealloc(void *block, size_t size, const char *caller);
void *logCalloc(size_t count, size_t size, const char *caller);

QZ_END_DECLS

#endif
