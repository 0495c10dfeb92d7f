/* Base64 text (RFC 4648 alphabet, "=" padding) for binary values. */
#ifndef QZ_RUNTIME_BASE64_H
#define QZ_RUNTIME_BASE64_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Encodes length bytes into out, terminated; the text length + 1, or -1 when out is too small
 * (each group of four characters needs six free bytes before it is written). */
int encodeBase64_(const char *data, int length, char *out, int outSize);
/* Decodes text, skipping blanks; the byte count, or -1. A NULL out only counts. */
int decodeBase64_(const char *text, char *out, int outSize);

QZ_END_DECLS

#endif
