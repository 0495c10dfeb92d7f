/* Configuration text readers of the orchestrator client: logical lines with comments and
 * continuations, words, values in parentheses, keyword header lines and section ends.
 *
 * Blanks are space, tab, line feed, vertical tab, form feed and carriage return. Results live
 * in buffers of this module that the next call overwrites: one thread at a time. A UTF-8
 * byte-order mark at the very start of a stream is skipped. */
#ifndef QZ_ORCH_CONFTEXT_H
#define QZ_ORCH_CONFTEXT_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The cursor record of the value readers: the text cursor comes first. */
typedef struct confCursor {
    char *pos;
} confCursor;

/* One keyword column; a table ends with a row whose key is null. */
typedef struct confKeyRow {
    char *key;
    char *value;  /* heap copy, or null */
    int position; /* column index, -1 when absent */
} confKeyRow;

char *confNextLine(FILE *stream);
char *confReadLine(FILE *stream, int *lineNum, int commentFlag);
char *confReadLineNoCount(FILE *stream, int commentFlag);
/* The line goes to *buf (grown by 1024 bytes as needed, made when null; *size follows). */
char *confReadLineBuf(FILE *stream, int *lineNum, int commentFlag, char **buf, int *size);
int confBufGrow(char **buf, int *size, int increment);
char *confFindBegin(FILE *stream, int *lineNum);
int confIsSectionEnd(char *line, const char *fileName, int *lineNum, const char *section);

/* buf must hold strlen(*cursor) + 1 bytes. */
char *confNextWord(char **cursor, char *buf);
char *confNextWordStatic(char **cursor);
char *confNextValue(confCursor *cursor);
char *confNextValueQ(confCursor *cursor, char open, char close);
char *confNextParenValue(confCursor *cursor);
void confTrimSpaces(char *text);

int confMatchKeys(confKeyRow *rows, char *line, int allRequired);
int confReadKeyValues(confKeyRow *rows, char *line);

QZ_END_DECLS

#endif
