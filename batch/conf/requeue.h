/* Requeue exit value lists ("1 2 ~3 all EXCLUDE(4)") of queues, application profiles, job
 * submissions and the pre-execution exclusion keys: checked and rewritten, and parsed into
 * the entries a submission carries. */
#ifndef QZ_BATCH_CONF_REQUEUE_H
#define QZ_BATCH_CONF_REQUEUE_H

#include <stdint.h>

#include "base/port/api.h"
#include "batch/api/queuerec.h"

QZ_BEGIN_DECLS

/* Modes: where the list comes from. */
#define REQUEUE_MODE_QUEUE 0
#define REQUEUE_MODE_APP 1
#define REQUEUE_MODE_SUBMIT 2
#define REQUEUE_MODE_PARAMS 3

#define REQUEUE_KIND_VALUE 0
#define REQUEUE_KIND_EXCLUDE 1
#define REQUEUE_KIND_END 255

/* Most values one list may keep, and the room of its rewritten text. */
#define REQUEUE_MAX_VALUES 400
#define REQUEUE_TEXT_MAX 4095

typedef struct requeueExitValue {
    int32_t kind;
    int32_t exitValue;
    int32_t valid;
} requeueExitValue;

/* The next word with parentheses split off; the word reader's static buffer. */
char *getNextWordParen(char **cursor);
/* 0 when the list had no problem, else -1. *out receives a new rewritten text on 0 and, in
 * modes other than the submission's, on -1 when something was kept. */
int requeueEValuesCheck(char **out, const char *text, const char *fileName, const char *name,
                        int lineNo, int mode);
/* The number of entries with the end entry, or -1; *entries is the caller's. */
int parseRequeueEValues(requeueExitValue **entries, const char *text, int *errorFlag, int mode);
/* 0, or -1 for a value already among the first count entries or no room. */
int addRequeueEValue(requeueExitValue **entries, int count, int value, int kind);
/* The queue's requeueExitValues from the checked value; 0 exactly when the check failed. */
int checkQueueRequeueEValues(queueInfoEnt *queue, const char *value, const char *fileName,
                             const int *lineNo);

QZ_END_DECLS

#endif
