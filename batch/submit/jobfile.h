/* The job file: the Bourne-shell script a submission carries, which recreates the submitter's
 * environment on the execution host and runs the job's command, followed by dari's data. */
#ifndef QZ_BATCH_SUBMIT_JOBFILE_H
#define QZ_BATCH_SUBMIT_JOBFILE_H

#include "base/ext/extprog.h"
#include "base/port/api.h"
#include "batch/submit/subparams.h"

QZ_BEGIN_DECLS

/* A job file: its length counts the script, its terminating NUL and the data behind it. */
typedef struct jobFileRec {
    int len;
    char *text;
} jobFileRec;

/* Builds the job file of the record from the process environment, the account map, the
 * command and dari's output: 0, or -1 with qzberrno 55 and jf left empty. The caller frees
 * jf->text. The account map is consumed. */
int createJobInfoFile(const submitParams *params, jobFileRec *jf);
/* Appends the edata line and dari's data behind the script's NUL; the buffer must have room.
 * Gives the record's new length. */
int appendEdata_(jobFileRec *jf, const dariOutput *edata);

/* Tests: the environment the job file records instead of the process's (NULL: the
 * process's). */
void jobFileSetEnvironForTest_(char **env);

QZ_END_DECLS

#endif
