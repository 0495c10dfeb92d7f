/* Queue USERS and HOSTS lists and host-partition host lists checked word by word: users and
 * groups, hosts with preference levels and first-execution marks, "others" and "none", and
 * hosts already held by another partition. */
#ifndef QZ_BATCH_CONF_MEMBERLISTS_H
#define QZ_BATCH_CONF_MEMBERLISTS_H

#include "base/port/api.h"
#include "batch/conf/readertables.h"

QZ_BEGIN_DECLS

/* Kinds of list. */
#define MEMBERS_USERS 1
#define MEMBERS_QUEUE_HOSTS 2
#define MEMBERS_PARTITION_HOSTS 4

/* Longest queue HOSTS word. */
#define QUEUE_HOST_WORD_MAX 62

/* The accepted words as a heap text ("none" for a queue that uses no host), or NULL when none
 * is left or memory ran out (qzberrno 55). Refused words are reported and taken out of
 * *writtenRef (may be NULL). */
char *parseGroups(const char *list, const char *fileName, const int *lineNo, const char *fileSuffix,
                  int kind, int options, char **writtenRef);
/* 1 when a name (host or host group) shares a host with the partition. */
int overlapsHostPart(const char *name, const hostPartEntry *partition);
/* 0 when the heap word may go on (its "!" removed), 1 when it was refused and freed. */
int checkFirstExecHost(char *word, const char *caller, const int *lineNo, const char *fileName,
                       const char *fileSuffix);
/* 1 when the word ended in "!" (then removed); *unknown becomes 0 when the rest holds "@" or is
 * a batch host. */
int stripFirstExecMark(char *word, int *unknown);

QZ_END_DECLS

#endif
