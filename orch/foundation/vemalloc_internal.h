/* The orchestrator foundation's allocator calls, with a switch that makes them fail on purpose
 * so that tests can walk every out-of-memory path. */
#ifndef QZ_ORCH_VEMALLOC_INTERNAL_H
#define QZ_ORCH_VEMALLOC_INTERNAL_H

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

void *vemMalloc_(size_t size);
void *vemCalloc_(size_t count, size_t size);
void *vemRealloc_(void *block, size_t size);
char *vemStrdup_(const char *text);

/* Tests: the next n allocations succeed and the ones after fail; a negative n ends that. */
void vemAllocFailAfter_(long n);

QZ_END_DECLS

#endif
