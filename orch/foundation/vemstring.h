/* Text comparisons of the orchestrator client that ignore the case of ASCII letters. */
#ifndef QZ_ORCH_VEMSTRING_H
#define QZ_ORCH_VEMSTRING_H

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 1 when both texts are equal ignoring ASCII case, else 0. */
int vemStrEqualNoCase(const char *a, const char *b);
/* 1 when the first n characters are equal ignoring ASCII case (both at least that long). */
int vemStrPrefixNoCase(const char *text, const char *prefix, size_t n);

QZ_END_DECLS

#endif
