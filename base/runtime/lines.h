/* Line readers: logical lines from a stream, a text or the shared block buffer.
 *
 * With the comment-and-continuation flag, a backslash before the newline continues a line and
 * "#" outside double quotes starts a comment. Blanks fold to spaces and trailing spaces go.
 * Counters (may be NULL) grow by one per newline consumed. Each reader returns NULL at the end
 * of its input, with qzerrno 23 when its buffers cannot be had. */
#ifndef QZ_RUNTIME_LINES_H
#define QZ_RUNTIME_LINES_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* At the start of a file, steps over a UTF-8 byte-order mark (Windows editors write one);
 * anywhere else, or without one, leaves the stream where it was. The line readers of files do
 * this by themselves. */
void skipByteOrderMark_(FILE *stream);
/* With wantRaw, *rawLine receives the line as read (continuations kept, blanks unfolded). */
char *getNextLineEx_(FILE *stream, int *lineNum, int confFormat, char **rawLine, int wantRaw);
/* May be empty or blank. */
char *getNextLogicalLine_(FILE *stream, int *lineNum, int confFormat);
/* Skip lines of spaces only. */
char *getNextLineNumbered_(FILE *stream, int *lineNum, int confFormat);
char *getNextLine_(FILE *stream, int confFormat);

/* From a text; its end and a byte 0xFF (consumed) end the input. */
char *getNextLineFromStr_(char **cursor, int *lineNum, int confFormat);
char *getNextNonBlankLineFromStr_(char **cursor, int *lineNum, int confFormat);

/* Through one process-wide 32768-byte block buffer: one stream at a time. */
char *getNextLineBuffered_(FILE *stream, int *lineNum, int confFormat);
int readBufferedByte_(FILE *stream);

QZ_END_DECLS

#endif
