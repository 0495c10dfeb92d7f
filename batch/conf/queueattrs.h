/* Queue values that name other queues or set single attribute bits: PREEMPTION, the
 * MAX_RESERVE_TIME of RESOURCE_RESERVE and SLOT_RESERVE, the yes/no keys; and the small
 * look-ups of the member-list readers (server kind of a cluster host, operating-system groups,
 * a second "all"). */
#ifndef QZ_BATCH_CONF_QUEUEATTRS_H
#define QZ_BATCH_CONF_QUEUEATTRS_H

#include "base/conf/sections.h"
#include "base/port/api.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Bits of the queue's first attribute word (policyFlags). */
#define Q_ATTRIB_PREEMPTIVE 0x8
#define Q_ATTRIB_NQS 0x10
#define Q_ATTRIB_PREEMPTABLE 0x40
#define Q_ATTRIB_BACKFILL 0x80
#define Q_ATTRIB_IGNORE_DEADLINE 0x4000
#define Q_ATTRIB_ENQUE_INTERACTIVE_AHEAD 0x80000
#define Q_ATTRIB_RESOURCE_RESERVE 0x1000000
/* Bit of the third attribute word (extraPolicyFlags). */
#define Q_ATTRIB3_SLA_GUARANTEES_IGNORE 0x1

/* Rewrites the queue's PREEMPTION with the queues that pass the checks; 0, or -1 when a
 * keyword's list kept no queue or memory ran out (PREEMPTION is then dropped). */
int checkPreemptQueues(queueInfoEnt *queue);
/* 0 when the keyword at pos stands as a word (start, blank or "]" before; blank, "[" or the
 * end after), else -1. */
int checkKeywordBounds(const char *text, int pos, int keywordLen);
/* Appends "[names] " of the checked queue list after a keyword (nothing without a list) to a
 * heap text; 0, or -1 when no name is left or the list is not closed. */
int copyPreemptionQueues(const char *afterKeyword, char **out, const queueInfoEnt *queue,
                         int preemptive);
/* MAX_RESERVE_TIME[minutes] of RESOURCE_RESERVE or SLOT_RESERVE; 0, or -1 (qzberrno 98). */
int getReserve(const ConfKeyRow *row, queueInfoEnt *queue, const char *fileName, int lineNo);
/* Sets ("y", "yes") or clears one bit of the first (or, for the twin, the third) attribute
 * word; any case. */
void addBinaryAttributes(const char *fileName, const int *lineNo, queueInfoEnt *queue,
                         const ConfKeyRow *row, int bit, const char *keyName);
void addBinaryAttributes3(const char *fileName, const int *lineNo, queueInfoEnt *queue,
                          const ConfKeyRow *row, int bit, const char *keyName);

/* The server-kind byte of a host of the readers' cluster configuration; 0 when absent. */
int getHostServerKind(const char *hostName);
struct group *getUnixGrp(const char *name);
/* A heap copy of a group record (name, id, members); NULL when memory runs out. */
struct group *copyUnixGrp(const struct group *grp);
void freeUnixGrp(struct group *grp);
/* -1 when a second text expanding to "all" is met (*seen set by the first), else 0. */
int checkRepeatedAll(const char *memberText, int *seen);

QZ_END_DECLS

#endif
