/* The load-index names that the pending and suspending reason texts name load indexes by. */
#ifndef QZ_BRIDGE_LOADINDEX_H
#define QZ_BRIDGE_LOADINDEX_H

#include "base/port/api.h"

QZ_BEGIN_DECLS

/* nIdx names in load-index order. */
typedef struct loadIndexLog {
    int nIdx;
    char **name;
} loadIndexLog;

/* The process-wide table, filled on the first call that does not run out of memory and
 * returned unchanged afterwards: the cluster's resource-item names followed by the job's
 * numExtraNames further load-index names, or the 11 built-in names when the cluster
 * configuration cannot be had. The table keeps copies of the names. NULL, after "initLoadIndex"
 * on the standard output, when memory runs out. */
loadIndexLog *initLoadIndex(int numExtraNames, char *const *extraNames);

/* Forgets the table, as in a new process (tests). */
void loadIndexReset_(void);

QZ_END_DECLS

#endif
