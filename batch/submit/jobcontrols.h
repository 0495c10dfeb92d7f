/* Values of the job controls that submission shares with the queue reader: warning periods and
 * the checkpoint action's signal name. */
#ifndef QZ_BATCH_SUBMIT_JOBCONTROLS_H
#define QZ_BATCH_SUBMIT_JOBCONTROLS_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* "[hour:]minute" in seconds, or -1; the text is given back unchanged. */
int parseDuration(char *text);
/* A new copy of "SIG_CHKPNT" for exactly "CHKPNT", else of the text; NULL out of memory. */
char *mapChkpntToSig(const char *text);

QZ_END_DECLS

#endif
