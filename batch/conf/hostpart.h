/* Host partitions of the host file: the "hostpartition" section, its entries and the table of
 * partitions read so far. */
#ifndef QZ_BATCH_CONF_HOSTPART_H
#define QZ_BATCH_CONF_HOSTPART_H

#include "base/conf/condconf.h"
#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* Longest partition name. */
#define HPART_NAME_MAX 59

/* Reads one section after its "Begin" line; 1 when the partition was added, 0 when refused or
 * when memory ran out (qzberrno 55). */
int do_hPartition(ConfHandle *conf, const char *fileName, int *lineNo, int options);
/* A new table entry takes over entry's contents; 1, or 0 with qzberrno 55 (the contents are
 * then released). */
int addHpart(hostPartEntry *entry, const char *fileName, int lineNo);
void initHostPartEntry(hostPartEntry *entry);
/* Frees the entry's texts and shares, not the entry. */
hostPartEntry *freeHostPartEntry(hostPartEntry *entry);

QZ_END_DECLS

#endif
