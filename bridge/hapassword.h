/* The administrator password as the portal sends it: base64 of a 16-byte vector and the
 * AES-128-CBC cipher text of the password, back to text. */
#ifndef QZ_BRIDGE_HAPASSWORD_H
#define QZ_BRIDGE_HAPASSWORD_H

#include <stdint.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The password in a new text (free, after wiping), or NULL for a NULL or malformed text or one
 * that does not decrypt under key (a form made with another key is noticed by its padding). */
char *decrypt_password(const char *text, const uint8_t key[16]);

QZ_END_DECLS

#endif
