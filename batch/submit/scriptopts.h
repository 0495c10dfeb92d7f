/* Submit options embedded in a job script: the "#DOZO" lines gathered, cut into words and read
 * by the option parser without overriding what the record already holds. */
#ifndef QZ_BATCH_SUBMIT_SCRIPTOPTS_H
#define QZ_BATCH_SUBMIT_SCRIPTOPTS_H

#include "base/port/api.h"
#include "batch/submit/subparams.h"

/* Bytes of gathered option text one script may carry. */
#define SCRIPT_OPT_TEXT_SIZE 2048

QZ_BEGIN_DECLS

/* The option set of script lines. */
extern const char scriptOptionSet[];

/* The record with the script's options added (also when it has none), or NULL; messages go to
 * *errBuf (SUBOPT_MSG_SIZE bytes) or, without one, to stderr. */
submitParams *parseOptFile_(const char *path, submitParams *params, char **errBuf);
/* The option lines of the file joined into buf (SCRIPT_OPT_TEXT_SIZE bytes, empty on entry): 0,
 * or -1 when the file cannot be opened or its option lines do not fit. */
int readOptFile(const char *path, char *buf);
/* The words of gathered text, word 0 "dozo", in an array that the next call replaces: 0 or -1. */
int parseLine_(const char *text, int *count, char ***words, char **errBuf);

QZ_END_DECLS

#endif
