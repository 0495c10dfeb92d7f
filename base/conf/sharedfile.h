/* The reader of the cluster-wide shared file qzm.shared: the clusters it names and the cluster
 * configuration record (resource table, host types, host models) that it fills.
 *
 * Everything here is process-wide storage that the next qz_readshared rebuilds; callers copy
 * what they keep and free none of it. A malformed line or section is logged with the file name
 * and line number, passed over, and sets QZM_CONF_WARNING to "y". */
#ifndef QZ_CONF_SHAREDFILE_H
#define QZ_CONF_SHAREDFILE_H

#include <stdio.h>

#include "base/lim/limrec.h"
#include "base/conf/condconf.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Longest host type or model name (its field holds one byte more) and architecture text. */
#define QZ_SHARED_NAME_MAX (QZ_NAME_MAX - 1)
#define QZ_SHARED_ARCH_MAX (QZ_ARCH_MAX - 1)

/* What qz_readshared returns. clusterNames and servers are parallel arrays of clusterCount
 * heap texts; a cluster without SERVERS has the empty text. */
typedef struct SharedConf {
    qzInfo *info;
    int clusterCount;
    char **clusterNames;
    char **servers;
} SharedConf;

/* The record qz_readshared fills: the resource table (allocated with room for
 * QZ_RESTABLE_ROWS rows), host types, host models with architectures and CPU factors, and the
 * load-index counts. The cluster file reader changes the resource flags in place. modelRefs is
 * never written here. */
extern qzInfo sharedQzInfo;

/* Reads the file at path; the static result, or NULL with qzerrno 80 (no path, or the file
 * cannot be opened) or 23 (memory). Faults inside the file never fail the read. */
QZ_API SharedConf *qz_readshared(const char *path);

/* 1 when name was stored; 0 for NULL, a name over QZ_SHARED_NAME_MAX characters, a full table
 * or a name already stored (each but NULL logged). */
int addHostType(const char *name);
/* 1 when the model was stored (arch may be NULL: no architecture); 0 for a NULL or over-long
 * name or architecture, a full table, or an architecture already stored. Model names may
 * repeat. */
int addHostModel(const char *name, const char *arch, float cpuFactor);

/* The next logical line of a configuration handle, counted by a counter of the call's own. */
char *confGetNextLineUncounted_(ConfHandle *handle, int confFormat);

/* Section readers, called with the stream right after the section's "Begin" line; each reads
 * through its "End" line and returns 1 when the section counts as present and valid. */
int do_Clusters(FILE *fp, int *lineNo, const char *fileName);
int do_HostTypes(FILE *fp, int *lineNo, const char *fileName);
int do_HostModels(FILE *fp, int *lineNo, const char *fileName);

QZ_END_DECLS

#endif
