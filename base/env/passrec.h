/* The records of the users' password file "passwd.qzmuser": fixed 128-byte records, the user
 * name in the first 64 bytes and the password in the next 64, each ended by a NUL or by the
 * field's end. */
#ifndef QZ_BASE_ENV_PASSREC_H
#define QZ_BASE_ENV_PASSREC_H

#include <stddef.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

#define QZM_PASS_RECORD 128
#define QZM_PASS_FIELD 64

/* Looks for user (letter case ignored) among the whole records of data (a short tail is no
 * record): 1 with the password field and a NUL in password (65 bytes), else 0 and password
 * left as it was. The first matching record wins. */
int qzmPassRecordFind_(const unsigned char *data, size_t len, const char *user, char *password);

QZ_END_DECLS

#endif
