/* Batch host records of the host file: defaults, copies, entry into the host table, and the
 * load-threshold columns ("sched/stop") shared by host sections and queues. */
#ifndef QZ_BATCH_CONF_HOSTRECORD_H
#define QZ_BATCH_CONF_HOSTRECORD_H

#include "base/lim/limrec.h"
#include "base/conf/clusterfile.h"
#include "base/conf/sections.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* No threshold on an increasing load index (its negative on a decreasing one). */
#define NO_THRESHOLD 2147483648.0f

void initHostEntry(hostConfEnt *record);
/* Frees the record's texts and arrays (not the record). */
void freeHostEntry(hostConfEnt *record);
/* dst := src with copies of its own of the name, thresholds and windows; the load array and
 * busy bits are not copied. 0, or -1 with qzberrno 55 (dst then owns nothing). */
int copyBatchHostInfo(hostConfEnt *dst, const hostConfEnt *src);
/* Enters a copy of record into hostTable, or with replace refills the entry of the same host
 * in place; 1, or 0 with qzberrno 55, the record's owned fields freed and the table as it was. */
int addBatchHost(hostConfEnt *record, const HostConf *clusterHost, int replace);
/* Both arrays (numIndices entries) set to no threshold for each load index. */
void initThresholds(const qzInfo *sharedInfo, float *loadSched, float *loadStop);
/* Fills both arrays from the load-index rows of a key table; refused values are logged with
 * the file name, suffix and line and set qzberrno 98. */
void getThresh(const qzInfo *sharedInfo, const ConfKeyRow *keyTable, float *loadSched,
               float *loadStop, const char *fileName, const int *lineNo, const char *fileSuffix);

QZ_END_DECLS

#endif
