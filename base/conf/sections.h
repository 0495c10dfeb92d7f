/* Section readers of the sectioned configuration files: finding the next "Begin" line,
 * skipping a section, recognising its "End" line, matching a header line to a key table,
 * reading a row or a horizontal section into it, and adding user names to a list.
 *
 * A malformed line is logged at LOG_ERR with the file name and line number, skipped, and sets
 * QZM_CONF_WARNING to "y" in the environment. Line counters are the caller's and advance
 * with every line read. The readers never close the caller's stream or handle. */
#ifndef QZ_CONF_SECTIONS_H
#define QZ_CONF_SECTIONS_H

#include <stdio.h>

#include "base/conf/condconf.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* One keyword of a section. A table ends with a row whose key is NULL. position is the
 * keyword's column in the header line (-1: not named); value is NULL until read, else a heap
 * text owned by the table ("-" is stored as the empty text). */
typedef struct ConfKeyRow {
    const char *key;
    char *value;
    int position;
} ConfKeyRow;

/* Users gathered by putInLists; the arrays have room for the caller's capacity. */
typedef struct UserList {
    int count;
    int *uids;
    int *gids;
    char **names;
} UserList;

/* The text after "begin" (any case) of the next line that starts with it; NULL at the end.
 * Other lines: passed over silently, with a warning each, or (handle) with an error each. */
char *fileGetBeginLine_(FILE *fp, int *lineNo);
char *getBeginLineWarning(FILE *fp, int *lineNo, const char *fileName);
char *confGetBeginLine_(ConfHandle *handle, int *lineNo);

/* Reads up to and including the section's end line. */
void doSkipSection(FILE *fp, int *lineNo, const char *fileName, const char *section);
void doSkipSection_conf(ConfHandle *handle, int *lineNo, const char *fileName, const char *section);

/* 1 when the line's first word is "end" (any case), with a message when the section name
 * after it is missing or wrong; else 0. */
int checkSectionEnd_(const char *line, const char *fileName, int *lineNo, const char *section);

/* Key tables. */
/* Gives each row the column of its keyword in the header; 1 when every word is a keyword
 * named once (and, with allRequired, every keyword is named), else 0. */
int matchKeyColumns_(ConfKeyRow *table, const char *header, int allRequired);
/* Reads one row of values by column ("(...)" is one value); 0, or -1 with every value NULL
 * when the row does not fit the header. */
int keyTableReadValues_(ConfKeyRow *table, const char *row);
/* Row index of the keyword (any case), or -1. */
int keyTableFind_(const ConfKeyRow *table, const char *keyword);
/* Replaces the keyword's value; 0, or -1 when no row has it (qzerrno 23: memory). */
int keyTableSetValue_(ConfKeyRow *table, const char *keyword, const char *value);
/* Frees every value of the table and sets it to NULL. */
void keyTableFreeValues_(ConfKeyRow *table);
/* Reads "KEY = VALUE" lines, starting with line, through the section's end line; 0, or -1 at
 * a premature end of the file or, with allRequired, when a keyword is missing (its values are
 * then freed). */
int readHvalues(ConfKeyRow *table, const char *line, FILE *fp, const char *fileName, int *lineNo,
                int allRequired, const char *section);

/* Adds a user (its ids when it is an account of this host, else -1 and -1); a name already in
 * the list is ignored with a warning. The arrays double when full. 0, or -1 with qzerrno 23
 * and the list emptied and freed. */
int putInLists(const char *name, UserList *list, int *capacity, const char *context);

/* 1 when one of the first count texts equals text exactly. */
int strInArray_(char **array, const char *text, int count);
/* The next value at the cursor, where a value in parentheses may hold blanks. */
char *nextParenValue_(char **cursor);

QZ_END_DECLS

#endif
