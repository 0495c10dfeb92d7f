/* Deep copies of event records, so that a caller can keep a record past the library's next
 * read, and the writer of ready-made event lines. */
#ifndef QZ_BATCH_EVENTS_EVCOPY_H
#define QZ_BATCH_EVENTS_EVCOPY_H

#include <stdio.h>

#include "base/port/api.h"
#include "batch/events/eventrec.h"

QZ_BEGIN_DECLS

/* Copies src into dst, every heap member duplicated: 0; -1 for a NULL record or a type that is
 * not copied (dst untouched); 55 when memory runs out (what was copied belongs to dst, which
 * the caller releases with freeLogRec). */
QZ_API int copyLogRec(logRec *dst, const logRec *src);
/* Writes text as it is, with a line end when it has none: 0, or -1 with qzberrno 54. A NULL or
 * empty text writes nothing. The record is not used. */
QZ_API int writeRawEventLine(FILE *file, const logRec *rec, const char *text);

QZ_END_DECLS

#endif
