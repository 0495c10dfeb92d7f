/* The handler for the end of raru, which the interactive submission installs before it starts
 * raru and waits. */
#ifndef QZ_BATCH_SUBMIT_RARUEXIT_H
#define QZ_BATCH_SUBMIT_RARUEXIT_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* The argument vector that started raru; the interactive submission sets it. */
extern char **raruArgv;

/* Collects a finished child. An exit code of 127 starts raru again from raruArgv; any other
 * code (or a failed restart, -1) is kept for the submission to end with: a library inside
 * another program never ends the process itself. */
void raruExitHandler(int sig);

/* 1 once raru has ended for good, with its exit code in *code. */
int raruExitStatus_(int *code);
/* Forgets an earlier end (a new interactive submission). */
void raruExitReset_(void);

QZ_END_DECLS

#endif
