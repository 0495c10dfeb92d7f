/* The option parser of the submit, modify and restart commands: option words into a submission
 * record, with the reset forms of a modification, the -f and -X readers and the limit overflow
 * test. */
#ifndef QZ_BATCH_SUBMIT_SUBOPTS_H
#define QZ_BATCH_SUBMIT_SUBOPTS_H

#include "base/port/api.h"
#include "batch/submit/subparams.h"

/* A message buffer given to the parser must hold this many bytes; longer messages are cut. */
#define SUBOPT_MSG_SIZE 1024
/* What parseSubmitOptions gives after -V printed the version banner: the command ends itself. */
#define SUBOPT_VERSION_SHOWN 1

QZ_BEGIN_DECLS

/* The job-pack file named by -pack (heap), or NULL. */
extern char *jobPackFile;

/* Reads the option words argv[optWordIndex_..] of the given option set into the record. The
 * masks are the complements of the record's option words before the parse: an option whose
 * bit is clear in its mask keeps the earlier value. 0; SUBOPT_VERSION_SHOWN after -V; -1 for a
 * refused option (the message in *errBuf, or on stderr when errBuf is NULL); the failure of the
 * requirement-section reader. Values stored belong to the record (releaseSubmitParams_). */
int parseSubmitOptions(int argc, char **argv, const char *optionSet, submitParams *params,
                       unsigned mask1, unsigned mask2, unsigned mask3, char **errBuf);
/* One -f transfer ("local op [remote]") added to the record's transfers: 0 or -1. */
int parseXF(submitParams *params, const char *spec, char **errBuf);
/* One -X handler appended to the record's exception list: 0 or -1. */
int addExcept(submitParams *params, const char *text, char **errBuf);
/* 1 when a x b, in single precision, is below 2^31. */
int mulFitsInt(int a, int b);
/* Forgets -pack (tests). */
void subOptsReset_(void);

QZ_END_DECLS

#endif
