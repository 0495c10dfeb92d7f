/* Queue lists that name things outside the queue: remote queues of other clusters
 * (SNDJOBS_TO, RCVJOBS_FROM), NQS destinations and administrators, built with a list builder
 * that refuses repeated names. */
#ifndef QZ_BATCH_CONF_QUEUELISTS_H
#define QZ_BATCH_CONF_QUEUELISTS_H

#include "base/port/api.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Starting rooms of the lists built here. */
#define REMOTE_QUEUE_ROOM 512
#define ADMIN_LIST_ROOM 5120

/* Appends name and a blank to the heap text *text of *room bytes (made when NULL), growing it
 * as needed; a repeated name is logged with the context phrase and left out. The text, or NULL
 * with the text freed and qzberrno 55 when memory runs out. */
char *putIntoList(char **text, int *room, const char *name, const char *context);
/* 1 when name is one of the blank-separated words of text. */
int isInList(const char *text, const char *name);
/* The "queue@cluster" names of a SNDJOBS_TO or RCVJOBS_FROM value (a heap text), or NULL when
 * none is valid (or qzberrno 55). options 2 expands "allclusters". */
char *parseRemoteQ(char **queueName, const char *value, const char *fileName, int lineNo,
                   const char *sectionText, int options);
/* NQS_QUEUES "queue@host" destinations: the number kept (the queue becomes an NQS queue), 0
 * when none, -1 when memory ran out. */
int parseNqsQueues(queueInfoEnt *queue, const char *value, const char *fileName, const int *lineNo);
/* The administrators of a value as a heap text of names; option 2 expands groups into their
 * users. "all" is refused; with checks asked for (options not 0) so are unknown names. NULL for
 * a NULL value or with qzberrno 55. */
char *parseAdmins(const char *value, int options, const char *fileName, const int *lineNo);

QZ_END_DECLS

#endif
