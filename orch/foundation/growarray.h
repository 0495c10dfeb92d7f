/* Growable arrays of fixed-size elements. Callers hold a pointer to the first element; the
 * array's header sits in front of it in the same heap block. Operations that may grow the
 * array take the address of the caller's pointer and store the moved pointer there. */
#ifndef QZ_ORCH_GROWARRAY_H
#define QZ_ORCH_GROWARRAY_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Null when out of memory or for an element size below 1. */
void *growArrayCreate(int elementSize);
int growArrayCount(const void *array);
int growArrayFree(void *array);
/* The results below are the new count, or -1. */
int growArrayRemove(void *array, int index);
int growArrayReserve(void **array);
int growArrayInsert(void **array, const void *source, int position);
/* The value's bytes as the element (zero-filled past 8 bytes). */
int growArrayInsertValue(void **array, uint64_t value, int position);
/* For arrays of pointers. */
int growArrayAppendPtr(void **array, void *pointer);
int growArrayAppend(void **array, const void *source);

QZ_END_DECLS

#endif
