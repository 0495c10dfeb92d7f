/* The dari parameter file and the run of the external submission program (zavoz), which sees
 * every submission before it is sent and may abort or change it. */
#ifndef QZ_BATCH_SUBMIT_DARIFILE_H
#define QZ_BATCH_SUBMIT_DARIFILE_H

#include <stdio.h>

#include "base/ext/extprog.h"
#include "base/port/api.h"
#include "batch/submit/subparams.h"

/* The batch error of a submission that the program aborted: "Request aborted by dari". */
#define QZBE_DARI_ABORT 120

/* The exit value by which the program aborts a submission. */
#define DARI_ABORT_VALUE "97"

QZ_BEGIN_DECLS

/* Shows the record to zavoz when it is installed in QZM_SERVERDIR, capturing its output into
 * out: 0 to go on, -1 with qzberrno 54 (no parameter file), 120 (aborted) or the bad-argument
 * error (a value holding a line end). */
int runBatchDari(dariOutput *out, const submitParams *params);
/* Writes the record's attributes, one name=value line each. 0, -1 when a write failed, or -2
 * (the user told on the standard error stream) when a value holds a line end, which the file
 * cannot carry. */
int writeDariParams_(FILE *file, const submitParams *params);

/* The job's command on one line; valid until the next call; NULL with qzberrno 55. */
char *scriptToCommandLine(const char *command);
/* A copy with a backslash before each '"', '`', '\\' and '$'; valid until the next call. NULL
 * for NULL or when out of memory; an empty text is returned itself. */
char *addBackSlashs(char *text);

QZ_END_DECLS

#endif
