/* The Host section of a cluster file: one line per host with its model, type, disks, load
 * thresholds, resources, run windows, remote-execution priority and server flag; and the
 * load-index columns that the batch files share with it. */
#ifndef QZ_CONF_HOSTSECTION_H
#define QZ_CONF_HOSTSECTION_H

#include <stdio.h>

#include "base/lim/limrec.h"
#include "base/conf/clusterfile.h"
#include "base/conf/sections.h"
#include "base/port/api.h"

QZ_BEGIN_DECLS

/* Thresholds of a host that sets none: no limit on a load index that grows with load, and
 * its negative on one that shrinks. */
#define QZ_INFINIT_LOAD 2147483648.0f

/* 1 when the section was read (also when the file ended inside it), 0 when refused. info gives
 * the load-index columns: its first numIndices resources with RES_DYNAMIC. */
int do_Hosts(FILE *fp, const char *fileName, int *lineNo, const qzInfo *info);
/* Appends a copy of host to the hosts read so far; 1, or 0 for NULL, a host already present or
 * no memory (the record's heap parts are then freed). */
int addHost(HostConf *host, const char *fileName, int *lineNo);
/* thresholds[index] := the leading number of text when the column is there (not -1) and text
 * is not empty, else def. */
void setThreshold_(int index, HostConf *host, int column, const char *text, float def);
/* Names the first indexCount rows after the load indices of info (its resources with
 * RES_DYNAMIC in table order) or, without info, after the built-in ones; the first rowCount
 * rows lose their values and columns. */
void initLoadIndexKeys_(ConfKeyRow *keyTable, int indexCount, int rowCount, const qzInfo *info);
/* Frees the heap parts of a host record; clearHostConf_ zeroes one. NULL allowed. */
void freeHostConf_(HostConf *host);
void clearHostConf_(HostConf *host);

QZ_END_DECLS

#endif
