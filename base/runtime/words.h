/* Word readers: the next word, list item, token or enclosed value at a text cursor, and the
 * small character tests and quoted fields that go with them.
 *
 * Blanks are exactly space, tab, newline, vertical tab, form feed and carriage return.
 * Results live in storage of each reader's own that its next call overwrites or frees. */
#ifndef QZ_RUNTIME_WORDS_H
#define QZ_RUNTIME_WORDS_H

#include <stdio.h>

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* 1 for the six blank bytes, else 0. */
int isBlankChar_(int c);

/* Words; the cursor moves past what was taken. A word too long for its storage is cut and its
 * rest comes with the next call. */
char *nextWord_(char **cursor);
char *nextWordInto_(char **cursor, char *buf, int size);
char *nextWordKeepBlanks_(char **cursor);
char *nextListItem_(char **cursor);
char *nextBracketWord_(char **cursor);
char *nextBracketWordInto_(char **cursor, char *buf, int size);
char *nextTokenDelim_(char **cursor, const char *delims);
char *nextTokenDelimAlloc_(char **cursor, const char *delims);
char *nextQuotedToken_(char **cursor, const char *quotes);

/* Values that may be enclosed between open and close; qzerrno 68 when not closed. */
char *nextEnclosedValue_(char **cursor, char open, char close);
char *nextEnclosedNested_(char **cursor, char open, char close);
char *nextEnclosedKeepBlanks_(char **cursor, char open, char close);
char *nextEnclosedNoBlanks_(char **cursor, char open, char close);
/* With "[": the reader's buffer; without: a heap copy the caller frees. */
char *dropBlanksInBrackets_(const char *text);

/* Character tests and small string operations. */
int hasChar_(int c, const char *text);
int hasAnyChar_(const char *set, const char *text);
int nextCharFromStr_(char **cursor);
void stripNewlines_(char *text);
int getQuotedField_(const char *text, char *out);
int putQuotedField_(FILE *stream, const char *text);

QZ_END_DECLS

#endif
