/* Usage texts of the submit, modify and restart commands. */
#ifndef QZ_BATCH_SUBMIT_USAGE_H
#define QZ_BATCH_SUBMIT_USAGE_H

#include <stdio.h>

#include "base/port/api.h"

/* Option bits of a submission that choose the text. */
#define QZB_SUB_RESTART 0x2000
#define QZB_SUB_MODIFY 0x800000

QZ_BEGIN_DECLS

/* With errBuf set nothing is printed (the caller reports through its buffer); otherwise the
 * usage text that options select goes to stderr. */
void printSubmitUsage(unsigned int options, char **errBuf);
/* The usage text for options, the batch mode word and whether the program is the terminal
 * services wrapper, written to out. */
void writeSubmitUsage_(FILE *out, unsigned int options, int mode, int wrapper);

QZ_END_DECLS

#endif
