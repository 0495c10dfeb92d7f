/* APS_PRIORITY of a queue: absolute-priority factors with their WEIGHT, LIMIT and GRACE_PERIOD
 * keyword lists, checked and stored in the queue record. */
#ifndef QZ_BATCH_CONF_ABSPRIO_H
#define QZ_BATCH_CONF_ABSPRIO_H

#include "base/port/api.h"
#include "base/runtime/hash.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Queue-level fairshare, which the FS factor needs. */
#define Q_ATTRIB_FAIRSHARE 0x4

/* 0 when at least one factor with a weight was accepted (the queue's factors replaced), -1
 * otherwise. The value is cut in place. section goes into the messages after the file name. */
int parseAbsPriority(queueInfoEnt *queue, char *value, const char *fileName, int lineNo,
                     const char *section);
/* Seconds of "n", "nh", "nm" or "ns" (hours without a unit), INT_MAX when not valid. */
int parseApsGracePeriod(const char *text);
/* The factors of the table that have a weight, copied into a new array (*count entries); the
 * others are freed and their entries emptied. NULL when none (or memory runs out). */
queueFactorEnt *buildApsFactors(HashTable *table, int *count);

QZ_END_DECLS

#endif
