/* Scrambled event lines: a record written as "_<header> <body>" with both parts shifted through
 * the printable range, and read back into a record header.
 *
 * This is obfuscation, not protection: the header key is a fixed constant that every reader
 * and writer of the format shares, and the body key is the record's own event time. Anyone
 * holding a scrambled log can read it; keep event logs private by their file permissions. */
#ifndef QZ_BATCH_EVENTS_EVSCRAMBLE_H
#define QZ_BATCH_EVENTS_EVSCRAMBLE_H

#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/eventrec.h"

QZ_BEGIN_DECLS

/* Scrambles text in place with key: 1, or -1 for a null or empty text. Characters 32 to 125
 * become 33 to 126; any other character does not come back unchanged. */
int encryptRecord(char *text, int key);
/* Unscrambles the first length characters of text in place: 1, or -1 for a null text. */
int decryptRecord(char *text, int key, int length);

/* Writes the record as one scrambled line: 0, or -1 with qzberrno 45 (a type it does not
 * write), 35 (a field that would break the line), 54 (the write failed; nothing is left
 * behind) or 55. A record whose text falls outside the scrambled range, or whose header does
 * not fit the format's 19 characters, is written as a plain line instead. */
QZ_API int qzb_puteventrec_encrypt(FILE *fp, const logRec *rec);
/* Unscrambles the line at *cursor (which begins with '_') in place, fills the record's
 * version, event time and type and leaves *cursor at the type's fields: 1, or -1 with qzberrno
 * 46 (a header that does not read back), 45 (an unknown type name) or 55. */
int decryptLine(char **cursor, logRec *rec);

QZ_END_DECLS

#endif
