/* The horizontal section reader of the batch configuration files: "KEY = VALUE" lines of a
 * section read from a configuration handle into a key table, up to the section's End line. */
#ifndef QZ_BATCH_CONF_HVALUES_H
#define QZ_BATCH_CONF_HVALUES_H

#include "base/conf/condconf.h"
#include "base/conf/sections.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Longest run of non-blank characters a value may hold before a blank. */
#define HVALUE_MAX_RUN 4094

/* Reads the section body from line (its first line, already read and not the End line) on.
 * A refused line is logged and sets qzberrno 98; the last line for a key wins. 0 when the End
 * line was reached; -1 for a NULL line, table or handle, a premature end of the file, a
 * missing required key (allRequired; the values are then freed) or no memory (qzberrno 55). */
int readHvalues_conf(ConfKeyRow *table, const char *line, ConfHandle *conf, const char *fileName,
                     int *lineNo, int allRequired, const char *section);

QZ_END_DECLS

#endif
