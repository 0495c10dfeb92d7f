/* The host section of the batch host file: one line per host, host type or model, or
 * "default", with job-slot limits, windows, thresholds and load thresholds. */
#ifndef QZ_BATCH_CONF_BATCHHOSTS_H
#define QZ_BATCH_CONF_BATCHHOSTS_H

#include "base/conf/condconf.h"
#include "base/lim/limrec.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* A host section after the first of a read. */
#define READOPT_MORE_HOST_SECTIONS 0x1000
/* Longest resolved host name. */
#define BATCH_HOST_NAME_MAX 63

/* Reads one section after its "Begin" line into hostTable. sharedInfo's first numIndices
 * resources must be its load indices. 1 when read (also when the file ended inside it), 0 when
 * refused or when memory ran out (qzberrno 55). */
int do_BatchHosts(ConfHandle *conf, const char *fileName, int *lineNo, const qzInfo *sharedInfo,
                  int options);

QZ_END_DECLS

#endif
