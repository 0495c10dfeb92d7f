/* A queue's REQUEUE_EXIT_VALUES, checked and rewritten with the list functions that job
 * submission shares. */
#ifndef QZ_BATCH_CONF_REQUEUE_H
#define QZ_BATCH_CONF_REQUEUE_H

#include "base/port/api.h"
#include "batch/api/queuerec.h"
#include "batch/submit/requeue.h"

QZ_BEGIN_DECLS

/* Checks value for the queue and keeps the rewritten text in it: 1 when kept, 0 otherwise. */
int checkQueueRequeueEValues(queueInfoEnt *queue, const char *value, const char *fileName,
                             const int *lineNo);

QZ_END_DECLS

#endif
