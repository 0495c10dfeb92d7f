/* The dari modification files: the changes that zavoz writes back to a submission and the
 * environment it asks for, applied to the record and the process environment. */
#ifndef QZ_BATCH_SUBMIT_DARIMOD_H
#define QZ_BATCH_SUBMIT_DARIMOD_H

#include "base/port/api.h"
#include "batch/submit/subparams.h"

QZ_BEGIN_DECLS

/* Prepares a fresh work directory with both modification files, empty, and exports their
 * names as QZB_SUB_MODIFY_FILE and QZB_SUB_MODIFY_ENVFILE. */
void setDariModifyFiles(void);
/* Applies the modification file to the record and exports the environment file's variables,
 * then removes both files and the work directory. */
void modifyJobInformation(submitParams *params);
/* One QZB_SUB_OTHER_FILES line: 0 when applied or skipped, -1 when refused. */
int processXFRequest(const char *key, const char *value, submitParams *params);

/* A command that holds a line feed as a here-document script, else a copy; valid until the
 * next call. */
char *wrapJobScript(const char *text);
/* Drops the file transfers whose operation is 0, keeping the order. */
submitParams *compactFileTransfers(submitParams *params);

/* Value predicates of the modification file. */
int isBlankText(const char *text);
int matchKeyword(const char *value, const char *word);
int isDecimalValue(const char *value);
/* The text between a leading double quote and the next one, which only blanks may follow;
 * valid until the next call; NULL otherwise. */
char *getQuotedValue(const char *value);
/* The text between the first and the last double quote; valid until the next call; NULL
 * otherwise. */
char *stripOuterQuotes(const char *value);
/* Removes leading and trailing white space in place. */
void stripBlanks(char *text);

QZ_END_DECLS

#endif
