/* Base64 in the standard alphabet with "=" padding and no line breaks (RFC 4648). */
#ifndef QZ_BRIDGE_BASE64_H
#define QZ_BRIDGE_BASE64_H

#include <stddef.h>
#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Three bytes (n of them valid, 1 to 3; the others passed as zero) to four characters: 4. */
int b64_encode_group(const uint8_t in[3], char out[4], int n);
/* Four characters to up to three bytes: the number produced (1, 2 or 3). A character outside
 * the alphabet counts as zero bits. */
int b64_decode_group(const char in[4], uint8_t out[3]);
/* Writes 4 x ceil(n / 3) characters (no terminator) and returns that number. */
int b64_encode(char *out, const uint8_t *in, int n);
/* Decodes n characters, taken in groups of four (missing ones at the end count as "="), into
 * out, which holds at least 3 x ceil(n / 4) bytes: the bytes written, or -1 when a character
 * is outside the alphabet or "=" stands anywhere but at the end of the last group. */
int b64_decode(uint8_t *out, const char *in, int n);

QZ_END_DECLS

#endif
