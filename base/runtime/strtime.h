/* Time-stamp texts, Shift-JIS-aware character search and escape conversion. */
#ifndef QZ_RUNTIME_STRTIME_H
#define QZ_RUNTIME_STRTIME_H

#include <time.h>

#include "base/port/api.h"

/* Formats texts into static buffers that the next call overwrites, and unescapes texts in place. */
QZ_BEGIN_DECLS

void initTimeFormats_(void);
char *formatTime_(int ignored, int kind, const time_t *when);
char *sprintfStatic_(const char *fmt, ...) QZ_PRINTF(1, 2);

/* While this is off, isSjisCharAt_ returns 0 and the searches step byte by byte. */
void setMultiByteMode_(int on);
int isSjisLeadByte_(int byte);
int isSjisTrailByte_(int byte);
int isSjisCharAt_(const char *pos);
char *mbStrchr_(const char *text, int ch);
char *mbStrrchr_(const char *text, int ch);

void unescapeUnicode_(char *text);
void unescapeOctalArgs_(int argc, char **argv);

QZ_END_DECLS

#endif
